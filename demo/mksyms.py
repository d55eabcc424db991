#!/usr/bin/env python3
"""Writes the guest addresses the demo build's probe extension hooks, from the built demo.

mksyms.py <nm> <demo.elf> <demo.exe> <out header>

The probe (demo/host/demo_probe.cpp) hooks two functions of the demo: `frame_setup`, which
starts every frame, and `text`, which draws one line of text; and the second instruction of
frame_setup, whose word is read here from demo.exe (the instruction hook checks it).
"""
import subprocess
import sys

WANTED = ("frame_setup", "text")


def main():
    nm, elf, exe_path, out = sys.argv[1:5]
    listing = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    found = {}
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tT" and parts[2] in WANTED:
            found[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
    missing = [name for name in WANTED if name not in found]
    if missing:
        sys.exit(f"mksyms.py: {elf} has no function {', '.join(missing)} (inlined?)")
    exe = open(exe_path, "rb").read()
    t_addr = int.from_bytes(exe[0x18:0x1C], "little")
    at = found["frame_setup"] + 4 - t_addr + 0x800
    word = int.from_bytes(exe[at : at + 4], "little")
    with open(out, "w") as f:
        f.write("// Made by demo/mksyms.py from the built demo.\n#pragma once\n")
        f.write(f"#define DEMO_FRAME_SETUP 0x{found['frame_setup']:08X}u\n")
        f.write(f"#define DEMO_TEXT 0x{found['text']:08X}u\n")
        f.write(f"#define DEMO_FRAME_SETUP_WORD1 0x{word:08X}u\n")


if __name__ == "__main__":
    main()
