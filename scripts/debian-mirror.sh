# Sourced: sets `mirror` and `security` to the Debian 12 (bookworm) mirrors
# this machine's apt uses, as apt itself reads its sources (one-line and
# deb822 forms, APT_CONFIG and Dir::Etc honoured), KRV_FRESH_MIRROR taking the
# place of the first. Where apt names no bookworm-security source, the
# security mirror is the first's debian-security beside its debian. Where
# neither apt nor KRV_FRESH_MIRROR names a mirror, one line on standard error
# says so and the sourcing fails (status 1).
mirror_of() {
  # The Release file of each source apt would fetch (nothing is fetched):
  # '<mirror>/dists/<suite>/InRelease' <name> <size>.
  apt-get --print-uris update 2>/dev/null | sed -n "s|^'\(.*\)/dists/$1/InRelease' .*|\1|p" | head -n 1 || true
}
mirror=${KRV_FRESH_MIRROR:-$(mirror_of bookworm)}
if [[ -z $mirror ]]; then
  echo "debian-mirror.sh: apt names no Debian 12 (bookworm) mirror in its sources and KRV_FRESH_MIRROR is not set;" \
    "set KRV_FRESH_MIRROR to the mirror to use" >&2
  return 1
fi
security=$(mirror_of bookworm-security)
security=${security:-${mirror%/debian}/debian-security}
