/* The overlay of ovl.exe: where it runs and the functions its table lists, in table order. */
#ifndef KORV_OVL_OVERLAY_H
#define KORV_OVL_OVERLAY_H

#define OVL_BASE 0x80100000u

typedef unsigned (*ovl_callback)(unsigned);

struct OvlTable {
    unsigned (*sum)(const unsigned* data, unsigned n);   /* loads, ALU, multiply, an inner call */
    unsigned (*mix)(unsigned a, unsigned b);             /* divide, shifts, byte and halfword stores */
    unsigned (*apply)(ovl_callback cb, unsigned x);      /* calls back into the program twice */
    unsigned (*fill)(unsigned char* dst, unsigned n, unsigned seed); /* stores into the caller's buffer */
    unsigned (*constant)(void);                          /* returns 0x1234 (a word the program patches) */
    unsigned (*selfpatch)(void);                         /* rewrites one of its own words (same value) */
};

#define OVL_CONSTANT_WORD 0x24021234u /* addiu v0, zero, 0x1234 */

#endif
