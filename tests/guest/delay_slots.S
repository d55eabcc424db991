# Branch and jump delay slots, written in noreorder assembly so that every slot holds exactly
# the instruction shown. Results go to the words at 0x80100000; the program ends with
# "break 0x123" so that the harness sees the end.
    .set noreorder
    .text
    .globl main
main:
    move    $s0, $ra
    lui     $t9, 0x8010              # results at 0x80100000

    # 1. A taken branch runs its slot and skips the fall-through.
    li      $t0, 0
    beq     $zero, $zero, 1f
    addiu   $t0, $t0, 1              # slot
    addiu   $t0, $t0, 100            # skipped
1:  sw      $t0, 0($t9)              # 1

    # 2. A branch that is not taken runs its slot and the fall-through.
    li      $t1, 0
    bne     $zero, $zero, 2f
    addiu   $t1, $t1, 1              # slot
    addiu   $t1, $t1, 10
2:  sw      $t1, 4($t9)              # 11

    # 3. A call's slot runs before the callee.
    jal     add_one
    li      $a0, 5                   # slot: the argument
    sw      $v0, 8($t9)              # 6

    # 4. The link value is the address after the slot.
    jal     get_ra
    nop
ra_here:
    la      $t2, ra_here
    subu    $t3, $v0, $t2
    sw      $t3, 12($t9)             # 0

    # 5. A counted loop whose slot increments a second counter.
    li      $t5, 0
    li      $t6, 0
    li      $t7, 10
3:  addiu   $t5, $t5, 1
    bne     $t5, $t7, 3b
    addiu   $t6, $t6, 2              # slot, runs on every pass
    sw      $t6, 16($t9)             # 20

    # 6. A store in a taken branch's slot happens.
    beq     $zero, $zero, 4f
    sw      $t7, 20($t9)             # slot: 10
    sw      $zero, 20($t9)           # skipped
4:

    # 7. BLTZAL that is not taken still links.
    li      $t4, 1
    bltzal  $t4, 6f
    nop
link_here:
    la      $t2, link_here
    subu    $t3, $ra, $t2
    sw      $t3, 24($t9)             # 0

    # 8. JR jumps to the register value read before its slot changes it.
    la      $t2, 5f
    jr      $t2
    addiu   $t2, $t2, 8              # slot
    li      $t3, 0                   # skipped
5:  sw      $t2, 28($t9)             # address of 5 + 8
    la      $t3, 5b
    subu    $t2, $t2, $t3
    sw      $t2, 28($t9)             # 8

    li      $t0, 0x600D
    sw      $t0, 32($t9)
6:  move    $ra, $s0
    break   0x123
    nop

add_one:
    jr      $ra
    addiu   $v0, $a0, 1              # slot computes the result

get_ra:
    jr      $ra
    move    $v0, $ra
