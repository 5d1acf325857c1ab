#!/usr/bin/env bash
# Installs what is needed, checks that every source compiles on its own, builds
# the whole project with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, where a test that writes outside its own folders fails;
# then builds the threaded tests with ThreadSanitizer and runs them. Exits
# non-zero when any test fails.
# The check and the first tree are compiled with clang, in about half the CPU
# time the default compiler (GCC) takes on this code; the ThreadSanitizer tree
# with GCC, so that both compilers build the libraries on every run. Both
# trees compile in unity batches; the batches of the ThreadSanitizer tree open
# with other sources than the first tree's, and the check compiles alone each
# source that neither tree's batches open with.
# The time of each phase goes to build/ci-cost.txt; scripts/ci-cost.sh prints it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=${KRV_JOBS:-$(nproc)}   # KRV_JOBS: fewer on a shared machine
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

mkdir -p build
cost=build/ci-cost.txt
printf 'phase wall_s user_s sys_s\n' > "$cost"

# Runs a command as one phase and appends its wall, user and system seconds
# (children included) to the cost file, whether the command passes or fails.
phase() {
  local name=$1
  shift
  local TIMEFORMAT="$name %R %U %S"
  { time "$@" 2>&3 3>&-; } 3>&2 2>>"$cost"
}

flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKRV_BUILD_BENCH=OFF)
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

phase configure_asan cmake -S . -B build/asan "${flags[@]}" "${clang[@]}" -DKRV_SANITIZE=address,undefined
# The ThreadSanitizer tree builds only the threaded tests and what they link,
# in unity batches that each target's second source opens
# (KRV_UNITY_ROTATE=1), so that the sources its batches compile first differ
# from the first tree's. (The drivers, which enter themselves in a registry,
# are linked whole, however their objects are batched.)
phase configure_tsan cmake -S . -B build/tsan "${flags[@]}" -DKRV_SANITIZE=thread -DKRV_UNITY_ROTATE=1
# Every source compiles on its own, not only inside a unity batch: each one
# that neither the sanitizer tree nor the ThreadSanitizer tree compiles on its
# own (first of its batch, or alone) goes alone through the compiler's
# front end with the default configuration's flags
# (scripts/check-self-contained.py). A missing include fails the same way
# under either compiler, both using the same C++ library.
phase configure_check cmake -S . -B build/self-contained -G Ninja "${clang[@]}" -DKRV_UNITY=OFF
phase self_contained python3 scripts/check-self-contained.py build/self-contained "$jobs" build/asan \
  build/tsan@krv_threaded_tests
phase build_asan cmake --build build/asan -j "$jobs"
# As root, in a mount namespace where the machine's folders are read-only and
# /tmp is fresh: a test that writes outside its own folders fails the run
# (scripts/confined.sh).
phase test_asan bash scripts/confined.sh --see . build/asan -- \
  ctest --test-dir build/asan --output-on-failure --no-tests=error -j "$jobs" --timeout 300

phase build_tsan cmake --build build/tsan -j "$jobs" --target krv_threaded_tests
phase test_tsan ctest --test-dir build/tsan --output-on-failure --no-tests=error -j "$jobs" --timeout 300 -L tsan
