/* The motion decoder driven by DMA: tables in, one picture decoded into 15-bit pixels, and
 * the pixels uploaded to VRAM one 16-pixel column of macroblocks at a time. The caller turns
 * DMA channels 0, 1 and 2 on and resets the decoder. Shared by the guest programs and the
 * demo. */
#ifndef GUEST_MDEC_H
#define GUEST_MDEC_H

#define MDEC_DMA_BLOCK 32
/* Words of the input buffer for a stream of n words: the command, then the stream padded
 * with end-of-block codes to whole DMA blocks. */
#define MDEC_IN_WORDS(n) (((n) + 1 + MDEC_DMA_BLOCK - 1) / MDEC_DMA_BLOCK * MDEC_DMA_BLOCK)

/* Loads both quantisation tables (32 words) and the IDCT matrix (32 words). */
void mdec_load_tables(const unsigned int* quant, const unsigned int* idct);
/* Decodes a stream of stream_words words into out (out_words words of 15-bit pixels, both
 * whole DMA blocks) through the input buffer in (MDEC_IN_WORDS(stream_words) words).
 * command_bits are ORed into the decode command (0x02000000: bit 15 set in every pixel).
 * Returns bit 0 when channel 0 finished, bit 1 when channel 1 did. */
unsigned int mdec_decode(unsigned int* in, const unsigned int* stream, unsigned int stream_words,
                         unsigned int command_bits, unsigned int* out, unsigned int out_words);
/* Uploads a decoded picture of w x h pixels (w a multiple of 16) to VRAM at (x, y) by DMA
 * channel 2; returns the columns uploaded. */
unsigned int mdec_upload_columns(const unsigned int* pixels, unsigned int w, unsigned int h, unsigned int x,
                                 unsigned int y);

#endif
