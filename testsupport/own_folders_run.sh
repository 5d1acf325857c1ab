#!/bin/sh
# Runs a test's command with the product's folders of its own (own_folders.sh)
# and, as root, a fresh root's home, where a program run as root keeps its
# logs (~/.local/share/Korvane).
. "$(dirname "$0")/own_folders.sh"
if [ "$(id -u)" = 0 ]; then
  mount -t tmpfs -o mode=0700 krv-test "$(getent passwd 0 | cut -d: -f6)" || exit 125
fi
exec "$@"
