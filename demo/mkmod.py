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
and adds a file of its own to the disc, MODNOTE.TXT (NOTE_TEXT), with two more disc_user
patches: its directory record after the last one of the root directory, its bytes in an
unused sector of the system area. The demo's host reads it by name through the mod
runtime's disc file access. The guards are the demo's own bytes, read from the built files.

A second package, installed/demo-probe/1.0.0 (its feature off unless state.toml enables it),
switches on the demo build's built-in extension "demo.probe" that tests its guest hooks with.
"""
import os
import sys

EXE_OLD = b"KORVINALE DEMO\0"
EXE_NEW = b"MODDED  DEMO!!\0"
DISC_OLD = b"demo: main screen at frame"
DISC_NEW = b"demo: mods screen at frame"
NOTE_NAME = b"MODNOTE.TXT;1"
NOTE_TEXT = b"Hello from the demo-retitle package"
NOTE_LBA = 12  # the system area (sectors 0..15) is all zeros on the demo disc


def user_data(disc, lba):
    """The 2048 user bytes of a raw sector (Mode 2 Form 1: from byte 24; Mode 1: 16)."""
    header = 16 if disc[lba * 2352 + 15] == 1 else 24
    return disc[lba * 2352 + header : lba * 2352 + header + 2048]


def both_endian(value, size):
    return value.to_bytes(size, "little") + value.to_bytes(size, "big")


def note_patches(disc):
    """Disc patches that add MODNOTE.TXT: (offset, expected, replace) in the user-data stream."""
    pvd = user_data(disc, 16)
    if pvd[1:6] != b"CD001":
        sys.exit("mkmod.py: demo.bin has no ISO 9660 volume descriptor at sector 16")
    root_lba = int.from_bytes(pvd[156 + 2 : 156 + 6], "little")
    root = user_data(disc, root_lba)
    end = 0
    while root[end]:
        end += root[end]
    length = 33 + len(NOTE_NAME) + (1 - len(NOTE_NAME) % 2)
    record = bytes([length, 0]) + both_endian(NOTE_LBA, 4) + both_endian(len(NOTE_TEXT), 4)
    record += bytes([126, 1, 1, 0, 0, 0, 0]) + bytes([0, 0, 0]) + both_endian(1, 2)
    record += bytes([len(NOTE_NAME)]) + NOTE_NAME + b"\0" * (length - 33 - len(NOTE_NAME))
    if end + length > 2048 or any(root[end : end + length]):
        sys.exit("mkmod.py: no room after the root directory's records of demo.bin")
    if any(user_data(disc, NOTE_LBA)):
        sys.exit(f"mkmod.py: sector {NOTE_LBA} of demo.bin is not empty")
    return [
        (root_lba * 2048 + end, bytes(length), record),
        (NOTE_LBA * 2048, bytes(len(NOTE_TEXT)), NOTE_TEXT),
    ]

def find_once(data, text, what):
    at = data.find(text)
    if at < 0 or data.find(text, at + 1) >= 0:
        sys.exit(f"mkmod.py: {what}: {text!r} is not found exactly once")
    return at


USAGE = """usage: mkmod.py <demo.exe> <demo.bin> <out folder>

Writes the demo's two mod packages and a state.toml that enables demo-retitle into the out
folder (a mods folder), from the built demo's executable and raw disc image, for example:
  python3 demo/mkmod.py build/demo/demo.exe build/demo/demo.bin /tmp/my-mods
"""


def read_input(path, what):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        sys.exit(f"mkmod.py: cannot read {what} {path}: {e.strerror or e}")


def publish(path, text):
    """Writes a file whole: a temporary file beside it, then renamed over it."""
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def main():
    args = sys.argv[1:]
    if any(a in ("-h", "--help") for a in args):
        sys.stdout.write(USAGE)
        return
    if len(args) != 3:
        sys.stderr.write(USAGE)
        sys.exit(2)
    exe_path, bin_path, out = args
    exe = read_input(exe_path, "the demo's executable")
    disc = read_input(bin_path, "the demo's disc image")
    if len(exe) < 0x800 or exe[:8] != b"PS-X EXE":
        sys.exit(f"mkmod.py: {exe_path} is not a PS-X EXE")
    if len(disc) < 17 * 2352:
        sys.exit(f"mkmod.py: {bin_path} is not a raw disc image (2352-byte sectors)")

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
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        sys.exit(f"mkmod.py: cannot make {folder}: {e.strerror or e}")
    manifest = f"""# Made by demo/mkmod.py from the built demo.
format_version = 2
id = "demo-retitle"
version = "1.0.0"
name = "Demo retitle"
author = "Korvinale tests"
description = "Changes the demo's heading in RAM and a console line on the disc; adds MODNOTE.TXT."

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
    for at, old, new in note_patches(disc):
        manifest += f"""
[[patch]]
target = "disc_user"
offset = {at}
expected = "{old.hex()}"
replace = "{new.hex()}"
"""
    publish(os.path.join(folder, "manifest.toml"), manifest)
    probe = os.path.join(out, "installed", "demo-probe", "1.0.0")
    os.makedirs(probe, exist_ok=True)
    publish(os.path.join(probe, "manifest.toml"), """# Made by demo/mkmod.py: switches on the demo build's guest-hook probe.
format_version = 5
id = "demo-probe"
version = "1.0.0"
name = "Demo probe"
author = "Korvinale tests"
description = "Runs the demo build's built-in extension demo.probe."

[[target]]
game_id = "KORV-00039"

[[feature]]
id = "probe"
name = "Guest hook probe"
default_enabled = false

[[plugin]]
feature = "probe"
id = "demo.probe"
""")
    publish(os.path.join(out, "state.toml"), 'format_version = 2\n\n[[package]]\nid = "demo-retitle"\nenabled = true\n')


if __name__ == "__main__":
    main()
