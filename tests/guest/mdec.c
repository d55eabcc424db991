/* MDEC: an encoded 64 x 32 picture (mdec_stream.h, made by mkmdec.py at build time) decoded
 * by the motion decoder into 15-bit pixels, moved in by DMA channel 0 and out by channel 1,
 * then uploaded to VRAM at (MDEC_VRAM_X, MDEC_VRAM_Y) by channel 2, one 16-pixel column of
 * macroblocks at a time.
 * Result slots: 1 status after the control reset, 2 status with the requests enabled,
 * 3 channel 0 finished (1), 4 channel 1 finished (1), 5 status at the end, 6 columns uploaded
 * (4), 7 first output word, 8 words in (command included), 9 words out. */
#include "gpu_io.h"
#include "guest_mdec.h"
#include "mdec_stream.h"

#define MDEC_CTRL IO32(0x1F801824)
#define MDEC_VRAM_X 512
#define MDEC_VRAM_Y 320

#define IN_WORDS MDEC_IN_WORDS(MDEC_STREAM_WORDS)
#define OUT_WORDS (MDEC_PICTURE_WIDTH * MDEC_PICTURE_HEIGHT / 2)

static unsigned int in_buf[IN_WORDS];
static unsigned int out_buf[OUT_WORDS];

int main(void)
{
    unsigned int done, columns;

    DPCR = DPCR | 0x00000888; /* channels 0, 1 and 2 on */

    MDEC_CTRL = 0x80000000;   /* reset */
    RESULT(1) = MDEC_CTRL;
    MDEC_CTRL = 0x60000000;   /* data-in and data-out requests on */
    RESULT(2) = MDEC_CTRL;

    mdec_load_tables(mdec_quant, mdec_scale);
    done = mdec_decode(in_buf, mdec_stream, MDEC_STREAM_WORDS, 0, out_buf, OUT_WORDS);
    RESULT(3) = done & 1;
    RESULT(4) = done >> 1;
    RESULT(5) = MDEC_CTRL;

    /* Each column of macroblocks is 16 pixels wide and the picture's height. */
    columns = mdec_upload_columns(out_buf, MDEC_PICTURE_WIDTH, MDEC_PICTURE_HEIGHT, MDEC_VRAM_X, MDEC_VRAM_Y);
    RESULT(6) = columns;
    RESULT(7) = out_buf[0];
    RESULT(8) = IN_WORDS;
    RESULT(9) = OUT_WORDS;

    bios_printf("mdec: %u words in, %u words out, %u columns uploaded\n", RESULT(8), RESULT(9), columns);
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
