/* MDEC: an encoded 64 x 32 picture (mdec_stream.h, made by mkmdec.py at build time) decoded
 * by the motion decoder into 15-bit pixels, moved in by DMA channel 0 and out by channel 1,
 * then uploaded to VRAM at (MDEC_VRAM_X, MDEC_VRAM_Y) by channel 2, one 16-pixel column of
 * macroblocks at a time.
 * Result slots: 1 status after the control reset, 2 status with the requests enabled,
 * 3 channel 0 finished (1), 4 channel 1 finished (1), 5 status at the end, 6 columns uploaded
 * (4), 7 first output word, 8 words in (command included), 9 words out. */
#include "gpu_io.h"
#include "mdec_stream.h"

#define MDEC_DATA IO32(0x1F801820)
#define MDEC_CTRL IO32(0x1F801824)
#define MDEC_VRAM_X 512
#define MDEC_VRAM_Y 320

#define BLOCK 32
/* The decode command and the stream, padded with end-of-block codes to whole DMA blocks. */
#define IN_WORDS ((MDEC_STREAM_WORDS + 1 + BLOCK - 1) / BLOCK * BLOCK)
#define OUT_WORDS (MDEC_PICTURE_WIDTH * MDEC_PICTURE_HEIGHT / 2)
#define COLUMN_WORDS (16 * MDEC_PICTURE_HEIGHT / 2)

static unsigned int in_buf[IN_WORDS];
static unsigned int out_buf[OUT_WORDS];

int main(void)
{
    unsigned int i, columns = 0;

    DPCR = DPCR | 0x00000888; /* channels 0, 1 and 2 on */

    MDEC_CTRL = 0x80000000;   /* reset */
    RESULT(1) = MDEC_CTRL;
    MDEC_CTRL = 0x60000000;   /* data-in and data-out requests on */
    RESULT(2) = MDEC_CTRL;

    /* Both quantisation tables, then the IDCT matrix, through the data register. */
    MDEC_DATA = 0x40000001;
    for (i = 0; i < 32; ++i) MDEC_DATA = mdec_quant[i];
    MDEC_DATA = 0x60000000;
    for (i = 0; i < 32; ++i) MDEC_DATA = mdec_scale[i];

    /* Decode to 15-bit pixels: the command takes every word after it. */
    in_buf[0] = 0x38000000u | (IN_WORDS - 1);
    for (i = 0; i < MDEC_STREAM_WORDS; ++i) in_buf[1 + i] = mdec_stream[i];
    for (i = MDEC_STREAM_WORDS + 1; i < IN_WORDS; ++i) in_buf[i] = 0xFE00FE00u;

    DMA_MADR(1) = (unsigned int)out_buf;
    DMA_BCR(1) = (OUT_WORDS / BLOCK) << 16 | BLOCK;
    DMA_CHCR(1) = 0x01000200; /* to RAM, in blocks */
    DMA_MADR(0) = (unsigned int)in_buf;
    DMA_BCR(0) = (IN_WORDS / BLOCK) << 16 | BLOCK;
    DMA_CHCR(0) = 0x01000201; /* from RAM, in blocks */
    RESULT(3) = dma_wait(0);
    RESULT(4) = dma_wait(1);
    RESULT(5) = MDEC_CTRL;

    /* Each column of macroblocks is 16 pixels wide and the picture's height. */
    GP1 = 0x01000000;
    GP1 = 0x04000002;
    for (i = 0; i < MDEC_PICTURE_WIDTH / 16; ++i) {
        GP0 = 0xA0000000;
        GP0 = XY(MDEC_VRAM_X + 16 * i, MDEC_VRAM_Y);
        GP0 = XY(16, MDEC_PICTURE_HEIGHT);
        DMA_MADR(2) = (unsigned int)&out_buf[i * COLUMN_WORDS];
        DMA_BCR(2) = (COLUMN_WORDS / 16) << 16 | 16;
        DMA_CHCR(2) = 0x01000201;
        columns += dma_wait(2);
    }
    RESULT(6) = columns;
    RESULT(7) = out_buf[0];
    RESULT(8) = IN_WORDS;
    RESULT(9) = OUT_WORDS;

    bios_printf("mdec: %u words in, %u words out, %u columns uploaded\n", RESULT(8), RESULT(9), columns);
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
