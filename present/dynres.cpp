// Dynamic resolution (see dynres.h). The surfaces, the level change and the timing counters
// are the OpenGL renderer's (render_gl.h); this module keeps the switch, the ceiling, the
// pending level and the render-thread hand-over.
#include "present/dynres.h"

#include <algorithm>

#include "gpu/renderer.h"
#include "input/osd.h"
#include "render_gl/render_gl.h"

namespace {
int g_requested = 0;
int g_ceiling = 0;       // 0: unavailable
int g_pending = 0;       // applied at the end of the next present
int g_render_thread = 0;
int g_posted_level = 0;  // the last level handed to the render thread
DynresStatus g_stats = {};
} // namespace

int set_dynamic_resolution(int on)
{
    g_requested = on != 0;
    if (!gl_pipeline_active()) return g_requested;
    if (g_requested) {
        if (g_ceiling) return g_ceiling;
        const int scale = gl_dynres_scalable_scale();
        if (scale < 2) return g_ceiling;
        if (gl_dynres_build_step_resources()) g_ceiling = scale;
        return g_ceiling;
    }
    if (g_ceiling) g_pending = g_ceiling;
    return g_ceiling;
}

bool dynres_requested() { return g_requested != 0; }

int dynres_ceiling() { return g_requested && gl_pipeline_active() ? g_ceiling : 0; }

bool dynres_set_level(int level)
{
    if (!g_ceiling || !gl_pipeline_active()) return false;
    level = std::min(std::max(level, 1), g_ceiling);
    const int before = renderer_get_scale();
    g_pending = 0;
    if (!gl_dynres_resize_surfaces(level)) {
        ++g_stats.refused;
        return false;
    }
    if (level != before) {
        ++g_stats.steps;
        g_stats.last_from = before;
        g_stats.last_to = level;
    }
    g_posted_level = level;
    return renderer_get_scale() == level;
}

void dynres_get_status(DynresStatus* out)
{
    *out = g_stats;
    const bool active = gl_pipeline_active();
    out->level = !active ? 0 : g_render_thread ? g_posted_level : renderer_get_scale();
    out->ceiling = dynres_ceiling();
    out->pending = active && !g_render_thread ? g_pending : 0;
}

void dynres_get_timing(uint64_t out[k_dynres_timing_count]) { gl_dynres_frame_timing(out); }

void dynres_get_frame_counters(uint64_t out[k_dynres_counter_count]) { gl_dynres_present_timing(out); }

void dynres_read_gpu_counters(uint64_t* gpu_ns, uint64_t* gpu_frames, uint64_t* dropped)
{
    uint64_t v[3];
    gl_dynres_gpu_counters(v);
    if (gpu_ns) *gpu_ns = v[0];
    if (gpu_frames) *gpu_frames = v[1];
    if (dropped) *dropped = v[2];
}

void dynres_set_render_thread_mode(int on)
{
    g_render_thread = on != 0;
    if (g_render_thread) g_posted_level = renderer_get_scale();
}

void dynres_post_notice(int kind, double seconds)
{
    static const char* const k_notices[] = {"dynres stepped down", "dynres over budget"};
    if (kind < 0 || kind > 1) return;
    const double ms = std::max(0.0, seconds) * 1000.0 + 0.5;
    osd_toast(k_notices[kind], uint32_t(ms));
}

void dynres_reset()
{
    g_requested = g_ceiling = g_pending = g_render_thread = g_posted_level = 0;
    g_stats = DynresStatus{};
}
