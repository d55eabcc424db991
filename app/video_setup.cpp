// The renderer backend choice and the video settings at start-up (see host_settings.h).
#include "app/host_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/cli.h"
#include "app/host_hooks.h"
#include "app/startup_config.h"
#include "geometry/pgxp.h"
#include "gpu/gpu_diag.h"
#include "gpu/renderer.h"
#include "gpu/screen_color.h"
#include "mods/mod_policy.h"
#include "mods/mods.h"
#include "platform/env.h"
#include "render_gl/render_gl.h"
#include "state/state.h"

namespace {

// Values other than 1 and 2 read as software.
const char* renderer_name(int32_t kind) { return kind == 2 ? "vulkan" : kind == 1 ? "opengl" : "software"; }

// A resolution switch (PSX_INTERNAL_RESOLUTION, PSX_DYNRES_MIN): its lines, or 0 with the
// complaint when it is set but not understood.
int resolution_switch(const char* name)
{
    const char* v = platform_env_get(name);
    // Unset and not understood both give 0, which app_internal_resolution_lines takes as no
    // override.
    if (!v) return 0;
    int lines = 0;
    if (app_parse_resolution(v, &lines)) return lines;
    std::printf("korvinale: %s=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n", name, v);
    return 0;
}

// The environment switches of the renderer: each leaves the value alone when its variable is
// unset. A flag is on when set, non-empty and not beginning with "0"; decimals and reals
// take a value only when the text starts with a number.
void env_flag(const char* name, bool* value)
{
    // A variable that is set but empty, or "0", turns the flag off even when the settings turned
    // it on; only an unset one keeps the setting.
    if (platform_env_get(name)) *value = platform_env_switch_now(name, ENV_ON_WHEN_SET);
}
bool env_decimal(const char* name, int32_t* value)
{
    int32_t v = 0;
    // Parsing into a local keeps the old value on failure, and the result lets callers range-check
    // only a number that really came from the environment.
    if (!platform_parse_i32(platform_env_get(name), ENV_DECIMAL, &v)) return false;
    *value = v;
    return true;
}
bool env_real(const char* name, float* value)
{
    const char* text = platform_env_get(name);
    if (!text || !*text) return false;
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    // strtof leaves end at the start when it finds no number; trailing text is accepted, so "0.5x"
    // gives 0.5.
    if (end == text) return false;
    *value = v;
    return true;
}

// Step 14: the precision, texture, blending and dithering switches, each handed to the
// OpenGL renderer after its variable; then the thread, frame-generation and scanline switches.
void renderer_switches(HostSettings* hs)
{
    // The setters below run whether or not a variable is set, because they also carry the values
    // already in hs to the renderer. A new switch must be read before the setter that passes its
    // value on.
    env_flag("PSX_PGXP_DEPTH", &hs->pgxp_depth_buffer);
    env_flag("PSX_PGXP_COLOR", &hs->pgxp_color_correction);
    env_decimal("PSX_PGXP_SEAM", &hs->pgxp_seam);
    set_pgxp_depth(hs->pgxp_depth_buffer);
    env_flag("PSX_FMV_CHROMA", &hs->fmv_chroma_smoothing);
    fmv_chroma(hs->fmv_chroma_smoothing);
    env_decimal("PSX_TEXTURE_LOD", &hs->texture_lod);
    env_decimal("PSX_ANISO", &hs->anisotropic_filtering);
    // One call takes both values, so both variables have to be read before it.
    texture_lod(hs->texture_lod, hs->anisotropic_filtering);
    env_flag("PSX_ACCURATE_BLENDING", &hs->accurate_blending);
    accurate_blending(hs->accurate_blending);
    env_decimal("PSX_DITHERING", &hs->dithering);
    dithering(hs->dithering);
    set_pgxp_color_perspective(hs->pgxp_color_correction);
    set_pgxp_seam(hs->pgxp_seam);
    env_real("PSX_PGXP_DEPTH_THRESHOLD", &hs->pgxp_depth_threshold);
    set_pgxp_depth_threshold(hs->pgxp_depth_threshold);
    env_flag("PSX_GL_TEXWIN_BATCH", &hs->texture_window_batching);
    set_texture_window_batching(hs->texture_window_batching);
    env_flag("PSX_RENDER_THREAD", &hs->render_thread);
    env_flag("PSX_PRESENT_THREAD", &hs->present_thread);
    // The floor applies only to a number from the environment: PSX_PRESENT_THREAD_SLOTS=0 gives 3,
    // while a value already in hs is not checked here.
    if (env_decimal("PSX_PRESENT_THREAD_SLOTS", &hs->present_thread_slots) && hs->present_thread_slots < 1)
        hs->present_thread_slots = 3;
    env_flag("PSX_FRAME_GEN", &hs->frame_generation);
    if (const char* m = platform_env_get("PSX_FRAME_GEN_METHOD"); m && *m) {
        if (std::strcmp(m, "redraw") == 0) hs->frame_generation_method = 0;
        else if (std::strcmp(m, "reprojection") == 0) hs->frame_generation_method = 1;
        else std::fprintf(stderr, "korvinale: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", m);
    }
    // Same pattern as the present-thread slots, with 2 as the replacement for values below 1.
    if (env_decimal("PSX_RENDER_THREAD_FRAMES", &hs->render_thread_frames) && hs->render_thread_frames < 1)
        hs->render_thread_frames = 2;
    env_flag("PSX_SCANLINES", &hs->scanlines);
    // Read into a local so that a value outside 0 to 1, such as 1.5, is dropped and the strength
    // already in hs stays.
    float strength = 0.0f;
    if (env_real("PSX_SCANLINE_STRENGTH", &strength) && strength >= 0.0f && strength <= 1.0f)
        hs->scanline_strength = strength;
    host_scanlines_set(hs->scanlines ? 1 : 0, hs->scanline_strength);
}

} // namespace

int app_internal_resolution_lines(const HostSettings& hs)
{
    // The first non-zero source wins: the environment, then the mod policy, then the settings.
    // With no override, 1080 from a mod and 720 in the settings, the result is 1080. Zero from all
    // three means that no resolution is requested.
    int requested = g_video_startup.internal_resolution_override;
    if (requested == 0) requested = mod_policy_resolution_lines();
    if (requested == 0) requested = hs.internal_resolution;
    return requested;
}

void app_update_internal_scale(HostSettings* hs, int display_height, bool opengl)
{
    const int requested = app_internal_resolution_lines(*hs);
    const int scale =
        app_internal_scale(requested, hs->supersample, hs->resolution_reference_lines, opengl, display_height);
    // A scale of 0 leaves the existing multiplier in place instead of wiping it out.
    if (scale != 0) hs->supersampling = scale;
}

namespace {

// The texture filter's name in the start-up line: the settings' names ("xbr" the edge-directed
// filter), and "stable" for the mode only PSX_TEXTURE_FILTER=2 reaches.
const char* texture_filter_name(int32_t mode)
{
    switch (mode) {
    case 0: return "nearest";
    case 1: return "bilinear";
    case 2: return "stable";
    case 3: return "xbr (edge-directed)";
    default: return "nearest";
    }
}

// Netplay's renderer: every peer simulates on the CPU, so only software or the dual raster
// (software authority, OpenGL presentation) may run.
int32_t choose_netplay_renderer(HostSettings* hs)
{
    VideoStartupState& v = g_video_startup;
    // Checked before netplay_sim is set or a backend is selected, so a refusal returns -1 with the
    // flags still as app_choose_renderer cleared them.
    if (!title_profile_renderer_allowed(hs->renderer)) {
        std::fprintf(stderr, "korvinale: this title's netplay profile requires OpenGL retained textures; select the "
                             "OpenGL renderer\n");
        return -1;
    }
    v.netplay_sim = true;
    if (hs->renderer == 1) {
        v.dual_raster = true;
        v.gl_cpu_present = false;
        // app_settle_video scales the presentation only when both v.dual_raster and
        // gl_cpu_auth_dual() hold, so the renderer's side has to be switched along with the flag.
        set_cpu_auth_dual(1);
        renderer_select(1);
        std::printf("korvinale: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
                    "readback)\n");
        std::printf("korvinale: renderer backend requested: opengl (netplay dual-raster)\n");
        return 1;
    }
    if (hs->renderer == 2) {
        std::printf("korvinale: netplay \xE2\x80\x94 Vulkan present not yet CPU-auth; using software window (was "
                    "vulkan)\n");
        // Written back to hs, so code that reads the setting later in this run sees software as
        // well.
        hs->renderer = 0;
    }
    renderer_select(0);
    std::printf("korvinale: renderer backend requested: software (netplay sim)\n");
    return 0;
}

}  // namespace

int32_t app_choose_renderer(HostSettings* hs, bool headless, bool hidden_gl, bool netplay)
{
    // The hidden context overrides both the configured renderer and, further down, the headless
    // fall-back to software.
    if (hidden_gl) hs->renderer = 1;
    // CPU-authoritative dual raster is a netplay arrangement; a run starts without it.
    VideoStartupState& v = g_video_startup;
    v.netplay_sim = v.dual_raster = v.gl_cpu_present = false;
    set_cpu_auth_dual(0);
    // Netplay branches off before the Vulkan substitution because its fall-back differs: Vulkan
    // becomes software there but OpenGL here. The headless flag plays no part in that choice.
    if (netplay) return choose_netplay_renderer(hs);
    if (hs->renderer == 2) {
        std::printf("korvinale: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
                    "instead.\n");
        hs->renderer = 1;
    }
    // Headless runs select software without changing hs->renderer, which is how the message below
    // can still tell that another renderer was configured. The returned kind, not hs->renderer,
    // names the backend in use.
    const int32_t kind = headless && !hidden_gl ? 0 : hs->renderer;
    renderer_select(kind);
    std::printf("korvinale: renderer backend requested: %s%s\n", renderer_name(kind),
                hidden_gl                       ? " (hidden context)"
                : headless && hs->renderer != 0 ? " (headless)"
                                                : "");
    return kind;
}

void app_settle_video(HostSettings* hs, int32_t kind, const StartupConfig* c, bool netplay)
{
    VideoStartupState& v = g_video_startup;
    // Has to be filled before app_update_internal_scale runs, since app_internal_resolution_lines
    // consults this override first.
    v.internal_resolution_override = resolution_switch("PSX_INTERNAL_RESOLUTION");
    // Inside this block and the next, v is the variable's text and hides the start-up state of the
    // same name.
    if (const char* v = platform_env_get("PSX_SUPERSAMPLE")) {
        const int s = app_parse_supersample(v);
        // The factor is held in thousandths, so 1.5x is 1500 and 1000 means no supersampling; 0
        // from the parser marks text it could not read.
        if (s != 0) hs->supersample = s;
        else std::printf("korvinale: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    if (const char* v = platform_env_get("PSX_AA_MODE")) {
        if (std::strcmp(v, "off") == 0) hs->antialiasing_mode = 0;
        else if (std::strcmp(v, "fxaa") == 0) hs->antialiasing_mode = 1;
        else if (std::strcmp(v, "fxaa_hq") == 0) hs->antialiasing_mode = 2;
        else std::printf("korvinale: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
    }
    if (hs->supersample != 1000) std::printf("korvinale: supersample %.3gx on the internal-resolution target\n", hs->supersample / 1000.0);
    app_update_internal_scale(hs, app_display_height_px(nullptr), kind == 1);
    // Needed because the update above may leave the configured multiplier untouched, and that can
    // be below 1.
    if (hs->supersampling < 1) hs->supersampling = 1;
    // Three outcomes: unset leaves the override as it was, an "on" value stores 1, and an empty
    // value or "0" stores 0.
    if (platform_env_get("PSX_DYNRES")) v.dynres_override = platform_env_switch_now("PSX_DYNRES", ENV_ON_WHEN_SET) ? 1 : 0;
    v.dynres_min_override = resolution_switch("PSX_DYNRES_MIN");
    // The limit depends on the selected backend: a multiplier of 8 stays 8 with OpenGL but becomes
    // 4 with software.
    const int32_t limit = kind == 1 ? 32 : 4;
    if (hs->supersampling > limit) {
        std::printf("korvinale: supersampling %dx clamped to %dx (%s maximum)\n", hs->supersampling, limit,
                    renderer_name(kind));
        hs->supersampling = limit;
    }
    // From here two numbers are kept apart: effective is the scale used for this run's reports,
    // and hs->supersampling is the setting. They part in software netplay, where effective drops
    // to 1 and the setting survives.
    int32_t effective = hs->supersampling;
    if (!netplay) {
        renderer_set_scale(hs->supersampling);
        v.scaling_allowed = true;
        // Read back, so the setting holds the scale the renderer reports, which need not be the
        // one requested.
        hs->supersampling = renderer_get_scale();
    } else if (v.dual_raster && gl_cpu_auth_dual()) {
        // Only the OpenGL presentation is scaled; the simulation's software raster stays 1x.
        renderer_set_scale(hs->supersampling);
        v.scaling_allowed = true;
        if (hs->supersampling > 1)
            std::printf("korvinale: netplay GL present supersampling %dx (SW authority stays 1x)\n", hs->supersampling);
    } else {
        // In software netplay the picture comes from the simulation's own raster, so it is held at
        // 1x and scaling_allowed is cleared.
        renderer_set_scale(1);
        effective = 1;
        v.scaling_allowed = false;
        if (hs->supersampling > 1)
            std::printf("korvinale: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        hs->supersampling);
    }
    v.effective_scale = effective;
    env_decimal("PSX_TEXTURE_FILTER", &hs->texture_filtering);
    // An override of 0 or more wins over both the setting and PSX_TEXTURE_FILTER; a negative one
    // means none.
    renderer_texture_filter(v.texture_filter_override >= 0 ? v.texture_filter_override : hs->texture_filtering);
    // Precision geometry.
    PgxpSettings ps = {};
    ps.geometry_correction = hs->geometry_correction;
    ps.perspective_texturing = hs->perspective_texturing;
    ps.pgxp_cpu_mode = hs->pgxp_cpu_mode;
    ps.pgxp_tolerance = hs->pgxp_tolerance;
    ps.pgxp_position_fallback = hs->pgxp_position_fallback;
    // These two flags travel with the tolerance and position fallback so that an explicitly
    // configured value can be told from a default.
    ps.tolerance_given = hs->pgxp_tolerance_set;
    ps.position_fallback_given = hs->pgxp_position_fallback_set;
    ps.pgxp_preserve_projection = hs->pgxp_preserve_projection;
    ps.pgxp_mod_only = hs->pgxp_mod_only;
    ps.netplay_requested = netplay ? 1 : 0;
    PgxpDecision d = {};
    int32_t trace[12] = {};
    pgxp_apply_settings(&ps, &d, trace);
    // A negative trace entry leaves the setting alone. For trace[3], -1 keeps the geometry
    // setting, 0 turns it off and any positive value turns it on.
    if (trace[3] >= 0) hs->geometry_correction = trace[3] != 0;
    if (trace[4] >= 0) hs->perspective_texturing = trace[4] != 0;
    if (trace[5] >= 0) hs->pgxp_cpu_mode = trace[5];
    std::printf("LUMIVAR_PRECISION geometry=%d perspective=%d cpu_tracking=%d culling=%d\n", d.geometry_correction,
                d.perspective_texturing, d.cpu_mode, d.culling);
    // Standard output is usually block-buffered when it goes to a pipe or file; flushing lets a
    // program reading it see the precision line at once.
    std::fflush(stdout);
    renderer_switches(hs);
    // Reports the decision in d rather than the settings in hs. The hint about supersampling tests
    // effective, so it also appears in netplay held at 1x.
    if (d.geometry_correction || d.perspective_texturing)
        std::printf("korvinale: geometry correction %s, perspective texturing %s%s%s%s\n",
                    d.geometry_correction ? "on" : "off", d.perspective_texturing ? "on" : "off",
                    d.culling ? ", precise culling" : "", trace[7] != 0 ? " (PGXP mod)" : "",
                    effective < 2 && d.geometry_correction ? " (needs [video] supersampling >= 2 to be visible)" : "");
    set_display_aspect(hs->aspect_num, hs->aspect_den);
    vk_set_display_aspect(hs->aspect_num, hs->aspect_den);
    // Cross-multiplied to test for 4:3 without division: 16:9 compares 48 with 36 and is
    // widescreen, while 640:480 compares 1920 with 1920 and is not.
    v.widescreen_active = hs->aspect_num * 3 != hs->aspect_den * 4;
    if (v.widescreen_active) {
        // c may be null; the line then describes the squash mode and leaves out the sprite and HUD
        // notes.
        const bool native_wide = c && c->native_wide;
        std::printf("korvinale: widescreen %d:%d (%s%s%s; engages at game entry)\n", hs->aspect_num, hs->aspect_den,
                    native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    c && c->sprite_anchor_addr != 0 ? " + sprite tags" : "", c && c->hud_sprt_squash ? " + HUD squash" : "");
    }
    screen_color_set_mode(hs->crt_filter);
    // Triangles the GPU clamped in native wide are drawn from their precise positions: on
    // with native wide, the configuration's or a mod's.
    gpu_set_oversize_rescue(g_mod_policy.native_wide != 0);
    const int lines = app_internal_resolution_lines(*hs);
    if (lines != 0) {
        char label[32];
        // A height without a label is printed as its number of lines.
        const char* named = app_resolution_label(lines);
        if (named) std::snprintf(label, sizeof label, "%s", named);
        else std::snprintf(label, sizeof label, "%d lines", lines);
        // A request of -1 has no fixed height, so while the scale is still below 2 the line says
        // that it will be measured later instead of printing a multiplier.
        if (effective < 2 && lines == -1)
            std::printf("korvinale: internal resolution %s (reference %d lines): measured when the game window opens\n", label,
                        hs->resolution_reference_lines);
        else
            std::printf("korvinale: internal resolution %s (reference %d lines): %dx requested\n", label,
                        hs->resolution_reference_lines, effective);
    }
    // Silent at 1x with nearest filtering, when there is nothing to report.
    if (effective > 1 || hs->texture_filtering != 0)
        std::printf("korvinale: supersampling %dx (antialiasing %s, texture filter %s)\n", effective,
                    hs->antialiasing ? "on" : "off", texture_filter_name(hs->texture_filtering));
    // 1 is crt, 2 is composite, and any other non-zero mode prints as trinitron.
    if (hs->crt_filter != 0)
        std::printf("korvinale: screen-colour model %s\n",
                    hs->crt_filter == 1 ? "crt" : hs->crt_filter == 2 ? "composite" : "trinitron");
}
