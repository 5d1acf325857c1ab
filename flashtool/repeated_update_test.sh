#!/bin/sh
# One bus daemon, one simulated VEXA Headset (the demo scenario, running
# firmware 0x0123), and FlashTool run again and again as the README's daemon
# example runs it, each time with an archive of the version in the table.
# An update ends as the first does: DFU_Completed, no DFU_Failed, no replug
# request and no wait of the driver's for the headset's restart that ran out
# (a restart of the wrong interface once cost each later update such a wait);
# an archive of the version the headset runs is found up to date and not sent.
# The time each update took is printed, not judged: a loaded machine sets it.
#   repeated_update_test.sh <bin folder> <scenario.json> <make_sample_archive.py>
set -u
bin=$1
scenario=$2
maker=$3
# As root, in the product's own folders (of the script's own): only there does
# a program run as root take its data folder (and so its log) from XDG_DATA_HOME.
. "$(dirname "$0")/../testsupport/own_folders.sh"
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
fail() {
  echo "FAIL: $*"; echo "--- FlashTool:"; cat "$work/out" 2>/dev/null
  echo "--- its warnings and errors:"; grep -E " (WARN|ERROR|FATAL) " "$work/home/data/Korvane/Logs/FlashTool.log" 2>/dev/null | head -n 60
  exit 1
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

mkdir -m 700 "$work/run" "$work/home" "$work/tmp"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
export KRV_SIM_SCENARIO="$scenario" KRV_SIM_BUS_SOCKET="$work/bus.sock"
# LeakSanitizer's check at a FlashTool's exit reads no dynamic TLS bounds,
# which this sanitizer runtime misreads for a block that starts 16 bytes into
# a page ("Tracer caught signal 11", status 134; see flash_tool_program_test.cpp).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
unset KRVNEXO_SDK

"$bin/krv-simbusd" "$scenario" --socket "$work/bus.sock" > "$work/daemon.out" 2>&1 &
daemon=$!
n=600 # a minute only ends a hang: an instrumented daemon on a loaded machine starts late
until grep -q "listening on" "$work/daemon.out"; do
  n=$((n - 1)); [ $n -gt 0 ] || fail "the daemon did not start"; sleep 0.1
done

# archive version, VERSION_CHECK and what follows: a newer archive twice, an
# older one (all installed), then the version the headset runs since (0x0124,
# which it names when asked): up to date, nothing sent, with VERSION_CHECK=false
# too (the driver's own filter leaves out the firmware the headset runs)
while read -r version check outcome; do
  archive="$work/fw-$version.zip"
  python3 "$maker" "$archive" "$version" || fail "cannot write $archive"
  started=$(now_ms)
  "$bin/FlashTool" "ARCHIVE=$archive" "VERSION_CHECK=$check" < /dev/null > "$work/out" 2>&1
  status=$?
  taken=$(($(now_ms) - started))
  echo "archive $version, VERSION_CHECK=$check: $taken ms"
  [ "$status" -eq 0 ] || fail "archive $version: exit status $status"
  grep -q "DFU_Failed" "$work/out" && fail "archive $version failed"
  grep -q "DFU_ActionRequest" "$work/out" && fail "archive $version asked for a replug"
  if [ "$outcome" = current ]; then
    grep -qx "The attached device is up-to-date" "$work/out" || fail "archive $version was not found up to date"
    grep -q "DFU_" "$work/out" && fail "archive $version was sent to an up-to-date headset"
    continue
  fi
  grep -qx "DFU_Completed" "$work/out" || fail "archive $version did not complete"
  grep -E "Device did not (dis|re)connect" "$work/home/data/Korvane/Logs/FlashTool.log" &&
    fail "archive $version: the headset's restart was waited out"
done <<EOF
0124 true done
0125 true done
0124 true done
0124 true current
0124 false current
EOF
echo "PASS: every update through one daemon ended as the first"
