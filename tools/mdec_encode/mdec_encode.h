// Encoding of still pictures for the motion decoder (MDEC), for guest programs of our own
// that show a decoded picture.
//
// File format written by korv_mdec_encode (all numbers little-endian):
//   offset  size  field
//   0       4     magic "KMDC"
//   4       2     width in pixels (a multiple of 16)
//   6       2     height in pixels (a multiple of 16)
//   8       64    luminance quantisation table, zigzag order
//   72      64    chrominance quantisation table, zigzag order
//   136     4     stream length in 32-bit words (1..65535)
//   140     ...   the macroblock stream, that many words
// The file is 140 + 4 * words bytes; the stream starts on a 4-byte boundary.
//
// What the guest does with it:
//   1. Quantisation tables: command word 0x40000001, then the 128 table bytes (offset 8) as
//      32 words.
//   2. IDCT scale table: command word 0x60000000, then the usual matrix as 32 words (64
//      halfwords, row u, column n: 32768 * k(u) * cos((2n + 1) u pi / 16), k(0) = 1/sqrt(2),
//      k(u) = 1 otherwise); mdec_enc_scale_table gives it.
//   3. Decode: command word 0x20000000 | depth | words, where depth is 0x10000000 for 24-bit
//      RGB or 0x18000000 for 15-bit (plus 0x02000000 to set bit 15 of each pixel), then the
//      stream words (DMA channel 0); the output (DMA channel 1) is one 16x16 macroblock after
//      another, in the stream's order.
//
// The stream: macroblocks in column order (top to bottom, then left to right), each six 8x8
// blocks Cr, Cb (averaged over 2x2 pixels), Y1 (top left), Y2 (top right), Y3 (bottom left),
// Y4 (bottom right). A block is the orthonormal DCT of its samples (centred on 0), quantised:
// one halfword with the block's quantiser scale (bits 10..15) and the DC value (10 bits, over
// the table's DC entry), then for each non-zero AC coefficient in zigzag order a halfword with
// the count of zeros skipped (bits 10..15) and the value (10 bits, 8 * coefficient over
// table entry times scale), then 0xFE00. The stream is padded with 0xFE00 to whole words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t k_mdec_enc_header_bytes = 140;
constexpr uint32_t k_mdec_enc_max_words = 0xFFFF; // the decode command's 16-bit word count
constexpr int k_mdec_enc_default_quality = 80;

// An 8-bit RGB picture, row by row, three bytes a pixel.
struct MdecEncPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Quantisation tables in zigzag order, as the quantisation command takes them.
struct MdecEncTables {
    uint8_t lum[64];
    uint8_t chrom[64];
};

// Reads a binary PPM (P6; maxval up to 65535, scaled to 8 bits) held in memory. False with a
// message (and *out untouched) for anything else, or a picture whose sides are not whole
// multiples of 16.
bool mdec_enc_parse_ppm(const uint8_t* data, size_t size, MdecEncPicture* out, std::string* error);

// The tables for a quality of 1 (smallest) to 100 (finest): the common perceptual tables
// scaled the usual way. Values outside 1..100 are clamped.
void mdec_enc_tables(int quality, MdecEncTables* out);

// The IDCT matrix for the scale-table command, 64 halfwords row by row.
void mdec_enc_scale_table(uint16_t out[64]);

// The macroblock stream of a picture (sides multiples of 16), as words.
std::vector<uint32_t> mdec_enc_stream(const MdecEncPicture& picture, const MdecEncTables& tables);

// The whole file. False with a message when the picture is not encodable (sides, size) or the
// stream does not fit one decode command (a lower quality or a smaller picture will).
bool mdec_enc_file(const MdecEncPicture& picture, int quality, std::vector<uint8_t>* out, std::string* error);
