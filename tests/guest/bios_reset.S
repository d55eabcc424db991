# Test BIOS, ROM part: the reset vector, the exception handler used while BEV is set, and
# the copies of the kernel image into kernel RAM (0x80000500) and of the shell to 0x80030000.
# BEV is cleared only once the kernel and the vector at 0x80000080 are in place.
#include "guest.h"
    .set noreorder
    .set noat
    .section .rom.reset, "ax"

# Copies the image stored in ROM at `from` to its RAM range [start, end), a word at a time.
.macro rom_copy from, start, end
    la      $t0, \from
    la      $t1, \start
    la      $t2, \end
1:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t1)
    addiu   $t1, $t1, 4
    bne     $t1, $t2, 1b
    nop
.endm

    .globl _start
_start:
    lui     $t0, 0x0040              # SR: BEV set, interrupts off, kernel mode
    mtc0    $t0, $12
    mtc0    $zero, $13
    j       rom_init
    nop

    .org    0x180
# Exceptions while BEV is set: none is expected during boot. Record Cause and EPC and stop.
rom_bev_exception:
    lui     $k0, 0x8000
    mfc0    $k1, $13
    nop
    sw      $k1, (GUEST_KSTATE_BEV_CAUSE & 0xFFFF)($k0)
    mfc0    $k1, $14
    nop
    sw      $k1, (GUEST_KSTATE_BEV_EPC & 0xFFFF)($k0)
    lui     $k1, (GUEST_BOOT_BEV_FAULT >> 16)
    ori     $k1, $k1, (GUEST_BOOT_BEV_FAULT & 0xFFFF)
    sw      $k1, (GUEST_KSTATE_BOOT_STATUS & 0xFFFF)($k0)
1:  b       1b
    nop

rom_init:
    lui     $t0, 0x1F80
    sw      $zero, 0x1074($t0)       # I_MASK: every line off
    sw      $zero, 0x1070($t0)       # I_STAT: acknowledge everything
    sw      $zero, 0x10F4($t0)       # DICR: DMA interrupts off

    rom_copy __kernel_lma, __kernel_start, __kernel_end

    # Kernel BSS.
    la      $t1, __kbss_start
    la      $t2, __kbss_end
    beq     $t1, $t2, 3f
    nop
2:  sw      $zero, 0($t1)
    addiu   $t1, $t1, 4
    bne     $t1, $t2, 2b
    nop
3:
    rom_copy __shell_lma, __shell_start, __shell_end

    # The four vectors: exception entry and the A0/B0/C0 call tables, copied from the
    # stubs below (four words each).
    la      $t0, rom_vector_stubs
    la      $t1, rom_vector_places
    li      $t2, 4
4:  lw      $t4, 0($t1)              # where this stub goes
    lw      $t3, 0($t0)
    lw      $t5, 4($t0)
    lw      $t6, 8($t0)
    lw      $t7, 12($t0)
    sw      $t3, 0($t4)
    sw      $t5, 4($t4)
    sw      $t6, 8($t4)
    sw      $t7, 12($t4)
    addiu   $t0, $t0, 16
    addiu   $t2, $t2, -1
    bne     $t2, $zero, 4b
    addiu   $t1, $t1, 4

    # The kernel is in place: exceptions now go to 0x80000080.
    mtc0    $zero, $12
    la      $sp, 0x8000D000
    la      $t0, kernel_boot
    jr      $t0
    nop

    .align 2
# Vector stubs, copied to kernel RAM (never run from ROM). The exception vector loads the
# handler address into k0 with lui/addiu, the form interrupt delivery reads back. The call
# vectors reach their dispatchers, which lie below 0x8000, with one addiu from $zero: they
# run at the dispatchers' KUSEG addresses, as a console BIOS's calls do.
rom_vector_stubs:
    lui     $k0, %hi(kernel_exception_entry)
    addiu   $k0, $k0, %lo(kernel_exception_entry)
    jr      $k0
    nop
    addiu   $t0, $zero, %lo(kernel_a0_dispatch)
    jr      $t0
    nop
    .word   0
    addiu   $t0, $zero, %lo(kernel_b0_dispatch)
    jr      $t0
    nop
    .word   0
    addiu   $t0, $zero, %lo(kernel_c0_dispatch)
    jr      $t0
    nop
    .word   0
rom_vector_places:
    .word   GUEST_EXC_VECTOR, GUEST_A0_VECTOR, GUEST_B0_VECTOR, GUEST_C0_VECTOR
