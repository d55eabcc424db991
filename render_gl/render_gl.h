// OpenGL renderer: the entry points the GPU core uses to select it.
#pragma once

#include <cstdint>

struct RendererBackend;

// The OpenGL table in effect (front while the render thread runs, else back); null when the
// OpenGL renderer is not available in this build.
const RendererBackend* gl_backend_table();
// The OpenGL renderer is initialised and drawing on the GPU.
bool gl_pipeline_active();
// Selects the texture bank that following textured draws sample (0 = live VRAM); 1 on success.
int32_t select_texture_bank(int32_t bank);
// Releases the OpenGL renderer's objects and context (after guest execution ended).
void gl_shutdown();

// The OpenGL upload statistics the perf diagnostics print as rates: totals for the run.
struct GlUploadStats {
    uint64_t calls, rects, pixels;
    uint64_t cpu_ns, texture_ns, draw_ns;
};
void gl_upload_stats(GlUploadStats* out);
// The present probe: presents skipped and swapped and dirty marks since the last take, and
// the force flag; taking clears them.
void present_probe_take(uint64_t* skipped, uint64_t* swapped, uint64_t* dirty_marks, int32_t* force);
// Whether the VRAM rectangle was drawn into since the last present.
bool present_rect_dirty(int32_t x, int32_t y, int32_t width, int32_t height);

// ---- Options that start-up hands the OpenGL renderer ----
// Start-up sets them once, before SDL starts; the renderer reads them when it draws. Main
// thread.
struct GlRendererOptions {
    int32_t texture_window_batching;  // batch draws across texture-window changes
    int32_t pgxp_depth;               // precise depth buffer
    int32_t pgxp_color_perspective;   // perspective-correct colours
    int32_t pgxp_seam;                // seam mode, 0..2
    float pgxp_depth_threshold;
    int32_t fmv_chroma;               // FMV chroma smoothing
    int32_t texture_lod;              // texture level-of-detail mode
    int32_t anisotropy;
    int32_t accurate_blending;
    int32_t dithering;                // dithering mode
    int32_t scanlines;
    float scanline_strength;          // 0..1
    int32_t aspect_num, aspect_den;   // the display aspect the presenter keeps
    int32_t cpu_auth_dual;            // CPU-authoritative dual raster (netplay)
    int32_t wide_fast;                // fast path for wide surfaces
};
// The options as set so far (the defaults before start-up sets them).
const GlRendererOptions* gl_renderer_options();
// Back to the defaults (tests).
void gl_renderer_options_reset();

void set_texture_window_batching(int32_t on);
void set_pgxp_depth(int32_t on);
void set_pgxp_color_perspective(int32_t on);
// Seam mode, clamped to 0..2.
void set_pgxp_seam(int32_t mode);
void set_pgxp_depth_threshold(float threshold);
void fmv_chroma(int32_t on);
void texture_lod(int32_t mode, int32_t anisotropy);
void accurate_blending(int32_t on);
void dithering(int32_t mode);
// Scanline overlay (non-zero = on) and its strength, clamped to 0..1.
void set_scanlines(int32_t on, float strength);
// The display aspect; 4:3 when either value is not above 0.
void set_display_aspect(int32_t num, int32_t den);
void set_cpu_auth_dual(int32_t on);
int32_t gl_cpu_auth_dual();
void set_wide_fast(int32_t on);

// ---- dynamic resolution: what only the OpenGL renderer can answer ----
// The scale the whole-VRAM surface was allocated at when its level may change (no
// high-resolution windows, no dual raster), else 0.
int32_t gl_dynres_scalable_scale();
// Builds the level-change programs and textures once: false when they cannot be made.
bool gl_dynres_build_step_resources();
// Re-creates the surfaces at a level (1..the allocated scale) keeping the picture, on the
// thread that owns the context: false when refused.
bool gl_dynres_resize_surfaces(int32_t level);
// Counter snapshots, each six values in the order the dynamic-resolution services give them
// (dynres.h): the render thread's frame timing, and the present path's timing.
void gl_dynres_frame_timing(uint64_t out[6]);
void gl_dynres_present_timing(uint64_t out[6]);
// GPU time of measured frames: nanoseconds, frames measured, measurements dropped.
void gl_dynres_gpu_counters(uint64_t out[3]);

// ---- the render thread ----
struct RenderThreadStats {
    uint64_t producer_wait_ns;  // the emulation thread blocked on the full ring
    uint64_t consumer_busy_ns;  // the render thread replaying recorded work
    int32_t active;
};
// Render-thread mode on.
bool glrt_enabled();
void glrt_stats_snapshot(RenderThreadStats* out);
