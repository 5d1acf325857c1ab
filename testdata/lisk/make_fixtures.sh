#!/bin/sh
# Makes the Lisk driver's HEX fixtures with srec_cat (package srecord) and the
# binary each must put into flash, counted from its first address.
set -e
cd "$(dirname "$0")"
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 37 + 11) % 256 for i in range(300)))" > /tmp/lisk_a.bin
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 13 + 5) % 256 for i in range(16640)))" > /tmp/lisk_b.bin
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 3 + 1) % 256 for i in range(200)))" > /tmp/lisk_c.bin
# 300 bytes at 0x08010000: a type-04 record for 0x0801, then 64-byte data records.
srec_cat /tmp/lisk_a.bin -binary -offset 0x08010000 -o srec_0801.hex -intel -obs=64 -disable=exec_start_address
srec_cat srec_0801.hex -intel -offset -0x08010000 -o srec_0801.bin -binary
# The same with CR LF line ends.
sed 's/$/\r/' srec_0801.hex > srec_0801_crlf.hex
# 260 records of 64 bytes: the 257th goes out with sequence number 0.
srec_cat /tmp/lisk_b.bin -binary -offset 0x08010000 -o srec_260_records.hex -intel -obs=64 -disable=exec_start_address
srec_cat srec_260_records.hex -intel -offset -0x08010000 -o srec_260_records.bin -binary
# 16-bit addresses only: no type-04 record, so the data lands at 0x08040000.
srec_cat /tmp/lisk_c.bin -binary -offset 0x0100 -o srec_16bit.hex -intel -obs=32 -address-length=2 -disable=exec_start_address
srec_cat srec_16bit.hex -intel -offset -0x0100 -o srec_16bit.bin -binary
rm -f /tmp/lisk_a.bin /tmp/lisk_b.bin /tmp/lisk_c.bin
