// OpenGL renderer: what start-up, the GPU core, presentation and the diagnostics call. It keeps
// a high-resolution copy of VRAM (the hr surface) in step with the emulated VRAM, and offers its
// back-end operations as one RendererBackend table named "opengl". Emulation thread unless said.
#pragma once

#include <cstdint>

#include "present/present_gl_links.h"

struct RendererBackend;
struct PlatformWindow;

// ---- start-up and shutdown ----

// Brings the renderer up on an OpenGL window (made with app_gl_context_attributes): context,
// entry points, programs, scale decision and surfaces. 1 when the pipeline is ready; 0 after one
// message naming the cause and "korvinale: GL pipeline init failed — falling back to software
// renderer" (no context is left behind; start-up then selects the software renderer).
int32_t gl_init(PlatformWindow* window);
// Releases every OpenGL object and the context; safe when gl_init failed or never ran.
void gl_shutdown();
// With it on, gl_init refuses a software OpenGL driver (gl_software_driver_name) in one line
// that says so, leaving no context, and returns 0: the run draws with the software renderer.
// Off by default; a window run whose renderer the user did not choose turns it on.
void gl_avoid_software_driver(bool on);
// The GL_RENDERER text names a software rasteriser (Mesa's llvmpipe, softpipe or swrast).
bool gl_software_driver_name(const char* renderer);
// The pipeline is initialised and drawing on the GPU.
bool gl_pipeline_active();
// The OpenGL table in effect (the back table while no render thread runs); never null.
const RendererBackend* gl_backend_table();
// The window's swap interval (1 default, -1 adaptive), applied when the context is made.
void set_swap_interval(int32_t interval);

// ---- coherence between the CPU image of VRAM and the GL copies ----

// Makes the CPU image current for readers outside the renderer (screenshots, save states,
// the CPU presentation route).
void sync_cpu();
// Uploads queued CPU writes into the GL copies now (nothing unless the pipeline is ready).
void flush_cpu_uploads();
// Rebuilds every GL copy from the CPU image after a save-state load; non-zero when HD texture
// mode or dual raster is on.
int32_t restage_vram_after_savestate();
// Forgets presentation history after a discontinuity: every block counts as changed and the
// next 8 presents happen whatever changed.
void invalidate_present();
// CPU-authoritative dual raster (the 1x software rasteriser is the authority, OpenGL presents);
// returns the flag now in effect.
int32_t set_cpu_auth_dual(int32_t on);
int32_t gl_cpu_auth_dual();
// HD texture mode (the CPU image is the authority for texturing); a switch-on during an image
// transfer waits for its end.
void set_hd_texture_mode(int32_t on);
int32_t gl_hd_texture_mode();
// An HD replacement image for one textured draw: RGBA8 pixels (null when the cache already
// holds the texture of source_key and hash_key), the page texel at which its top-left lies and
// the texels it spans, the replacement mode of the fragment program (1..4), and two values the
// cache keeps with the texture.
struct GlHdImage {
    const uint8_t* pixels;
    int32_t width, height, pitch;
    float origin_x, origin_y, extent_w, extent_h;
    uint64_t source_key, hash_key;
    int32_t mode;
    int32_t value_a, value_b;
};
// The texture-pack code's lookup: the draw's texture page word, palette (x / 16 | y << 6),
// texture window, semi-transparency and sampled texel bounds {u min, v min, u max, v max};
// non-zero with the image filled. The release gets every image the lookup filled.
using GlHdLookup = int32_t (*)(int32_t texpage, int32_t clut, uint32_t twin, int32_t semi, const int32_t bounds[4],
                               GlHdImage* out);
using GlHdRelease = void (*)(GlHdImage* image);
// Registers the lookup (null: no replacements).
void gl_set_hd_lookup(GlHdLookup lookup, GlHdRelease release);
// Whether the replacement cache holds the texture of (hash_key, source_key); a and b get its values.
int32_t gl_hd_cache_find(uint64_t hash_key, uint64_t source_key, int32_t* a, int32_t* b);
// Drops every replacement texture (any thread that may hold the context).
void clear_hd_texture_cache();
// Reads raw words of the GL picture (w x h, rows of w words) into dst; 1 on success, 0 for an
// invalid rectangle or no pipeline.
int32_t fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst);
// The present probe: presents skipped and presented and uploaded rectangles since the last
// take (each pointer optional), and the forced-present countdown; taking zeroes the first three.
void present_probe_take(uint64_t* skipped, uint64_t* presented, uint64_t* flushed, int32_t* countdown);
void present_probe_reset();
// Whether any 16 x 16 block of the VRAM rectangle changed since it was last presented.
bool present_rect_dirty(int32_t x, int32_t y, int32_t width, int32_t height);
// Before each present: snapshots and resets the per-frame draw counters and marks the
// precision depth buffer for a clear at the next depth-tested triangle.
void gl_reset_present_stats();
// One coherence event (the debug readers): frame, kind and inclusive rectangle.
struct GlCoherenceEvent {
    uint32_t frame;
    uint32_t kind;  // 1 flush, 2 fill, 3 copy_src, 4 copy, 5 draw, 6 pack, 7 ensure, 8 present,
                    // 9 upload, 10 peek, 11 diff
    int32_t x0, y0, x1, y1;
};
uint64_t coh_total();
// Event n (0-based) while it is still held; false once overwritten or not yet written.
bool coh_get(uint64_t n, GlCoherenceEvent* out);

// The coherence state for the diagnostics: whether GL drawing is not yet in the CPU image, and
// two summaries (count, then the bounding rectangle x0, y0, x1, y1; zeros when none) of the
// queued CPU uploads and of the pending read-back.
struct GlCoherenceDiag {
    int32_t gpu_dirty;
    int32_t pending[5];
    int32_t pack[5];
};
void gl_coherence_diag(GlCoherenceDiag* out);
// Reads the whole GL copy of VRAM back and compares it with the CPU image: the mismatch count,
// their bounding box (min x, min y, max x, max y; 1024, 512, -1, -1 without any) and up to 8
// samples (the 1st, 978th, 1955th ... mismatch). Logs a "diff" coherence event. 0 when the
// comparison cannot run (no pipeline, no memory for the read-back).
struct GlVramDiffSample {
    int32_t x, y;
    uint16_t gl, cpu;
};
struct GlVramDiff {
    uint32_t mismatches;
    int32_t bbox[4];
    int32_t sample_count;
    GlVramDiffSample samples[8];
};
int32_t vram_diff(GlVramDiff* out);

// The OpenGL upload statistics (kept with PSX_RUNTIME_PERF_DIAG): totals for the run.
struct GlUploadStats {
    uint64_t calls, rects, pixels;
    uint64_t cpu_ns, texture_ns, draw_ns;
};
void gl_upload_stats(GlUploadStats* out);

// ---- options (start-up sets them before the context exists; they survive gl_shutdown) ----

struct GlRendererOptions {
    int32_t texture_window_batching;  // batch draws across texture-window changes
    int32_t pgxp_depth;               // precision depth buffer
    int32_t pgxp_color_perspective;   // perspective-correct colours
    int32_t pgxp_seam;                // seam mode, 0..2
    float pgxp_depth_threshold;
    int32_t fmv_chroma;               // chroma smoothing of 24-bit frames
    int32_t texture_lod;              // level-of-detail sampling on
    int32_t anisotropy;               // 1..16
    int32_t accurate_blending;
    int32_t dithering;                // 0 off, 1 by VRAM position, 2 by output pixel
    int32_t scanlines;
    float scanline_strength;          // 0..1
    int32_t aspect_num, aspect_den;   // the display aspect the presenter keeps
    int32_t wide_fast;                // fast path of wide-surface stencils
    int32_t post_aa;                  // 0 off, 1 fxaa, 2 fxaa_hq
    float bloom_strength;             // 0..2
    float bloom_threshold;
    int32_t bloom_marking;            // draws mark bloom sources
    int32_t precision_active;         // depth, colour perspective, seams or bloom marking
    int32_t fmv_filter;               // presentation filter of 24-bit frames, 0..3
    int32_t displaying_24bit;
    float post_gamma;                 // 0.5..3
    int32_t ws_ablate;                // wide-surface diagnostic switch 0..3
};
// The options as set so far (the defaults before start-up sets them).
const GlRendererOptions* gl_renderer_options();
// Back to the defaults (tests).
void gl_renderer_options_reset();

int32_t set_wide_fast(int32_t on);
int32_t set_pgxp_depth(int32_t on);
void set_pgxp_color_perspective(int32_t on);
void set_pgxp_seam(int32_t mode);
void set_pgxp_depth_threshold(float threshold);
int32_t post_aa(uint32_t mode);
int32_t set_bloom(float strength);
// The bloom debug record: the strength, threshold and marking in effect.
struct GlBloomDebug {
    float strength, threshold;
    int32_t marking;
};
void bloom_debug(float strength, float threshold, GlBloomDebug* out);
void texture_lod(int32_t on, int32_t anisotropy);
void accurate_blending(int32_t on);
void dithering(int32_t mode);
int32_t set_texture_window_batching(int32_t on);
int32_t fmv_chroma(int32_t on);
int32_t present_d24(int32_t on);
void set_fmv_filter(uint32_t mode);
// The display aspect; 4:3 when either value is not above 0. Returns the numerator used.
int32_t set_display_aspect(int32_t num, int32_t den);
// Scanline overlay (non-zero = on) and its strength, clamped to 0..1.
int32_t set_scanlines(int32_t on, float strength);
void set_post_gamma(float gamma);
int32_t set_ws_ablate(uint32_t value);

int32_t gl_wide_fast();
int32_t gl_pgxp_depth();
int32_t gl_pgxp_color_perspective();
int32_t gl_pgxp_seam();
int32_t post_aa_get();
float gl_bloom_strength();
int32_t gl_texture_lod();
int32_t gl_aniso();
int32_t gl_accurate_blending();
int32_t gl_dithering();
int32_t gl_texture_window_batching();
int32_t gl_fmv_chroma();
int32_t gl_scanlines(float* strength);
float gl_post_gamma();
int32_t gl_ws_ablate_get();

// The pipeline draws with its own textures: ready, HD texture mode off, and dual raster off
// unless the title's profile needs the renderer's textures.
int32_t gl_drawing_active();
// Limits a widened aspect num:den so that a picture w columns wide fits the GPU; 1 when it
// changed the aspect.
int32_t gl_clamp_wide_aspect(int32_t w, int32_t* num, int32_t* den);

// ---- read-back, scale report, texture banks ----

// Reads a VRAM rectangle at the internal scale as 32-bit BGRA pixels with alpha 255 (rows of
// pitch bytes, first row = VRAM row y). Returns the pixels read (0 on failure).
int32_t gl_read_hires_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* pixels, int32_t pitch_bytes,
                           int32_t capacity, int32_t* out_w, int32_t* out_h);
int32_t read_display_hires(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* pixels, int32_t capacity,
                           int32_t* out_w, int32_t* out_h);
// As read_display_hires, falling back to the software rasteriser's high-resolution display
// renderer over the CPU image when the GPU path cannot serve.
int32_t capture_display_hires(uint32_t* pixels, int32_t pitch_bytes, int32_t x, int32_t y, int32_t w, int32_t h);

// The scale decisions for diagnostics ("video_info").
struct GlScaleInfo {
    int32_t requested_scale, effective_scale, gl_max_scale, gl_max_dim, gl_clamp_reason, gl_alloc_retries;
    int32_t gl_budget_mib, fbo_w, fbo_h, drawable_w, drawable_h, hr_scale, windowed;
    int32_t hires_window_x, hires_window_w, hires_fbo_w, hires_fbo_h, hires_window_grows, hires_window_tiles;
    int32_t hires_window_mib, dynres_ceiling;
};
// Fills the record; returns 1 when the pipeline is ready (0 also for null).
int32_t scale_info(GlScaleInfo* out);

// Selects the texture bank that following textured draws sample (low 16 bits 0 = live VRAM);
// 1 on success.
int32_t select_texture_bank(int32_t bank);
// As select_texture_bank, with palettes still from live VRAM.
int32_t select_texture_bank_live_clut(int32_t bank);

// ---- the GPU core's drawing requests ----

// Whether the GPU core sends sub-pixel positions, perspective weights and depths (depth,
// colour perspective, seams or bloom marking on).
int32_t gl_precision_active();
// 1 when the projected path can draw now: the pipeline is ready, a native-wide surface is
// selected, and neither HD texture mode, dual raster nor a 24-bit display is on.
int32_t gl_projected_path_available();
// Draws one textured triangle from homogeneous vertices (X, Y, W, U, V, red, green, blue in
// 0..1), clipped against the drawing area; semi -1 is opaque. Returns 0.
int32_t projected_oversize(const double record[3][8], int32_t texpage, int32_t clut_x, int32_t clut_y, int32_t raw,
                           int32_t semi, int32_t perspective);
// The GPU core found a triangle beyond the GPU's coordinate limits (flag 1): counted as a
// wide-triangle recovery while a native-wide surface is selected.
void gl_count_wide_triangle(int32_t flag);

// ---- draw diagnostics ----

// Depth-tested triangle requests, depth clears and seam-widened triangles (each optional).
void pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
// Depth clears by reason: config, area, fill, threshold, present.
void pgxp_depth_clear_reasons(uint64_t out[5]);
// Triangles beyond the GPU's coordinate limits counted while a native-wide surface was selected.
uint64_t wide_triangle_recovery_count();
// The used entries of a flush-site table (0 "tex", other "flat") in slot order; the count.
int32_t batch_sites(int32_t table, int32_t* sites, uint64_t* counts, int32_t max);
// Textured flushes, then the textured batch's break counters of reasons 0..7.
void batch_diag(uint64_t out[9]);

// Primitives drawn into VRAM; *tex_frac (optional) gets the textured triangles' share (0 when
// nothing was drawn).
uint64_t perf_prim_split(double* tex_frac);
// GPU time of the post-processing passes: not measured in this configuration (0).
double post_aa_gpu_time();
// The GPU-timer aggregate (144 bytes, zeroed): no samples are kept in this configuration (0).
int32_t perf_aggregate(int32_t selector, void* aggregate);
// The coherence state: whether the CPU image misses GL drawing; the queued CPU writes {count,
// x0, y0, x1, y1 of their union}; the pack {pending, x0, y0, x1, y1}. Each output optional.
void diag(int32_t* cpu_stale, int32_t pending[5], int32_t pack[5]);
// Compares the GL copy of VRAM with the CPU image word by word: the mismatch count, their
// bounding box {x0, y0, x1, y1} (1024, 512, -1, -1 when none) and up to 8 sampled positions with
// {GL word, CPU word}. Returns the samples + 1 (1: the copies agree), 0 without a pipeline.
int32_t vram_diff(uint32_t* mismatches, int32_t box[4], int32_t positions[8][2], uint16_t values[8][2]);

// ---- dynamic resolution: what only the OpenGL renderer can answer ----
// The scale the whole-VRAM surface was allocated at when its level may change (no
// high-resolution windows, no dual raster), else 0.
int32_t gl_dynres_scalable_scale();
// Builds the level-change programs and textures once: false when they cannot be made.
bool gl_dynres_build_step_resources();
// Deletes them (shutdown); safe without a context.
void gl_dynres_release();
// A level change can run here: the pipeline is ready, a context exists and no high-resolution
// windows are in use.
bool gl_dynres_ready();
// The current level (the internal scale); 0 without a pipeline. No context is taken.
int32_t gl_dynres_level();
// A render pass is open (a level change must wait for its end).
bool gl_dynres_pass_open();
// What one level change did: GlDynresChange (present/present_gl_links.h, the table through
// which the presentation reaches the functions here).
// The level change on the thread that holds the context, from the current level to `level`
// (1..the ceiling), keeping the picture; `display` is the display area {x, y, w, h} kept at its
// detail (null: none); with `timing` the pipeline is finished between phases. 1 when done; 0
// when the surface could not be allocated at a level above the allocated one, or the step
// resources could not be made (nothing changed).
int32_t gl_dynres_change(int32_t level, const int32_t* display, bool timing, GlDynresChange* out);
// The render thread's frame timing (six values in the order of dynres.h).
void gl_dynres_frame_timing(uint64_t out[6]);
// GPU time of measured frames: nanoseconds, frames measured, measurements dropped.
void gl_dynres_gpu_counters(uint64_t out[3]);

// ---- the render thread ----
// A snapshot of the render thread's counters (plain reads: not consistent across fields while
// the threads run). Waits and busy times in nanoseconds.
struct RenderThreadStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize;
    uint64_t backpressure_waits, ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns;
    uint64_t render_busy_ns, render_idle_ns, ring_high_water;
    int32_t max_frames, running, held;
};
// Render-thread mode on.
bool glrt_enabled();
void glrt_stats_snapshot(RenderThreadStats* out);
// Starts render-thread mode with the OpenGL renderer (frames in flight clamped to 1..8): 1 on
// success, 0 when the renderer cannot hand its work to a thread now (nothing changed then).
int glrt_enable(int frames_in_flight);
// Ends render-thread mode: the context comes back to the calling thread.
void glrt_disable();
// Once per guest frame while the mode is on: hands a held context back when the renderer
// allows it, takes it when not, and closes the frame in the ring.
void glrt_frame_boundary();
// At the end of a frame that nothing presents (a headless run): hands the frame's drawing to
// the driver, on the thread that holds the context (through the ring while the render thread
// holds it). Without it a software driver keeps every frame queued until something waits for
// the GPU, and that wait then covers all of them.
void gl_flush_unpresented_frame();
// Before an OpenGL entry point touches GL state from the emulation thread: takes the context
// (reason = the entry point's name) when the render thread owns it.
void glrt_acquire_direct(const char* reason);
// The same for a caller that has just replaced the GPU's own VRAM image (a save-state load):
// the render thread's copy is dropped instead of copied over it.
void glrt_acquire_keep(const char* reason);
// The dynamic-resolution step recorded a new level for the render thread: the scale the
// emulation thread reads (get_scale) follows it.
void glrt_mirror_note_scale(int32_t scale);
// Why the last glrt_enable refused (a short text; null before any refusal).
const char* glrt_refusal();
// The statistics as JSON members (no braces); the characters the formatting produced.
int render_thread_stats_json(char* buffer, int size);
