// Widescreen adjustment of drawing commands before the drawing offset is added. In projection
// mode 2D elements are squashed like the projected 3D picture (around an anchor column so
// they keep their place on the screen); in native-wide mode they are moved into the side
// margins or stretched across them. Outside its mode every routine leaves the primitive as it is.
#include <algorithm>
#include <cmath>

#include "geometry/widescreen.h"
#include "gpu/gpu_internal.h"
#include "gpu/ws_draw.h"

namespace {

// Pass of a doubled command: 0 or 1 while one is drawn, -1 otherwise, which makes
// gpu_double_pass_offset return 0.
int32_t g_pass = -1;
// Counts elements, not vertices, and only those squashed through a 2D-element record; squashes
// around an anchor record are not included.
uint64_t g_squashed;

int32_t sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Anchor column of an anchor value: the left edge, the centre or the right edge of the picture.
int32_t squash_anchor(int32_t value) {
    const int32_t s = gpu_ws_origin_x(), d = gpu_ws_picture_width();
    return value < 0 ? s : value == 0 ? s + d / 2 : s + d;
}

// Anchor record of the packet while the squash is active.
bool squash_anchor_record(int32_t* anchor) {
    int32_t num, den, value = 0;
    // The lookup must return exactly 1: its -1 (stale) and -2 (changed) results are also nonzero
    // but must not select an anchor.
    if (!gpu_squash_ratio(&num, &den) || gpu_packet_anchor_lookup(&value) != 1) return false;
    *anchor = squash_anchor(value);
    return true;
}

bool native_anchor_record() {
    return ws_mode() == k_ws_native_wide && gpu_packet_anchor_lookup(nullptr) == 1;
}

// Uniform factor that keeps an element's aspect when the squash is strong: below 1 only
// with proportional UI sizing outside native-wide mode.
double uniform_factor(int32_t num, int32_t den) {
    if (ws_mode() == k_ws_native_wide || !ws_auto_ui_size() || den <= 0) return 1.0;
    // The factor drops below 1 only when num/den is under 3/4. A ratio of 1/3 gives sqrt(4/9),
    // about 0.667, while 3/4 gives 1 and leaves the plain horizontal squash in use.
    const double f = std::sqrt(double(num) * 4.0 / 3.0 / double(den));
    return f < 1.0 ? f : 1.0;
}

int32_t lround32(double v) { return int32_t(std::lround(v)); }

// Squashes x values around a 2D-element record's anchors (pass offset included).
void record_squash(const Gpu2dRecord& r, int32_t* x, int32_t* y, int n, int32_t num, int32_t den) {
    const double f = uniform_factor(num, den);
    const int32_t pass = gpu_double_pass_offset();
    for (int k = 0; k < n; k++) {
        // A factor below 1 scales both axes around the record's anchors. With num/den = 1/3 and a
        // factor of 2/3, a vertex 90 right of and 90 below the anchor ends up 20 right and 60
        // below. Otherwise y is left alone.
        if (f < 1.0) {
            x[k] = r.anchor_x + lround32(double(num) * double(x[k] - r.anchor_x) / double(den) * f);
            if (y) y[k] = r.anchor_y + lround32(double(y[k] - r.anchor_y) * f);
        } else {
            x[k] = gpu_squash_x(x[k], r.anchor_x, num, den);
        }
        x[k] += pass;
    }
    g_squashed++;
}

// Right and bottom are exclusive ends, so an element from s to s + d and from 0 to h just counts
// as covering. Coordinates are those before the drawing offset.
bool covers_display(int32_t left, int32_t right, int32_t top, int32_t bottom) {
    const int32_t s = gpu_ws_origin_x(), d = gpu_ws_picture_width(), h = gpu_ws_picture_height();
    return left <= s && right >= s + d && top <= 0 && bottom >= h;
}

// Both limits must be exceeded: in a 320 by 240 picture, wider than 160 and taller than 60. A long
// thin bar is therefore not large.
bool large_element(int32_t w, int32_t h) {
    return w > gpu_ws_picture_width() / 2 && h > gpu_ws_picture_height() / 4;
}

// Needs at least one value, because v[0] seeds both results.
void extent(const int32_t* v, int n, int32_t* lo, int32_t* hi) {
    *lo = *hi = v[0];
    for (int k = 1; k < n; k++) {
        *lo = std::min(*lo, v[k]);
        *hi = std::max(*hi, v[k]);
    }
}

bool in_left_hud_range() {
    uint32_t lo, hi;
    if (!ws_nw_left_hud_packet(&lo, &hi)) return false;
    const uint32_t p = g_regs.gp0_cmd_source_addr & 0x1FFFFFFFu;
    // The range is half open. The unknown-source value is tested separately because, once masked,
    // it would look like the ordinary address 0x1FFFFFFF.
    return g_regs.gp0_cmd_source_addr != 0xFFFFFFFFu && p >= lo && p < hi;
}

}  // namespace

// ---- Shared quantities -----------------------------------------------------------------------------------

int32_t gpu_round_div(int64_t p, int64_t q) {
    // A zero divisor gives p back instead of trapping. Otherwise half the divisor is added away
    // from zero before the truncating division, so 5/2 gives 3 and -5/2 gives -3, which keeps
    // results symmetric around an anchor.
    if (q == 0) return int32_t(p);
    const int64_t half = (q < 0 ? -q : q) / 2;
    return int32_t((p + (p < 0 ? -half : half)) / q);
}

bool gpu_squash_ratio(int32_t* num, int32_t* den) {
    int32_t pn = 1, pd = 1;
    // The squash is the inverse of the projection ratio: 4/3 here yields num 3 and den 4. Both
    // outputs are written even when the result is false, but den is only known to be positive
    // after true, so callers must test before dividing.
    ws_projection_ratio(&pn, &pd);
    *num = pd;
    *den = pn;
    return *num != *den && *den > 0 && !ws_frame_suppressed();
}

int32_t gpu_squash_x(int32_t x, int32_t anchor, int32_t num, int32_t den) {
    // The anchor column is the fixed point. With anchor 160 and ratio 3/4, x = 40 moves to 70 and
    // x = 160 stays. The product is formed in 64 bits so it cannot overflow.
    return anchor + gpu_round_div(int64_t(x - anchor) * num, den);
}

int32_t gpu_squash_w(int32_t w, int32_t num, int32_t den) {
    // Rounds to nearest with a floor of 1, so thin elements do not vanish: a width of 1 at ratio
    // 1/3 rounds to 0 and is raised to 1.
    return std::max<int32_t>(1, int32_t((int64_t(w) * num + den / 2) / den));
}

int32_t gpu_ws_picture_width() {
    const int32_t d = ws_half_width();
    // The fallback keeps the width positive, which the divisions by it elsewhere rely on.
    return d > 0 ? d : 320;
}
int32_t gpu_ws_origin_x() { return ws_wide_origin_x(); }
int32_t gpu_ws_picture_height() {
    DisplayArea a;
    ws_display_area(&a);
    return a.height > 0 ? a.height : 240;
}

int32_t gpu_double_pass_offset() {
    if (g_pass < 0) return 0;
    const int32_t d = gpu_ws_picture_width();
    // Moves the middle of the picture to the middle of its left or right half: for a width of 320,
    // pass 0 gives -80 and pass 1 gives 80.
    return g_pass == 0 ? d / 4 - d / 2 : 3 * d / 4 - d / 2;
}
void gpu_set_double_pass(int32_t pass) { g_pass = pass; }

// ---- Native-wide shifts ----------------------------------------------------------------------------------

int32_t gpu_wide_anchor_shift(int32_t x, int32_t w) {
    if (!ws_native_wide_now()) return 0;
    const int32_t m = ws_native_margin();
    if (m <= 0) return 0;
    int8_t side = 0;
    // The sources are tried in a fixed order: a side marked for the packet, then its anchor
    // record, and only then the position of the element itself. Explicit records thus win over the
    // guess by thirds.
    if (g_regs.gp0_cmd_source_addr != 0xFFFFFFFFu &&
        ws_marked_side(ws_packet_key(g_regs.gp0_cmd_source_addr - 4), 2, &side))
        return m * side;
    int32_t value = 0;
    if (gpu_packet_anchor_lookup(&value) == 1) return m * sign(value);
    // Guessing from position is limited to packets in the left HUD range, or to all packets when
    // the HUD corners setting is on; anything else stays where it is.
    if (!in_left_hud_range() && !ws_nw_hud_corners()) return 0;
    if (ws_sprite_anchor_addr() != 0 && !ws_tag_rects() && ws_prim_is_tagged_hud()) return 0;
    const int64_t s = gpu_ws_origin_x(), d = gpu_ws_picture_width();
    // This is six times the distance of the element's centre from the origin, compared with thirds
    // of the width without fractions. For width 320 and origin 0, x = 90 and w = 20 give 600,
    // below 640, so it goes left; x = 100 gives 660 and stays.
    const int64_t t = 6 * int64_t(x) + 3 * int64_t(w) - 6 * s;
    if (t < 2 * d) return -m;
    if (t > 4 * d) return m;
    return 0;
}

void gpu_wide_shift_primitive(int32_t* x, int n) {
    if (!ws_native_wide_now()) return;
    // One shift is chosen for the whole primitive and added to every vertex, so its shape is kept.
    // If there is no anchor record and a sprite anchor address is configured, the shift remains 0.
    int32_t shift = 0, value = 0;
    if (gpu_packet_anchor_lookup(&value) == 1) {
        shift = ws_native_margin() * sign(value);
    } else if (ws_sprite_anchor_addr() == 0) {
        int32_t lo, hi;
        extent(x, n, &lo, &hi);
        shift = gpu_wide_anchor_shift(lo, hi - lo);
    }
    for (int k = 0; k < n; k++) x[k] += shift;
}

// ---- Projection-mode squash --------------------------------------------------------------------------------

void gpu_squash_triangle_2d(int32_t* x, int32_t* y, int n) {
    int32_t num, den, anchor;
    if (ws_mode() != k_ws_projection) return;
    // An anchor record takes precedence and squashes x only, without the pass offset. The
    // 2D-element path below may also scale y and does add that offset.
    if (squash_anchor_record(&anchor)) {
        // squash_anchor_record has already found the squash active, so this call only fetches the
        // ratio.
        gpu_squash_ratio(&num, &den);
        for (int k = 0; k < n; k++) x[k] = gpu_squash_x(x[k], anchor, num, den);
        return;
    }
    if (ws_prim_is_tagged_hud()) return;
    const Gpu2dRecord* r = gpu_packet_2d_record();
    if (!r || !gpu_squash_ratio(&num, &den)) return;
    record_squash(*r, x, y, n, num, den);
}

void gpu_squash_quad_2d(int32_t* x, int32_t* y) {
    int32_t num, den, anchor;
    if (ws_mode() != k_ws_projection) return;
    if (squash_anchor_record(&anchor)) {
        gpu_squash_ratio(&num, &den);
        for (int k = 0; k < 4; k++) x[k] = gpu_squash_x(x[k], anchor, num, den);
        return;
    }
    if (ws_prim_is_tagged_hud()) return;
    // Skewed quads go through the per-vertex routine, so the exemption for backgrounds and large
    // panels below applies only to axis-aligned ones.
    if (!gpu_quad_is_axis_rect(x, y)) {
        gpu_squash_triangle_2d(x, y, 4);
        return;
    }
    int32_t l, r, t, b;
    extent(x, 4, &l, &r);
    extent(y, 4, &t, &b);
    // Backgrounds and large panels keep their full width even if they have a 2D-element record. A
    // quad with an anchor record never reaches this test.
    if (covers_display(l, r, t, b) || large_element(r - l, b - t)) return;
    const Gpu2dRecord* rec = gpu_packet_2d_record();
    if (!rec || !gpu_squash_ratio(&num, &den)) return;
    record_squash(*rec, x, y, 4, num, den);
}

// A squash record of the packet: a span squashed with its own anchors, or one anchor column.
bool gpu_squash_quad_record(int32_t* x, int n) {
    int32_t num, den;
    const WsPacketTag* e = gpu_squash_record_lookup();
    if (!e || !gpu_squash_ratio(&num, &den)) return false;
    const int32_t s0 = e->span[0], s1 = e->span[1];
    // A proper span maps its two ends with their own anchors and interpolates between them. With
    // span 0 to 100, both anchors 160 and ratio 3/4, the ends go to 40 and 115 and x = 50 goes to
    // 78. An empty or reversed span falls back to the single anchor, which also avoids dividing by
    // zero.
    if (s0 < s1) {
        const int32_t a0 = e->span[2], a1 = e->span[3];
        const int32_t t0 = gpu_squash_x(s0, a0, num, den), t1 = gpu_squash_x(s1, a1, num, den);
        for (int k = 0; k < n; k++) x[k] = t0 + gpu_round_div(int64_t(x[k] - s0) * (t1 - t0), s1 - s0);
    } else {
        for (int k = 0; k < n; k++) x[k] = gpu_squash_x(x[k], e->value, num, den);
    }
    return true;
}

void gpu_squash_rect_2d(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    int32_t num, den, anchor;
    if (ws_mode() != k_ws_projection || *w <= 0) return;
    if (squash_anchor_record(&anchor)) {
        gpu_squash_ratio(&num, &den);
        *x = gpu_squash_x(*x, anchor, num, den);
        *w = gpu_squash_w(*w, num, den);
        return;
    }
    if (ws_prim_is_tagged_hud()) return;
    if (covers_display(*x, *x + *w, *y, *y + *h) || large_element(*w, *h)) return;
    const Gpu2dRecord* r = gpu_packet_2d_record();
    if (!r || !gpu_squash_ratio(&num, &den)) return;
    const double f = uniform_factor(num, den);
    const int32_t pass = gpu_double_pass_offset();
    if (f < 1.0) {
        // Both edges are squashed and the size is taken from their difference, so rectangles that
        // touch still share an edge after rounding. With anchor 160, ratio 1/3 and factor 2/3, x =
        // 100 and w = 30 become 147 to 153, a width of 6.
        const int32_t x0 = r->anchor_x + lround32(double(num) * double(*x - r->anchor_x) / double(den) * f);
        const int32_t x1 = r->anchor_x + lround32(double(num) * double(*x + *w - r->anchor_x) / double(den) * f);
        const int32_t y0 = r->anchor_y + lround32(double(*y - r->anchor_y) * f);
        const int32_t y1 = r->anchor_y + lround32(double(*y + *h - r->anchor_y) * f);
        *x = x0 + pass;
        *w = std::max(1, x1 - x0);
        *y = y0;
        *h = std::max(1, y1 - y0);
    } else {
        *x = gpu_squash_x(*x, r->anchor_x, num, den) + pass;
        *w = gpu_squash_w(*w, num, den);
    }
    g_squashed++;
}

// A result of 0 means only that the width stays; x and y may still have been moved. A squash
// record is tried first, then a 2D-element record, then the guess by thirds if that setting is on.
int32_t gpu_wide_rect_adjust(int32_t* x, int32_t* y, int32_t n, int32_t h) {
    int32_t num, den, anchor;
    if (ws_mode() != k_ws_projection || !gpu_squash_ratio(&num, &den)) return 0;
    if (gpu_squash_anchor_lookup(&anchor)) {
        *x = gpu_squash_x(*x, anchor, num, den);
        return gpu_squash_w(n, num, den);
    }
    if (gpu_packet_2d_record()) {
        int32_t w = n, hh = h;
        gpu_squash_rect_2d(x, y, &w, &hh);
        return w != n ? w : 0;
    }
    if (!ws_hud_sprt_squash()) return 0;
    const int32_t s = gpu_ws_origin_x(), d = gpu_ws_picture_width();
    // The thirds are measured from the picture's left edge, so the origin is removed before the
    // call and added back to the anchor column.
    anchor = s + gpu_anchor_by_thirds(*x - s, n, d);
    *x = gpu_squash_x(*x, anchor, num, den);
    return gpu_squash_w(n, num, den);
}

bool gpu_draw_tiled_sprite(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, int32_t mode_bits, uint32_t cmd) {
    int32_t num, den;
    if (ws_mode() != k_ws_projection) return false;
    const WsPacketTag* e = gpu_squash_record_lookup();
    if (!e || e->p1 <= 0 || !gpu_squash_ratio(&num, &den)) return false;
    const int32_t step = e->p1;
    // With a tile width in the record, the sprite is treated as part of a larger tile: x moves
    // back by u so that the tile starts at texture column 0.
    if (e->p2 > 0) {
        w = e->p2;
        x -= u;
        u = 0;
    }
    const int32_t a = e->value, t = w;
    const int64_t s = gpu_ws_origin_x(), d = gpu_ws_picture_width();
    // Undoes the squash for the picture's edges to learn which unsquashed columns are visible. For
    // origin 0, width 320, anchor 160 and ratio 3/4 the range is -53 to 373.
    const int64_t e0 = a + (s - a) * den / num, e1 = a + (s + d - a) * den / num;
    // The division truncates, so one spare tile is added at each end; those that miss the range
    // are skipped in the loop.
    const int64_t k0 = (e0 - x) / step - 1, k1 = (e1 - x) / step + 1;
    // This limit on the tile count is tested before any renderer state is set, so a false result
    // leaves the sprite to be drawn the ordinary way.
    if (k1 - k0 + 1 > 129) return false;
    renderer_set_modulation_color(int32_t(cmd & 0xFF), int32_t((cmd >> 8) & 0xFF), int32_t((cmd >> 16) & 0xFF),
                                  int32_t((cmd >> 24) & 1));
    renderer_set_semi_transparency(int32_t((cmd >> 25) & 1), int32_t(g_regs.semi_transparency));
    const int32_t wm = gpu_wide_draw_margin();
    for (int64_t k = k0; k <= k1; k++) {
        const int64_t xk = x + k * step;
        if (xk >= e1 || xk + t <= e0) continue;
        // Each tile's two edges are squashed separately. When the step equals the tile width, one
        // tile's right edge is the next one's left edge, so rounding opens no gap.
        const int32_t l = gpu_squash_x(int32_t(xk), a, num, den), r = gpu_squash_x(int32_t(xk + t), a, num, den);
        if (r - l < 1) continue;
        const int32_t px = l + g_regs.draw_offset_x, py = y + g_regs.draw_offset_y;
        if (g_regs.draw_area_left - wm >= px + (r - l) || g_regs.draw_area_right + wm < px ||
            g_regs.draw_area_top >= py + h || g_regs.draw_area_bottom < py)
            continue;
        // The source span keeps its full width t while the destination is r - l wide, so the
        // texture is resampled instead of cropped.
        renderer_draw_textured_rect_scaled(px, py, r - l, h, u, v, u + t, v + h, clut_x, clut_y, mode_bits);
    }
    return true;
}

// ---- Native-wide stretches -----------------------------------------------------------------------------------

bool gpu_zoom_quad(int32_t* x, int32_t* y) {
    if (!ws_native_wide_now() || ws_cull_margin() <= 0) return false;
    const uint32_t key = gpu_packet_key();
    // Key 0 stands for an unknown or non-RAM source, which cannot have a record.
    if (key == 0) return false;
    const int n = gpu_gp0_command_length(g_regs.gp0_cmd_buf[0] >> 24);
    float z = 0;
    if (ws_scaled_lookup(key, g_regs.gp0_cmd_buf, uint32_t(n > 0 ? n : 0), &z) != 1) return false;
    const int32_t d = gpu_ws_picture_width(), h = gpu_ws_picture_height();
    // Zooms about the picture's centre: at a zoom of 2 and width 320, x = 100 becomes 40. A factor
    // outside 1 to 64 leaves the vertices alone, yet the result is still true, so the caller
    // treats the quad as having a zoom record.
    if (z >= 1.0f && z <= 64.0f && d > 0) {
        for (int k = 0; k < 4; k++) {
            x[k] = int32_t(std::llround((double(x[k]) - d / 2.0) * z + d / 2.0));
            y[k] = int32_t(std::llround((double(y[k]) - h / 2.0) * z + h / 2.0));
        }
    }
    return true;
}

bool gpu_widen_edge_quad(int32_t* x, int32_t* y) {
    if (!ws_native_wide_now() || !ws_nw_backdrop() || native_anchor_record()) return false;
    const int32_t s = gpu_ws_origin_x(), d = gpu_ws_picture_width(), m = ws_native_margin();
    int32_t l, r, t, b;
    extent(x, 4, &l, &r);
    extent(y, 4, &t, &b);
    // The quad must come within 24 columns of both picture edges and be at least 64 rows tall. The
    // loop below then requires each vertex to lie near a corner of the quad's bounds, which
    // rejects slanted shapes.
    if (!(l <= s + 24 && r >= s + d - 24 && b - t > 63)) return false;
    for (int k = 0; k < 4; k++) {
        const bool near_x = x[k] - l <= 24 || r - x[k] <= 24;
        const bool near_y = y[k] - t <= 24 || b - y[k] <= 24;
        if (!near_x || !near_y) return false;
    }
    const int32_t mid = s + d / 2;
    // Stretches about the picture's centre by (d + 2m) / d. With width 320, origin 0 and margin
    // 53, x = 0 becomes -53 and x = 320 becomes 373.
    for (int k = 0; k < 4; k++) x[k] = mid + gpu_round_div(int64_t(x[k] - mid) * (d + 2 * m), d);
    return true;
}

bool gpu_widen_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h) {
    if (!ws_native_wide_now()) return false;
    const int32_t m = ws_native_margin();
    if (m <= 0 || !covers_display(*x, *x + *w, y, y + h)) return false;
    *x -= m;
    *w += 2 * m;
    return true;
}

int32_t gpu_wide_draw_margin() {
    if (!ws_native_wide_now()) return 0;
    const int32_t m = ws_native_margin();
    const int32_t left = g_regs.draw_area_left, right = g_regs.draw_area_right;
    int32_t x0 = 0, half = 0;
    // The margin is granted only if the draw area overlaps the picture, so drawing to other parts
    // of VRAM is not widened. The local layout replaces the display area when it exists, and a
    // recently displayed start column is the last chance for either.
    if (ws_native_layout(&x0, &half, nullptr, nullptr) && half > 0) {
        if (right >= x0 && left < x0 + half) return m;
    } else {
        DisplayArea a;
        ws_display_area(&a);
        if (a.width > 0 && right >= a.display_x && left < a.display_x + a.width) return m;
    }
    return gpu_is_recent_display_start(uint32_t(left)) ? m : 0;
}

void gpu_backdrop_quad_sides(const int32_t* x, const int32_t* y, uint32_t cmd) {
    const int32_t m = gpu_wide_draw_margin();
    if (m <= 0 || gpu_packet_record_lookup(k_ws_tags_quad, gpu_packet_key(), nullptr) != 1) return;
    const int32_t d = gpu_ws_picture_width(), h = gpu_ws_picture_height();
    const uint16_t colour = gpu_color_to_15(cmd);
    // Takes exclusive right and bottom ends before the drawing offset, which is added here.
    auto fill = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        renderer_set_semi_transparency(int32_t((cmd >> 25) & 1), int32_t(g_regs.semi_transparency));
        renderer_draw_rect(x0 + g_regs.draw_offset_x, y0 + g_regs.draw_offset_y, x1 - x0, y1 - y0, colour);
    };
    // Exactly picture-high quads need one vertical edge inside or at the start of a margin; the
    // opposite edge may slant. The strip from that edge to the margin's outer end is filled, for
    // example -53 to 0 for a left edge at 0 and margin 53.
    if (y[0] == 0 && y[1] == 0 && y[2] == h && y[3] == h) {
        if (x[0] == x[2] && x[0] <= 0 && x[0] > -m && x[0] < x[1] && x[0] < x[3]) {
            fill(-m, x[0], 0, h);
        } else if (x[1] == x[3] && x[1] > x[0] && x[1] > x[2] && x[1] >= d && x[1] < d + m) {
            fill(x[1], d + m, 0, h);
        }
        return;
    }
    if (!gpu_quad_is_axis_rect(x, y)) return;
    int32_t l, r, t, b;
    extent(x, 4, &l, &r);
    extent(y, 4, &t, &b);
    // Other quads must span the whole width and touch exactly one of the top and bottom edges,
    // like a sky or ground band. Touching both or neither makes the two flags equal and ends the
    // routine.
    const bool top = t <= 0, bottom = b >= h;
    if (l > 0 || r < d || top == bottom) return;
    if (l > -m) fill(-m, l, t, b);
    if (r < d + m) fill(r, d + m, t, b);
}

uint64_t gpu_squashed_count() { return g_squashed; }

// ---- Entry points of the draw path ---------------------------------------------------------------------------

void gpu_ws_adjust_triangle(int32_t* x, int32_t* y) {
    if (ws_mode() == k_ws_off) return;
    // The squash acts only in projection mode and the shift only while native wide is on, so
    // calling both in turn needs no further mode test here.
    gpu_squash_triangle_2d(x, y, 3);
    gpu_wide_shift_primitive(x, 3);
}

uint32_t gpu_ws_adjust_quad_before(int32_t* x, int32_t* y, uint32_t opcode) {
    if (ws_mode() == k_ws_off) return 0;
    uint32_t flags = 0;
    // Dropping the low two bits groups the semi-transparent and raw-texture variants of a command
    // with its base opcode.
    const uint32_t group = opcode & 0xFC;
    if (group == 0x28 || group == 0x38) {
        if (gpu_zoom_quad(x, y)) flags |= k_gpu_quad_zoomed;
    }
    if (group == 0x28) {
        if (gpu_packet_record_lookup(k_ws_tags_quad, gpu_packet_key(), nullptr) == 1) flags |= k_gpu_quad_backdrop;
        // A zoomed quad or recorded backdrop already has its intended place and must not be
        // squashed as a 2D element.
        if (!flags) gpu_squash_quad_2d(x, y);
        if (flags & k_gpu_quad_backdrop) gpu_backdrop_quad_sides(x, y, g_regs.gp0_cmd_buf[0]);
        gpu_squash_quad_record(x, 4);
    }
    return flags;
}

void gpu_ws_adjust_quad_after(int32_t* x, int32_t* y, uint32_t opcode, uint32_t flags) {
    if (ws_mode() == k_ws_off) return;
    const uint32_t group = opcode & 0xFC;
    int32_t anchor = 0, num, den;
    if (group == 0x2C) {
        // For textured quads, an anchor from the squash records takes precedence over the general
        // 2D rules.
        if (gpu_squash_anchor_lookup(&anchor) && gpu_squash_ratio(&num, &den)) {
            for (int k = 0; k < 4; k++) x[k] = gpu_squash_x(x[k], anchor, num, den);
        } else {
            gpu_squash_quad_2d(x, y);
        }
    } else if (group == 0x38 || group == 0x3C) {
        if (flags & k_gpu_quad_zoomed) return;
        if (!gpu_squash_quad_record(x, 4)) gpu_squash_quad_2d(x, y);
    } else if (flags) {
        return;  // a zoomed quad or a recorded backdrop keeps its place
    }
    if (group != 0x3C) gpu_widen_edge_quad(x, y);
    gpu_wide_shift_primitive(x, 4);
}

void gpu_ws_adjust_line(int32_t* x) {
    if (ws_mode() == k_ws_off) return;
    // Lines are only shifted, never squashed, so they keep their position in projection mode.
    gpu_wide_shift_primitive(x, 2);
}

bool gpu_ws_adjust_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h, bool fixed_size) {
    const int32_t mode = ws_mode();
    if (mode == k_ws_off) return false;
    // The original size is kept because the result reports a change of size only; a rectangle that
    // merely moved returns false.
    const int32_t w0 = *w, h0 = *h;
    if (!fixed_size) gpu_widen_fullscreen_rect(x, *y, w, *h);
    if (mode == k_ws_projection) {
        int32_t num, den;
        if (fixed_size) {
            const int32_t nw = gpu_wide_rect_adjust(x, y, *w, *h);
            if (nw > 0) *w = nw;
        } else if (gpu_squash_ratio(&num, &den) && gpu_squash_record_lookup()) {
            // The rectangle is passed as its two edges, so it follows the same span mapping as a
            // quad and stays joined to neighbours under the same record.
            int32_t xs[2] = {*x, *x + *w};
            gpu_squash_quad_record(xs, 2);
            *x = xs[0];
            *w = std::max(1, xs[1] - xs[0]);
        } else {
            gpu_squash_rect_2d(x, y, w, h);
        }
    }
    *x += gpu_wide_anchor_shift(*x, *w);
    return *w != w0 || *h != h0;
}

// ---- Special cases of single commands (native wide) ---------------------------------------------------------

bool gpu_ws_draw_separator(uint32_t opcode) {
    if (opcode != 0x28 && opcode != 0x60 && opcode != 0x40) return false;
    if (!ws_native_wide_now() || !ws_native_layout(nullptr, nullptr, nullptr, nullptr)) return false;
    const uint32_t* b = g_regs.gp0_cmd_buf;
    if ((b[0] & 0x02FFFFFFu) != 0) return false;  // black and opaque only
    DisplayArea a;
    ws_display_area(&a);
    // The offset is added to the x values because this middle is an absolute VRAM column, whereas
    // the height tests use y before the offset.
    const int32_t mid = a.display_x + a.width / 2, h = gpu_ws_picture_height();
    const int32_t ox = g_regs.draw_offset_x, oy = g_regs.draw_offset_y;
    int32_t x[4], y[4];
    int32_t l, r, t, bottom;
    if (opcode == 0x40) {
        gpu_decode_vertex(b[1], &x[0], &y[0]);
        gpu_decode_vertex(b[2], &x[1], &y[1]);
        const int32_t lx = x[0] + ox;
        // Only a vertical line on one of the two columns at the middle qualifies, and it must
        // reach from the top of the picture to its full height.
        if (x[0] != x[1] || (lx != mid - 1 && lx != mid)) return false;
        if (std::min(y[0], y[1]) > 0 || std::max(y[0], y[1]) < h) return false;
        // Every rejection comes before this point, so a false result leaves the wide surface in
        // place. The release must precede the draw, and publishing the geometry must follow it.
        renderer_wide_release();
        renderer_set_semi_transparency(0, int32_t(g_regs.semi_transparency));
        renderer_draw_line(lx, y[0] + oy, lx, y[1] + oy, 0);
        ws_publish_geometry();
        return true;
    }
    if (opcode == 0x28) {
        for (int k = 0; k < 4; k++) gpu_decode_vertex(b[1 + k], &x[k], &y[k]);
        if (!gpu_quad_is_axis_rect(x, y) || x[0] >= x[1]) return false;
        extent(x, 4, &l, &r);
        extent(y, 4, &t, &bottom);
    } else {
        gpu_decode_vertex(b[1], &l, &t);
        r = l + int32_t(std::min<uint32_t>(b[2] & 0xFFFF, 1023));
        bottom = t + int32_t(std::min<uint32_t>(b[2] >> 16, 511));
    }
    // The band must lie between mid - 1 and mid + 1, so it is at most 2 columns wide, and it must
    // cover the full height.
    if (l + ox < mid - 1 || r + ox > mid + 1 || r <= l || t > 0 || bottom < h) return false;
    renderer_wide_release();
    renderer_set_semi_transparency(0, int32_t(g_regs.semi_transparency));
    renderer_draw_rect(l + ox, t + oy, r - l, bottom - t, 0);
    ws_publish_geometry();
    return true;
}

void gpu_backdrop_sprite_sides(int32_t y, int32_t h) {
    if (!ws_native_wide_now() || gpu_packet_record_lookup(k_ws_tags_tile, gpu_packet_key(), nullptr) != 1) return;
    const int32_t left = g_regs.draw_area_left, right = g_regs.draw_area_right;
    int32_t column = -1, x0 = 0, half = 0;
    DisplayArea a;
    ws_display_area(&a);
    // The column beside which the margins lie is taken from the local layout if the draw area
    // overlaps it, then from the display area unless a local viewport is on, then from the draw
    // area's own left edge. If none fits it stays -1 and nothing is filled.
    if (ws_native_layout(&x0, &half, nullptr, nullptr) && right >= x0 && left < x0 + half)
        column = x0;
    else if (!ws_local_viewport_on() && a.width > 0 && right >= a.display_x && left < a.display_x + a.width)
        column = a.display_x;
    else if (gpu_is_recent_display_start(uint32_t(left)))
        column = left;
    if (column < 0) return;
    const int32_t top = std::max(y + g_regs.draw_offset_y, g_regs.draw_area_top);
    // Last and draw_area_bottom are both inclusive, hence the - 1 here and the + 1 in the row
    // count. A 256-row sprite at 0 in an area ending at 239 fills 240 rows.
    const int32_t last = std::min(y + g_regs.draw_offset_y + h - 1, g_regs.draw_area_bottom);
    if (last >= top) renderer_wide_fill_sides(column, top, last - top + 1, 0, 3);
}

void gpu_edge_sprite_copies(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                            int32_t clut_y, int32_t mode_bits) {
    if (!ws_native_wide_now()) return;
    const int32_t d = gpu_ws_picture_width(), m = ws_native_margin(), left = g_regs.draw_area_left;
    if (g_regs.draw_area_right - left + 1 != d) return;
    int32_t step = 0;
    if (gpu_packet_record_lookup(k_ws_tags_sized, gpu_packet_key(), &step) != 1 || step <= 0) return;
    // These limits keep the source inside a 256-texel row and bound the coordinates before the
    // copies are laid out.
    if (w <= 0 || w > 256 || u + w > 256 || left > 1023 || d - 1 > 1023 || m > 2048 || step > 4096) return;
    if (x < -8192 || x > 8192) return;
    struct Piece {
        int32_t x, w, u;
    };
    Piece pieces[128];
    int count = 0;
    // Copies outward from the sprite, each clipped to the margin it falls in.
    auto lay = [&](int32_t lo, int32_t hi, int32_t dir) {
        for (int32_t k = dir;; k += dir) {
            const int64_t xk = int64_t(x) + int64_t(k) * step;
            // Since step is positive, the copies move outward until one lies wholly past the
            // margin's far end. Copies that have not reached the margin yet are skipped below.
            if (dir < 0 ? xk + w <= lo : xk >= hi) return true;
            const int64_t a = std::max<int64_t>(xk, lo), b = std::min<int64_t>(xk + w, hi);
            if (b <= a) continue;
            if (count == 128) return false;
            // The texture column advances by what was clipped off the left. With x = 0, w = 64,
            // step 64 and a 53-wide left margin, the copy at -64 is cut to start at -53 and
            // samples from u + 11.
            pieces[count++] = {int32_t(a), int32_t(b - a), u + int32_t(a - xk)};
        }
    };
    // Both sides are laid out before anything is drawn, so running out of the 128 pieces draws no
    // copies at all instead of a partial row.
    if (!lay(left - m, left, -1) || !lay(left + d, left + d + m, 1)) return;
    for (int i = 0; i < count; i++)
        renderer_draw_textured_rect(pieces[i].x, y, pieces[i].w, h, pieces[i].u, v, clut_x, clut_y, mode_bits);
}
