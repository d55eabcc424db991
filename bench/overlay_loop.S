# The overlay of the native-overlay benchmark rows (bench/interp.cpp): the interpreter
# benchmark's ten-instruction loop body as a function, loaded at 0x80100000 and called with
# a0 = data, a1 = iterations; returns the sum in v0.
    .set noreorder
    .text
    .globl overlay_loop
overlay_loop:
    move    $t0, $a1
    move    $t2, $zero
1:  lw      $t1, 0($a0)
    addu    $t2, $t2, $t1
    addiu   $t0, $t0, -1
    xor     $t3, $t2, $t0
    sll     $t4, $t3, 2
    sw      $t4, 4($a0)
    lhu     $t5, 6($a0)
    slt     $t3, $t5, $t4
    bne     $t0, $zero, 1b
    or      $t2, $t3, $t2
    jr      $ra
    move    $v0, $t2
