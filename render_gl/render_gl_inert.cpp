// Stand-in for the dynamic-resolution level change, which is not built yet: the surfaces keep
// the scale they were made at, and the present path is not measured.
#include "render_gl/render_gl.h"

bool gl_dynres_build_step_resources() { return false; }
bool gl_dynres_resize_surfaces(int32_t) { return false; }
void gl_dynres_present_timing(uint64_t out[6])
{
    for (int i = 0; i < 6; ++i) out[i] = 0;
}
