#!/usr/bin/env bash
# Every program that takes a scenario takes every scenario the README and doc/ name,
# every one in sim/scenarios and every one in the tests' data: krv-simbusd
# serves it and krv-simbus lists the daemon's devices; krvlist, krvinfo,
# FlashTool's listing run and devlog_agent's dev-version each run on it (on
# the daemon's socket when the scenario names a daemon, as the README's
# devlog scenario does). A scenario is a JSON file whose top level holds a
# "devices" array (a file that is not JSON is a test's bad input, not a
# scenario); a "daemon" placeholder becomes this run's socket. Fails on any
# refusal.
# Arguments: <source folder> <krvlist> <krvinfo> <FlashTool> <devlog_agent> <krv-simbusd> <krv-simbus>
set -uo pipefail
. "$(dirname "$0")/../testsupport/own_folders.sh"
source_dir=$1 krvlist=$2 krvinfo=$3 flashtool=$4 devlog_agent=$5 simbusd=$6 simbus=$7

# As root, in the product's own folder for logs (of the script's own): only
# there does a program run as root take its registry and event file from the
# environment.
if [ "$(id -u)" = 0 ]; then
  mkdir -p -m 755 /var/log/korvane
  work=$(mktemp -d -p /var/log/korvane)
else
  work=$(mktemp -d)
fi
daemon=
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p -m 700 "$work/home/data" "$work/home/config" "$work/run" "$work/machine" "$work/tmp"
unset KRV_SIM_SCENARIO KRV_SIM_BUS_SOCKET KRVNEXO_SDK
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" KRV_REGISTRY_ROOT="$work" KRV_EVENTLOG_FILE="$work/events.txt"

# The programs' leaks are other tests' concern; LeakSanitizer's stop of a
# busy program at its exit costs time here and fails on its own on a loaded
# machine ("Tracer caught signal 11").
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
failures=0
refusal='unknown device model|cannot be used|stays empty|no simulated device models|cannot be reached|has no krv_sim_register_models'
# check NAME OUTPUT STATUS EXPECTED-STATUS EXPECTED-TEXT
check() {
  local name=$1 out=$2 status=$3 want=$4 text=$5
  if grep -Eq "$refusal" <<<"$out" || [ "$status" != "$want" ] || ! grep -Eq "$text" <<<"$out"; then
    echo "FAIL: $name (status $status, expected $want and /$text/):"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  fi
}
# Runs each program on the scenario as the environment and $1 give it.
run_programs() {
  local how=$1 scenario=$2 out status
  out=$("$krvlist" --scenario "$scenario" 2>&1); status=$?
  check "krvlist $how" "$out" "$status" 0 '^[0-9]+ devices?$'
  out=$("$krvinfo" --scenario "$scenario" 2>&1); status=$?
  check "krvinfo $how" "$out" "$status" 0 'devices: +simulated bus of '
  out=$(KRV_SIM_SCENARIO=$scenario "$flashtool" 2>&1); status=$?
  check "FlashTool $how" "$out" "$status" 0 ''
  # A scenario without the VEXA device is no refusal of the scenario.
  out=$(KRV_SIM_SCENARIO=$scenario "$devlog_agent" dev-version 2>&1); status=$?
  if grep -qx 'no VEXA device found' <<<"$out"; then status=0; fi
  check "devlog_agent dev-version $how" "$out" "$status" 0 ''
}

scenarios=()
while IFS= read -r file; do
  [ -f "$source_dir/$file" ] && scenarios+=("$file")
done < <(cd "$source_dir" && { grep -ohE '[A-Za-z0-9_./-]+\.json' README.md doc/*.md doc/man/*.scd; ls sim/scenarios/*.json;
                               find . -name '*.json' -path '*testdata*' -not -path './build*' | sed 's#^\./##'; } | sort -u)
count=0
for file in "${scenarios[@]}"; do
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if isinstance(d, dict) and isinstance(d.get("devices"), list) else 1)' \
    "$source_dir/$file" 2>/dev/null || continue
  count=$((count + 1))
  name=$(basename "$file" .json)
  scenario="$work/$count-$name.json"
  socket="$work/bus.sock"
  sed "s#@SOCKET@#$socket#g" "$source_dir/$file" > "$scenario"
  echo "== $file"
  # The daemon tells when it listens; the test reads that line, no clock.
  rm -f "$work/daemon.out"; mkfifo "$work/daemon.out"
  "$simbusd" "$scenario" --socket "$socket" > "$work/daemon.out" 2>&1 &
  daemon=$!
  exec 3< "$work/daemon.out"
  said= listening=
  while IFS= read -r line <&3; do
    [ "$line" = "listening on $socket" ] && { listening=1; break; }
    said+="$line"$'\n'
  done
  if [ -z "$listening" ] || grep -Eq "$refusal" <<<"$said"; then
    echo "FAIL: krv-simbusd on $file: $said"
    failures=$((failures + 1))
  fi
  if [ -n "$listening" ]; then
    out=$(KRV_SIM_BUS_SOCKET=$socket "$simbus" list 2>&1); status=$?
    check "krv-simbus list through the daemon of $file" "$out" "$status" 0 ''
    if grep -q '"daemon"' "$scenario"; then
      export KRV_SIM_BUS_SOCKET=$socket
      run_programs "through the daemon of $file" "$scenario"
      unset KRV_SIM_BUS_SOCKET
    fi
  fi
  kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; daemon=
  exec 3<&-
  grep -q '"daemon"' "$scenario" || run_programs "on $file" "$scenario"
done
[ "$count" -ge 10 ] || { echo "FAIL: only $count scenarios found"; exit 1; }
[ "$failures" = 0 ] || { echo "FAIL: $failures refusals in $count scenarios"; exit 1; }
echo "PASS: $count scenarios, every program"
