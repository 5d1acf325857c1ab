# Sourced first thing by a test script (sh or bash): run as root, the script
# runs again, by the same shell, in a mount namespace of its own whose /run,
# /var/log and /var/lib are fresh tmpfs mounts, so what it makes in the
# product's folders (/run/korvane, /run/krv-sim, /var/log/korvane, the machine
# hive under /var/lib/korvane) never reaches the machine's.
# A program run as root keeps its data (its logs) in root's own home unless
# XDG_DATA_HOME names a folder inside the product's own folders: as root the
# script's programs get one of its own there (a script may set its own after).
if [ "$(id -u)" = 0 ] && [ "${krv_own_folders:-}" != yes ]; then
  krv_own_folders=yes exec unshare --mount --propagation private sh -c \
    'for f in /run /var/log /var/lib; do mount -t tmpfs -o mode=0755 krv-test "$f" || exit 125; done; exec "$@"' \
    sh "${BASH:-sh}" "$0" "$@"
fi
if [ "$(id -u)" = 0 ]; then
  mkdir -p -m 755 /var/log/korvane && mkdir -p -m 700 /var/log/korvane/root-data || exit 125
  export XDG_DATA_HOME=/var/log/korvane/root-data
fi
