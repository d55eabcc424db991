#!/usr/bin/env python3
"""The test BIOS's layout, taken from its link: where the reset code finds the kernel in ROM
(__kernel_lma) and the RAM range it runs from (__kernel_start, __kernel_end), and where it finds
the shell (__shell_lma) and the RAM range it copies it to (__shell_start, __shell_end), as
testbios.ld places them. Writes the translator options for that layout (an options file) and a
C++ header with the same values, so that every test and tree that translates the test BIOS uses
the link instead of a copy of its numbers.

Usage: testbios_layout.py <nm> <testbios.elf> <options file> <header>
"""
import subprocess
import sys

ROM_BASE = 0x1FC00000
NAMES = ("__kernel_lma", "__kernel_start", "__kernel_end", "__shell_lma", "__shell_start", "__shell_end")


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    nm, elf, options_path, header_path = sys.argv[1:]
    listing = subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout
    syms = {}
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] in NAMES:
            syms[parts[2]] = int(parts[0], 16)
    missing = [n for n in NAMES if n not in syms]
    if missing:
        print(f"{elf}: no symbol {', '.join(missing)}", file=sys.stderr)
        return 1
    rom_off = (syms["__kernel_lma"] & 0x1FFFFFFF) - ROM_BASE
    ram_lo = syms["__kernel_start"] & 0x1FFFFFFF
    ram_hi = syms["__kernel_end"] & 0x1FFFFFFF
    if not (0 <= rom_off < 0x80000 and ram_lo < ram_hi <= 0x10000):
        print(f"{elf}: kernel layout {rom_off:#x}:{ram_lo:#x}:{ram_hi:#x} is not a ROM copy into the first 64 KiB",
              file=sys.stderr)
        return 1
    shell_off = (syms["__shell_lma"] & 0x1FFFFFFF) - ROM_BASE
    shell_ram = syms["__shell_start"] & 0x1FFFFFFF
    shell_size = syms["__shell_end"] - syms["__shell_start"]
    if not (0 <= shell_off and shell_off + shell_size <= 0x80000 and 0x10000 <= shell_ram and 0 < shell_size):
        print(f"{elf}: shell layout {shell_off:#x}:{shell_ram:#x}:{shell_size:#x} is not a ROM copy above 64 KiB",
              file=sys.stderr)
        return 1
    options = f"--kernel-copy {rom_off:#x}:{ram_lo:#x}:{ram_hi:#x} --shell-copy {shell_off:#x}:{shell_ram:#x}:{shell_size:#x}"
    write_if_changed(options_path, "# The test BIOS's layout, from its link (written by testbios_layout.py)\n"
                     + options + "\n")
    write_if_changed(header_path, f"""// The test BIOS's layout, from its link (written by testbios_layout.py).
#pragma once

#include <cstdint>

constexpr uint32_t k_testbios_kernel_rom_off = {rom_off:#x};  // ROM offset of the kernel image
constexpr uint32_t k_testbios_kernel_ram_lo = {ram_lo:#x};   // RAM range it runs from
constexpr uint32_t k_testbios_kernel_ram_hi = {ram_hi:#x};
constexpr uint32_t k_testbios_shell_rom_off = {shell_off:#x};  // ROM offset of the shell image
constexpr uint32_t k_testbios_shell_ram = {shell_ram:#x};      // RAM address it is copied to
constexpr uint32_t k_testbios_shell_size = {shell_size:#x};
// The same layout as translator options.
constexpr const char* k_testbios_layout_options = "{options}";
""")
    return 0


if __name__ == "__main__":
    sys.exit(main())
