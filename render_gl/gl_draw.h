// The OpenGL renderer's draw core, shared by its files (render_gl/ and its tests only): the two
// primitive batches and their flushes, the GL blend and mask-bit rules, the deferred queue for
// native-wide surfaces and high-resolution windows, the bookkeeping of what was drawn, precision
// depth and seams, native-wide surfaces and high-resolution windows. Everything belongs to the
// thread that holds the GL context; nothing is locked.
#pragma once

#include <cstdint>
#include <cstdio>

#include "render_gl/gl_internal.h"
#include "render_gl/render_gl.h"

// ---- flush sites (gl_batch.cpp) ----

enum GlSiteTable : int32_t { k_sites_tex = 0, k_sites_flat = 1 };
// Counts one flush of a call site in a table's 128-slot open-addressing table.
void gl_count_flush_site(int32_t table, int32_t site);
// Flushes the untextured batch, then the textured batch, each counted at its site when it holds
// vertices.
void gl_flush_batches(int32_t flat_site, int32_t tex_site);
// Zeroes the site tables and counters (tests).
void gl_batch_stats_reset();

// ---- the two batches (gl_batch.cpp) ----

constexpr int32_t k_gl_batch_max = 8190;   // vertices per batch
constexpr int32_t k_gl_thick_lines = 1365; // thick lines per batch (6 vertices each at least)

// Key of the untextured batch: kind 0 triangles (and thick lines as quads), 1 thin lines; blend
// -1 opaque or 0..3 (-2 matches nothing); backdrop class 0..2; depth mode 0..2; bloom flag.
struct GlFlatKey {
    int32_t kind, blend, set_mask, backdrop, depth, bloom;
};
// A thick line of the batch in high-resolution window mode: the first vertex and the number of
// vertices of its quads, and the line's own two vertices (six floats each).
struct GlThickLine {
    int32_t first, count;
    float a[6], b[6];
};
struct GlFlatBatch {
    float v[k_gl_batch_max * k_gl_flat_floats];
    int32_t count;
    GlFlatKey key;
    int32_t line_count;
    GlThickLine lines[k_gl_thick_lines];
    bool own_rect_flush;  // the rectangle operation flushes its full-width backdrop itself
    bool full_width;      // the backdrop rectangle being appended is not mirrored
};
extern GlFlatBatch g_flat;

struct GlTexBatch {
    float v[k_gl_batch_max * k_gl_textured_floats];
    int32_t count;
    GLuint bank_texture;  // 0 live VRAM
    int32_t live_clut;
    GLuint hd_texture;
    int32_t blend;        // -1 opaque, 0..3, or 4 (dual-source single pass)
    int32_t set_mask;
    int32_t filter;
    int32_t wide_class;
    uint32_t twin;
    int32_t depth_mode;
    int32_t bloom_depth;
};
extern GlTexBatch g_tex;

// Draws and empties the untextured batch (nothing when empty).
void gl_flush_flat_batch();
inline void gl_flush_batch() { gl_flush_flat_batch(); }
// Draws and empties the textured batch (nothing when empty).
void gl_flush_textured_batch();
// Empties both batches without drawing (init and shutdown).
void gl_batches_reset();

// Counters of the draw core (diagnostics).
struct GlDrawCounters {
    uint64_t tex_flushes, tex_flushes_frame;
    uint64_t breaks[8];
    double tex_flush_ms;
    uint64_t flat_flushes;
    uint64_t textured_triangles;
    uint64_t stretched_batches, stretched_prims;
    uint64_t wide_triangles;
    uint64_t queue_appended, window_flushes_idle;
};
extern GlDrawCounters g_glcount;

// ---- blend and mask-bit rules (gl_batch.cpp) ----

// Blending for a semi-transparency mode (-1 opaque: off; 0..3 the console's modes).
void gl_apply_blend(int32_t mode);
// Stencil bit 0 as the mask bit: the check and the write of set_mask.
void gl_apply_mask_stencil(int32_t set_mask, int32_t check_mask);
// u_bcls and u_badd to 0, colour writes on, blending and stencil for the code (bit 7 = opaque).
void gl_set_untextured_blend(int32_t semi, int32_t set_mask, int32_t check_mask);
// Draws `count` bound textured vertices in the passes of the code (-1 opaque, 0..3, 4 dual
// source); mark hint: 1 may hold 3D vertices, 0 cannot, -1 unknown.
void gl_draw_textured_passes(int32_t count, int32_t code, int32_t set_mask, int32_t check_mask, bool may_invalidate,
                             int32_t hint);
// The bloom-mark passes of a bound untextured draw (GL mode, first, count).
void gl_untextured_mark_passes(GLenum mode, int32_t first, int32_t count, int32_t blend, int32_t hint);
// Draws a bound untextured batch whose triangle stream holds placeholders for thin lines.
void gl_draw_line_batch(int32_t tri_count, int32_t line_count);
// Bloom marking is on for the draws (bloom marking option, no generated-frame replay).
bool gl_bloom_marks();
// Binds the hr surface with the viewport over all of it and the scissor on; with the flag the
// scissor is the drawing area (times the surface scale), else the whole surface.
void gl_bind_hr_target(bool scissor_draw_area);
// Texture units 0, 1 and 2 bound to nothing (unit 0 left active).
void gl_unbind_texture_units();
// Back to the idle GL state after drawing: blending off, stencil and scissor off, nothing bound.
void gl_draw_reset_state();

// ---- deferred queue (gl_queue.cpp) ----

struct GlQueueEntry {
    uint8_t kind;          // 1 textured, 2 untextured
    int8_t semi;           // -1 opaque (bit 7), 0..3, 4
    uint8_t set_mask, check_mask;
    GLuint vram, palette, hd;
    int32_t area[4];       // drawing area x0, y0, x1, y1 (inclusive)
    int64_t first;         // first float in the pool
    int32_t count;         // vertices
    GLuint wide_fbo;       // 0 none
    int32_t wide_xoff;
    float xscale, xcenter;
    int32_t scissor[4];    // x, y, w, h in native pixels
    uint8_t depth_mode;
    uint8_t floats;        // floats per vertex
};
// Appends a record (null when the arrays cannot grow).
GlQueueEntry* gl_queue_batch(int32_t kind, const float* vertices, int32_t count, int32_t floats_per_vertex);
void gl_queue_wide_params(GlQueueEntry* e, int32_t stretch_mode);
// Replays the records with a wide target into their surfaces and empties the queue.
void gl_replay_wide_queue();
// Replays the queue into the high-resolution windows, then into the wide surfaces; 1 when
// something was queued.
int32_t gl_flush_window_queue();
int32_t gl_queue_count();
void gl_queue_release();
// Stretch factor and centre of a stretch mode for the selected wide surface (factor 1, centre
// 0 when none applies); counts a stretched batch.
void gl_wide_stretch(int32_t mode, float* factor, float* centre);

// ---- drawn bookkeeping (gl_drawn.cpp) ----

struct GlDrawnState {
    GlRect hazard;         // drawn since the VRAM textures were brought up to date
    GlRect present_dirty;
    bool drawn_this_frame;
    uint64_t blocks[32];   // 16 x 16 blocks written by GL drawing
    uint64_t block_sets;
    uint64_t prims_total, prims_since_present;
    int32_t prims_capped;
};
extern GlDrawnState g_drawn;
void gl_note_prim_bounds(const float* xs, const float* ys, int32_t count);
void gl_mark_blocks(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool set);
// Flushes and packs before a textured primitive samples freshly drawn texels (page x < 0
// skips the page test; depth 0 4-bit, 1 8-bit, 2 15-bit).
void gl_texture_hazard_flush(int32_t page_x, int32_t page_y, int32_t depth, int32_t clut_x, int32_t clut_y);
// Whether an inclusive rectangle overlaps a page or CLUT (the hazard test, pure).
bool gl_texture_overlaps(const GlRect& r, int32_t page_x, int32_t page_y, int32_t depth, int32_t clut_x,
                         int32_t clut_y);

// ---- precision depth, seams and the triangle log (gl_depth.cpp) ----

struct GlDepthState {
    bool prepared, in_use;
    int32_t reason;
    float prev_mean;
    uint64_t requests, clears, clear_reasons[5], widened;
};
extern GlDepthState g_depth;
enum GlDepthReason : int32_t { k_depth_config, k_depth_area, k_depth_fill, k_depth_jump, k_depth_present };
// Marks the depth buffer for a clear at the next depth-tested triangle (reason 0 always, the
// others while it is in use).
void gl_depth_mark(int32_t reason);
void gl_depth_begin(int32_t mode, bool textured);
void gl_depth_end(int32_t mode, bool textured, int32_t count);
void gl_depth_prepare();
// Settings, read once: the near limit, the colour-pass tolerance, the seam width at scale 1.
float gl_depth_near();
float gl_depth_tolerance();
float gl_seam_px();
// Their parsers (text null when unset).
float gl_parse_depth_near(const char* text);
float gl_parse_depth_tolerance(const char* text);
float gl_parse_seam_px(const char* text);
// The seam width of a mode at an internal scale (seam_px the scale-1 width of mode 1).
float gl_seam_width(int32_t mode, int32_t scale, float seam_px);
int32_t gl_seam_widen(float xs[3], float ys[3], float width, float weights[9]);
void gl_seam_reinterpolate(const float weights[9], float* base, int32_t stride, int32_t components, const float* q);
int32_t gl_tri_log_write(char tag, int32_t depth_tested, int32_t blend, const float* vertices, int32_t stride);
std::FILE* gl_tri_log_file();
// Forgets the cached settings and the log path (tests).
void gl_depth_settings_reset();

// ---- primitives (gl_draw.cpp) ----

// Appends or draws one untextured primitive (GL_TRIANGLES with 3 vertices, GL_LINES with 2);
// colours are 16-bit VRAM colours. The open batch's count, or 0 when drawn at once.
int32_t gl_draw_primitive(GLenum mode, const int32_t* xs, const int32_t* ys, const int32_t* colours, int32_t count,
                          int32_t blend);
// A line at a scale of 2 or more (gl_line.cpp): the rectangles of its pixel runs, one native pixel
// wide, as six flat vertices a run (low end, high end, low, high, low, high: the low end's at the
// run's start along the line's major axis). c0 and c1 are the ends' 16-bit colours (equal for a
// flat line), flags every vertex's flags value. Writes at most `capacity` vertices; the number
// written, which is gl_line_quad_vertices when it fits.
int32_t gl_line_quads(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1, float flags, float* out,
                      int32_t capacity);
int32_t gl_line_quad_vertices(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Flushes the open untextured batch when it holds thin lines.
void gl_flush_line_batch();
struct GlBlendPlan {
    int32_t key, no_merge;
};
GlBlendPlan gl_blend_plan(int32_t mode, int32_t check_mask, int32_t merge_ok);
GlBlendPlan gl_blend_plan_textured(int32_t mode, int32_t check_mask, int32_t merge_ok);
GlBlendPlan gl_blend_plan_alt(int32_t mode, int32_t check_mask, int32_t merge_ok);
const char* gl_textured_batching_label();
// The clamp rectangle and corner coordinates of a sprite (tu1, tv1 the far ends, exclusive).
struct GlSpriteUv {
    int32_t ua, ub, va, vb;
    int32_t clamp[4];  // u min, v min, u max, v max
};
GlSpriteUv gl_sprite_uv(int32_t tu0, int32_t tv0, int32_t tu1, int32_t tv1);
void gl_draw_sprite(int32_t x, int32_t y, int32_t w, int32_t h, int32_t tu0, int32_t tv0, int32_t tu1, int32_t tv1,
                    int32_t clut_x, int32_t clut_y, int32_t texpage, int32_t blend);

// ---- textured submission (gl_textured.cpp) ----

// Sampling bounds and corrections of an affine triangle (no precise values).
struct GlTexBounds {
    int32_t umin, umax, vmin, vmax;
    int32_t du, dv;  // added to all three u, v
};
GlTexBounds gl_texture_bounds(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                              bool perspective);
// One textured triangle: integer positions and texture coordinates, colours as floats 0..1
// (r, g, b per vertex), the texture page word, CLUT, raw flag, semi mode (-1 opaque), an
// optional clamp rectangle {u min, v min, u max, v max} that replaces the computed bounds.
void gl_submit_textured_triangle(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                                 const float colours[9], int32_t texpage, int32_t clut_x, int32_t clut_y, int32_t raw,
                                 int32_t semi, const int32_t* clamp);
// Clips a homogeneous polygon against the planes of the projected path; returns the vertices
// left (8 doubles each, at most 8).
int32_t gl_clip_projected(const double in[3][8], const double planes[4], double out[8][8]);
// HD replacement textures: the image a lookup gives (pixels RGBA, rows of pitch bytes).
// The HD replacement cache (GlHdImage and the lookup are in render_gl.h). The cached texture of
// an image (created, evicting the least recently used when needed); 0 when the image cannot
// become a texture.
GLuint gl_hd_texture_for(const GlHdImage& image);
uint64_t gl_hd_cache_bytes();

// ---- native-wide surfaces (gl_wide.cpp) ----

struct GlWideSlot {
    GLuint fbo = 0, texture = 0, depth_stencil = 0;
    int32_t id = -1;     // display x of the buffer; -1 free
    int32_t scale = 0;
    int32_t dirty[4] = {};  // stencil-dirty [x0, x1) x [y0, y1) in surface columns and rows
    int32_t kept[2] = {};
};
struct GlWideState {
    int32_t width, margin;
    GlWideSlot slots[4];
    GLuint selected;
    int32_t selected_id;
    int32_t params_on, shift, clip_left, clip_right;
    bool warned;
    uint64_t calls, allocations, stencil_rebuilds, rebuilt_area, deferred_middles;
};
extern GlWideState g_wide;
// The framebuffer of a display id's surface, made when needed (0 none).
GLuint gl_wide_surface_for(int32_t id);
void gl_wide_free_all();
// Frees the surfaces and forgets the width, margin, parameters and counters (init, shutdown).
void gl_wide_reset();
bool gl_alloc_wide_surface(int32_t level, GLuint* texture, GLuint* renderbuffer, GLuint* fbo);
// The selected surface's x offset of a native column (margin + shift - id).
int32_t gl_wide_xoff();
// The native-wide layout is in use (a wide width, native-wide drawing or the wide parameters):
// the fast path that skips batches inside the 4:3 part is off.
bool gl_ws_native_layout();
// Backdrop class of the primitive being drawn: 0 none, 1 stretched, 2 stretched outside the
// centre band. The render thread takes the class the producer computed (the hint values).
int32_t gl_backdrop_class();
// The producer's HUD classification of the record being replayed (render thread), valid for
// that record only: set from the record's flags before it is dispatched, valid cleared after.
struct GlHints {
    int32_t valid, tagged_hud, hud_class;
};
extern GlHints g_gl_hints;
void gl_hints_set(uint16_t flags);
// The widescreen engine's display state as the render thread knows it, from the last
// sync_display_state record: the flat-backdrop switch, the native-wide surface width and
// whether native-wide drawing is engaged. Any other thread reads the engine itself.
struct GlEngineDisplay {
    int32_t flat_backdrop, wide_width, native_wide;
};
extern GlEngineDisplay g_engine_display;
void gl_note_engine_display(const int32_t values[3]);
// The render thread's copy taken from the engine (emulation thread, the render thread parked).
void gl_seed_engine_display();
// The engine draws a wide frame of its own (a wide width or native-wide drawing engaged), as
// the calling thread may know it.
bool gl_engine_wide();
void gl_wide_stencil_update();
void gl_wide_stencil_mark(int32_t slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_wide_stencil_mark_prim(GLuint fbo, const float* vertices, int32_t count, int32_t stride, int32_t xoff,
                               float xscale, float xcenter, bool skip);
void gl_wide_stencil_flush(int32_t slot, bool margins_only);
void gl_rebuild_wide_stencils();
// Copies the current 4:3 picture into the centre band of a wide surface shown without a freshly
// drawn wide frame.
void gl_wide_refresh_center(GLuint fbo, int32_t id);
// The mirror of an immediately drawn line (bound untextured program and vertices).
void gl_wide_mirror_immediate(const float* vertices, int32_t count, GLenum mode, int32_t blend);
// Fills the selected surface across its width for a full-width backdrop rectangle.
void gl_wide_backdrop_rect(int32_t y, int32_t h, int32_t colour, int32_t blend);
// Whether a rectangle spans the whole displayed 4:3 width of the selected surface.
bool gl_wide_full_width(int32_t x, int32_t w);
void gl_back_wide_configure(int32_t width, int32_t margin);
void gl_back_wide_set_params(int32_t enabled, int32_t shift, int32_t clip_left, int32_t clip_right);
void* gl_back_wide_select(int32_t id);
void gl_back_wide_release();
void* gl_back_wide_clear(int32_t id, int32_t y, int32_t h, int32_t colour);
void gl_back_wide_fill_sides(int32_t id, int32_t y, int32_t h, int32_t colour, int32_t flags);
int32_t gl_back_render_wide_display(uint32_t* out, int32_t pitch, int32_t id, int32_t y, int32_t h);
int32_t gl_back_wide_dump_full(uint32_t* out, int32_t capacity, uint32_t* out_w, uint32_t* out_h, int32_t id);

// ---- high-resolution windows (gl_windows.cpp) ----

struct GlWindow {
    int32_t x0, x1;
    GLuint texture, fbo, depth_stencil;
};
struct GlWindowStore {
    GlWindow w[4];
    int32_t count;
    bool told;  // one of the failure messages was printed
};
extern GlWindowStore g_windows;
// A window's memory cost in bytes at a scale.
uint64_t gl_window_cost(int32_t x0, int32_t x1, int32_t scale);
// The plan for a display [x0, x1) beside existing windows: the span and the windows it replaces
// (bit mask); false when no option fits the limit and budget.
struct GlWindowSpan {
    int32_t x0, x1;
};
struct GlWindowPlan {
    int32_t x0, x1;
    uint32_t replace;
    int32_t covering;  // index of an existing window covering the range, else -1
};
bool gl_plan_window(const GlWindowSpan* existing, int32_t count, int32_t x0, int32_t x1, int32_t scale,
                    int32_t limit, uint64_t budget, GlWindowPlan* out);
GlWindow* gl_hires_window_for(int32_t x0, int32_t x1);
GlWindow* gl_hires_window_create(int32_t x0, int32_t x1, uint32_t replace);
void gl_clear_windows(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b);
void gl_windows_release();
// The per-present snapshot of draw counters.
struct GlPresentStats {
    uint64_t stretched_batches, prims;
    int32_t wide_selected, wide_id, wide_width, wide_margin;
};
const GlPresentStats* gl_present_stats();
