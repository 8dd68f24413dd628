#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
"""Writes small PE images for the PE reader's fuzzer to start from, one
PE32 and one PE32+, each with every part the reader looks at: an import
table, an export that forwards, a .NET header and a version resource with a
FileDescription. Usage: pe_seed.py FOLDER"""
import struct
import sys

SECTION_RVA = 0x1000
SECTION_OFFSET = 0x200


def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"


def section(rva):
    """The one section's bytes, laid out from `rva`, and where each part is."""
    data = bytearray(0x600)
    at = {}

    def put(offset, blob):
        data[offset:offset + len(blob)] = blob
        return rva + offset

    # Imports: one descriptor, then the zeros that end the table.
    at["imports"] = put(0x000, struct.pack("<IIIII", 0, 0, 0, rva + 0x40, rva + 0x60) + bytes(20))
    put(0x040, b"qelt_dep.dll\0")
    # Exports: one function, named, forwarded to a text inside the table.
    exports = 0x080
    put(exports, struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, rva + exports + 0x48, 100, 1, 1,
                             rva + exports + 0x28, rva + exports + 0x2C, rva + exports + 0x30))
    put(exports + 0x28, struct.pack("<I", rva + exports + 0x60))  # the function: a forwarder
    put(exports + 0x2C, struct.pack("<I", rva + exports + 0x34))  # its name
    put(exports + 0x30, struct.pack("<H", 0))
    put(exports + 0x34, b"qelt_GetKeyValue\0")
    put(exports + 0x48, b"qelt_conf.dll\0")
    put(exports + 0x60, b"qelt_absent.qelt_GetKeyValue\0")
    at["exports"] = (rva + exports, 0x80)
    # The .NET header, IL only.
    at["com"] = put(0x100, struct.pack("<IHH8xI", 72, 2, 5, 1) + bytes(52))
    # Resources: RT_VERSION, one name, one language, the data.
    base = 0x200
    put(base, struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 16, 0x80000018))
    put(base + 0x18, struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 1, 0x80000030))
    put(base + 0x30, struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 0x409, 0x48))
    value = utf16("qelt_conf, the stdcall build \u00e9\U0001F600")
    info = utf16("FileDescription") + b"\0\0" + value
    put(base + 0x48, struct.pack("<IIII", rva + base + 0x58, len(info), 0, 0))
    put(base + 0x58, info)
    at["resources"] = rva + base
    return data, at


def image(wide):
    data, at = section(SECTION_RVA)
    optional_size = 240 if wide else 224
    directories = [(0, 0)] * 16
    directories[0] = at["exports"]
    directories[1] = (at["imports"], 40)
    directories[2] = (at["resources"], 0x200)
    directories[14] = (at["com"], 72)
    optional = struct.pack("<H", 0x20B if wide else 0x10B) + bytes(optional_size - 2)
    optional = bytearray(optional)
    struct.pack_into("<I", optional, 60, SECTION_OFFSET)  # SizeOfHeaders
    struct.pack_into("<I", optional, 108 if wide else 92, 16)  # NumberOfRvaAndSizes
    for i, (rva, size) in enumerate(directories):
        struct.pack_into("<II", optional, (112 if wide else 96) + 8 * i, rva, size)
    header = b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664 if wide else 0x14C, 1, 0, 0, 0,
                                     optional_size, 0x2102)
    table = b".data\0\0\0" + struct.pack("<IIIIIIHHI", len(data), SECTION_RVA, len(data),
                                            SECTION_OFFSET, 0, 0, 0, 0, 0xC0000040)
    headers = bytearray(SECTION_OFFSET)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    nt = header + bytes(optional) + table
    headers[0x40:0x40 + len(nt)] = nt
    return bytes(headers) + bytes(data)


for name, wide in (("pe32", False), ("pe32plus", True)):
    with open(f"{sys.argv[1]}/{name}", "wb") as out:
        out.write(image(wide))
