#!/usr/bin/env bash
# Runs the README's (first) simulated-bus daemon example as written, from the source
# folder, with the hand build's bin folder replaced by this tree's ($1):
# the daemon starts, krvlist lists its devices through it, the daemon stops.
set -euo pipefail
bin=$1
cd "$(dirname "$0")/../.."
example=$(sed -n '/^    build\/release\/bin\/krv-simbusd /,/^    kill %1$/{p;/^    kill %1$/q}' README.md | sed 's/^    //')
[ -n "$example" ] || { echo "the README's daemon example is missing" >&2; exit 1; }
socket=/tmp/krv-demo.sock
[ -S "$socket" ] && rm -f "$socket"   # a stale socket of an earlier run
example=${example//build\/release\/bin/$bin}
# The daemon needs a moment to listen: the client waits for its socket.
example=${example/&$'\n'/&$'\n'for i in \$(seq 100); do [ -S $socket ] \&\& break; sleep 0.1; done$'\n'}
echo "$example"
set -m
out=$(bash -c "set -e; set -m; $example" 2>&1)
echo "$out"
grep -q '^listening on /tmp/krv-demo.sock$' <<<"$out"
grep -Eq '^[1-9][0-9]* devices?$' <<<"$out"
grep -q 'VEXA Headset : PID = 0x4319' <<<"$out"
