#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the
# package need (scripts/debian-packages.txt). Safe to run more than once:
# apt-get skips what is already installed.
set -euo pipefail

# The list, with what each package is for, is scripts/debian-packages.txt.
mapfile -t packages < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$(dirname "$0")/debian-packages.txt" | awk '{print $1}')
if [ "${#packages[@]}" -eq 0 ]; then
  echo "install-deps.sh: no package read from scripts/debian-packages.txt" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
