#!/usr/bin/env python3
"""Pads a flat ROM binary to exactly 512 KiB (mkrom.py BIN OUT); refuses larger images."""
import sys

ROM_BYTES = 512 * 1024


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: mkrom.py BIN OUT")
    data = open(sys.argv[1], "rb").read()
    if len(data) > ROM_BYTES:
        sys.exit(f"mkrom.py: image is {len(data)} bytes, more than {ROM_BYTES}")
    with open(sys.argv[2], "wb") as f:
        f.write(data + b"\xff" * (ROM_BYTES - len(data)))


if __name__ == "__main__":
    main()
