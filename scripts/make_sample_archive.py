#!/usr/bin/env python3
"""Writes the sample firmware archive of the demo: testdata/firmware/vexa_headset_fw.zip.

One component for the VEXA Headset (PID 0x4319), sent by file transfer
("bt" over "wpftp"). The image is a simulated one: the eight bytes
"KRVSIMFW", its version (16 bits, big-endian) and a repeatable body. The
archive's bytes depend on nothing but this script: fixed entry times and
order, deflated entries.
"""
import json
import sys
import zipfile
import zlib
from pathlib import Path

VERSION = 0x0124
BODY_SIZE = 1790  # with the header: 1800 bytes, eighteen blocks and a short one


def image():
    body = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(BODY_SIZE))
    return b"KRVSIMFW" + VERSION.to_bytes(2, "big") + body


def rules(data):
    return {
        "version": "1.0",
        "ArdentVersion": "%04X" % VERSION,
        "components": [{
            "pid": "0x4319",
            "type": "bt",
            "transport": "wpftp",
            "filename": "vexa_headset_fw.bin",
            "version": "%04X" % VERSION,
            "ArdentReverseCrc32": "%08X" % zlib.crc32(data),
        }],
    }


def write(path):
    data = image()
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in (("rules.json", json.dumps(rules(data), indent=2).encode() + b"\n"),
                              ("vexa_headset_fw.bin", data)):
            entry = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            archive.writestr(entry, content)


if __name__ == "__main__":
    root = Path(__file__).resolve().parent.parent
    write(Path(sys.argv[1]) if len(sys.argv) > 1 else root / "testdata" / "firmware" / "vexa_headset_fw.zip")
