// The motion decoder's arithmetic: run-length decoding and dequantisation, the fixed-point
// IDCT, colour conversion and the output packing, with the start-up self-tests that check
// the fast routines against plain references of the same arithmetic.
#include "devices/mdec_internal.h"

#include <cstring>

namespace {

// Position of zigzag coefficient k in the stored (transposed, column-major) block.
const uint8_t k_zigzag_stored[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

constexpr uint16_t k_end_of_block = 0xFE00;

inline int sign_extend10(uint32_t v)
{
    return int(v & 0x3FF) - int((v & 0x200) << 1);
}

// Pulls a dequantised value one step toward zero: 0 stays, negatives +8, positives -8.
inline int bias_of(int v)
{
    return v == 0 ? 0 : (v < 0 ? 8 : -8);
}

inline int16_t clamp_coef(int v)
{
    return int16_t(v < -16384 ? -16384 : (v > 16383 ? 16383 : v));
}

inline int clamp8(int v)
{
    return v < -128 ? -128 : (v > 127 ? 127 : v);
}

// Keeps the low 9 bits as a signed value, then clamps to -128..127.
inline int mask9(int v)
{
    const int low = v & 0x1FF;
    return clamp8(low >= 0x100 ? low - 0x200 : low);
}

// Second IDCT pass on one accumulated row: 32-bit wrap-around, round, shift, clamp.
inline int8_t pass2_result(uint32_t sum)
{
    const int32_t v = int32_t(sum * 256u + 0x400000u) >> 23;
    return int8_t(clamp8(v));
}

inline int16_t pass1_result(uint32_t sum)
{
    return int16_t(int32_t(sum + 0x4000u) >> 15);
}

inline uint8_t out_byte(int v, bool is_signed)
{
    return is_signed ? uint8_t(v) : uint8_t(uint8_t(v) ^ 0x80);
}

inline uint32_t five_bits(int v)
{
    const uint32_t u = uint8_t(v) ^ 0x80u;
    const uint32_t f = ((u & 0xFC) + 4) >> 3;
    return f > 31 ? 31 : f;
}

// Linear congruential generator of the self-tests.
inline uint32_t lcg_next(uint32_t* state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

} // namespace

bool mdec_rle_block(const uint16_t* in, uint32_t end, uint32_t* pos, const uint8_t* quant, int16_t coef[64])
{
    std::memset(coef, 0, 64 * sizeof(int16_t));
    uint32_t p = *pos;
    while (p < end && in[p] == k_end_of_block) p++;
    if (p >= end) {
        *pos = p;
        return false;
    }
    const uint32_t d = in[p++];
    const int dc = sign_extend10(d);
    const int qs = int(d >> 10);
    const int q0 = quant[0];
    const int dc_value = q0 != 0 ? dc * q0 * 16 + bias_of(dc) : dc * 32;
    coef[0] = clamp_coef(dc_value);
    int k = 0;
    while (p < end) {
        const uint32_t h = in[p++];
        if (h == k_end_of_block) break;
        k += int(h >> 10) + 1;
        if (k > 63) break;
        const int a = sign_extend10(h);
        const int m = quant[k] * qs;
        const int v = m != 0 ? ((a * m) & ~7) * 2 + bias_of(a) : a * 32;
        coef[k_zigzag_stored[k]] = clamp_coef(v);
    }
    *pos = p;
    return true;
}

void mdec_idct(const int32_t* scale_cols, const int16_t coef[64], int8_t out[64])
{
    // Pass 1: stored row i becomes column i of the temporary; a row's eight results are
    // accumulated together from the columns of the scale table, skipping zero inputs.
    int16_t tmp[64];
    std::memset(tmp, 0, sizeof(tmp));
    bool row_used[8] = {false, false, false, false, false, false, false, false};
    for (int i = 0; i < 8; i++) {
        const int16_t* c = coef + i * 8;
        uint32_t acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        bool any = false;
        for (int k = 0; k < 8; k++) {
            if (c[k] == 0) continue;
            any = true;
            const uint32_t ck = uint32_t(int32_t(c[k]));
            const int32_t* s = scale_cols + k * 8;
            for (int j = 0; j < 8; j++) acc[j] += ck * uint32_t(s[j]);
        }
        if (!any) continue;
        for (int j = 0; j < 8; j++) {
            tmp[j * 8 + i] = pass1_result(acc[j]);
            if (tmp[j * 8 + i] != 0) row_used[j] = true;
        }
    }
    // Pass 2: each temporary row to one output row.
    for (int i = 0; i < 8; i++) {
        int8_t* o = out + i * 8;
        if (!row_used[i]) {
            std::memset(o, 0, 8);
            continue;
        }
        const int16_t* t = tmp + i * 8;
        uint32_t acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int k = 0; k < 8; k++) {
            if (t[k] == 0) continue;
            const uint32_t tk = uint32_t(int32_t(t[k]));
            const int32_t* s = scale_cols + k * 8;
            for (int j = 0; j < 8; j++) acc[j] += tk * uint32_t(s[j]);
        }
        for (int j = 0; j < 8; j++) o[j] = pass2_result(acc[j]);
    }
}

void mdec_idct_reference(const int16_t* scale, const int16_t coef[64], int8_t out[64])
{
    int16_t tmp[8][8];
    for (int i = 0; i < 8; i++) {
        bool zero = true;
        for (int k = 0; k < 8; k++) zero = zero && coef[i * 8 + k] == 0;
        for (int j = 0; j < 8; j++) {
            uint32_t sum = 0;
            for (int k = 0; k < 8; k++) sum += uint32_t(int32_t(scale[j * 8 + k]) * int32_t(coef[i * 8 + k]));
            tmp[j][i] = zero ? int16_t(0) : pass1_result(sum);
        }
    }
    for (int i = 0; i < 8; i++) {
        bool zero = true;
        for (int k = 0; k < 8; k++) zero = zero && tmp[i][k] == 0;
        for (int j = 0; j < 8; j++) {
            uint32_t sum = 0;
            for (int k = 0; k < 8; k++) sum += uint32_t(int32_t(scale[j * 8 + k]) * int32_t(tmp[i][k]));
            out[i * 8 + j] = zero ? int8_t(0) : pass2_result(sum);
        }
    }
}

void mdec_yuv_row8(const int8_t* y, const int8_t* cb, const int8_t* cr, int8_t* r, int8_t* g, int8_t* b)
{
    int dr[4], dg[4], db[4];
    for (int i = 0; i < 4; i++) {
        const int u = cb[i], v = cr[i];
        dr[i] = (359 * v + 128) >> 8;
        dg[i] = (((-88 * u) & ~31) + (-183 * v) + 128) >> 8;
        db[i] = (454 * u + 128) >> 8;
    }
    for (int i = 0; i < 8; i++) {
        r[i] = int8_t(mask9(y[i] + dr[i >> 1]));
        g[i] = int8_t(mask9(y[i] + dg[i >> 1]));
        b[i] = int8_t(mask9(y[i] + db[i >> 1]));
    }
}

void mdec_yuv_pixel(int y, int cb, int cr, int* r, int* g, int* b)
{
    const int red = y + ((359 * cr + 128) >> 8);
    const int green_cb = (-88 * cb) & ~31;
    const int green = y + ((green_cb + (-183 * cr) + 128) >> 8);
    const int blue = y + ((454 * cb + 128) >> 8);
    *r = mask9(red);
    *g = mask9(green);
    *b = mask9(blue);
}

namespace {

// Converts macroblock row `row` (0..15), columns 0..15, into signed components.
void macroblock_row(const int8_t blocks[6][64], int row, int8_t r[16], int8_t g[16], int8_t b[16])
{
    const int8_t* cr = blocks[0] + (row >> 1) * 8;
    const int8_t* cb = blocks[1] + (row >> 1) * 8;
    const int8_t* yl = blocks[row < 8 ? 2 : 4] + (row & 7) * 8;
    const int8_t* yr = blocks[row < 8 ? 3 : 5] + (row & 7) * 8;
    mdec_yuv_row8(yl, cb, cr, r, g, b);
    mdec_yuv_row8(yr, cb + 4, cr + 4, r + 8, g + 8, b + 8);
}

} // namespace

void mdec_macroblock_24(const int8_t blocks[6][64], bool is_signed, uint8_t* out)
{
    for (int row = 0; row < 16; row++) {
        int8_t r[16], g[16], b[16];
        macroblock_row(blocks, row, r, g, b);
        uint8_t* o = out + row * 48;
        for (int x = 0; x < 16; x++) {
            o[x * 3 + 0] = out_byte(r[x], is_signed);
            o[x * 3 + 1] = out_byte(g[x], is_signed);
            o[x * 3 + 2] = out_byte(b[x], is_signed);
        }
    }
}

void mdec_macroblock_15(const int8_t blocks[6][64], bool is_signed, bool bit15, uint8_t* out)
{
    const uint32_t flip = (bit15 ? 0x8000u : 0u) ^ (is_signed ? 0x4210u : 0u);
    for (int row = 0; row < 16; row++) {
        int8_t r[16], g[16], b[16];
        macroblock_row(blocks, row, r, g, b);
        uint8_t* o = out + row * 32;
        for (int x = 0; x < 16; x++) {
            const uint32_t px = (five_bits(r[x]) | five_bits(g[x]) << 5 | five_bits(b[x]) << 10) ^ flip;
            o[x * 2 + 0] = uint8_t(px);
            o[x * 2 + 1] = uint8_t(px >> 8);
        }
    }
}

void mdec_mono_block(const int8_t block[64], bool is_signed, uint8_t* out)
{
    for (int i = 0; i < 64; i++) out[i] = out_byte(block[i], is_signed);
}

bool mdec_self_test_idct()
{
    int16_t scale[64];
    int32_t cols[64];
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) scale[r * 8 + c] = int16_t(256 * (((c - r) % 9 + 9) % 9) - 1024);
    for (int k = 0; k < 8; k++)
        for (int j = 0; j < 8; j++) cols[k * 8 + j] = scale[j * 8 + k];
    uint32_t state = 0xC0FFEE;
    for (int n = 0; n < 512; n++) {
        int16_t coef[64];
        for (int i = 0; i < 64; i++) coef[i] = int16_t(uint16_t((lcg_next(&state) >> 16) ^ 0x8000u));
        if (n < 8) {
            std::memset(coef, 0, sizeof(coef));
            coef[0] = int16_t(100 * n);
        }
        int8_t fast[64], ref[64];
        mdec_idct(cols, coef, fast);
        mdec_idct_reference(scale, coef, ref);
        if (std::memcmp(fast, ref, sizeof(fast)) != 0) return false;
    }
    return true;
}

bool mdec_self_test_colour()
{
    uint32_t state = 0xBADC0DEE;
    for (int round = 0; round < 64; round++) {
        int8_t y[8], cb[4], cr[4];
        for (int i = 0; i < 8; i++) y[i] = int8_t(int((lcg_next(&state) >> 16) % 255) - 128);
        for (int i = 0; i < 4; i++) cb[i] = int8_t(int((lcg_next(&state) >> 16) % 255) - 128);
        for (int i = 0; i < 4; i++) cr[i] = int8_t(int((lcg_next(&state) >> 16) % 255) - 128);
        int8_t r[8], g[8], b[8];
        mdec_yuv_row8(y, cb, cr, r, g, b);
        for (int pass = 0; pass < 2; pass++) {
            const bool is_signed = pass == 1;
            for (int i = 0; i < 8; i++) {
                int rr, gg, bb;
                mdec_yuv_pixel(y[i], cb[i / 2], cr[i / 2], &rr, &gg, &bb);
                if (out_byte(r[i], is_signed) != out_byte(rr, is_signed) ||
                    out_byte(g[i], is_signed) != out_byte(gg, is_signed) ||
                    out_byte(b[i], is_signed) != out_byte(bb, is_signed))
                    return false;
            }
        }
    }
    return true;
}
