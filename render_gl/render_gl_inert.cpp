// Stand-in for the OpenGL renderer's render thread and the dynamic-resolution level change,
// which are not built yet: no render thread ever starts, the surfaces keep the scale they were
// made at, and nothing is measured.
#include "render_gl/render_gl.h"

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

bool glrt_enabled() { return false; }
void glrt_stats_snapshot(RenderThreadStats* out) { *out = RenderThreadStats{0, 0, 0}; }
