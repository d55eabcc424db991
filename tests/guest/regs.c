/* Every register the interrupted code holds survives the kernel's exception entry and
 * return: r2..r25, r28, r30, r31, HI and LO are filled with patterns while timer 2
 * interrupts (regs_irq.S).
 * Result slots: 1 mask of registers that changed (bit n = rn; bit 26 HI, bit 27 LO; 0
 * expected), 2 interrupts taken meanwhile (at least 1; how many depends on where the CPU
 * takes them, so the TTY line does not show the number), 3 sp unchanged (1). */
#include "bios.h"

void regs_across_irq(unsigned int* dump);

static unsigned int dump[34];

int main(void)
{
    static const unsigned char regs[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 30, 31};
    unsigned int i, changed = 0, sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));

    bios_exit_critical(); /* the BIOS starts the program inside a critical section */
    bios_set_rcnt(GUEST_EV_CLASS_RCNT + 2, 100, 0x0258);
    bios_start_rcnt(GUEST_EV_CLASS_RCNT + 2);
    regs_across_irq(dump);
    bios_stop_rcnt(GUEST_EV_CLASS_RCNT + 2);
    RESULT(2) = *(volatile unsigned int*)GUEST_KSTATE_TIMER(2);

    for (i = 0; i < sizeof regs; ++i) {
        unsigned int r = regs[i];
        if (dump[r] != ((r * 0x01010101u) ^ 0x5A5A0000u)) changed |= 1u << r;
    }
    if (dump[32] != ((3 * 0x01010101u) ^ 0x5A5A0000u)) changed |= 1u << 26;
    if (dump[33] != ((5 * 0x01010101u) ^ 0x5A5A0000u)) changed |= 1u << 27;
    RESULT(1) = changed;
    RESULT(3) = dump[29] + 48 == sp; /* regs_across_irq runs with a 48-byte frame */
    bios_printf("regs: changed mask %08x, %s\n", changed, RESULT(2) ? "interrupted" : "never interrupted");
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
