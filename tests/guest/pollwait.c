/* Long waits of the kinds a BIOS intro makes, for runs that check the watchdog; neither is a
 * hang, and each finishes:
 * 1. a VBLANK wait: with the VBLANK line masked at the interrupt controller it polls I_STAT and
 *    acknowledges each VBLANK itself, 300 times (five seconds at the console's rate), standing
 *    in one place without a call all along;
 * 2. a wait on devices, as a drive or sound check makes: with interrupts on (the kernel takes
 *    the VBLANKs underneath and counts them) it polls the CD-ROM drive's and the SPU's status
 *    registers, 240 VBLANKs long (four seconds), without a store or a call.
 * Result slots: 1 VBLANKs polled (300), 2 kernel VBLANKs seen while polling the devices (240 or
 * a few more), 3 device status reads of that wait (non-zero). */
#include "bios.h"

#define POLLED_VBLANKS 300
#define DEVICE_WAIT_VBLANKS 240

#define KSTATE(a) (*(volatile unsigned int*)(a))
#define CD_STATUS (*(volatile unsigned char*)0x1F801800)
#define SPU_STATUS (*(volatile unsigned short*)0x1F801DAE)

static unsigned int poll_vblanks(unsigned int n) __attribute__((noinline));
static unsigned int poll_vblanks(unsigned int n)
{
    unsigned int mask = I_MASK, seen = 0;
    I_MASK = mask & ~1u;
    I_STAT = ~1u;
    while (seen < n) {
        while (!(I_STAT & 1)) {
        }
        I_STAT = ~1u;
        ++seen;
    }
    I_MASK = mask;
    return seen;
}

/* Reads both devices' status until the kernel has counted n more VBLANKs; the number of
 * reads. */
static unsigned int poll_devices(unsigned int n) __attribute__((noinline));
static unsigned int poll_devices(unsigned int n)
{
    unsigned int start = KSTATE(GUEST_KSTATE_VBLANKS), reads = 0, sink = 0;
    while (KSTATE(GUEST_KSTATE_VBLANKS) - start < n) {
        sink += CD_STATUS;
        sink += SPU_STATUS;
        reads += 2;
    }
    return reads + (sink & 0);
}

int main(void)
{
    unsigned int ev_vb, reads;

    RESULT(1) = poll_vblanks(POLLED_VBLANKS);
    bios_printf("pollwait: polled %u vblanks\n", RESULT(1));
    ev_vb = bios_open_event(GUEST_EV_CLASS_RCNT + 3, GUEST_EV_KIND_IRQ, GUEST_EV_MODE_READY, 0);
    bios_enable_event(ev_vb);
    bios_start_rcnt(GUEST_EV_CLASS_RCNT + 3);
    I_MASK = I_MASK | 1u;
    bios_exit_critical(); /* the BIOS starts the program inside a critical section */
    RESULT(2) = KSTATE(GUEST_KSTATE_VBLANKS);
    reads = poll_devices(DEVICE_WAIT_VBLANKS);
    RESULT(2) = KSTATE(GUEST_KSTATE_VBLANKS) - RESULT(2);
    RESULT(3) = reads;
    bios_printf("pollwait: polled the devices for %u vblanks\n", RESULT(2) >= DEVICE_WAIT_VBLANKS ? DEVICE_WAIT_VBLANKS : RESULT(2));
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
