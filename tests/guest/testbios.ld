/* The test BIOS: reset code in ROM at 0xBFC00000, followed in ROM by the kernel image that
 * the reset code copies to kernel RAM at 0x80001000 (its run address). */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
    .rom 0xBFC00000 : { KEEP(*(.rom.reset)) *(.rom .rom.*) . = ALIGN(16); }
    __kernel_lma = LOADADDR(.rom) + SIZEOF(.rom);
    .kernel 0x80001000 : AT(__kernel_lma) {
        __kernel_start = .;
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.*) *(.sdata .sdata.*)
        . = ALIGN(4);
        __kernel_end = .;
    }
    .kbss (NOLOAD) : { __kbss_start = .; *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON) . = ALIGN(4); __kbss_end = .; }
    ASSERT(__kbss_end <= 0x8000C000, "test BIOS kernel does not fit below the boot stack")
    /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
