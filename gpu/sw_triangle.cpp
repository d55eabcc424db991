// The software triangle rasteriser: the four triangle slots, the shared 32.32 fixed-point edge
// walk with its top-left fill rule (the bottom row and the right column of a span are never
// drawn), and the interpolation of colours and texture coordinates.
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gpu/sw_internal.h"

namespace {

// Pixels of a span whose interpolated values are computed together.
constexpr int32_t k_chunk = 64;

// Interpolated values of the pixels x0 .. x0 + n - 1 (n <= k_chunk) of a span from `left`:
// out[c][i] = int32_t(a[c] + t * d[c]) with t = float(x - left) / span, in single precision with
// exactly the scalar operations (so the values are the same), four pixels at a time where the
// CPU has SSE2.
void span_values(int32_t x0, int32_t n, int32_t left, float span, int32_t channels,
                 const float* a, const float* d, int32_t (*out)[k_chunk]) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 vspan = _mm_set1_ps(span);
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    for (; i + 4 <= n; i += 4) {
        const __m128i xi = _mm_add_epi32(_mm_set1_epi32(x0 + i - left), lanes);
        const __m128 t = _mm_div_ps(_mm_cvtepi32_ps(xi), vspan);
        for (int32_t c = 0; c < channels; c++) {
            const __m128 v = _mm_add_ps(_mm_set1_ps(a[c]), _mm_mul_ps(t, _mm_set1_ps(d[c])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[c][i]), _mm_cvttps_epi32(v));
        }
    }
#endif
    for (; i < n; i++) {
        const float t = float(x0 + i - left) / span;
        for (int32_t c = 0; c < channels; c++) out[c][i] = int32_t(a[c] + t * d[c]);
    }
}

constexpr int64_t k_one = int64_t(1) << 32;
// Low word of an edge start: one minus 2^-21, so that truncation becomes a ceiling.
constexpr int64_t k_edge_round = 0xFFFFF800;

int64_t edge_step(int32_t dx, int32_t dy) {
    int64_t bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
    return (int64_t(dx) * k_one + bias) / dy;
}

// One row of the edge walk: the columns of the long and short edges and the two interpolation
// parameters; `upper` is true above the middle vertex.
struct SwRow {
    int32_t y;
    int32_t col_long, col_short;
    float t_long, t_short;
    bool upper;
};

// Walks the rows of a triangle inside the target, calling row(r) for each; o[0..2] receive the
// vertex indices sorted top, middle, bottom. Without Params the two interpolation parameters of
// the rows are left unset (the flat fill has no use for them).
template <bool Params = true, typename RowFn>
void walk_triangle(const SwTarget& t, const int32_t* xs, const int32_t* ys, int32_t o[3],
                   RowFn&& row) {
    o[0] = 0;
    o[1] = 1;
    o[2] = 2;
    if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
    if (ys[o[2]] < ys[o[1]]) std::swap(o[1], o[2]);
    if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
    const int32_t xt = xs[o[0]], yt = ys[o[0]];
    const int32_t xm = xs[o[1]], ym = ys[o[1]];
    const int32_t xb = xs[o[2]], yb = ys[o[2]];
    const int32_t height = yb - yt;
    if (height <= 0) return;
    const int64_t step_long = edge_step(xb - xt, height);
    const int64_t step_upper = ym > yt ? edge_step(xm - xt, ym - yt) : 0;
    const int64_t step_lower = yb > ym ? edge_step(xb - xm, yb - ym) : 0;
    const int64_t base_top = int64_t(xt) * k_one + k_edge_round;
    const int64_t base_mid = int64_t(xm) * k_one + k_edge_round;
    const float h_long = float(height);
    const float h_upper = float(std::max(1, ym - yt));
    const float h_lower = float(std::max(1, yb - ym));
    const int32_t y_first = std::max({yt, t.clip_top, 0});
    const int32_t y_last = std::min({yb - 1, t.clip_bottom, t.height - 1});
    // An edge's column at row y is base + step * (rows from the edge's top), kept as running
    // sums (the same integers): the long edge over all rows, the short edge from the top vertex
    // down to the middle one (the upper rows), then from the middle vertex.
    const int32_t last_upper = std::min(y_last, ym - 1);
    bool upper = y_first <= last_upper;
    int64_t long_x = base_top + step_long * (y_first - yt);
    int64_t short_x = upper ? base_top + step_upper * (y_first - yt) : base_mid + step_lower * (y_first - ym);
    int64_t step_short = upper ? step_upper : step_lower;
    for (int32_t y = y_first; y <= y_last; y++) {
        SwRow r;
        r.y = y;
        r.col_long = int32_t(long_x >> 32);
        r.col_short = int32_t(short_x >> 32);
        r.upper = upper;
        if (Params) {
            r.t_short = upper ? float(y - yt) / h_upper : float(y - ym) / h_lower;
            r.t_long = float(y - yt) / h_long;
        } else {
            r.t_short = r.t_long = 0;
        }
        row(r);
        long_x += step_long;
        if (y == last_upper) {
            upper = false;
            short_x = base_mid;
            step_short = step_lower;
        } else {
            short_x += step_short;
        }
    }
}

// Columns of a span inside the target: [*first, *last].
inline void span_columns(const SwTarget& t, int32_t left, int32_t right, int32_t* first,
                         int32_t* last) {
    *first = std::max({left, t.clip_left, 0});
    *last = std::min({right, t.clip_right + 1, t.width}) - 1;
}

// The rows of one part of a plain flat triangle (above or below the middle vertex): count rows
// from `row` on, each one fill between the two edges' columns (the same integers as
// walk_triangle's). Without Clamp the caller has shown that every column lies inside [lo, hi];
// with Mark each written row is marked dirty.
template <bool Clamp, bool Mark>
inline __attribute__((always_inline)) void plain_rows(uint16_t* row, int64_t width, int32_t y, int32_t count,
                                                      int64_t* long_x, int64_t step_long, int64_t short_x,
                                                      int64_t step_short, int32_t lo, int32_t hi, SwFillValue value) {
    int64_t lx = *long_x;
    for (; count > 0; count--) {
        const int32_t a = int32_t(lx >> 32), b = int32_t(short_x >> 32);
        int32_t left = a < b ? a : b, right = a < b ? b : a;
        if (Clamp) {
            left = left > lo ? left : lo;
            right = right < hi ? right : hi;
        }
        const int32_t n = right - left;
        if (n > 0) {
            sw_fill_pixels_of(row + left, n, value);
            if (Mark) vram_dirty_mark(uint32_t(y));
        }
        row += width;
        if (Mark) y++;
        lx += step_long;
        short_x += step_short;
    }
    *long_x = lx;
}

// The rows y .. y + count - 1 of one part of a plain flat triangle, the clamps left out when
// `inside`; row and y move on past them.
template <bool Mark>
inline __attribute__((always_inline)) void plain_part(bool inside, uint16_t*& row, int64_t width, int32_t& y,
                                                      int32_t count, int64_t* long_x, int64_t step_long,
                                                      int64_t short_x, int64_t step_short, int32_t lo, int32_t hi,
                                                      SwFillValue value) {
    if (inside) {
        plain_rows<false, Mark>(row, width, y, count, long_x, step_long, short_x, step_short, lo, hi, value);
    } else {
        plain_rows<true, Mark>(row, width, y, count, long_x, step_long, short_x, step_short, lo, hi, value);
    }
    row += count * width;
    y += count;
}

// The plain flat triangle (no mask test, no blending): walk_triangle's rows, above the middle
// vertex and below it in two loops, each row one fill, with the clamps to the target's columns
// left out when the vertices show they cannot apply.
template <bool Mark>
void plain_flat(const SwTarget& t, const int32_t* xs, const int32_t* ys, int32_t lo, int32_t hi, SwFillValue value) {
    int32_t o0 = 0, o1 = 1, o2 = 2;
    if (ys[o1] < ys[o0]) std::swap(o0, o1);
    if (ys[o2] < ys[o1]) std::swap(o1, o2);
    if (ys[o1] < ys[o0]) std::swap(o0, o1);
    const int32_t xt = xs[o0], yt = ys[o0];
    const int32_t xm = xs[o1], ym = ys[o1];
    const int32_t xb = xs[o2], yb = ys[o2];
    const int32_t height = yb - yt;
    if (height <= 0) return;
    const int32_t y_first = std::max({yt, t.clip_top, 0});
    const int32_t y_last = std::min({yb - 1, t.clip_bottom, t.height - 1});
    if (y_first > y_last) return;
    // An edge's column at a row inside the triangle is within the vertices' columns: the 32.32
    // running sums stay within 2^-21 of the exact edge for fewer than 2^11 rows, and the
    // rounding makes a ceiling of them. So with the vertices between lo and hi - 1 no span
    // reaches past the target's sides.
    const int32_t xmin = std::min({xt, xm, xb}), xmax = std::max({xt, xm, xb});
    const bool inside = xmin >= lo && xmax < hi && y_last - yt < 2048;
    const int64_t step_long = edge_step(xb - xt, height);
    int64_t long_x = int64_t(xt) * k_one + k_edge_round + step_long * (y_first - yt);
    const int64_t base_mid = int64_t(xm) * k_one + k_edge_round;
    const int64_t width = t.width;
    uint16_t* row = t.pixels + y_first * width;
    const int32_t last_upper = std::min(y_last, ym - 1);
    int32_t y = y_first;
    if (y <= last_upper) {
        const int64_t step_upper = edge_step(xm - xt, ym - yt);
        plain_part<Mark>(inside, row, width, y, last_upper - y + 1, &long_x, step_long,
                         int64_t(xt) * k_one + k_edge_round + step_upper * (y_first - yt), step_upper, lo, hi, value);
        if (y > y_last) return;
        plain_part<Mark>(inside, row, width, y, y_last - y + 1, &long_x, step_long, base_mid,
                         edge_step(xb - xm, yb - ym), lo, hi, value);
        return;
    }
    const int64_t step_lower = yb > ym ? edge_step(xb - xm, yb - ym) : 0;
    plain_part<Mark>(inside, row, width, y, y_last - y + 1, &long_x, step_long, base_mid + step_lower * (y_first - ym),
                     step_lower, lo, hi, value);
}

void raster_flat(const SwTarget& t, const int32_t* xs, const int32_t* ys, uint16_t colour) {
    const SwFlatMode mode = sw_flat_mode();
    // span_columns with the target's bounds taken once.
    const int32_t lo = std::max(t.clip_left, 0), hi = std::min(t.clip_right + 1, t.width);
    if (!mode.check_mask && !mode.semi_enabled) {
        // The plain mode: every span is one fill (sw_flat_run's own plain case).
        const SwFillValue value = sw_fill_value(uint16_t((colour & 0x7FFF) | mode.set_bits));
        if (sw_marks_rows(t)) {
            plain_flat<true>(t, xs, ys, lo, hi, value);
        } else {
            plain_flat<false>(t, xs, ys, lo, hi, value);
        }
        return;
    }
    const bool mark = sw_marks_rows(t);
    int32_t o[3];
    walk_triangle<false>(t, xs, ys, o, [&](const SwRow& r) {
        const int32_t first = std::max(std::min(r.col_long, r.col_short), lo);
        const int32_t last = std::min(std::max(r.col_long, r.col_short), hi) - 1;
        uint16_t* p = t.pixels + int64_t(r.y) * t.width + first;
        if (sw_flat_run(p, last - first + 1, colour, mode) && mark) vram_dirty_mark(uint32_t(r.y));
    });
}

void raster_shaded(const SwTarget& t, const int32_t* xs, const int32_t* ys, const int32_t* cs) {
    int32_t ch[3][3];  // [vertex][channel]
    for (int i = 0; i < 3; i++) {
        ch[i][0] = cs[i] & 31;
        ch[i][1] = (cs[i] >> 5) & 31;
        ch[i][2] = (cs[i] >> 10) & 31;
    }
    const bool check_mask = g_sw.check_mask != 0, semi = g_sw.semi_enabled != 0;
    const int32_t semi_mode = g_sw.semi_mode;
    const uint16_t set_bits = g_sw.set_mask ? 0x8000 : 0;
    int32_t o[3];
    walk_triangle(t, xs, ys, o, [&](const SwRow& r) {
        const int32_t* ct = ch[o[0]];
        const int32_t* cm = ch[o[1]];
        const int32_t* cb = ch[o[2]];
        int32_t lc[3], sc[3];
        for (int k = 0; k < 3; k++) {
            lc[k] = ct[k] + int32_t(r.t_long * float(cb[k] - ct[k]));
            sc[k] = r.upper ? ct[k] + int32_t(r.t_short * float(cm[k] - ct[k]))
                            : cm[k] + int32_t(r.t_short * float(cb[k] - cm[k]));
        }
        const bool short_left = r.col_long > r.col_short;
        const int32_t left = short_left ? r.col_short : r.col_long;
        const int32_t right = short_left ? r.col_long : r.col_short;
        const int32_t* a = short_left ? sc : lc;
        const int32_t* b = short_left ? lc : sc;
        const float span = float(right - left);
        const float d[3] = {float(b[0] - a[0]), float(b[1] - a[1]), float(b[2] - a[2])};
        int32_t first, last;
        span_columns(t, left, right, &first, &last);
        bool wrote = false;
        // int32_t(0 + t * d) is int32_t(t * d): the steps of each channel from its left value.
        const float zero[3] = {0, 0, 0};
        int32_t steps[3][k_chunk];
        for (int32_t x0 = first; x0 <= last; x0 += k_chunk) {
            const int32_t n = std::min(k_chunk, last - x0 + 1);
            span_values(x0, n, left, span, 3, zero, d, steps);
            // The pixel rule of sw_put_flat, with the drawing state in locals.
            uint16_t* p = t.pixels + int64_t(r.y) * t.width + x0;
            for (int32_t i = 0; i < n; i++) {
                int32_t c[3];
                for (int k = 0; k < 3; k++) c[k] = std::clamp(a[k] + steps[k][i], 0, 31);
                const uint16_t dst = p[i];
                if (check_mask && (dst & 0x8000)) continue;
                uint16_t colour = uint16_t(c[2] << 10 | c[1] << 5 | c[0]);
                if (semi) colour = sw_blend_inline(dst, colour, semi_mode);
                p[i] = uint16_t(colour | set_bits);
                wrote = true;
            }
        }
        if (wrote) sw_mark_row(t, r.y);
    });
}

// Colour rule of a run of textured pixels: the texel as it is (raw, or modulation by 16 on every
// channel, which changes nothing), one modulation for the whole primitive, or per-pixel shading.
enum TexColour { k_tex_plain, k_tex_flat, k_tex_shaded };

// Texel of a prepared mode at (u, v), with the depth known at compile time (2 = 15-bit).
template <int Depth>
inline uint16_t fetch_depth(const SwTexMode& m, int32_t u, int32_t v) {
    if (m.window) {
        u = (u & m.keep_u) | m.set_u;
        v = (v & m.keep_v) | m.set_v;
    }
    const uint16_t* line = m.vram + ((m.page_y + v) & (k_sw_vram_h - 1)) * k_sw_vram_w;
    if (Depth == 2) return line[(m.page_x + u) & (k_sw_vram_w - 1)];
    int32_t index;
    if (Depth == 1) {
        index = (line[(m.page_x + u / 2) & (k_sw_vram_w - 1)] >> (8 * (u & 1))) & 0xFF;
    } else {
        index = (line[(m.page_x + u / 4) & (k_sw_vram_w - 1)] >> (4 * (u & 3))) & 0xF;
    }
    return m.clut[(m.clut_x + index) & (k_sw_vram_w - 1)];
}

// Point-sampled textured pixels x0 .. x0 + n - 1 of row y (all inside the target), from the
// interpolated values of span_values: u, v and, when shaded, the three factors. The same pixel
// rule as sw_put_texel_mode. Returns true when a pixel was written.
template <int Depth, TexColour Colour>
bool textured_run(const SwTexMode& m, const SwTarget& t, int32_t x0, int32_t y, int32_t n,
                  const int32_t (*val)[k_chunk], int32_t m_r, int32_t m_g, int32_t m_b) {
    uint16_t* p = t.pixels + int64_t(y) * t.width + x0;
    bool wrote = false;
    for (int32_t i = 0; i < n; i++) {
        const uint16_t texel = fetch_depth<Depth>(m, val[0][i] & 255, val[1][i] & 255);
        if (texel == 0) continue;
        const uint16_t dst = p[i];
        if (m.check_mask && (dst & 0x8000)) continue;
        uint16_t c;
        if (Colour == k_tex_plain) {
            c = texel & 0x7FFF;
        } else if (Colour == k_tex_flat) {
            c = sw_texel_colour(texel, m_r, m_g, m_b, 0);
        } else {
            c = sw_texel_colour(texel, std::clamp(val[2][i], 0, 31), std::clamp(val[3][i], 0, 31),
                                std::clamp(val[4][i], 0, 31), 0);
        }
        if ((texel & 0x8000) && m.semi_enabled) c = sw_blend_inline(dst, c, m.semi_mode);
        p[i] = uint16_t(c | (texel & 0x8000) | m.set_bits);
        wrote = true;
    }
    return wrote;
}

using TexturedRun = bool (*)(const SwTexMode&, const SwTarget&, int32_t, int32_t, int32_t,
                             const int32_t (*)[k_chunk], int32_t, int32_t, int32_t);

template <int Depth>
TexturedRun pick_colour(TexColour colour) {
    switch (colour) {
    case k_tex_plain: return textured_run<Depth, k_tex_plain>;
    case k_tex_flat: return textured_run<Depth, k_tex_flat>;
    default: return textured_run<Depth, k_tex_shaded>;
    }
}

TexturedRun pick_textured_run(int32_t depth, TexColour colour) {
    if (depth >= 2) return pick_colour<2>(colour);
    return depth == 1 ? pick_colour<1>(colour) : pick_colour<0>(colour);
}

// Per-vertex inputs of the textured workers.
struct TexTri {
    int32_t u[3], v[3];
    float f[3][3];  // per-vertex modulation factors [vertex][r, g, b] of the shaded worker
    int32_t clut_x, clut_y, texpage;
    bool shaded;
    int32_t raw;
};

// Edge values of one textured edge at parameter t, from vertex a to b.
struct TexEdge {
    float u, v, w, uw, vw, f[3];
};

inline TexEdge tex_edge(const TexTri& tri, int32_t a, int32_t b, float t, bool persp) {
    TexEdge e;
    e.u = float(tri.u[b] - tri.u[a]) * t + float(tri.u[a]);
    e.v = float(tri.v[b] - tri.v[a]) * t + float(tri.v[a]);
    if (persp) {
        const float wa = g_sw.persp_w[a], wb = g_sw.persp_w[b];
        e.w = (wb - wa) * t + wa;
        e.uw = (float(tri.u[b]) * wb - float(tri.u[a]) * wa) * t + float(tri.u[a]) * wa;
        e.vw = (float(tri.v[b]) * wb - float(tri.v[a]) * wa) * t + float(tri.v[a]) * wa;
    } else {
        e.w = e.uw = e.vw = 0;
    }
    if (tri.shaded) {
        for (int k = 0; k < 3; k++) e.f[k] = (tri.f[b][k] - tri.f[a][k]) * t + tri.f[a][k];
    } else {
        e.f[0] = e.f[1] = e.f[2] = 0;
    }
    return e;
}

void raster_textured(const SwTarget& t, const int32_t* xs, const int32_t* ys, const TexTri& tri) {
    const bool persp = g_sw.persp_on != 0;
    const bool filter = g_sw.filter_active != 0;
    const int32_t m_r = g_sw.mod_r, m_g = g_sw.mod_g, m_b = g_sw.mod_b;
    const SwTexMode mode = sw_tex_mode(tri.texpage, tri.clut_x, tri.clut_y);
    const TexColour colour = tri.raw ? k_tex_plain
                             : tri.shaded ? k_tex_shaded
                             : (m_r == 16 && m_g == 16 && m_b == 16) ? k_tex_plain
                                                                      : k_tex_flat;
    const TexturedRun run = pick_textured_run(mode.depth, colour);
    int32_t o[3];
    walk_triangle(t, xs, ys, o, [&](const SwRow& r) {
        const TexEdge el = tex_edge(tri, o[0], o[2], r.t_long, persp);
        const TexEdge es = r.upper ? tex_edge(tri, o[0], o[1], r.t_short, persp)
                                   : tex_edge(tri, o[1], o[2], r.t_short, persp);
        const bool short_left = r.col_long > r.col_short;
        const int32_t left = short_left ? r.col_short : r.col_long;
        const int32_t right = short_left ? r.col_long : r.col_short;
        const TexEdge& a = short_left ? es : el;
        const TexEdge& b = short_left ? el : es;
        const float span = left == right ? 1.0f : float(right - left);
        const float du = b.u - a.u, dv_ = b.v - a.v;
        int32_t first, last;
        span_columns(t, left, right, &first, &last);
        bool wrote = false;
        if (!persp && !filter) {
            // Point sampling: u, v and the shading factors of a run of pixels at once.
            const float av[5] = {a.u, a.v, a.f[0], a.f[1], a.f[2]};
            const float dv[5] = {du, dv_, b.f[0] - a.f[0], b.f[1] - a.f[1], b.f[2] - a.f[2]};
            const int32_t channels = colour == k_tex_shaded ? 5 : 2;
            int32_t val[5][k_chunk];
            for (int32_t x0 = first; x0 <= last; x0 += k_chunk) {
                const int32_t n = std::min(k_chunk, last - x0 + 1);
                span_values(x0, n, left, span, channels, av, dv, val);
                wrote |= run(mode, t, x0, r.y, n, val, m_r, m_g, m_b);
            }
            if (wrote) sw_mark_row(t, r.y);
            return;
        }
        for (int32_t x = first; x <= last; x++) {
            const float tt = float(x - left) / span;
            float u = a.u + tt * du, v = a.v + tt * dv_;
            if (persp) {
                const float w = a.w + tt * (b.w - a.w);
                if (w > 1e-12f) {
                    u = (a.uw + tt * (b.uw - a.uw)) / w;
                    v = (a.vw + tt * (b.vw - a.vw)) / w;
                }
            }
            const uint16_t texel =
                filter ? sw_sample(u, v, t.scale, tri.texpage, tri.clut_x, tri.clut_y)
                       : sw_fetch_mode(mode, int32_t(u) & 255, int32_t(v) & 255);
            if (tri.shaded) {
                int32_t f[3];
                for (int k = 0; k < 3; k++)
                    f[k] = std::clamp(int32_t(a.f[k] + tt * (b.f[k] - a.f[k])), 0, 31);
                wrote |= sw_put_texel_mode(mode, t, x, r.y, texel, f[0], f[1], f[2], tri.raw);
            } else {
                wrote |= sw_put_texel_mode(mode, t, x, r.y, texel, m_r, m_g, m_b, tri.raw);
            }
        }
        if (wrote) sw_mark_row(t, r.y);
    });
}

// Rounds a 16.16 position times the scale to an integer, halves away from zero.
int32_t round_subpixel(int32_t value, int32_t scale) {
    const int64_t p = int64_t(scale) * value;
    return p >= 0 ? int32_t((p + 0x8000) >> 16) : -int32_t((0x8000 - p) >> 16);
}

// Runs a worker on every target of the slot with the coordinates each target needs.
template <typename Worker>
void draw_on_targets(const int32_t* xs, const int32_t* ys, Worker&& worker) {
    SwTarget targets[3];
    int32_t wide;
    const int32_t n = sw_build_targets(targets, &wide);
    const int32_t s = g_sw.scale;
    for (int32_t i = 0; i < n; i++) {
        int32_t X[3], Y[3];
        const bool sub = g_sw.subpixel_on != 0;
        if (i == 0 && targets[0].pixels == g_sw.vram) {
            for (int k = 0; k < 3; k++) {
                X[k] = xs[k];
                Y[k] = ys[k];
            }
        } else if (i != wide) {
            for (int k = 0; k < 3; k++) {
                X[k] = sub ? round_subpixel(g_sw.subpixel_x[k], s) : xs[k] * s;
                Y[k] = sub ? round_subpixel(g_sw.subpixel_y[k], s) : ys[k] * s;
            }
        } else if (sub) {
            const int32_t shift = s * (g_sw.wide_margin + g_sw.wide_shift - g_sw.wide_current_id);
            for (int k = 0; k < 3; k++) {
                X[k] = round_subpixel(g_sw.subpixel_x[k], s) + shift;
                Y[k] = round_subpixel(g_sw.subpixel_y[k], s);
            }
        } else {
            float factor, centre;
            const bool stretch = sw_wide_stretch(&factor, &centre);
            for (int k = 0; k < 3; k++) {
                X[k] = sw_wide_x(stretch ? sw_stretch_x(xs[k], factor, centre) : xs[k]);
                Y[k] = ys[k] * s;
            }
        }
        const int32_t top = std::min({Y[0], Y[1], Y[2]}), bottom = std::max({Y[0], Y[1], Y[2]});
        const int64_t width = int64_t(std::max({X[0], X[1], X[2]})) - std::min({X[0], X[1], X[2]});
        // The bottom row is never drawn (top-left rule); a triangle covers about half its box.
        sw_bands_draw(targets[i], top, bottom - 1, width * (int64_t(bottom) - top) / 2,
                      [&](const SwTarget& band) { worker(band, X, Y); });
    }
}

bool textured_degenerate(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return int64_t(x1 - x0) * (y2 - y0) == int64_t(x2 - x0) * (y1 - y0);
}

void end_triangle() {
    g_sw.subpixel_on = 0;
    g_sw.persp_on = 0;
}

}  // namespace

void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           int32_t colour) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    if (g_sw.vram && !g_sw.scaled_vram && !g_sw.wide_current) {
        // The 1x picture is the only target (sw_build_targets' first), drawn on this thread as
        // sw_bands_run draws it: draw_on_targets without its set-up.
        const SwTarget t = {g_sw.vram,     k_sw_vram_w,   k_sw_vram_h,    1,
                            g_sw.draw_left, g_sw.draw_top, g_sw.draw_right, g_sw.draw_bottom};
        raster_flat(t, xs, ys, uint16_t(colour));
        end_triangle();
        return;
    }
    draw_on_targets(xs, ys, [&](const SwTarget& t, const int32_t* X, const int32_t* Y) {
        raster_flat(t, X, Y, uint16_t(colour));
    });
    end_triangle();
}

void sw_draw_shaded_triangle(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1,
                             int32_t c1, int32_t x2, int32_t y2, int32_t c2) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, cs[3] = {c0, c1, c2};
    draw_on_targets(xs, ys, [&](const SwTarget& t, const int32_t* X, const int32_t* Y) {
        raster_shaded(t, X, Y, cs);
    });
    end_triangle();
}

void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                               int32_t texpage) {
    if (!textured_degenerate(x0, y0, x1, y1, x2, y2) && g_sw.vram) {
        if (g_sw.filter_active) sw_filter_clamp_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2);
        TexTri tri{};
        tri.u[0] = u0; tri.u[1] = u1; tri.u[2] = u2;
        tri.v[0] = v0; tri.v[1] = v1; tri.v[2] = v2;
        tri.clut_x = clut_x;
        tri.clut_y = clut_y;
        tri.texpage = texpage;
        tri.shaded = false;
        tri.raw = g_sw.raw_texture;
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        draw_on_targets(xs, ys, [&](const SwTarget& t, const int32_t* X, const int32_t* Y) {
            raster_textured(t, X, Y, tri);
        });
    }
    end_triangle();
}

void sw_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t c0,
                                      int32_t x1, int32_t y1, int32_t u1, int32_t v1, int32_t c1,
                                      int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t c2,
                                      int32_t clut_x, int32_t clut_y, int32_t texpage,
                                      int32_t raw) {
    if (!textured_degenerate(x0, y0, x1, y1, x2, y2) && g_sw.vram) {
        if (g_sw.filter_active) sw_filter_clamp_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2);
        TexTri tri{};
        tri.u[0] = u0; tri.u[1] = u1; tri.u[2] = u2;
        tri.v[0] = v0; tri.v[1] = v1; tri.v[2] = v2;
        const int32_t cs[3] = {c0, c1, c2};
        for (int i = 0; i < 3; i++) {
            tri.f[i][0] = float((cs[i] >> 3) & 31);
            tri.f[i][1] = float((cs[i] >> 11) & 31);
            tri.f[i][2] = float((cs[i] >> 19) & 31);
        }
        tri.clut_x = clut_x;
        tri.clut_y = clut_y;
        tri.texpage = texpage;
        tri.shaded = true;
        tri.raw = raw;
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        draw_on_targets(xs, ys, [&](const SwTarget& t, const int32_t* X, const int32_t* Y) {
            raster_textured(t, X, Y, tri);
        });
    }
    end_triangle();
}
