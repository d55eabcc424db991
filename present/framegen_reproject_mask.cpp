// The moved-unkeyed mask of a source list: which small 2D elements moved between the lists.
// Kept apart from framegen_reproject_plan.cpp because it calls vertex placement.
#include <cstdlib>

#include "present/framegen_reproject_plan.h"

// Vertex placement (present/framegen_place.cpp): moves the corners of primitives without
// vertex keys toward their counterparts in the other list at the phase; xs and ys hold the
// source corners on entry.
uint32_t framegen_match_unkeyed(const FramegenPrim* source, uint32_t source_count, const FramegenPrim* other,
                                uint32_t other_count, float phase, float* xs, float* ys, float tolerance);

void framegen_mark_moved_unkeyed(const FramegenPrim* source, uint32_t count, const FramegenPrim* other,
                                 uint32_t other_count, float tolerance, uint8_t* mask)
{
    for (uint32_t i = 0; i < count; ++i) mask[i] = 0;
    if (count == 0) return;
    float* xs = static_cast<float*>(std::malloc(sizeof(float) * 6 * size_t(count)));
    if (!xs) return;
    float* ys = xs + 3 * size_t(count);
    for (uint32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            xs[i * 3 + k] = source[i].screen_x[k];
            ys[i * 3 + k] = source[i].screen_y[k];
        }
    if (framegen_match_unkeyed(source, count, other, other_count, 0.5f, xs, ys, tolerance) > 0)
        framegen_mark_moved_from_corners(source, count, xs, ys, mask);
    std::free(xs);
}
