#!/bin/bash
# scripts/debian-mirror.sh takes the Debian 12 mirrors from apt's own sources
# (here an apt configuration of the test's own, through APT_CONFIG) or from
# KRV_FRESH_MIRROR, and names no mirror of its own: where neither names one,
# one line says so and the sourcing fails.
set -u
script=$(dirname "$0")/debian-mirror.sh
command -v apt-get > /dev/null || { echo "SKIP: needs apt-get"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/etc/apt.conf.d" "$work/etc/sources.list.d" "$work/lists/partial" "$work/cache"
printf 'Dir::Etc "%s/etc";\nDir::State::lists "%s/lists";\nDir::Cache "%s/cache";\n' "$work" "$work" "$work" \
  > "$work/apt.conf"
failures=0

# <case> <expected output> <expected standard error> <expected status>, the
# sources of the case in place.
check() {
  local output errors status=0
  output=$(APT_CONFIG=$work/apt.conf bash -c 'set -euo pipefail; . "$1"; echo "$mirror $security"' sh "$script" \
    2> "$work/errors") || status=$?
  errors=$(cat "$work/errors")
  if [ "$output" != "$2" ] || [ "$errors" != "$3" ] || [ "$status" != "$4" ]; then
    echo "FAIL: $1: status $status, output \"$output\", errors \"$errors\";" \
      "expected status $4, output \"$2\", errors \"$3\""
    failures=$((failures + 1))
  fi
}

none="debian-mirror.sh: apt names no Debian 12 (bookworm) mirror in its sources and KRV_FRESH_MIRROR is not set;\
 set KRV_FRESH_MIRROR to the mirror to use"
: > "$work/etc/sources.list"
check "no sources" "" "$none" 1
KRV_FRESH_MIRROR=http://given.invalid/debian \
  check "no sources, KRV_FRESH_MIRROR" "http://given.invalid/debian http://given.invalid/debian-security" "" 0

echo "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://one.invalid/debian bookworm main" \
  > "$work/etc/sources.list"
check "a one-line source" "http://one.invalid/debian http://one.invalid/debian-security" "" 0
printf 'Types: deb\nURIs: http://two.invalid/debian-security/\nSuites: bookworm-security\nComponents: main\n' \
  > "$work/etc/sources.list.d/security.sources"
check "and a deb822 security source" "http://one.invalid/debian http://two.invalid/debian-security" "" 0
KRV_FRESH_MIRROR=http://given.invalid/debian \
  check "KRV_FRESH_MIRROR first" "http://given.invalid/debian http://two.invalid/debian-security" "" 0

echo "deb http://one.invalid/debian trixie main" > "$work/etc/sources.list"
printf 'Types: deb\nURIs: http://two.invalid/debian\nSuites: trixie bookworm-updates\nComponents: main\n' \
  > "$work/etc/sources.list.d/security.sources"
check "sources of other suites only" "" "$none" 1
printf 'Types: deb\nURIs: http://two.invalid/debian\nSuites: trixie bookworm bookworm-updates\nComponents: main\n' \
  > "$work/etc/sources.list.d/security.sources"
check "a deb822 source of several suites" "http://two.invalid/debian http://two.invalid/debian-security" "" 0

[ "$failures" = 0 ] || exit 1
echo "PASS: debian-mirror.sh"
