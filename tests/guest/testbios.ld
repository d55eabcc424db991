/* The test BIOS, laid out as a console BIOS is: reset code in ROM at 0xBFC00000, followed in ROM
 * by the kernel image that the reset code copies to low RAM at 0x80000500 (its run address);
 * the shell stored at ROM offset 0x10000 and copied to 0x80030000; zeros up to the glyph table
 * at ROM offset 0x78000 (mkrom.py pads the rest of the 512 KiB with zeros too). */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
    .rom 0xBFC00000 : { KEEP(*(.rom.reset)) *(.rom .rom.*) . = ALIGN(16); }
    __kernel_lma = LOADADDR(.rom) + SIZEOF(.rom);
    .kernel 0x80000500 : AT(__kernel_lma) {
        __kernel_start = .;
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.*) *(.sdata .sdata.*)
        . = ALIGN(4);
        __kernel_end = .;
    }
    .kbss (NOLOAD) : { __kbss_start = .; *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON) . = ALIGN(4); __kbss_end = .; }
    ASSERT(__kbss_end <= 0x8000A000, "test BIOS kernel runs into the TCB table at 0x8000A000")
    /* The call vectors jump to the dispatchers with addiu t0,$zero,imm: they must lie below
     * 0x8000 so that the sign-extended immediate reaches them. */
    ASSERT(kernel_a0_dispatch < 0x80008000 && kernel_b0_dispatch < 0x80008000 && kernel_c0_dispatch < 0x80008000,
           "test BIOS call dispatchers lie beyond the reach of addiu t0,$zero,imm")
    .shell 0x80030000 : AT(0xBFC10000) {
        __shell_start = .;
        KEEP(*(.shell.entry))
        *(.shell.text .shell.rodata .shell.data)
        . = ALIGN(16);
        __shell_end = .;
    }
    __shell_lma = LOADADDR(.shell);
    ASSERT(__kernel_lma + (__kernel_end - __kernel_start) <= __shell_lma, "test BIOS kernel image runs into the shell in ROM")
    .glyphs 0xBFC78000 : AT(0xBFC78000) { KEEP(*(.glyphs)) }
    /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
