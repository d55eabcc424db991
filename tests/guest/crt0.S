# Start-up of a PS-X EXE test program: stack, zeroed BSS, main(), then the result in v0
# stays visible to the harness while the program idles in a loop.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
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
    b       program_done
    nop
