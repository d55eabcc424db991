# Test BIOS, kernel entry points in assembly (run from kernel RAM): the general exception
# entry, the three call-table dispatchers, ChangeThread and the start of a loaded program.
#include "guest.h"
#include "bios_kernel.h"
    .set noreorder
    .set noat
    .text

# Exception entry, reached from the vector at 0x80000080 (which leaves this address in k0).
# The interrupted registers go to the current thread's TCB; kernel_exception (C) decides
# what happens, and the registers are then reloaded from the current TCB, which a
# ChangeThread may have replaced. Ends with jr k0 / rfe; k0 holds the resume PC.
    .globl  kernel_exception_entry
kernel_exception_entry:
    lui     $k0, %hi(GUEST_PROCESS_BLOCK)
    lw      $k0, %lo(GUEST_PROCESS_BLOCK)($k0)
    nop
    sw      $1, 12($k0)
    sw      $2, 16($k0)
    sw      $3, 20($k0)
    sw      $4, 24($k0)
    sw      $5, 28($k0)
    sw      $6, 32($k0)
    sw      $7, 36($k0)
    sw      $8, 40($k0)
    sw      $9, 44($k0)
    sw      $10, 48($k0)
    sw      $11, 52($k0)
    sw      $12, 56($k0)
    sw      $13, 60($k0)
    sw      $14, 64($k0)
    sw      $15, 68($k0)
    sw      $16, 72($k0)
    sw      $17, 76($k0)
    sw      $18, 80($k0)
    sw      $19, 84($k0)
    sw      $20, 88($k0)
    sw      $21, 92($k0)
    sw      $22, 96($k0)
    sw      $23, 100($k0)
    sw      $24, 104($k0)
    sw      $25, 108($k0)
    sw      $27, 116($k0)
    sw      $28, 120($k0)
    sw      $29, 124($k0)
    sw      $30, 128($k0)
    sw      $31, 132($k0)
    mfhi    $8
    mflo    $9
    sw      $8, GUEST_TCB_HI($k0)
    sw      $9, GUEST_TCB_LO($k0)
    mfc0    $8, $12                  # SR (stack already pushed by the exception)
    mfc0    $9, $13                  # Cause
    mfc0    $10, $14                 # EPC
    mfc0    $11, $8                  # BadVaddr
    nop
    sw      $8, GUEST_TCB_SR($k0)
    sw      $9, GUEST_TCB_CAUSE($k0)
    sw      $10, GUEST_TCB_PC($k0)
    sw      $11, GUEST_TCB_BADVADDR($k0)
    lui     $sp, 0x8000
    ori     $sp, $sp, 0xE000         # exception stack
    jal     kernel_exception
    move    $a0, $k0

    lui     $k0, %hi(GUEST_PROCESS_BLOCK)
    lw      $k0, %lo(GUEST_PROCESS_BLOCK)($k0)
    nop
    lw      $8, GUEST_TCB_HI($k0)
    lw      $9, GUEST_TCB_LO($k0)
    lw      $10, GUEST_TCB_SR($k0)
    mthi    $8
    mtlo    $9
    mtc0    $10, $12                 # interrupts stay off until the rfe pops the stack
    lw      $1, 12($k0)
    lw      $2, 16($k0)
    lw      $3, 20($k0)
    lw      $4, 24($k0)
    lw      $5, 28($k0)
    lw      $6, 32($k0)
    lw      $7, 36($k0)
    lw      $8, 40($k0)
    lw      $9, 44($k0)
    lw      $10, 48($k0)
    lw      $11, 52($k0)
    lw      $12, 56($k0)
    lw      $13, 60($k0)
    lw      $14, 64($k0)
    lw      $15, 68($k0)
    lw      $16, 72($k0)
    lw      $17, 76($k0)
    lw      $18, 80($k0)
    lw      $19, 84($k0)
    lw      $20, 88($k0)
    lw      $21, 92($k0)
    lw      $22, 96($k0)
    lw      $23, 100($k0)
    lw      $24, 104($k0)
    lw      $25, 108($k0)
    lw      $27, 116($k0)
    lw      $28, 120($k0)
    lw      $29, 124($k0)
    lw      $30, 128($k0)
    lw      $31, 132($k0)
    lw      $k0, GUEST_TCB_PC($k0)
    nop
    jr      $k0
    rfe

# Call-table dispatchers: t1 = function number. A number outside the table or an empty
# slot is counted and returns -1.
    .globl  kernel_a0_dispatch
kernel_a0_dispatch:
    sltiu   $t0, $t1, KERNEL_A0_COUNT
    beq     $t0, $zero, kernel_bad_call
    li      $t2, 0xA0
    sll     $t0, $t1, 2
    lui     $t3, %hi(kernel_a0_table)
    addu    $t3, $t3, $t0
    lw      $t0, %lo(kernel_a0_table)($t3)
    nop
    beq     $t0, $zero, kernel_bad_call
    nop
    jr      $t0
    nop

    .globl  kernel_b0_dispatch
kernel_b0_dispatch:
    sltiu   $t0, $t1, KERNEL_B0_COUNT
    beq     $t0, $zero, kernel_bad_call
    li      $t2, 0xB0
    sll     $t0, $t1, 2
    lui     $t3, %hi(kernel_b0_table)
    addu    $t3, $t3, $t0
    lw      $t0, %lo(kernel_b0_table)($t3)
    nop
    beq     $t0, $zero, kernel_bad_call
    nop
    jr      $t0
    nop

    .globl  kernel_c0_dispatch
kernel_c0_dispatch:
    sltiu   $t0, $t1, KERNEL_C0_COUNT
    beq     $t0, $zero, kernel_bad_call
    li      $t2, 0xC0
    sll     $t0, $t1, 2
    lui     $t3, %hi(kernel_c0_table)
    addu    $t3, $t3, $t0
    lw      $t0, %lo(kernel_c0_table)($t3)
    nop
    beq     $t0, $zero, kernel_bad_call
    nop
    jr      $t0
    nop

# t2 = vector, t1 = number.
kernel_bad_call:
    lui     $t3, 0x8000
    lw      $t0, (GUEST_KSTATE_BAD_CALLS & 0xFFFF)($t3)
    nop
    addiu   $t0, $t0, 1
    sw      $t0, (GUEST_KSTATE_BAD_CALLS & 0xFFFF)($t3)
    sll     $t0, $t2, 16
    or      $t0, $t0, $t1
    sw      $t0, (GUEST_KSTATE_LAST_BAD_CALL & 0xFFFF)($t3)
    jr      $ra
    li      $v0, -1

# B0 10h ChangeThread(handle): SYSCALL 3 with a1 = the target TCB. A leaf without a stack
# frame, so that a thread resumed at its return address finds its own stack as it was.
# Returns 1 once the calling thread runs again, 0 for a handle outside the table or a thread
# that is not open. The handle is checked here, before the SYSCALL, so that the result is 0
# wherever SYSCALL 3 is served: a runtime that serves it natively refuses such a target by
# going on after the SYSCALL with every register as it was (v0 included).
    .globl  kernel_change_thread
kernel_change_thread:
    andi    $t0, $a0, 0xFFFF
    sltiu   $t1, $t0, GUEST_TCB_COUNT
    beq     $t1, $zero, 1f
    sll     $t1, $t0, 6
    sll     $t0, $t0, 7
    addu    $t0, $t0, $t1            # index * 192
    lui     $t1, %hi(GUEST_TCB_BASE_PTR)
    lw      $t1, %lo(GUEST_TCB_BASE_PTR)($t1)
    nop
    addu    $a1, $t1, $t0
    lw      $t0, GUEST_TCB_STATUS($a1)
    li      $t1, GUEST_TCB_IN_USE
    bne     $t0, $t1, 1f
    nop
    li      $a0, 3
    li      $v0, 1                   # the result also when a native thread switch resumes
    syscall 0                        # this thread at its return address with v0 as saved
    jr      $ra
    nop
1:  jr      $ra
    move    $v0, $zero

# kernel_boot_call(entry, sp, gp): runs a loaded program on its own stack and returns its v0.
    .globl  kernel_boot_call
kernel_boot_call:
    lui     $t0, %hi(kernel_boot_saved)
    sw      $sp, %lo(kernel_boot_saved)($t0)
    sw      $ra, %lo(kernel_boot_saved + 4)($t0)
    move    $t9, $a0
    move    $sp, $a1
    move    $gp, $a2
    move    $a0, $zero
    jalr    $t9
    move    $a1, $zero
    lui     $t0, %hi(kernel_boot_saved)
    lw      $sp, %lo(kernel_boot_saved)($t0)
    lw      $ra, %lo(kernel_boot_saved + 4)($t0)
    move    $gp, $zero
    jr      $ra
    nop

    .bss
    .align  2
kernel_boot_saved:
    .space  8
