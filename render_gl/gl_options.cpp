// The OpenGL renderer's options and control entry points: every setter with its range and
// default, the getters, the drawing-active test and the wide-aspect limit. The options keep
// their values across gl_init and gl_shutdown; the setters that touch GL state only store
// while no context exists, so start-up may call them first.
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "platform/env.h"
#include "present/dynres.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/postfx.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_state_links.h"
#include "render_gl/render_gl.h"

namespace {

// Initialised by position: the entries must stay in the field order of GlRendererOptions.
const GlRendererOptions k_defaults = {
    0,        // texture_window_batching
    0,        // pgxp_depth
    0,        // pgxp_color_perspective
    0,        // pgxp_seam
    4096.0f,  // pgxp_depth_threshold
    0,        // fmv_chroma
    0,        // texture_lod
    1,        // anisotropy
    1,        // accurate_blending
    1,        // dithering
    0,        // scanlines
    0.5f,     // scanline_strength
    4, 3,     // aspect
    1,        // wide_fast
    0,        // post_aa
    0.0f,     // bloom_strength
    0.55f,    // bloom_threshold
    0,        // bloom_marking
    0,        // precision_active
    0,        // fmv_filter
    0,        // displaying_24bit
    1.0f,     // post_gamma
    0,        // ws_ablate
};
GlRendererOptions g_opt = k_defaults;

// A NaN fails both comparisons and comes back unchanged, so callers test std::isfinite first.
float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// precision_active is derived, never set directly: every setter of one of these four inputs must
// call this afterwards or the flag goes stale.
void update_precision()
{
    g_opt.precision_active =
        (g_opt.pgxp_depth || g_opt.pgxp_color_perspective || g_opt.pgxp_seam > 0 || g_opt.bloom_marking) ? 1 : 0;
}

// Bloom sources are marked while bloom is on or a running preset reads the mask (the mask rule
// of the preset slots decides).
int32_t apply_bloom_strength(float strength)
{
    // Infinity and NaN switch bloom off instead of being clamped, so +infinity gives 0, not 2.
    g_opt.bloom_strength = std::isfinite(strength) ? clampf(strength, 0.0f, 2.0f) : 0.0f;
    return postfx_mask_rule();
}

// Also makes the context current when there is one, so GL calls may follow directly on a true
// result.
bool have_context() { return g_gl.context && gl_hold_context(); }

} // namespace

// Points at the live record, so a holder sees later changes without asking again.
const GlRendererOptions* gl_renderer_options() { return &g_opt; }
// Restores the record only; uniforms already loaded into the programs are not touched here.
void gl_renderer_options_reset() { g_opt = k_defaults; }

// Returns the derived precision flag, not the marking itself: it can be 1 after switching marking
// off while a PGXP option still needs it.
int32_t gl_set_bloom_marking(int32_t on)
{
    g_opt.bloom_marking = on != 0 ? 1 : 0;
    update_precision();
    return g_opt.precision_active;
}

// ---- setters ----

int32_t set_wide_fast(int32_t on)
{
    glrt_acquire_direct("set_wide_fast");
    return g_opt.wide_fast = on != 0;
}

int32_t set_pgxp_depth(int32_t on)
{
    glrt_acquire_direct("set_pgxp_depth");
    g_opt.pgxp_depth = on != 0;
    gl_depth_mark(k_depth_config);
    // Vertex depths handed over under the previous setting are dropped, so the next triangle
    // cannot pick them up.
    g_gld.depth_valid = 0;
    update_precision();
    return g_opt.precision_active;
}

void set_pgxp_color_perspective(int32_t on)
{
    glrt_acquire_direct("set_pgxp_color_perspective");
    g_opt.pgxp_color_perspective = on != 0;
    update_precision();
}

void set_pgxp_seam(int32_t mode)
{
    glrt_acquire_direct("set_pgxp_seam");
    g_opt.pgxp_seam = mode < 0 ? 0 : mode > 2 ? 2 : mode;
    update_precision();
}

void set_pgxp_depth_threshold(float threshold)
{
    glrt_acquire_direct("set_pgxp_depth_threshold");
    g_opt.pgxp_depth_threshold = threshold;
}

int32_t post_aa(uint32_t mode)
{
    glrt_acquire_direct("post_aa");
    // The parameter is unsigned, so a negative argument arrives as a huge value and selects 0 like
    // any other unknown mode.
    g_opt.post_aa = mode < 3 ? int32_t(mode) : 0;
    return 1;
}

int32_t set_bloom(float strength)
{
    glrt_acquire_direct("set_bloom");
    const char* env = platform_env_get("PSX_BLOOM");
    // A non-empty variable overrides the caller on every call; text that is not a number reads as
    // 0 and turns bloom off.
    if (env && *env) strength = float(std::atof(env));
    return apply_bloom_strength(strength);
}

void bloom_debug(float strength, float threshold, GlBloomDebug* out)
{
    glrt_acquire_direct("bloom_debug");
    // A strength outside 0..2, or NaN, leaves the current one alone, so passing -1 for both values
    // just reads the settings. PSX_BLOOM is not consulted here.
    if (strength >= 0.0f && strength <= 2.0f) apply_bloom_strength(strength);
    if (threshold > 0.0f) g_opt.bloom_threshold = threshold;
    if (out) *out = GlBloomDebug{g_opt.bloom_strength, g_opt.bloom_threshold, g_opt.bloom_marking};
}

void texture_lod(int32_t on, int32_t anisotropy)
{
    glrt_acquire_direct("texture_lod");
    g_opt.texture_lod = on != 0;
    g_opt.anisotropy = anisotropy < 1 ? 1 : anisotropy > 16 ? 16 : anisotropy;
    if (g_gl.ready && have_context()) gl_flush_batches(5189, 5189);
    if (have_context()) gl_apply_aniso();
}

void accurate_blending(int32_t on)
{
    glrt_acquire_direct("accurate_blending");
    // Flushed before the option changes, so triangles already batched are drawn with the blending
    // they were queued under.
    if (g_gl.ready && have_context()) gl_flush_batches(5209, 5209);
    g_opt.accurate_blending = on != 0;
    if (have_context()) gl_apply_accurate_blending();
}

void dithering(int32_t mode)
{
    glrt_acquire_direct("dithering");
    const int32_t m = mode == 1 || mode == 2 ? mode : 0;
    // Leaving early on an unchanged mode avoids a needless flush that would split the batch.
    if (m == g_opt.dithering) return;
    if (g_gl.ready && have_context()) gl_flush_batches(5232, 5232);
    g_opt.dithering = m;
    if (have_context()) gl_apply_dithering();
}

int32_t set_texture_window_batching(int32_t on)
{
    glrt_acquire_direct("set_texture_window_batching");
    return g_opt.texture_window_batching = on != 0;
}
int32_t fmv_chroma(int32_t on)
{
    glrt_acquire_direct("fmv_chroma");
    return g_opt.fmv_chroma = on != 0;
}
int32_t present_d24(int32_t on)
{
    glrt_acquire_direct("present_d24");
    return g_opt.displaying_24bit = on != 0;
}

void set_fmv_filter(uint32_t mode)
{
    glrt_acquire_direct("set_fmv_filter");
    // An unknown mode keeps the current filter, unlike post_aa, which falls back to 0.
    if (mode < 4) g_opt.fmv_filter = int32_t(mode);
}

int32_t set_display_aspect(int32_t num, int32_t den)
{
    glrt_acquire_direct("set_display_aspect");
    // One bad term rejects the pair: 16:0 gives 4:3, never a mix of old and new terms.
    const bool valid = num > 0 && den > 0;
    g_opt.aspect_num = valid ? num : 4;
    g_opt.aspect_den = valid ? den : 3;
    return g_opt.aspect_num;
}

int32_t set_scanlines(int32_t on, float strength)
{
    glrt_acquire_direct("set_scanlines");
    g_opt.scanlines = on != 0;
    // Written as a negated test so that NaN also ends up as 0.
    g_opt.scanline_strength = !(strength > 0.0f) ? 0.0f : strength > 1.0f ? 1.0f : strength;
    return g_opt.scanlines;
}

void set_post_gamma(float gamma)
{
    glrt_acquire_direct("set_post_gamma");
    float g = std::isfinite(gamma) ? clampf(gamma, 0.5f, 3.0f) : 1.0f;
    // Values next to neutral snap to exactly 1, so 1.004 counts as no correction and compares
    // equal below.
    if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
    if (g == g_opt.post_gamma) return;
    g_opt.post_gamma = g;
    present_forget_last_frame();
    invalidate_present();
    gl_present_force_redraw();
}

int32_t set_ws_ablate(uint32_t value)
{
    glrt_acquire_direct("set_ws_ablate");
    return g_opt.ws_ablate = value < 4 ? int32_t(value) : 0;
}

// ---- getters ----

int32_t gl_wide_fast() { return g_opt.wide_fast; }
int32_t gl_pgxp_depth() { return g_opt.pgxp_depth; }
int32_t gl_pgxp_color_perspective() { return g_opt.pgxp_color_perspective; }
int32_t gl_pgxp_seam() { return g_opt.pgxp_seam; }
int32_t gl_precision_active() { return g_opt.precision_active; }
int32_t post_aa_get() { return g_opt.post_aa; }
float gl_bloom_strength() { return g_opt.bloom_strength; }
int32_t gl_texture_lod() { return g_opt.texture_lod; }
int32_t gl_aniso() { return g_opt.anisotropy; }
int32_t gl_accurate_blending() { return g_opt.accurate_blending; }
int32_t gl_dithering() { return g_opt.dithering; }
int32_t gl_texture_window_batching() { return g_opt.texture_window_batching; }
int32_t gl_fmv_chroma() { return g_opt.fmv_chroma; }
float gl_post_gamma() { return g_opt.post_gamma; }
int32_t gl_ws_ablate_get() { return g_opt.ws_ablate; }

int32_t gl_scanlines(float* strength)
{
    if (strength) *strength = g_opt.scanline_strength;
    return g_opt.scanlines;
}

// ---- control ----

int32_t gl_drawing_active()
{
    if (!g_gl.ready || g_glc.hd_texture_mode) return 0;
    // The conditional covers the whole || expression: the result is 1 unless the CPU image has
    // dual authority and the link is null or answers false.
    return !g_glc.cpu_auth_dual || (gl_state_links.title_needs_gl_textures && gl_state_links.title_needs_gl_textures()) ? 1 : 0;
}

// Returns 1 only when it has replaced the ratio because the widened picture would not fit the GPU
// size limit; on 0 the caller's ratio is untouched.
int32_t gl_clamp_wide_aspect(int32_t w, int32_t* num, int32_t* den)
{
    if (!g_gl.ready || g_gl.max_surface_dim <= 0) return 0;
    // The larger of the current scale and the dynamic-resolution ceiling is used, so the ratio
    // still fits if the scale later climbs to that ceiling.
    int32_t s = g_gl.internal_scale > dynres_ceiling() ? g_gl.internal_scale : dynres_ceiling();
    if (s < 1) s = 1;
    const int32_t limit = g_gl.max_surface_dim;
    // m is the widest native width that fits: a limit of 4096 at scale 6 gives 682. If even 512
    // rows do not fit, it drops to 1.
    int32_t m = limit < s * 512 ? 1 : limit / s;
    if (m < 1) m = 1;
    if (!num || !den || w <= 0 || *den <= 0) return 0;
    const int64_t n = *num, d = *den;
    // w is the 4:3 width; a wider ratio adds the same rounded margin on both sides. For w = 640 at
    // 16:9, (36 + 640 * 12) / 72 = 107, so 854 pixels are needed.
    const int64_t needed = 4 * d >= 3 * n ? w : w + 2 * ((4 * d + int64_t(w) * (3 * n - 4 * d)) / (8 * d));
    if (m >= needed) return 0;
    // Aiming at m - 1 leaves room for the margin's rounding. With w = 640 and m = 682, 2724:1920
    // reduces to 227:160, whose margin of 21 gives exactly 682, so a second call changes nothing.
    // With no room beyond w, plain 4:3 is used.
    if (w < m - 1) {
        const int64_t a = 4 * int64_t(m - 1), b = 3 * int64_t(w), g = std::gcd(a, b);
        *num = int32_t(a / g);
        *den = int32_t(b / g);
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}
