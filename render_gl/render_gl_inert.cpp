// Stand-in until the OpenGL renderer exists: no OpenGL table, so selecting it falls back to
// software; only the live texture bank can be selected.
#include "render_gl/render_gl.h"

const RendererBackend* gl_backend_table() { return nullptr; }
bool gl_pipeline_active() { return false; }
int32_t select_texture_bank(int32_t bank) { return bank == 0 ? 1 : 0; }

// Nothing was created, so nothing is released.
void gl_shutdown() {}

// Nothing is ever uploaded.
void gl_upload_stats(GlUploadStats* out) { *out = GlUploadStats{}; }
// Nothing is presented through OpenGL.
void present_probe_take(uint64_t* skipped, uint64_t* swapped, uint64_t* dirty_marks, int32_t* force)
{
    *skipped = *swapped = *dirty_marks = 0;
    *force = 0;
}
bool present_rect_dirty(int32_t, int32_t, int32_t, int32_t) { return false; }

// The options are kept as given, so that the renderer finds them when it arrives and start-up
// can be checked against them.
namespace {
const GlRendererOptions k_gl_option_defaults = {0, 0, 0, 0, 4096.0f, 0, 0, 1, 1, 1, 0, 0.5f, 4, 3, 0, 0};
GlRendererOptions g_gl_options = k_gl_option_defaults;
} // namespace

const GlRendererOptions* gl_renderer_options() { return &g_gl_options; }
void gl_renderer_options_reset() { g_gl_options = k_gl_option_defaults; }

void set_texture_window_batching(int32_t on) { g_gl_options.texture_window_batching = on != 0; }
void set_pgxp_depth(int32_t on) { g_gl_options.pgxp_depth = on != 0; }
void set_pgxp_color_perspective(int32_t on) { g_gl_options.pgxp_color_perspective = on != 0; }
void set_pgxp_seam(int32_t mode) { g_gl_options.pgxp_seam = mode < 0 ? 0 : mode > 2 ? 2 : mode; }
void set_pgxp_depth_threshold(float threshold) { g_gl_options.pgxp_depth_threshold = threshold; }
void fmv_chroma(int32_t on) { g_gl_options.fmv_chroma = on != 0; }
void texture_lod(int32_t mode, int32_t anisotropy)
{
    g_gl_options.texture_lod = mode;
    g_gl_options.anisotropy = anisotropy;
}
void accurate_blending(int32_t on) { g_gl_options.accurate_blending = on != 0; }
void dithering(int32_t mode) { g_gl_options.dithering = mode; }
void set_scanlines(int32_t on, float strength)
{
    g_gl_options.scanlines = on != 0;
    g_gl_options.scanline_strength = !(strength > 0.0f) ? 0.0f : strength > 1.0f ? 1.0f : strength;
}
void set_display_aspect(int32_t num, int32_t den)
{
    const bool valid = num > 0 && den > 0;
    g_gl_options.aspect_num = valid ? num : 4;
    g_gl_options.aspect_den = valid ? den : 3;
}
void set_cpu_auth_dual(int32_t on) { g_gl_options.cpu_auth_dual = on != 0; }
int32_t gl_cpu_auth_dual() { return g_gl_options.cpu_auth_dual; }
void set_wide_fast(int32_t on) { g_gl_options.wide_fast = on != 0; }

// No OpenGL surfaces: the level never changes and nothing is measured.
int32_t gl_dynres_scalable_scale() { return 0; }
bool gl_dynres_build_step_resources() { return false; }
bool gl_dynres_resize_surfaces(int32_t) { return false; }
void gl_dynres_frame_timing(uint64_t out[6])
{
    for (int i = 0; i < 6; ++i) out[i] = 0;
}
void gl_dynres_present_timing(uint64_t out[6])
{
    for (int i = 0; i < 6; ++i) out[i] = 0;
}
void gl_dynres_gpu_counters(uint64_t out[3]) { out[0] = out[1] = out[2] = 0; }

// No render thread ever starts.
bool glrt_enabled() { return false; }
void glrt_stats_snapshot(RenderThreadStats* out) { *out = RenderThreadStats{0, 0, 0}; }
