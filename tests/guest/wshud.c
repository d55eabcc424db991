/* A native-wide frame: a backdrop (sky bands, a sun and a mountain range that spans the 4:3
 * picture), one Gouraud-shaded 3D object in the middle, then a HUD of three boxes (left
 * corner, right corner, bottom centre) sent by DMA channel 2 as a linked list, so that each
 * HUD packet reaches the GPU with its RAM address.
 *
 * Handshake with the host: slot 1 holds the address of the first HUD list node once the list
 * is built (the host may tag the packets then), and the program waits until the host writes
 * a non-zero value to slot 2 before it draws. Result slots: 3 the DMA ended (1), 4 the
 * number of HUD packets (3). */
#include "gpu_io.h"

/* Three list nodes of four words: header (word count, next node), colour, position, size. */
static unsigned int hud[3][4] = {
    {0, 0x60F0C020u, 0, 0},
    {0, 0x6020C0F0u, 0, 0},
    {0, 0x6030F030u, 0, 0},
};

static void rect(unsigned int colour, int x, int y, int w, int h)
{
    GP0 = 0x60000000u | colour;
    GP0 = XY(x, y);
    GP0 = XY(w, h);
}

int main(void)
{
    unsigned int i;

    DPCR = DPCR | 0x00000800; /* channel 2 on */
    GP1 = 0x08000001; /* 320 x 240, 15-bit */
    GP1 = 0x06C60260; /* 320 pixels */
    GP1 = 0x07040010; /* 240 lines */
    GP1 = 0x05000000; /* display start 0, 0 */
    GP1 = 0x03000000; /* display on */
    GP0 = 0xE1000000;
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | 319 | 239 << 10;
    GP0 = 0xE5000000;

    /* The HUD list: left box at 8..72, right box at 248..312, centre box at 140..180. */
    hud[0][2] = XY(8, 8);
    hud[0][3] = XY(64, 16);
    hud[1][2] = XY(248, 8);
    hud[1][3] = XY(64, 16);
    hud[2][2] = XY(140, 216);
    hud[2][3] = XY(40, 16);
    for (i = 0; i < 3; ++i)
        hud[i][0] = 3u << 24 | (i < 2 ? (unsigned int)&hud[i + 1][0] & 0xFFFFFF : 0xFFFFFF);
    RESULT(1) = (unsigned int)&hud[0][0];
    for (i = 0; i < 100000000u && RESULT(2) == 0; ++i) {
    }

    /* Backdrop: four sky bands across the picture, a sun, and the mountains: a flat triangle
     * whose base runs from the left edge to the right edge. */
    rect(0x703010u, 0, 0, 320, 40);
    rect(0x904020u, 0, 40, 320, 40);
    rect(0xB06030u, 0, 80, 320, 40);
    rect(0xD08040u, 0, 120, 320, 40);
    rect(0x40E0F0u, 240, 20, 24, 24);
    GP0 = 0x20305030u;
    GP0 = XY(0, 200);
    GP0 = XY(160, 110);
    GP0 = XY(320, 200);
    rect(0x306030u, 0, 200, 320, 40);

    /* The 3D object: one shaded triangle in the middle of the picture. */
    GP0 = 0x300000FFu;
    GP0 = XY(140, 180);
    GP0 = 0x0000FF00u;
    GP0 = XY(160, 140);
    GP0 = 0x00FF0000u;
    GP0 = XY(180, 180);

    /* The HUD by DMA. */
    GP1 = 0x04000002;
    DMA_MADR(2) = (unsigned int)&hud[0][0];
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401;
    RESULT(3) = dma_wait(2);
    GP1 = 0x04000000;
    RESULT(4) = 3;
    bios_printf("wshud: frame drawn\n");
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
