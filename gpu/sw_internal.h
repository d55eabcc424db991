// State and pixel helpers shared by the software backend's files (not for other folders).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gpu/sw_backend.h"
#include "gpu/vram_dirty.h"

extern SwState g_sw;

constexpr int32_t k_sw_vram_w = 1024;
constexpr int32_t k_sw_vram_h = 512;

// Builds the targets of one drawing slot: the 1x VRAM, then the scaled VRAM when it exists, then
// the current wide surface. Returns how many were built; *wide is the index of the wide target or
// -1.
int32_t sw_build_targets(SwTarget out[3], int32_t* wide);

// Mapping onto the current wide surface (scale applied): the x of a 1x VRAM column.
inline int32_t sw_wide_x(int32_t x) {
    return (x + g_sw.wide_margin + g_sw.wide_shift - g_sw.wide_current_id) * g_sw.scale;
}
// Backdrop stretch for the primitive being drawn: returns true and the factor and centre when the
// stretch applies (asks the HUD classifier once).
bool sw_wide_stretch(float* factor, float* centre);
int32_t sw_stretch_x(int32_t x, float factor, float centre);

inline bool sw_target_is_vram(const SwTarget& t) { return t.pixels == g_sw.vram; }

inline bool sw_in_target(const SwTarget& t, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < t.width && y < t.height && x >= t.clip_left &&
           x <= t.clip_right && y >= t.clip_top && y <= t.clip_bottom;
}

inline uint16_t sw_blend_inline(uint32_t b, uint32_t f, int32_t mode) {
    int32_t br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
    int32_t fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
    int32_t r, g, bl;
    switch (mode) {
    case 0: r = (br + fr) >> 1; g = (bg + fg) >> 1; bl = (bb + fb) >> 1; break;
    case 1:
        r = br + fr; g = bg + fg; bl = bb + fb;
        r = r > 31 ? 31 : r; g = g > 31 ? 31 : g; bl = bl > 31 ? 31 : bl;
        break;
    case 2:
        r = br - fr; g = bg - fg; bl = bb - fb;
        r = r < 0 ? 0 : r; g = g < 0 ? 0 : g; bl = bl < 0 ? 0 : bl;
        break;
    default:
        r = br + (fr >> 2); g = bg + (fg >> 2); bl = bb + (fb >> 2);
        r = r > 31 ? 31 : r; g = g > 31 ? 31 : g; bl = bl > 31 ? 31 : bl;
        break;
    }
    return uint16_t(r | g << 5 | bl << 10);
}

// The untextured pixel write at a pixel already known to lie in the target: mask test, blend,
// set-mask. Returns true when the pixel was written (the caller marks the row dirty).
inline bool sw_put_flat(const SwTarget& t, int32_t x, int32_t y, uint16_t colour) {
    uint16_t* p = t.pixels + int64_t(y) * t.width + x;
    uint16_t dst = *p;
    if (g_sw.check_mask && (dst & 0x8000)) return false;
    uint16_t c = colour & 0x7FFF;
    if (g_sw.semi_enabled) c = sw_blend_inline(dst, c, g_sw.semi_mode);
    *p = g_sw.set_mask ? uint16_t(c | 0x8000) : c;
    return true;
}

// A texel's 15-bit colour: as it is when `raw`, else each component modulated by the vertex
// colour factor (the colour component / 8, so 16 = unchanged) and limited to 31.
inline uint16_t sw_texel_colour(uint16_t texel, int32_t m_r, int32_t m_g, int32_t m_b, int32_t raw) {
    uint16_t c;
    if (raw) {
        c = texel & 0x7FFF;
    } else {
        int32_t r = ((texel & 31) * m_r) >> 4;
        int32_t g = (((texel >> 5) & 31) * m_g) >> 4;
        int32_t b = (((texel >> 10) & 31) * m_b) >> 4;
        c = uint16_t((r > 31 ? 31 : r) | (g > 31 ? 31 : g) << 5 | (b > 31 ? 31 : b) << 10);
    }
    return c;
}

// The textured pixel write at a pixel already known to lie in the target (see sw_plot_texel).
inline bool sw_put_texel(const SwTarget& t, int32_t x, int32_t y, uint16_t texel, int32_t m_r,
                         int32_t m_g, int32_t m_b, int32_t raw) {
    if (texel == 0) return false;
    uint16_t* p = t.pixels + int64_t(y) * t.width + x;
    uint16_t dst = *p;
    if (g_sw.check_mask && (dst & 0x8000)) return false;
    uint16_t c = sw_texel_colour(texel, m_r, m_g, m_b, raw);
    if ((texel & 0x8000) && g_sw.semi_enabled) c = sw_blend_inline(dst, c, g_sw.semi_mode);
    // The texel's bit 15 is stored with the pixel (it protects it from mask-checked draws).
    *p = uint16_t(c | (texel & 0x8000) | (g_sw.set_mask ? 0x8000 : 0));
    return true;
}

// One fill value repeated over the four halfwords of a word (sw_fill_value), made once for
// the many runs of a primitive.
struct SwFillValue {
    uint64_t v64;
};
inline SwFillValue sw_fill_value(uint16_t value) { return {value * 0x0001000100010001ull}; }

// Writes n pixels of one value from p on (n <= 0 writes nothing) with a few wide stores: eight
// pixels a store where the CPU has SSE2, the last store of a run overlapping the one before it
// (both write the same value). The fill of the plain modes, which read nothing they replace.
inline void sw_fill_pixels_of(uint16_t* p, int32_t n, SwFillValue f) {
    if (n >= 8) {
#if defined(__SSE2__)
        const __m128i v = _mm_set1_epi64x(int64_t(f.v64));
        if (n <= 16) {
            // Two stores that meet or overlap.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 8), v);
            return;
        }
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
        if (i < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 8), v);
#else
        for (int32_t i = 0; i < n; i++) p[i] = uint16_t(f.v64);
#endif
        return;
    }
    if (n >= 4) {
        std::memcpy(p, &f.v64, 8);
        std::memcpy(p + n - 4, &f.v64, 8);
    } else if (n >= 2) {
        const uint32_t v = uint32_t(f.v64);
        std::memcpy(p, &v, 4);
        std::memcpy(p + n - 2, &v, 4);
    } else if (n == 1) {
        p[0] = uint16_t(f.v64);
    }
}

inline void sw_fill_pixels(uint16_t* p, int32_t n, uint16_t value) { sw_fill_pixels_of(p, n, sw_fill_value(value)); }

// What the untextured pixel rule reads of the drawing state, copied once per primitive.
struct SwFlatMode {
    int32_t check_mask, semi_enabled, semi_mode;
    uint16_t set_bits;
};

inline SwFlatMode sw_flat_mode() {
    return {g_sw.check_mask, g_sw.semi_enabled, g_sw.semi_mode, uint16_t(g_sw.set_mask ? 0x8000 : 0)};
}

// The rule of sw_put_flat on the n pixels from p on (all inside the target); returns true when a
// pixel was written. Without a mask test or blending the result does not depend on the pixels
// there, and the run is one fill.
inline bool sw_flat_run(uint16_t* p, int32_t n, uint16_t colour, const SwFlatMode& m) {
    if (n <= 0) return false;
    const uint16_t c = colour & 0x7FFF;
    if (!m.check_mask && !m.semi_enabled) {
        sw_fill_pixels(p, n, uint16_t(c | m.set_bits));
        return true;
    }
    bool wrote = false;
    for (int32_t i = 0; i < n; i++) {
        const uint16_t dst = p[i];
        if (m.check_mask && (dst & 0x8000)) continue;
        const uint16_t out = m.semi_enabled ? sw_blend_inline(dst, c, m.semi_mode) : c;
        p[i] = uint16_t(out | m.set_bits);
        wrote = true;
    }
    return wrote;
}

inline void sw_mark_row(const SwTarget& t, int32_t y) {
    if (sw_target_is_vram(t) && vram_dirty_enabled()) vram_dirty_mark(uint32_t(y));
}

// Whether rows written into the target are marked dirty (sw_mark_row's test), asked once per
// primitive by the loops that write many rows.
inline bool sw_marks_rows(const SwTarget& t) { return sw_target_is_vram(t) && vram_dirty_enabled(); }

// Texel fetch body (see sw_texel_fetch), inline for the raster loops.
inline uint16_t sw_fetch_inline(int32_t u, int32_t v, int32_t texpage, int32_t clut_x,
                                int32_t clut_y) {
    if (g_sw.tw_mask_x | g_sw.tw_mask_y) {
        u = (u & ~(g_sw.tw_mask_x * 8)) | ((g_sw.tw_offset_x & g_sw.tw_mask_x) * 8);
        v = (v & ~(g_sw.tw_mask_y * 8)) | ((g_sw.tw_offset_y & g_sw.tw_mask_y) * 8);
    }
    const uint16_t* vram = g_sw.vram;
    const int32_t ox = (texpage & 15) * 64;
    const int32_t row = (((texpage & 16) ? 256 : 0) + v) & (k_sw_vram_h - 1);
    const uint16_t* line = vram + row * k_sw_vram_w;
    const int32_t depth = (texpage >> 7) & 3;
    if (depth >= 2) return line[(ox + u) & (k_sw_vram_w - 1)];
    int32_t index;
    if (depth == 1) {
        index = (line[(ox + u / 2) & (k_sw_vram_w - 1)] >> (8 * (u & 1))) & 0xFF;
    } else {
        index = (line[(ox + u / 4) & (k_sw_vram_w - 1)] >> (4 * (u & 3))) & 0xF;
    }
    return vram[(clut_y & (k_sw_vram_h - 1)) * k_sw_vram_w + ((clut_x + index) & (k_sw_vram_w - 1))];
}

// Per-primitive copies of what the textured pixel loops read: kept in locals, they need no reload
// after each pixel store (a store through a pixel pointer may otherwise alias the state's bytes).
struct SwTexMode {
    const uint16_t* vram;
    int32_t page_x, page_y, depth;
    const uint16_t* clut;  // start of the colour table's VRAM row
    int32_t clut_x;
    int32_t window;  // texture window set
    int32_t keep_u, set_u, keep_v, set_v;
    int32_t check_mask, semi_enabled, semi_mode;
    uint16_t set_bits;
};

inline SwTexMode sw_tex_mode(int32_t texpage, int32_t clut_x, int32_t clut_y) {
    SwTexMode m;
    m.vram = g_sw.vram;
    m.page_x = (texpage & 15) * 64;
    m.page_y = (texpage & 16) ? 256 : 0;
    m.depth = (texpage >> 7) & 3;
    m.clut = g_sw.vram + (clut_y & (k_sw_vram_h - 1)) * k_sw_vram_w;
    m.clut_x = clut_x;
    m.window = (g_sw.tw_mask_x | g_sw.tw_mask_y) != 0;
    m.keep_u = ~(g_sw.tw_mask_x * 8);
    m.set_u = (g_sw.tw_offset_x & g_sw.tw_mask_x) * 8;
    m.keep_v = ~(g_sw.tw_mask_y * 8);
    m.set_v = (g_sw.tw_offset_y & g_sw.tw_mask_y) * 8;
    m.check_mask = g_sw.check_mask;
    m.semi_enabled = g_sw.semi_enabled;
    m.semi_mode = g_sw.semi_mode;
    m.set_bits = g_sw.set_mask ? 0x8000 : 0;
    return m;
}

// The texel fetch (see sw_texel_fetch) with a prepared mode.
inline uint16_t sw_fetch_mode(const SwTexMode& m, int32_t u, int32_t v) {
    if (m.window) {
        u = (u & m.keep_u) | m.set_u;
        v = (v & m.keep_v) | m.set_v;
    }
    const uint16_t* line = m.vram + ((m.page_y + v) & (k_sw_vram_h - 1)) * k_sw_vram_w;
    if (m.depth >= 2) return line[(m.page_x + u) & (k_sw_vram_w - 1)];
    int32_t index;
    if (m.depth == 1) {
        index = (line[(m.page_x + u / 2) & (k_sw_vram_w - 1)] >> (8 * (u & 1))) & 0xFF;
    } else {
        index = (line[(m.page_x + u / 4) & (k_sw_vram_w - 1)] >> (4 * (u & 3))) & 0xF;
    }
    return m.clut[(m.clut_x + index) & (k_sw_vram_w - 1)];
}

// The textured pixel write (see sw_plot_texel) with a prepared mode, at a pixel already known to
// lie in the target. Returns true when the pixel was written.
inline bool sw_put_texel_mode(const SwTexMode& m, const SwTarget& t, int32_t x, int32_t y,
                              uint16_t texel, int32_t m_r, int32_t m_g, int32_t m_b, int32_t raw) {
    if (texel == 0) return false;
    uint16_t* p = t.pixels + int64_t(y) * t.width + x;
    uint16_t dst = *p;
    if (m.check_mask && (dst & 0x8000)) return false;
    uint16_t c = sw_texel_colour(texel, m_r, m_g, m_b, raw);
    if ((texel & 0x8000) && m.semi_enabled) c = sw_blend_inline(dst, c, m.semi_mode);
    *p = uint16_t(c | (texel & 0x8000) | m.set_bits);
    return true;
}

// Clamp box of a sprite whose texture runs from a to b (end exclusive; b < a mirrors).
void sw_filter_clamp_span(int32_t a, int32_t b, int32_t* min_out, int32_t* max_out);

// Sampling offset of bilinear filtering for a target scale.
inline float sw_filter_offset(int32_t scale) {
    return scale <= 0 ? 0.484375f : 0.5f / float(scale) - 0.015625f;
}

// Texel for a textured pixel at floating-point (u, v): bilinear with the target's offset when
// filtering is active, else the point fetch of the truncated coordinates.
inline uint16_t sw_sample(float u, float v, int32_t scale, int32_t texpage, int32_t clut_x,
                          int32_t clut_y) {
    if (g_sw.filter_active) {
        float o = sw_filter_offset(scale);
        return sw_texel_bilinear(u + o, v + o, texpage, clut_x, clut_y);
    }
    return sw_fetch_inline(int32_t(u) & 255, int32_t(v) & 255, texpage, clut_x, clut_y);
}

// Draws one primitive into a target, split into bands of rows run by the worker threads when the
// target is not the 1x VRAM and the primitive is big enough: draw(band) is called once per band
// with the target's clip narrowed to the band's rows (the bands together cover exactly the
// target's clip, so the result never depends on the split). Rows y_top..y_bottom (target
// coordinates) are where the primitive lies; `pixels` estimates its area. draw must only read the
// drawing state and write the band's pixels.
void sw_bands_run(const SwTarget& t, int32_t y_top, int32_t y_bottom, int64_t pixels,
                  void (*draw)(void* context, const SwTarget& band), void* context);

template <typename Fn>
inline void sw_bands_draw(const SwTarget& t, int32_t y_top, int32_t y_bottom, int64_t pixels,
                          Fn&& draw) {
    using F = std::remove_reference_t<Fn>;
    sw_bands_run(
        t, y_top, y_bottom, pixels,
        [](void* context, const SwTarget& band) { (*static_cast<F*>(context))(band); },
        const_cast<void*>(static_cast<const void*>(&draw)));
}
