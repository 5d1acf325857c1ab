#!/bin/sh
# The sample archive's manifest names, as "ArdentReverseCrc32", the CRC-32 that
# the headset checks the firmware file against: the one unzip lists for it.
#   sample_archive_crc_test.sh <archive.zip>
set -u
archive=$1
listed=$(unzip -v "$archive" vexa_headset_fw.bin | awk '$NF == "vexa_headset_fw.bin" { print toupper($7) }')
named=$(unzip -p "$archive" rules.json | sed -n 's/.*"ArdentReverseCrc32": *"\([0-9A-Fa-f]*\)".*/\1/p' | tr a-f A-F)
[ -n "$listed" ] || { echo "FAIL: unzip lists no vexa_headset_fw.bin"; exit 1; }
[ "$listed" = "$named" ] || { echo "FAIL: the manifest names $named, unzip lists $listed"; exit 1; }
echo "PASS: the manifest names the image's CRC-32 $listed"
