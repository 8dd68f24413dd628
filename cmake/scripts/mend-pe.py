#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
"""Finishes a Windows image and its PDB, as GNU ld and objcopy left them.

    mend-pe.py IMAGE PDB TREE

The image: padded to a multiple of 8 bytes, as Authenticode signing pads
it, so that a signed image with its signature removed is this file byte for
byte. Then stamped: its TimeDateStamp, and those of its export, resource and
debug directories, become the first four bytes of the SHA-256 of the image
with all of them and the checksum zero. A symbol store keys an image by its
stamp and size, so two images that differ in any byte, the cdecl and the
stdcall build among them, get different keys, and a rebuild the same ones.
Last its checksum, which covers the stamps.

The PDB: the linker leaves its section map and its names of
edit-and-continue files empty, which readers such as llvm-pdbutil cannot
take, so they are written as Microsoft's linker writes them. It stamps the
PDB with the time it ran, and records absolute paths below the build tree
TREE: each object's and archive's name in the module list, and the directory
it ran in and the PDB's own path in the linker's environment block. The PDB
gets the image's stamp, and each of those paths is written as the
compiler's path map writes the build tree, "build/...". Every stream is then
written anew into a fresh MSF file, in order, because shorter names shorten
the streams that hold them.
"""
import hashlib
import os
import struct
import sys

MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
NIL = 0xFFFFFFFF  # the size of a stream that is not there
PDB_INFO, DBI = 1, 3
DBI_HEADER = 64  # then the module list, ModInfoSize bytes (at offset 24)
MODULE_HEADER = 64  # then the module's name and its object's name
S_ENVBLOCK = 0x113D
SECTION_HEADERS = 5  # the optional debug header's index of their stream


def stamp_offsets(image):
    """Where the image's time stamps are, and its checksum."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit("mend-pe.py: not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    table = optional + optional_size

    def offset(rva):
        for at in range(table, table + 40 * sections, 40):
            size, address, raw_size, raw = struct.unpack_from("<4I", image, at + 8)
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        sys.exit(f"mend-pe.py: RVA {rva:#x} is in no section")

    def directory(index):
        rva, size = struct.unpack_from("<2I", image, directories + 8 * index)
        return (offset(rva), size) if size else (None, 0)

    stamps = [pe + 8]
    export, _ = directory(0)
    if export is not None:
        stamps.append(export + 4)
    debug, size = directory(6)
    if debug is not None:
        stamps.extend(range(debug + 4, debug + size, 28))
    return stamps, optional + 64


def checksum(image, at):
    """The 16-bit words summed with end-around carry, the checksum's own
    word taken as 0, plus the file's size."""
    data = image[:at] + b"\0\0\0\0" + image[at + 4:]
    total = sum(struct.unpack(f"<{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def mend_image(image):
    image = bytearray(image.ljust(-(-len(image) // 8) * 8, b"\0"))
    stamps, checksum_at = stamp_offsets(image)
    for at in stamps + [checksum_at]:
        struct.pack_into("<I", image, at, 0)
    (stamp,) = struct.unpack_from("<I", hashlib.sha256(image).digest())
    for at in stamps:
        struct.pack_into("<I", image, at, stamp)
    struct.pack_into("<I", image, checksum_at, checksum(image, checksum_at))
    return bytes(image), stamp


def read_msf(data):
    if not data.startswith(MAGIC):
        sys.exit("mend-pe.py: not an MSF 7.00 file")
    block_size, _, _, directory_size, _, block_map = struct.unpack_from(
        "<6I", data, len(MAGIC))

    def gather(blocks, size):
        return b"".join(data[b * block_size:(b + 1) * block_size]
                        for b in blocks)[:size]

    count = -(-directory_size // block_size)
    directory = gather(struct.unpack_from(f"<{count}I", data, block_map * block_size),
                       directory_size)
    (streams,) = struct.unpack_from("<I", directory)
    sizes = struct.unpack_from(f"<{streams}I", directory, 4)
    at = 4 + 4 * streams
    contents = []
    for size in sizes:
        blocks = 0 if size == NIL else -(-size // block_size)
        contents.append(None if size == NIL else gather(
            struct.unpack_from(f"<{blocks}I", directory, at), size))
        at += 4 * blocks
    return block_size, contents


def write_msf(block_size, contents):
    """Block 0 the superblock, blocks 1 and 2 of every interval of
    block_size blocks the free block maps, then each stream, the directory
    and the directory's block list."""
    blocks = {}
    next_free = [3]

    def place(payload):
        placed = []
        for start in range(0, len(payload), block_size):
            while next_free[0] % block_size in (1, 2):
                next_free[0] += 1
            blocks[next_free[0]] = payload[start:start + block_size]
            placed.append(next_free[0])
            next_free[0] += 1
        return placed

    directory = struct.pack("<I", len(contents))
    directory += b"".join(struct.pack("<I", NIL if c is None else len(c)) for c in contents)
    for stream in contents:
        placed = place(stream or b"")
        directory += struct.pack(f"<{len(placed)}I", *placed)
    directory_blocks = place(directory)
    block_map = place(struct.pack(f"<{len(directory_blocks)}I", *directory_blocks))
    if len(block_map) != 1:
        sys.exit("mend-pe.py: the stream directory needs more than one block map")
    total = next_free[0]
    # A set bit is a free block; every block below the total is in use.
    used = bytearray(b"\xff" * (-(-total // (8 * block_size)) * block_size))
    for block in range(total):
        used[block // 8] &= ~(1 << block % 8) & 0xFF
    for interval in range(0, total, block_size):
        part = used[interval // block_size * block_size:][:block_size]
        for fpm in (interval + 1, interval + 2):
            if fpm < total:
                blocks[fpm] = part
    blocks[0] = MAGIC + struct.pack("<6I", block_size, 1, total, len(directory), 0, block_map[0])
    return b"".join(blocks.get(b, b"").ljust(block_size, b"\0") for b in range(total))


def mend_modules(contents, relative):
    """The module list, with each name made relative, and each module's
    symbols with them (its stream, and its symbols' size in the list)."""
    dbi = contents[DBI]
    (modules_size,) = struct.unpack_from("<I", dbi, 24)
    modules, at, end = b"", DBI_HEADER, DBI_HEADER + modules_size
    while at < end:
        header = bytearray(dbi[at:at + MODULE_HEADER])
        name_end = dbi.index(b"\0", at + MODULE_HEADER)
        object_end = dbi.index(b"\0", name_end + 1)
        names = [relative(dbi[at + MODULE_HEADER:name_end]),
                 relative(dbi[name_end + 1:object_end])]
        stream, symbols_size = struct.unpack_from("<HI", header, 34)
        if stream != 0xFFFF:
            contents[stream], symbols_size = mend_symbols(contents[stream], symbols_size,
                                                          relative)
            struct.pack_into("<I", header, 36, symbols_size)
        record = bytes(header) + b"\0".join(names) + b"\0"
        modules += record.ljust(-(-len(record) // 4) * 4, b"\0")
        at = -(-(object_end + 1) // 4) * 4
    contents[DBI] = (dbi[:24] + struct.pack("<I", len(modules)) + dbi[28:DBI_HEADER]
                     + modules + dbi[end:])


def mend_symbols(stream, size, relative):
    """A module stream's symbols, which follow its 4-byte signature, with the
    paths in an environment block made relative; the rest of the stream kept
    as it is. An environment block is a flag byte, then pairs of strings
    ended by an empty one."""
    out, at = stream[:4], 4
    while at < size:
        length, kind = struct.unpack_from("<HH", stream, at)
        record = stream[at + 4:at + 2 + length]
        if kind == S_ENVBLOCK:
            fields = record[1:].rstrip(b"\0").split(b"\0")
            record = record[:1] + b"\0".join(relative(f) for f in fields) + b"\0\0"
            record = record.ljust(-(-(len(record) + 4) // 4) * 4 - 4, b"\0")
        out += struct.pack("<HH", len(record) + 2, kind) + record
        at += 2 + length
    return out + stream[size:], len(out)


def mend_substreams(contents):
    """The section map and the names of edit-and-continue files, which GNU
    ld leaves empty, as Microsoft's linker writes them: an entry for each
    section of the image, by its characteristics and size, then one for
    absolute addresses; and a string table holding only the empty name, at
    index 0, which every module names."""
    dbi = contents[DBI]
    # The substreams' sizes: modules, contributions, section map, files and
    # type servers, then (past a stream index) the debug header and EC names.
    sizes = struct.unpack_from("<5i", dbi, 24)
    optional_size, ec_size = struct.unpack_from("<ii", dbi, 48)
    ends = [DBI_HEADER]
    for size in sizes:
        ends.append(ends[-1] + size)
    modules, contributions, section_map, files, type_servers = (
        dbi[start:end] for start, end in zip(ends, ends[1:]))
    ec = dbi[ends[-1]:ends[-1] + ec_size]
    optional = dbi[ends[-1] + ec_size:ends[-1] + ec_size + optional_size]
    (headers_stream,) = struct.unpack_from("<H", optional, 2 * SECTION_HEADERS)
    headers = contents[headers_stream]
    if not section_map and headers_stream != 0xFFFF:
        count = len(headers) // 40
        entries = b""
        for at in range(0, len(headers), 40):
            (virtual_size,) = struct.unpack_from("<I", headers, at + 8)
            (characteristics,) = struct.unpack_from("<I", headers, at + 36)
            flags = 0x108  # a selector, 32-bit addresses
            flags |= 0x1 if characteristics & 0x40000000 else 0  # read
            flags |= 0x2 if characteristics & 0x80000000 else 0  # write
            flags |= 0x4 if characteristics & 0x20000000 else 0  # execute
            entries += struct.pack("<6H2I", flags, 0, 0, at // 40 + 1, 0xFFFF, 0xFFFF, 0,
                                   virtual_size)
        entries += struct.pack("<6H2I", 0x208, 0, 0, count + 1, 0xFFFF, 0xFFFF, 0, 0xFFFFFFFF)
        section_map = struct.pack("<2H", count + 1, count + 1) + entries
    if not ec:
        ec = struct.pack("<3I", 0xEFFEEFFE, 1, 1) + b"\0" + struct.pack("<3I", 1, 0, 0)
    header = bytearray(dbi[:DBI_HEADER])
    struct.pack_into("<i", header, 32, len(section_map))
    struct.pack_into("<i", header, 52, len(ec))
    contents[DBI] = (bytes(header) + modules + contributions + section_map + files
                     + type_servers + ec + optional)


def main():
    image_path, pdb_path, tree = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3]).encode()
    with open(image_path, "rb") as f:
        image, stamp = mend_image(f.read())
    with open(image_path, "wb") as f:
        f.write(image)

    def relative(name):
        if name == tree:
            return b"build"
        return b"build/" + name[len(tree) + 1:] if name.startswith(tree + b"/") else name

    with open(pdb_path, "rb") as f:
        block_size, contents = read_msf(f.read())
    info = bytearray(contents[PDB_INFO])
    struct.pack_into("<I", info, 4, stamp)
    contents[PDB_INFO] = bytes(info)

    mend_modules(contents, relative)
    mend_substreams(contents)
    with open(pdb_path, "wb") as f:
        f.write(write_msf(block_size, contents))


if __name__ == "__main__":
    main()
