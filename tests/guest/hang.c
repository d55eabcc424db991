/* A program that stops making progress on purpose, for runs that check the watchdog: it
 * waits for three VBLANKs, leaves the VBLANK interrupt running, fills its result block and
 * prints its TTY line, then spins in hang_spin forever: a loop without a store or a call,
 * while the kernel keeps taking VBLANK interrupts underneath. It never returns, so the BIOS
 * never writes its FINISHED marker.
 * Result slots: 1 address of hang_spin, 2 kernel VBLANK count before the spin (at least 3). */
#include "bios.h"

#define KSTATE(a) (*(volatile unsigned int*)(a))

void hang_spin(void) __attribute__((noinline, noreturn));
void hang_spin(void)
{
    for (;;) __asm__ volatile("");
}

int main(void)
{
    unsigned int i, ev_vb;

    ev_vb = bios_open_event(GUEST_EV_CLASS_RCNT + 3, GUEST_EV_KIND_IRQ, GUEST_EV_MODE_READY, 0);
    bios_enable_event(ev_vb);
    bios_start_rcnt(GUEST_EV_CLASS_RCNT + 3);
    bios_exit_critical(); /* the BIOS starts the program inside a critical section */
    for (i = 0; i < 3; ++i) bios_wait_event(ev_vb);
    RESULT(1) = (unsigned int)hang_spin;
    RESULT(2) = KSTATE(GUEST_KSTATE_VBLANKS);
    bios_printf("hang: spinning at %08x\n", RESULT(1));
    RESULT(0) = GUEST_RESULT_MAGIC;
    hang_spin();
}
