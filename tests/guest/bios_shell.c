/* Test BIOS shell: stored in ROM at offset 0x10000, copied to GUEST_SHELL_ENTRY by the reset code
 * and run once by the kernel before it boots a program, as a console's shell is. It compares the
 * kernel in RAM with its image in ROM, reads the glyph table at the end of the ROM (checksums of
 * both land in the kernel state) and picks the boot source: the PS-X EXE in the expansion 1
 * window when there is one, else the disc. It reaches the kernel only through the A0 call
 * vector. A program loaded over 0x80030000 later
 * replaces it. Nothing here may land in the kernel's sections: no string literals, no switch. */
#include "guest.h"
#include "bios_kernel.h"

#define SHELL_ENTRY __attribute__((section(".shell.entry")))
#define SHELL_TEXT __attribute__((section(".shell.text")))
#define SHELL_RODATA __attribute__((section(".shell.rodata")))

/* The glyph rows of the ROM's font (stays in ROM, never copied). Its words decode as JAL into
 * the zeros between the shell and this table, as data of a console ROM does: code discovery
 * must not take them, or their targets, for code. */
#define GLYPH_ROWS 32
const unsigned int rom_glyphs[GLYPH_ROWS] __attribute__((section(".glyphs"), used)) = {
    0x0FF08A51, 0x0FF09C3E, 0x0FF0A5A5, 0x0FF0B00F, 0x0FF0C3C3, 0x0FF0D18B, 0x0FF0E7E7, 0x0FF0F99F,
    0x0FF10240, 0x0FF1137C, 0x0FF12A54, 0x0FF13FFC, 0x0FF14422, 0x0FF15A5A, 0x0FF16C36, 0x0FF17E7E,
    0x0FF18001, 0x0FF19118, 0x0FF1A3C5, 0x0FF1B7ED, 0x0FF0C00C, 0x0FF0D55D, 0x0FF0E66E, 0x0FF0F77F,
    0x0FF10810, 0x0FF11991, 0x0FF12AA2, 0x0FF13BB3, 0x0FF14CC4, 0x0FF15DD5, 0x0FF16EE6, 0x0FF17FF7,
};

static const char shell_exe_magic[8] SHELL_RODATA = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};

/* A0 2Dh memcmp through the call vector, as a shell calls its kernel. */
int shell_memcmp(const void* a, const void* b, unsigned int n) SHELL_TEXT;
__asm__(".section .shell.text, \"ax\"\n"
        "    .set push\n"
        "    .set noreorder\n"
        "    .globl shell_memcmp\n"
        "shell_memcmp:\n"
        "    li $t2, 0xA0\n"
        "    jr $t2\n"
        "    li $t1, 0x2D\n"
        "    .set pop\n"
        "    .previous\n");

static unsigned int SHELL_TEXT shell_glyph_sum(void)
{
    const volatile unsigned int* rows = (const volatile unsigned int*)((unsigned int)rom_glyphs | 0xA0000000u);
    unsigned int sum = 0, i;
    for (i = 0; i < GLYPH_ROWS; ++i) sum = ((sum << 1) | (sum >> 31)) ^ rows[i];
    return sum;
}

extern const unsigned int __kernel_lma[], __kernel_start[], __kernel_end[];

/* The number of kernel words whose RAM copy differs from the ROM image (the kernel's data
 * changes after boot; its code never does). */
static unsigned int SHELL_TEXT shell_kernel_differences(void)
{
    const volatile unsigned int* rom = (const volatile unsigned int*)((unsigned int)__kernel_lma | 0xA0000000u);
    const volatile unsigned int* ram = (const volatile unsigned int*)__kernel_start;
    unsigned int n = (unsigned int)(__kernel_end - __kernel_start), i, differ = 0;
    for (i = 0; i < n; ++i)
        if (rom[i] != ram[i]) ++differ;
    return differ;
}

/* The shell's entry: returns GUEST_BOOT_FROM_EXPANSION or GUEST_BOOT_FROM_DISC (also kept in
 * the kernel state). */
int SHELL_ENTRY shell_main(void)
{
    int source = GUEST_BOOT_FROM_DISC;
    KW(GUEST_KSTATE_GLYPH_SUM) = shell_glyph_sum();
    KW(GUEST_KSTATE_KERNEL_DIFFS) = shell_kernel_differences();
    if (shell_memcmp((const void*)(0xA0000000u | GUEST_EXP1_EXE), shell_exe_magic, sizeof shell_exe_magic) == 0)
        source = GUEST_BOOT_FROM_EXPANSION;
    KW(GUEST_KSTATE_BOOT_SOURCE) = source;
    return source;
}
