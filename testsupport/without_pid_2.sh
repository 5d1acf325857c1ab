#!/bin/sh
# Usage: without_pid_2.sh PROGRAM [ARGUMENT...]
# Runs PROGRAM as PID 1 of a PID namespace of its own, with a proc of its
# own, in which pid 2 has come and gone: as in a fresh root or a container,
# where no process 2 is there to be read by mistake (on a machine's own
# namespace pid 2 is kthreadd, which hides a child that reads the wrong
# /proc/2). Needs root; ends with 77 (skipped) when the namespace cannot be
# made.
unshare --pid --fork --mount-proc true 2>/dev/null || {
  echo "skipped: a PID namespace of its own needs root"
  exit 77
}
exec unshare --pid --fork --mount-proc sh -c '
  /bin/true
  if [ -e /proc/2 ]; then echo "pid 2 is still there" >&2; exit 1; fi
  exec "$@"' sh "$@"
