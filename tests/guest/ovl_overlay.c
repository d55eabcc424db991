/* The overlay of ovl.exe (see ovl_overlay.h): plain functions over the caller's data, with no
 * BIOS calls of their own, linked at OVL_BASE with the table first. */
#include "ovl_overlay.h"

static unsigned __attribute__((noinline)) rotl(unsigned v, unsigned s)
{
    s &= 31;
    return s ? (v << s) | (v >> (32 - s)) : v;
}

static unsigned ovl_sum(const unsigned* data, unsigned n)
{
    unsigned h = 0x811C9DC5u, i;
    for (i = 0; i < n; ++i) {
        h ^= data[i];
        h *= 16777619u;
        h += rotl(h, i | 1);
    }
    return h;
}

static unsigned ovl_mix(unsigned a, unsigned b)
{
    volatile unsigned char bytes[8];
    volatile unsigned short* halves = (volatile unsigned short*)bytes;
    unsigned q = b ? a / b : 0, r = b ? a % b : a;
    int s = (int)(a ^ b) >> 7;
    bytes[0] = (unsigned char)a;
    bytes[1] = (unsigned char)(b >> 3);
    halves[1] = (unsigned short)(q + r);
    halves[2] = (unsigned short)s;
    bytes[7] = (unsigned char)(q >> 11);
    return (unsigned)bytes[0] + ((unsigned)bytes[1] << 8) + ((unsigned)halves[1] << 16) + halves[2] * 7u +
           (unsigned)(short)halves[3] + (unsigned)s;
}

static unsigned ovl_apply(ovl_callback cb, unsigned x)
{
    unsigned r = cb(x);
    r += cb(r ^ 0x55u);
    return r * 3u + x;
}

static unsigned ovl_fill(unsigned char* dst, unsigned n, unsigned seed)
{
    unsigned i, acc = 0;
    for (i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        dst[i] = (unsigned char)(seed >> 16);
        acc += dst[i];
    }
    return acc;
}

static unsigned __attribute__((noinline)) ovl_constant(void) { return 0x1234u; }

static unsigned ovl_selfpatch(void)
{
    volatile unsigned* own = (volatile unsigned*)(void*)ovl_selfpatch;
    unsigned v = own[1];
    own[1] = v; /* the same word again: a write into the running function's own code */
    return v ^ 0xA5A5A5A5u;
}

const struct OvlTable ovl_table __attribute__((section(".ovl_table"), used)) = {
    ovl_sum, ovl_mix, ovl_apply, ovl_fill, ovl_constant, ovl_selfpatch,
};
