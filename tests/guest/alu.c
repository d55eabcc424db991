/* ALU and memory checks: each result goes to the result block of guest.h, and the program
 * prints a summary line through the BIOS. */
#include "bios.h"

static unsigned bss_probe[8];
static volatile unsigned data_words[4] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u};

static unsigned mul_u(unsigned a, unsigned b) { return a * b; }

int main(void)
{
    unsigned i, sum = 0;
    volatile unsigned char* bytes = (volatile unsigned char*)data_words;
    volatile unsigned short* halves = (volatile unsigned short*)data_words;
    unsigned char copy[8];

    for (i = 0; i < 8; ++i) sum |= bss_probe[i]; /* BSS must arrive zeroed */
    RESULT(1) = sum;
    RESULT(2) = mul_u(0x12345u, 0x6789u);
    RESULT(3) = (unsigned)(-7) >> 3;
    RESULT(4) = (unsigned)((int)-7 >> 1);
    RESULT(5) = 1000003u / 7u;
    RESULT(6) = 1000003u % 7u;
    RESULT(7) = (unsigned)(-1000003 / 7);
    RESULT(8) = (unsigned)(-1000003 % 7);
    RESULT(9) = (unsigned)((long long)(int)0x7FFFFFFF * 3 >> 32); /* MULT high word */
    RESULT(10) = bytes[5];                   /* little-endian byte loads */
    RESULT(11) = (unsigned)(int)(signed char)bytes[11];
    RESULT(12) = halves[3];
    RESULT(13) = (unsigned)(int)(short)halves[5];
    bytes[0] = 0xA5;                         /* byte and halfword stores */
    halves[3] = 0x1234;
    RESULT(14) = data_words[0];
    RESULT(15) = data_words[1];
    bios_memcpy(copy, "korvina", 8);         /* A0 memcpy / memcmp / strlen / memset */
    RESULT(16) = (unsigned)bios_memcmp(copy, "korvina", 8);
    RESULT(17) = (unsigned)bios_strlen((const char*)copy);
    bios_memset(copy, 'z', 3);
    RESULT(18) = copy[0] | copy[2] << 8 | copy[3] << 16;
    RESULT(19) = (unsigned)bios_strcmp("abc", "abd") >> 31; /* negative */
    bios_printf("alu: mul %x div %u rem %u neg %d [%5s] [%04x] %c%%\n", RESULT(2), RESULT(5), RESULT(6),
                -42, "ok", 0xbe, '!');
    RESULT(20) = bios_bad_b0_call();         /* an empty table slot answers -1 */
    RESULT(0) = GUEST_RESULT_MAGIC;
    bios_puts("alu: done");
    return (int)RESULT(2);
}
