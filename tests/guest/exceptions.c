/* Exceptions that the kernel records and skips: arithmetic overflow (ADD, ADDI, SUB), BREAK,
 * and address errors on loads and stores, one of them in a branch delay slot. Each case
 * stores the address of its faulting instruction in the result block so that the harness
 * can compare it with the kernel's exception records.
 * Result slots: 1..3 destinations left unchanged by the overflows, 4 a plain ADD, 5 count
 * of records after all cases, 6.. the faulting instruction addresses in order. */
#include "bios.h"

#define KSTATE(a) (*(volatile unsigned int*)(a))

int main(void)
{
    unsigned int r, at, base = 0x80100000;

    bios_exit_critical(); /* the BIOS starts the program inside a critical section */

    /* ADD overflow: the destination keeps its old value. */
    __asm__ volatile(".set push\n.set noreorder\n"
                     "  la    %1, 1f\n"
                     "  move  %0, %4\n"
                     "1: add  %0, %2, %3\n"
                     ".set pop\n"
                     : "=&r"(r), "=&r"(at)
                     : "r"(0x7FFFFFFF), "r"(1), "r"(0x11111111));
    RESULT(1) = r;
    RESULT(6) = at;

    /* ADDI overflow. */
    __asm__ volatile(".set push\n.set noreorder\n"
                     "  la    %1, 1f\n"
                     "  move  %0, %3\n"
                     "1: addi %0, %2, 1\n"
                     ".set pop\n"
                     : "=&r"(r), "=&r"(at)
                     : "r"(0x7FFFFFFF), "r"(0x22222222));
    RESULT(2) = r;
    RESULT(7) = at;

    /* SUB overflow: most negative minus one. */
    __asm__ volatile(".set push\n.set noreorder\n"
                     "  la    %1, 1f\n"
                     "  move  %0, %4\n"
                     "1: sub  %0, %2, %3\n"
                     ".set pop\n"
                     : "=&r"(r), "=&r"(at)
                     : "r"(0x80000000), "r"(1), "r"(0x33333333));
    RESULT(3) = r;
    RESULT(8) = at;

    /* ADD without overflow traps nothing. */
    __asm__ volatile("add %0, %1, %2" : "=r"(r) : "r"(-5), "r"(7));
    RESULT(4) = r;

    /* BREAK. */
    __asm__ volatile(".set push\n.set noreorder\n"
                     "  la    %0, 1f\n"
                     "1: break 0x77\n"
                     ".set pop\n"
                     : "=r"(at));
    RESULT(9) = at;

    /* Unaligned word load: AdEL, BadVaddr = the address, destination unchanged. */
    __asm__ volatile(".set push\n.set noreorder\n"
                     "  la    %1, 1f\n"
                     "  li    %0, 0x44444444\n"
                     "1: lw   %0, 2(%2)\n"
                     "  nop\n"
                     ".set pop\n"
                     : "=&r"(r), "=&r"(at)
                     : "r"(base));
    RESULT(10) = at;
    RESULT(11) = r;

    /* Unaligned halfword store: AdES. */
    __asm__ volatile(".set push\n.set noreorder\n"
                     "  la    %0, 1f\n"
                     "1: sh   $zero, 5(%1)\n"
                     ".set pop\n"
                     : "=&r"(at)
                     : "r"(base));
    RESULT(12) = at;

    /* Unaligned load in a taken branch's delay slot: EPC names the branch, Cause.BD is set,
     * and the kernel resumes after the slot, which is also the branch target here. */
    __asm__ volatile(".set push\n.set noreorder\n"
                     "  la    %1, 1f\n"
                     "  li    %0, 0x55555555\n"
                     "1: beq  $zero, $zero, 2f\n"
                     "  lw    %0, 1(%2)\n"
                     "2: nop\n"
                     ".set pop\n"
                     : "=&r"(r), "=&r"(at)
                     : "r"(base));
    RESULT(13) = at;
    RESULT(14) = r;

    RESULT(5) = KSTATE(GUEST_KSTATE_EXC_COUNT);
    bios_printf("exceptions: %u recorded\n", RESULT(5));
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
