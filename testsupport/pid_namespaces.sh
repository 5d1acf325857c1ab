#!/bin/sh
# Runs one test program twice at once, each as pid 1 of a PID namespace of
# its own (as two containers or two CI jobs on one machine run), both sharing
# /tmp: a name made unique by a process id alone is the other run's too, and
# the runs would remove or reuse each other's files. Passes when both runs
# pass. Needs root (a PID namespace of one's own); otherwise the test is
# skipped (status 77).
#
#   sh pid_namespaces.sh PROGRAM [ARG...]
set -u
if [ "$(id -u)" != 0 ] || ! unshare --pid --fork --mount-proc true 2>/dev/null; then
  echo "pid_namespaces.sh: two PID namespaces need root: skipped"
  exit 77
fi
folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
unshare --pid --fork --mount-proc "$@" >"$folder/first.txt" 2>&1 &
first=$!
unshare --pid --fork --mount-proc "$@" >"$folder/second.txt" 2>&1 &
second=$!
status=0
for run in first second; do
  eval "wait \$$run"
  ran=$?
  echo "the $run run (pid 1 of its own PID namespace): status $ran"
  if [ "$ran" != 0 ]; then
    status=1
    sed "s/^/  $run: /" "$folder/$run.txt"
  fi
done
exit "$status"
