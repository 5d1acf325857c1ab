#!/bin/sh
# FlashTool against a bus daemon that stops answering (SIGSTOP) in the middle
# of the transfer: every request to it times out (the client's own request
# time-out: a short one for the whole run would also cut the first hello or
# a request of a daemon that a loaded machine runs late, and FlashTool would
# see an empty bus), the device leaves the bus as if unplugged, and FlashTool
# ends by itself with one "DFU_Failed" line.
# The headset holds its answers from the first block on ("holdAt"), so
# FlashTool waits at the first block it wants acknowledged; then, with FlashTool
# stopped, the answer is let go, the daemon stopped and FlashTool resumed: its
# next request meets the stopped daemon, on however slow a machine.
#   stopped_daemon_test.sh <bin folder> <scenario.json> <archive>
set -u
bin=$1
scenario=$2
archive=$3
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
tool=
cleanup() {
  [ -n "$daemon" ] && kill -CONT "$daemon" 2>/dev/null && kill "$daemon" 2>/dev/null
  [ -n "$tool" ] && kill -KILL "$tool" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- FlashTool:"; cat "$work/out" 2>/dev/null; exit 1; }
# await <tenths of a second> <command...>
await() {
  n=$1; shift
  while [ "$n" -gt 0 ]; do "$@" && return 0; sleep 0.1; n=$((n - 1)); done
  return 1
}

headset=vexa-headset
jq --arg socket "$work/bus.sock" --arg headset "$headset" '. + {daemon: $socket} | del(.daemonTimeoutMs) |
    .devices |= map(if .id == $headset then .modelOptions.update.holdAt = "block:0" else . end)' \
  "$scenario" > "$work/scenario.json" ||
  fail "cannot write the scenario"
mkdir -m 700 "$work/run" "$work/home" "$work/tmp"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
export KRV_SIM_SCENARIO="$work/scenario.json"
unset KRVNEXO_SDK KRV_SIM_BUS_SOCKET

"$bin/krv-simbusd" "$work/scenario.json" > "$work/daemon.out" 2>&1 &
daemon=$!
await 600 grep -q "listening on" "$work/daemon.out" || fail "the daemon did not start"

"$bin/FlashTool" "ARCHIVE=$archive" RETRIES=0 < /dev/null > "$work/out" 2>&1 &
tool=$!
simbus() { (unset KRV_SIM_SCENARIO; "$bin/krv-simbus" --socket "$work/bus.sock" "$@"); }
holding() { held=$(simbus held "$headset") && [ "$held" -gt 0 ]; }
await 300 grep -q "PID = 0x4319" "$work/out" || fail "the headset was not listed"
await 300 holding || fail "the headset holds no answer"
kill -STOP "$tool"
released=$(simbus release "$headset") && [ "$released" -gt 0 ] || fail "the held answer was not released"
kill -STOP "$daemon"
kill -CONT "$tool"

await 600 sh -c "! kill -0 $tool 2>/dev/null" || fail "FlashTool still runs a minute after the daemon stopped"
wait "$tool"
tool=
finals=$(grep -c -x "DFU_Failed" "$work/out")
[ "$finals" = 1 ] || fail "$finals final DFU_Failed lines"
grep -q "DFU_Completed" "$work/out" && fail "the update completed"
grep -q "no answer within [0-9]* ms" "$work/out" || fail "no request timed out on the stopped daemon"
echo "PASS: one DFU_Failed after the daemon stopped"
