// Backend selection and the dispatch layer: every renderer_ function calls the current table's
// slot and adds the texture-pack bookkeeping around it.
#include <algorithm>
#include <cstdio>

#include "gpu/gpu_gl_links.h"
#include "gpu/gpu_pack_links.h"
#include "gpu/renderer.h"

namespace {
// Sends drawing calls to the selected backend table and tells the texture-pack hooks which VRAM
// areas changed and which texels were sampled. A call passes through table(), which falls back to
// the software backend. State that the texel reports need, such as the texture window, is copied
// here as it is set, so it has to go through these functions and not straight to the backend.
// Triangle draws report their texels first, then draw, then report the touched rectangle and clear
// the perspective flag.
const RendererBackend* g_table = nullptr;  // null until first use: the software table
// Changes together with g_table in renderer_select and renderer_use_table; code that depends on
// the backend tests this value, not the table pointer.
RendererKind g_kind = k_renderer_software;
int32_t g_dump_semi_enabled = 0;      // enabled flag of the last set_semi_transparency
uint32_t g_dump_texture_window = 0;   // value of the last set_texture_window
int32_t g_dump_perspective = 0;       // last set_vertex_w had three positive weights

const RendererBackend* table() {
    if (!g_table) g_table = sw_backend_table();
    return g_table;
}

// A region event: goes through slot 42 when the backend carries events, else straight to the
// texture-pack hooks.
void region_event(int32_t x, int32_t y, int32_t w, int32_t h) {
    // Leaves early when no hook listens, so ordinary drawing pays only for this test.
    if (!gpu_pack_links.hooks_active()) return;
    const RendererBackend* t = table();
    if (t->texture_dump_event)
        t->texture_dump_event(k_dump_event_region, x, y, w, h, 0, 0);
    else
        gpu_pack_links.on_vram_write(x, y, w, h);
}

// Texel range of one axis reduced to one 256-texel page.
void page_range(int32_t& lo, int32_t& hi) {
    // For coordinates of 0 and up, the exclusive or exceeds 255 exactly when the ends lie in
    // different 256-texel pages. 250 to 270 crosses a page edge and becomes the whole page, 0 to
    // 255; 260 to 300 stays within one page and becomes 4 to 44.
    if ((lo ^ hi) > 255) {
        lo = 0;
        hi = 255;
    } else {
        lo &= 0xFF;
        hi &= 0xFF;
    }
}

// Signed direction along which texture coordinate t changes, when it changes along exactly one
// screen axis; 0 otherwise.
int64_t axis_gradient(int64_t area2, int32_t t0, int32_t t1, int32_t t2, int32_t x0, int32_t y0,
                      int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (area2 == 0) return 0;
    // nx and ny are the slopes of t along x and y, each multiplied by the doubled area, so no
    // division is needed. The first factor is widened to 64 bits before multiplying, which keeps
    // the products from overflowing.
    int64_t nx = int64_t(t0) * (y1 - y2) + int64_t(t1) * (y2 - y0) + int64_t(t2) * (y0 - y1);
    int64_t ny = int64_t(t0) * (x2 - x1) + int64_t(t1) * (x0 - x2) + int64_t(t2) * (x1 - x0);
    // When both slopes are nonzero the texture is rotated or skewed and the result is 0, so the
    // caller trims nothing.
    int64_t d = nx == 0 ? ny : (ny == 0 ? nx : 0);
    // A triangle wound the other way has a negative area, which flips both slopes; negating
    // restores the true direction.
    return area2 < 0 ? -d : d;
}

// The right and bottom edges of a triangle are not drawn, so the texel at the far end is not
// sampled. For corners (0,0), (16,0), (0,16) with u 0, 16, 0 the direction is +256 and the range 0
// to 16 becomes 0 to 15. Mirrored u values 16, 0, 16 give -256 and 1 to 16. A range of one texel
// is left whole.
void trim_far_texel(int64_t d, int32_t& lo, int32_t& hi) {
    if (d > 0 && lo < hi) hi -= 1;
    if (d < 0 && lo < hi) lo += 1;
}

// Turns a start and an exclusive end into inclusive bounds for either direction. 0 to 16 gives 0
// to 15, and a flipped sprite running from 15 to -1 gives 0 to 15 as well. Equal ends still count
// as one texel.
void sprite_axis(int32_t start, int32_t end, int32_t& lo, int32_t& hi) {
    if (end > start) {
        lo = start;
        hi = end - 1;
    } else if (end < start) {
        lo = end + 1;
        hi = start;
    } else {
        lo = hi = start;
    }
}
}  // namespace

// ---- selection ----

void renderer_select(int32_t kind) {
    const RendererBackend* t = nullptr;
    const char* label = nullptr;
    if (kind == k_renderer_opengl) {
        t = gpu_gl_links.backend_table();
        label = "opengl";
    } else if (kind == k_renderer_vulkan) {
        t = vk_backend_table();
        label = "vulkan";
    }
    // g_kind is set only along with a table that exists, so after a fallback renderer_kind reports
    // software and not the kind asked for.
    if (t) {
        g_table = t;
        g_kind = RendererKind(kind);
        std::printf("korvinale: renderer = %s (%s)\n", label, t->name);
    } else {
        // An unavailable backend is announced; a plain request for software, or an unknown kind,
        // has no label and prints nothing.
        if (label)
            std::printf("korvinale: renderer = %s requested but unavailable \xE2\x80\x94 falling back "
                        "to software\n",
                        label);
        g_table = sw_backend_table();
        g_kind = k_renderer_software;
    }
    std::fflush(stdout);
}

RendererKind renderer_kind() { return g_kind; }

// Fetches the OpenGL table again, for when the link would now hand out a different one. If none is
// offered, the current table stays in use; the other backends are unaffected.
void renderer_reselect() {
    if (g_kind != k_renderer_opengl) return;
    const RendererBackend* t = gpu_gl_links.backend_table();
    if (t) g_table = t;
}

// Needs both the selection and a running pipeline; the pipeline is not asked when another backend
// is selected.
bool renderer_gl_active() { return g_kind == k_renderer_opengl && gpu_gl_links.pipeline_active(); }

const RendererBackend* renderer_current() { return table(); }

// A null table selects software, and the given kind is then ignored so that g_kind still describes
// the table in use.
void renderer_use_table(const RendererBackend* t, RendererKind kind) {
    g_table = t ? t : sw_backend_table();
    g_kind = t ? kind : k_renderer_software;
}

// ---- plain forwarders ----

void renderer_set_scale(int32_t factor) { table()->set_scale(factor); }
// The forwarders that call a slot without testing it rely on every backend filling that slot.
// Those that test first treat it as optional: an empty slot makes the call do nothing, or return 0
// or null.
int32_t renderer_get_scale() { return table()->get_scale(); }
int32_t renderer_texture_filter(int32_t mode) { return table()->texture_filter(mode); }
int32_t renderer_get_texture_filter() { return table()->get_texture_filter(); }
void renderer_set_mask_bits(int32_t set_mask, int32_t check_mask) {
    table()->set_mask_bits(set_mask, check_mask);
}
void renderer_set_modulation_color(int32_t r, int32_t g, int32_t b, int32_t raw) {
    table()->set_modulation_color(r, g, b, raw);
}
void renderer_set_vertex_subpixel(int32_t enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                  int32_t x2, int32_t y2) {
    if (table()->set_vertex_subpixel) table()->set_vertex_subpixel(enabled, x0, y0, x1, y1, x2, y2);
}
void renderer_set_dither(int32_t enabled) {
    if (table()->set_dither) table()->set_dither(enabled);
}
void renderer_set_vertex_depth(int32_t enabled, float z0, float z1, float z2) {
    if (table()->set_vertex_depth) table()->set_vertex_depth(enabled, z0, z1, z2);
}
int32_t renderer_render_display(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w,
                                int32_t h) {
    return table()->render_display(out, pitch, x, y, w, h);
}
int32_t renderer_render_display_hires(uint32_t* out, int32_t pitch, int32_t x, int32_t y,
                                      int32_t w, int32_t h) {
    return table()->render_display_hires(out, pitch, x, y, w, h);
}
uint16_t renderer_vram_read(int32_t x, int32_t y) { return table()->vram_read(x, y); }
void renderer_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
    table()->vram_transfer_out(x, y, w, h, out);
}
void renderer_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    table()->set_draw_area(left, top, right, bottom);
}
void renderer_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    table()->get_draw_area(left, top, right, bottom);
}
void renderer_set_draw_offset(int32_t x, int32_t y) { table()->set_draw_offset(x, y); }
void renderer_wide_configure(int32_t width, int32_t margin) {
    if (table()->wide_configure) table()->wide_configure(width, margin);
}
void renderer_wide_set_params(int32_t enabled, int32_t shift, int32_t clip_left, int32_t clip_right) {
    if (table()->wide_set_params) table()->wide_set_params(enabled, shift, clip_left, clip_right);
}
void* renderer_wide_select(int32_t id) {
    // A null result also means that the backend has no wide surfaces, so callers must be ready for
    // it.
    return table()->wide_select ? table()->wide_select(id) : nullptr;
}
void renderer_wide_release() {
    if (table()->wide_release) table()->wide_release();
}
void* renderer_wide_clear(int32_t id, int32_t first_row, int32_t rows, int32_t colour) {
    return table()->wide_clear ? table()->wide_clear(id, first_row, rows, colour) : nullptr;
}
void renderer_wide_fill_sides(int32_t id, int32_t first_row, int32_t rows, int32_t colour,
                              int32_t sides) {
    if (table()->wide_fill_sides) table()->wide_fill_sides(id, first_row, rows, colour, sides);
}
int32_t renderer_render_wide_display(uint32_t* out, int32_t pitch, int32_t id, int32_t first_row,
                                     int32_t rows) {
    return table()->render_wide_display ? table()->render_wide_display(out, pitch, id, first_row, rows)
                                        : 0;
}
int32_t renderer_wide_dump_full(uint32_t* out, int32_t capacity, uint32_t* width, uint32_t* height,
                                int32_t id) {
    return table()->wide_dump_full ? table()->wide_dump_full(out, capacity, width, height, id) : 0;
}
// Tells a backend without a wide display apart from one whose renderer_render_wide_display call
// returned 0.
bool renderer_has_wide_display() { return table()->render_wide_display != nullptr; }

// ---- forwarders with bookkeeping ----

void renderer_init(VramImage* vram) {
    // The pack hooks learn of the image before the backend does, and the copied state below is
    // reset so that nothing from before the init reaches a later texel report.
    gpu_pack_links.on_renderer_init(vram);
    table()->init(vram);
    g_dump_semi_enabled = 0;
    g_dump_texture_window = 0;
    g_dump_perspective = 0;
}

void renderer_set_semi_transparency(int32_t enabled, int32_t mode) {
    table()->set_semi_transparency(enabled, mode);
    g_dump_semi_enabled = enabled;
}

void renderer_set_texture_window(uint32_t value) {
    table()->set_texture_window(value);
    g_dump_texture_window = value;
}

void renderer_set_vertex_w(int32_t enabled, float w0, float w1, float w2) {
    // Recorded even if the backend has no slot for it, since the texel report depends on it. One
    // weight of zero or less makes the triangle count as not perspective. The triangle draws clear
    // the flag afterwards, so it must be set again before each triangle.
    g_dump_perspective = (enabled && w0 > 0 && w1 > 0 && w2 > 0) ? 1 : 0;
    if (table()->set_vertex_w) table()->set_vertex_w(enabled, w0, w1, w2);
}

void renderer_fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour) {
    table()->fill(x, y, w, h, colour);
    // Reported after the fill, when VRAM already holds the new colour.
    region_event(x, y, w, h);
}

void renderer_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    const RendererBackend* t = table();
    if (!gpu_pack_links.hooks_active()) {
        t->copy(sx, sy, dx, dy, w, h);
    } else if (t->texture_dump_event) {
        // The event takes the destination first and the source last, while on_vram_copy_begin
        // below takes the source first. Begin and end must enclose the copy in both branches, so
        // that the hooks are told before any pixel moves.
        t->texture_dump_event(k_dump_event_copy_begin, dx, dy, w, h, sx, sy);
        t->copy(sx, sy, dx, dy, w, h);
        t->texture_dump_event(k_dump_event_copy_end, 0, 0, 0, 0, 0, 0);
    } else {
        gpu_pack_links.on_vram_copy_begin(sx, sy, dx, dy, w, h);
        t->copy(sx, sy, dx, dy, w, h);
        gpu_pack_links.on_vram_copy_end();
    }
}

void renderer_note_redraw_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (!gpu_pack_links.hooks_active()) return;
    int32_t l = 0, t = 0, r = 0, b = 0;
    table()->get_draw_area(&l, &t, &r, &b);
    // Both rectangles are inclusive. A shape from 10 to 19 in a draw area that ends at 15 becomes
    // 10 to 15, which is reported with a width of 6. A shape wholly outside changes no pixel and
    // is not reported.
    int32_t left = std::max(x0, l), right = std::min(x1, r);
    if (right < left) return;
    int32_t top = std::max(y0, t), bottom = std::min(y1, b);
    if (bottom < top) return;
    region_event(left, top, right - left + 1, bottom - top + 1);
}

void renderer_note_triangle_texels(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                                   int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                                   int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                                   int32_t texpage) {
    // Nothing is reported from here while OpenGL is selected or no dump is running.
    if (g_kind == k_renderer_opengl || !gpu_pack_links.dump_active()) return;
    int32_t umin = std::min({u0, u1, u2}), umax = std::max({u0, u1, u2});
    int32_t vmin = std::min({v0, v1, v2}), vmax = std::max({v0, v1, v2});
    // The slopes are those of a linear mapping, so with perspective weights no far texel can be
    // ruled out and the full range is kept.
    if (!g_dump_perspective) {
        int64_t area2 = int64_t(x1 - x0) * (y2 - y0) - int64_t(x2 - x0) * (y1 - y0);
        int64_t du = axis_gradient(area2, u0, u1, u2, x0, y0, x1, y1, x2, y2);
        int64_t dv = axis_gradient(area2, v0, v1, v2, x0, y0, x1, y1, x2, y2);
        trim_far_texel(du, umin, umax);
        trim_far_texel(dv, vmin, vmax);
    }
    // Comes after the trimming: a range of 0 to 256 first shrinks to 0 to 255 and so does not seem
    // to reach into a second page.
    page_range(umin, umax);
    page_range(vmin, vmax);
    gpu_pack_links.on_textured_draw(texpage, clut_x, clut_y, HdTexelRect{umin, vmin, umax, vmax},
                                    g_dump_texture_window, g_dump_semi_enabled);
}

void renderer_note_sprite_texels(int32_t u_start, int32_t v_start, int32_t u_end, int32_t v_end,
                                 int32_t clut_x, int32_t clut_y, int32_t texpage_bits) {
    if (g_kind == k_renderer_opengl || !gpu_pack_links.dump_active()) return;
    int32_t umin, umax, vmin, vmax;
    // The end coordinates are exclusive, unlike the inclusive limits passed on to the hook.
    sprite_axis(u_start, u_end, umin, umax);
    sprite_axis(v_start, v_end, vmin, vmax);
    page_range(umin, umax);
    page_range(vmin, vmax);
    gpu_pack_links.on_textured_draw(texpage_bits, clut_x, clut_y, HdTexelRect{umin, vmin, umax, vmax},
                                    g_dump_texture_window, g_dump_semi_enabled);
}

void renderer_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2, int32_t colour) {
    table()->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    // renderer_note_redraw_rect tests the hooks too; asking here first spares the minimum and
    // maximum work when none is active.
    if (gpu_pack_links.hooks_active())
        renderer_note_redraw_rect(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
                                  std::max({y0, y1, y2}));
    g_dump_perspective = 0;
}

void renderer_draw_shaded_triangle(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1,
                                   int32_t c1, int32_t x2, int32_t y2, int32_t c2) {
    table()->draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    renderer_note_redraw_rect(std::min({x0, x1, x2}), std::min({y0, y1, y2}),
                              std::max({x0, x1, x2}), std::max({y0, y1, y2}));
    g_dump_perspective = 0;
}

void renderer_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                                     int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                                     int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                                     int32_t texpage) {
    // Must come before the draw: the hook is told while VRAM does not yet contain this triangle,
    // and the perspective flag it reads is cleared at the end.
    renderer_note_triangle_texels(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                                  texpage);
    table()->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                                    texpage);
    renderer_note_redraw_rect(std::min({x0, x1, x2}), std::min({y0, y1, y2}),
                              std::max({x0, x1, x2}), std::max({y0, y1, y2}));
    g_dump_perspective = 0;
}

void renderer_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0,
                                            int32_t c0, int32_t x1, int32_t y1, int32_t u1,
                                            int32_t v1, int32_t c1, int32_t x2, int32_t y2,
                                            int32_t u2, int32_t v2, int32_t c2, int32_t clut_x,
                                            int32_t clut_y, int32_t texpage, int32_t raw) {
    // As with the plain textured triangle, the texels are reported before drawing and before the
    // perspective flag is cleared. The colours and raw play no part in the report.
    renderer_note_triangle_texels(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                                  texpage);
    table()->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2,
                                           c2, clut_x, clut_y, texpage, raw);
    renderer_note_redraw_rect(std::min({x0, x1, x2}), std::min({y0, y1, y2}),
                              std::max({x0, x1, x2}), std::max({y0, y1, y2}));
    g_dump_perspective = 0;
}

void renderer_draw_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour) {
    table()->draw_rect(x, y, w, h, colour);
    // Converts the size to inclusive corners; an empty or negative size would give reversed ones,
    // so it is not reported.
    if (w > 0 && h > 0) renderer_note_redraw_rect(x, y, x + w - 1, y + h - 1);
}

void renderer_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                                 int32_t clut_x, int32_t clut_y, int32_t texpage_bits) {
    // The flip bits are removed for the hook, which receives only the page, but the backend still
    // gets the complete value because it has to draw the flip.
    const int32_t page = texpage_bits & ~k_sprite_flip_bits;
    // A flipped sprite walks down from its start: u = 15 with w = 16 ends at -1, which sprite_axis
    // turns into 0 to 15.
    renderer_note_sprite_texels(u, v, (texpage_bits & k_sprite_flip_x) ? u - w : u + w,
                                (texpage_bits & k_sprite_flip_y) ? v - h : v + h, clut_x, clut_y,
                                page);
    table()->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage_bits);
    if (w > 0 && h > 0) renderer_note_redraw_rect(x, y, x + w - 1, y + h - 1);
}

void renderer_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                        int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                        int32_t clut_y, int32_t texpage_bits) {
    // u1 and v1 are exclusive ends given as if not flipped. A flip mirrors them about the start:
    // u0 = 15 and u1 = 31 give 30 - 31 = -1, so the texels are 0 to 15.
    renderer_note_sprite_texels(u0, v0, (texpage_bits & k_sprite_flip_x) ? 2 * u0 - u1 : u1,
                                (texpage_bits & k_sprite_flip_y) ? 2 * v0 - v1 : v1, clut_x,
                                clut_y, texpage_bits & ~k_sprite_flip_bits);
    table()->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage_bits);
    if (w > 0 && h > 0) renderer_note_redraw_rect(x, y, x + w - 1, y + h - 1);
}

void renderer_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour) {
    table()->draw_line(x0, y0, x1, y1, colour);
    // The whole bounding box of the line is reported, so a diagonal line also covers pixels it did
    // not touch.
    renderer_note_redraw_rect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1),
                              std::max(y0, y1));
}

void renderer_draw_shaded_line(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1,
                               int32_t c1) {
    table()->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    renderer_note_redraw_rect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1),
                              std::max(y0, y1));
}

void renderer_poke(int32_t x, int32_t y, uint16_t value) {
    table()->poke(x, y, value);
    // A single pixel goes out as a 1 by 1 area and, unlike the drawn shapes, is not clipped to the
    // draw area.
    region_event(x, y, 1, 1);
}

void renderer_upload_begin(int32_t x, int32_t y, int32_t w, int32_t h) {
    const RendererBackend* t = table();
    // Told to the backend whether or not a hook is active. renderer_upload_finish sends the
    // matching 0, so a begin without a finish leaves the upload state on.
    if (t->hd_upload) t->hd_upload(1);
    if (!gpu_pack_links.hooks_active()) return;
    if (t->texture_dump_event)
        t->texture_dump_event(k_dump_event_upload_begin, x, y, w, h, 0, 0);
    else
        gpu_pack_links.on_upload_begin(x, y, w, h);
}

void renderer_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
    const RendererBackend* t = table();
    // The pixels are stored before the report. The event slot carries only the rectangle, while
    // the direct hook is also given the pixel pointer.
    t->upload(x, y, w, h, pixels);
    if (!gpu_pack_links.hooks_active()) return;
    if (t->texture_dump_event)
        t->texture_dump_event(k_dump_event_upload_done, x, y, w, h, 0, 0);
    else
        gpu_pack_links.on_vram_upload(x, y, w, h, pixels);
}

void renderer_upload_finish(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
    // The last part is uploaded while the upload state is still on, and only then is it switched
    // off.
    renderer_upload(x, y, w, h, pixels);
    if (table()->hd_upload) table()->hd_upload(0);
}

void renderer_hd_upload(int32_t active) {
    // Reduces any nonzero value to 1, so the backend sees only 0 or 1.
    if (table()->hd_upload) table()->hd_upload(active != 0 ? 1 : 0);
}

// ---- the Vulkan backend, absent from this build ----

const RendererBackend* vk_backend_table() { return nullptr; }
int32_t vk_init(SDL_Window*) { return 0; }
void vk_shutdown() {}
void vk_set_swap_interval(int32_t) {}
void vk_set_display_aspect(int32_t, int32_t) {}
int32_t vk_present(int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t vk_present_wide(int32_t, int32_t, int32_t, int32_t) { return 0; }
void vk_present_argb(const uint32_t*, int32_t, int32_t, int32_t) {}
void vk_present_blank() {}
void vk_sync_cpu() {}
void vk_restage_vram() {}
int32_t vk_perf_json(char* buffer, int32_t size, int32_t) {
    // The text needs three bytes with its terminator, so a smaller buffer is left untouched and 0
    // is returned. Otherwise the result is the length without the terminator, 2.
    if (!buffer || size < 3) return 0;
    buffer[0] = '[';
    buffer[1] = ']';
    buffer[2] = '\0';
    return 2;
}
