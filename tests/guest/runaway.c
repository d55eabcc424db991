/* A program that runs off the rails on purpose, for runs that check how the runtime ends
 * them: after its TTY line it jumps to address 0 through a null function pointer, as a
 * program (or a BIOS whose boot failed) that jumps into memory without code does. A console
 * would execute whatever lies there; the runtime ends the guest's call chain, so the run
 * ends without a stop that the host asked for. It never returns to the BIOS.
 * Result slots: 1 the target it jumps to (0). */
#include "bios.h"

int main(void)
{
    void (*volatile target)(void) = 0;
    RESULT(1) = (unsigned int)target;
    bios_printf("runaway: jumping to %08x\n", RESULT(1));
    RESULT(0) = GUEST_RESULT_MAGIC;
    __asm__ volatile("jr %0\n\tnop" : : "r"(target));
    for (;;) {
    }
}
