/* Test BIOS kernel: the console printf (A0 3Fh), writing through k_putchar into the TTY ring. */
#include <stdarg.h>

#include "guest.h"
#include "bios_kernel.h"

#define PF_LEFT 1
#define PF_PLUS 2
#define PF_SPACE 4
#define PF_ALT 8
#define PF_ZERO 16

/* A0 3Fh printf(fmt, ...): the conversions d i u o x X p c s n %, the flags - + space # 0, a
 * width and a precision (digits or '*'), and the sizes h and l (l changes nothing). %p prints
 * as %x. An unknown conversion is shown as written. Returns the number of characters written.
 * One loop with a switch over the conversion, as a console BIOS's printf is: compiled at -O2
 * the switch becomes a jump table whose base is kept on the stack and reloaded for each
 * conversion (check_shapes.py checks that it still is). That takes putchar from another file:
 * a call whose clobbers the compiler cannot see leaves too few registers to keep the base in. */
int k_printf(const char* fmt, ...)
{
    va_list ap;
    int out = 0;
    va_start(ap, fmt);
    if (!fmt) fmt = "<NULL>";
    while (*fmt) {
        char c = *fmt++;
        unsigned int flags = 0, base = 10, value = 0;
        int width = 0, prec = -1, upper = 0, neg = 0, size = 0, n = 0, len, pad;
        const char* s = 0;
        char digits[24];
        char sign = 0;
        if (c != '%') {
            k_putchar(c);
            ++out;
            continue;
        }
        for (;; ++fmt) {
            if (*fmt == '-') flags |= PF_LEFT;
            else if (*fmt == '+') flags |= PF_PLUS;
            else if (*fmt == ' ') flags |= PF_SPACE;
            else if (*fmt == '#') flags |= PF_ALT;
            else if (*fmt == '0') flags |= PF_ZERO;
            else break;
        }
        if (*fmt == '*') {
            width = va_arg(ap, int);
            if (width < 0) {
                flags |= PF_LEFT;
                width = -width;
            }
            ++fmt;
        } else {
            while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
        }
        if (*fmt == '.') {
            ++fmt;
            prec = 0;
            if (*fmt == '*') {
                prec = va_arg(ap, int);
                ++fmt;
            } else {
                while (*fmt >= '0' && *fmt <= '9') prec = prec * 10 + (*fmt++ - '0');
            }
        }
        while (*fmt == 'l' || *fmt == 'h') {
            size += *fmt == 'l' ? 1 : -1;
            ++fmt;
        }
        c = *fmt;
        if (c) ++fmt;
        switch (c) {
        case 'd':
        case 'i': {
            int v = va_arg(ap, int);
            if (size < 0) v = (short)v;
            neg = v < 0;
            value = neg ? 0u - (unsigned int)v : (unsigned int)v;
            sign = neg ? '-' : (flags & PF_PLUS) ? '+' : (flags & PF_SPACE) ? ' ' : 0;
            break;
        }
        case 'u': value = va_arg(ap, unsigned int); break;
        case 'o':
            value = va_arg(ap, unsigned int);
            base = 8;
            break;
        case 'p':
        case 'x':
            value = va_arg(ap, unsigned int);
            base = 16;
            break;
        case 'X':
            value = va_arg(ap, unsigned int);
            base = 16;
            upper = 1;
            break;
        case 'c':
            digits[0] = (char)va_arg(ap, int);
            s = digits;
            n = 1;
            break;
        case 's':
            s = va_arg(ap, const char*);
            if (!s) s = "<NULL>";
            for (n = 0; s[n] && (prec < 0 || n < prec); ++n) {
            }
            break;
        case 'n': *va_arg(ap, int*) = out; continue;
        case '%':
            k_putchar('%');
            ++out;
            continue;
        case 0: continue;
        default:
            k_putchar('%');
            k_putchar(c);
            out += 2;
            continue;
        }
        if (!s) {
            const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
            if (size < 0 && c != 'd' && c != 'i') value &= 0xFFFF;
            do {
                digits[n++] = set[value % base];
                value /= base;
            } while (value && n < (int)sizeof digits);
            while (n < prec && n < (int)sizeof digits) digits[n++] = '0';
            if ((flags & PF_ALT) && base == 8 && digits[n - 1] != '0' && n < (int)sizeof digits) digits[n++] = '0';
            len = n + (sign ? 1 : 0) + ((flags & PF_ALT) && base == 16 ? 2 : 0);
        } else {
            len = n;
        }
        pad = (flags & PF_ZERO) && !(flags & PF_LEFT) && !s && prec < 0 ? '0' : ' ';
        if (!(flags & PF_LEFT) && pad == ' ')
            for (; width > len; --width, ++out) k_putchar(' ');
        if (sign) {
            k_putchar(sign);
            ++out;
        }
        if (!s && (flags & PF_ALT) && base == 16) {
            k_putchar('0');
            k_putchar(upper ? 'X' : 'x');
            out += 2;
        }
        if (pad == '0')
            for (; width > len; --width, ++out) k_putchar('0');
        if (s) {
            int i;
            for (i = 0; i < n; ++i, ++out) k_putchar(s[i]);
        } else {
            while (n) {
                k_putchar(digits[--n]);
                ++out;
            }
        }
        for (; width > len; --width, ++out) k_putchar(' ');
    }
    va_end(ap);
    return out;
}
