#!/usr/bin/env python3
"""Makes a mod package for the demo, for the end-to-end runs with mods.

mkmod.py <demo.exe> <demo.bin> <out folder>

The folder becomes a mods folder: installed/demo-retitle/1.0.0/manifest.toml and a
state.toml that enables the package. The package changes two texts of the demo:
  - in the executable as loaded in RAM (a main_exe patch): the main screen's heading
    "KORVINALE DEMO" becomes "MODDED  DEMO!!";
  - on the disc (a disc_user patch of DEMO.EXE's sectors): the console line "demo: main
    screen at frame" becomes "demo: mods screen at frame", so the executable the BIOS
    reads from the disc through the drive carries it.
Both guards are the demo's own bytes, read here from the built files.
"""
import os
import sys

EXE_OLD = b"KORVINALE DEMO\0"
EXE_NEW = b"MODDED  DEMO!!\0"
DISC_OLD = b"demo: main screen at frame"
DISC_NEW = b"demo: mods screen at frame"


def find_once(data, text, what):
    at = data.find(text)
    if at < 0 or data.find(text, at + 1) >= 0:
        sys.exit(f"mkmod.py: {what}: {text!r} is not found exactly once")
    return at


def main():
    exe_path, bin_path, out = sys.argv[1:4]
    exe = open(exe_path, "rb").read()
    disc = open(bin_path, "rb").read()

    # PS-X EXE: the text section's load address at 0x18, its bytes from 0x800 on.
    t_addr = int.from_bytes(exe[0x18:0x1C], "little")
    exe_at = find_once(exe, EXE_OLD, "demo.exe")
    address = t_addr + exe_at - 0x800

    # The raw image: 2352-byte sectors; Mode 2 Form 1 user data at byte 24 (Mode 1: 16).
    raw_at = find_once(disc, DISC_OLD, "demo.bin")
    lba, within = divmod(raw_at, 2352)
    header = 16 if disc[lba * 2352 + 15] == 1 else 24
    user = within - header
    if user < 0 or user + len(DISC_OLD) > 2048:
        sys.exit("mkmod.py: the console text crosses a sector of demo.bin")
    offset = lba * 2048 + user

    folder = os.path.join(out, "installed", "demo-retitle", "1.0.0")
    os.makedirs(folder, exist_ok=True)
    manifest = f"""# Made by demo/mkmod.py from the built demo.
format_version = 2
id = "demo-retitle"
version = "1.0.0"
name = "Demo retitle"
author = "Korvinale tests"
description = "Changes the demo's heading in RAM and a console line on the disc."

[[target]]
game_id = "KORV-00039"

[[patch]]
target = "main_exe"
address = 0x{address:08X}
expected = "{EXE_OLD.hex()}"
replace = "{EXE_NEW.hex()}"

[[patch]]
target = "disc_user"
offset = {offset}
expected = "{DISC_OLD.hex()}"
replace = "{DISC_NEW.hex()}"
"""
    with open(os.path.join(folder, "manifest.toml"), "w") as f:
        f.write(manifest)
    with open(os.path.join(out, "state.toml"), "w") as f:
        f.write('format_version = 2\n\n[[package]]\nid = "demo-retitle"\nenabled = true\n')


if __name__ == "__main__":
    main()
