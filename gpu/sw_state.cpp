// The software backend's drawing state, its setters, the render targets of a drawing slot and
// the backend table.
#include <algorithm>

#include "geometry/widescreen.h"
#include "gpu/renderer.h"
#include "gpu/sw_internal.h"

// Gives the state usable values before sw_init runs: scale 1, the whole VRAM as draw area, an open
// filter box and modulation 16, which leaves texels unchanged.
SwState g_sw = [] {
    SwState s{};
    s.scale = 1;
    s.scaled_width = k_sw_vram_w;
    s.scaled_height = k_sw_vram_h;
    s.filter_u_max = 255;
    s.filter_v_max = 255;
    s.draw_right = k_sw_vram_w - 1;
    s.draw_bottom = k_sw_vram_h - 1;
    s.mod_r = s.mod_g = s.mod_b = 16;
    for (int i = 0; i < 4; i++) s.wide_ids[i] = -1;
    return s;
}();

namespace {
int32_t g_backdrop_stretch_on = 1;
// Stretch in percent; zero or less lets sw_wide_stretch derive the factor from the surface width.
int32_t g_backdrop_stretch_pct = 0;
int32_t (*g_hud_classifier)() = nullptr;
}  // namespace

const SwState* sw_state() { return &g_sw; }

// Resets the drawing state but keeps the scale, the scaled and wide surfaces and the cpu_auth
// setting. A null image detaches the 1x VRAM, and sw_build_targets then leaves that target out.
void sw_init(VramImage* vram) {
    g_sw.vram = vram ? &vram->px[0][0] : nullptr;
    g_sw.draw_left = 0;
    g_sw.draw_top = 0;
    g_sw.draw_right = k_sw_vram_w - 1;
    g_sw.draw_bottom = k_sw_vram_h - 1;
    g_sw.semi_enabled = 0;
    g_sw.semi_mode = 0;
    g_sw.set_mask = 0;
    g_sw.check_mask = 0;
    g_sw.tw_mask_x = g_sw.tw_mask_y = g_sw.tw_offset_x = g_sw.tw_offset_y = 0;
    g_sw.mod_r = g_sw.mod_g = g_sw.mod_b = 16;
    g_sw.raw_texture = 0;
    // The texture filter is the user's setting, not the console's drawing state: a GPU reset
    // keeps it.
    g_sw.filter_active = g_sw.filter_requested && !g_sw.cpu_auth;
}

// Only the pointer is kept, so the memory must stay valid for as long as it is set.
void sw_set_vram(uint16_t* vram) { g_sw.vram = vram; }

int32_t sw_get_scale() { return g_sw.scale; }

// Returns the request, not the effect: while cpu_auth is on, this gives 1 for a non-zero mode but
// sw_get_texture_filter still gives 0.
int32_t sw_texture_filter(int32_t mode) {
    g_sw.filter_requested = mode != 0;
    g_sw.filter_active = g_sw.filter_requested && !g_sw.cpu_auth;
    return g_sw.filter_requested;
}

int32_t sw_get_texture_filter() { return g_sw.filter_active; }

void sw_set_semi_transparency(int32_t enabled, int32_t mode) {
    g_sw.semi_enabled = enabled;
    g_sw.semi_mode = mode & 3;
}

void sw_set_mask_bits(int32_t set_mask, int32_t check_mask) {
    g_sw.set_mask = set_mask;
    g_sw.check_mask = check_mask;
}

// Four 5-bit fields from bit 0 up: mask x, mask y, offset x, offset y. Bits 20 and above are
// ignored.
void sw_set_texture_window(uint32_t value) {
    g_sw.tw_mask_x = uint8_t(value & 31);
    g_sw.tw_mask_y = uint8_t((value >> 5) & 31);
    g_sw.tw_offset_x = uint8_t((value >> 10) & 31);
    g_sw.tw_offset_y = uint8_t((value >> 15) & 31);
}

// Takes 8-bit channels and keeps the upper five bits: 128 becomes 16, the neutral factor, and 255
// becomes 31.
void sw_set_modulation_color(int32_t r, int32_t g, int32_t b, int32_t raw) {
    g_sw.mod_r = uint8_t(r >> 3);
    g_sw.mod_g = uint8_t(g >> 3);
    g_sw.mod_b = uint8_t(b >> 3);
    g_sw.raw_texture = raw;
}

// Positions are 16.16 fixed point and serve the next triangle only, since end_triangle clears the
// switch. The 1x target keeps its integer coordinates, so they affect just the scaled and wide
// ones.
void sw_set_vertex_subpixel(int32_t enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                            int32_t x2, int32_t y2) {
    g_sw.subpixel_on = enabled && !g_sw.cpu_auth;
    g_sw.subpixel_x[0] = x0;
    g_sw.subpixel_y[0] = y0;
    g_sw.subpixel_x[1] = x1;
    g_sw.subpixel_y[1] = y1;
    g_sw.subpixel_x[2] = x2;
    g_sw.subpixel_y[2] = y2;
}

void sw_set_vertex_w(int32_t enabled, float w0, float w1, float w2) {
    // The interpolated w is a divisor, so one vertex with w of zero or less turns perspective off
    // for the whole triangle.
    bool ok = enabled && w0 > 0 && w1 > 0 && w2 > 0;
    g_sw.persp_on = ok && !g_sw.cpu_auth;
    g_sw.persp_w[0] = w0;
    g_sw.persp_w[1] = w1;
    g_sw.persp_w[2] = w2;
    // Counts triangles with usable w values, including those that cpu_auth makes the raster draw
    // without perspective.
    if (ok) g_sw.persp_triangles++;
}

// Limits are inclusive and held inside the VRAM. A left edge beyond the right one is kept as it is
// and yields an empty area, in which rectangles draw nothing.
void sw_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    g_sw.draw_left = std::clamp(left, 0, k_sw_vram_w - 1);
    g_sw.draw_top = std::clamp(top, 0, k_sw_vram_h - 1);
    g_sw.draw_right = std::clamp(right, 0, k_sw_vram_w - 1);
    g_sw.draw_bottom = std::clamp(bottom, 0, k_sw_vram_h - 1);
}

// Any output the caller does not want may be null.
void sw_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    if (left) *left = g_sw.draw_left;
    if (top) *top = g_sw.draw_top;
    if (right) *right = g_sw.draw_right;
    if (bottom) *bottom = g_sw.draw_bottom;
}

// The GPU core adds the drawing offset to every coordinate before the drawing slots see it.
void sw_set_draw_offset(int32_t, int32_t) {}

// Switching on drops the three enhancements at once. Switching off brings back the requested
// filter, while sub-pixel positions and perspective return with the next call of their setters.
int32_t sw_set_cpu_auth(int32_t on) {
    g_sw.cpu_auth = on != 0;
    g_sw.filter_active = on ? 0 : g_sw.filter_requested;
    if (on) {
        g_sw.subpixel_on = 0;
        g_sw.persp_on = 0;
    }
    return g_sw.filter_active;
}

int32_t sw_cpu_auth() { return g_sw.cpu_auth; }

int32_t sw_perspective_triangles() { return g_sw.persp_triangles; }

// Fills 0 to 3 entries in a fixed order: 1x, scaled, wide. Callers rely on this order to recognise
// the 1x target at index 0, and *wide stays -1 when there is no wide surface. Entries past the
// returned count are not written.
int32_t sw_build_targets(SwTarget out[3], int32_t* wide) {
    int32_t n = 0;
    *wide = -1;
    if (g_sw.vram) {
        out[n++] = {g_sw.vram, k_sw_vram_w, k_sw_vram_h, 1,
                    g_sw.draw_left, g_sw.draw_top, g_sw.draw_right, g_sw.draw_bottom};
    }
    const int32_t s = g_sw.scale;
    if (g_sw.scaled_vram) {
        // The inclusive far edge must take in the whole block of its last pixel: draw_right = 319
        // at scale 2 becomes 639, not 638.
        out[n++] = {g_sw.scaled_vram, g_sw.scaled_width, g_sw.scaled_height, s,
                    s * g_sw.draw_left, s * g_sw.draw_top, s * g_sw.draw_right + s - 1,
                    s * g_sw.draw_bottom + s - 1};
    }
    if (g_sw.wide_current) {
        *wide = n;
        // Rows follow the draw area, but columns are limited by the wide surface's own side clips,
        // so drawing can reach beyond the sides of the 1x draw area.
        out[n++] = {g_sw.wide_current, s * g_sw.wide_width, s * k_sw_vram_h, s,
                    s * g_sw.wide_clip_left, s * g_sw.draw_top,
                    s * (g_sw.wide_width - g_sw.wide_clip_right) - 1, s * g_sw.draw_bottom + s - 1};
    }
    return n;
}

void sw_set_backdrop_stretch(int32_t on, int32_t pct) {
    g_backdrop_stretch_on = on;
    g_backdrop_stretch_pct = pct;
}
int32_t sw_backdrop_stretch_on() { return g_backdrop_stretch_on; }
int32_t sw_backdrop_stretch_pct() { return g_backdrop_stretch_pct; }
void sw_set_hud_classifier(int32_t (*classify)()) { g_hud_classifier = classify; }
int32_t sw_hud_class() { return g_hud_classifier ? g_hud_classifier() : ws_hud_classify(); }

// On false neither output is written, so callers must not use them then.
bool sw_wide_stretch(float* factor, float* centre) {
    if (!g_backdrop_stretch_on || g_sw.wide_width <= 0 || !g_sw.wide_current) return false;
    int32_t cls = sw_hud_class();
    int32_t inner = g_sw.wide_width - 2 * g_sw.wide_margin;
    // Class 0 is drawn unstretched. Otherwise the default factor makes the inner width fill the
    // surface: 400 wide with margins of 40 gives 400 / 320 = 1.25, about the middle of the inner
    // part.
    if (cls == 0 || inner <= 0) return false;
    *centre = float(g_sw.wide_current_id) + float(inner) * 0.5f;
    *factor = g_backdrop_stretch_pct > 0 ? float(g_backdrop_stretch_pct) / 100.0f
                                         : float(g_sw.wide_width) / float(inner);
    return true;
}

int32_t sw_stretch_x(int32_t x, float factor, float centre) {
    float v = (float(x) - centre) * factor + centre;
    // The cast truncates towards zero, so half is added away from zero: 20.5 becomes 21 and -20.5
    // becomes -21.
    return int32_t(v < 0 ? v - 0.5f : v + 0.5f);
}

namespace {
// The entries are positional: each must stand at the place of its field in RendererBackend, and a
// null holds the place of a slot that is not provided.
const RendererBackend k_sw_table = {
    "software",
    sw_init,
    sw_set_scale,
    sw_get_scale,
    sw_texture_filter,
    sw_get_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_modulation_color,
    sw_set_vertex_subpixel,
    sw_set_vertex_w,
    nullptr,  // the software backend never dithers
    sw_fill,
    sw_copy,
    sw_draw_flat_triangle,
    sw_draw_shaded_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_poke,
    sw_vram_read,
    sw_upload,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_params,
    sw_wide_select,
    sw_wide_release,
    sw_wide_clear,
    sw_wide_fill_sides,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_vertex_depth
    nullptr,  // texture_dump_event
    nullptr,  // hd_upload
};
}  // namespace

const RendererBackend* sw_backend_table() { return &k_sw_table; }
