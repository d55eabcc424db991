/* Native overlay test program: copies the overlay image (ovl_overlay.c) to OVL_BASE, above its
 * own text, and calls it through its table: plain calls, calls that call back into the
 * program, a word of the overlay patched and restored between calls, and a function that
 * writes into its own code. Every result goes to the result block:
 * 1 sum, 2 mix, 3 apply, 4 fill checksum, 5 fill buffer checksum, 6 constant as loaded,
 * 7 constant after the patch, 8 constant after the restore, 9 selfpatch (twice, xor),
 * 10 callback count, 11 rounds.
 *
 * Disc form: booted from its disc (ovl_disc.cue), the program reads the overlay from the file
 * OVERLAY.BIN into OVL_BASE by CD-ROM DMA, as a game loads an overlay once it runs, and then
 * calls it in rounds without end (no patches: the overlay's code stays as loaded). Every
 * DISC_REPORT rounds it prints "ovl: round <n> sum <x> ..." and stores the round in slot 12
 * and the sum in slot 13; the line of a given round is the same however the overlay runs. */
#include "bios.h"
#include "ovl_overlay.h"

#define ROUNDS 40
#define DISC_REPORT 2048

static unsigned char cd_sector[2048] __attribute__((aligned(4)));
#define CD_SCRATCH ((unsigned int)cd_sector)
#include "guest_cdread.h"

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

/* Reads OVERLAY.BIN from the disc to OVL_BASE in whole sectors by DMA (the rest of its last
 * sector is the disc's zero padding); its size, 0 when any step fails. */
static unsigned read_overlay_from_disc(void)
{
    const unsigned char* pvd = (const unsigned char*)CD_SCRATCH;
    unsigned lba, size;
    unsigned char mode = 0x80;
    if (!cd_command2(0x0A, 0, 0) || cd_command(0x0E, &mode, 1) != 3) return 0;
    if (!cd_read(16, 2048, CD_SCRATCH, 0) || pvd[0] != 1 || pvd[1] != 'C') return 0;
    if (!cd_find(le32(pvd + 156 + 2), le32(pvd + 156 + 10), "OVERLAY.BIN", &lba, &size)) return 0;
    if (size == 0 || size > 0x10000u) return 0;
    return cd_read(lba, (size + 2047) & ~2047u, OVL_BASE, 1) ? size : 0;
}

static int disc_main(void)
{
    const struct OvlTable* t = (const struct OvlTable*)OVL_BASE;
    unsigned i, round, sum = 0, mix = 0, apply = 0, fill = 0, size;

    for (i = 0; i < 64; ++i) data_words[i] = i * 0x01010101u + 7u;
    size = read_overlay_from_disc();
    if (!size) {
        bios_puts("ovl: OVERLAY.BIN could not be read from the disc");
        return -1;
    }
    bios_printf("ovl: overlay read from the disc (%u bytes)\n", size);
    for (round = 1;; ++round) {
        data_words[round & 63] ^= sum;
        sum += t->sum(data_words, 64);
        mix ^= t->mix(sum + round, (round & 7) + 3);
        apply += t->apply(callback, round + mix);
        fill += t->fill(buffer, sizeof buffer, sum ^ round);
        sum ^= t->constant();
        if (round % DISC_REPORT == 0) {
            RESULT(12) = round;
            RESULT(13) = sum;
            bios_printf("ovl: round %u sum %x mix %x apply %x fill %x\n", round, sum, mix, apply, fill);
        }
    }
}

int main(void)
{
    const struct OvlTable* t = (const struct OvlTable*)OVL_BASE;
    unsigned i, sum = 0, mix = 0, apply = 0, fill = 0, bufsum = 0, self = 0;
    volatile unsigned* word;

    if (IO32(GUEST_KSTATE_BOOT_SOURCE) == GUEST_BOOT_FROM_DISC) return disc_main();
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
