// Rectangles, sprites and lines of the software backend. Unlike fill, rectangles are clipped to
// the draw area and never wrap. Each slot draws into the 1x VRAM, the scaled VRAM and the current
// wide surface.
#include <algorithm>
#include <cstdlib>

#include "gpu/renderer.h"
#include "gpu/sw_internal.h"

namespace {

// Rows and columns of a rectangle inside a target: [*x0, *x1] x [*y0, *y1].
inline bool rect_bounds(const SwTarget& t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* x0,
                        int32_t* x1, int32_t* y0, int32_t* y1) {
    // On failure the four outputs stay unset, so callers test the result before using them. The
    // right and bottom ends below are computed in 64 bits, since a large x plus w could overflow
    // 32 bits before the clip limit is applied.
    if (w <= 0 || h <= 0) return false;
    *x0 = std::max({x, t.clip_left, 0});
    *x1 = int32_t(std::min<int64_t>({int64_t(x) + w - 1, t.clip_right, t.width - 1}));
    *y0 = std::max({y, t.clip_top, 0});
    *y1 = int32_t(std::min<int64_t>({int64_t(y) + h - 1, t.clip_bottom, t.height - 1}));
    // A rectangle outside the clip box ends up with crossed ends: x = 300, w = 10 against
    // clip_right = 255 gives x0 = 300 and x1 = 255, hence false.
    return *x0 <= *x1 && *y0 <= *y1;
}

// The position and size are in the target's own pixels, already scaled by the caller.
void raster_rect(const SwTarget& t, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    int32_t x0, x1, y0, y1;
    if (!rect_bounds(t, x, y, w, h, &x0, &x1, &y0, &y1)) return;
    const SwFlatMode mode = sw_flat_mode();
    for (int32_t yy = y0; yy <= y1; yy++) {
        // Rows are t.width pixels apart. The 64-bit product keeps the offset from overflowing on
        // large scaled surfaces.
        uint16_t* p = t.pixels + int64_t(yy) * t.width + x0;
        // Both ends are inclusive, so the run is at least one pixel long here. A row is marked
        // only when sw_flat_run reports a write.
        if (sw_flat_run(p, x1 - x0 + 1, colour, mode)) sw_mark_row(t, yy);
    }
}

// Texture coordinate of the sub-pixel k of a sprite, at scale s: u counts up from `start`, or
// down from it when the sprite is flipped on that axis.
inline int32_t sprite_texel(int32_t start, int32_t k, int32_t s, bool flip) {
    // At s = 2, k = 0..3 from start 10 gives 10, 10, 11, 11, or 10, 10, 9, 9 when flipped. The
    // mask wraps within 0..255, so one step below 0 is 255.
    return (flip ? start - k / s : start + k / s) & 255;
}
// The same for bilinear sampling: the sub-pixel's centre, mirrored inside the start texel when
// flipped, so that a flipped sprite samples the mirror image of the unflipped one.
inline float sprite_coord(int32_t start, int32_t k, int32_t s, float o, bool flip) {
    // With s = 2 and o = 0, start 10 gives 10, 10.5, 11, 11.5, and flipped 10.5, 10, 9.5, 9.
    // Rounding the flipped values down gives 10, 10, 9, 9, the same texels as sprite_texel.
    return flip ? float(start + 1) - float(k + 1) / float(s) + o : float(start) + float(k) / float(s) + o;
}

// Draws a sprite whose texels each cover s x s target pixels. The position and size are in target
// pixels, while u and v are in texels, so the offsets are divided by s.
void raster_textured_rect(const SwTarget& t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u,
                          int32_t v, int32_t clut_x, int32_t clut_y, int32_t texpage) {
    int32_t x0, x1, y0, y1;
    if (!rect_bounds(t, x, y, w, h, &x0, &x1, &y0, &y1)) return;
    // Keeps the divisions by s defined for a target whose scale is not positive.
    const int32_t s = t.scale > 0 ? t.scale : 1;
    const float o = sw_filter_offset(t.scale);
    const int32_t m_r = g_sw.mod_r, m_g = g_sw.mod_g, m_b = g_sw.mod_b, raw = g_sw.raw_texture;
    const SwTexMode mode = sw_tex_mode(texpage, clut_x, clut_y);
    const bool filter = g_sw.filter_active != 0;
    const bool flip_x = (texpage & k_sprite_flip_x) != 0, flip_y = (texpage & k_sprite_flip_y) != 0;
    for (int32_t yy = y0; yy <= y1; yy++) {
        // Counted from the unclipped top edge, so a sprite cut off by the draw area shows its
        // lower part instead of starting again at v. The columns follow the same rule.
        const int32_t i = yy - y;
        const int32_t tv = sprite_texel(v, i, s, flip_y);
        const float fv = sprite_coord(v, i, s, o, flip_y);
        bool wrote = false;
        if (!filter) {
            // Texel column q = j / s of the first pixel, stepped without dividing.
            const int32_t j0 = x0 - x;
            // For x = -5, x0 = 0 and s = 2, j0 is 5, so q = 2 and rem = 1: the first visible pixel
            // is the second half of texel u + 2, and the next one moves on to u + 3. rect_bounds
            // makes x0 >= x, so neither value is negative.
            int32_t q = j0 / s, rem = j0 % s;
            const int32_t step = flip_x ? -1 : 1;
            int32_t tu = u + step * q;
            for (int32_t xx = x0; xx <= x1; xx++) {
                // tu may run past either end of 0..255; it is masked only here, so stepping stays
                // a plain addition.
                const uint16_t texel = sw_fetch_mode(mode, tu & 255, tv);
                // The |= does not short-circuit, so the pixel is still written after wrote has
                // become true.
                wrote |= sw_put_texel_mode(mode, t, xx, yy, texel, m_r, m_g, m_b, raw);
                if (++rem == s) {
                    rem = 0;
                    tu += step;
                }
            }
            if (wrote) sw_mark_row(t, yy);
            continue;
        }
        for (int32_t xx = x0; xx <= x1; xx++) {
            const int32_t j = xx - x;
            uint16_t texel;
            if (filter) {
                texel = sw_texel_bilinear(sprite_coord(u, j, s, o, flip_x), fv, texpage, clut_x,
                                          clut_y);
            } else {
                texel = sw_fetch_mode(mode, sprite_texel(u, j, s, flip_x), tv);
            }
            wrote |= sw_put_texel_mode(mode, t, xx, yy, texel, m_r, m_g, m_b, raw);
        }
        if (wrote) sw_mark_row(t, yy);
    }
}

// Spreads the texture range u0..u1, v0..v1 over w x h target pixels, whatever their ratio. The far
// ends are exclusive and may lie below the starts, which draws the sprite mirrored.
void raster_stretched_rect(const SwTarget& t, int32_t x, int32_t y, int32_t w, int32_t h,
                           int32_t u0, int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                           int32_t clut_y, int32_t texpage) {
    int32_t x0, x1, y0, y1;
    // Past this test w and h are positive, so the divisions by them below are defined.
    if (!rect_bounds(t, x, y, w, h, &x0, &x1, &y0, &y1)) return;
    const float o = sw_filter_offset(t.scale);
    const int32_t m_r = g_sw.mod_r, m_g = g_sw.mod_g, m_b = g_sw.mod_b, raw = g_sw.raw_texture;
    for (int32_t yy = y0; yy <= y1; yy++) {
        // 64 bits wide, as is j, so that the product with the texture range cannot overflow before
        // the division.
        const int64_t i = yy - y;
        bool wrote = false;
        for (int32_t xx = x0; xx <= x1; xx++) {
            const int64_t j = xx - x;
            uint16_t texel;
            if (g_sw.filter_active) {
                texel = sw_texel_bilinear(float(j) * float(u1 - u0) / float(w) + float(u0) + o,
                                          float(i) * float(v1 - v0) / float(h) + float(v0) + o,
                                          texpage, clut_x, clut_y);
            } else {
                // For u0 = 0, u1 = 16 and w = 40, the last pixel j = 39 gives 624 / 40 = 15, so u1
                // itself is not reached. Flipped, u0 = 15 and u1 = -1 give 15 - 15 = 0, because
                // the division truncates towards zero in both directions.
                const int32_t tu = int32_t((u0 + j * (u1 - u0) / w) & 255);
                const int32_t tv = int32_t((v0 + i * (v1 - v0) / h) & 255);
                texel = sw_fetch_inline(tu, tv, texpage, clut_x, clut_y);
            }
            wrote |= sw_put_texel(t, xx, yy, texel, m_r, m_g, m_b, raw);
        }
        if (wrote) sw_mark_row(t, yy);
    }
}

// Horizontal placement of a rectangle on the wide surface (scale applied). Returns false when the
// rectangle maps to nothing. *stretched tells whether the backdrop stretch applied.
void wide_rect_x(int32_t x, int32_t w, bool full_width_rule, int32_t* wx, int32_t* ww,
                 bool* stretched) {
    const int32_t s = g_sw.scale;
    // Width of the picture between the two side margins, before scaling: a surface of 400 with
    // margins of 40 leaves 320.
    const int32_t inner = g_sw.wide_width - 2 * g_sw.wide_margin;
    float factor = 0, centre = 0;
    *stretched = sw_wide_stretch(&factor, &centre);
    // A rectangle that covers the whole inner width is widened over the margins too, so a
    // full-screen colour leaves no uncovered sides. With wide_current_id = 0 and inner = 320, x =
    // 0 and w = 320 qualifies, w = 319 does not.
    if (full_width_rule && inner > 0 && x <= g_sw.wide_current_id &&
        x + w - g_sw.wide_current_id >= inner) {
        *wx = 0;
        *ww = s * g_sw.wide_width;
        return;
    }
    if (*stretched) {
        // Both edges are stretched and then subtracted, instead of stretching w, so that
        // neighbours sharing an edge still meet after rounding. With factor 1.25 and centre 160,
        // the edges 0, 16 and 32 become -40, -20 and 0: two tiles of 20 without a gap.
        const int32_t a = sw_stretch_x(x, factor, centre), b = sw_stretch_x(x + w, factor, centre);
        *wx = sw_wide_x(a);
        *ww = (b - a) * s;
    } else {
        *wx = sw_wide_x(x);
        *ww = w * s;
    }
}

// Far ends of a sprite's texture range (end exclusive): a flipped axis runs downwards.
inline int32_t sprite_end(int32_t start, int32_t size, bool flip) {
    // Start 31 with size 16 ends at 47, or at 15 when flipped, which covers texels 31 down to 16.
    return flip ? start - size : start + size;
}

// Stores the box in g_sw, where sw_texel_bilinear reads it, so it has to be set before the targets
// are drawn. The ends must already be in drawing order, flips included, because the second one is
// taken as exclusive.
void set_rect_clamp_box(int32_t u0, int32_t v0, int32_t u1, int32_t v1) {
    if (!g_sw.filter_active) return;
    sw_filter_clamp_span(u0, u1, &g_sw.filter_u_min, &g_sw.filter_u_max);
    sw_filter_clamp_span(v0, v1, &g_sw.filter_v_min, &g_sw.filter_v_max);
}

// One point of a line: the 1x pixel, its scaled block and its wide-surface block.
void plot_line_point(const SwTarget* targets, int32_t n, int32_t wide, int32_t x, int32_t y,
                     uint16_t colour) {
    for (int32_t i = 0; i < n; i++) {
        const SwTarget& t = targets[i];
        // The pointer is compared as well because the first target is another surface when no VRAM
        // is set. In this branch the point is one pixel and its row is marked.
        if (t.scale == 1 && i == 0 && t.pixels == g_sw.vram) {
            if (sw_in_target(t, x, y) && sw_put_flat(t, x, y, colour)) sw_mark_row(t, y);
            continue;
        }
        const int32_t s = t.scale;
        // sw_wide_x returns a column that is already scaled and shifted for the wide surface; rows
        // need the scale alone.
        const int32_t bx = i == wide ? sw_wide_x(x) : x * s;
        const int32_t by = y * s;
        // Each pixel of the block is tested by itself, so a block lying across the clip edge is
        // drawn in part. At s = 3, x = 10 covers columns 30..32.
        for (int32_t k = 0; k < s; k++)
            for (int32_t l = 0; l < s; l++)
                if (sw_in_target(t, bx + l, by + k)) sw_put_flat(t, bx + l, by + k, colour);
    }
}

// Walks the line once in 1x coordinates and plots every point on all targets, so the scaled
// pictures show the same steps as the 1x one.
void walk_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t c0, int32_t c1,
               bool shaded) {
    SwTarget targets[3];
    int32_t wide;
    const int32_t n = sw_build_targets(targets, &wide);
    SwLineWalk walk = sw_line_walk(x0, y0, x1, y1);
    // At least 1, so that a line whose ends coincide does not divide by zero when shaded.
    const int32_t steps = std::max(std::max(walk.dx, walk.dy), 1);
    const int32_t a[3] = {c0 & 31, (c0 >> 5) & 31, (c0 >> 10) & 31};
    const int32_t b[3] = {c1 & 31, (c1 >> 5) & 31, (c1 >> 10) & 31};
    for (int64_t k = 0;; k++) {
        uint16_t colour = uint16_t(c0);
        if (shaded) {
            int32_t c[3];
            // From 0 to 31 over 10 steps, k = 5 gives 155 / 10 = 15 and k = 10 gives 31. The
            // colour packed from these has bit 15 clear, while an unshaded line passes the low 16
            // bits of c0 unchanged.
            for (int m = 0; m < 3; m++) c[m] = a[m] + int32_t(k * (b[m] - a[m]) / steps);
            colour = uint16_t(c[2] << 10 | c[1] << 5 | c[0]);
        }
        plot_line_point(targets, n, wide, walk.x, walk.y, colour);
        // Tested after plotting, so the end point is drawn and a line of length zero still gives
        // one pixel.
        if (sw_line_at_end(walk)) break;
        sw_line_step(&walk);
    }
}

}  // namespace

void sw_draw_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour) {
    SwTarget targets[3];
    int32_t wide;
    const int32_t n = sw_build_targets(targets, &wide);
    for (int32_t i = 0; i < n; i++) {
        const int32_t s = targets[i].scale;
        int32_t wx = x * s, ww = w * s;
        if (i == wide) {
            bool stretched;
            wide_rect_x(x, w, true, &wx, &ww, &stretched);
        }
        // The rows passed are inclusive and the last argument is the area in target pixels.
        sw_bands_draw(targets[i], y * s, y * s + h * s - 1, int64_t(ww) * h * s,
                      [&](const SwTarget& band) {
                          // Every band gets the whole rectangle; rect_bounds cuts it to the limits
                          // of that band.
                          raster_rect(band, wx, y * s, ww, h * s, uint16_t(colour));
                      });
    }
}

void sw_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                           int32_t clut_x, int32_t clut_y, int32_t texpage) {
    // Texels are read from the 1x VRAM, so without it there is nothing to sample, even if other
    // surfaces exist.
    if (!g_sw.vram) return;
    const bool flip_x = (texpage & k_sprite_flip_x) != 0, flip_y = (texpage & k_sprite_flip_y) != 0;
    const int32_t u_end = sprite_end(u, w, flip_x), v_end = sprite_end(v, h, flip_y);
    // Set once for all targets, as the box is in texels and does not depend on scale. For u = 31
    // and w = 16 flipped, the span 16..32 gives the box 16..31.
    if (g_sw.filter_active) {
        // A flipped axis covers start - size + 1 .. start.
        sw_filter_clamp_span(flip_x ? u - w + 1 : u, flip_x ? u + 1 : u + w, &g_sw.filter_u_min,
                             &g_sw.filter_u_max);
        sw_filter_clamp_span(flip_y ? v - h + 1 : v, flip_y ? v + 1 : v + h, &g_sw.filter_v_min,
                             &g_sw.filter_v_max);
    }
    SwTarget targets[3];
    int32_t wide;
    const int32_t n = sw_build_targets(targets, &wide);
    for (int32_t i = 0; i < n; i++) {
        const int32_t s = targets[i].scale;
        int32_t wx = x * s, ww = w * s;
        bool stretched = false;
        if (i == wide) wide_rect_x(x, w, false, &wx, &ww, &stretched);
        sw_bands_draw(targets[i], y * s, y * s + h * s - 1, int64_t(ww) * h * s,
                      [&](const SwTarget& band) {
                          if (stretched) {
                              // After a stretch ww is no longer w * s, so stepping one texel every
                              // s pixels would not fit the sprite to its new width.
                              raster_stretched_rect(band, wx, y * s, ww, h * s, u, v, u_end, v_end,
                                                    clut_x, clut_y, texpage);
                          } else {
                              raster_textured_rect(band, wx, y * s, ww, h * s, u, v, clut_x, clut_y,
                                                   texpage);
                          }
                      });
    }
}

// Here the texture range is independent of w and h, so every target goes through the stretching
// raster, which accepts any width.
void sw_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                  int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                  int32_t clut_y, int32_t texpage) {
    if (!g_sw.vram) return;
    // A flipped axis runs from its start the same distance the other way.
    if (texpage & k_sprite_flip_x) u1 = 2 * u0 - u1;
    // With v0 = 16 and v1 = 32, v1 becomes 0 and the rows run from 16 down to 1. This comes before
    // the clamp box, which depends on the direction.
    if (texpage & k_sprite_flip_y) v1 = 2 * v0 - v1;
    set_rect_clamp_box(u0, v0, u1, v1);
    SwTarget targets[3];
    int32_t wide;
    const int32_t n = sw_build_targets(targets, &wide);
    for (int32_t i = 0; i < n; i++) {
        const int32_t s = targets[i].scale;
        int32_t wx = x * s, ww = w * s;
        if (i == wide) {
            bool stretched;
            wide_rect_x(x, w, false, &wx, &ww, &stretched);
        }
        sw_bands_draw(targets[i], y * s, y * s + h * s - 1, int64_t(ww) * h * s,
                      [&](const SwTarget& band) {
                          raster_stretched_rect(band, wx, y * s, ww, h * s, u0, v0, u1, v1, clut_x,
                                                clut_y, texpage);
                      });
    }
}

void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour) {
    walk_line(x0, y0, x1, y1, colour, colour, false);
}

void sw_draw_shaded_line(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1) {
    walk_line(x0, y0, x1, y1, c0, c1, true);
}

// Draws one 16 x 16 sprite on the current wide surface alone. It takes its state as arguments and
// leaves it in g_sw, so later draws that need other modulation or blending must set them again.
void sw_draw_wide_sprite(int32_t y_origin, int32_t x, int32_t y, int32_t u, int32_t v,
                         int32_t clut_x, int32_t clut_y, int32_t texpage, int32_t colour,
                         int32_t semi, int32_t mode, int32_t raw) {
    if (!g_sw.wide_current || !g_sw.vram) return;
    // The colour holds 8 bits per channel with red lowest, reduced to 5 bits: 0x808080 gives 16
    // for each, which leaves texels unchanged.
    g_sw.mod_r = uint8_t((colour >> 3) & 31);
    g_sw.mod_g = uint8_t((colour >> 11) & 31);
    g_sw.mod_b = uint8_t((colour >> 19) & 31);
    g_sw.raw_texture = raw != 0;
    g_sw.semi_enabled = semi != 0;
    g_sw.semi_mode = mode & 3;
    const int32_t s = g_sw.scale;
    // The clip box is the full width and the 240 rows from y_origin, not the draw area. At s = 2
    // and y_origin = 256 it covers rows 512..991.
    const SwTarget t = {g_sw.wide_current, s * g_sw.wide_width, s * k_sw_vram_h, s,
                        0, s * y_origin, s * g_sw.wide_width - 1, s * (y_origin + 240) - 1};
    raster_textured_rect(t, sw_wide_x(x), s * y, 16 * s, 16 * s, u, v, clut_x, clut_y, texpage);
}
