#!/usr/bin/env python3
"""Writes the zip files of the archive tests that minizip's writer cannot make.

  zip_fixtures.py FOLDER

bzip2.zip: "rules.json" (deflated), "fw.bin" (bzip2) and "stored.bin"
(stored). bzip2-bad-crc.zip: the same with the CRC of "fw.bin" changed in both
of its headers. The data of "fw.bin" is byte i = (i * 7 + (i >> 8)) & 0xFF for
30000 bytes, of "stored.bin" the text "stored entry\\n".
"""
import io
import struct
import sys
import zipfile
from pathlib import Path

FW_SIZE = 30000


def fw_data():
    return bytes((i * 7 + (i >> 8)) & 0xFF for i in range(FW_SIZE))


def write(path):
    with zipfile.ZipFile(path, "w") as archive:
        for name, data, method in (("rules.json", b'{"components": []}\n', zipfile.ZIP_DEFLATED),
                                   ("fw.bin", fw_data(), zipfile.ZIP_BZIP2),
                                   ("stored.bin", b"stored entry\n", zipfile.ZIP_STORED)):
            entry = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            entry.compress_type = method
            archive.writestr(entry, data)


def with_bad_crc(data, name):
    """The archive's bytes with the CRC of entry `name` flipped in its local
    header and its central directory record."""
    data = bytearray(data)
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as archive:
        info = archive.getinfo(name)
    bad = struct.pack("<I", info.CRC ^ 0xA5A5A5A5)
    data[info.header_offset + 14:info.header_offset + 18] = bad
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        name_length = struct.unpack_from("<H", data, at + 28)[0]
        if data[at + 46:at + 46 + name_length] == name.encode():
            data[at + 16:at + 20] = bad
        at = data.find(b"PK\x01\x02", at + 4)
    return bytes(data)


if __name__ == "__main__":
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    write(folder / "bzip2.zip")
    (folder / "bzip2-bad-crc.zip").write_bytes(with_bad_crc((folder / "bzip2.zip").read_bytes(), "fw.bin"))
