#!/usr/bin/env python3
"""Wraps a flat binary in a 2,048-byte PS-X EXE header.

mkexe.py NM ELF BIN OUT: the entry point, load address and BSS range come from the ELF's
symbols (_start, __load_start, __bss_start, __bss_end), read with the cross nm. The payload is
padded with zeros to whole 2,048-byte sectors: a console BIOS reads the program sector by
sector and refuses a header whose text size is not a multiple of 2,048.
"""
import struct
import subprocess
import sys

SECTOR = 2048


def symbols(nm, elf):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
    return table


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: mkexe.py NM ELF BIN OUT")
    nm, elf, binary, out = sys.argv[1:]
    sym = symbols(nm, elf)
    payload = open(binary, "rb").read()
    if not payload:
        sys.exit("mkexe.py: empty payload")
    if len(payload) % SECTOR:
        payload += b"\0" * (SECTOR - len(payload) % SECTOR)
    bss_start = sym.get("__bss_start", 0)
    if bss_start and bss_start < sym["__load_start"] + len(payload):
        # The padding would be loaded over the start of the BSS after the program cleared it.
        sys.exit("mkexe.py: the BSS starts at %08X, inside the padded image (%08X..%08X): align "
                 "the end of the loaded sections to 2048 in the linker script"
                 % (bss_start, sym["__load_start"], sym["__load_start"] + len(payload)))
    header = bytearray(2048)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<I", header, 0x10, sym["_start"])
    struct.pack_into("<I", header, 0x18, sym["__load_start"])
    struct.pack_into("<I", header, 0x1C, len(payload))
    bss_size = sym.get("__bss_end", bss_start) - bss_start
    if bss_size:
        struct.pack_into("<I", header, 0x28, bss_start)
        struct.pack_into("<I", header, 0x2C, bss_size)
    struct.pack_into("<I", header, 0x30, 0x801FFF00)  # initial stack
    with open(out, "wb") as f:
        f.write(header)
        f.write(payload)


if __name__ == "__main__":
    main()
