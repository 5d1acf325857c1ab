#!/bin/sh
# devlog_agent as a child process sees the daemon's device through
# KRV_SIM_SCENARIO; a script re-plugs it as 0x927B, which the agent no longer
# takes for the VEXA device; the daemon removes its socket when it stops.
# Arguments: <bin folder> <scenario template>
set -u
# dev-version stores the version in the machine hive: as root, a hive of the
# script's own.
. "$(dirname "$0")/../../testsupport/own_folders.sh"
bin=$1
work=$(mktemp -d)
daemon=
cleanup() { [ -n "$daemon" ] && kill "$daemon" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
sed "s#@SOCKET@#$work/bus.sock#" "$2" > "$work/scenario.json"
export KRV_SIM_SCENARIO="$work/scenario.json"
"$bin/krv-simbusd" "$work/scenario.json" > "$work/daemon.out" &
daemon=$!
tries=0
until grep -q "listening on" "$work/daemon.out" 2>/dev/null; do
  # A minute only ends a hang: an ASan daemon on a loaded machine starts late.
  tries=$((tries + 1)); [ $tries -gt 1200 ] && fail "the daemon did not start"; sleep 0.05
done
[ "$(stat -c %a "$work/bus.sock")" = 600 ] || fail "socket mode $(stat -c %a "$work/bus.sock")"

out=$("$bin/devlog_agent" dev-version) || fail "dev-version: $out"
echo "$out" | grep -qx '==== sw version: \[3.1.4\]' || fail "dev-version printed: $out"

"$bin/krv-simbus" reenumerate vexa 0x927B || fail "re-plug"
"$bin/krv-simbus" list | grep -qx 'vexa 0x095D:0x927B' || fail "list after the re-plug"
out=$("$bin/devlog_agent" dev-version) && fail "dev-version succeeded on 0x927B: $out"
[ "$out" = "no VEXA device found" ] || fail "dev-version printed: $out"
"$bin/krv-simbus" unplug nobody 2>/dev/null && fail "unplug of an unknown device succeeded"

kill "$daemon"; wait "$daemon"; daemon=
[ -e "$work/bus.sock" ] && fail "the socket stayed"
echo "PASS"
