// Angle widening and the widened view-cone test.
#include "geometry/ws_cone.h"

#include <gtest/gtest.h>

namespace {

// Checks the angle widening against a table and the cone test at its edges. Angles count 1024 to a
// right angle, and widening multiplies the tangent by 1 + extra / 160, so an extra of 160 doubles
// it. Results stop at 1023, and a zero or negative extra leaves a valid angle unchanged.
struct AngleCase {
    int32_t angle, extra, want;
};

TEST(WsCone, WidenAngleTable) {
    const AngleCase cases[] = {
        {512, 160, 722},  // tan 45 doubled: atan 2
        {512, 53, 604},   // 16:9 margin
        {512, 0, 512},    {512, -5, 512},  {0, 100, 0},      {1023, 10000, 1023}, {2000, 53, 1023},
        {-1, 53, 1023},   {1, 53, 1},      {1, 1000000, 956}, {256, 160, 451},
    };
    for (const AngleCase& c : cases) EXPECT_EQ(ws_widen_angle(c.angle, c.extra), c.want) << c.angle << " " << c.extra;
}

TEST(WsCone, PointInWidenedCone) {
    // Direction straight along the second axis (4096 = 1.0); cosine of 60 degrees.
    const int32_t d1 = 0, d2 = 4096, d3 = 0, cos60 = 512;
    EXPECT_EQ(ws_point_in_widened_cone(0, 1000, 0, d1, d2, d3, cos60, 0), 1) << "straight ahead";
    EXPECT_EQ(ws_point_in_widened_cone(0, 1000, 0, d1, d2, d3, 1, 0), 1);
    EXPECT_EQ(ws_point_in_widened_cone(0, 1000, 0, d1, d2, d3, 1023, 0), 1);
    EXPECT_EQ(ws_point_in_widened_cone(0, -1000, 0, d1, d2, d3, cos60, 100000), 0) << "behind";
    // tan 60 = 1.732: at depth 1000 the plain half-width is 1732.
    EXPECT_EQ(ws_point_in_widened_cone(1700, 1000, 0, d1, d2, d3, cos60, 0), 1);
    EXPECT_EQ(ws_point_in_widened_cone(1800, 1000, 0, d1, d2, d3, cos60, 0), 0) << "plain cone";
    // The half-width grows from 1732 to about 1732 * (1 + 53 / 160) = 2306, which takes in 1800.
    EXPECT_EQ(ws_point_in_widened_cone(1800, 1000, 0, d1, d2, d3, cos60, 53), 1) << "widened";
    EXPECT_EQ(ws_point_in_widened_cone(0, 1000, 1800, d1, d2, d3, cos60, 10000), 0) << "vertical is not widened";
    // The cosine has 1024 as 1.0 and must lie strictly between 0 and 1024; both ends and a
    // negative extra give 0.
    EXPECT_EQ(ws_point_in_widened_cone(0, 1000, 0, d1, d2, d3, 0, 0), 0);
    EXPECT_EQ(ws_point_in_widened_cone(0, 1000, 0, d1, d2, d3, 1024, 0), 0);
    EXPECT_EQ(ws_point_in_widened_cone(0, 1000, 0, d1, d2, d3, cos60, -1), 0);
    EXPECT_EQ(ws_point_in_widened_cone(0, 1000, 0, 0, 0, 4096, cos60, 0), 0) << "no horizontal direction";
}

}  // namespace
