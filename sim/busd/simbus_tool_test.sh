#!/bin/sh
# krv-simbus against a running krv-simbusd of the demo scenario: the list
# names each shared device once, unplugging a device that is not plugged fails
# and says so, krvlist's hint then names the device the daemon has unplugged
# (not the scenario), and held input is counted and released by device.
#   simbus_tool_test.sh <bin folder> <scenario.json>
. "$(dirname "$0")/../../testsupport/own_folders.sh"
set -u
bin=$1
work=$(mktemp -d)
daemon=
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset KRV_SIM_SCENARIO
export KRV_SIM_BUS_SOCKET="$work/bus.sock"
"$bin/krv-simbusd" "$2" > "$work/daemon.out" 2>&1 &
daemon=$!
n=600 # a minute only ends a hang: an instrumented daemon on a loaded machine starts late
until grep -q "listening on" "$work/daemon.out"; do
  n=$((n - 1)); [ $n -gt 0 ] || fail "the daemon did not start"; sleep 0.1
done

list=$("$bin/krv-simbus" list) || fail "list failed"
[ "$(echo "$list" | grep -c '^vexa-headset ')" = 1 ] || fail "list: $list"
[ "$(echo "$list" | grep -c '^tova-headset ')" = 1 ] || fail "list: $list"
"$bin/krv-simbus" unplug vexa-headset || fail "the first unplug failed"
"$bin/krv-simbus" list | grep -q '^vexa-headset ' && fail "still listed after the unplug"
out=$(KRV_SIM_SCENARIO="$2" "$bin/krvlist" 2>&1)
echo "$out" | grep -qxF "hint: the scenario $2 plugs the maker's device vexa-headset, which the bus daemon has unplugged; \"krv-simbus plug vexa-headset\" plugs one in again" ||
  fail "krvlist after the unplug: $out"
out=$("$bin/krv-simbus" unplug vexa-headset 2>&1) && fail "a second unplug succeeded: $out"
[ "$out" = "krv-simbus: vexa-headset: not plugged" ] || fail "a second unplug said: $out"
out=$("$bin/krv-simbus" unplug nobody 2>&1) && fail "unplug of an unknown device succeeded: $out"
[ "$out" = "krv-simbus: no device nobody" ] || fail "unplug of an unknown device said: $out"
"$bin/krv-simbus" plug vexa-headset || fail "plug failed"
[ "$("$bin/krv-simbus" list | grep -c '^vexa-headset ')" = 1 ] || fail "not listed once after the plug"
out=$("$bin/krv-simbus" plug vexa-headset 2>&1) && fail "a second plug succeeded: $out"
[ "$out" = "krv-simbus: vexa-headset: already plugged" ] || fail "a second plug said: $out"
# A device that holds nothing back counts and releases none.
[ "$("$bin/krv-simbus" held vexa-headset)" = 0 ] || fail "held input counted"
[ "$("$bin/krv-simbus" release vexa-headset)" = 0 ] || fail "held input released"
out=$("$bin/krv-simbus" release nobody 2>&1) && fail "release of an unknown device succeeded: $out"
[ "$out" = "krv-simbus: no device nobody" ] || fail "release of an unknown device said: $out"
echo "PASS"
