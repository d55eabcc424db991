// Colour model of displayed 15-bit pixels: a 32768-entry table from a CRT decoding gamma and
// phosphor primaries to sRGB, prepared lazily after a mode change.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "gpu/screen_color.h"
#include "platform/env.h"

namespace {
// The table depends on both this mode and the environment override read in prepare_table, so a
// null g_table with g_table_valid set is a finished result, not a request to build.
int32_t g_mode = k_screen_raw;     // configured mode
bool g_table_valid = false;
uint8_t* g_table = nullptr;

// The gain scales linear light after the gamma; black is the light floor added to every channel,
// with the remaining range compressed to fit above it.
struct ScreenModel {
    double prim[3][2];  // red, green, blue chromaticities (x, y)
    double gamma, gain, black;
};

// Indexed by mode. Entry 0 is only a placeholder: its zero y values would be divided by in
// rgb_to_xyz, so screen_color_lut_build turns mode 0 away first.
const ScreenModel k_models[4] = {
    {},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 2.4, 0.92, 0.004},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 2.5, 0.90, 0.012},
    {{{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}}, 2.35, 0.95, 0.002},
};
const double k_srgb_prim[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
const double k_white[2] = {0.3127, 0.329};

using Mat3 = double[3][3];

// Adjugate divided by determinant. The two matrices must be distinct, because m is still read
// after out is partly written; a zero determinant leaves out untouched.
bool invert(const Mat3 m, Mat3 out) {
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (det == 0) return false;
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return true;
}

// RGB-to-XYZ matrix of three primaries with white (Y = 1) at the white point.
bool rgb_to_xyz(const double prim[3][2], Mat3 out) {
    Mat3 p;
    for (int c = 0; c < 3; c++) {
        double x = prim[c][0], y = prim[c][1];
        // Each column is one primary's XYZ, scaled to Y = 1.
        p[0][c] = x / y;
        p[1][c] = 1.0;
        p[2][c] = (1.0 - x - y) / y;
    }
    double w[3] = {k_white[0] / k_white[1], 1.0, (1.0 - k_white[0] - k_white[1]) / k_white[1]};
    Mat3 inv;
    if (!invert(p, inv)) return false;
    double s[3];
    // Solves p * s = w, so that equal full drive of all three primaries adds up to the white
    // point.
    for (int i = 0; i < 3; i++) s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[r][c] = p[r][c] * s[c];
    return true;
}

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

void prepare_table() {
    // Set before building, so raw mode or a failed build leaves null without a new attempt on
    // every call.
    g_table_valid = true;
    screen_color_lut_free(g_table);
    g_table = nullptr;
    int32_t mode = g_mode;
    int32_t env_mode;
    // A recognised name in the variable overrides the configured mode; an unset or unknown one
    // leaves it in force.
    if (screen_color_mode_parse(platform_env_get("PSX_SCREEN"), &env_mode)) mode = env_mode;
    if (mode != k_screen_raw) g_table = screen_color_lut_build(mode);
}
}  // namespace

void screen_color_set_mode(int32_t mode) {
    if (mode < 0 || mode > 3) mode = k_screen_raw;
    if (mode != g_mode) {
        g_mode = mode;
        g_table_valid = false;
    }
}

bool screen_color_mode_parse(const char* text, int32_t* mode) {
    // Names must match exactly, including case, and *mode is written only on success.
    if (!text || !mode) return false;
    static const char* const k_names[4] = {"raw", "crt", "composite", "trinitron"};
    for (int32_t i = 0; i < 4; i++) {
        if (std::strcmp(text, k_names[i]) == 0) {
            *mode = i;
            return true;
        }
    }
    return false;
}

uint8_t* screen_color_lut_build(int32_t mode) {
    if (mode < 1 || mode > 3) return nullptr;
    const ScreenModel& m = k_models[mode];
    Mat3 model, srgb, srgb_inv, k;
    if (!rgb_to_xyz(m.prim, model) || !rgb_to_xyz(k_srgb_prim, srgb) || !invert(srgb, srgb_inv))
        return nullptr;
    // Screen RGB to XYZ to linear sRGB. Both matrices share one white point, so greys stay
    // neutral.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            k[r][c] = srgb_inv[r][0] * model[0][c] + srgb_inv[r][1] * model[1][c] +
                      srgb_inv[r][2] * model[2][c];
    uint8_t* table = new (std::nothrow) uint8_t[32768 * 3]();
    if (!table) return nullptr;
    double level[32];
    for (int i = 0; i < 32; i++) level[i] = std::min(1.0, std::pow(i / 31.0, m.gamma) * m.gain);
    for (int i = 0; i < 32768; i++) {
        double in[3] = {level[i & 31], level[(i >> 5) & 31], level[(i >> 10) & 31]};
        for (int ch = 0; ch < 3; ch++) {
            double v = k[ch][0] * in[0] + k[ch][1] * in[1] + k[ch][2] * in[2];
            // Clamping first removes negative light from colours outside sRGB. In mode 1, white
            // becomes 0.92 * 0.996 + 0.004 = 0.92032 and is stored as 246; black becomes 0.004,
            // stored as 13.
            v = clamp01(v) * (1.0 - m.black) + m.black;
            v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
            table[3 * i + ch] = uint8_t(std::floor(clamp01(v) * 255.0 + 0.5));
        }
    }
    return table;
}

void screen_color_lut_lookup(const uint8_t* table, uint16_t pixel, uint8_t* r, uint8_t* g,
                             uint8_t* b) {
    // Drops the mask bit to stay within 32768 entries: 0x801F reads entry 31, byte offset 93.
    const uint8_t* e = table + 3 * (pixel & 0x7FFF);
    *r = e[0];
    *g = e[1];
    *b = e[2];
}

void screen_color_lut_free(uint8_t* table) { delete[] table; }

// The pointer stays owned here and is freed by the next rebuild, so fetch it again after a mode
// change.
const uint8_t* screen_color_current_table() {
    if (!g_table_valid) prepare_table();
    return g_table;
}
