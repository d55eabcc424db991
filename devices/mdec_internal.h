// The motion decoder's state and its pure decoding routines, shared by the files of the
// decoder (registers and commands, decoding, save state). Not for other folders.
#pragma once

#include <cstdint>

#include "devices/mdec.h"

// A colour decode's activity stamp before the first one.
constexpr int64_t k_mdec_never = -1000;

// Largest parameter count a command can take (a decode of 0xFFFF words).
constexpr uint32_t k_mdec_max_halfwords = 2 * 0xFFFFu;

struct MdecState {
    uint32_t command;            // the current command word
    uint32_t expected_halfwords; // parameter halfwords the command takes
    uint32_t input_count;        // halfwords received so far
    uint16_t* input;             // parameter buffer (owned, grown by doubling)
    uint32_t input_capacity;     // halfwords
    uint8_t* output;             // decoded bytes (owned, grown by doubling)
    uint32_t output_capacity;    // bytes
    uint32_t output_size;        // bytes produced by the last decode
    uint32_t output_pos;         // bytes already read out
    uint8_t output_bit15;        // command bit 25
    uint8_t output_signed;       // command bit 26
    uint8_t output_depth = 3;    // command bits 27..28: 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit
    uint8_t current_block = 4;   // always 4
    uint8_t busy;                // a command is collecting parameters
    uint8_t input_full;          // always 0
    uint8_t enable_dma_in;       // control bit 30
    uint8_t enable_dma_out;      // control bit 29
    uint8_t quant_lum[64];
    uint8_t quant_chrom[64];
    int16_t scale[64];           // IDCT matrix in stored (transposed) order
    int16_t idct_pairs[64];      // the scale table arranged for mdec_idct (mdec_idct_prepare)
    MdecCounters counters;       // statistics of the last decode and of the transfers
    uint32_t decode_count;       // decode commands since start-up
    int64_t active_stamp = k_mdec_never; // timing counter at the last colour decode; k_mdec_never
};

extern MdecState g_mdec;

// Grows a buffer to at least `need` elements by doubling from `first`. False (buffer and
// capacity untouched) when memory runs out.
bool mdec_grow_input(uint32_t need);
bool mdec_grow_output(uint32_t need);

// Recomputes idct_pairs after the scale table changed.
void mdec_scale_changed();

// Run-length decoding and dequantisation of one 8x8 block from in[*pos .. end) into
// coefficients in stored (transposed) order. False when no parameter is left for the block
// (leading 0xFE00 halfwords are skipped first); *pos advances past what was consumed.
bool mdec_rle_block(const uint16_t* in, uint32_t end, uint32_t* pos, const uint8_t* quant, int16_t coef[64]);

// The scale table (stored order) arranged for mdec_idct.
void mdec_idct_prepare(const int16_t* scale, int16_t pairs[64]);
// The fixed-point IDCT: coefficients in stored order to 64 samples -128..127, row by row.
// Entries of the scale table must lie in -4096..4095 (what the scale command stores).
void mdec_idct(const int16_t* pairs, const int16_t coef[64], int8_t out[64]);
// The same arithmetic one coefficient at a time, straight from the scale table (self-test).
void mdec_idct_reference(const int16_t* scale, const int16_t coef[64], int8_t out[64]);

// Colour conversion of 8 pixels: y[i] with the chroma samples cb[i / 2], cr[i / 2]; writes
// the signed components.
void mdec_yuv_row8(const int8_t* y, const int8_t* cb, const int8_t* cr, int8_t* r, int8_t* g, int8_t* b);
// One pixel, written out term by term (self-test reference).
void mdec_yuv_pixel(int y, int cb, int cr, int* r, int* g, int* b);

// Output of one macroblock from its six decoded blocks (Cr, Cb, Y1..Y4): 768 bytes of
// R, G, B (24-bit) or 512 bytes of 15-bit pixels.
void mdec_macroblock_24(const int8_t blocks[6][64], bool is_signed, uint8_t* out);
void mdec_macroblock_15(const int8_t blocks[6][64], bool is_signed, bool bit15, uint8_t* out);
// Monochrome block, 8-bit output: 64 bytes, one per pixel.
void mdec_mono_block(const int8_t block[64], bool is_signed, uint8_t* out);
// Monochrome block, 4-bit output: 32 bytes, two pixels per byte (the first in the low nibble),
// each pixel the top four bits of its 8-bit value.
void mdec_mono_block_4bit(const int8_t block[64], bool is_signed, uint8_t* out);

// Start-up self-tests; false when the fast routines disagree with their references.
bool mdec_self_test_idct();
bool mdec_self_test_colour();
