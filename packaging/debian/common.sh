# What the maintainer scripts share (placed into each by the build).
# The services whose units the package ships, each as <unit name>:<program>,
# the programs where the package puts them.
services="@KRV_MAINT_SERVICES@"
# Where the first release's prerm (0.1-1, whose `install` verbs wrote a unit
# copy of their own into /etc/systemd/system) noted, before an upgrade, the
# services whose unit copy and enable link it took out.
upgrade_notes=/var/lib/korvane/package-upgrade

# Whether systemd runs this system (not a container or chroot without it).
systemd_runs() {
  [ -d /run/systemd/system ]
}
