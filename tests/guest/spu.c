/* SPU: a square-wave sample (28 samples: 14 high, 14 low, looping) uploaded to sound RAM by
 * DMA channel 4, read back by DMA, played on voice 1 at pitch 0x1000 (one sample per output
 * frame: 44100 / 28 = 1575 Hz), and checked through the capture buffer of voice 1 (sound RAM
 * 0x800..0xBFF), which the SPU fills with the voice's output after the envelope.
 * Result slots: 1 upload finished (1), 2 read-back finished (1), 3 read-back mismatches (0),
 * 4 voice 1 envelope level (0x7FFF), 5 ENDX (bit 1 set: the block with the loop end was
 * played), 6 capture half toggles seen (3), 7 sign changes in the 512 captured samples,
 * 8 largest captured magnitude, 9 SPUSTAT after the transfers. */
#include "gpu_io.h"

#define IO16(a) (*(volatile unsigned short*)(a))
#define SPU_VOICE(v, r) IO16(0x1F801C00 + 16 * (v) + (r))
#define SPU_MAIN_L IO16(0x1F801D80)
#define SPU_MAIN_R IO16(0x1F801D82)
#define SPU_KON_LO IO16(0x1F801D88)
#define SPU_KOFF_LO IO16(0x1F801D8C)
#define SPU_ENDX_LO IO16(0x1F801D9C)
#define SPU_TRANSFER_ADDR IO16(0x1F801DA6)
#define SPU_CTRL IO16(0x1F801DAA)
#define SPU_TRANSFER_CTRL IO16(0x1F801DAC)
#define SPU_STAT IO16(0x1F801DAE)

#define SAMPLE_ADDR 0x1000u
#define SAMPLE_WORDS 32u  /* 8 blocks of 16 bytes */

static unsigned int sample[SAMPLE_WORDS];
static unsigned int readback[SAMPLE_WORDS];
static unsigned int capture[256];

static void build_sample(void)
{
    unsigned char* b = (unsigned char*)sample;
    unsigned int blk, i;
    for (blk = 0; blk < SAMPLE_WORDS / 4; ++blk) {
        unsigned char* p = b + 16 * blk;
        p[0] = 0x00; /* shift 0, filter 0 */
        p[1] = blk == 0 ? 0x04 : (blk == SAMPLE_WORDS / 4 - 1 ? 0x03 : 0x00);
        for (i = 2; i < 9; ++i) p[i] = 0x77;   /* +7 << 12 */
        for (i = 9; i < 16; ++i) p[i] = 0x99;  /* -7 << 12 */
    }
}

static int spu_dma(unsigned int* buf, unsigned int words, int to_spu)
{
    SPU_TRANSFER_ADDR = SAMPLE_ADDR / 8;
    DMA_MADR(4) = (unsigned int)buf;
    DMA_BCR(4) = (words / 16) << 16 | 16;
    DMA_CHCR(4) = to_spu ? 0x01000201 : 0x01000200;
    return dma_wait(4);
}

int main(void)
{
    unsigned int i, mismatches = 0, toggles = 0, changes = 0, peak = 0, half, polls;
    short prev;

    DPCR = DPCR | 0x00080000; /* channel 4 on */
    SPU_CTRL = 0x0000;
    SPU_TRANSFER_CTRL = 0x0004;

    build_sample();
    SPU_CTRL = 0x8020; /* enabled, DMA write */
    RESULT(1) = spu_dma(sample, SAMPLE_WORDS, 1);
    SPU_CTRL = 0x8030; /* DMA read */
    RESULT(2) = spu_dma(readback, SAMPLE_WORDS, 0);
    for (i = 0; i < SAMPLE_WORDS; ++i) mismatches += readback[i] != sample[i];
    RESULT(3) = mismatches;
    RESULT(9) = SPU_STAT;
    SPU_CTRL = 0x8000;

    /* Voice 1: full volumes, one sample per frame, attack rate 0, sustain at the top. */
    SPU_VOICE(1, 0) = 0x3FFF;
    SPU_VOICE(1, 2) = 0x3FFF;
    SPU_VOICE(1, 4) = 0x1000;
    SPU_VOICE(1, 6) = SAMPLE_ADDR / 8;
    SPU_VOICE(1, 8) = 0x000F;
    SPU_VOICE(1, 10) = 0x0000;
    SPU_MAIN_L = 0x3FFF;
    SPU_MAIN_R = 0x3FFF;
    SPU_KON_LO = 0x0002;

    /* Let the capture buffer turn over: its half flag (SPUSTAT bit 11) flips every 256 frames. */
    half = SPU_STAT & 0x800;
    for (polls = 0; polls < 2000000 && toggles < 3; ++polls) {
        unsigned int now = SPU_STAT & 0x800;
        if (now != half) {
            ++toggles;
            half = now;
        }
    }
    RESULT(4) = SPU_VOICE(1, 12);
    RESULT(5) = SPU_ENDX_LO;
    RESULT(6) = toggles;

    /* The voice 1 capture buffer: 512 samples. */
    SPU_CTRL = 0x8030;
    SPU_TRANSFER_ADDR = 0x800 / 8;
    DMA_MADR(4) = (unsigned int)capture;
    DMA_BCR(4) = 16 << 16 | 16;
    DMA_CHCR(4) = 0x01000200;
    dma_wait(4);
    SPU_CTRL = 0x8000;
    prev = (short)(capture[0] & 0xFFFF);
    for (i = 0; i < 512; ++i) {
        short s = (short)(i & 1 ? capture[i / 2] >> 16 : capture[i / 2] & 0xFFFF);
        unsigned int m = s < 0 ? (unsigned int)-s : (unsigned int)s;
        if ((s < 0) != (prev < 0)) ++changes;
        if (m > peak) peak = m;
        prev = s;
    }
    RESULT(7) = changes;
    RESULT(8) = peak;

    bios_printf("spu: upload %u, mismatches %u, level %x, sign changes %u, peak %u\n", RESULT(1), RESULT(3),
                RESULT(4), RESULT(7), RESULT(8));
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
