#!/usr/bin/env bash
# Runs tests of a built tree N times beside a CPU-bound loop on every core,
# at twice as many test jobs as cores, and prints each test that failed with
# the number of runs it failed in (the output of a failed run is kept in
# TREE/Testing/under-load/run-N.log). Exits non-zero when any test failed.
#
#   bash scripts/under-load.sh [-t TREE] [-n RUNS] [-j JOBS] [-l LOOPS] [PATTERN...]
#
# TREE: the build tree (default build/asan). RUNS: how many times (default 20).
# JOBS: ctest jobs (default twice the cores). LOOPS: busy loops (default one
# per core). PATTERN: ctest -R patterns (each run takes every test that
# matches any of them); none runs the whole suite of the tree.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=$(nproc)
tree=build/asan
runs=20
jobs=$((2 * cores))
loops=$cores
while getopts "t:n:j:l:h" option; do
  case $option in
    t) tree=$OPTARG ;;
    n) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    l) loops=$OPTARG ;;
    *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [[ ! -f $tree/CTestTestfile.cmake ]]; then
  echo "under-load.sh: no test tree at $tree" >&2
  exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

selection=()
if (($# > 0)); then
  selection=(-R "$(IFS='|'; echo "$*")")
fi

busy=()
stop_load() {
  for pid in "${busy[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${busy[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  busy=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < loops; ++i)); do
  sh -c 'while :; do :; done' &
  busy+=("$!")
done

failed_log=$tree/Testing/Temporary/LastTestsFailed.log
rm -rf "$tree/Testing/under-load"
declare -A failures=()
output=$(mktemp)
for ((run = 1; run <= runs; ++run)); do
  rm -f "$failed_log"
  if ctest --test-dir "$tree" "${selection[@]}" --no-tests=error -j "$jobs" --timeout 300 >"$output" 2>&1; then
    echo "run $run/$runs: passed"
    continue
  fi
  if [[ ! -s $failed_log ]]; then
    # ctest itself failed (no tests matched, a broken tree): nothing to count.
    cat "$output" >&2
    exit 2
  fi
  names=$(cut -d: -f2- "$failed_log")
  mkdir -p "$tree/Testing/under-load"
  kept=$tree/Testing/under-load/run-$run.log
  cp "$tree/Testing/Temporary/LastTest.log" "$kept"
  echo "run $run/$runs: failed:" $names "(output in $kept)"
  while read -r name; do
    failures[$name]=$((${failures[$name]:-0} + 1))
  done <<<"$names"
done
rm -f "$output"

echo
echo "$runs runs of ${*:-the whole suite} in $tree, -j $jobs beside $loops busy loops"
if ((${#failures[@]} == 0)); then
  echo "no test failed"
  exit 0
fi
printf '%-6s %s\n' failed test
for name in "${!failures[@]}"; do
  printf '%-6s %s\n' "${failures[$name]}" "$name"
done | sort -k1,1nr -k2
exit 1
