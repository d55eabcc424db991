/* A slowly rotating cube drawn with the GTE: every frame the rotation about Y grows by 0.03
 * radians, each of the cube's twelve triangles is projected with RTPT, its three screen
 * vertices are stored straight into a GP0 packet in RAM with SWC2, and the packet goes to
 * the GPU by DMA channel 2 (linked-list mode), so each vertex word reaches the GPU with its
 * guest address. Result slots: 1 triangles sent, 2 DMA transfers that finished, 3 the last
 * triangle's first screen vertex. */
#include "gpu_io.h"

#define FRAMES 8
#define GTE_CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_SWC2(r, p) __asm__ volatile("swc2 $" #r ", 0(%0)" : : "r"(p) : "memory")
#define GTE_RTPT() __asm__ volatile("nop\n\tnop\n\tc2 0x0280030\n\tnop\n\tnop" : : : "memory")

/* cos and sin of 0.03 * k radians in 1.3.12 fixed point. */
static const short k_rot[FRAMES][2] = {{4096, 0},   {4094, 123}, {4089, 246}, {4079, 368},
                                       {4067, 490}, {4050, 612}, {4030, 733}, {4006, 854}};
static const short k_corner[8][3] = {{-100, -100, -100}, {100, -100, -100}, {100, 100, -100}, {-100, 100, -100},
                                     {-100, -100, 100},  {100, -100, 100},  {100, 100, 100},  {-100, 100, 100}};
static const unsigned char k_tri[12][3] = {{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {0, 4, 5}, {0, 5, 1},
                                           {3, 2, 6}, {3, 6, 7}, {0, 3, 7}, {0, 7, 4}, {1, 5, 6}, {1, 6, 2}};

/* One flat triangle packet: DMA header, command and colour, three vertices. */
static unsigned int packet[5];

static unsigned int xy(const short* v) { return ((unsigned int)(unsigned short)v[1] << 16) | (unsigned short)v[0]; }

static void camera(unsigned int frame)
{
    const unsigned int c = (unsigned short)k_rot[frame][0], s = (unsigned short)k_rot[frame][1];
    const unsigned int ms = (unsigned short)(-k_rot[frame][1]);
    GTE_CTC2(c, 0);              /* RT11 = cos, RT12 = 0 */
    GTE_CTC2(s, 1);              /* RT13 = sin, RT21 = 0 */
    GTE_CTC2(4096u, 2);          /* RT22 = 1, RT23 = 0 */
    GTE_CTC2(ms, 3);             /* RT31 = -sin, RT32 = 0 */
    GTE_CTC2(c, 4);              /* RT33 = cos */
    GTE_CTC2(0u, 5);
    GTE_CTC2(0u, 6);
    GTE_CTC2(600u, 7);           /* the cube 600 units in front */
    GTE_CTC2(160u << 16, 24);    /* screen centre */
    GTE_CTC2(120u << 16, 25);
    GTE_CTC2(200u, 26);          /* projection distance */
}

int main(void)
{
    unsigned int frame, t, sent = 0, done = 0, sr;
    const unsigned int setup[] = {0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000, 0xE6000000};

    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u; /* COP2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));

    DPCR = DPCR | 0x00000800; /* DMA channel 2 on */
    GP1 = 0x00000000;
    GP1 = 0x03000000;
    for (t = 0; t < 4; ++t) GP0 = setup[t];
    GP1 = 0x04000002; /* DMA to GP0 */

    for (frame = 0; frame < FRAMES; ++frame) {
        camera(frame);
        for (t = 0; t < 12; ++t) {
            const short* a = k_corner[k_tri[t][0]];
            const short* b = k_corner[k_tri[t][1]];
            const short* c = k_corner[k_tri[t][2]];
            GTE_MTC2(xy(a), 0);
            GTE_MTC2((unsigned int)(unsigned short)a[2], 1);
            GTE_MTC2(xy(b), 2);
            GTE_MTC2((unsigned int)(unsigned short)b[2], 3);
            GTE_MTC2(xy(c), 4);
            GTE_MTC2((unsigned int)(unsigned short)c[2], 5);
            GTE_RTPT();
            packet[0] = 4u << 24 | 0xFFFFFF;
            packet[1] = 0x20000000 | (0x20 * (t + 1)) << 8 | 0x80;
            GTE_SWC2(12, &packet[2]);
            GTE_SWC2(13, &packet[3]);
            GTE_SWC2(14, &packet[4]);
            DMA_MADR(2) = (unsigned int)packet;
            DMA_BCR(2) = 0;
            DMA_CHCR(2) = 0x01000401;
            done += dma_wait(2);
            ++sent;
        }
    }
    GP1 = 0x04000000;

    RESULT(1) = sent;
    RESULT(2) = done;
    RESULT(3) = packet[2];
    bios_printf("pgxp3d: %u triangles, %u transfers\n", sent, done);
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
