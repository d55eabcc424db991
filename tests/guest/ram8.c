/* RAM size as a program sees it: a word stored at 0x807F0320 lands on the result slot 200
 * (0x801F0320) when RAM is 2 MiB and mirrored, and in RAM of its own with 8 MiB.
 * Slots: 1 slot 200 after the store above 2 MiB, 2 the word read back from 0x807F0320,
 * 3 a word stored and read back at 0x805F0324 (beyond 2 MiB; slot 201 when mirrored). */
#include "bios.h"

#define HIGH_MIRROR ((volatile unsigned*)0x807F0320)
#define MIDDLE ((volatile unsigned*)0x805F0324)

int main(void)
{
    RESULT(200) = 0x11111111u;
    *HIGH_MIRROR = 0x22222222u;
    RESULT(1) = RESULT(200);
    RESULT(2) = *HIGH_MIRROR;
    *MIDDLE = 0x33333333u;
    RESULT(3) = *MIDDLE;
    bios_printf("ram8: slot %x high %x\n", RESULT(1), RESULT(2));
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
