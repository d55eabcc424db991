// The picture encoder for the motion decoder: PPM reading, the quantisation tables, the
// forward DCT, quantisation chosen against the decoder's own dequantisation, and the file.
#include "tools/mdec_encode/mdec_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Split like any other halfword, this is 63 in the upper six bits and -512 in the lower ten, so
// encode_block must not emit that pair as data.
constexpr uint16_t k_end_of_block = 0xFE00;
constexpr double k_pi = 3.14159265358979323846;
// The block's quantiser scale at which a table entry q means a coefficient step of q (the
// decoder multiplies value, entry and scale, and a coefficient is carried at 8 times its size).
constexpr int k_base_scale = 8;

// Natural (row-major) position of zigzag coefficient k.
const uint8_t k_zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The common perceptual tables for luminance and chrominance, natural order, at quality 50.
const uint8_t k_base_lum[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,  //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,  //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
const uint8_t k_base_chrom[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

struct CosTable {
    double c[8][8]; // c[u][n] = k(u) cos((2n + 1) u pi / 16), orthonormal
    CosTable()
    {
        for (int u = 0; u < 8; u++)
            for (int n = 0; n < 8; n++)
                c[u][n] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * u * k_pi / 16.0);
    }
};

// The table is built on the first call and shared by later ones.
const CosTable& cos_table()
{
    static const CosTable t;
    return t;
}

// Orthonormal 8x8 DCT of a row-major block; out is row-major (row = vertical frequency).
void forward_dct(const double in[64], double out[64])
{
    const CosTable& t = cos_table();
    double rows[64];
    // First pass: each row m is transformed along n, leaving horizontal frequency v in the column
    // index. The second pass then runs down those columns, so a flat block of value s ends with a
    // DC coefficient of 8 * s.
    for (int m = 0; m < 8; m++)
        for (int v = 0; v < 8; v++) {
            double s = 0;
            for (int n = 0; n < 8; n++) s += in[m * 8 + n] * t.c[v][n];
            rows[m * 8 + v] = s;
        }
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) {
            double s = 0;
            for (int m = 0; m < 8; m++) s += rows[m * 8 + v] * t.c[u][m];
            out[u * 8 + v] = s;
        }
}

// The decoder's dequantisation of a 10-bit value with multiplier m (table entry times scale
// for AC, the DC entry with the DC's own rule), before its clamp to -16384..16383.
int dequant_ac(int a, int m)
{
    // The bias pulls a non-zero result towards zero. With m = 128, a = 3 gives 384 * 2 - 8 = 760,
    // and a = -3 gives -760.
    const int bias = a == 0 ? 0 : (a < 0 ? 8 : -8);
    return ((a * m) & ~7) * 2 + bias;
}

int dequant_dc(int dc, int q0)
{
    // The block's quantiser scale has no part here, so raising it for large AC coefficients leaves
    // the DC value unchanged.
    const int bias = dc == 0 ? 0 : (dc < 0 ? 8 : -8);
    return dc * q0 * 16 + bias;
}

int clamp_coef(int v)
{
    return v < -16384 ? -16384 : (v > 16383 ? 16383 : v);
}

// The 10-bit value whose dequantisation lies nearest `target` (16 times the coefficient):
// the two neighbours of the plain quotient are tried through the decoder's rule.
int nearest_value(double target, double step, int (*dequant)(int, int), int m)
{
    // Plain rounding would ignore the bias. For target 125 and m = 128 the step is 256 and the
    // quotient 0.49, which rounds to 0 with an error of 125; value 1 dequantises to 248, an error
    // of only 123, and is chosen.
    const double t = target / step;
    int best = 0;
    // Negative means that no candidate has been tried yet.
    double best_err = -1;
    for (int a = int(std::floor(t)); a <= int(std::floor(t)) + 1; a++) {
        // Candidates are held to the signed 10-bit range, so both may become the same value at its
        // ends.
        const int c = a < -512 ? -512 : (a > 511 ? 511 : a);
        const double err = std::fabs(double(clamp_coef(dequant(c, m))) - target);
        if (best_err < 0 || err < best_err) {
            best = c;
            best_err = err;
        }
    }
    return best;
}

void encode_block(const double samples[64], const uint8_t* quant, std::vector<uint16_t>* out)
{
    double coef[64];
    forward_dct(samples, coef);
    // The scale: the base one, raised where a coefficient would not fit in 10 bits.
    int qs = k_base_scale;
    // Quant is in zigzag order but coef is row-major, hence the two different indexes. A
    // coefficient of 800 over a table entry of 1 needs 6400 / 511 = 12.5, so the scale rises from
    // 8 to 13. It stops at 63, the most its six bits hold.
    for (int k = 1; k < 64; k++) {
        const double need = 8.0 * std::fabs(coef[k_zigzag[k]]) / (511.0 * quant[k]);
        while (qs < 63 && need > qs) qs++;
    }
    const int q0 = quant[0];
    int dc = nearest_value(16.0 * coef[0], 16.0 * q0, dequant_dc, q0);
    // The mask keeps the two's complement low ten bits: scale 8 with DC -3 gives 0x23FD.
    uint16_t first = uint16_t(qs << 10 | (dc & 0x3FF));
    // Scale 63 with DC -512 is the one pair that equals the marker, so the DC moves up one step.
    if (first == k_end_of_block) first = uint16_t(qs << 10 | (-511 & 0x3FF)); // would read as padding
    out->push_back(first);
    int last = 0;
    for (int k = 1; k < 64; k++) {
        const int m = quant[k] * qs;
        const int a = nearest_value(16.0 * coef[k_zigzag[k]], 2.0 * m, dequant_ac, m);
        if (a == 0) continue;
        // At most 62 zeros can precede a coefficient (k = 63 with last = 0), so this halfword
        // never equals the end marker. After a value at k = 1, a -2 at k = 5 has a run of 3 and is
        // written as 0x0FFE.
        out->push_back(uint16_t((k - last - 1) << 10 | (a & 0x3FF)));
        last = k;
    }
    out->push_back(k_end_of_block);
}

// PPM header reading: the next number after white space and comments.
bool ppm_number(const uint8_t* data, size_t size, size_t* pos, uint32_t* value)
{
    // Work on a copy: *pos and *value change only on success.
    size_t p = *pos;
    for (;;) {
        while (p < size && (data[p] == ' ' || data[p] == '\t' || data[p] == '\r' || data[p] == '\n' ||
                            data[p] == '\v' || data[p] == '\f'))
            p++;
        if (p < size && data[p] == '#') {
            while (p < size && data[p] != '\n') p++;
            // The newline that ended the comment is still unread; the next round skips it, along
            // with further blank space or comments.
            continue;
        }
        break;
    }
    if (p >= size || data[p] < '0' || data[p] > '9') return false;
    uint64_t v = 0;
    while (p < size && data[p] >= '0' && data[p] <= '9') {
        v = v * 10 + uint32_t(data[p++] - '0');
        // Checking after each digit keeps v small enough that the next multiplication cannot
        // overflow 64 bits.
        if (v > 0xFFFFFFFFull) return false;
    }
    *value = uint32_t(v);
    *pos = p;
    return true;
}

void put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    // put16 stores only the low 16 bits, so the upper half needs no masking here.
    put16(p, v);
    put16(p + 2, v >> 16);
}

} // namespace

bool mdec_enc_parse_ppm(const uint8_t* data, size_t size, MdecEncPicture* out, std::string* error)
{
    if (size < 2 || data[0] != 'P' || (data[1] < '1' || data[1] > '7')) {
        *error = "not a PPM picture";
        return false;
    }
    if (data[1] != '6') {
        *error = std::string("a P") + char(data[1]) + " file: only binary colour PPM (P6) is accepted";
        return false;
    }
    size_t pos = 2;
    uint32_t w = 0, h = 0, maxval = 0;
    // The last test guarantees a byte to step over below, so pos cannot pass size and size - pos
    // cannot wrap.
    if (!ppm_number(data, size, &pos, &w) || !ppm_number(data, size, &pos, &h) ||
        !ppm_number(data, size, &pos, &maxval) || pos >= size) {
        *error = "the PPM header is damaged";
        return false;
    }
    pos++; // the single white-space character before the pixels
    if (maxval == 0 || maxval > 65535) {
        *error = "the PPM maximum value " + std::to_string(maxval) + " is outside 1..65535";
        return false;
    }
    const std::string dims = std::to_string(w) + "x" + std::to_string(h);
    if (w == 0 || h == 0 || w % 16 != 0 || h % 16 != 0) {
        *error = "the picture is " + dims + ": width and height must be non-zero multiples of 16";
        return false;
    }
    if (w > 0xFFF0 || h > 0xFFF0) {
        *error = "the picture is " + dims + ": sides above 65520 do not fit the file";
        return false;
    }
    const uint64_t bytes_per_sample = maxval > 255 ? 2 : 1;
    // Widening w first makes the whole product 64-bit; the largest accepted sides need more than
    // 32 bits.
    const uint64_t need = uint64_t(w) * h * 3 * bytes_per_sample;
    if (size - pos < need) {
        *error = "the PPM pixels are cut short: " + std::to_string(need) + " bytes needed, " +
                 std::to_string(size - pos) + " present";
        return false;
    }
    // Nothing is stored in *out before this point, so the failures above leave it as it was.
    out->width = w;
    out->height = h;
    out->rgb.resize(size_t(w) * h * 3);
    const uint8_t* px = data + pos;
    for (size_t i = 0; i < out->rgb.size(); i++) {
        // Two-byte samples are stored high byte first.
        const uint32_t v = bytes_per_sample == 2 ? uint32_t(px[2 * i] << 8 | px[2 * i + 1]) : px[i];
        // Samples above maxval are capped, and half of maxval is added to round to nearest: 512 of
        // 1023 becomes 131071 / 1023 = 128.
        out->rgb[i] = uint8_t(maxval == 255 ? v : (std::min(v, maxval) * 255 + maxval / 2) / maxval);
    }
    return true;
}

void mdec_enc_tables(int quality, MdecEncTables* out)
{
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;
    // The scale is a percentage: quality 25 gives 200, 50 gives 100, 80 gives 40 and 100 gives 0.
    // The clamp to 1 above also keeps this division away from zero.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    for (int k = 0; k < 64; k++) {
        const int n = k_zigzag[k];
        int l = (k_base_lum[n] * scale + 50) / 100, c = (k_base_chrom[n] * scale + 50) / 100;
        // At quality 100 the entries come out as 0, and encode_block divides by them, so 1 is the
        // floor. Low qualities hit the other end: 16 at quality 1 would be 800.
        l = l < 1 ? 1 : (l > 255 ? 255 : l);
        c = c < 1 ? 1 : (c > 255 ? 255 : c);
        out->lum[k] = uint8_t(l);
        out->chrom[k] = uint8_t(c);
    }
    // A DC entry of 1 cannot carry the brightest or darkest block in 10 bits.
    if (out->lum[0] < 2) out->lum[0] = 2;
    // Chrominance reaches 127.5 either way, a flat-block DC of 1020; over 2 that is 510, just
    // inside the range.
    if (out->chrom[0] < 2) out->chrom[0] = 2;
}

void mdec_enc_scale_table(uint16_t out[64])
{
    for (int u = 0; u < 8; u++)
        for (int n = 0; n < 8; n++) {
            const double k = u == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
            // The largest magnitude is 32138 (u = 1, n = 0), so the values fit 16 signed bits;
            // negative ones are stored as two's complement.
            out[u * 8 + n] = uint16_t(int16_t(std::lround(32768.0 * k * std::cos((2 * n + 1) * u * k_pi / 16.0))));
        }
}

std::vector<uint32_t> mdec_enc_stream(const MdecEncPicture& picture, const MdecEncTables& tables)
{
    std::vector<uint16_t> hw;
    const uint32_t w = picture.width, h = picture.height;
    for (uint32_t mx = 0; mx < w / 16; mx++)
        for (uint32_t my = 0; my < h / 16; my++) {
            // The chrominance blocks start at zero because four pixels add into each of their
            // samples; the luminance samples are simply assigned.
            double y[4][64], cb[64] = {}, cr[64] = {};
            for (uint32_t py = 0; py < 16; py++)
                for (uint32_t px = 0; px < 16; px++) {
                    const uint8_t* p = &picture.rgb[((size_t(my) * 16 + py) * w + mx * 16 + px) * 3];
                    const double r = p[0], g = p[1], b = p[2];
                    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
                    // Pixel px = 9, py = 3 goes to block 1 (top right), row 3, column 1.
                    y[(py / 8) * 2 + px / 8][(py % 8) * 8 + px % 8] = luma - 128.0;
                    // The colour differences are already centred on 0, so unlike luminance they
                    // need no 128 subtracted. A grey pixel adds nothing.
                    cb[(py / 2) * 8 + px / 2] += (b - luma) / 1.772 / 4;
                    cr[(py / 2) * 8 + px / 2] += (r - luma) / 1.402 / 4;
                }
            // encode_block appends to hw, so the order of these calls is the block order in the
            // stream.
            encode_block(cr, tables.chrom, &hw);
            encode_block(cb, tables.chrom, &hw);
            for (int b = 0; b < 4; b++) encode_block(y[b], tables.lum, &hw);
        }
    if (hw.size() % 2) hw.push_back(k_end_of_block);
    std::vector<uint32_t> words(hw.size() / 2);
    // The earlier halfword takes the low half, so writing words little-endian keeps the halfwords
    // in sequence in the file.
    for (size_t i = 0; i < words.size(); i++) words[i] = uint32_t(hw[2 * i]) | uint32_t(hw[2 * i + 1]) << 16;
    return words;
}

bool mdec_enc_file(const MdecEncPicture& picture, int quality, std::vector<uint8_t>* out, std::string* error)
{
    const uint32_t w = picture.width, h = picture.height;
    // mdec_enc_stream indexes rgb from the sides without checking, so the buffer size must match
    // them exactly.
    if (w == 0 || h == 0 || w % 16 != 0 || h % 16 != 0 || w > 0xFFF0 || h > 0xFFF0 ||
        picture.rgb.size() != size_t(w) * h * 3) {
        *error = "the picture is " + std::to_string(w) + "x" + std::to_string(h) +
                 ": width and height must be non-zero multiples of 16 (at most 65520)";
        return false;
    }
    MdecEncTables tables;
    mdec_enc_tables(quality, &tables);
    const std::vector<uint32_t> words = mdec_enc_stream(picture, tables);
    // The length depends on the content and is known only after encoding. Six blocks of at least
    // two halfwords make six words a macroblock the minimum.
    if (words.size() > k_mdec_enc_max_words) {
        *error = "the stream needs " + std::to_string(words.size()) + " words, more than the " +
                 std::to_string(k_mdec_enc_max_words) +
                 " one decode command takes: use a lower --quality or a smaller picture";
        return false;
    }
    out->assign(k_mdec_enc_header_bytes + 4 * words.size(), 0);
    uint8_t* p = out->data();
    std::memcpy(p, "KMDC", 4);
    put16(p + 4, w);
    put16(p + 6, h);
    // The two tables lie back to back, forming one run of 128 bytes.
    std::memcpy(p + 8, tables.lum, 64);
    std::memcpy(p + 72, tables.chrom, 64);
    put32(p + 136, uint32_t(words.size()));
    for (size_t i = 0; i < words.size(); i++) put32(p + k_mdec_enc_header_bytes + 4 * i, words[i]);
    return true;
}
