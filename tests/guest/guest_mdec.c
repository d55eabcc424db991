/* The motion decoder driven by DMA (see guest_mdec.h). */
#include "guest_mdec.h"
#include "gpu_io.h"

/* The CPU writes the tables word by word, then DMA carries the picture through the decoder and on
   to VRAM. Load the tables before decoding, and upload only after the decode has finished. All
   buffers belong to the caller. */
#define MDEC_DATA IO32(0x1F801820)

void mdec_load_tables(const unsigned int* quant, const unsigned int* idct)
{
    unsigned int i;
    MDEC_DATA = 0x40000001; /* both quantisation tables */
    for (i = 0; i < 32; ++i) MDEC_DATA = quant[i];
    MDEC_DATA = 0x60000000; /* the IDCT matrix */
    for (i = 0; i < 32; ++i) MDEC_DATA = idct[i];
}

unsigned int mdec_decode(unsigned int* in, const unsigned int* stream, unsigned int stream_words,
                         unsigned int command_bits, unsigned int* out, unsigned int out_words)
{
    const unsigned int in_words = MDEC_IN_WORDS(stream_words);
    unsigned int i, done;
    /* Decode to 15-bit pixels: the command takes every word after it. */
    in[0] = 0x38000000u | command_bits | (in_words - 1);
    for (i = 0; i < stream_words; ++i) in[1 + i] = stream[i];
    /* Index 0 holds the command, so 40 stream words give in_words 64 and padding in in[41] to
       in[63]. */
    for (i = stream_words + 1; i < in_words; ++i) in[i] = 0xFE00FE00u;
    /* Output is armed before input, so decoded words can drain while the stream is still being
       fed. */
    DMA_MADR(1) = (unsigned int)out;
    DMA_BCR(1) = (out_words / MDEC_DMA_BLOCK) << 16 | MDEC_DMA_BLOCK;
    DMA_CHCR(1) = 0x01000200; /* to RAM, in blocks */
    DMA_MADR(0) = (unsigned int)in;
    DMA_BCR(0) = (in_words / MDEC_DMA_BLOCK) << 16 | MDEC_DMA_BLOCK;
    DMA_CHCR(0) = 0x01000201; /* from RAM, in blocks */
    done = (unsigned int)dma_wait(0);
    done |= (unsigned int)dma_wait(1) << 1;
    return done;
}

unsigned int mdec_upload_columns(const unsigned int* pixels, unsigned int w, unsigned int h, unsigned int x,
                                 unsigned int y)
{
    /* Two pixels fit a word: h = 32 gives 256 words, sent as 16 blocks of 16. An odd h would lose
       half a block. */
    const unsigned int column_words = 16 * h / 2;
    unsigned int i, columns = 0;
    GP1 = 0x01000000;
    GP1 = 0x04000002;
    for (i = 0; i < w / 16; ++i) {
        GP0 = 0x01000000;
        GP0 = 0xA0000000;
        GP0 = XY(x + 16 * i, y);
        GP0 = XY(16, h);
        /* Decoded columns lie one after another in RAM, so each is a single contiguous transfer. */
        DMA_MADR(2) = (unsigned int)&pixels[i * column_words];
        DMA_BCR(2) = (column_words / 16) << 16 | 16;
        DMA_CHCR(2) = 0x01000201;
        columns += (unsigned int)dma_wait(2);
    }
    GP1 = 0x04000000;
    return columns;
}
