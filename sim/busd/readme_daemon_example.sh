#!/usr/bin/env bash
# Runs the (first) simulated-bus daemon example of doc/simulated-bus.md, as written, twice in a
# row, from the source folder, with the hand build's bin folder replaced by this
# tree's ($1): the daemon starts, krvlist lists its devices through it, the
# daemon stops.
set -euo pipefail
# As root the example's folders in /run are the script's own.
. "$(dirname "$0")/../../testsupport/own_folders.sh"
bin=$1
cd "$(dirname "$0")/../.."
example=$(sed -n '/^    install -d -m 700 \/run\/krv-sim$/,/^    kill %1; wait %1$/{p;/^    kill %1; wait %1$/q}' doc/simulated-bus.md |
  sed 's/^    //')
[ -n "$example" ] || { echo "the daemon example of doc/simulated-bus.md is missing" >&2; exit 1; }
socket=/run/krv-sim/demo.sock
[ -S "$socket" ] && rm -f "$socket"   # a stale socket of an earlier, killed run
example=${example//build\/release\/bin/$bin}
# The daemon needs a moment to listen: the client waits for its socket.
example=${example/&$'\n'/&$'\n'for i in \$(seq 100); do [ -S $socket ] \&\& break; sleep 0.1; done$'\n'}
echo "$example"
set -m
for run in 1 2; do
  out=$(bash -c "set -e; set -m; $example" 2>&1)
  echo "$out"
  grep -q '^listening on /run/krv-sim/demo.sock$' <<<"$out"
  grep -Eq '^[1-9][0-9]* devices?$' <<<"$out"
  grep -q 'VEXA Headset : PID = 0x4319' <<<"$out"
  # The demo's devices are shared whole: the daemon names no interface it leaves out.
  if grep -q 'not shared' <<<"$out"; then echo "the daemon left an interface of the demo out" >&2; exit 1; fi
  [ ! -e "$socket" ] || { echo "run $run left its socket behind" >&2; exit 1; }
done
