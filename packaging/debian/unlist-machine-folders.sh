#!/bin/sh
# Takes the machine's own folders (/opt) out of a Debian package's data
# tarball, leaving the package's folders beneath them: dpkg removes, on
# removal and purge, every empty folder the package lists that no other
# package lists, and on Debian no package lists /opt. dpkg unpacks into the
# folder the machine has.
# Arguments: <package file> ...
set -eu
for deb in "$@"; do
  deb=$(realpath "$deb")
  work=$(mktemp -d)
  (
    cd "$work"
    ar x "$deb"
    members=$(ar t "$deb")
    data=$(ls data.tar.*)
    case $data in
      data.tar.gz) unpack='gzip -dc' pack='gzip -9n' ;;
      data.tar.xz) unpack='xz -dc' pack='xz -6' ;;
      data.tar.zst) unpack='zstd -qdc' pack='zstd -q -19' ;;
      *) echo "unlist-machine-folders: $data: unknown compression" >&2; exit 1 ;;
    esac
    $unpack "$data" > data.tar
    if tar -tf data.tar | grep -qx './opt/'; then
      # Every other member copied as it is, header and all.
      python3 -c '
import sys, tarfile
with tarfile.open("data.tar") as old, tarfile.open("data.new.tar", "w", format=old.format) as new:
    for member in old:
        if member.name not in ("./opt", "./opt/"):
            new.addfile(member, old.extractfile(member) if member.isreg() else None)
'
      $pack < data.new.tar > "$data"
      rm -f "$deb.new"
      # shellcheck disable=SC2086 # the members in their order
      ar rcD "$deb.new" $members
      mv "$deb.new" "$deb"
    fi
  )
  rm -rf "$work"
done
