// The draw core's pure rules: texture sampling bounds, sprite corners and clamps, the quads of
// lines at scale, the high-resolution window planner, the texture-hazard test, seam widening and its
// re-interpolation, the depth settings, projected clipping and the flush-site table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "render_gl/gl_draw.h"

namespace {

struct BoundsCase {
    const char* what;
    int32_t xs[3], ys[3], us[3], vs[3];
    bool perspective;
    GlTexBounds want;
};

TEST(GlDrawRules, TextureBoundsAndCorrections)
{
    const BoundsCase cases[] = {
        // u increases to the right: the last texel is never sampled.
        {"u rising", {0, 10, 0}, {0, 0, 10}, {0, 10, 0}, {0, 0, 10}, false, {0, 9, 0, 9, 0, 0}},
        // u decreasing to the right: all u + 1, lower bound raised, upper kept.
        {"u falling", {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {0, 0, 10}, false, {1, 10, 0, 9, 1, 0}},
        // The same triangle wound the other way gives the same answer.
        {"u falling, clockwise", {0, 0, 10}, {0, 10, 0}, {10, 10, 0}, {0, 10, 0}, false, {1, 10, 0, 9, 1, 0}},
        // A range crossing bit 8 becomes the whole page.
        {"250..260", {0, 10, 0}, {0, 0, 10}, {250, 260, 250}, {0, 0, 10}, false, {0, 255, 0, 9, 0, 0}},
        // u that varies along both axes: no gradient, no correction.
        {"diagonal", {0, 10, 0}, {0, 0, 10}, {0, 10, 10}, {0, 0, 10}, false, {0, 10, 0, 9, 0, 0}},
        // Perspective weights: bounds only.
        {"perspective", {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {0, 0, 10}, true, {0, 10, 0, 10, 0, 0}},
        // A degenerate triangle: bounds only.
        {"degenerate", {0, 5, 10}, {0, 5, 10}, {0, 5, 10}, {3, 3, 3}, false, {0, 10, 3, 3, 0, 0}},
    };
    for (const BoundsCase& c : cases) {
        const GlTexBounds b = gl_texture_bounds(c.xs, c.ys, c.us, c.vs, c.perspective);
        EXPECT_EQ(b.umin, c.want.umin) << c.what;
        EXPECT_EQ(b.umax, c.want.umax) << c.what;
        EXPECT_EQ(b.vmin, c.want.vmin) << c.what;
        EXPECT_EQ(b.vmax, c.want.vmax) << c.what;
        EXPECT_EQ(b.du, c.want.du) << c.what;
        EXPECT_EQ(b.dv, c.want.dv) << c.what;
    }
}

TEST(GlDrawRules, SpriteCornersAndClamp)
{
    struct Case {
        int32_t tu0, tv0, tu1, tv1;
        GlSpriteUv want;
    };
    const Case cases[] = {
        {10, 20, 26, 36, {10, 26, 20, 36, {10, 20, 25, 35}}},  // forwards: texels 10..25
        {25, 20, 9, 36, {26, 10, 20, 36, {10, 20, 25, 35}}},   // mirrored u: starts at tu0 + 1
        {10, 35, 26, 19, {10, 26, 36, 20, {10, 20, 25, 35}}},  // mirrored v
        {250, 0, 266, 16, {250, 266, 0, 16, {0, 0, 255, 15}}}, // crossing the page: whole page
    };
    for (const Case& c : cases) {
        const GlSpriteUv s = gl_sprite_uv(c.tu0, c.tv0, c.tu1, c.tv1);
        EXPECT_EQ(s.ua, c.want.ua);
        EXPECT_EQ(s.ub, c.want.ub);
        EXPECT_EQ(s.va, c.want.va);
        EXPECT_EQ(s.vb, c.want.vb);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.clamp[i], c.want.clamp[i]) << c.tu0 << " clamp " << i;
    }
}

// The rectangle (x0, y0)-(x1, y1) of each run of a line's quads (its first and last vertex).
std::vector<std::array<float, 4>> line_rects(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    std::vector<float> v(size_t(k_gl_batch_max) * k_gl_flat_floats);
    const int32_t n = gl_line_quads(x0, y0, 0x7FFF, x1, y1, 0x7FFF, 1.0f, v.data(), k_gl_batch_max);
    EXPECT_EQ(n, gl_line_quad_vertices(x0, y0, x1, y1));
    std::vector<std::array<float, 4>> rects;
    for (int32_t q = 0; q + 6 <= n; q += 6) {
        const float* a = &v[size_t(q) * k_gl_flat_floats];
        const float* b = &v[size_t(q + 5) * k_gl_flat_floats];
        rects.push_back({a[0], a[1], b[0], b[1]});
        EXPECT_FLOAT_EQ(a[5], 1.0f);
    }
    return rects;
}

TEST(GlDrawRules, LineQuadsAreTheRunsOfTheWalk)
{
    using R = std::vector<std::array<float, 4>>;
    // Horizontal (10, 5)-(20, 5): one quad with corners (10, 5), (21, 5), (10, 6), (21, 6).
    std::vector<float> v(6 * k_gl_flat_floats);
    ASSERT_EQ(gl_line_quads(10, 5, 0x001F, 20, 5, 0x001F, 0.0f, v.data(), 6), 6);
    const float want[12] = {10, 5, 21, 5, 10, 6, 21, 5, 10, 6, 21, 6};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[size_t(i) * k_gl_flat_floats], want[2 * i]) << i;
        EXPECT_FLOAT_EQ(v[size_t(i) * k_gl_flat_floats + 1], want[2 * i + 1]) << i;
        EXPECT_FLOAT_EQ(v[size_t(i) * k_gl_flat_floats + 2], 248.0f / 255.0f) << i;
    }
    // Vertical, upwards: one column, both end pixels included.
    EXPECT_EQ(line_rects(3, 9, 3, 1), (R{{3, 1, 4, 10}}));
    // A point: a one-pixel square.
    EXPECT_EQ(line_rects(7, 7, 7, 7), (R{{7, 7, 8, 8}}));
    // (0, 0)-(4, 2) plots (0, 0), (1, 1), (2, 1), (3, 2), (4, 2): three runs. From the other end
    // the walk plots (4, 2), (3, 1), (2, 1), (1, 0), (0, 0), as the software rasteriser does.
    EXPECT_EQ(line_rects(0, 0, 4, 2), (R{{0, 0, 1, 1}, {1, 1, 3, 2}, {3, 2, 5, 3}}));
    EXPECT_EQ(line_rects(4, 2, 0, 0), (R{{4, 2, 5, 3}, {2, 1, 4, 2}, {0, 0, 2, 1}}));
    // Steep: runs of columns.
    EXPECT_EQ(line_rects(0, 0, 1, 3), (R{{0, 0, 1, 2}, {1, 2, 2, 4}}));
    // Too little room: whole runs only.
    EXPECT_EQ(gl_line_quads(0, 0, 0, 4, 2, 0, 0.0f, v.data(), 5), 0);
}

TEST(GlDrawRules, ShadedLineQuadsCarryTheWalksColours)
{
    // Red 0 to 31 over four steps: the run of steps 1 and 2 (x 1..2) goes from step 1's colour at
    // its left edge to step 3's at its right edge, so the pixels take steps 1 and 2.
    std::vector<float> v(18 * k_gl_flat_floats);
    ASSERT_EQ(gl_line_quads(0, 0, 0x0000, 4, 2, 0x001F, 0.0f, v.data(), 18), 18);
    const float* low = &v[size_t(6) * k_gl_flat_floats];
    const float* high = &v[size_t(7) * k_gl_flat_floats];
    EXPECT_FLOAT_EQ(low[2], 31.0f * 1 / 4 * 8 / 255);
    EXPECT_FLOAT_EQ(high[2], 31.0f * 3 / 4 * 8 / 255);
    // Drawn from the other end (red 31 to 0), the middle run (x 2..3, steps 2 and 1) grows
    // towards the line's start: its left edge has step 2's colour, its right edge step 0's.
    ASSERT_EQ(gl_line_quads(4, 2, 0x001F, 0, 0, 0x0000, 0.0f, v.data(), 18), 18);
    EXPECT_FLOAT_EQ(v[size_t(6) * k_gl_flat_floats + 2], 31.0f * 2 / 4 * 8 / 255);
    EXPECT_FLOAT_EQ(v[size_t(7) * k_gl_flat_floats + 2], 31.0f * 8 / 255);
}

TEST(GlDrawRules, WindowPlanner)
{
    struct Case {
        const char* what;
        GlWindowSpan existing[4];
        int32_t count, x0, x1, scale;
        uint64_t budget;
        bool ok;
        GlWindowPlan want;
    };
    const uint64_t mib = 1024 * 1024;
    const Case cases[] = {
        {"empty store", {}, 0, 100, 420, 4, 0, true, {64, 448, 0, -1}},
        {"covered", {{64, 448}}, 1, 100, 420, 4, 0, true, {64, 448, 0, 0}},
        {"union replaces", {{64, 448}}, 1, 600, 900, 4, 0, true, {64, 960, 1, -1}},
        // [64, 960) at 4x costs 56 MiB; with 48 MiB only a separate window fits.
        {"beside", {{64, 448}}, 1, 600, 900, 4, 48 * mib, true, {576, 960, 0, -1}},
        {"nothing fits", {{64, 448}}, 1, 600, 900, 4, 8 * mib, false, {0, 0, 0, -1}},
        // Touching some but not all: [c, d) joins the touching one.
        {"touching", {{0, 128}, {512, 640}}, 2, 100, 200, 2, 9 * mib, true, {0, 256, 1, -1}},
        {"end of VRAM", {}, 0, 1000, 2000, 1, 0, true, {960, 1024, 0, -1}},
        {"empty range", {}, 0, 300, 300, 2, 0, false, {0, 0, 0, -1}},
        // Four windows: one window replacing them all is still allowed.
        {"replace all four", {{0, 64}, {128, 192}, {256, 320}, {384, 448}}, 4, 600, 700, 1, 0, true, {0, 704, 15, -1}},
    };
    for (const Case& c : cases) {
        GlWindowPlan p;
        EXPECT_EQ(gl_plan_window(c.existing, c.count, c.x0, c.x1, c.scale, 0, c.budget, &p), c.ok) << c.what;
        if (!c.ok) continue;
        EXPECT_EQ(p.x0, c.want.x0) << c.what;
        EXPECT_EQ(p.x1, c.want.x1) << c.what;
        EXPECT_EQ(p.replace, c.want.replace) << c.what;
        EXPECT_EQ(p.covering, c.want.covering) << c.what;
    }
    // With four kept windows a fifth is never made (the union is over the size limit here).
    const GlWindowSpan four[4] = {{0, 64}, {128, 192}, {256, 320}, {384, 448}};
    GlWindowPlan p;
    EXPECT_FALSE(gl_plan_window(four, 4, 600, 700, 1, 700, 0, &p));
    // The GPU size limit refuses a window wider than it at the scale.
    EXPECT_FALSE(gl_plan_window(nullptr, 0, 0, 1024, 8, 4096, 0, &p));
    EXPECT_TRUE(gl_plan_window(nullptr, 0, 0, 512, 8, 4096, 0, &p));
    EXPECT_EQ(gl_window_cost(64, 448, 4), 384ull * 4096 * 16);
    EXPECT_EQ(gl_window_cost(64, 448, 1), gl_window_cost(64, 448, 0));
}

TEST(GlDrawRules, TextureHazardRegions)
{
    const GlRect drawn = {960, 0, 1023, 10, 1};
    EXPECT_TRUE(gl_texture_overlaps(drawn, 960, 0, 0, -4096, -4096));    // 4-bit page at 960
    EXPECT_FALSE(gl_texture_overlaps(drawn, 896, 0, 0, -4096, -4096));   // 896..959
    EXPECT_TRUE(gl_texture_overlaps(drawn, 896, 0, 1, -4096, -4096));    // 8-bit: 896..1023
    EXPECT_FALSE(gl_texture_overlaps(drawn, 960, 256, 2, -4096, -4096)); // rows 256..511
    const GlRect clut_row = {800, 480, 810, 480, 1};
    EXPECT_TRUE(gl_texture_overlaps(clut_row, -1, 0, 1, 600, 480));   // 256 entries reach 855
    EXPECT_FALSE(gl_texture_overlaps(clut_row, -1, 0, 0, 600, 480));  // 16 entries stop at 615
    EXPECT_FALSE(gl_texture_overlaps(clut_row, -1, 0, 2, 600, 480));  // 15-bit has no CLUT
    EXPECT_FALSE(gl_texture_overlaps(GlRect{}, 0, 0, 2, 0, 0));
}

TEST(GlDrawRules, SeamWidening)
{
    // A right-angled corner moves by width x sqrt(2) along its bisector.
    float xs[3] = {0, 100, 0}, ys[3] = {0, 0, 100}, w[9];
    ASSERT_EQ(gl_seam_widen(xs, ys, 0.5f, w), 1);
    EXPECT_NEAR(xs[0], -0.5f, 1e-4);
    EXPECT_NEAR(ys[0], -0.5f, 1e-4);
    EXPECT_NEAR(std::hypot(xs[0], ys[0]), 0.5 * std::sqrt(2.0), 1e-4);
    // The weights give the moved corner from the unmoved triangle.
    const float x0[3] = {0, 100, 0}, y0[3] = {0, 0, 100};
    for (int k = 0; k < 3; ++k) {
        const float px = w[3 * k] * x0[0] + w[3 * k + 1] * x0[1] + w[3 * k + 2] * x0[2];
        const float py = w[3 * k] * y0[0] + w[3 * k + 1] * y0[1] + w[3 * k + 2] * y0[2];
        EXPECT_NEAR(px, xs[k], 1e-3) << k;
        EXPECT_NEAR(py, ys[k], 1e-3) << k;
    }
    // A corner sharper than about 41 degrees moves by exactly 2 x width.
    float sx[3] = {0, 100, 100}, sy[3] = {0, 0, 10}, sw[9];
    ASSERT_EQ(gl_seam_widen(sx, sy, 1.0f, sw), 1);
    EXPECT_NEAR(std::hypot(sx[0], sy[0]), 2.0, 1e-4);
    // Degenerate: returned unchanged.
    float dx[3] = {0, 0.01f, 0}, dy[3] = {0, 0, 0.005f}, dw[9];
    EXPECT_EQ(gl_seam_widen(dx, dy, 1.0f, dw), 0);
    EXPECT_EQ(dx[1], 0.01f);
    float zx[3] = {0, 10, 0}, zy[3] = {0, 0, 10};
    EXPECT_EQ(gl_seam_widen(zx, zy, 0.0f, dw), 0);
}

TEST(GlDrawRules, SeamReinterpolation)
{
    // Weights of vertex 0 moved to (-1, -1) on the triangle (0,0) (10,0) (0,10).
    const float w[9] = {1.2f, -0.1f, -0.1f, 0, 1, 0, 0, 0, 1};
    float colours[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    gl_seam_reinterpolate(w, colours, 3, 3, nullptr);
    EXPECT_NEAR(colours[0], 1.2f, 1e-6);
    EXPECT_NEAR(colours[1], -0.1f, 1e-6);
    EXPECT_NEAR(colours[4], 1.0f, 1e-6);
    // With perspective weights the result is the perspective-correct mean.
    float a[3] = {0, 10, 20};
    const float half[9] = {0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1}, q[3] = {1.0f, 0.25f, 1.0f};
    gl_seam_reinterpolate(half, a, 1, 1, q);
    EXPECT_NEAR(a[0], (0.5f * 1 * 0 + 0.5f * 0.25f * 10) / (0.5f + 0.125f), 1e-5);
}

TEST(GlDrawRules, DepthAndSeamSettings)
{
    EXPECT_FLOAT_EQ(gl_parse_depth_tolerance(nullptr), 0.02f);
    EXPECT_FLOAT_EQ(gl_parse_depth_tolerance(""), 0.02f);
    EXPECT_FLOAT_EQ(gl_parse_depth_tolerance("2"), 0.5f);
    EXPECT_FLOAT_EQ(gl_parse_depth_tolerance("-1"), 0.0f);
    EXPECT_FLOAT_EQ(gl_parse_depth_near(nullptr), 1024.0f);
    EXPECT_FLOAT_EQ(gl_parse_depth_near("500"), 500.0f);
    EXPECT_FLOAT_EQ(gl_parse_seam_px(nullptr), 1.0f);
    EXPECT_FLOAT_EQ(gl_parse_seam_px("-3"), 0.0f);
    EXPECT_FLOAT_EQ(gl_seam_width(1, 1, 1.0f), 0.0f);  // mode 1 at scale 1 widens nothing
    EXPECT_FLOAT_EQ(gl_seam_width(1, 4, 2.0f), 0.5f);  // PSX_PGXP_SEAM_PX 2 at scale 4
    EXPECT_FLOAT_EQ(gl_seam_width(2, 3, 9.0f), 0.5f);
    EXPECT_FLOAT_EQ(gl_seam_width(2, 1, 9.0f), 0.0f);
    EXPECT_FLOAT_EQ(gl_seam_width(1, 4, gl_parse_seam_px("-3")), 0.0f);
    EXPECT_FLOAT_EQ(gl_seam_width(0, 4, 1.0f), 0.0f);
}

TEST(GlDrawRules, ProjectedClipping)
{
    const double planes[4] = {-10, 330, -10, 250};
    // Entirely behind the near plane: nothing left.
    const double behind[3][8] = {{0, 0, 0.5, 0, 0, 1, 1, 1}, {10, 0, 0.2, 5, 0, 1, 1, 1}, {0, 10, 0.9, 0, 5, 1, 1, 1}};
    double out[8][8];
    EXPECT_EQ(gl_clip_projected(behind, planes, out), 0);
    // Inside: kept as it is.
    const double inside[3][8] = {{10, 10, 1, 0, 0, 1, 0, 0}, {100, 10, 1, 9, 0, 0, 1, 0}, {10, 100, 1, 0, 9, 0, 0, 1}};
    ASSERT_EQ(gl_clip_projected(inside, planes, out), 3);
    EXPECT_DOUBLE_EQ(out[1][0], 100);
    // One vertex past the right plane: cut into a quad with interpolated attributes.
    const double right[3][8] = {{300, 10, 1, 0, 0, 1, 1, 1}, {400, 10, 1, 100, 0, 1, 1, 1}, {300, 100, 1, 0, 90, 1, 1, 1}};
    const int32_t n = gl_clip_projected(right, planes, out);
    ASSERT_EQ(n, 4);
    for (int i = 0; i < n; ++i) EXPECT_LE(out[i][0], 330.0 + 1e-9);
    bool crossing = false;
    for (int i = 0; i < n; ++i) crossing |= std::fabs(out[i][0] - 330.0) < 1e-9 && std::fabs(out[i][3] - 30.0) < 1e-9;
    EXPECT_TRUE(crossing) << "the crossing point carries u interpolated at x = 330";
}

TEST(GlDrawRules, FlushSiteTableHoldsAHundredAndTwentyEightSites)
{
    gl_batch_stats_reset();
    for (int32_t site = 1; site <= 129; ++site) gl_count_flush_site(k_sites_flat, site * 128);  // all collide
    gl_count_flush_site(k_sites_flat, 128);
    int32_t sites[200];
    uint64_t counts[200];
    const int32_t n = batch_sites(1, sites, counts, 200);
    EXPECT_EQ(n, 128);
    bool has_129th = false;
    for (int32_t i = 0; i < n; ++i) {
        has_129th |= sites[i] == 129 * 128;
        if (sites[i] == 128) {
            EXPECT_EQ(counts[i], 2u);
        }
    }
    EXPECT_FALSE(has_129th);
    EXPECT_EQ(batch_sites(0, sites, counts, 200), 0);
    gl_batch_stats_reset();
}

}  // namespace
