# What the maintainer scripts share (placed into each by the build).
# The services whose `install` verb writes a unit, each as
# <service>:<program>, the programs where the package puts them.
services="@KRV_MAINT_SERVICES@"
# The unit folder the verbs write to unless the machine hive names another.
unit_folder=/etc/systemd/system
hive=/var/lib/korvane/registry
# Where prerm notes, before an upgrade, the services to put back afterwards.
upgrade_notes=/var/lib/korvane/package-upgrade

# Whether systemd runs this system (not a container or chroot without it),
# with Debian's helper that stops and starts units for a package.
systemd_runs() {
  [ -d /run/systemd/system ] && command -v deb-systemd-invoke >/dev/null 2>&1
}

# Whether the unit the service's own `install` wrote is in the unit folder:
# a unit naming the package's program (not an administrator's own unit of the
# same name), or the enable link the verb made beside it.
unit_installed() {
  name=$1 program=$2
  grep -qsFx "ExecStart=\"$program\"" "$unit_folder/$name.service" ||
    [ "$(readlink "$unit_folder/multi-user.target.wants/$name.service" 2>/dev/null)" = "../$name.service" ]
}

# Stops the service where systemd runs, then takes its unit out through its
# own `uninstall` verb (which knows a unit folder the hive names); where the
# verb cannot (its settings unusable, a run outside systemd still holding its
# pid file), the verb's two files are removed here.
stop_and_uninstall() {
  name=$1 program=$2
  if systemd_runs; then
    deb-systemd-invoke stop "$name.service" 2>/dev/null || true
  fi
  hive_folder=false
  grep -qs '"UnitFolder"' "$hive/SYSTEM/ServiceControl/values.json" && hive_folder=true
  if unit_installed "$name" "$program" || $hive_folder; then
    if [ -x "$program" ] && "$program" uninstall >/dev/null 2>&1; then
      :
    elif unit_installed "$name" "$program"; then
      rm -f "$unit_folder/multi-user.target.wants/$name.service" "$unit_folder/$name.service"
    fi
  fi
  # An enable link left leading nowhere (the unit gone).
  link=$unit_folder/multi-user.target.wants/$name.service
  if [ -L "$link" ] && [ ! -e "$link" ]; then
    rm -f "$link"
  fi
}

reload_systemd() {
  if [ -d /run/systemd/system ]; then
    systemctl --system daemon-reload 2>/dev/null || true
  fi
}
