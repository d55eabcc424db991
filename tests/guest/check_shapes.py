#!/usr/bin/env python3
"""Checks that the test BIOS still has the shapes of a console BIOS that the translator must
handle without help, as its compiled code and link leave them:
  - the kernel runs from 0x80000500 and the shell from 0x80030000, both copied from the ROM;
  - the call vector stubs are `addiu t0,$zero,imm ; jr t0` (the exception stub lui/addiu/jr);
  - printf's switch is a jump table whose base is reloaded from the stack before the jump;
  - the ROM is padded with zeros, and the glyph table's words decode as JAL into that padding.
A compiler or linker change that loses one of them fails here instead of leaving the shape
untested.

Usage: check_shapes.py <objdump> <nm> <testbios.elf> <testbios.rom>
"""
import re
import subprocess
import sys

ROM_BASE = 0xBFC00000
ROM_BYTES = 0x80000


def symbols(nm, elf):
    out = {}
    for line in subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            out[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
    return out


def disassembly(objdump, elf, lo, hi):
    """(address, word, mnemonic, operands) of every instruction in [lo, hi)."""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-M", "reg-names=numeric", f"--start-address={lo:#x}",
                           f"--stop-address={hi:#x}", elf], capture_output=True, text=True, check=True).stdout
    insns = []
    for line in text.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if m:
            insns.append((int(m.group(1), 16), m.group(2), m.group(3).strip()))
    return insns


def word(rom, address):
    off = address - ROM_BASE
    return int.from_bytes(rom[off:off + 4], "little")


def spilled_jump_table(insns):
    """The first `jr` whose target comes from lw (table) <- addu <- lw base,N(sp) within eight
    instructions before it."""
    for i, (at, op, args) in enumerate(insns):
        if op != "jr" or args == "$31":
            continue
        window = insns[max(0, i - 8):i]
        ops = [w[1] for w in window]
        if "addu" in ops and "sll" in ops and any(w[1] == "lw" and w[2].endswith("($29)") for w in window):
            return at
    return None


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    objdump, nm, elf, rom_path = sys.argv[1:]
    syms = symbols(nm, elf)
    rom = open(rom_path, "rb").read()
    faults = []
    if len(rom) != ROM_BYTES:
        faults.append(f"the ROM is {len(rom)} bytes, not {ROM_BYTES}")
    if syms.get("__kernel_start") != 0x80000500:
        faults.append(f"the kernel runs from {syms.get('__kernel_start', 0):#x}, not 0x80000500")
    if syms.get("__shell_start") != 0x80030000:
        faults.append(f"the shell runs from {syms.get('__shell_start', 0):#x}, not 0x80030000")

    stubs = syms["rom_vector_stubs"]
    if word(rom, stubs) >> 16 != 0x3C1A or word(rom, stubs + 8) != 0x03400008:
        faults.append("the exception stub is not lui k0 / addiu k0 / jr k0")
    for i, name in enumerate(("kernel_a0_dispatch", "kernel_b0_dispatch", "kernel_c0_dispatch")):
        at = stubs + 16 + 16 * i
        want = 0x24080000 | (syms[name] & 0xFFFF)
        if word(rom, at) != want or word(rom, at + 4) != 0x01000008:
            faults.append(f"the stub for {name} at {at:#x} is not addiu t0,$zero,{syms[name] & 0xFFFF:#x} / jr t0")

    printf = syms["k_printf"]
    after = min(v for v in syms.values() if v > printf and v >> 24 == printf >> 24)
    if spilled_jump_table(disassembly(objdump, elf, printf, after)) is None:
        faults.append("k_printf has no jump table whose base is reloaded from the stack")

    shell_end = syms["__shell_lma"] + syms["__shell_end"] - syms["__shell_start"]
    glyphs = syms["rom_glyphs"]
    if any(rom[shell_end - ROM_BASE:glyphs - ROM_BASE]):
        faults.append(f"the ROM between the shell and the glyph table ({shell_end:#x}..{glyphs:#x}) is not all zeros")
    glyph_end = glyphs + 4 * 32
    if any(rom[glyph_end - ROM_BASE:]):
        faults.append("the ROM after the glyph table is not padded with zeros")
    for k in range(32):
        w = word(rom, glyphs + 4 * k)
        target = ((glyphs + 4 * k + 4) & 0xF0000000) | ((w & 0x03FFFFFF) << 2)
        if w >> 26 != 3 or not shell_end <= target < glyphs:
            faults.append(f"glyph word {k} ({w:#010x}) does not decode as a JAL into the padding")
    for f in faults:
        print(f"{elf}: {f}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
