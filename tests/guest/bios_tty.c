/* Test BIOS kernel: TTY output into the ring of guest.h and the expansion-region UART
 * (putchar, puts; printf is in bios_printf.c) and the memory and string functions of the A0 table. */
#include "guest.h"
#include "bios_kernel.h"

/* The transmit register of channel A of the dual UART in expansion region 2, where
 * development BIOSes write their console: a console without the UART ignores the write. */
#define UART_THR_A 0x1F802023

/* A0 3Ch putchar(c): appends one character to the TTY ring and sends it to the UART; returns
 * c. */
int k_putchar(int c)
{
    unsigned int n = KW(GUEST_TTY_COUNT);
    *(volatile unsigned char*)(GUEST_TTY_BUFFER + n % GUEST_TTY_SIZE) = (unsigned char)c;
    KW(GUEST_TTY_COUNT) = n + 1;
    *(volatile unsigned char*)(0xA0000000u | UART_THR_A) = (unsigned char)c;
    return c;
}

/* A0 3Eh puts(s): the string and a newline; a null pointer prints "<NULL>". Returns 1. */
int k_puts(const char* s)
{
    if (!s) s = "<NULL>";
    while (*s) k_putchar(*s++);
    k_putchar('\n');
    return 1;
}

/* A0 2Ah memcpy(dst, src, n): returns dst. */
void* memcpy(void* dst, const void* src, unsigned int n)
{
    unsigned char* d = (unsigned char*)dst;
    const unsigned char* s = (const unsigned char*)src;
    if (!d || !s) return dst;
    while (n--) *d++ = *s++;
    return dst;
}

/* A0 2Bh memset(dst, c, n): returns dst. */
void* memset(void* dst, int c, unsigned int n)
{
    unsigned char* d = (unsigned char*)dst;
    if (!d) return dst;
    while (n--) *d++ = (unsigned char)c;
    return dst;
}

/* A0 28h bzero(dst, n). */
void* k_bzero(void* dst, unsigned int n) { return memset(dst, 0, n); }

/* A0 2Dh memcmp(a, b, n): <0, 0 or >0 as the first differing byte. */
int k_memcmp(const void* a, const void* b, unsigned int n)
{
    const unsigned char *x = (const unsigned char*)a, *y = (const unsigned char*)b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return (int)*x - (int)*y;
    return 0;
}

/* A0 1Bh strlen(s): 0 for a null pointer. */
int k_strlen(const char* s)
{
    int n = 0;
    if (!s) return 0;
    while (s[n]) ++n;
    return n;
}

/* A0 17h strcmp(a, b). */
int k_strcmp(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return (int)(unsigned char)*a - (int)(unsigned char)*b;
}
