# Start-up of a PS-X EXE test program: stack, zeroed BSS, main(). main's result comes back
# in v0 to the caller (the test BIOS's boot path) on the caller's own stack, with the caller's
# callee-saved registers as they were (s0 and s1, which this code uses, are kept in .data:
# the BSS is cleared here); a program entered with ra = 0 returns to PC 0, which ends an
# interpreted run.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    la      $t0, crt0_saved
    sw      $s0, 0($t0)
    sw      $s1, 4($t0)
    move    $s0, $ra                 # main keeps s0 and s1 (o32 callee-saved)
    move    $s1, $sp
    la      $sp, 0x801FFF00
    move    $gp, $zero
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     main
    nop
    .globl  program_done
program_done:
    move    $sp, $s1
    move    $ra, $s0
    la      $t0, crt0_saved
    lw      $s0, 0($t0)
    lw      $s1, 4($t0)
    jr      $ra
    nop

    .data
    .align  2
crt0_saved:
    .word   0, 0
