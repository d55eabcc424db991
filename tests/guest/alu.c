/* ALU and memory checks: each result is stored in a table that the harness reads back. */
#include "guest.h"

static volatile unsigned results[16];
static unsigned bss_probe[8];

static unsigned mul_u(unsigned a, unsigned b) { return a * b; }

int main(void)
{
    unsigned i, sum = 0;
    for (i = 0; i < 8; ++i) sum |= bss_probe[i];   /* BSS must arrive zeroed */
    results[0] = sum;
    results[1] = mul_u(0x12345u, 0x6789u);
    results[2] = (unsigned)(-7) >> 3;
    results[3] = (unsigned)((int)-7 >> 1);
    results[4] = 1000003u / 7u;
    results[5] = 1000003u % 7u;
    results[6] = GUEST_RESULT_MAGIC;
    return (int)results[1];
}
