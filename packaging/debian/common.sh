# What the maintainer scripts share (placed into each by the build).
# The services whose units the package ships, each as <unit name>:<program>,
# the programs where the package puts them.
services="@KRV_MAINT_SERVICES@"
# Where the prerm of an older release noted, before an upgrade, the services
# whose units it took out, for the postinst to register again.
upgrade_notes=/var/lib/korvane/package-upgrade
wants=/etc/systemd/system/multi-user.target.wants

# Whether systemd runs this system (not a container or chroot without it).
systemd_runs() {
  [ -d /run/systemd/system ]
}
