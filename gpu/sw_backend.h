// The software renderer backend: the reference rasteriser behind the "software" renderer table.
// It draws every primitive into the 1x VRAM image, into a scaled copy of VRAM at the internal
// resolution (scale 2..4) and, for native widescreen, into the current wide surface. Its state
// belongs to whichever thread runs renderer operations; it takes no locks.
#pragma once

#include <cstdint>

struct VramImage;

// One surface a rasteriser draws into: 16-bit VRAM-format pixels, rows of `width` pixels, and an
// inclusive clip rectangle. `scale` is the number of target pixels per 1x pixel in each direction.
struct SwTarget {
    uint16_t* pixels;
    int32_t width;
    int32_t height;
    int32_t scale;
    int32_t clip_left, clip_top, clip_right, clip_bottom;
};

// The backend's drawing state (one module-level instance, see sw_state()).
struct SwState {
    uint16_t* vram;  // 1024 x 512 pixels of the VramImage
    int32_t draw_left, draw_top, draw_right, draw_bottom;  // inclusive on all four sides
    int32_t semi_enabled;
    int32_t semi_mode;  // 0..3
    int32_t set_mask;
    int32_t check_mask;
    uint8_t tw_mask_x, tw_mask_y, tw_offset_x, tw_offset_y;  // texture window, 5 bits each
    uint8_t mod_r, mod_g, mod_b;  // modulation in sixteenths (16 = unchanged)
    int32_t raw_texture;
    int32_t filter_requested;
    int32_t filter_active;  // filter_requested and not cpu_auth
    int32_t cpu_auth;       // CPU-authoritative 1x mode: no filter, no sub-pixel or perspective hints
    uint16_t* scaled_vram;  // scaled_width x scaled_height pixels, null at scale 1
    int32_t scale;          // 1..4
    int32_t scaled_width, scaled_height;
    int32_t subpixel_on;  // one-shot: the next triangle has 16.16 vertex positions
    int32_t subpixel_x[3], subpixel_y[3];
    int32_t persp_on;  // one-shot: the next textured triangle is perspective-corrected
    float persp_w[3];
    int32_t persp_triangles;  // triangles announced with three positive weights
    int32_t filter_u_min, filter_u_max, filter_v_min, filter_v_max;  // bilinear clamp box
    // Wide surfaces (native widescreen): up to four, one per display buffer id.
    int32_t wide_width;   // in 1x pixels; <= 0 means off
    int32_t wide_margin;  // one side margin in 1x pixels
    uint16_t* wide_current;
    int32_t wide_current_id;
    int32_t wide_params_on, wide_shift, wide_clip_left, wide_clip_right;
    uint16_t* wide_buffers[4];
    int32_t wide_ids[4];
};

const SwState* sw_state();

// Row bands: primitives drawn into the scaled VRAM and the wide surfaces (never into the 1x VRAM,
// which textures are read from) are split into bands of rows drawn at the same time by worker
// threads; the picture is the same, byte for byte, whatever the number of threads. `threads`
// counts the calling thread: 1 draws everything on it, 0 (the start value) chooses the CPUs the
// process may run on, at most 4. Changing it stops the workers; they start again on the first
// primitive that is split. Returns the number of threads now in use (resolved on the next split
// when automatic: 0 until then).
int32_t sw_set_raster_threads(int32_t threads);
// The number of drawing threads in use (the calling thread included); 0 before the first split
// when automatic.
int32_t sw_raster_threads();
// How many primitives were split into bands since the program started (for tests and reports).
uint64_t sw_banded_primitives();

// The backend table ("software", renderer kind 0).
const struct RendererBackend* sw_backend_table();

// State operations.
void sw_init(VramImage* vram);
void sw_set_vram(uint16_t* vram);
void sw_set_scale(int32_t factor);
int32_t sw_get_scale();
int32_t sw_texture_filter(int32_t mode);
int32_t sw_get_texture_filter();
void sw_set_semi_transparency(int32_t enabled, int32_t mode);
void sw_set_mask_bits(int32_t set_mask, int32_t check_mask);
void sw_set_texture_window(uint32_t value);
void sw_set_modulation_color(int32_t r, int32_t g, int32_t b, int32_t raw);
void sw_set_vertex_subpixel(int32_t enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                            int32_t x2, int32_t y2);
void sw_set_vertex_w(int32_t enabled, float w0, float w1, float w2);
void sw_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom);
void sw_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void sw_set_draw_offset(int32_t x, int32_t y);
// Returns the new filter_active.
int32_t sw_set_cpu_auth(int32_t on);
int32_t sw_cpu_auth();
int32_t sw_perspective_triangles();

// VRAM operations (1x coordinates, wrapping at 1024 x 512).
void sw_fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour);
void sw_copy(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void sw_poke(int32_t x, int32_t y, uint16_t value);
uint16_t sw_vram_read(int32_t x, int32_t y);
void sw_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* data);
void sw_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);

// Drawing slots.
void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           int32_t colour);
void sw_draw_shaded_triangle(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1,
                             int32_t c1, int32_t x2, int32_t y2, int32_t c2);
void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                               int32_t texpage);
void sw_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t c0,
                                      int32_t x1, int32_t y1, int32_t u1, int32_t v1, int32_t c1,
                                      int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t c2,
                                      int32_t clut_x, int32_t clut_y, int32_t texpage,
                                      int32_t raw);
void sw_draw_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour);
void sw_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                           int32_t clut_x, int32_t clut_y, int32_t texpage);
void sw_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                  int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                  int32_t clut_y, int32_t texpage);
void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour);
void sw_draw_shaded_line(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1);
// Draws a 16 x 16 sprite straight into the current wide surface (nothing when none is current).
void sw_draw_wide_sprite(int32_t y_origin, int32_t x, int32_t y, int32_t u, int32_t v,
                         int32_t clut_x, int32_t clut_y, int32_t texpage, int32_t colour,
                         int32_t semi, int32_t mode, int32_t raw);

// The line walk: from (x0, y0) to (x1, y1) one pixel a step, either axis or both stepping
// (an 8-connected line with both end pixels). The OpenGL renderer draws a line at scale over
// the same pixels. Start with sw_line_walk, plot (x, y), then sw_line_step until at_end.
struct SwLineWalk {
    int32_t dx, dy, sx, sy, err;
    int32_t x, y, x1, y1;
};
inline SwLineWalk sw_line_walk(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    return SwLineWalk{dx, dy, x0 < x1 ? 1 : -1, y0 < y1 ? 1 : -1, dx - dy, x0, y0, x1, y1};
}
inline bool sw_line_at_end(const SwLineWalk& w) { return w.x == w.x1 && w.y == w.y1; }
inline void sw_line_step(SwLineWalk* w) {
    const int32_t e2 = 2 * w->err;
    if (e2 >= -w->dy) {
        w->err -= w->dy;
        w->x += w->sx;
    }
    if (e2 <= w->dx) {
        w->err += w->dx;
        w->y += w->sy;
    }
}

// Shared raster pieces.
uint16_t sw_blend(uint16_t background, uint16_t foreground, int32_t mode);
uint16_t sw_texel_fetch(int32_t u, int32_t v, int32_t texpage, int32_t clut_x, int32_t clut_y);
uint16_t sw_texel_bilinear(float u, float v, int32_t texpage, int32_t clut_x, int32_t clut_y);
void sw_plot_texel(const SwTarget& target, int32_t x, int32_t y, uint16_t texel, int32_t m_r,
                   int32_t m_g, int32_t m_b, int32_t raw);
void sw_filter_clamp_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                              int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                              int32_t u2, int32_t v2);

// Display output (0xAARRGGBB host pixels, alpha 0xFF); return the pixels written.
int32_t sw_render_display(uint32_t* out, int32_t pitch_bytes, int32_t x, int32_t y, int32_t width,
                          int32_t height);
int32_t sw_render_display_hires(uint32_t* out, int32_t pitch_bytes, int32_t x, int32_t y,
                                int32_t width, int32_t height);

// Wide surfaces.
void sw_wide_configure(int32_t width, int32_t margin);
void sw_wide_set_params(int32_t enabled, int32_t shift, int32_t clip_left, int32_t clip_right);
void* sw_wide_select(int32_t id);
void sw_wide_release();
void* sw_wide_clear(int32_t id, int32_t y, int32_t h, int32_t colour);
void sw_wide_fill_sides(int32_t id, int32_t y, int32_t h, int32_t colour, int32_t flags);
int32_t sw_render_wide_display(uint32_t* out, int32_t pitch_bytes, int32_t id, int32_t y,
                               int32_t h);
int32_t sw_wide_dump_full(uint32_t* out, int32_t capacity, uint32_t* width, uint32_t* height,
                          int32_t id);
uint16_t* sw_wide_surface(int32_t id);
int32_t sw_wide_width();

// Backdrop stretch of primitives that the widescreen engine classifies as HUD or backdrop
// (shared with the OpenGL renderer; on with pct 0 at start: pct <= 0 stretches to the wide width).
void sw_set_backdrop_stretch(int32_t on, int32_t pct);
int32_t sw_backdrop_stretch_on();
int32_t sw_backdrop_stretch_pct();
// The HUD class of the primitive being drawn (0 none, 1 HUD, 2 textured edge) from the
// classifier in effect.
int32_t sw_hud_class();
// Replaces the HUD classifier asked for each primitive drawn into a wide surface (null restores
// the widescreen engine's ws_hud_classify). Lets tests and tools drive the stretch.
void sw_set_hud_classifier(int32_t (*classify)());
