// State and functions the OpenGL renderer's files share (render_gl/ and its tests only: it
// brings in the GL header). Everything here belongs to the thread that holds the GL context;
// nothing is locked.
//
// Coordinates are native VRAM pixels unless said otherwise. The hr surface holds the whole
// VRAM at the surface scale: RGB the 5-bit channels, alpha the mask bit (0.5 or more = set),
// stencil bit 0 the mask bit again, bit 1 the post-processing mark; VRAM row 0 is framebuffer
// row 0.
#pragma once

#include <cstdint>

#include "render_gl/gl_api.h"

struct PlatformWindow;
struct PlatformGlContext;

constexpr int32_t k_gl_vram_w = 1024;
constexpr int32_t k_gl_vram_h = 512;

// ---- programs (gl_programs.cpp) ----

// Uniform locations, -1 until looked up. The two polygon programs share one record type; the
// textured program's own names are -1 in the flat program's record.
struct GlPolygonUniforms {
    GLint shift, xoff, xhalf, xscale, xcenter, zbias, bcls, badd, dither, accurate;
    GLint vram, palette, hd_texture, semipass, semimode, maskset, aniso;
};
struct GlCopyUniforms {
    GLint shift, src, stp_pass, maskset, src_div, src_off, xoff, xhalf;
};
struct GlPresentUniforms {
    GLint tex, uv_rect, tex_size, sharp_scale, sharp, gamma, chroma;
    GLint scanline, scanline_strength, scanline_lines, scanline_scale;
};
struct GlFrameBlendUniforms {
    GLint scanline, scanline_strength, scanline_lines, scanline_scale;
    GLint prev, curr, alpha, uv_rect, blend_mode, gamma;
};
struct GlPrograms {
    // present: plain sampling; present_filtered: the sampling filters and chroma smoothing.
    // textured: the console's texel fetch alone until a batch needs the texture filters or a
    // replacement image; then textured_filtered, which has them, takes its place (and is 0).
    GLuint flat, textured, copy, copy_wide, downsample, mask_stencil, present, present_filtered, frame_blend;
    GLuint textured_filtered;
    GlPolygonUniforms flat_u, textured_u, textured_filtered_u;
    GlCopyUniforms copy_u, copy_wide_u;
    GLint downsample_hr, downsample_scale;
    GLint mask_src, mask_off;
    GlPresentUniforms present_u, present_filtered_u;
    GlFrameBlendUniforms blend_u;
};

// Floats per vertex of the three vertex formats.
constexpr int32_t k_gl_flat_floats = 6;
constexpr int32_t k_gl_textured_floats = 27;
constexpr int32_t k_gl_copy_floats = 2;

// Compiles and links one program from source pieces (the first vertex and fragment piece start
// with "#version 330 core"); with dual_source the fragment outputs "frag" and "blend_factor"
// are bound to colour 0, indices 0 and 1. 0 after the compiler's or linker's message.
GLuint gl_build_program_pieces(const char* const* vertex, int32_t vertex_count, const char* const* fragment,
                               int32_t fragment_count, bool dual_source);
GLuint gl_build_program(const char* vertex, const char* fragment, bool dual_source);
// The presentation and frame-blend programs with their uniforms; false when either failed.
bool gl_build_present_programs();
// The renderer programs with their uniforms (both textured ones); false when any failed.
bool gl_build_renderer_programs();
// Makes the textured program the one with the texture filters and replacement images when one
// of the `count` vertices (k_gl_textured_floats each) uses either; from then on for the rest of
// the context. Call before the batch's glUseProgram(g_gl.prog.textured).
void gl_textured_program_for(const float* vertices, int32_t count);
// Deletes every program (the ones made are non-zero) and forgets the locations.
void gl_delete_programs();
// Sets the constant uniforms of gl_init: the x stretch, offsets and u_shift of the surface
// scale in the polygon and copy programs, the texture units, u_aniso, the blending basis and
// dithering.
void gl_set_initial_uniforms();
// The uniforms that follow the options (u_accurate, u_dither in both polygon programs;
// u_aniso in the textured one); the current program is kept.
void gl_apply_accurate_blending();
void gl_apply_dithering();
void gl_apply_aniso();

// ---- surfaces and stencils (gl_surfaces.cpp) ----

// A scratch texture with its framebuffer, grown on demand; `logged` once its refusal was told.
struct GlScratch {
    GLuint texture, fbo;
    int32_t width, height;
    int32_t logged;
};

// A texture with nearest filtering and clamp to edge, storage without data.
GLuint gl_make_texture(GLenum internal_format, int32_t w, int32_t h, GLenum format, GLenum type);
// A framebuffer with the texture at colour 0 and the renderbuffer (when non-zero) at the
// depth-stencil attachment; false after "korvinale: GL FBO incomplete (0x%X)" (nothing kept).
bool gl_make_fbo(GLuint* fbo, GLuint texture, GLuint renderbuffer);
// The hr surface at a level: colour texture, DEPTH24_STENCIL8 renderbuffer and framebuffer,
// stencil cleared to 0 and depth to 1. False with all three outputs 0 and nothing left behind.
bool gl_alloc_hr_surface(int32_t level, GLuint* texture, GLuint* renderbuffer, GLuint* fbo);
// Grows a scratch to cover need_w x need_h within the GPU size limit; false (and one message
// per scratch) when refused or when GL could not make it.
bool gl_grow_scratch(GlScratch* scratch, int32_t need_w, int32_t need_h, const char* label);
// Rebuilds stencil bit 0 of a region (target pixels) from the colour alpha, in tiles of at most
// 2048 x 2048 through the copy/stencil scratch.
void gl_stencil_from_mask(GLuint fbo, int32_t surface_w, int32_t surface_h, int32_t x, int32_t y, int32_t w,
                          int32_t h);
// The same for a whole surface in one piece (scale 1 only).
void gl_stencil_from_mask_full(GLuint fbo, int32_t surface_w, int32_t surface_h);
// Brings the mask-bit stencil of the hr surface up to date when it is not.
void gl_rebuild_mask_stencils();
// The stencil no longer mirrors the mask bits over a VRAM rectangle (inclusive), or everywhere.
void gl_stencil_mark_dirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_stencil_invalidate();
// Clears a framebuffer's colour to (0, 0, 0, 0) and its stencil to 0 (depth is kept).
void gl_clear_surface(GLuint fbo);
// Clips a rectangle to 0..limit_w x 0..limit_h (a negative origin shrinks it); false when
// nothing is left.
bool gl_clip_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t limit_w, int32_t limit_h);
// Drains pending GL errors; true when there were any.
bool gl_drain_errors();

// ---- renderer state (gl_context.cpp) ----

// An inclusive VRAM rectangle with its valid flag.
struct GlRect {
    int32_t x0, y0, x1, y1;
    int32_t valid;
};

struct GlRenderer {
    PlatformWindow* window;
    PlatformGlContext* context;
    bool ready;
    int32_t requested_scale;     // set_scale, 1..32
    int32_t internal_scale;      // scale of the displayed picture
    int32_t surface_scale;       // scale of the hr surface (1 in high-resolution window mode)
    int32_t allocated_scale;     // scale the hr surface was made at; 0 while none is
    int32_t scale_clamp_reasons; // bit 0 texture limit, bit 1 memory budget, bit 2 ceiling
    int32_t max_surface_dim;     // GPU size limit, 0 unknown
    uint64_t vram_budget_bytes;  // 0 unlimited
    bool hires_window_mode;
    int32_t hires_windows;       // high-resolution windows made so far
    int32_t surface_retries;
    int32_t swap_interval;
    uint8_t* staging;            // 1024 x 512 RGBA8 pixels for uploads
    float draw_shift;            // u_shift of the surface scale
    float window_shift;          // u_shift of the internal scale (windows)
    GlPrograms prog;
    GLuint present_textures[3];
    GLuint vram_rgba;            // RGBA8 1024 x 512: colour, mask bit in alpha
    GLuint vram_raw;             // R16UI 1024 x 512: raw words
    GLuint raw_fbo;              // framebuffer on vram_raw
    GLuint hr_texture, hr_depth_stencil, hr_fbo;
    GlScratch copy_scratch;      // "copy/stencil scratch"
    GlScratch window_scratch;    // high-resolution window mode only
    GlScratch hires_copy_scratch;
    GLuint flat_vao, flat_vbo, textured_vao, textured_vbo, copy_vao, copy_vbo, fullscreen_vao, present_vao;
    GLenum last_fbo_status;
    bool stencil_valid;          // stencil bit 0 mirrors the mask bits where stencil_dirty is not
    GlRect stencil_dirty;
    uint16_t* vram;              // the CPU VRAM image in use (rows of 1024 words)
};
extern GlRenderer g_gl;

// Makes the renderer's context current on the calling thread (SDL's 2D renderer shares the
// thread and makes its own current when it draws). False when there is no context.
bool gl_hold_context();
// The u_shift value of a scale.
float gl_shift_for_scale(int32_t scale);
// Binds the hr surface for drawing with the viewport over all of it.
void gl_bind_hr_surface();
// The scale set_scale asks for, clamped to 1..32 (kept across gl_init and gl_shutdown).
void gl_store_requested_scale(int32_t scale);

// ---- coherence (gl_coherence.cpp) ----

// Coherence ring kinds.
enum GlCohKind : uint8_t {
    k_coh_flush = 1, k_coh_fill = 2, k_coh_copy_src = 3, k_coh_copy = 4, k_coh_draw = 5, k_coh_pack = 6,
    k_coh_ensure = 7, k_coh_present = 8, k_coh_upload = 9, k_coh_peek = 10, k_coh_diff = 11,
};
struct GlCohEntry {
    uint32_t frame;
    uint8_t kind;
    int16_t x0, y0, x1, y1;
};
constexpr uint32_t k_gl_coh_entries = 65536;

struct GlCoherence {
    GlRect queue[16];            // CPU writes not yet in the GL copies
    int32_t queue_count;
    bool pack_pending;           // pack_rect of the hr surface is not yet in vram_raw
    GlRect pack_rect;
    bool cpu_stale;              // the CPU image misses GL drawing over cpu_stale_rect
    GlRect cpu_stale_rect;       // (whole VRAM when not valid)
    uint64_t changed_blocks[32]; // 16 x 16 blocks changed since presented
    uint64_t changed_marks;
    bool cpu_auth_dual;
    bool hd_texture_mode, hd_mode_pending, hd_upload_active, hd_mode_changed;
    bool display_24bit_active;
    GlRect fmv_area;
    uint64_t probe_skipped, probe_presented, probe_flushed;
    uint64_t stats[6];           // calls, rectangles, pixels, conversion, upload, redraw (ns)
    GLuint pixel_buffer;
    uint64_t coh_total;
};
extern GlCoherence g_glc;

void gl_grow_rect(GlRect* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_coh_log(uint8_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Sets the changed-block bits a VRAM rectangle (inclusive, clipped) touches.
void gl_mark_changed_blocks(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Queues an inclusive CPU-written rectangle for upload (merging as the queue's rules say).
void gl_upload_queue_add(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The same for a rectangle that may wrap around VRAM (x, y, w, h), split at the edges.
void gl_mark_cpu_dirty_wrapped(int32_t x, int32_t y, int32_t w, int32_t h);
void gl_upload_dirty_vram();
void gl_pack_dirty();
void gl_ensure_cpu_vram();
void gl_track_24bit_display();
void gl_note_24bit_upload();
// GL wrote a VRAM rectangle (inclusive): the raw texture and, unless the CPU image is the
// authority, the CPU image miss it.
void gl_note_gpu_write(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The CPU image is the authority (dual raster, HD texture mode or a 24-bit display).
bool gl_cpu_authoritative();
// Resets the coherence state as gl_init does and marks the whole VRAM for upload.
void gl_coherence_reset();
// Releases the pixel buffer (with the context).
void gl_coherence_release();
// Zeroes the queue, counters, statistics and presentation records (shutdown).
void gl_coherence_reset_counters();

// ---- drawing state (gl_state.cpp) ----

struct GlDrawState {
    int32_t semi_enabled, semi_mode;
    int32_t set_mask, check_mask;
    uint32_t texture_window;
    int32_t tw_mask_x, tw_mask_y, tw_offset_x, tw_offset_y;
    int32_t mod_r, mod_g, mod_b, mod_flag;
    int32_t subpixel_on;
    float subpixel_x[3], subpixel_y[3];
    int32_t w_valid;
    float w[3];
    int32_t depth_valid;
    float z[3];
    int32_t projected_valid;     // precise texture coordinates of the projected path
    float proj_u[3], proj_v[3];
    int32_t dither;
    int32_t draw_left, draw_top, draw_right, draw_bottom;
    int32_t draw_offset_x, draw_offset_y;
    int32_t texture_filter;
    int32_t sprite;              // the textured primitive being drawn is a sprite (no dither)
    int32_t shaded;              // the untextured primitive being drawn is shaded (dither)
};
extern GlDrawState g_gld;
// Back to the state of a fresh back end (init).
void gl_draw_state_reset();
// After a triangle: the one-shot per-vertex values are used up.
void gl_draw_state_triangle_done();

// ---- VRAM operations (gl_vram.cpp) ----

// Render-pass write admission: 0 allowed, 1 refused.
int32_t gl_pass_admit_write(const char* kind, int32_t x, int32_t y, int32_t w, int32_t h);
// Clears (x, y, w, h) of the bound hr surface to a colour with alpha and stencil 0.
void gl_clear_vram_rect(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b);
// A VRAM colour in the surface basis.
void gl_vram_colour(int32_t c15, float* r, float* g, float* b);

// ---- texture banks (gl_readback.cpp) ----

// Deletes the bank textures (with the context) and selects live VRAM.
void gl_banks_release();
// The texture textured draws sample (0 = live VRAM) and whether palettes stay live.
GLuint gl_bank_texture();
bool gl_bank_live_clut();

// ---- scale decision (gl_context.cpp) ----

// The memory budget of PSX_GL_VRAM_BUDGET_MB's text (null when unset): 2 GiB unless the text is
// decimal digits only; "0" means no budget (0).
uint64_t gl_parse_vram_budget(const char* text);
// The GPU size limit: the smallest positive of the four values (0 when none is), lowered by
// PSX_GL_MAX_DIM's text when that is positive and smaller (any positive value when no limit).
int32_t gl_size_limit(int32_t max_texture, int32_t max_renderbuffer, int32_t max_viewport_w,
                      int32_t max_viewport_h, const char* max_dim_text);
struct GlScalePlan {
    int32_t surface_scale;   // the whole-VRAM surface's scale
    int32_t internal_scale;  // the displayed picture's scale
    int32_t full_scale;      // the largest whole-VRAM scale that fits (before window mode)
    int32_t window_scale;    // the largest window scale that fits; 0 none
    int32_t reasons;         // scale_clamp_reasons
    bool window_mode;
};
// Steps 9 and 10 of start-up's scale decision for a request, a size limit (0 unknown), a
// budget (0 none) and PSX_GL_HIRES_WINDOW's text (null when unset).
GlScalePlan gl_plan_scale(int32_t request, int32_t max_dim, uint64_t budget, const char* hires_window_text);
