#!/bin/bash
# The package's version, as cmake/KrvVersion.cmake reads it, in a checkout of
# a folder of the test's own: the changelog's newest entry at its release
# commit; past it, the commits and the commit's hash, sorting after the
# release and before the next one; a new entry is the next release; without
# a checkout the plain version; a first line naming no version is refused.
# Arguments: <source tree>
set -u
source_tree=$1
for tool in git cmake dpkg; do
  command -v "$tool" > /dev/null || { echo "SKIP: needs $tool"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t.invalid \
  GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t.invalid
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

version_of() {
  printf 'include(%s/cmake/KrvVersion.cmake)\nkrv_package_version(%s v)\nmessage("${v}")\n' \
    "$source_tree" "$1" > "$work/version.cmake"
  cmake -P "$work/version.cmake" 2>&1
}
entry() {
  printf 'korvane-device-layer (%s) unstable; urgency=medium\n\n  * %s\n\n -- K <k@k.invalid>  Fri, 18 Dec 2026 12:00:00 +0000\n\n' "$1" "$2"
}
repo=$work/repo
git init -q "$repo"
mkdir -p "$repo/packaging/debian"
changelog=$repo/packaging/debian/changelog
entry 0.2-1 "the second release" > "$changelog"
entry 0.1-1 "the first release" >> "$changelog"
git -C "$repo" add -A && git -C "$repo" commit -qm release

[ "$(version_of "$changelog")" = 0.2-1 ] || fail "at the release commit: $(version_of "$changelog"), not 0.2-1"
echo a > "$repo/file" && git -C "$repo" add -A && git -C "$repo" commit -qm one
# An edit of an entry's text (no entry's first line) is no release.
sed -i 's/the first release/the first release, reworded/' "$changelog"
git -C "$repo" commit -qam two
past=$(version_of "$changelog")
[ "$past" = "0.2-1+2.g$(git -C "$repo" rev-parse --short=12 HEAD)" ] || fail "two commits past the release: $past"
dpkg --compare-versions "$past" gt 0.2-1 || fail "$past does not sort after 0.2-1"
dpkg --compare-versions "$past" lt 0.2-2 || fail "$past does not sort before 0.2-2"
dpkg --compare-versions "$past" lt 0.3-1 || fail "$past does not sort before 0.3-1"

{ entry 0.3-1 "the third release"; cat "$changelog"; } > "$work/new" && mv "$work/new" "$changelog"
git -C "$repo" commit -qam "the third release"
[ "$(version_of "$changelog")" = 0.3-1 ] || fail "at the next release: $(version_of "$changelog")"

mkdir "$work/plain"
cp "$changelog" "$work/plain/changelog"
[ "$(version_of "$work/plain/changelog")" = 0.3-1 ] || fail "outside a checkout: $(version_of "$work/plain/changelog")"

echo "korvane-device-layer (unreleased) unstable; urgency=medium" > "$work/plain/changelog"
if out=$(version_of "$work/plain/changelog"); then
  fail "a first line without a version was taken: $out"
fi
echo "$out" | grep -q "names no version" || fail "a first line without a version: $out"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "PASS: the version is the changelog's newest entry, past it it says so and sorts between the releases"
