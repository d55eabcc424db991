/* GPU and DMA registers and helpers shared by the DMA and drawing test programs. */
#ifndef KORV_GPU_IO_H
#define KORV_GPU_IO_H

#include "bios.h"

#define GP0 IO32(0x1F801810)
#define GPUREAD IO32(0x1F801810)
#define GP1 IO32(0x1F801814)
#define GPUSTAT IO32(0x1F801814)
#define DMA_MADR(ch) IO32(0x1F801080 + 16 * (ch))
#define DMA_BCR(ch) IO32(0x1F801084 + 16 * (ch))
#define DMA_CHCR(ch) IO32(0x1F801088 + 16 * (ch))
#define DPCR IO32(0x1F8010F0)
#define DICR IO32(0x1F8010F4)
#define CHCR_BUSY 0x01000000u

#define XY(x, y) ((((unsigned int)(y) & 0xFFFF) << 16) | ((unsigned int)(x) & 0xFFFF))

/* Waits until the channel's transfer has ended; gives up after a bounded number of polls
 * and returns 0 then (1 on success). */
static inline int dma_wait(int ch)
{
    unsigned int i;
    for (i = 0; i < 1000000; ++i)
        if (!(DMA_CHCR(ch) & CHCR_BUSY)) return 1;
    return 0;
}

/* Ordering table of n entries cleared by DMA channel 6: entry i links to entry i - 1,
 * entry 0 ends the list. */
static inline int ot_clear(unsigned int* ot, unsigned int n)
{
    DMA_MADR(6) = (unsigned int)&ot[n - 1];
    DMA_BCR(6) = n;
    DMA_CHCR(6) = 0x11000002;
    return dma_wait(6);
}

#endif
