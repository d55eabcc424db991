/* Drawing through GP0: one scene of a flat triangle, a shaded triangle, a flat quad, a
 * line, a textured sprite and a raw-textured quad (from a 16 x 16 15-bit texture uploaded
 * to VRAM), drawn twice: at draw offset (0, 0) by I/O writes to GP0, and at draw offset
 * (0, 128) by DMA channel 2 walking an ordering table. Both copies must be identical.
 * Result slots: 1 words written to GP0 by I/O, 2 primitives linked into the ordering table,
 * 3 DMA finished (1), 4 pixel (20, 20) read back, 5 pixel (20, 148) read back, 6 GPUSTAT at
 * the end. */
#include "gpu_io.h"

#define SCENE_WORDS 64
#define TEX_X 640
#define TEX_PAGE (TEX_X / 64 | 2 << 7) /* 15-bit texels */

/* One primitive of the scene: its GP0 words. */
struct Prim {
    unsigned int count;
    unsigned int words[12];
};

static struct Prim scene[8];
static unsigned int scene_count;
/* DMA packets: header word then the primitive's words. */
static unsigned int packets[8][13];
static unsigned int ot[8];

static void add(unsigned int n, const unsigned int* w)
{
    unsigned int i;
    struct Prim* p = &scene[scene_count++];
    p->count = n;
    for (i = 0; i < n; ++i) p->words[i] = w[i];
}

static void build_scene(void)
{
    const unsigned int flat_tri[] = {0x200000FF, XY(10, 10), XY(60, 10), XY(10, 60)};
    const unsigned int shaded_tri[] = {0x300000FF, XY(70, 10), 0x0000FF00, XY(120, 10), 0x00FF0000, XY(70, 60)};
    const unsigned int quad[] = {0x28C0C0C0, XY(10, 70), XY(40, 70), XY(10, 90), XY(40, 90)};
    const unsigned int line[] = {0x4000FFFF, XY(50, 70), XY(120, 92)};
    const unsigned int page[] = {0xE1000000 | TEX_PAGE};
    const unsigned int sprite[] = {0x64808080, XY(80, 64), 0x00000000, XY(16, 16)};
    const unsigned int raw_quad[] = {0x2D808080, XY(100, 64), 0x00000000, XY(116, 64), TEX_PAGE << 16 | 0x000F,
                                     XY(100, 80), 0x00000F00, XY(116, 80), 0x00000F0F};
    add(4, flat_tri);
    add(6, shaded_tri);
    add(5, quad);
    add(3, line);
    add(1, page);
    add(4, sprite);
    add(9, raw_quad);
}

static void gp0_words(const unsigned int* w, unsigned int n)
{
    while (n--) GP0 = *w++;
}

static unsigned int read_pixel(unsigned int x, unsigned int y)
{
    GP0 = 0x01000000; /* clear the texture cache: nothing pending */
    GP0 = 0xC0000000;
    GP0 = XY(x, y);
    GP0 = XY(1, 1);
    return GPUREAD & 0xFFFF;
}

int main(void)
{
    unsigned int i, j, x, y, io_words = 0;
    const unsigned int setup[] = {0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000, 0xE6000000};

    DPCR = DPCR | 0x08000800; /* DMA channels 2 and 6 on */
    GP1 = 0x00000000;         /* GPU reset */
    GP1 = 0x03000000; /* display on */
    gp0_words(setup, 4);
    io_words += 4;

    /* Texture: 16 x 16 texels at (TEX_X, 0), no texel is 0 (transparent). */
    GP0 = 0xA0000000;
    GP0 = XY(TEX_X, 0);
    GP0 = XY(16, 16);
    io_words += 3;
    for (y = 0; y < 16; ++y) {
        for (x = 0; x < 16; x += 2) {
            unsigned int a = (x * 2) | (y * 2) << 5 | 10u << 10;
            unsigned int b = ((x + 1) * 2) | (y * 2) << 5 | 10u << 10;
            GP0 = a | b << 16;
            ++io_words;
        }
    }

    /* Backgrounds (fills take absolute coordinates). */
    GP0 = 0x02400000;
    GP0 = XY(0, 0);
    GP0 = XY(128, 96);
    GP0 = 0x02400000;
    GP0 = XY(0, 128);
    GP0 = XY(128, 96);
    io_words += 6;

    build_scene();

    /* Copy 1: I/O writes at offset (0, 0). */
    for (i = 0; i < scene_count; ++i) {
        gp0_words(scene[i].words, scene[i].count);
        io_words += scene[i].count;
    }

    /* Copy 2: the same primitives through an ordering table at offset (0, 128); the offset
     * command is the first packet. Slot n - 1 is drawn first. */
    ot_clear(ot, 8);
    for (i = 0; i <= scene_count; ++i) {
        unsigned int slot = 7 - i;
        unsigned int* p = packets[i];
        if (i == 0) {
            p[0] = 1u << 24;
            p[1] = 0xE5000000 | 128 << 11;
        } else {
            const struct Prim* s = &scene[i - 1];
            p[0] = s->count << 24;
            for (j = 0; j < s->count; ++j) p[1 + j] = s->words[j];
        }
        p[0] |= ot[slot] & 0xFFFFFF;
        ot[slot] = (unsigned int)p & 0xFFFFFF;
    }
    GP1 = 0x04000002;
    DMA_MADR(2) = (unsigned int)&ot[7];
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401;
    RESULT(3) = dma_wait(2);
    GP1 = 0x04000000;

    RESULT(1) = io_words;
    RESULT(2) = scene_count + 1;
    RESULT(4) = read_pixel(20, 20);
    RESULT(5) = read_pixel(20, 148);
    RESULT(6) = GPUSTAT;
    bios_printf("gpu: %u words by I/O, %u packets by DMA, pixel %04x %04x\n", RESULT(1), RESULT(2), RESULT(4),
                RESULT(5));
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
