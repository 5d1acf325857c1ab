#!/bin/sh
# krvlist run as root with KRV_SIM_SCENARIO naming a process's environment,
# whose first variable is a whole scenario up to its NUL: the device it
# plants is never listed, and one line says why the value was ignored.
# Usage: environ_scenario_test.sh KRVLIST
. "$(dirname "$0")/../testsupport/own_folders.sh"
tool=$1
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: only a process running as root checks KRV_SIM_SCENARIO"
  exit 77
fi
planted='{"devices":[{"id":"planted","vendorId":"0x047F","productId":"0xC056","version":"0x0123","product":"Planted","manufacturer":"Attacker","serial":"X","interface":3,"descriptor":"06 a2 ff 09 01 a1 01 85 01 15 00 25 01 75 01 95 01 09 8f 81 02 75 07 95 01 81 03 c0"}],"x":"'
for scenario in /proc/self/environ /proc/thread-self/environ; do
  # env -i puts the variables in the order given: the planted one first.
  out=$(env -i "$planted=1\"}" KRV_SIM_SCENARIO=$scenario XDG_DATA_HOME="$XDG_DATA_HOME" "$tool" 2>&1)
  case $out in
    *Planted*) echo "FAIL: $scenario: the environment's device was listed:"; echo "$out"; exit 1 ;;
  esac
  case $out in
    *"ignoring KRV_SIM_SCENARIO=$scenario "*"procfs, a file system that stores no files"*) ;;
    *) echo "FAIL: $scenario: no line says why it was ignored:"; echo "$out"; exit 1 ;;
  esac
done
echo PASS
