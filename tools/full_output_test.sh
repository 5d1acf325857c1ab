#!/bin/sh
# A tool whose report cannot be written (standard output on /dev/full) does
# not say it was done: status 1 and one line on standard error.
#   full_output_test.sh <program>...
. "$(dirname "$0")/../testsupport/own_folders.sh"
[ -w /dev/full ] || { echo "PASS: skipped, no /dev/full here"; exit 0; }
for program in "$@"; do
  name=$(basename "$program")
  err=$("$program" --version 2>&1 >/dev/full)
  status=$?
  [ "$status" = 1 ] || { echo "FAIL: $name --version >/dev/full: status $status"; exit 1; }
  case $err in
    "$name: standard output could not be written"*) ;;
    *) echo "FAIL: $name said: $err"; exit 1 ;;
  esac
done
echo "PASS: every tool failed on a full standard output"
