#!/usr/bin/python3
"""Copies a signed PE file and changes one byte in the middle of its resource section (or,
without one, of its last section with data), so that the Authenticode digest no longer matches
while the signature block itself stays intact."""
import struct
import sys


def main(src, dst):
    data = bytearray(open(src, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("not a PE file: " + src)
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    opt_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + opt_size
    chosen = None
    for i in range(sections):
        at = table + 40 * i
        name = bytes(data[at:at + 8]).rstrip(b"\0")
        raw_size, raw_ptr = struct.unpack_from("<II", data, at + 16)
        if raw_size == 0:
            continue
        if name == b".rsrc" or chosen is None or chosen[0] != b".rsrc":
            chosen = (name, raw_ptr, raw_size)
    if chosen is None:
        sys.exit("no section with data in " + src)
    offset = chosen[1] + chosen[2] // 2
    data[offset] ^= 0xFF
    open(dst, "wb").write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: flip-byte.py SIGNED.exe OUT.exe")
    main(sys.argv[1], sys.argv[2])
