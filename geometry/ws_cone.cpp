// Angle and view-cone functions for widened culling.
#include "geometry/ws_cone.h"

#include <cmath>

// The tangent is scaled and not the angle, because screen offset grows with the tangent. For angle
// 512 (45 degrees) and extra 160 the factor is 2, and atan(2) gives 722.
int32_t ws_widen_angle(int32_t angle, int32_t extra) {
    if (extra <= 0) return angle;
    if (angle == 0) return 0;
    if (angle < 0 || angle > 1023) return 1023;
    const double turn = 2.0 * M_PI;
    double theta = double(angle) * turn / 4096.0;
    double widened = std::atan(std::tan(theta) * (double(extra) + 160.0) / 160.0);
    long r = std::lround(widened * 4096.0 / turn);
    if (r < 1) r = 1;
    if (r > 1023) r = 1023;
    return int32_t(r);
}

int ws_point_in_widened_cone(int32_t p1, int32_t p2, int32_t p3, int32_t d1, int32_t d2, int32_t d3, int32_t cosine,
                             int32_t extra) {
    if (cosine <= 0 || cosine >= 1024 || extra < 0) return 0;
    double o = std::hypot(double(d1), double(d2));
    if (o < 1.0) return 0;
    // v is the depth along the axis and r the cone's radius there. Only the sideways offset gets
    // the widened limit; `across` is held to the plain radius.
    double v = (double(p3) * d3 + double(p2) * d2 + double(p1) * d1) / 4096.0;
    if (v <= 0.0) return 0;
    double c = double(cosine) / 1024.0;
    double r = v * std::sqrt((1.0 - c * c) / (c * c));
    double across = (double(d3) * d2 * p2 + double(d1) * d3 * p1 - o * o * p3) / (4096.0 * o);
    if (std::fabs(across) > r) return 0;
    double side = (double(p1) * d2 - double(p2) * d1) / o;
    return std::fabs(side) <= (double(extra) + 160.0) / 160.0 * r ? 1 : 0;
}
