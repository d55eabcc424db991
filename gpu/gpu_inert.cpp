// Stand-ins for GPU parts that are not built yet: the precise-vertex steps of drawn polygons,
// which do nothing without precision geometry.
#include "gpu/gpu_internal.h"

bool gpu_draw_projected_oversize(uint32_t) { return false; }
void gpu_set_precise_vertices(int, int, int, const int32_t*, const int32_t*) {}
void gpu_set_perspective_weights(int, int, int) {}
