# regs_across_irq(dump): fills r2..r25, r28, r30, r31, HI and LO with distinct patterns,
# clears the kernel's timer 2 interrupt count and spins (using only r1) until an interrupt
# has been taken, then stores r0..r31 to dump[0..31], HI to dump[32] and LO to dump[33].
# The caller arranges for timer 2 to interrupt.
#include "guest.h"
    .set noreorder
    .set noat
    .text
    .globl  regs_across_irq
regs_across_irq:
    addiu   $sp, $sp, -48
    sw      $16, 0($sp)
    sw      $17, 4($sp)
    sw      $18, 8($sp)
    sw      $19, 12($sp)
    sw      $20, 16($sp)
    sw      $21, 20($sp)
    sw      $22, 24($sp)
    sw      $23, 28($sp)
    sw      $28, 32($sp)
    sw      $30, 36($sp)
    sw      $31, 40($sp)
    sw      $4, 44($sp)
    lui     $1, 0x8000
    sw      $zero, (GUEST_KSTATE_TIMER(2) & 0xFFFF)($1)
    .irp r, 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,30,31
    li      $\r, ((\r * 0x01010101) ^ 0x5A5A0000)
    .endr
    mthi    $3
    mtlo    $5
1:  lui     $1, 0x8000
    lw      $1, (GUEST_KSTATE_TIMER(2) & 0xFFFF)($1)
    nop
    beq     $1, $zero, 1b
    nop
    lw      $1, 44($sp)
    nop
    sw      $zero, 0($1)
    .irp r, 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,29,30,31
    sw      $\r, (\r * 4)($1)
    .endr
    mfhi    $2
    mflo    $3
    sw      $2, 128($1)
    sw      $3, 132($1)
    lw      $16, 0($sp)
    lw      $17, 4($sp)
    lw      $18, 8($sp)
    lw      $19, 12($sp)
    lw      $20, 16($sp)
    lw      $21, 20($sp)
    lw      $22, 24($sp)
    lw      $23, 28($sp)
    lw      $28, 32($sp)
    lw      $30, 36($sp)
    lw      $31, 40($sp)
    jr      $31
    addiu   $sp, $sp, 48
