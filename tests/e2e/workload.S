# Benchmark workload: a loop of ALU, load/store and branch instructions, run translated and
# interpreted by bench/translated.cpp. workload(a0 = iterations >= 1, a1 = 16-byte data area)
# runs 1 + 11 * a0 + 2 instructions; no instruction uses a load result in its delay slot.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui     $a1, 0x8010
    li      $a0, 1000
    jal     workload
    nop
    .globl  workload_done
workload_done:
    b       workload_done
    nop

    .text
    .globl  workload
workload:
    move    $v0, $zero
1:  lw      $t1, 0($a1)
    addiu   $a0, $a0, -1
    addu    $v0, $v0, $t1
    xor     $t3, $v0, $a0
    sll     $t4, $t3, 2
    sw      $t4, 4($a1)
    lhu     $t5, 6($a1)
    srl     $t6, $t4, 3
    slt     $t3, $t5, $t4
    bne     $a0, $zero, 1b
    or      $v0, $t3, $v0
    jr      $ra
    nop
