#!/usr/bin/env python3
"""Makes a deliberately wrong copy of an overlay image for the shadow comparison tests.

mutate_image.py IN OUT FROM TO: the first word-aligned little-endian word FROM (hexadecimal)
becomes TO; fails when IN holds no such word.
"""
import struct
import sys


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: mutate_image.py IN OUT FROM TO")
    src, dst, old, new = sys.argv[1], sys.argv[2], int(sys.argv[3], 16), int(sys.argv[4], 16)
    data = bytearray(open(src, "rb").read())
    for at in range(0, len(data) - 3, 4):
        if struct.unpack_from("<I", data, at)[0] == old:
            struct.pack_into("<I", data, at, new)
            open(dst, "wb").write(bytes(data))
            return
    sys.exit("mutate_image.py: %s holds no word %08X" % (src, old))


if __name__ == "__main__":
    main()
