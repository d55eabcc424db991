/* Test BIOS kernel: TTY output into the ring of guest.h (putchar, puts, a small printf) and
 * the memory and string functions of the A0 table. */
#include <stdarg.h>

#include "guest.h"
#include "bios_kernel.h"

/* A0 3Ch putchar(c): appends one character to the TTY ring; returns c. */
int k_putchar(int c)
{
    unsigned int n = KW(GUEST_TTY_COUNT);
    *(volatile unsigned char*)(GUEST_TTY_BUFFER + n % GUEST_TTY_SIZE) = (unsigned char)c;
    KW(GUEST_TTY_COUNT) = n + 1;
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

static int put_number(unsigned int v, unsigned int base, int upper, int width, char pad, int negative)
{
    char digits[12];
    int n = 0, out = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[n++] = set[v % base];
        v /= base;
    } while (v);
    if (negative && pad == '0') {
        k_putchar('-');
        ++out;
    }
    for (width -= n + (negative ? 1 : 0); width > 0; --width, ++out) k_putchar(pad);
    if (negative && pad != '0') {
        k_putchar('-');
        ++out;
    }
    while (n) {
        k_putchar(digits[--n]);
        ++out;
    }
    return out;
}

/* A0 3Fh printf(fmt, ...): %d %i %u %x %X %p %c %s %%, an optional '0' flag and a width, an
 * 'l' size that changes nothing. Returns the number of characters written. */
int k_printf(const char* fmt, ...)
{
    va_list ap;
    int out = 0;
    va_start(ap, fmt);
    if (!fmt) fmt = "<NULL>";
    while (*fmt) {
        char c = *fmt++, pad = ' ';
        int width = 0;
        if (c != '%') {
            k_putchar(c);
            ++out;
            continue;
        }
        if (*fmt == '0') {
            pad = '0';
            ++fmt;
        }
        while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
        if (*fmt == 'l') ++fmt;
        c = *fmt;
        if (c) ++fmt;
        switch (c) {
        case 'd':
        case 'i': {
            int v = va_arg(ap, int);
            out += put_number(v < 0 ? 0u - (unsigned int)v : (unsigned int)v, 10, 0, width, pad, v < 0);
            break;
        }
        case 'u': out += put_number(va_arg(ap, unsigned int), 10, 0, width, pad, 0); break;
        case 'x':
        case 'p': out += put_number(va_arg(ap, unsigned int), 16, 0, width, pad, 0); break;
        case 'X': out += put_number(va_arg(ap, unsigned int), 16, 1, width, pad, 0); break;
        case 'c':
            k_putchar(va_arg(ap, int));
            ++out;
            break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            int len = 0;
            if (!s) s = "<NULL>";
            while (s[len]) ++len;
            for (width -= len; width > 0; --width, ++out) k_putchar(' ');
            while (*s) {
                k_putchar(*s++);
                ++out;
            }
            break;
        }
        case '%':
            k_putchar('%');
            ++out;
            break;
        case 0: break;
        default: /* unknown conversion: shown as written */
            k_putchar('%');
            k_putchar(c);
            out += 2;
            break;
        }
    }
    va_end(ap);
    return out;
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
