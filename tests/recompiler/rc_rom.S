# BIOS fixture of the translator tests: a ROM whose main routine calls two functions (one
# through a jump table), copies nothing and returns to its caller. rom_main leaves its results
# in v0, v1 and the words at 0x80100100.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    jal     rom_main
    nop
1:  b       1b
    nop

    .globl rom_main
rom_main:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     rom_add
    li      $a0, 40
    move    $s2, $v0                 # 42
    jal     rom_pick
    li      $a0, 1
    lui     $t0, 0x8010
    sw      $s2, 0x100($t0)
    sw      $v0, 0x104($t0)          # 22
    move    $v1, $s2
    bne     $s2, $s2, 5f             # never taken: rom_bad is referenced, never called
    nop
    lw      $ra, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8
5:  jal     rom_bad
    nop

rom_add:
    jr      $ra
    addiu   $v0, $a0, 2

rom_pick:
    sll     $t1, $a0, 2
    lui     $t2, %hi(rom_table)
    addu    $t2, $t2, $t1
    lw      $t3, %lo(rom_table)($t2)
    nop
    jr      $t3
    nop
pick0:
    jr      $ra
    li      $v0, 11
pick1:
    jr      $ra
    li      $v0, 22

    .globl rom_vec_fn
rom_vec_fn:                          # named only by rom_vec_table: a BIOS call vector's entry
    jr      $ra
    li      $v0, 77

    .globl rom_bad
rom_bad:                             # no instruction: a missing-code stub
    .word   0xFC000000

    .section .rodata
    .align 2
rom_table:
    .word pick0, pick1, 0            # the zero ends the table for discovery
    .globl rom_vec_table
rom_vec_table:
    .word rom_vec_fn, 0
