// Texture sampling of the software backend: the texel fetch with the texture window and the
// 4-bit, 8-bit and 15-bit modes, the bilinear filter with its clamp box, the textured pixel write
// and the blend shared by every raster. Texels always come from the 1x VRAM.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gpu/sw_internal.h"

uint16_t sw_blend(uint16_t background, uint16_t foreground, int32_t mode) {
    return sw_blend_inline(background, foreground, mode & 3);
}

uint16_t sw_texel_fetch(int32_t u, int32_t v, int32_t texpage, int32_t clut_x, int32_t clut_y) {
    return sw_fetch_inline(u, v, texpage, clut_x, clut_y);
}

uint16_t sw_texel_bilinear(float u, float v, int32_t texpage, int32_t clut_x, int32_t clut_y) {
    const float fu_floor = std::floor(u), fv_floor = std::floor(v);
    const int32_t iu = int32_t(fu_floor), iv = int32_t(fv_floor);
    const int32_t fu = int32_t((u - fu_floor) * 256.0f), fv = int32_t((v - fv_floor) * 256.0f);
    int32_t u0 = iu & 255, v0 = iv & 255;
    // The neighbour is on the side the point leans to. For u = 10.25, fu is 64, so the neighbour
    // is 9 with weight 64 of 256, and texel 10 keeps 192.
    int32_t u1 = (iu + (fu < 128 ? -1 : 1)) & 255;
    int32_t v1 = (iv + (fv < 128 ? -1 : 1)) & 255;
    const int32_t wu = std::min(std::abs(fu - 128), 128);
    const int32_t wv = std::min(std::abs(fv - 128), 128);
    // The box keeps neighbours from outside the primitive's texture range out of the mix. It is
    // skipped when a texture window is set, as the window remaps the coordinates in the fetch.
    if (!(g_sw.tw_mask_x | g_sw.tw_mask_y)) {
        u0 = std::clamp(u0, g_sw.filter_u_min, g_sw.filter_u_max);
        u1 = std::clamp(u1, g_sw.filter_u_min, g_sw.filter_u_max);
        v0 = std::clamp(v0, g_sw.filter_v_min, g_sw.filter_v_max);
        v1 = std::clamp(v1, g_sw.filter_v_min, g_sw.filter_v_max);
    }
    const uint16_t t00 = sw_fetch_inline(u0, v0, texpage, clut_x, clut_y);
    // Texel 0 is transparent, so the nearest texel alone decides the shape. Returning here also
    // keeps total above zero, as t00 weighs at least 128 * 128.
    if (t00 == 0) return 0;
    const uint16_t t[4] = {t00, sw_fetch_inline(u1, v0, texpage, clut_x, clut_y),
                           sw_fetch_inline(u0, v1, texpage, clut_x, clut_y),
                           sw_fetch_inline(u1, v1, texpage, clut_x, clut_y)};
    // The weights add up to 65536, so a channel sum is at most 31 * 65536 and fits in 32 bits.
    const int32_t w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    int32_t total = 0, semi = 0, r = 0, g = 0, b = 0;
    for (int i = 0; i < 4; i++) {
        // Transparent neighbours are left out of total too, so edges do not darken towards black.
        if (t[i] == 0) continue;
        total += w[i];
        if (t[i] & 0x8000) semi += w[i];
        r += (t[i] & 31) * w[i];
        g += ((t[i] >> 5) & 31) * w[i];
        b += ((t[i] >> 10) & 31) * w[i];
    }
    uint16_t out = uint16_t(r / total | (g / total) << 5 | (b / total) << 10);
    // Bit 15 is not averaged: it is set when texels carrying it make up at least half of the
    // weight.
    if (2 * semi >= total) out |= 0x8000;
    return out;
}

void sw_plot_texel(const SwTarget& target, int32_t x, int32_t y, uint16_t texel, int32_t m_r,
                   int32_t m_g, int32_t m_b, int32_t raw) {
    if (!sw_in_target(target, x, y)) return;
    if (sw_put_texel(target, x, y, texel, m_r, m_g, m_b, raw)) sw_mark_row(target, y);
}

namespace {
// Leaves out the far texel of a coordinate that changes along one screen axis only.
void trim_far_texel(int32_t a0, int32_t a1, int32_t a2, int64_t area, int32_t x0, int32_t y0,
                    int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t* lo, int32_t* hi) {
    // gx and gy are the coordinate's changes along x and y, multiplied by the signed area, hence
    // the sign change below for a negative area.
    const int64_t gx = int64_t(a0) * (y1 - y2) + int64_t(a1) * (y2 - y0) + int64_t(a2) * (y0 - y1);
    const int64_t gy = int64_t(a0) * (x2 - x1) + int64_t(a1) * (x0 - x2) + int64_t(a2) * (x1 - x0);
    int64_t d = gx == 0 ? gy : (gy != 0 ? 0 : gx);
    if (area < 0) d = -d;
    // For u rising from 0 to 16 across a triangle, the right column is not drawn, so texel 16 is
    // left out and the range becomes 0..15.
    if (d > 0 && *lo < *hi) (*hi)--;
    if (d < 0 && *lo < *hi) (*lo)++;
}

void store_box(int32_t lo, int32_t hi, int32_t* min_out, int32_t* max_out) {
    // True when the ends lie in different blocks of 256: 250..260 wraps around, so the whole range
    // is opened. 256..271 stays in one block and is stored as 0..15.
    if ((lo ^ hi) >= 256) {
        *min_out = 0;
        *max_out = 255;
    } else {
        *min_out = lo & 255;
        *max_out = hi & 255;
    }
}
}  // namespace

void sw_filter_clamp_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                              int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                              int32_t u2, int32_t v2) {
    int32_t u_lo = std::min({u0, u1, u2}), u_hi = std::max({u0, u1, u2});
    int32_t v_lo = std::min({v0, v1, v2}), v_hi = std::max({v0, v1, v2});
    // The trim assumes coordinates that change linearly on screen, which perspective does not
    // give.
    if (!g_sw.persp_on) {
        const int64_t area = int64_t(y2 - y0) * (x1 - x0) + int64_t(x0 - x2) * (y1 - y0);
        trim_far_texel(u0, u1, u2, area, x0, y0, x1, y1, x2, y2, &u_lo, &u_hi);
        trim_far_texel(v0, v1, v2, area, x0, y0, x1, y1, x2, y2, &v_lo, &v_hi);
    }
    store_box(u_lo, u_hi, &g_sw.filter_u_min, &g_sw.filter_u_max);
    store_box(v_lo, v_hi, &g_sw.filter_v_min, &g_sw.filter_v_max);
}

// a is included and b is not, in either direction: 0 to 16 gives 0..15, and 15 to -1 also gives
// 0..15. Equal ends keep their single texel.
void sw_filter_clamp_span(int32_t a, int32_t b, int32_t* min_out, int32_t* max_out) {
    int32_t hi = std::max(a, b), lo = std::min(a, b);
    if (b > a) hi -= 1;
    if (b < a && lo < hi) lo += 1;
    store_box(lo, hi, min_out, max_out);
}
