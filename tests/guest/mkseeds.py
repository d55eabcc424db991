#!/usr/bin/env python3
"""Lists the functions of a guest ELF as translator seeds.

mkseeds.py READELF ELF OUT: the address of every function symbol (type FUNC), one per line in
hexadecimal, read with the cross readelf.
"""
import subprocess
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: mkseeds.py READELF ELF OUT")
    readelf, elf, out = sys.argv[1:]
    listing = subprocess.run([readelf, "-sW", elf], check=True, capture_output=True, text=True).stdout
    seeds = set()
    for line in listing.splitlines():
        parts = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(parts) >= 8 and parts[0].endswith(":") and parts[3] == "FUNC":
            seeds.add(int(parts[1], 16) & 0xFFFFFFFF)
    if not seeds:
        sys.exit("mkseeds.py: %s has no functions" % elf)
    with open(out, "w") as f:
        f.write("".join("%08X\n" % s for s in sorted(seeds)))


if __name__ == "__main__":
    main()
