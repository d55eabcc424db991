/* DMA: an ordering table cleared by channel 6, a VRAM upload by channel 2 in block mode read
 * back through GPUREAD, and a linked list on channel 2 whose completion interrupt the kernel
 * counts.
 * Result slots: 1 last OT entry (end marker), 2 OT links correct (15), 3 OTC finished (1),
 * 4 upload finished (1), 5 read-back mismatches (0), 6 first read-back word,
 * 7 linked list finished (1), 8 kernel DMA interrupts (1), 9 DICR flags left (0),
 * 10 channel 2 CHCR after the list. */
#include "gpu_io.h"

#define KSTATE(a) (*(volatile unsigned int*)(a))

static unsigned int ot[16];
static unsigned int pixels[16]; /* 8 x 4 pixels of 15 bits */
static unsigned int packet[4];

int main(void)
{
    unsigned int i, links = 0, mismatches = 0, first = 0;

    DPCR = DPCR | 0x08000800; /* channels 2 and 6 on */

    RESULT(3) = ot_clear(ot, 16);
    RESULT(1) = ot[0];
    for (i = 1; i < 16; ++i) links += ot[i] == ((unsigned int)&ot[i - 1] & 0xFFFFFF);
    RESULT(2) = links;

    /* Upload 8 x 4 pixels to (512, 256): the command by I/O writes, the data by DMA. */
    for (i = 0; i < 16; ++i) pixels[i] = (0x0400u + 2 * i) | (0x0401u + 2 * i) << 16;
    GP1 = 0x01000000;                 /* reset the command buffer */
    GP1 = 0x04000002;                 /* DMA direction: CPU to GP0 */
    GP0 = 0xA0000000;
    GP0 = XY(512, 256);
    GP0 = XY(8, 4);
    DMA_MADR(2) = (unsigned int)pixels;
    DMA_BCR(2) = 4 << 16 | 4;         /* 4 blocks of 4 words */
    DMA_CHCR(2) = 0x01000201;
    RESULT(4) = dma_wait(2);

    /* Read it back through GPUREAD. */
    GP1 = 0x04000000;
    GP0 = 0xC0000000;
    GP0 = XY(512, 256);
    GP0 = XY(8, 4);
    for (i = 0; i < 16; ++i) {
        unsigned int w = GPUREAD;
        if (i == 0) first = w;
        mismatches += w != pixels[i];
    }
    RESULT(5) = mismatches;
    RESULT(6) = first;

    /* A linked list of one packet (a 16 x 8 fill at (16, 300)) with the completion interrupt
     * enabled. */
    bios_exit_critical(); /* the BIOS starts the program inside a critical section */
    DICR = 0x00840000;                /* master enable, channel 2 */
    I_MASK = I_MASK | 8;
    packet[0] = 3u << 24 | 0xFFFFFF;
    packet[1] = 0x0200FF00;           /* fill, green */
    packet[2] = XY(16, 300);
    packet[3] = XY(16, 8);
    GP1 = 0x04000002;
    DMA_MADR(2) = (unsigned int)packet;
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401;
    RESULT(7) = dma_wait(2);
    for (i = 0; i < 100000 && KSTATE(GUEST_KSTATE_DMA_IRQS) == 0; ++i) {
    }
    RESULT(8) = KSTATE(GUEST_KSTATE_DMA_IRQS);
    RESULT(9) = DICR & 0x7F000000;
    RESULT(10) = DMA_CHCR(2);
    I_MASK = I_MASK & ~8u;
    DICR = 0;

    bios_printf("dma: otc links %u, upload mismatches %u, dma irqs %u\n", RESULT(2), RESULT(5), RESULT(8));
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
