// The motion decoder's arithmetic: run-length decoding and dequantisation, the fixed-point
// IDCT, colour conversion and the output packing, with the start-up self-tests that check
// the fast routines against plain references of the same arithmetic.
#include "devices/mdec_internal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Position of zigzag coefficient k in the stored (transposed, column-major) block.
const uint8_t k_zigzag_stored[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

// Position of row-order coefficient k (row k / 8, column k % 8) in the stored block.
constexpr int k_plain_stored(int k)
{
    // Swaps row and column: coefficient 10, at row 1 and column 2, is stored at 2 * 8 + 1 = 17.
    return (k % 8) * 8 + k / 8;
}

// Ends a block, and also serves as padding in front of the next one.
constexpr uint16_t k_end_of_block = 0xFE00;

inline int sign_extend10(uint32_t v)
{
    // Takes 1024 off when bit 9 is set: 0x3FF gives 1023 - 1024 = -1, and 0x200 gives -512.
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
    // A small overshoot clamps but a large one wraps: 200 becomes 127, while 300 becomes 300 - 512
    // = -212 and then -128.
    const int low = v & 0x1FF;
    return clamp8(low >= 0x100 ? low - 0x200 : low);
}

// Second IDCT pass on one accumulated row: 32-bit wrap-around, round, shift, clamp.
inline int8_t pass2_result(uint32_t sum)
{
    // Multiplying by 256 throws away the top 8 bits of the sum. Together with the shift by 23 this
    // divides by 32768, with 0x400000 as the rounding half: a sum of 0x20000 gives 4.
    const int32_t v = int32_t(sum * 256u + 0x400000u) >> 23;
    return int8_t(clamp8(v));
}

inline int16_t pass1_result(uint32_t sum)
{
    // Rounds and divides by 32768. The cast keeps the low 16 bits and does not clamp, and the
    // vector version has to wrap in the same way.
    return int16_t(int32_t(sum + 0x4000u) >> 15);
}

inline uint8_t out_byte(int v, bool is_signed)
{
    // Flipping the top bit moves -128..127 to 0..255.
    return is_signed ? uint8_t(v) : uint8_t(uint8_t(v) ^ 0x80);
}

// Rows of eight lanes, compiled to the host's vector registers.
typedef int8_t V8i8 __attribute__((vector_size(8)));
typedef int16_t V8i16 __attribute__((vector_size(16)));
typedef uint16_t V8u16 __attribute__((vector_size(16)));
typedef int32_t V4i32 __attribute__((vector_size(16)));
typedef int8_t V4i8 __attribute__((vector_size(4)));

struct Rgb8 {
    V8i16 r, g, b; // signed components -128..127
};

// mask9 on eight lanes: sign-extend from bit 8, then clamp to -128..127.
inline V8i16 mask9_8(V8i16 v)
{
    // Shifting up by 7 puts bit 8 in the sign position of the 16-bit lane, and the arithmetic
    // shift back copies it down.
    V8i16 w = (v << 7) >> 7;
    w = w < -128 ? -128 : w;
    return w > 127 ? 127 : w;
}

// Colour conversion of eight pixels: y[i] with cb[i / 2] and cr[i / 2].
inline Rgb8 convert_row8(const int8_t* y, const int8_t* cb, const int8_t* cr)
{
    V4i8 cb8, cr8;
    // memcpy loads the samples without requiring the pointers to be aligned.
    std::memcpy(&cb8, cb, 4);
    std::memcpy(&cr8, cr, 4);
    const V4i32 u = __builtin_convertvector(cb8, V4i32), v = __builtin_convertvector(cr8, V4i32);
    // The factors have 8 fraction bits, so 359 stands for about 1.402, and 128 rounds. A cr of 100
    // adds (35900 + 128) >> 8 = 140 to red.
    const V4i32 dr = (359 * v + 128) >> 8;
    // The cb product is rounded down to a multiple of 32 before cr joins it: for cb = 1, -88
    // becomes -96. mdec_yuv_pixel must do the same or the self-test fails.
    const V4i32 dg = (((-88 * u) & ~31) + (-183 * v) + 128) >> 8;
    const V4i32 db = (454 * u + 128) >> 8;
    V8i8 y8;
    std::memcpy(&y8, y, 8);
    const V8i16 yy = __builtin_convertvector(y8, V8i16);
    // Repeats each chroma result for two neighbouring pixels.
    const V8i16 r = __builtin_convertvector(__builtin_shufflevector(dr, dr, 0, 0, 1, 1, 2, 2, 3, 3), V8i16);
    const V8i16 g = __builtin_convertvector(__builtin_shufflevector(dg, dg, 0, 0, 1, 1, 2, 2, 3, 3), V8i16);
    const V8i16 b = __builtin_convertvector(__builtin_shufflevector(db, db, 0, 0, 1, 1, 2, 2, 3, 3), V8i16);
    return Rgb8{mask9_8(yy + r), mask9_8(yy + g), mask9_8(yy + b)};
}

// Signed components as five unsigned bits, rounded.
inline V8u16 five_bits8(V8i16 v)
{
    const V8u16 u = __builtin_convertvector(v + 128, V8u16);
    // Bits 0 and 1 are dropped before rounding, so 11 gives 1 and 12 gives 2. 255 would round up
    // to 32, which does not fit five bits, hence the limit of 31.
    const V8u16 f = ((u & 0xFC) + 4) >> 3;
    return f > 31 ? 31 : f;
}

// Linear congruential generator of the self-tests.
inline uint32_t lcg_next(uint32_t* state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

} // namespace

// Decodes one block from in[*pos] and leaves *pos behind what it consumed, so that calls can be
// chained. False means that nothing but padding was left. A block cut short by the end of the
// input still returns true, with its remaining coefficients zero.
bool mdec_rle_block(const uint16_t* in, uint32_t end, uint32_t* pos, const uint8_t* quant, int16_t coef[64])
{
    std::memset(coef, 0, 64 * sizeof(int16_t));
    uint32_t p = *pos;
    while (p < end && in[p] == k_end_of_block) p++;
    if (p >= end) {
        *pos = p;
        return false;
    }
    // The first halfword holds the DC value in its low 10 bits and the block's quantiser scale in
    // the upper 6: 0x0805 is scale 2 and DC 5. With quant[0] = 2 that gives 5 * 2 * 16 - 8 = 152.
    const uint32_t d = in[p++];
    const int dc = sign_extend10(d);
    const int qs = int(d >> 10);
    const int q0 = quant[0];
    // The DC value ignores the block's scale. A zero table entry selects plain scaling by 32,
    // without the bias.
    const int dc_value = q0 != 0 ? dc * q0 * 16 + bias_of(dc) : dc * 32;
    coef[0] = clamp_coef(dc_value);
    int k = 0;
    while (p < end) {
        const uint32_t h = in[p++];
        if (h == k_end_of_block) break;
        // The upper 6 bits count the zeros to skip, and the 1 steps onto the coefficient itself:
        // 0x0803 as the first one moves k from 0 to 3.
        k += int(h >> 10) + 1;
        // A run past the last coefficient ends the block. Its halfword is already consumed, so the
        // next block starts behind it.
        if (k > 63) break;
        const int a = sign_extend10(h);
        const int m = quant[k] * qs;
        // For a = 3, a table entry of 5 and scale 2, the product 30 is cut to 24, doubled to 48
        // and biased to 40.
        const int v = m != 0 ? ((a * m) & ~7) * 2 + bias_of(a) : a * 32;
        // A block of scale 0 holds its coefficients in plain row order, not in zigzag order.
        coef[qs != 0 ? k_zigzag_stored[k] : k_plain_stored(k)] = clamp_coef(v);
    }
    *pos = p;
    return true;
}

void mdec_idct_prepare(const int16_t* scale, int16_t pairs[64])
{
    for (int p = 0; p < 4; p++)
        for (int h = 0; h < 2; h++)
            for (int l = 0; l < 4; l++) {
                // Output index j is split into a half h and a lane l. Each group of eight entries
                // serves four outputs and holds, for each, the two factors of inputs 2p and 2p +
                // 1. For p = 1, h = 0, l = 2, scale[18] and scale[19] go to pairs[20] and
                // pairs[21].
                const int j = h * 4 + l;
                pairs[(p * 2 + h) * 8 + l * 2 + 0] = scale[j * 8 + 2 * p];
                pairs[(p * 2 + h) * 8 + l * 2 + 1] = scale[j * 8 + 2 * p + 1];
            }
}

#if defined(__SSE2__)

// Both passes multiply pairs of 16-bit inputs with pairs of scale entries and add them in
// 32 bits (one multiply-add instruction per four outputs). The sums cannot overflow:
// |scale| <= 4096 and |input| <= 32768.
void mdec_idct(const int16_t* pairs, const int16_t coef[64], int8_t out[64])
{
    __m128i m[8];
    // Register 2p holds the factors for outputs 0 to 3 and register 2p + 1 those for outputs 4 to
    // 7.
    for (int n = 0; n < 8; n++) m[n] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + n * 8));
    // Pass 1: stored row i gives tt[i][j] = t[j][i], the temporary's column i.
    alignas(16) int16_t tt[8][8];
    for (int i = 0; i < 8; i++) {
        const int16_t* c = coef + i * 8;
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        bool any = false;
        for (int p = 0; p < 4; p++) {
            // The even input goes in the low half, matching the order of the factors in pairs.
            const uint32_t pair = uint32_t(uint16_t(c[2 * p])) | uint32_t(uint16_t(c[2 * p + 1])) << 16;
            // A pair of zeros adds nothing to the sums, so skipping it does not change the result.
            if (pair == 0) continue;
            any = true;
            const __m128i b = _mm_set1_epi32(int32_t(pair));
            lo = _mm_add_epi32(lo, _mm_madd_epi16(b, m[p * 2]));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(b, m[p * 2 + 1]));
        }
        __m128i t = _mm_setzero_si128();
        if (any) {
            const __m128i round = _mm_set1_epi32(0x4000);
            // Rounded, shifted, then cut to 16 bits (wrapping, not saturating).
            lo = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 15), 16), 16);
            hi = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(hi, round), 15), 16), 16);
            // The pack saturates, but the values were already cut to 16 bits, so it leaves them as
            // they are.
            t = _mm_packs_epi32(lo, hi);
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(tt[i]), t);
    }
    // Pass 2: output row i from t[i][k] = tt[k][i]; the final scaling wraps in 32 bits and
    // the packing saturates to -128..127.
    for (int i = 0; i < 8; i++) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        bool any = false;
        for (int p = 0; p < 4; p++) {
            // Pass 1 stored its result transposed, so this walks down column i of tt.
            const uint32_t pair = uint32_t(uint16_t(tt[2 * p][i])) | uint32_t(uint16_t(tt[2 * p + 1][i])) << 16;
            if (pair == 0) continue;
            any = true;
            const __m128i b = _mm_set1_epi32(int32_t(pair));
            lo = _mm_add_epi32(lo, _mm_madd_epi16(b, m[p * 2]));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(b, m[p * 2 + 1]));
        }
        if (!any) {
            std::memset(out + i * 8, 0, 8);
            continue;
        }
        const __m128i round = _mm_set1_epi32(0x400000);
        // Same arithmetic as pass2_result: the shift left by 8 drops the top bits on purpose.
        lo = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 8), round), 23);
        hi = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 8), round), 23);
        const __m128i w = _mm_packs_epi32(lo, hi);
        // After the shift by 23 the values lie in -256..255, so the first pack is exact and the
        // second does the clamping.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * 8), _mm_packs_epi16(w, w));
    }
}

#else

void mdec_idct(const int16_t* pairs, const int16_t coef[64], int8_t out[64])
{
    // Undoes mdec_idct_prepare to get the table back, then runs the plain version.
    int16_t scale[64];
    for (int p = 0; p < 4; p++)
        for (int h = 0; h < 2; h++)
            for (int l = 0; l < 4; l++) {
                scale[(h * 4 + l) * 8 + 2 * p] = pairs[(p * 2 + h) * 8 + l * 2];
                scale[(h * 4 + l) * 8 + 2 * p + 1] = pairs[(p * 2 + h) * 8 + l * 2 + 1];
            }
    mdec_idct_reference(scale, coef, out);
}

#endif

void mdec_idct_reference(const int16_t* scale, const int16_t coef[64], int8_t out[64])
{
    int16_t tmp[8][8];
    for (int i = 0; i < 8; i++) {
        bool zero = true;
        for (int k = 0; k < 8; k++) zero = zero && coef[i * 8 + k] == 0;
        for (int j = 0; j < 8; j++) {
            uint32_t sum = 0;
            // Products are added as unsigned numbers, so an overflow wraps with a defined result.
            for (int k = 0; k < 8; k++) sum += uint32_t(int32_t(scale[j * 8 + k]) * int32_t(coef[i * 8 + k]));
            // Written transposed, which lets the second pass read its inputs along a row.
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
    const Rgb8 c = convert_row8(y, cb, cr);
    // Lossless, because mask9_8 has already limited each lane to -128..127.
    const V8i8 r8 = __builtin_convertvector(c.r, V8i8), g8 = __builtin_convertvector(c.g, V8i8),
               b8 = __builtin_convertvector(c.b, V8i8);
    std::memcpy(r, &r8, 8);
    std::memcpy(g, &g8, 8);
    std::memcpy(b, &b8, 8);
}

// Scalar form of convert_row8, used as its reference; a change to the arithmetic of one must be
// made in the other.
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

// Converts half a macroblock row: 8 pixels of a Y block row with the chroma samples under them.
inline Rgb8 half_row(const int8_t blocks[6][64], int row, int half)
{
    // Blocks 2 and 3 are the upper left and right quarters, 4 and 5 the lower ones. Row 9 with
    // half 1 reads row 1 of block 5.
    const int8_t* y = blocks[(row < 8 ? 2 : 4) + half] + (row & 7) * 8;
    // Each chroma sample covers 2 x 2 pixels, so row 9 with half 1 starts at 4 * 8 + 4 = 36.
    const int chroma = (row >> 1) * 8 + half * 4;
    // Block 1 is cb and block 0 is cr.
    return convert_row8(y, blocks[1] + chroma, blocks[0] + chroma);
}

} // namespace

void mdec_macroblock_24(const int8_t blocks[6][64], bool is_signed, uint8_t* out)
{
    // Unsigned output flips the top bit of each component byte, as out_byte does.
    const int16_t flip = is_signed ? 0 : 0x80;
    for (int row = 0; row < 16; row++)
        for (int half = 0; half < 2; half++) {
            const Rgb8 c = half_row(blocks, row, half);
            int16_t r[8], g[8], b[8];
            const V8i16 rv = c.r ^ flip, gv = c.g ^ flip, bv = c.b ^ flip;
            std::memcpy(r, &rv, sizeof(r));
            std::memcpy(g, &gv, sizeof(g));
            std::memcpy(b, &bv, sizeof(b));
            // A row takes 16 * 3 = 48 bytes, and the right half starts 24 bytes in.
            uint8_t* o = out + row * 48 + half * 24;
            for (int x = 0; x < 8; x++) {
                o[x * 3 + 0] = uint8_t(r[x]);
                o[x * 3 + 1] = uint8_t(g[x]);
                o[x * 3 + 2] = uint8_t(b[x]);
            }
        }
}

void mdec_macroblock_15(const int8_t blocks[6][64], bool is_signed, bool bit15, uint8_t* out)
{
    // five_bits8 yields unsigned fields, so signed output flips the top bit of each one: bits 4, 9
    // and 14, together 0x4210. Bit 15 of the packed colour is zero, so the flip sets it when
    // asked.
    const uint16_t flip = uint16_t((bit15 ? 0x8000u : 0u) ^ (is_signed ? 0x4210u : 0u));
    for (int row = 0; row < 16; row++)
        for (int half = 0; half < 2; half++) {
            const Rgb8 c = half_row(blocks, row, half);
            // Red takes the lowest five bits, then green, then blue.
            const V8u16 px = (five_bits8(c.r) | five_bits8(c.g) << 5 | five_bits8(c.b) << 10) ^ flip;
            uint16_t le[8];
            std::memcpy(le, &px, sizeof(le));
            uint8_t* o = out + row * 32 + half * 16;
            for (int x = 0; x < 8; x++) {
                o[x * 2 + 0] = uint8_t(le[x]);
                o[x * 2 + 1] = uint8_t(le[x] >> 8);
            }
        }
}

void mdec_mono_block(const int8_t block[64], bool is_signed, uint8_t* out)
{
    for (int i = 0; i < 64; i++) out[i] = out_byte(block[i], is_signed);
}

void mdec_mono_block_4bit(const int8_t block[64], bool is_signed, uint8_t* out)
{
    for (int i = 0; i < 64; i += 2) {
        // Keeps the upper four bits of each pixel, with the first pixel in the low half of the
        // byte. Unsigned, the pair 0 and 127 gives 8 and 15, stored as 0xF8.
        const uint8_t lo = out_byte(block[i], is_signed) >> 4;
        const uint8_t hi = out_byte(block[i + 1], is_signed) >> 4;
        out[i / 2] = uint8_t(lo | hi << 4);
    }
}

bool mdec_self_test_idct()
{
    int16_t scale[64];
    int16_t pairs[64];
    // Fills the table with multiples of 256 from -1024 to 1024, well inside the limit the IDCT
    // sums allow.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) scale[r * 8 + c] = int16_t(256 * (((c - r) % 9 + 9) % 9) - 1024);
    mdec_idct_prepare(scale, pairs);
    // A fixed seed gives the same inputs on every start, so a failure can be repeated.
    uint32_t state = 0xC0FFEE;
    for (int n = 0; n < 512; n++) {
        int16_t coef[64];
        for (int i = 0; i < 64; i++) coef[i] = int16_t(uint16_t((lcg_next(&state) >> 16) ^ 0x8000u));
        // The first eight blocks are zero except for a DC of 0 to 700, which exercises the
        // shortcuts for zero input that random blocks hardly reach.
        if (n < 8) {
            std::memset(coef, 0, sizeof(coef));
            coef[0] = int16_t(100 * n);
        }
        int8_t fast[64], ref[64];
        mdec_idct(pairs, coef, fast);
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
        // Compares the bytes as they would be output, in unsigned and in signed form.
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
