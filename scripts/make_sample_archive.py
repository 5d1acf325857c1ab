#!/usr/bin/env python3
"""Writes the sample firmware archive of the demo: testdata/firmware/vexa_headset_fw.zip.

One component for the VEXA Headset (PID 0x4319), sent by file transfer
("bt" over "wpftp"). The image is a simulated one: the eight bytes
"KRVSIMFW", its version (16 bits, big-endian) and a repeatable body. The
archive's bytes depend on nothing but this script: fixed entry times and
order, deflated entries.

    make_sample_archive.py [ARCHIVE [VERSION]]

VERSION (hexadecimal, default 0124) gives the image and the rules another
version, for tests that update one headset several times.
"""
import json
import sys
import zipfile
import zlib
from pathlib import Path

VERSION = 0x0124
BODY_SIZE = 1790  # with the header: 1800 bytes, eighteen blocks and a short one


def image(version):
    body = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(BODY_SIZE))
    return b"KRVSIMFW" + version.to_bytes(2, "big") + body


def rules(data, version):
    return {
        "version": "1.0",
        "ArdentVersion": "%04X" % version,
        "components": [{
            "pid": "0x4319",
            "type": "bt",
            "transport": "wpftp",
            "filename": "vexa_headset_fw.bin",
            "version": "%04X" % version,
            "ArdentReverseCrc32": "%08X" % zlib.crc32(data),
        }],
    }


def write(path, version=VERSION):
    data = image(version)
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in (("rules.json", json.dumps(rules(data, version), indent=2).encode() + b"\n"),
                              ("vexa_headset_fw.bin", data)):
            entry = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            archive.writestr(entry, content)


if __name__ == "__main__":
    root = Path(__file__).resolve().parent.parent
    write(Path(sys.argv[1]) if len(sys.argv) > 1 else root / "testdata" / "firmware" / "vexa_headset_fw.zip",
          int(sys.argv[2], 16) if len(sys.argv) > 2 else VERSION)
