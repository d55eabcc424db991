// Angle and view-cone functions for widened culling. The widening is an extra width in pixels
// against a half-screen of 160 pixels: the factor is (extra + 160) / 160. No state.
#pragma once

#include <cstdint>

// Widens a field-of-view angle (4096ths of a turn); the result is 0..1023.
int32_t ws_widen_angle(int32_t angle, int32_t extra);
// 1 when point p lies inside the cone around direction d (4096 = 1.0) whose half-angle has the
// cosine `cosine` (1024ths), with its horizontal half-width widened by `extra`; else 0.
int ws_point_in_widened_cone(int32_t p1, int32_t p2, int32_t p3, int32_t d1, int32_t d2, int32_t d3, int32_t cosine,
                             int32_t extra);
