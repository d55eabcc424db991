# Instruction mix for the timing comparison of translated and interpreted runs:
# mix(a0 = turns >= 1, a1 = 64-byte data area in RAM) returns in v0 a checksum. Every turn
# runs loads followed by readers of their register at every distance, repeated loads to one
# register, loads into r0, byte, halfword and unaligned loads, stores of every width,
# multiply and divide with HI/LO reads, a call into a leaf function, loads in delay slots,
# branches taken and not taken, and a call of a short loop.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui     $a1, 0x8010
    li      $a0, 3
    jal     mix
    nop
1:  b       1b
    nop

    .text
    .globl  mix
mix:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    move    $v0, $zero
    li      $t0, 0x12345678
    sw      $t0, 0($a1)
    li      $t0, 0x9abcdef0
    sw      $t0, 4($a1)
    li      $t0, -77
    sw      $t0, 8($a1)
2:
    # load, reader right after
    lw      $t1, 0($a1)
    addu    $v0, $v0, $t1
    # load, reader at distance 3
    lw      $t2, 4($a1)
    xor     $t3, $v0, $a0
    sll     $t4, $t3, 1
    addu    $v0, $v0, $t2
    # load, reader only after the credit has run out
    lw      $t5, 8($a1)
    addiu   $t6, $a0, 3
    or      $t7, $t6, $t4
    srl     $t8, $t7, 2
    subu    $t9, $t8, $t6
    and     $t3, $t9, $t7
    nor     $t4, $t3, $zero
    addu    $v0, $v0, $t5
    # two loads in a row to one register, then a load to another one
    lw      $t1, 0($a1)
    lw      $t1, 4($a1)
    lw      $t2, 8($a1)
    addu    $v0, $v0, $t1
    # a load into r0 and a reader of r0
    lw      $zero, 0($a1)
    addu    $v0, $v0, $zero
    # bytes and halfwords, signed and unsigned
    lb      $t3, 1($a1)
    lbu     $t4, 2($a1)
    lh      $t5, 8($a1)
    lhu     $t6, 10($a1)
    addu    $v0, $v0, $t3
    addu    $v0, $v0, $t4
    addu    $v0, $v0, $t5
    addu    $v0, $v0, $t6
    # unaligned word
    lwl     $t7, 5($a1)
    lwr     $t7, 2($a1)
    addu    $v0, $v0, $t7
    # stores of every width, read back
    sb      $v0, 16($a1)
    sh      $v0, 18($a1)
    sw      $v0, 20($a1)
    swl     $v0, 25($a1)
    swr     $v0, 30($a1)
    lw      $t8, 16($a1)
    lw      $t9, 24($a1)
    addu    $v0, $v0, $t8
    xor     $v0, $v0, $t9
    # multiply and divide
    mult    $v0, $a0
    mflo    $t1
    mfhi    $t2
    addu    $v0, $v0, $t1
    multu   $t2, $v0
    mfhi    $t3
    addiu   $t4, $a0, 5
    div     $zero, $v0, $t4
    mflo    $t5
    mfhi    $t6
    divu    $zero, $t3, $t4
    mflo    $t7
    addu    $v0, $v0, $t5
    addu    $v0, $v0, $t6
    addu    $v0, $v0, $t7
    # a call into a leaf function and back
    jal     leaf
    move    $a2, $v0
    addu    $v0, $v0, $v1
    # a short loop (its own function)
    jal     loops
    move    $a2, $v0
    addu    $v0, $v0, $v1
    # a branch not taken with a load in its delay slot, then one taken
    beq     $a0, $zero, 3f
    lw      $t1, 4($a1)
    bne     $t1, $zero, 3f
    lw      $t2, 0($a1)
    addiu   $v0, $v0, 1
3:  addu    $v0, $v0, $t2
    sw      $v0, 12($a1)
    addiu   $a0, $a0, -1
    bgtz    $a0, 2b
    lw      $t9, 12($a1)
    lw      $ra, 4($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    addu    $v0, $v0, $t9

# v1 = a checksum of the data area's first words and a2.
leaf:
    lw      $t0, 0($a1)
    lw      $t1, 4($a1)
    sll     $v1, $a2, 3
    addu    $v1, $v1, $t0
    jr      $ra
    xor     $v1, $v1, $t1

# A loop short enough for the fast copy of translated code (core/gen_fast.h): loads and stores
# of every RAM width, one of each in a delay slot, a branch that skips some of the turn, and a
# store and load that alternate between RAM and the scratchpad (outside RAM: the fast copy
# hands those back to the full function). v1 = a checksum of a2 and the data area.
loops:
    li      $t0, 12
    move    $t1, $a2
    addiu   $t5, $a1, 48
    lui     $t8, 0x1F80
    xor     $t8, $t8, $t5        # t5 ^ t8 = the scratchpad
4:  lbu     $t2, 0($a1)
    lh      $t3, 8($a1)
    addu    $t1, $t1, $t2
    xor     $t5, $t5, $t8
    sw      $t1, 4($t5)          # RAM one turn, the scratchpad the next
    lw      $t7, 4($t5)
    xor     $t1, $t1, $t3
    sh      $t1, 32($a1)
    andi    $t6, $t0, 3
    bne     $t6, $zero, 5f
    sb      $t7, 36($a1)         # a store in a delay slot
    lw      $t4, 32($a1)
    nop
    addu    $t1, $t1, $t4
5:  addiu   $t0, $t0, -1
    bgtz    $t0, 4b
    lw      $t2, 36($a1)         # a load in a delay slot
    addu    $v1, $t1, $zero
    jr      $ra
    addu    $v1, $v1, $t2
