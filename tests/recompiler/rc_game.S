# Game fixture of the translator tests: calls and returns, a counted loop, a jump table, a
# multiply and divide, unaligned and byte accesses, a function reached only through an address
# constant, a function that runs on into the next one, and a SYSCALL. Results go to the words
# at 0x80100000. Written in noreorder assembly so every delay slot holds what is shown.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui     $sp, 0x801F
    ori     $sp, $sp, 0xFF00
    jal     main_fn
    nop
    .globl  program_done
program_done:
    b       program_done
    nop

main_fn:
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    lui     $s1, 0x8010              # results
    jal     sum_loop
    li      $a0, 10                  # slot: the argument
    sw      $v0, 0($s1)              # 55
    jal     switch_fn
    li      $a0, 2
    sw      $v0, 4($s1)              # 300
    jal     switch_fn
    li      $a0, 0
    sw      $v0, 8($s1)              # 100
    jal     switch_fn
    li      $a0, 9
    sw      $v0, 12($s1)             # 7 (default)
    jal     muldiv
    nop
    sw      $v0, 16($s1)
    sw      $v1, 20($s1)
    jal     unaligned
    nop
    sw      $v0, 24($s1)
    sw      $v1, 28($s1)
    jal     bytes_fn
    nop
    sw      $v0, 32($s1)
    lui     $t0, %hi(pointer_fn)
    addiu   $t0, $t0, %lo(pointer_fn)
    jalr    $t0
    nop
    sw      $v0, 36($s1)
    jal     fall_a
    li      $a0, 3
    sw      $v0, 40($s1)             # (3 + 1) * 2 = 8
    jal     fall_b
    li      $a0, 5
    sw      $v0, 52($s1)             # 10
    li      $a0, 1                   # EnterCriticalSection: handled natively
    syscall
    sw      $v0, 56($s1)             # the interrupt-enable bit it cleared
    li      $v0, 0x77
    sw      $sp, 44($s1)
    bltzal  $zero, never             # not taken, but links
    nop
    sw      $ra, 48($s1)
    lw      $ra, 0($sp)
    addiu   $sp, $sp, 16
    jr      $ra
    nop
never:
    jr      $ra
    nop

    .globl sum_loop
sum_loop:                            # v0 = a0 + (a0-1) + ... + 1
    move    $v0, $zero
1:  addu    $v0, $v0, $a0
    addiu   $a0, $a0, -1
    bgtz    $a0, 1b
    nop
    jr      $ra
    nop

    .globl switch_fn
switch_fn:                           # jump table on a0 < 4
    sltiu   $t0, $a0, 4
    beqz    $t0, 9f
    sll     $t1, $a0, 2
    lui     $t2, %hi(switch_table)
    addu    $t2, $t2, $t1
    lw      $t3, %lo(switch_table)($t2)
    nop
    jr      $t3
    nop
case0:
    jr      $ra
    li      $v0, 100
case1:
    jr      $ra
    li      $v0, 200
case2:
    jr      $ra
    li      $v0, 300
case3:
    jr      $ra
    li      $v0, 400
9:  jr      $ra
    li      $v0, 7

    .globl muldiv
muldiv:
    li      $t0, -7
    li      $t1, 3000
    mult    $t0, $t1
    mflo    $v0                      # -21000
    li      $t2, 1000
    div     $zero, $v0, $t2
    mflo    $v1                      # -21
    mfhi    $t3
    addu    $v1, $v1, $t3
    divu    $zero, $t1, $zero        # quotient all ones
    mflo    $t4
    jr      $ra
    xor     $v0, $v0, $t4

    .globl unaligned
unaligned:
    la      $t0, bytes
    lwl     $v0, 4($t0)
    lwr     $v0, 1($t0)
    lui     $t1, 0x8010
    li      $t2, 0x11223344
    swl     $t2, 0x41($t1)
    swr     $t2, 0x46($t1)
    lw      $v1, 0x40($t1)
    lw      $t3, 0x44($t1)
    jr      $ra
    addu    $v1, $v1, $t3

    .globl bytes_fn
bytes_fn:
    la      $t0, bytes
    lb      $t1, 7($t0)              # 0xF8 sign-extended
    lbu     $t2, 7($t0)
    lh      $t3, 6($t0)
    lhu     $t4, 6($t0)
    lui     $t5, 0x8010
    sb      $t1, 0x50($t5)
    sh      $t3, 0x52($t5)
    addu    $v0, $t1, $t2
    addu    $v0, $v0, $t3
    jr      $ra
    addu    $v0, $v0, $t4

pointer_fn:                          # reached only through an address constant
    li      $v0, 0x5A5A
    sra     $v0, $v0, 2
    jr      $ra
    nor     $v0, $v0, $zero

    .globl fall_a
fall_a:                              # runs on into fall_b without a jump
    addiu   $a0, $a0, 1
    .globl fall_b
fall_b:
    sll     $v0, $a0, 1
    jr      $ra
    nop

    .globl data_only_fn
data_only_fn:                        # named only by a data word: whole-image discovery finds it
    jr      $ra
    li      $v0, 1

    .globl vec_thunk
vec_thunk:                           # named only in a thunks file: BIOS call A0, function 0
    addiu   $t2, $zero, 0xA0
    jr      $t2
    addiu   $t1, $zero, 0

    .globl not_thunk
not_thunk:                           # a thunks file may name it by mistake: it loads memory
    lw      $t2, 0($a0)
    jr      $t2
    nop

    .section .rodata
    .align 2
switch_table:
    .word case0, case1, case2, case3
pointer_words:
    .word data_only_fn
bytes:
    .byte 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x87, 0xF8
    .word 0x0BADF00D
