#!/bin/sh
# The update service end to end, every piece a real process: the bus daemon
# holds the demo headset and the VEXA device; the service runs as under
# systemd with its settings in a private registry. First arrival (0x9160):
# the log-service package goes to dpkg, FlashTool updates the headset, and a
# fake dfu-util lists the device and detaches it, re-plugging it through
# krv-simbus as 0x927B. Second arrival: the download, after which the fake
# re-plugs it as 0x9160 with the new release, and the service retires
# (unit removed) and re-installs. Next start: the re-plugged device is up to
# date, devlog_agent writes "TOVA VEXA", and the service retires again. Last
# start: the same beside a packaged unit, which the retiring service disables
# and its stop enables again.
# The service runs as its test build (TovaVexaWindowsUpdateService-skipped-sleeps),
# whose sleeps pass at once; the package installs the product's program.
# With "stop-during-wait" as the fourth argument it runs instead the
# product's own program, with its real waits, to the 200-s wait before the
# download's output is read, and stops it there as systemctl stop does
# (SIGTERM): it ends (long before the wait would), reads and logs the
# download's outcome, puts its unit back and exits with 0.
# Arguments: <bin folder> <scenario template> <headset archive> [stop-during-wait]
set -u
. "$(dirname "$0")/../testsupport/own_folders.sh"
bin=$1
mode=${4:-}
service_program="$bin/TovaVexaWindowsUpdateService-skipped-sleeps"
# As root, in the product's own folders (of the script's own): only there does a program run as root
# take its event file and registry from the environment.
if [ "$(id -u)" = 0 ]; then
  mkdir -p -m 755 /var/log/korvane
  work=$(mktemp -d -p /var/log/korvane)
else
  work=$(mktemp -d)
fi
[ -n "${KRV_E2E_KEEP:-}" ] && echo "work folder $work"
daemon=
service=
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null
  wait 2>/dev/null
  [ -n "${KRV_E2E_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/events.txt" ] && tail -n 40 "$work/events.txt"; exit 1; }
# Polls (0.1 s) until the command succeeds; gives up after $1 seconds. The
# bound only ends a hang: every step is a real process, and on a loaded machine
# (ASan programs beside a busy suite) one step may take a minute. A child of the
# service is stopped after the ChildTimeoutSeconds set below (600, a bound on a
# hang too: FlashTool took over a minute at a load of 100).
await() {
  limit=$(($(date +%s) + $1)); shift
  until "$@"; do
    [ "$(date +%s)" -ge "$limit" ] && return 1; sleep 0.1
  done
}
has_event() { grep -qF "	$1" "$work/events.txt" 2>/dev/null; }
# The service as systemd starts it: a child of PID 1 (the init of a PID
# namespace of its own) on a machine with /run/systemd/system, with an
# invocation id, in its unit's control group (its /proc/<pid>/cgroup, bound
# over in the private mount namespace with a proc of its own, names the
# unit). Needs root.
under_systemd() {
  unshare --pid --fork --mount --mount-proc sh -c '
    mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system &&
    echo "0::/system.slice/TovaVexaWindowsUpdateService.service" > /run/cgroup &&
    sh -c "mount --bind /run/cgroup /proc/\$\$/cgroup && INVOCATION_ID=e2e exec \"\$@\"" sh "$@"
    exit $?' sh "$@"
}
# One run of the service as systemd starts it, to its retirement: the device
# attached at its start is handled when it arrives again. $1 numbers the
# run's output file, $2 says which run in a failure.
run_to_retirement() {
  under_systemd "$service_program" > "$work/service$1.out" 2>&1 &
  service=$!
  await 180 has_event "initialize service success." || fail "the service did not start $2"
  "$bin/krv-simbus" reenumerate vexa 0x9160 >/dev/null || fail "re-plug $2"
  await 600 sh -c "! kill -0 $service 2>/dev/null" || fail "the service did not retire $2"
  wait "$service"; rc=$?; service=
  [ $rc -eq 0 ] || fail "the run $2 exited with $rc"
}
count_event() { grep -cF "	$1" "$work/events.txt" 2>/dev/null; }
# The process of program $2 among the processes that $1 started (their
# children, and theirs), as systemd signals it: the helper that under_systemd
# runs first does not hand a signal on.
descendant_running() {
  pids=$1
  while [ -n "$pids" ]; do
    next=
    for p in $pids; do
      [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$2" ] && { echo "$p"; return 0; }
      next="$next $(cat /proc/"$p"/task/*/children 2>/dev/null)"
    done
    pids=$(echo $next)
  done
  return 1
}

chmod 755 "$work"
mkdir -p "$work/services/LogSrvc" "$work/services/Walrin" "$work/units" "$work/home/data" \
         "$work/log" "$work/bin"
sed "s#@SOCKET@#$work/bus.sock#" "$2" > "$work/scenario.json"
cp "$3" "$work/services/Walrin/vexa_headset_fw.zip"
printf 'deb' > "$work/services/LogSrvc/logsrvc_1.0_amd64.deb"
# A DFU file for 095d:927b, release 0x0102.
printf 'firmware\002\001\173\222\135\011\000\001UFD\020\000\000\000\000' > "$work/services/vexa.dfu"
chmod 644 "$work/services/Walrin/"* "$work/services/LogSrvc/"* "$work/services/vexa.dfu"
echo 0101 > "$work/release"

cat > "$work/bin/dpkg" <<FAKE
#!/bin/sh
echo "\$@" >> "$work/dpkg.args"
echo "Unpacking logsrvc (1.0) ..."
FAKE
# dfu-util as the device answers it: -l lists the device under its present
# product id, -e detaches (re-plug as 0x927B), -D downloads (re-plug as 0x9160
# with the package's release).
cat > "$work/bin/dfu-util" <<FAKE
#!/bin/sh
echo "\$@" >> "$work/dfu.args"
release=\$(cat "$work/release")
case " \$* " in
  *" -l "*)
    if "$bin/krv-simbus" list | grep -q '^vexa 0x095D:0x9160\$'; then
      echo "Found Runtime: [095d:9160] ver=\$release, devnum=5, cfg=1, intf=0, path=\"1-1\", alt=0, name=\"VEXA\", serial=\"VX77\""
    else
      echo "Found DFU: [095d:927b] ver=\$release, devnum=6, cfg=1, intf=0, path=\"1-1\", alt=0, name=\"VEXA\", serial=\"VX77\""
    fi ;;
  *" -e "*)
    echo "Detaching"
    "$bin/krv-simbus" reenumerate vexa 0x927B >/dev/null ;;
  *" -D "*)
    echo "Download	[=========================] 100%"
    echo "Done!"
    echo 0102 > "$work/release"
    "$bin/krv-simbus" reenumerate vexa 0x9160 >/dev/null
    touch "$work/download.done" ;;
esac
FAKE
chmod 755 "$work/bin/dpkg" "$work/bin/dfu-util"

hive="$work/machine"
mkdir -p "$hive/SYSTEM/ServiceControl" "$hive/SOFTWARE/Tova/Vexa/UpdateService" "$hive/SOFTWARE/Tova/Vexa/LogService"
cat > "$hive/SYSTEM/ServiceControl/values.json" <<JSON
{"UnitFolder": "$work/units", "RunFolder": "$work/run"}
JSON
cat > "$hive/SOFTWARE/Tova/Vexa/UpdateService/values.json" <<JSON
{"ServicesFolder": "$work/services", "FlashTool": "$bin/FlashTool", "DfuUtil": "$work/bin/dfu-util",
 "Dpkg": "$work/bin/dpkg", "DevlogAgent": "$bin/devlog_agent", "InstallLog": "$work/LoggingSvcInstallLog.txt",
 "ChildTimeoutSeconds": 600}
JSON
cat > "$hive/SOFTWARE/Tova/Vexa/LogService/values.json" <<JSON
{"LogFolder": "$work/log"}
JSON

export KRV_REGISTRY_ROOT="$work" KRV_EVENTLOG_FILE="$work/events.txt" KRV_SIM_SCENARIO="$work/scenario.json"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data"
# FlashTool's update locks in a runtime folder of this run's own.
mkdir -m 700 "$work/run" || fail "cannot make $work/run"
export XDG_RUNTIME_DIR="$work/run"
# FlashTool's update folders in a temporary folder of this run's own, not the
# machine's: there, FlashTools of other tests (whose clean-up of killed runs'
# folders went by process id, which this run's PID namespace makes its own)
# removed this run's folder mid-update, and this run's removed theirs.
mkdir -m 700 "$work/tmp"
export TMPDIR="$work/tmp"
unset KRVNEXO_SDK KRV_SIM_BUS_SOCKET

"$bin/krv-simbusd" "$work/scenario.json" > "$work/daemon.out" 2>&1 &
daemon=$!
await 120 grep -q "listening on" "$work/daemon.out" || fail "the daemon did not start"

# Installed first, as the package would.
"$bin/TovaVexaWindowsUpdateService" install || fail "install"
unit="$work/units/TovaVexaWindowsUpdateService.service"
[ -f "$unit" ] || fail "no unit file"

if [ "$mode" = stop-during-wait ]; then
  # Only the device's step runs: no log-service package, no headset archive.
  rm "$work/services/LogSrvc/logsrvc_1.0_amd64.deb" "$work/services/Walrin/vexa_headset_fw.zip"
  under_systemd "$bin/TovaVexaWindowsUpdateService" > "$work/service.out" 2>&1 &
  service=$!
  await 180 has_event "initialize service success." || fail "the service did not start"
  # The device arrives in its update mode: listed, then downloaded. The fake
  # download ends at once (as a real one ends well within the 200 s), and
  # the service waits out the rest before it reads the output.
  "$bin/krv-simbus" reenumerate vexa 0x927B >/dev/null || fail "re-plug as 0x927B"
  await 180 has_event "doCmd enter sleep" || fail "the service did not reach the wait before the download's output"
  await 180 test -e "$work/download.done" || fail "the download did not end"
  program=$(descendant_running "$service" "$(readlink -f "$bin/TovaVexaWindowsUpdateService")") ||
    fail "the service's process is not found"
  kill -TERM "$program"
  # The bound (below the 200 s of the wait) only catches a stop that waits
  # the wait out.
  await 150 sh -c "! kill -0 $service 2>/dev/null" || fail "the service did not end after SIGTERM during the wait"
  wait "$service"; rc=$?; service=
  [ $rc -eq 0 ] || fail "the stopped service exited with $rc"
  for text in "control code: SERVICE_CONTROL_STOP." \
              "the service is stopping: the wait of 200 s before the output of $work/bin/dfu-util is read was cut short" \
              "analyseBuffer Upgrade check SUCCESS: strTmp=Done!" "VexaUpdateResult is 4" \
              "auto-install service on boot." "service install success."; do
    has_event "$text" || fail "missing event: $text"
  done
  has_event "doCmd end sleep" || fail "missing event: doCmd end sleep"
  [ -f "$unit" ] || fail "the stopped service did not put its unit back"
  [ -L "$work/units/multi-user.target.wants/TovaVexaWindowsUpdateService.service" ] ||
    fail "the stopped service's unit is not enabled"
  [ -e "$work/run/TovaVexaWindowsUpdateService.pid" ] && fail "the pid file stayed"
  kill "$daemon"; wait "$daemon"; daemon=
  echo "PASS"
  exit 0
fi

# --- First start: two arrivals, the service retires and re-installs.
run_to_retirement 1 "the first time"

for text in "arrival device is Tova Vexa." "VexaUpgradeProcess processing event.... queue size 0" \
            "Walrin Device is present" "analyseBuffer Upgrade check SUCCESS: strTmp=DFU_Completed" \
            "enter doDevDetach " "analyseBuffer Upgrade check SUCCESS: strTmp=Done!" "VexaUpdateResult is 4" \
            "arrival device handled completely." "skip writint version to Win Regisry while device mode is 1 " \
            "service delete success." "auto-install service on boot." "service install success."; do
  has_event "$text" || fail "missing event: $text"
done
# Two events handled; the re-plug after the download arrives as the service
# retires and is left in the queue.
[ "$(count_event "VexaUpgradeProcess processing event.... queue size")" -eq 2 ] || fail "not two events handled"
grep -qx -- "--install $work/services/LogSrvc/logsrvc_1.0_amd64.deb" "$work/dpkg.args" || fail "dpkg: $(cat "$work/dpkg.args")"
[ -e "$work/services/LogSrvc/logsrvc_1.0_amd64.deb" ] && fail "the log-service package stayed"
grep -qx -- "-d 095d:9160,095d:927B -S VX77 -c 1 -e -f" "$work/dfu.args" || fail "no detach: $(cat "$work/dfu.args")"
grep -qx -- "-d 095d:9160,095d:927B -S VX77 -D $work/services/vexa.dfu" "$work/dfu.args" || fail "no download"
"$bin/krv-simbus" list | grep -qx 'vexa 0x095D:0x9160' || fail "the device is not back in run time"
[ -f "$unit" ] || fail "the service did not re-install"
[ -e "$work/run/TovaVexaWindowsUpdateService.pid" ] && fail "the pid file stayed"
[ -e "$hive/SOFTWARE/Microsoft/SkypeRoomSystem/Oem-Versions/values.json" ] && fail "version written too early"

# --- Next start: up to date, the version is stored, the service retires.
# The headset is done: its package goes, which keeps FlashTool out of this run.
rm "$work/services/Walrin/vexa_headset_fw.zip"
mv "$work/events.txt" "$work/events1.txt"
run_to_retirement 2 "the second time"
for text in "The device is running same or newer version" "store current device version to Windows Registry" \
            " Wrote version to WindowsRegistry ==== sw version: [3.1.4]" "service delete success." \
            "service install success."; do
  has_event "$text" || fail "missing event: $text"
done
grep -q '"TOVA VEXA": "3.1.4"' "$hive/SOFTWARE/Microsoft/SkypeRoomSystem/Oem-Versions/values.json" ||
  fail "TOVA VEXA not written"
[ -f "$unit" ] || fail "the service did not re-install"

# --- Beside a packaged unit, enabled as systemctl enables it: retiring, the
# service disables that unit, and stopping enables it again; it writes no
# unit of its own.
mkdir "$work/packaged"
mv "$unit" "$work/packaged/TovaVexaWindowsUpdateService.service"
packaged_unit="$work/packaged/TovaVexaWindowsUpdateService.service"
link="$work/units/multi-user.target.wants/TovaVexaWindowsUpdateService.service"
ln -sfn "$packaged_unit" "$link"
cat > "$hive/SYSTEM/ServiceControl/values.json" <<JSON
{"UnitFolder": "$work/units", "RunFolder": "$work/run", "PackagedUnitFolder": "$work/packaged"}
JSON
mv "$work/events.txt" "$work/events2.txt"
run_to_retirement 3 "beside the packaged unit"
for text in "service delete success." "service install success."; do
  has_event "$text" || fail "missing event beside the packaged unit: $text"
done
[ ! -e "$unit" ] || fail "beside the packaged unit the service wrote a unit of its own"
[ "$(readlink "$link")" = "$packaged_unit" ] || fail "the packaged unit is not enabled again: link $(readlink "$link")"

kill "$daemon"; wait "$daemon"; daemon=
echo "PASS"
