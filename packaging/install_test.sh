#!/bin/bash
# Installs the build tree into a fresh folder of its own (DESTDIR, prefix
# /usr) and checks what a machine gets from it, running only installed files:
# - the layout: every program and library where the services and their
#   defaults expect it, the tools' links on the PATH, the udev rule, the
#   units, the manual pages, and no other program or library (no test, no
#   test build);
# - the run paths of every installed program and library: $ORIGIN-based
#   elements, each inside the installed tree, and the device layer's folder;
#   the libraries of ours each program on the PATH needs resolve as ldd
#   resolves them through the link (its $ORIGIN the link's folder);
# - the update service's own defaults (asked of the installed program) name
#   the installed FlashTool and devlog_agent;
# - each service's `install`, run from the installed tree, writes the unit the
#   install placed (but for the tree's folder in its ExecStart);
# - the main job: the installed FlashTool updates
#   the demo's simulated VEXA Headset from the sample archive, and the
#   installed krvlist lists it; every library of ours that either loads comes
#   from the installed tree. (The links on the PATH name the programs by their
#   absolute paths, which lie outside the folder of the install: the programs
#   are run as their real files.)
# The install runs CMake's own install script of the tree, less its last step,
# which would write the list of installed files into the build tree.
# Arguments: <build tree> <source folder> <udev rules folder> <systemd unit folder>
set -u
. "$(dirname "$0")/../testsupport/own_folders.sh"
build=$1
source=$2
udev_rules=$3
unit_dir=$4

# As root the programs take a hive and an event file only inside the
# product's own folders (own_folders.sh made them private to this script).
if [ "$(id -u)" = 0 ]; then
  work=$(mktemp -d -p /var/log/korvane)
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tree=$work/tree

# The install, as `cmake --install <build> --prefix /usr` with DESTDIR set.
script=$build/cmake_install.cmake
marker='if(CMAKE_INSTALL_COMPONENT)'
line=$(grep -n -F -x "$marker" "$script" | tail -n 1 | cut -d: -f1)
if [ -z "$line" ]; then
  echo "FAIL: $script has no line \"$marker\" before its manifest step"
  exit 1
fi
head -n $((line - 1)) "$script" > "$work/install.cmake"
if ! DESTDIR=$tree cmake -DCMAKE_INSTALL_PREFIX=/usr -P "$work/install.cmake" > "$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: the install failed"
  exit 1
fi

walrin=/opt/tova/Vexa/Services/Walrin
components=$walrin/Components/FlashManager
# Every ELF file installed, and nothing else that is one.
expected_elf="$walrin/FlashTool
$walrin/libKRVDeviceCore.so
$walrin/libKrvPlatform.so
$walrin/libKrvSimModels.so
$components/libFlashManager.so
$components/libhidBoot.so
$components/libQxAudioHid32.so
/opt/tova/Vexa/TovaVexaWindowsUpdateService
/opt/tova/VexaLogService/devlog_agent
/opt/tova/bin/krvlist
/opt/tova/bin/krvinfo
/opt/tova/bin/krv-simbusd
/opt/tova/bin/krv-simbus"
installed_elf=$(cd "$tree" && find . -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF" && echo "${1#.}"' sh {} \; | sort)
if [ "$installed_elf" != "$(echo "$expected_elf" | sort)" ]; then
  fail "the installed programs and libraries are not the expected ones:"
  diff <(echo "$expected_elf" | sort) <(echo "$installed_elf") | sed -n 's/^[<>]/  &/p'
fi
for file in $walrin/Devices.config $walrin/FlashTool.log4cxx $components/dfu.config \
    "$udev_rules/70-korvane-hid.rules" \
    "$unit_dir/TovaVexaWindowsUpdateService.service" "$unit_dir/TovaVexaWindowsLogService.service"; do
  [ -f "$tree$file" ] && [ ! -L "$tree$file" ] || fail "$file is not installed"
done
for page in man1/FlashTool.1 man1/krvlist.1 man1/krvinfo.1 man1/krv-simbusd.1 man1/krv-simbus.1 \
    man8/devlog_agent.8 man8/TovaVexaWindowsUpdateService.8; do
  [ -f "$tree/usr/share/man/$page.gz" ] || fail "the manual page $page is not installed"
done
# The tools on the PATH: links to the installed programs by their absolute
# paths (a link from /usr into /opt), each leading to an installed program.
for link in bin/FlashTool:$walrin/FlashTool bin/krvlist:/opt/tova/bin/krvlist bin/krvinfo:/opt/tova/bin/krvinfo \
    bin/krv-simbusd:/opt/tova/bin/krv-simbusd bin/krv-simbus:/opt/tova/bin/krv-simbus \
    sbin/devlog_agent:/opt/tova/VexaLogService/devlog_agent \
    sbin/TovaVexaWindowsUpdateService:/opt/tova/Vexa/TovaVexaWindowsUpdateService; do
  path=/usr/${link%%:*}
  target=${link#*:}
  if [ ! -L "$tree$path" ]; then
    fail "$path is no link"
  elif [ "$(readlink "$tree$path")" != "$target" ]; then
    fail "$path leads to $(readlink "$tree$path"), not $target"
  elif [ ! -f "$tree$target" ]; then
    fail "$path leads to $target, which is not installed"
  fi
done
# What Debian keeps beside the files: the documents the manual pages point
# at, the copyright and changelog, the lintian override, the scenarios the
# tools' --help names.
doc=/usr/share/doc/korvane-device-layer
for file in $doc/copyright $doc/changelog.Debian.gz $doc/FlashTool.md $doc/services.md $doc/simulated-bus.md \
    $doc/files-and-folders.md /usr/share/lintian/overrides/korvane-device-layer \
    /usr/share/korvane-device-layer/scenarios/krvlist.json; do
  [ -f "$tree$file" ] || fail "$file is not installed"
done
for page in "$source"/doc/man/*.scd; do
  for named in $(grep -o '_/usr/share/doc/[^_]*_' "$page" | tr -d _); do
    [ -f "$tree$named" ] || fail "$(basename "$page") points at $named, which is not installed"
  done
done

# Run paths: $ORIGIN-based elements, each a folder inside the tree (or one
# no installed file is in), and the device layer's folder, never empty.
tree_real=$(realpath "$tree")
run_path_of() {
  readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'
}
for file in $installed_elf; do
  run_path=$(run_path_of "$tree$file")
  [ -n "$run_path" ] || fail "$file has no run path"
  IFS=: read -r -a elements <<< "$run_path:"
  for element in "${elements[@]}"; do
    case $element in
      '$ORIGIN' | '$ORIGIN'/*)
        folder=$(dirname "$tree$file")${element#\$ORIGIN}
        resolved=$(realpath -m "$folder")
        case $resolved/ in "$tree_real"/*) ;; *) fail "$file: run path element $element leaves the installed tree";; esac
        ;;
      "$walrin") ;;
      *) fail "$file: run path element \"$element\" is neither relative to the file (\$ORIGIN) nor $walrin";;
    esac
  done
done
# ldd (and adequate) read a program on the PATH through its link, $ORIGIN
# being the link's folder: each library of ours it needs is found all the
# same, in the installed tree.
for link in "$tree"/usr/bin/* "$tree"/usr/sbin/*; do
  [ -L "$link" ] || continue
  program=$tree$(readlink "$link")
  IFS=: read -r -a elements <<< "$(run_path_of "$program")"
  for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    echo "$installed_elf" | grep -q "/$library\$" || continue
    found=false
    for element in "${elements[@]}"; do
      case $element in
        '$ORIGIN' | '$ORIGIN'/*) folder=$(dirname "$link")${element#\$ORIGIN} ;;
        *) folder=$tree$element ;;
      esac
      [ -f "$folder/$library" ] && found=true && break
    done
    $found || fail "${link#"$tree"}: $library is not found through the link (run path $(run_path_of "$program"))"
  done
done

# The update service's defaults, as the installed program reads them: a hive
# value of the wrong kind is named with the default used in its place.
hive=$work/registry
mkdir -p -m 700 "$hive/machine/SOFTWARE/Tova/Vexa/UpdateService" "$hive/machine/SYSTEM/ServiceControl"
echo '{"FlashTool": 42, "DevlogAgent": 42}' > "$hive/machine/SOFTWARE/Tova/Vexa/UpdateService/values.json"
mkdir -p -m 700 "$work/units"
echo "{\"UnitFolder\": \"$work/units\"}" > "$hive/machine/SYSTEM/ServiceControl/values.json"
export KRV_REGISTRY_ROOT=$hive KRV_EVENTLOG_FILE=$work/events.log
"$tree/opt/tova/Vexa/TovaVexaWindowsUpdateService" --version > "$work/defaults.out" 2> "$work/defaults.err"
for name in FlashTool DevlogAgent; do
  default=$(sed -n "s/^TovaVexaWindowsUpdateService: $name=42 in .* not used: not a path; \(.*\) is used\$/\1/p" \
    "$work/defaults.err")
  if [ -z "$default" ]; then
    fail "the update service names no default for $name:"
    cat "$work/defaults.err"
  elif [ ! -f "$tree$default" ] || [ -L "$tree$default" ] || [ ! -x "$tree$default" ]; then
    fail "the update service's default $name=$default is not an installed program"
  fi
done

# Each service's install writes the unit the install placed.
for service in TovaVexaWindowsUpdateService:/opt/tova/Vexa/TovaVexaWindowsUpdateService \
    TovaVexaWindowsLogService:/opt/tova/VexaLogService/devlog_agent; do
  name=${service%%:*}
  if ! "$tree${service#*:}" install > "$work/install-$name.out" 2>&1; then
    fail "$name install failed:"
    cat "$work/install-$name.out"
    continue
  fi
  sed "s|\"$tree/|\"/|" "$work/units/$name.service" > "$work/$name.expected"
  cmp -s "$work/$name.expected" "$tree$unit_dir/$name.service" ||
    fail "$name: the installed unit differs from the one its install writes:
$(diff "$tree$unit_dir/$name.service" "$work/units/$name.service")"
done
unset KRV_REGISTRY_ROOT KRV_EVENTLOG_FILE
# The units run their services in a sandbox: systemd's own measure of what a
# service may still reach (0 to 100, an unsandboxed service 96) stays below 70.
if command -v systemd-analyze > /dev/null; then
  for name in TovaVexaWindowsUpdateService TovaVexaWindowsLogService; do
    systemd-analyze security --offline=true --threshold=70 "$tree$unit_dir/$name.service" > "$work/security.out" 2>&1 ||
      fail "$name: the unit's exposure is above 7.0: $(grep 'Overall exposure' "$work/security.out")"
  done
fi

# The main job and the listing, from the installed tree: the libraries of
# ours each program loads (the loader's "calling init" lines) are the tree's.
mkdir -p -m 700 "$work/home" "$work/run"
[ "$(id -u)" = 0 ] || export XDG_DATA_HOME=$work/home/data
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
unset KRVNEXO_SDK KRV_SIM_BUS_SOCKET
ours='lib(KRVDeviceCore|KrvPlatform|KrvSimModels|FlashManager|hidBoot|QxAudioHid32)\.so'
from_tree() {
  local name=$1 trace=$2
  local loaded
  loaded=$(sed -n 's/.*calling init: //p' "$trace" | grep -E "$ours" | sort -u)
  [ -n "$loaded" ] || fail "$name: no library of ours was loaded"
  for library in $loaded; do
    case $(realpath "$library") in "$tree_real"/*) ;; *) fail "$name loaded $library from outside the installed tree";; esac
  done
}
KRV_SIM_SCENARIO=$source/sim/scenarios/demo.json LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/flashtool.trace \
  "$tree$walrin/FlashTool" ARCHIVE="$source/testdata/firmware/vexa_headset_fw.zip" < /dev/null \
  > "$work/flashtool.out" 2> "$work/flashtool.err"
status=$?
if [ "$status" != 0 ] || ! grep -q '^VEXA Headset : PID = 0x4319$' "$work/flashtool.out" ||
    ! grep -q '^DFU_Completed$' "$work/flashtool.out"; then
  fail "the installed FlashTool did not update the headset (status $status):"
  cat "$work/flashtool.out" "$work/flashtool.err"
fi
from_tree FlashTool "$(ls "$work"/flashtool.trace.* | head -n 1)"
LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/krvlist.trace \
  "$tree/opt/tova/bin/krvlist" --scenario "$source/sim/scenarios/demo.json" > "$work/krvlist.out" 2> "$work/krvlist.err"
status=$?
if [ "$status" != 0 ] || ! grep -q '^\[1\] VEXA Headset : PID = 0x4319$' "$work/krvlist.out"; then
  fail "the installed krvlist did not list the headset (status $status):"
  cat "$work/krvlist.out" "$work/krvlist.err"
fi
from_tree krvlist "$(ls "$work"/krvlist.trace.* | head -n 1)"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "PASS: installed, and the main job ran from the installed tree"
