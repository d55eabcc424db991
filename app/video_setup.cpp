// The renderer backend choice and the video settings at start-up (see host_settings.h).
#include "app/host_settings.h"

#include <cstdio>
#include <cstring>

#include "app/cli.h"
#include "geometry/pgxp.h"
#include "gpu/renderer.h"
#include "gpu/screen_color.h"
#include "platform/env.h"

namespace {

const char* renderer_name(int32_t kind) { return kind == 2 ? "vulkan" : kind == 1 ? "opengl" : "software"; }

// A resolution switch (PSX_INTERNAL_RESOLUTION, PSX_DYNRES_MIN): its lines, or 0 with the
// complaint when it is set but not understood.
int resolution_switch(const char* name)
{
    const char* v = platform_env_get(name);
    if (!v) return 0;
    int lines = 0;
    if (app_parse_resolution(v, &lines)) return lines;
    std::printf("korvinale: %s=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n", name, v);
    return 0;
}

} // namespace

int32_t app_choose_renderer(HostSettings* hs, bool headless, bool hidden_gl)
{
    if (hidden_gl) hs->renderer = 1;
    if (hs->renderer == 2) {
        std::printf("korvinale: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
                    "instead.\n");
        hs->renderer = 1;
    }
    const int32_t kind = headless && !hidden_gl ? 0 : hs->renderer;
    renderer_select(kind);
    std::printf("korvinale: renderer backend requested: %s%s\n", renderer_name(kind),
                hidden_gl                       ? " (hidden context)"
                : headless && hs->renderer != 0 ? " (headless)"
                                                : "");
    return kind;
}

void app_settle_video(HostSettings* hs, int32_t kind)
{
    const int override_lines = resolution_switch("PSX_INTERNAL_RESOLUTION");
    if (const char* v = platform_env_get("PSX_SUPERSAMPLE")) {
        const int s = app_parse_supersample(v);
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
    if (hs->supersampling < 1) hs->supersampling = 1;
    resolution_switch("PSX_DYNRES_MIN");
    const int32_t limit = kind == 1 ? 32 : 4;
    if (hs->supersampling > limit) {
        std::printf("korvinale: supersampling %dx clamped to %dx (%s maximum)\n", hs->supersampling, limit,
                    renderer_name(kind));
        hs->supersampling = limit;
    }
    renderer_set_scale(hs->supersampling);
    const int32_t effective = hs->supersampling;
    hs->supersampling = renderer_get_scale();
    if (const char* v = platform_env_get("PSX_TEXTURE_FILTER")) {
        if (*v) hs->texture_filtering = int32_t(std::strtol(v, nullptr, 10));
    }
    renderer_texture_filter(hs->texture_filtering);
    // Precision geometry.
    PgxpSettings ps = {};
    ps.geometry_correction = hs->geometry_correction;
    ps.perspective_texturing = hs->perspective_texturing;
    ps.pgxp_cpu_mode = hs->pgxp_cpu_mode;
    ps.pgxp_tolerance = hs->pgxp_tolerance;
    ps.pgxp_position_fallback = hs->pgxp_position_fallback;
    ps.tolerance_given = hs->pgxp_tolerance_set;
    ps.position_fallback_given = hs->pgxp_position_fallback_set;
    ps.pgxp_preserve_projection = hs->pgxp_preserve_projection;
    ps.pgxp_mod_only = hs->pgxp_mod_only;
    PgxpDecision d = {};
    int32_t trace[12] = {};
    pgxp_apply_settings(&ps, &d, trace);
    if (trace[3] >= 0) hs->geometry_correction = trace[3] != 0;
    if (trace[4] >= 0) hs->perspective_texturing = trace[4] != 0;
    if (trace[5] >= 0) hs->pgxp_cpu_mode = trace[5];
    std::printf("LUMIVAR_PRECISION geometry=%d perspective=%d cpu_tracking=%d culling=%d\n", d.geometry_correction,
                d.perspective_texturing, d.cpu_mode, d.culling);
    std::fflush(stdout);
    if (d.geometry_correction || d.perspective_texturing)
        std::printf("korvinale: geometry correction %s, perspective texturing %s%s%s\n", d.geometry_correction ? "on" : "off",
                    d.perspective_texturing ? "on" : "off", d.culling ? ", precise culling" : "",
                    effective < 2 && d.geometry_correction ? " (needs [video] supersampling >= 2 to be visible)" : "");
    screen_color_set_mode(hs->crt_filter);
    const int lines = override_lines != 0 ? override_lines : hs->internal_resolution;
    if (lines != 0) {
        char label[32];
        const char* named = app_resolution_label(lines);
        if (named) std::snprintf(label, sizeof label, "%s", named);
        else std::snprintf(label, sizeof label, "%d lines", lines);
        if (effective < 2 && lines == -1)
            std::printf("korvinale: internal resolution %s (reference %d lines): measured when the game window opens\n", label,
                        hs->resolution_reference_lines);
        else
            std::printf("korvinale: internal resolution %s (reference %d lines): %dx requested\n", label,
                        hs->resolution_reference_lines, effective);
    }
    if (effective > 1 || hs->texture_filtering != 0)
        std::printf("korvinale: supersampling %dx (antialiasing %s, texture filter %s)\n", effective,
                    hs->antialiasing ? "on" : "off", hs->texture_filtering != 0 ? "bilinear" : "nearest");
    if (hs->crt_filter != 0)
        std::printf("korvinale: screen-colour model %s\n",
                    hs->crt_filter == 1 ? "crt" : hs->crt_filter == 2 ? "composite" : "trinitron");
}
