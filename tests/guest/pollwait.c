/* A long VBLANK wait of the kind a BIOS intro makes, for runs that check the watchdog: with
 * the VBLANK line masked at the interrupt controller it polls I_STAT and acknowledges each
 * VBLANK itself, 300 times (five seconds at the console's rate), standing in one place
 * without a call all along; then it finishes. A wait for frames, not a hang.
 * Result slots: 1 VBLANKs polled (300). */
#include "bios.h"

#define POLLED_VBLANKS 300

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

int main(void)
{
    RESULT(1) = poll_vblanks(POLLED_VBLANKS);
    bios_printf("pollwait: polled %u vblanks\n", RESULT(1));
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
