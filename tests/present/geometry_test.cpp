// Presentation geometry: aspect that follows the window, logical and aspect-fit destinations,
// short pictures, pixel factors.
#include <gtest/gtest.h>

#include "present/present_geometry.h"

TEST(PresentGeometry, AspectFollowsTheWindow)
{
    const struct {
        int w, h, max_w, max_h;
        int num, den;
    } cases[] = {
        {1920, 1080, 16, 9, 16, 9},  // at the maximum
        {2560, 1080, 16, 9, 16, 9},  // wider: capped
        {1000, 600, 16, 9, 5, 3},    // narrower than the maximum: its own ratio
        {1000, 600, 0, 0, 5, 3},     // no maximum
        {640, 480, 16, 9, 4, 3},     // 4:3
        {800, 800, 16, 9, 4, 3},     // taller than 4:3
        {641, 480, 16, 9, 4, 3},     // one column wider still counts as 4:3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        int n = 0, d = 0;
        ASSERT_TRUE(present_aspect_for_window(c.w, c.h, c.max_w, c.max_h, &n, &d));
        EXPECT_EQ(n, c.num);
        EXPECT_EQ(d, c.den);
    }
    int n = 7, d = 7;
    EXPECT_FALSE(present_aspect_for_window(0, 480, 16, 9, &n, &d));
    EXPECT_FALSE(present_aspect_for_window(640, -1, 16, 9, &n, &d));
    EXPECT_EQ(n, 7);
}

TEST(PresentGeometry, LogicalWidth)
{
    EXPECT_EQ(present_logical_width(4, 3, 1), 640);
    EXPECT_EQ(present_logical_width(16, 9, 1), 853);
    EXPECT_EQ(present_logical_width(16, 9, 2), 1706);
    EXPECT_EQ(present_logical_width(4, 3, 0), 640);
}

TEST(PresentGeometry, LogicalDestination)
{
    const struct {
        bool framed;
        int lines, l, logical_w;
        PresentRect want;
    } cases[] = {
        {true, 240, 1, 640, {0, 0, 640, 480}},
        {true, 240, 1, 853, {106, 0, 640, 480}},   // 4:3 picture in a wide logical space
        {false, 240, 1, 853, {0, 0, 853, 480}},    // wide picture fills it
        {true, 160, 1, 640, {0, 80, 640, 320}},    // short picture keeps its line scale
        {true, 224, 2, 1280, {0, 32, 1280, 896}},
        {true, 239, 1, 640, {0, 1, 640, 478}},     // the threshold is 240 lines
        {true, 256, 1, 640, {0, 0, 640, 480}},
        {false, 160, 1, 640, {0, 0, 640, 480}},    // only 4:3-framed pictures are short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const PresentRect r = present_logical_dest(c.framed, c.lines, c.l, c.logical_w);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

TEST(PresentGeometry, AspectFitDestination)
{
    const struct {
        int out_w, out_h, num, den;
        bool fill, framed;
        int lines;
        PresentRect want;
    } cases[] = {
        {1920, 1080, 4, 3, false, true, 240, {240, 0, 1440, 1080}},     // pillarbox
        {1200, 900, 4, 3, false, true, 240, {0, 0, 1200, 900}},         // exact
        {1200, 900, 4, 3, false, true, 160, {0, 150, 1200, 600}},       // 160 lines: 600 high
        {1200, 900, 4, 3, false, true, 224, {0, 30, 1200, 840}},        // the same threshold as the logical path
        {1200, 900, 4, 3, false, true, 192, {0, 90, 1200, 720}},
        {1000, 1000, 4, 3, false, true, 240, {0, 125, 1000, 750}},      // letterbox
        {1920, 1080, 16, 9, false, false, 240, {0, 0, 1920, 1080}},
        {1920, 1200, 16, 9, false, false, 240, {0, 60, 1920, 1080}},
        {1920, 1080, 4, 3, true, true, 160, {0, 0, 1920, 1080}},        // fill: the whole output
        {0, 1080, 4, 3, false, true, 240, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.out_w) + "x" + std::to_string(c.out_h) + " lines " + std::to_string(c.lines));
        const PresentRect r = present_aspect_fit_dest(c.out_w, c.out_h, c.num, c.den, c.fill, c.framed, c.lines);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

TEST(PresentGeometry, ShortPicturesScaleAlikeOnBothPaths)
{
    // The logical destination and the aspect-fit one give the same fraction of the height for
    // every line count, and both switch at the same line count.
    for (int lines = 1; lines <= 300; ++lines) {
        const PresentRect logical = present_logical_dest(true, lines, 1, 640);
        const PresentRect fit = present_aspect_fit_dest(640, 480, 4, 3, false, true, lines);
        EXPECT_EQ(logical.h, fit.h) << lines;
        EXPECT_EQ(logical.y, fit.y) << lines;
    }
}

TEST(PresentGeometry, OutputAspectOverride)
{
    int n = 0, d = 0;
    EXPECT_TRUE(present_output_aspect_override("16:9", &n, &d));
    EXPECT_EQ(n * 100 + d, 1609);
    EXPECT_TRUE(present_output_aspect_override("21:9", &n, &d));
    EXPECT_EQ(n * 100 + d, 2109);
    EXPECT_FALSE(present_output_aspect_override("4:3", &n, &d));
    EXPECT_FALSE(present_output_aspect_override(nullptr, &n, &d));
}

TEST(PresentGeometry, PixelFactorIsTheBackendScale)
{
    const struct {
        bool one_x, gl, d24;
        int backend;
        int want;
    } cases[] = {
        {false, false, false, 1, 1}, {false, false, false, 2, 2}, {false, false, false, 3, 3},
        {true, false, false, 3, 1},  {false, true, false, 3, 1},  {false, false, true, 3, 1},
        {false, false, false, 0, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(present_pixel_factor(c.one_x, c.gl, c.d24, c.backend), c.want);
    EXPECT_EQ(present_buffer_scale(1, 3), 3);
    EXPECT_EQ(present_buffer_scale(8, 1), 4);
    EXPECT_EQ(present_buffer_scale(0, 0), 1);
}
