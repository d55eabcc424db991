/* Widescreen culling end to end: five objects in a row at depth 600, world x -540, -300, 0,
 * 300 and 540. The program projects each one's x on the CPU (160 + x * 200 / 600) and culls it
 * with its own screen-edge tests (BLTZ for the left edge, SLTI against 320 for the right
 * edge, in keep_x); a kept object is projected with the GTE (RTPS) and drawn as a 5x5 white
 * square at its screen position. The outer two objects lie beyond the 4:3 edges (CPU x -20
 * and 340). Result slots: 1 objects kept, 2 mask of kept objects, 3..7 each object's GTE
 * screen vertex (0 when culled). */
#include "gpu_io.h"

#define GTE_CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_RTPS() __asm__ volatile("nop\n\tnop\n\tc2 0x0180001\n\tnop\n\tnop" : : : "memory")

static const int k_x[5] = {-540, -300, 0, 300, 540};

/* The culling sites: the words "bltz $t8" and "slti $t7, $t8, 320" (0x2B0F0140) let the test
 * find their addresses in the image. */
__attribute__((noinline)) static unsigned int keep_x(int sx)
{
    unsigned int r;
    __asm__ volatile(".set push\n\t.set noreorder\n\t"
                     "move $t8, %1\n\t"
                     "bltz $t8, 1f\n\t"
                     "li $t7, 0\n\t"
                     "slti $t7, $t8, 320\n"
                     "1:\n\t"
                     "move %0, $t7\n\t"
                     ".set pop"
                     : "=r"(r)
                     : "r"(sx)
                     : "t7", "t8");
    return r;
}

static unsigned int project(int x)
{
    unsigned int sxy;
    GTE_MTC2((unsigned int)(unsigned short)x, 0); /* VX0 = x, VY0 = 0 */
    GTE_MTC2(0u, 1);                               /* VZ0 = 0 */
    GTE_RTPS();
    __asm__ volatile("mfc2 %0, $14\n\tnop" : "=r"(sxy));
    return sxy;
}

int main(void)
{
    unsigned int i, sr, kept = 0, mask = 0;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u; /* COP2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));

    GP1 = 0x00000000;
    GP1 = 0x03000000;
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | 319 | 239 << 10;
    GP0 = 0xE5000000;
    GP0 = 0x02000000; /* clear the frame */
    GP0 = 0;
    GP0 = XY(320, 240);

    GTE_CTC2(4096u, 0); /* identity rotation */
    GTE_CTC2(0u, 1);
    GTE_CTC2(4096u, 2);
    GTE_CTC2(0u, 3);
    GTE_CTC2(4096u, 4);
    GTE_CTC2(0u, 5);
    GTE_CTC2(0u, 6);
    GTE_CTC2(600u, 7); /* the row 600 units in front */
    GTE_CTC2(160u << 16, 24);
    GTE_CTC2(120u << 16, 25);
    GTE_CTC2(200u, 26);

    for (i = 0; i < 5; ++i) {
        int sx = 160 + k_x[i] * 200 / 600;
        unsigned int sxy = 0;
        if (keep_x(sx)) {
            int x, y;
            sxy = project(k_x[i]);
            x = (short)(sxy & 0xFFFF);
            y = (short)(sxy >> 16);
            GP0 = 0x60FFFFFF;
            GP0 = XY(x - 2, y - 2);
            GP0 = XY(5, 5);
            ++kept;
            mask |= 1u << i;
        }
        RESULT(3 + i) = sxy;
    }
    RESULT(1) = kept;
    RESULT(2) = mask;
    bios_printf("ws3d: %u objects kept\n", kept);
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
