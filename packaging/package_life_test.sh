#!/bin/bash
# The Debian package of the build tree over its life on a fresh Debian 12
# system, as an administrator lives with it:
# - lintian finds no error but the overridden tags of the places in /opt the
#   settings fix (dir-or-file-in-opt, the settings files there being
#   conffiles, /opt itself not listed: missing-intermediate-directory, and the
#   device layer's folder in the run path of the programs on the PATH:
#   custom-library-search-path);
# - installed (dpkg -i) into a minimal Debian 12 root (mmdebstrap, variant
#   minbase, with the packages the package depends on and systemd, not
#   running), where both services'
#   `install` verbs enable the packaged units (and write no copy of their
#   own) and devlog_agent stores a log and a version from the simulated
#   headset of the demo scenario;
# - an administrator's edit of a settings file is kept over a reinstall and
#   over an upgrade that changes that file, and a settings file left as shipped
#   is updated by the upgrade;
# - what the administrator did to the units (the update service enabled as
#   systemctl enables it, its unit edited into /etc/systemd/system with a
#   drop-in beside it; the log service disabled by its verb and masked) is
#   left by the verbs and kept whole over a reinstall, an upgrade, a removal
#   (which keeps the enable state: a reinstall has the service enabled again)
#   and a purge (which forgets it);
# - after a removal no unit names a program that is gone, but the
#   administrator's own (the package's enable links are its kept state);
# - after a purge, and after a second install and purge with nothing made by
#   the programs, the root holds what it held before the install: nothing
#   added, nothing taken away (the machine's /opt);
# - the upgrade from a package of the first release's layout (its maintainer
#   scripts kept as test data), whose prerm takes out the unit copies its
#   verbs wrote: each noted service enabled through the packaged unit, as the
#   README says;
# - under a live systemd (a copy of the root booted with systemd-nspawn), both
#   services enabled and started by the administrator stay enabled and
#   running over an upgrade, restarted on the new programs, and over a
#   removal and a reinstall; a stop during the update service's 200-s wait
#   before a download's output ends at once and well; removal and purge
#   leave no process and no unit; after the upgrade from the first release's
#   layout the services its verbs installed are enabled and running.
#   A machine that cannot boot the root gets one SKIP line for this part
#   alone.
# The root is entered as root in namespaces of its own (mount, PID), without
# systemd, as a container or chroot is. Where no root can be made here (not
# root, no mmdebstrap or lintian, no namespaces, no mirror) it says so and is
# skipped (status 77).
# The root with the dependencies is kept as a tarball in the cache folder,
# named after the dependencies, and made again only when they change.
# Arguments: <build tree> <cache folder>
set -u
build=$1
cache=$2

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root (to make a root and enter it)"
for tool in mmdebstrap lintian dpkg-deb cpack unshare; do
  command -v "$tool" > /dev/null || skip "needs $tool (scripts/install-deps.sh installs it)"
done
unshare --mount --pid --fork true 2> /dev/null || skip "cannot make mount and PID namespaces here"

mkdir -p "$build/packaging/life" "$cache"
work=$(mktemp -d -p "$build/packaging/life")
cleanup() {
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
export TMPDIR=$work
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The package, as `cpack -G DEB` makes it from the tree.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" > "$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack made no package"
  exit 1
fi
deb=$(ls "$work"/cpack/*.deb)
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

# lintian: no error, and only the tags of the fixed places in /opt overridden
# (HOME its own: lintian keeps a cache there).
mkdir -m 700 "$work/home"
HOME=$work/home XDG_CACHE_HOME=$work/home/.cache lintian --pedantic --info --show-overrides "$deb" \
  > "$work/lintian.out" 2>&1
if grep -q '^E: ' "$work/lintian.out"; then
  fail "lintian lists errors:"
  grep '^E: ' "$work/lintian.out"
fi
overridden=$(sed -n 's/^O: [^ ]* \([^ ]*\).*/\1/p' "$work/lintian.out" | sort -u | tr '\n' ' ')
[ "$overridden" = "custom-library-search-path dir-or-file-in-opt missing-intermediate-directory non-etc-file-marked-as-conffile " ] ||
  fail "lintian's overridden tags are \"$overridden\", not the files in /opt, their settings files, the unlisted /opt and the device layer's folder in run paths alone"
echo "lintian: $(grep -c '^E: ' "$work/lintian.out") errors, $(grep -c '^W: ' "$work/lintian.out") warnings, \
$(grep -c '^[IP]: ' "$work/lintian.out") notes, $(grep -c '^O: ' "$work/lintian.out") overridden"
grep '^[WIP]: ' "$work/lintian.out"

# The root: minbase with the package's dependencies, from the cache.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/[[:space:]]//g' |
  grep . | sort -u | tr '\n' ',')
# systemd as well: installed, not running, for the life in namespaces; booted
# as the root's init for the life under a live systemd.
depends="${depends%,},dbus,systemd,systemd-sysv"
key=$(echo "$depends" | sha256sum | cut -c1-16)
tarball=$cache/bookworm-systemd-$key.tar
if [ ! -s "$tarball" ]; then
  . "$(dirname "$0")/../scripts/debian-mirror.sh" || skip "no mirror to make a Debian 12 root from (above)"
  echo "making a minimal Debian 12 root from $mirror with: $depends"
  if ! mmdebstrap --quiet --variant=minbase --include="$depends" --format=tar bookworm "$work/root.tar" \
      "deb $mirror bookworm main" "deb $mirror bookworm-updates main" "deb $security bookworm-security main" \
      > "$work/mmdebstrap.log" 2>&1; then
    tail -n 20 "$work/mmdebstrap.log"
    skip "no Debian 12 root could be made (above)"
  fi
  # The work folder lies in the build tree beside the cache: a rename. A root
  # of other dependencies is not needed again.
  rm -f "$cache"/bookworm-*.tar
  mv "$work/root.tar" "$tarball"
fi
root=$work/root
mkdir "$root"
tar -C "$root" -xpf "$tarball"

# The upgrade: the same package one release later, whose two settings files
# changed.
mkdir "$work/next"
dpkg-deb -R "$deb" "$work/next/tree"
version=$(dpkg-deb -f "$deb" Version)
sed -i "s/^Version: .*/Version: $version.1/" "$work/next/tree/DEBIAN/control"
walrin=opt/tova/Vexa/Services/Walrin
echo '# the next release' >> "$work/next/tree/$walrin/FlashTool.log4cxx"
echo ' ' >> "$work/next/tree/$walrin/Devices.config"
dpkg-deb --root-owner-group -Zgzip -z1 -b "$work/next/tree" "$root/next.deb" > /dev/null
sh "$(dirname "$0")/debian/unlist-machine-folders.sh" "$root/next.deb"
cp "$deb" "$root/this.deb"

# A package of the first release's layout (0.1-1, whose `install` verbs wrote
# a unit copy of their own): its maintainer scripts, kept as test data, and
# the packaged units; no programs (its prerm then removes what the verbs
# wrote itself, as those verbs did).
mkdir -p "$work/previous/DEBIAN"
(cd "$work/next/tree" && find . -name '*.service' -type f) | while IFS= read -r unit; do
  install -D -m 0644 "$work/next/tree/$unit" "$work/previous/$unit"
done
install -m 0755 "$(dirname "$0")"/testdata/previous-release/{prerm,postinst,postrm} "$work/previous/DEBIAN/"
printf '%s\n' "Package: korvane-device-layer" "Version: 0.1-1" "Architecture: $(dpkg-deb -f "$deb" Architecture)" \
  "Maintainer: $(dpkg-deb -f "$deb" Maintainer)" "Description: the first release's layout" > "$work/previous/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip -z1 -b "$work/previous" "$root/previous.deb" > /dev/null
dpkg --compare-versions "$version" gt 0.1-1 || fail "the package's version $version does not sort after the first release's"

# Inside the root, as root with an empty environment; each check prints a
# FAIL line of its own.
cat > "$root/life.sh" <<'EOF'
set -u
fail() { echo "FAIL: $*"; }
walrin=/opt/tova/Vexa/Services/Walrin
units=/etc/systemd/system
# A VEXA device on the simulated bus of the process.
scenario=/root/vexa.json
echo '{"devices": [{"id": "vexa", "vendorId": "0x095D", "productId": "0x9160", "serial": "VX77", "interface": 2,
  "descriptor": "06 a0 ff 09 01 a1 01 85 05 15 00 26 ff 00 75 08 96 ff 07 09 01 b1 02 c0",
  "model": "vexa", "modelOptions": {"version": "3.1.4"}}]}' > $scenario
# What the root holds, but for the package manager's own records.
snapshot() {
  find / -xdev \( -path /proc -o -path /dev -o -path /tmp -o -path /var/lib/dpkg -o -path /var/log/dpkg.log \
    -o -path /life.sh -o -path /this.deb -o -path /next.deb -o -path /previous.deb \) -prune -o -print | sort
}
# A system with systemd installed, not running (a chroot, a container).
mkdir -p $units
snapshot > /tmp/before
# The units (and enable links) that name a program that is not there, but the
# administrator's own: before the install, those of systemd for programs a
# minimal root lacks.
dangling_units() {
  for file in $(find /etc/systemd /usr/lib/systemd /lib/systemd -name '*.service' 2>/dev/null); do
    [ "$file" != $units/TovaVexaWindowsUpdateService.service ] || continue
    # An enable link of the package's units is the enable state a removal
    # keeps for a reinstall, as Debian's helpers keep it.
    case $file in $units/multi-user.target.wants/TovaVexa*) continue ;; esac
    [ -e "$file" ] || { echo "$file leads nowhere"; continue; }
    # The program after systemd's prefixes (-@:+!); a bare name is looked up
    # in systemd's own path.
    program=$(sed -n 's/^ExecStart=[-@:+!]*"\{0,1\}\([^" ]*\).*/\1/p' "$file" 2>/dev/null | head -n 1)
    case $program in
      /*) [ -e "$program" ] || echo "$file names $program, which is gone" ;;
    esac
  done | sort
}
dangling_units > /tmp/dangling.before
dpkg -i /this.deb > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the package did not install"; exit 0; }
for service in TovaVexaWindowsUpdateService devlog_agent; do
  $service install > /tmp/install.log 2>&1 || { cat /tmp/install.log; fail "$service install failed"; }
done
wants=$units/multi-user.target.wants
for unit in TovaVexaWindowsUpdateService TovaVexaWindowsLogService; do
  [ ! -e $units/$unit.service ] || fail "$unit: its install wrote a copy of the packaged unit into $units"
  [ "$(readlink $wants/$unit.service)" = /lib/systemd/system/$unit.service ] ||
    fail "$unit: its install did not enable the packaged unit (link: $(readlink $wants/$unit.service))"
done
# The administrator's state of the units: the update service enabled as
# systemctl enables it, its unit edited in $units as `systemctl edit --full`
# leaves it and a drop-in beside it; the log service disabled and masked.
update=TovaVexaWindowsUpdateService.service
log=TovaVexaWindowsLogService.service
TovaVexaWindowsUpdateService uninstall > /tmp/verb.log 2>&1 || { cat /tmp/verb.log; fail "update service uninstall failed"; }
devlog_agent uninstall > /tmp/verb.log 2>&1 || { cat /tmp/verb.log; fail "log service uninstall failed"; }
[ ! -e $wants/$update ] && [ ! -e $wants/$log ] || fail "an uninstall left its service enabled"
ln -s /lib/systemd/system/$update $wants/$update
sed 's/^Description=.*/&, as the administrator has it/' /lib/systemd/system/$update > $units/$update
mkdir $units/$update.d
printf '[Service]\nNice=5\n' > $units/$update.d/override.conf
ln -s /dev/null $units/$log
admin_state() {
  for file in $units/$update $units/$update.d/override.conf $units/$log $wants/$update $wants/$log; do
    if [ -L $file ]; then echo "$file -> $(readlink $file)";
    elif [ -e $file ]; then echo "$file $(sha256sum < $file)"; else echo "$file none"; fi
  done
}
admin_state > /tmp/admin.set
same_admin_state() {
  admin_state | diff /tmp/admin.set - > /tmp/admin.diff || { fail "$1 changed the administrator's units:"; cat /tmp/admin.diff; }
}
# The verbs meet them, say so and leave them.
TovaVexaWindowsUpdateService install > /tmp/verb.log 2>&1 || { cat /tmp/verb.log; fail "install beside the edited unit failed"; }
grep -q "$units/$update is a unit the administrator placed or edited; left as it is" /tmp/verb.log ||
  { cat /tmp/verb.log; fail "install did not say it left the edited unit"; }
devlog_agent install > /tmp/verb.log 2>&1
grep -q "$units/$log masks the service; left as it is" /tmp/verb.log || { cat /tmp/verb.log; fail "install did not say it left the mask"; }
same_admin_state "the verbs"
# What the log service makes in its fixed folders: a stored log and a version.
KRV_SIM_SCENARIO=$scenario devlog_agent collect-log > /tmp/collect.log 2>&1 ||
  { cat /tmp/collect.log; fail "devlog_agent collect-log stored no log"; }
KRV_SIM_SCENARIO=$scenario devlog_agent dev-version > /tmp/version.log 2>&1 ||
  { cat /tmp/version.log; fail "devlog_agent dev-version stored no version"; }
ls /opt/tova/log/vexalog-*.zip > /dev/null 2>&1 || fail "no log stored in /opt/tova/log"

# An administrator's edits, kept over a reinstall and an upgrade.
echo '# the administrator'"'"'s line' >> $walrin/FlashTool.log4cxx
echo '# the administrator'"'"'s line' >> $walrin/Components/FlashManager/dfu.config
cp $walrin/FlashTool.log4cxx /tmp/edited.log4cxx
cp $walrin/Components/FlashManager/dfu.config /tmp/edited.dfu
dpkg -i /this.deb > /tmp/dpkg.log 2>&1 < /dev/null || { cat /tmp/dpkg.log; fail "the reinstall failed"; }
cmp -s $walrin/FlashTool.log4cxx /tmp/edited.log4cxx || fail "the reinstall lost the edit of FlashTool.log4cxx"
cmp -s $walrin/Components/FlashManager/dfu.config /tmp/edited.dfu || fail "the reinstall lost the edit of dfu.config"
dpkg --force-confold -i /next.deb > /tmp/dpkg.log 2>&1 < /dev/null || { cat /tmp/dpkg.log; fail "the upgrade failed"; }
cmp -s $walrin/FlashTool.log4cxx /tmp/edited.log4cxx || fail "the upgrade lost the edit of FlashTool.log4cxx"
cmp -s $walrin/Components/FlashManager/dfu.config /tmp/edited.dfu || fail "the upgrade lost the edit of dfu.config"
[ "$(tail -n 1 $walrin/Devices.config)" = ' ' ] || fail "the upgrade did not update Devices.config, left as shipped"
same_admin_state "the reinstall and the upgrade"

# Removed: no unit names a program that is gone; the enable state is kept
# (the update service's link stays), and a reinstall has it enabled again.
dpkg -r korvane-device-layer > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the removal failed"; }
same_admin_state "the removal"
dangling_units | comm -13 /tmp/dangling.before - | while IFS= read -r line; do fail "$line"; done
dpkg --force-confold -i /next.deb > /tmp/dpkg.log 2>&1 < /dev/null || { cat /tmp/dpkg.log; fail "the reinstall after the removal failed"; }
[ -e $wants/$update ] || fail "the reinstall after the removal left the update service disabled"
same_admin_state "the removal and a reinstall"
dpkg -r korvane-device-layer > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the second removal failed"; }

# Purged: the enable state is forgotten, the administrator's own units stay,
# and nothing is left that the root did not hold before the install.
dpkg -P korvane-device-layer > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the purge failed"; }
sed -i "s|^$wants/$update .*|$wants/$update none|" /tmp/admin.set
same_admin_state "the purge"
# The administrator takes their own units out again.
rm -rf $units/$update $units/$update.d $units/$log
# Installed and purged again with nothing made by the programs: each folder
# of the package is empty when dpkg looks, as piuparts has it.
dpkg -i /this.deb > /tmp/dpkg.log 2>&1 < /dev/null || { cat /tmp/dpkg.log; fail "the second install failed"; }
dpkg -P korvane-device-layer > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the second purge failed"; }
snapshot > /tmp/after
left=$(comm -13 /tmp/before /tmp/after)
if [ -n "$left" ]; then
  fail "the purge left what the root did not hold before:"
  echo "$left" | head -n 40 | sed 's/^/  /'
fi
gone=$(comm -23 /tmp/before /tmp/after)
if [ -n "$gone" ]; then
  fail "the purge took away what the root held before:"
  echo "$gone" | head -n 40 | sed 's/^/  /'
fi

# The upgrade from the first release's layout, whose prerm takes out the unit
# copy and enable link its `install` verbs wrote and notes the service. Each
# round: the administrator's state as those verbs and systemctl left it
# (<update service's> <log service's>: "verb" installed by its verb, "edited"
# that unit then edited in place, "disabled" that unit then disabled);
# afterwards every noted service is enabled through the packaged unit, no
# copy and no note is left. An edit and a disable of such a copy are lost
# (the old prerm deletes the copy and notes the service alike): the README
# says so and names the command that puts each right.
for round in "verb disabled" "edited verb"; do
  dpkg -i /previous.deb > /tmp/dpkg.log 2>&1 < /dev/null || { cat /tmp/dpkg.log; fail "the first release did not install"; break; }
  set -- $round
  for unit in $update $log; do
    cp /lib/systemd/system/$unit $units/$unit
    case $1 in
      verb) ln -sfn ../$unit $wants/$unit ;;
      edited) sed -i 's/^Description=.*/&, edited/' $units/$unit; ln -sfn ../$unit $wants/$unit ;;
      disabled) rm -f $wants/$unit ;;
    esac
    shift
  done
  dpkg -i /this.deb > /tmp/dpkg.log 2>&1 < /dev/null || { cat /tmp/dpkg.log; fail "the upgrade from the first release failed"; }
  for unit in $update $log; do
    [ "$(readlink $wants/$unit)" = /lib/systemd/system/$unit ] ||
      fail "$round: after the upgrade from the first release $unit is not enabled through the packaged unit (link: $(readlink $wants/$unit))"
    [ ! -e $units/$unit ] || fail "$round: the upgrade from the first release left its unit copy $units/$unit"
  done
  [ ! -e /var/lib/korvane/package-upgrade ] || fail "$round: the first release's notes are left: $(ls /var/lib/korvane/package-upgrade)"
  dpkg -P korvane-device-layer > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the purge after the first release failed"; }
  for unit in $update $log; do
    [ ! -e $wants/$unit ] && [ ! -L $wants/$unit ] || fail "$round: the purge left $wants/$unit"
  done
done
echo "life done"
EOF
inner='set -e
root=$1
mount --make-rprivate /
# The root a mount of its own, as / is on a machine: the programs judge
# their folders by the mount table.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=0755 dev "$root/dev"
for node in null zero full random urandom; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mount -t tmpfs -o mode=1777 tmp "$root/tmp"
mount -t tmpfs -o mode=0755 run "$root/run"
cd "$root"
mkdir .old-root
pivot_root . .old-root
cd /
umount -l /.old-root
rmdir /.old-root
exec /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} /bin/sh /life.sh'
unshare --mount --pid --fork --kill-child -- bash -c "$inner" life "$root" > "$work/life.out" 2>&1
cat "$work/life.out"
grep -q '^life done$' "$work/life.out" || fail "the life in the root did not run to its end"
failures=$((failures + $(grep -c '^FAIL: ' "$work/life.out")))

# Under a live systemd: a second copy of the root booted with systemd as its
# init (systemd-nspawn, in a /run of its own), where the administrator enables
# and starts both packaged units, upgrades, removes and purges. A unit of the
# root runs the steps once the system is up and powers it off; the boot is
# bounded. Where the root cannot be booted here, one SKIP line says why and
# the rest of the test stands.
live_systemd() {
  local live=$work/live
  command -v systemd-nspawn > /dev/null || { echo "SKIP: live systemd: no systemd-nspawn (package systemd-container)"; return; }
  mkdir "$live"
  tar -C "$live" -xpf "$tarball"
  cp "$deb" "$live/this.deb"
  cp "$root/next.deb" "$live/next.deb"
  cp "$root/previous.deb" "$live/previous.deb"
  cat > "$live/etc/systemd/system/package-life.service" <<'UNIT'
[Unit]
Description=The package's life under systemd
After=multi-user.target
[Service]
Type=oneshot
TimeoutStartSec=infinity
StandardOutput=file:/live.out
StandardError=inherit
ExecStart=-/bin/sh /live.sh
ExecStartPost=/bin/systemctl poweroff --no-block
[Install]
WantedBy=multi-user.target
UNIT
  ln -s /etc/systemd/system/package-life.service "$live/etc/systemd/system/multi-user.target.wants/"
  # A sanitizer build's programs look for leaks at their exit through ptrace,
  # which the services' sandbox forbids (SystemCallFilter): not in the booted
  # root, where a service whose stop fails fails the test.
  mkdir -p "$live/etc/systemd/system.conf.d"
  printf '[Manager]\nDefaultEnvironment=ASAN_OPTIONS=%s\n' "${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    > "$live/etc/systemd/system.conf.d/sanitizer.conf"
  cat > "$live/live.sh" <<'EOF'
set -u
echo booted
fail() { echo "FAIL: live systemd: $*"; }
services="TovaVexaWindowsUpdateService:/opt/tova/Vexa/TovaVexaWindowsUpdateService
TovaVexaWindowsLogService:/opt/tova/VexaLogService/devlog_agent"
# Each service's enable and run state, one line each.
states() {
  for entry in $services; do
    echo "${entry%%:*} $(systemctl is-enabled ${entry%%:*}.service 2>&1) $(systemctl is-active ${entry%%:*}.service)"
  done
}
expect_states() {
  states > /tmp/states
  echo "$2" | diff - /tmp/states > /tmp/states.diff || { fail "$1:"; cat /tmp/states.diff; }
}
main_pid() { systemctl show --property=MainPID --value $1.service; }
# The processes that run a program of the package, old or new.
ours() {
  for exe in /proc/[0-9]*/exe; do
    readlink $exe 2> /dev/null
  done | grep -E '/(TovaVexaWindowsUpdateService|devlog_agent)( \(deleted\))?$'
}
mkdir -p /home/someone
echo "a user's file" > /home/someone/file
dpkg -i /this.deb > /tmp/dpkg.log 2>&1 < /dev/null || { cat /tmp/dpkg.log; fail "the package did not install"; exit 0; }
systemctl enable --now TovaVexaWindowsUpdateService.service TovaVexaWindowsLogService.service > /tmp/enable.log 2>&1 ||
  { cat /tmp/enable.log; fail "systemctl enable --now failed"; }
expect_states "enabled and started" "TovaVexaWindowsUpdateService enabled active
TovaVexaWindowsLogService enabled active"
# In the update service's sandbox a user's home is hidden, and root's home,
# where FlashTool keeps its logs, is the machine's and writable.
# systemd forks the main process and sets its mounts up before it runs the
# program: the sandbox is there once the process runs it.
k=0
until [ "$(readlink /proc/$(main_pid TovaVexaWindowsUpdateService)/exe 2> /dev/null)" = \
    /opt/tova/Vexa/TovaVexaWindowsUpdateService ] || [ $k -ge 600 ]; do sleep 0.1; k=$((k + 1)); done
update_mounts="nsenter --target=$(main_pid TovaVexaWindowsUpdateService) --mount"
$update_mounts sh -c 'echo written > /root/from-the-service' > /tmp/write.err 2>&1
$update_mounts ls -A /home > /tmp/homes 2>&1
[ "$(cat /root/from-the-service 2> /dev/null)" = written ] ||
  fail "the update service cannot write in root's home: $(cat /tmp/write.err)"
[ ! -s /tmp/homes ] || fail "the update service sees the users' homes: $(cat /tmp/homes)"
rm -f /root/from-the-service
for entry in $services; do
  main_pid ${entry%%:*} > /tmp/${entry%%:*}.pid
  echo "exposure: ${entry%%:*} $(systemd-analyze security ${entry%%:*}.service 2> /dev/null |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')"
done
dpkg --force-confold -i /next.deb > /tmp/dpkg.log 2>&1 < /dev/null || { cat /tmp/dpkg.log; fail "the upgrade failed"; }
expect_states "after the upgrade" "TovaVexaWindowsUpdateService enabled active
TovaVexaWindowsLogService enabled active"
for entry in $services; do
  name=${entry%%:*}
  pid=$(main_pid $name)
  [ "$pid" != "$(cat /tmp/$name.pid)" ] || fail "$name: the upgrade did not restart it (main process $pid)"
  [ "$(readlink /proc/$pid/exe)" = "${entry#*:}" ] ||
    fail "$name: its main process runs $(readlink /proc/$pid/exe), not the new ${entry#*:}"
  [ ! -e /etc/systemd/system/$name.service ] || fail "$name: a copy of its unit was written into /etc/systemd/system"
done
# A stop during the update service's 200-s wait before it reads a download's
# output: a simulated VEXA device (the bus daemon in a unit of its own, named
# to the service in a drop-in) arrives in its update mode, a stand-in for
# dfu-util lists and "downloads" it, and once the journal shows the wait
# `systemctl stop` must end it well: no time-out, no kill, the unit neither
# failed nor disabled, and the cut wait named. Everything is taken away
# again and the service started as it was.
stop_during_wait() {
  local sim=/run/krv-sim hive=/var/lib/korvane/registry/SOFTWARE/Tova/Vexa/UpdateService
  local dropin=/etc/systemd/system/TovaVexaWindowsUpdateService.service.d
  local dfu=/opt/tova/Vexa/Services/stop-test.dfu fake=/usr/sbin/stop-test-dfu-util
  install -d -m 700 $sim
  cat > $sim/vexa.json <<'JSON'
{"daemon": "/run/krv-sim/vexa.sock", "devices": [{"id": "vexa", "vendorId": "0x095D", "productId": "0x9160",
 "serial": "VX77", "interface": 2, "model": "vexa", "modelOptions": {"version": "3.1.4"},
 "descriptor": "06 a0 ff 09 01 a1 01 85 05 15 00 26 ff 00 75 08 96 ff 07 09 01 b1 02 c0"}]}
JSON
  printf '#!/bin/sh\ncase " $* " in\n*" -l "*) echo '\''Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial="VX77"'\'' ;;\n*" -D "*) echo "Done!" ;;\nesac\n' > $fake
  chmod 755 $fake
  mkdir -p $hive $dropin
  echo "{\"DfuUtil\": \"$fake\"}" > $hive/values.json
  # A device file for 095d:927b, release 0x0102.
  printf 'firmware\002\001\173\222\135\011\000\001UFD\020\000\000\000\000' > $dfu
  printf '[Service]\nEnvironment=KRV_SIM_SCENARIO=%s\nEnvironment=KRV_SIM_BUS_SOCKET=%s\n' $sim/vexa.json \
    $sim/vexa.sock > $dropin/stop-test.conf
  systemd-run --quiet --unit=stop-test-bus krv-simbusd $sim/vexa.json --socket $sim/vexa.sock
  local k=0
  until [ -S $sim/vexa.sock ] || [ $k -ge 600 ]; do sleep 0.1; k=$((k + 1)); done
  systemctl daemon-reload
  local cursor
  cursor=$(journalctl --show-cursor -n 0 --no-pager | sed -n 's/^-- cursor: //p')
  systemctl restart TovaVexaWindowsUpdateService.service
  since() { journalctl --no-pager --output=cat --after-cursor="$cursor" | grep -F "$1"; }
  k=0
  until since "initialize service success." > /dev/null || [ $k -ge 1200 ]; do sleep 0.1; k=$((k + 1)); done
  krv-simbus --socket $sim/vexa.sock reenumerate vexa 0x927B > /dev/null || fail "stop during the wait: no re-plug"
  k=0
  until since "doCmd enter sleep" > /dev/null || [ $k -ge 1200 ]; do sleep 0.1; k=$((k + 1)); done
  if since "doCmd enter sleep" > /dev/null; then
    systemctl stop TovaVexaWindowsUpdateService.service
    local result
    result=$(systemctl show --property=Result --value TovaVexaWindowsUpdateService.service)
    [ "$result" = success ] || fail "stop during the wait: the stop's result is $result"
    ! since "timed out" > /dev/null || fail "stop during the wait: $(since 'timed out')"
    ! systemctl -q is-failed TovaVexaWindowsUpdateService.service || fail "stop during the wait: the unit failed"
    since "the wait of 200 s before the output of $fake is read was cut short" > /dev/null ||
      fail "stop during the wait: the cut wait is not named"
    [ "$(systemctl is-enabled TovaVexaWindowsUpdateService.service)" = enabled ] ||
      fail "stop during the wait: the unit is $(systemctl is-enabled TovaVexaWindowsUpdateService.service)"
  else
    fail "stop during the wait: the service did not reach the wait: $(since VexaUpgradeProcess | tail -n 5)"
  fi
  systemctl stop stop-test-bus.service
  rm -rf $dropin/stop-test.conf $hive/values.json $dfu $fake $sim
  rmdir --ignore-fail-on-non-empty $dropin
  systemctl daemon-reload
  systemctl start TovaVexaWindowsUpdateService.service
}
stop_during_wait
# Removed and installed again: what the administrator enabled is enabled and
# running again, as with a package made by dh_installsystemd.
dpkg -r korvane-device-layer > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the removal before a reinstall failed"; }
[ -z "$(ours)" ] || fail "after the removal before a reinstall these still run: $(ours)"
dpkg -i /next.deb > /tmp/dpkg.log 2>&1 < /dev/null || { cat /tmp/dpkg.log; fail "the reinstall after the removal failed"; }
expect_states "after a removal and a reinstall" "TovaVexaWindowsUpdateService enabled active
TovaVexaWindowsLogService enabled active"
dpkg -r korvane-device-layer > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the removal failed"; }
[ -z "$(ours)" ] || fail "after the removal these still run: $(ours)"
dpkg -P korvane-device-layer > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the purge failed"; }
left=$(systemctl list-units --all --plain --no-legend 'TovaVexa*'; systemctl list-unit-files --no-legend 'TovaVexa*';
  find /etc/systemd /lib/systemd /usr/lib/systemd -name 'TovaVexa*')
[ -z "$left" ] || fail "after the purge systemd still knows: $left"
[ -z "$(ours)" ] || fail "after the purge these still run: $(ours)"
# Every stop on the way (the upgrade's restart, the removal's stop) ended
# well.
failed=$(journalctl --no-pager --output=cat --unit=TovaVexaWindowsUpdateService.service \
  --unit=TovaVexaWindowsLogService.service | grep 'Failed with result')
[ -z "$failed" ] || fail "a service's stop failed: $failed"
# The upgrade from the first release's layout (its package has no programs):
# both services installed by that release's verbs (a unit copy and a relative
# link) are enabled through the packaged units and started.
dpkg -i /previous.deb > /tmp/dpkg.log 2>&1 < /dev/null || { cat /tmp/dpkg.log; fail "the first release did not install"; }
for entry in $services; do
  cp /lib/systemd/system/${entry%%:*}.service /etc/systemd/system/
  ln -s ../${entry%%:*}.service /etc/systemd/system/multi-user.target.wants/
done
systemctl daemon-reload
dpkg -i /this.deb > /tmp/dpkg.log 2>&1 < /dev/null || { cat /tmp/dpkg.log; fail "the upgrade from the first release failed"; }
expect_states "after the upgrade from the first release" "TovaVexaWindowsUpdateService enabled active
TovaVexaWindowsLogService enabled active"
for entry in $services; do
  [ ! -e /etc/systemd/system/${entry%%:*}.service ] || fail "the upgrade from the first release left a copy of ${entry%%:*}'s unit"
done
dpkg -P korvane-device-layer > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the purge after the first release failed"; }
echo "live done"
EOF
  # nspawn keeps its locks and mount notes in /run: a private one, as this
  # machine's may be read-only and is not the test's to change.
  unshare --mount --propagation private -- sh -c 'mount -t tmpfs -o mode=0755 run /run && exec "$@"' sh \
    timeout --kill-after=10 300 systemd-nspawn --quiet --boot --directory="$live" --register=no --keep-unit \
    --private-network --console=pipe < /dev/null > "$work/nspawn.out" 2>&1
  local status=$?
  if ! grep -q '^booted$' "$live/live.out" 2> /dev/null; then
    echo "SKIP: live systemd: the root did not boot under systemd-nspawn (status $status): $(grep . "$work/nspawn.out" | tail -n 1)"
    return
  fi
  cat "$live/live.out"
  grep -q '^live done$' "$live/live.out" || fail "live systemd: the steps did not run to their end (nspawn status $status)"
  failures=$((failures + $(grep -c '^FAIL: ' "$live/live.out")))
}
live_systemd

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "PASS: the package installed, kept the edits and the administrator's units, kept the services' enable state over a removal and purged what it made and nothing else"
