#!/usr/bin/env python3
"""Pads a flat ROM binary with zeros to exactly 512 KiB (mkrom.py BIN OUT), as console BIOS
images are padded; refuses larger images."""
import sys

ROM_BYTES = 512 * 1024


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: mkrom.py BIN OUT")
    data = open(sys.argv[1], "rb").read()
    if len(data) > ROM_BYTES:
        sys.exit(f"mkrom.py: image is {len(data)} bytes, more than {ROM_BYTES}")
    rom = data + b"\x00" * (ROM_BYTES - len(data))
    # An unchanged image keeps its file (and its time): nothing built from it is redone.
    try:
        with open(sys.argv[2], "rb") as f:
            if f.read() == rom:
                return
    except OSError:
        pass
    with open(sys.argv[2], "wb") as f:
        f.write(rom)


if __name__ == "__main__":
    main()
