/* A game-like 3D frame loop: every frame an 8 x 8 field of spinning cubes (64 cubes, 768
 * triangles) is transformed with the GTE (RTPT), back faces are culled with NCLIP, each kept
 * triangle gets its depth from AVSZ3 and goes into a 256-entry ordering table as a flat
 * triangle packet; the table (cleared by DMA channel 6) is sent to the GPU as one linked
 * list by DMA channel 2, into one of two buffers that are flipped at each VBLANK. It runs
 * until the harness stops it (SCENE_FRAMES frames at most). Result slots: 1 frames drawn,
 * 2 triangles drawn in the last frame, 3 DMA transfers that finished. */
#include "gpu_io.h"

#define SCENE_FRAMES 1000000u
#define OT_LEN 256
#define CUBES 64
#define TRIS (CUBES * 12)

#define GTE_CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_MFC2(v, r) __asm__ volatile("mfc2 %0, $" #r "\n\tnop\n\tnop" : "=r"(v))
#define GTE_RTPT() __asm__ volatile("nop\n\tnop\n\tc2 0x0280030\n\tnop\n\tnop" : : : "memory")
#define GTE_NCLIP() __asm__ volatile("nop\n\tnop\n\tc2 0x1400006\n\tnop\n\tnop" : : : "memory")
#define GTE_AVSZ3() __asm__ volatile("nop\n\tnop\n\tc2 0x158002D\n\tnop\n\tnop" : : : "memory")

/* 4096 * sin(2 * pi * i / 64). */
static const short k_sin[64] = {0,     401,   799,   1189,  1567,  1931,  2276,  2598,  2896,  3166,  3406,
                                3612,  3784,  3920,  4017,  4076,  4096,  4076,  4017,  3920,  3784,  3612,
                                3406,  3166,  2896,  2598,  2276,  1931,  1567,  1189,  799,   401,   0,
                                -401,  -799,  -1189, -1567, -1931, -2276, -2598, -2896, -3166, -3406, -3612,
                                -3784, -3920, -4017, -4076, -4096, -4076, -4017, -3920, -3784, -3612, -3406,
                                -3166, -2896, -2598, -2276, -1931, -1567, -1189, -799,  -401};
static const short k_corner[8][3] = {{-40, -40, -40}, {40, -40, -40}, {40, 40, -40}, {-40, 40, -40},
                                     {-40, -40, 40},  {40, -40, 40},  {40, 40, 40},  {-40, 40, 40}};
static const unsigned char k_tri[12][3] = {{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {0, 4, 5}, {0, 5, 1},
                                           {3, 2, 6}, {3, 6, 7}, {0, 3, 7}, {0, 7, 4}, {1, 5, 6}, {1, 6, 2}};

static unsigned int s_ot[2][OT_LEN];
static unsigned int s_prims[2][TRIS * 5 + 16];

static unsigned int xy(const short* v) { return ((unsigned int)(unsigned short)v[1] << 16) | (unsigned short)v[0]; }

static void insert(unsigned int* ot, unsigned int* packet, unsigned int words)
{
    packet[0] = words << 24 | (*ot & 0xFFFFFF);
    *ot = (unsigned int)packet & 0xFFFFFF;
}

static void rotation(unsigned int frame)
{
    const unsigned int c = (unsigned short)k_sin[(frame + 16) & 63], s = (unsigned short)k_sin[frame & 63];
    const unsigned int ms = (unsigned short)(-k_sin[frame & 63]);
    GTE_CTC2(c, 0);       /* RT11 = cos, RT12 = 0 */
    GTE_CTC2(s, 1);       /* RT13 = sin, RT21 = 0 */
    GTE_CTC2(4096u, 2);   /* RT22 = 1, RT23 = 0 */
    GTE_CTC2(ms, 3);      /* RT31 = -sin, RT32 = 0 */
    GTE_CTC2(c, 4);       /* RT33 = cos */
}

/* Transforms the field into buffer b; returns the triangles drawn. */
static unsigned int build(unsigned int b, unsigned int frame)
{
    unsigned int* ot = s_ot[b];
    unsigned int* p = s_prims[b];
    unsigned int cube, t, drawn = 0;
    rotation(frame);
    for (cube = 0; cube < CUBES; ++cube) {
        const int x = -700 + 200 * (int)(cube & 7), y = -350 + 100 * (int)(cube >> 3);
        GTE_CTC2((unsigned int)x, 5);
        GTE_CTC2((unsigned int)y, 6);
        GTE_CTC2(1000u + 100u * (cube % 3), 7);
        for (t = 0; t < 12; ++t) {
            const short* a = k_corner[k_tri[t][0]];
            const short* v = k_corner[k_tri[t][1]];
            const short* c = k_corner[k_tri[t][2]];
            int mac0;
            unsigned int otz;
            GTE_MTC2(xy(a), 0);
            GTE_MTC2((unsigned int)(unsigned short)a[2], 1);
            GTE_MTC2(xy(v), 2);
            GTE_MTC2((unsigned int)(unsigned short)v[2], 3);
            GTE_MTC2(xy(c), 4);
            GTE_MTC2((unsigned int)(unsigned short)c[2], 5);
            GTE_RTPT();
            GTE_NCLIP();
            GTE_MFC2(mac0, 24);
            if (mac0 <= 0) continue;
            GTE_AVSZ3();
            GTE_MFC2(otz, 7);
            if (otz < 1) otz = 1;
            if (otz > OT_LEN - 2) otz = OT_LEN - 2;
            p[1] = 0x20000000u | (0x30 + 0x10 * (t >> 1)) << 16 | (0x40 + 0x20 * (cube & 3)) << 8 | 0x80;
            __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 4(%0)\n\tswc2 $14, 8(%0)" : : "r"(p + 2) : "memory");
            insert(&ot[otz], p, 4);
            p += 5;
            ++drawn;
        }
    }
    /* Drawn first (the list starts at the table's far end): the buffer's drawing area and
     * offset, then a clear of the buffer. */
    p[1] = 0x02101010u;
    p[2] = XY(0, 240 * b);
    p[3] = XY(320, 240);
    insert(&ot[OT_LEN - 1], p, 3);
    p += 4;
    p[1] = 0xE3000000u | (240 * b) << 10;
    p[2] = 0xE4000000u | 319 | (240 * b + 239) << 10;
    p[3] = 0xE5000000u | (240 * b) << 11;
    insert(&ot[OT_LEN - 1], p, 3);
    return drawn;
}

int main(void)
{
    unsigned int frame, sr, ev_vb, drawn = 0, done = 0;

    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u; /* COP2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
    GTE_CTC2(160u << 16, 24); /* screen centre */
    GTE_CTC2(120u << 16, 25);
    GTE_CTC2(200u, 26);       /* projection distance */
    GTE_CTC2(85u, 29);        /* ZSF3: OTZ about z / 16 */

    DPCR = DPCR | 0x08000800; /* DMA channels 2 and 6 on */
    GP1 = 0x00000000;
    GP1 = 0x08000001;         /* 320 x 240, NTSC (the host may switch the standard) */
    GP1 = 0x03000000;         /* display on */
    GP1 = 0x04000002;         /* DMA to GP0 */
    GP0 = 0xE6000000;

    ev_vb = bios_open_event(GUEST_EV_CLASS_RCNT + 3, GUEST_EV_KIND_IRQ, GUEST_EV_MODE_READY, 0);
    bios_enable_event(ev_vb);
    bios_start_rcnt(GUEST_EV_CLASS_RCNT + 3);
    bios_exit_critical(); /* the BIOS starts the program inside a critical section */
    bios_printf("scene3d: %u cubes, %u triangles per frame\n", CUBES, TRIS);

    for (frame = 0; frame < SCENE_FRAMES; ++frame) {
        const unsigned int b = frame & 1;
        ot_clear(s_ot[b], OT_LEN);
        drawn = build(b, frame);
        DMA_MADR(2) = (unsigned int)&s_ot[b][OT_LEN - 1];
        DMA_BCR(2) = 0;
        DMA_CHCR(2) = 0x01000401;
        done += dma_wait(2);
        bios_wait_event(ev_vb);
        GP1 = 0x05000000u | (240 * b) << 10; /* show what was just drawn */
        RESULT(1) = frame + 1;
        RESULT(2) = drawn;
        RESULT(3) = done;
    }
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
