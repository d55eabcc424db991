// Async-signal-safe formatting.
#include "diag/safe_format.h"

#include <cstdint>

namespace {

// Formats text into a fixed buffer while counting the length the whole text would need.
// safe_format gathers its arguments for safe_vformat, which walks the format, fetches each
// argument in the size its modifiers name and sends every character through put. The running state
// is this structure on the caller's stack, so calls share nothing.
struct Out {
    char* buf;
    size_t cap;
    size_t len;  // length of the full text, even past cap
};

void put(Out* o, char c)
{
    // Keeps one byte for the terminator: with cap 4, "hello" stores "hel" and len still reaches 5.
    // With cap 0 nothing is written.
    if (o->len + 1 < o->cap) o->buf[o->len] = c;
    ++o->len;
}

void put_padded(Out* o, const char* text, size_t n, int width, bool left, char pad)
{
    size_t fill = (width > 0 && (size_t)width > n) ? (size_t)width - n : 0;
    if (!left)
        for (size_t i = 0; i < fill; ++i) put(o, pad);
    for (size_t i = 0; i < n; ++i) put(o, text[i]);
    if (left)
        for (size_t i = 0; i < fill; ++i) put(o, ' ');
}

// Digits of v in the base, most significant first, into tmp; returns the count.
size_t digits(unsigned long long v, unsigned base, bool upper, char* tmp)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char rev[32];
    size_t n = 0;
    // The body runs once even for zero, which therefore prints as "0". Digits come out lowest
    // first and are reversed below.
    do {
        rev[n++] = set[v % base];
        v /= base;
    } while (v);
    for (size_t i = 0; i < n; ++i) tmp[i] = rev[n - 1 - i];
    return n;
}

} // namespace

int safe_vformat(char* out, size_t cap, const char* fmt, va_list ap)
{
    Out o = {out, cap, 0};
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            put(&o, *p);
            continue;
        }
        ++p;
        bool left = false;
        char pad = ' ';
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') pad = '0';
            else break;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        int longs = 0;
        while (*p == 'l') {
            ++longs;
            ++p;
        }
        // Left alignment overrides the zero flag, since zeros after a number would change its
        // value.
        if (left) pad = ' ';
        char tmp[40];
        switch (*p) {
        case '%': put(&o, '%'); break;
        case 'c': tmp[0] = (char)va_arg(ap, int); put_padded(&o, tmp, 1, width, left, ' '); break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            size_t n = 0;
            while (s[n]) ++n;
            put_padded(&o, s, n, width, left, ' ');
            break;
        }
        case 'd':
        case 'i': {
            long long v = longs >= 2 ? va_arg(ap, long long) : longs == 1 ? va_arg(ap, long) : va_arg(ap, int);
            // Negating in unsigned arithmetic also works for the lowest long long, whose magnitude
            // has no signed form.
            unsigned long long mag = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
            size_t n = 0;
            if (v < 0) tmp[n++] = '-';
            n += digits(mag, 10, false, tmp + n);
            // The sign goes before the zeros: -42 with %05d puts '-' and then pads "42" to 4,
            // giving "-0042".
            if (pad == '0' && v < 0 && width > 0) {
                put(&o, '-');
                put_padded(&o, tmp + 1, n - 1, width - 1, left, pad);
            } else {
                put_padded(&o, tmp, n, width, left, pad);
            }
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long v = longs >= 2   ? va_arg(ap, unsigned long long)
                                   : longs == 1 ? va_arg(ap, unsigned long)
                                                : va_arg(ap, unsigned int);
            size_t n = digits(v, *p == 'u' ? 10 : 16, *p == 'X', tmp);
            put_padded(&o, tmp, n, width, left, pad);
            break;
        }
        case 'p': {
            uintptr_t v = (uintptr_t)va_arg(ap, void*);
            size_t n = digits(v, 16, true, tmp);
            // A width or '-' in the format has no effect on a pointer.
            put_padded(&o, tmp, n, 16, false, '0');
            break;
        }
        // A lone '%' at the end of the format also lands here, before the loop could step past the
        // terminator. The text so far is discarded.
        default:
            if (cap > 0) out[0] = 0;
            return -1;
        }
    }
    if (cap > 0) out[o.len < cap ? o.len : cap - 1] = 0;
    return (int)o.len;
}

int safe_format(char* out, size_t cap, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = safe_vformat(out, cap, fmt, ap);
    va_end(ap);
    return n;
}
