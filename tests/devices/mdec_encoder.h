// A small encoder for the motion decoder's input, for tests and benchmarks: RGB pictures to
// YCbCr macroblocks, a floating-point forward DCT, quantisation and the run-length code the
// decoder reads. Also the usual IDCT matrix and a quantisation table, and PSNR.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mdec_enc {

constexpr uint16_t k_end_of_block = 0xFE00;
constexpr double k_pi = 3.14159265358979323846;

// Natural (row-major) position of zigzag coefficient k.
inline const int* zigzag_natural()
{
    static const int z[64] = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
        41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
        30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    };
    return z;
}

// The IDCT matrix as a game sends it with the scale-table command: row u, column n =
// 32768 * k(u) * cos((2n + 1) u pi / 16), k(0) = 1/sqrt(2), else 1.
inline std::vector<uint16_t> scale_table()
{
    std::vector<uint16_t> t(64);
    for (int u = 0; u < 8; u++)
        for (int n = 0; n < 8; n++) {
            const double k = u == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
            t[u * 8 + n] = uint16_t(int16_t(std::lround(32768.0 * k * std::cos((2 * n + 1) * u * k_pi / 16.0))));
        }
    return t;
}

// A quantisation table in zigzag order: 2 for DC, then a gentle ramp.
inline std::vector<uint8_t> quant_table()
{
    std::vector<uint8_t> q(64);
    q[0] = 2;
    for (int k = 1; k < 64; k++) q[k] = uint8_t(8 + k / 3);
    return q;
}

// Orthonormal 8x8 forward DCT of a natural block.
inline void forward_dct(const double in[64], double out[64])
{
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) {
            double s = 0;
            for (int m = 0; m < 8; m++)
                for (int n = 0; n < 8; n++)
                    s += in[m * 8 + n] * std::cos((2 * m + 1) * u * k_pi / 16.0) *
                         std::cos((2 * n + 1) * v * k_pi / 16.0);
            const double cu = u == 0 ? std::sqrt(0.125) : 0.5;
            const double cv = v == 0 ? std::sqrt(0.125) : 0.5;
            out[u * 8 + v] = s * cu * cv;
        }
}

inline int clamp10(long v)
{
    return int(std::max(-512L, std::min(511L, v)));
}

// Quantises and run-length codes one block of signed samples (-128..127) and appends it.
inline void encode_block(const double samples[64], const uint8_t* quant, int qs, std::vector<uint16_t>* out)
{
    double coef[64];
    forward_dct(samples, coef);
    const int* zz = zigzag_natural();
    const int dc = clamp10(std::lround(coef[0] / quant[0]));
    out->push_back(uint16_t((qs << 10) | (dc & 0x3FF)));
    int last = 0;
    for (int k = 1; k < 64; k++) {
        const int a = clamp10(std::lround(8.0 * coef[zz[k]] / (quant[k] * qs)));
        if (a == 0) continue;
        out->push_back(uint16_t(((k - last - 1) << 10) | (a & 0x3FF)));
        last = k;
    }
    out->push_back(k_end_of_block);
}

struct Ycc {
    double y, cb, cr; // signed, centred on 0
};

inline Ycc to_ycc(const uint8_t* rgb)
{
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    return {y - 128.0, (b - y) / 1.772, (r - y) / 1.402};
}

// Encodes a w x h RGB picture (both multiples of 16) as macroblocks in the order the
// decoder's output is usually laid out: columns of 16 pixels, top to bottom, left to right.
inline std::vector<uint16_t> encode_picture(const uint8_t* rgb, int w, int h, const uint8_t* qlum,
                                            const uint8_t* qchrom, int qs)
{
    std::vector<uint16_t> out;
    for (int mx = 0; mx < w / 16; mx++)
        for (int my = 0; my < h / 16; my++) {
            double y[4][64], cb[64], cr[64];
            for (int i = 0; i < 64; i++) cb[i] = cr[i] = 0;
            for (int py = 0; py < 16; py++)
                for (int px = 0; px < 16; px++) {
                    const Ycc c = to_ycc(rgb + ((my * 16 + py) * w + mx * 16 + px) * 3);
                    y[(py / 8) * 2 + px / 8][(py % 8) * 8 + px % 8] = c.y;
                    cb[(py / 2) * 8 + px / 2] += c.cb / 4;
                    cr[(py / 2) * 8 + px / 2] += c.cr / 4;
                }
            encode_block(cr, qchrom, qs, &out);
            encode_block(cb, qchrom, qs, &out);
            for (int b = 0; b < 4; b++) encode_block(y[b], qlum, qs, &out);
        }
    return out;
}

// Packs halfwords into words, padding with an end-of-block code.
inline std::vector<uint32_t> pack_words(std::vector<uint16_t> hw)
{
    if (hw.size() % 2) hw.push_back(k_end_of_block);
    std::vector<uint32_t> w(hw.size() / 2);
    for (size_t i = 0; i < w.size(); i++) w[i] = uint32_t(hw[2 * i]) | uint32_t(hw[2 * i + 1]) << 16;
    return w;
}

// A smooth synthetic picture with gradients, a soft disc and a few hard edges.
inline std::vector<uint8_t> test_picture(int w, int h)
{
    std::vector<uint8_t> p(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double dx = x - w * 0.6, dy = y - h * 0.4;
            const double disc = std::exp(-(dx * dx + dy * dy) / (2.0 * (w * 0.15) * (w * 0.15)));
            double r = 40 + 160.0 * x / w + 50 * disc;
            double g = 60 + 120.0 * y / h + 40 * std::sin(x * 0.05);
            double b = 200 - 150.0 * disc + ((x / 40 + y / 40) % 2 ? 20 : 0);
            uint8_t* o = &p[(size_t(y) * w + x) * 3];
            o[0] = uint8_t(std::max(0.0, std::min(255.0, r)));
            o[1] = uint8_t(std::max(0.0, std::min(255.0, g)));
            o[2] = uint8_t(std::max(0.0, std::min(255.0, b)));
        }
    return p;
}

inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); i++) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    const double mse = se / double(a.size());
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Command words.
inline uint32_t decode_command(int depth, bool is_signed, bool bit15, uint32_t words)
{
    return (1u << 29) | uint32_t(depth & 3) << 27 | (is_signed ? 1u << 26 : 0u) | (bit15 ? 1u << 25 : 0u) |
           (words & 0xFFFF);
}

// The quantisation-table command with both tables (128 bytes as 32 words).
inline std::vector<uint32_t> quant_command(const uint8_t* lum, const uint8_t* chrom)
{
    std::vector<uint32_t> w;
    w.push_back((2u << 29) | 1u);
    for (int i = 0; i < 32; i++) {
        const uint8_t* src = i < 16 ? lum + i * 4 : chrom + (i - 16) * 4;
        w.push_back(uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16 | uint32_t(src[3]) << 24);
    }
    return w;
}

inline std::vector<uint32_t> scale_command(const std::vector<uint16_t>& table)
{
    std::vector<uint32_t> w;
    w.push_back(3u << 29);
    for (int i = 0; i < 32; i++) w.push_back(uint32_t(table[2 * i]) | uint32_t(table[2 * i + 1]) << 16);
    return w;
}

} // namespace mdec_enc
