/* Native overlay test program: copies the overlay image (ovl_overlay.c) to OVL_BASE, above its
 * own text, and calls it through its table: plain calls, calls that call back into the
 * program, a word of the overlay patched and restored between calls, and a function that
 * writes into its own code. Every result goes to the result block:
 * 1 sum, 2 mix, 3 apply, 4 fill checksum, 5 fill buffer checksum, 6 constant as loaded,
 * 7 constant after the patch, 8 constant after the restore, 9 selfpatch (twice, xor),
 * 10 callback count, 11 rounds. */
#include "bios.h"
#include "ovl_overlay.h"

#define ROUNDS 40

extern const unsigned char ovl_image[], ovl_image_end[];

static unsigned data_words[64];
static unsigned char buffer[96];
static unsigned callbacks;

static unsigned callback(unsigned x)
{
    ++callbacks;
    return (x << 3) ^ (x >> 5) ^ 0x9E3779B9u;
}

static void load_overlay(void)
{
    volatile unsigned* dst = (volatile unsigned*)OVL_BASE;
    const unsigned* src = (const unsigned*)ovl_image;
    unsigned i, n = (unsigned)(ovl_image_end - ovl_image + 3) / 4;
    for (i = 0; i < n; ++i) dst[i] = src[i];
}

/* The word of `constant` that loads its result (the instruction or its delay slot). */
static volatile unsigned* constant_word(const struct OvlTable* t)
{
    volatile unsigned* w = (volatile unsigned*)(void*)t->constant;
    return w[0] == OVL_CONSTANT_WORD ? w : &w[1];
}

int main(void)
{
    const struct OvlTable* t = (const struct OvlTable*)OVL_BASE;
    unsigned i, sum = 0, mix = 0, apply = 0, fill = 0, bufsum = 0, self = 0;
    volatile unsigned* word;

    for (i = 0; i < 64; ++i) data_words[i] = i * 0x01010101u + 7u;
    load_overlay();
    for (i = 0; i < ROUNDS; ++i) {
        data_words[i & 63] ^= sum;
        sum += t->sum(data_words, 64);
        mix ^= t->mix(sum + i, (i & 7) + 3);
        apply += t->apply(callback, i + mix);
        fill += t->fill(buffer, sizeof buffer, sum ^ i);
    }
    for (i = 0; i < sizeof buffer; ++i) bufsum = bufsum * 31u + buffer[i];
    RESULT(1) = sum;
    RESULT(2) = mix;
    RESULT(3) = apply;
    RESULT(4) = fill;
    RESULT(5) = bufsum;
    RESULT(6) = t->constant();
    word = constant_word(t);
    *word = (OVL_CONSTANT_WORD & 0xFFFF0000u) | 0x5678u; /* the overlay's code changes after loading */
    RESULT(7) = t->constant();
    *word = OVL_CONSTANT_WORD;
    RESULT(8) = t->constant();
    self = t->selfpatch();
    self ^= t->selfpatch();
    RESULT(9) = self;
    RESULT(10) = callbacks;
    RESULT(11) = ROUNDS;
    bios_printf("ovl: sum %x mix %x apply %x fill %x const %x/%x/%x\n", sum, mix, apply, fill, RESULT(6), RESULT(7),
                RESULT(8));
    RESULT(0) = GUEST_RESULT_MAGIC;
    bios_puts("ovl: done");
    return (int)sum;
}
