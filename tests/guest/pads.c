/* Controller polling once per frame, for runs that script host input: it waits for each
 * VBLANK, polls both controller slots the way a pad driver does (register by register, the
 * acknowledge seen as I_STAT bit 7 with the line masked) and prints a TTY line whenever the
 * answer of either slot changes:
 *   "pads: frame <n> p1 <id> <buttons> p2 <id> <buttons>"
 * with the ID byte (ff when nothing answered) and the active-low button word (ffff when
 * none is pressed) in hex. It returns after PADS_FRAMES frames.
 * Result slots: 1 lines printed, 2 frames polled. */
#include "bios.h"

#include "guest_sio.h"

#define PADS_FRAMES 120

/* Polls one slot: the ID byte in *id (ff when nothing answered) and the button word. */
static unsigned int poll(unsigned int slot, unsigned int* id)
{
    static const unsigned char tx[5] = {0x01, 0x42, 0, 0, 0};
    unsigned char rx[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned int i = sio_exchange(slot, tx, rx, 5);
    *id = i >= 2 ? rx[1] : 0xFF;
    return i == 5 ? (unsigned int)(rx[3] | rx[4] << 8) : 0xFFFFu;
}

int main(void)
{
    unsigned int frame, ev_vb, id1, id2, b1, b2, last1 = 0, last2 = 0, lastid1 = 0, lastid2 = 0, lines = 0;

    I_MASK = I_MASK & ~0x80u; /* the driver polls: no interrupt handler */
    sio_init();
    ev_vb = bios_open_event(GUEST_EV_CLASS_RCNT + 3, GUEST_EV_KIND_IRQ, GUEST_EV_MODE_READY, 0);
    bios_enable_event(ev_vb);
    bios_start_rcnt(GUEST_EV_CLASS_RCNT + 3);
    bios_exit_critical(); /* the BIOS starts the program inside a critical section */
    for (frame = 0; frame < PADS_FRAMES; ++frame) {
        bios_wait_event(ev_vb);
        b1 = poll(0, &id1);
        b2 = poll(1, &id2);
        if (frame == 0 || b1 != last1 || b2 != last2 || id1 != lastid1 || id2 != lastid2) {
            bios_printf("pads: frame %u p1 %x %x p2 %x %x\n", frame, id1, b1, id2, b2);
            ++lines;
        }
        last1 = b1;
        last2 = b2;
        lastid1 = id1;
        lastid2 = id2;
    }
    RESULT(1) = lines;
    RESULT(2) = frame;
    RESULT(0) = GUEST_RESULT_MAGIC;
    bios_puts("pads: done");
    return 0;
}
