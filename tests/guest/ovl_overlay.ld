/* The overlay of ovl.exe: a flat image that the program copies to 0x80100000 (above its own
 * text, so the runtime treats it as code loaded at run time) and calls through the table of
 * function pointers it starts with. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(ovl_table)

SECTIONS
{
    . = 0x80100000;
    .text : { KEEP(*(.ovl_table)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) *(.sdata .sdata.*) . = ALIGN(4); }
    .bss (NOLOAD) : { *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON) }
    /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
