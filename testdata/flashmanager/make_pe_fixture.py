#!/usr/bin/env python3
# Writes version_2_1_0_17.exe: the smallest PE32 file with one .rsrc section
# holding an RT_VERSION resource whose fixed file version is 2.1.0.17.
import struct

def version_info():
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, (2 << 16) | 1, (0 << 16) | 17,
                        (2 << 16) | 1, 17, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    body = struct.pack("<HHH", 0, len(fixed), 0) + key
    body += b"\0" * (-len(body) % 4) + fixed
    return struct.pack("<H", len(body)) + body[2:]

def resources(rva):
    info = version_info()
    root = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 16, 0x80000000 | 0x18)
    names = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 1, 0x80000000 | 0x30)
    langs = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 0x409, 0x48)
    data = struct.pack("<IIII", rva + 0x58, len(info), 0, 0)
    blob = root + names + langs + data
    assert len(blob) == 0x58
    return blob + info

rsrc = resources(0x1000)
raw = rsrc + b"\0" * (-len(rsrc) % 0x200)
dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x0102)
optional = bytearray(224)
struct.pack_into("<H", optional, 0, 0x10B)
struct.pack_into("<I", optional, 92, 16)
struct.pack_into("<II", optional, 96 + 2 * 8, 0x1000, len(rsrc))
section = b".rsrc\0\0\0" + struct.pack("<IIIIIIHHI", len(rsrc), 0x1000, len(raw), 0x200, 0, 0, 0, 0, 0x40000040)
headers = dos + b"PE\0\0" + coff + bytes(optional) + section
headers += b"\0" * (0x200 - len(headers))
with open("version_2_1_0_17.exe", "wb") as f:
    f.write(headers + raw)
