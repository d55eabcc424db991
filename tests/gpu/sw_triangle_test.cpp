// Software triangle rasteriser: fill rule, shared edges, blending, mask bit, interpolation, and
// the scaled target with sub-pixel positions.
#include <map>

#include "gpu/sw_internal.h"
#include "sw_fixture.h"

TEST_F(SwTest, RightTriangleCoversTheTopLeftRule) {
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    const int widths[] = {4, 3, 2, 1};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(px(x, y) != 0, x < widths[y]) << x << "," << y;
    EXPECT_TRUE(written(0, 4, 8, 2).empty());
}

TEST_F(SwTest, SharedDiagonalIsDrawnExactlyOnce) {
    // Additive blending counts how many times each pixel is written.
    sw_set_semi_transparency(1, 1);
    struct Quad { int x0, y0, x1, y1, x2, y2, x3, y3; };
    const Quad quads[] = {{0, 0, 9, 0, 0, 7, 9, 7}, {3, 2, 17, 5, 1, 11, 14, 13}};
    for (const Quad& q : quads) {
        std::memset(vram_.get(), 0, sizeof(VramImage));
        sw_draw_flat_triangle(q.x0, q.y0, q.x1, q.y1, q.x2, q.y2, rgb15(1, 0, 0));
        sw_draw_flat_triangle(q.x1, q.y1, q.x2, q.y2, q.x3, q.y3, rgb15(1, 0, 0));
        int covered = 0;
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 20; x++) {
                EXPECT_LE(px(x, y), 1) << x << "," << y;
                covered += px(x, y);
            }
        EXPECT_GT(covered, 0);
    }
}

TEST_F(SwTest, ZeroHeightAndCollinearTrianglesDrawNothing) {
    sw_draw_flat_triangle(0, 3, 5, 3, 9, 3, 0x7FFF);
    sw_set_vertex_subpixel(1, 0, 0, 0, 0, 0, 0);
    sw_set_vertex_w(1, 1, 1, 1);
    sw_draw_textured_triangle(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 0, 0, 2 << 7);
    EXPECT_TRUE(written(0, 0, 16, 16).empty());
    EXPECT_EQ(sw_state()->subpixel_on, 0);
    EXPECT_EQ(sw_state()->persp_on, 0);
}

TEST_F(SwTest, BlendModesPerChannel) {
    struct Case { int mode, bg, fg, out; };
    const Case cases[] = {{2, 10, 31, 0}, {3, 30, 31, 31}, {0, 0, 31, 15}, {1, 20, 20, 31},
                          {3, 4, 8, 6}, {0, 31, 31, 31}, {2, 20, 5, 15}};
    for (const Case& c : cases) {
        const uint16_t out = sw_blend(rgb15(c.bg, c.bg, c.bg) | 0x8000, rgb15(c.fg, c.fg, c.fg),
                                      c.mode);
        EXPECT_EQ(out, rgb15(c.out, c.out, c.out)) << c.mode << " " << c.bg << " " << c.fg;
    }
}

TEST_F(SwTest, CheckMaskProtectsPixelsIncludingFromBlending) {
    for (int x = 0; x < 4; x++) px(x, 1) = x & 1 ? 0x8000 | rgb15(10, 0, 0) : rgb15(10, 0, 0);
    sw_set_mask_bits(0, 1);
    sw_set_semi_transparency(1, 1);
    sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, rgb15(5, 0, 0));
    EXPECT_EQ(px(0, 1), rgb15(15, 0, 0));
    EXPECT_EQ(px(1, 1), 0x8000 | rgb15(10, 0, 0));
    EXPECT_EQ(px(2, 1), rgb15(15, 0, 0));
    EXPECT_EQ(px(3, 1), 0x8000 | rgb15(10, 0, 0));
}

TEST_F(SwTest, SetMaskWritesBitFifteen) {
    sw_set_mask_bits(1, 0);
    sw_draw_flat_triangle(0, 0, 2, 0, 0, 2, rgb15(3, 4, 5));
    EXPECT_EQ(px(0, 0), 0x8000 | rgb15(3, 4, 5));
}

TEST_F(SwTest, GouraudInterpolatesAlongTheLongEdgeAndAcrossSpans) {
    // Vertical long edge on the left from red 0 to red 31 over 32 rows: the channel at row y is
    // trunc(y / 32 * 31). The short edge carries green from 31 down to 0.
    sw_draw_shaded_triangle(0, 0, rgb15(0, 0, 0), 32, 0, rgb15(0, 31, 0), 0, 32, rgb15(31, 0, 0));
    for (int y = 0; y < 32; y++) EXPECT_EQ(px(0, y), rgb15(31 * y / 32, 0, 0)) << y;
    // Row 16: left end red 15; the short edge at column 16 has red 0 + trunc(0.5 * 31) = 15 and
    // green 31 + trunc(0.5 * -31) = 16; column 8 is halfway: green trunc(0.5 * 16) = 8.
    EXPECT_EQ(px(8, 16), rgb15(15, 8, 0));
    EXPECT_EQ(px(16, 16), 0);
}

TEST_F(SwTest, DirtyRowsAreMarkedOnlyForTheOneXVram) {
    vram_dirty_enable(true);
    vram_dirty_clear();
    sw_set_scale(2);
    sw_draw_flat_triangle(0, 10, 4, 10, 0, 14, 0x7FFF);
    EXPECT_EQ(vram_dirty_count(), 4u);
    const uint64_t* bits = vram_dirty_bitmap();
    for (int y = 10; y < 14; y++) EXPECT_TRUE(bits[y / 64] >> (y % 64) & 1) << y;
}

TEST_F(SwTest, ScaledTargetUsesDoubledOrRoundedSubpixelVertices) {
    sw_set_scale(2);
    // Integer path: the scaled VRAM holds the triangle rasterised from doubled vertices.
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(spx(x, y) != 0, x < 8 - y) << x << "," << y;
    // Sub-pixel path: (3.5, 0), (10.25, 0), (3.5, 7.75) at scale 2 give (7, 0), (21, 0), (7, 16).
    sw_fill(0, 0, 64, 64, 0);
    sw_set_vertex_subpixel(1, 0x38000, 0, 0xA4000, 0, 0x38000, 0x7C000);
    sw_draw_flat_triangle(3, 0, 10, 0, 3, 7, 0x03E0);
    EXPECT_EQ(sw_state()->subpixel_on, 0);
    std::map<int, std::pair<int, int>> spans;  // row -> first, last column
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 40; x++)
            if (spx(x, y)) {
                auto it = spans.find(y);
                if (it == spans.end()) spans[y] = {x, x};
                else it->second.second = x;
            }
    ASSERT_EQ(spans.size(), 16u);
    EXPECT_EQ(spans[0], std::make_pair(7, 20));
    // Long edge (7,0)-(7,16) on the left; right edge from 21 down to 7: ceil(21 - 14y/16).
    // The right column itself is never drawn: the last pixel is ceil(21 - 14y/16) - 1.
    for (int y = 0; y < 16; y++) {
        EXPECT_EQ(spans[y].first, 7) << y;
        EXPECT_EQ(spans[y].second, 20 - (14 * y) / 16) << y;
    }
    // The 1x VRAM used the integer vertices.
    EXPECT_EQ(px(9, 0), 0x03E0);
    EXPECT_EQ(px(10, 0), 0);
}

TEST_F(SwTest, DrawAreaClipsTriangles) {
    sw_set_draw_area(2, 1, 5, 3);
    sw_draw_flat_triangle(0, 0, 20, 0, 0, 20, 0x7FFF);
    auto w = written(0, 0, 32, 32);
    ASSERT_EQ(w.size(), 12u);
    EXPECT_EQ(w.front(), std::make_pair(2, 1));
    EXPECT_EQ(w.back(), std::make_pair(5, 3));
}

TEST_F(SwTest, NegativeCoordinatesAreClipped) {
    sw_draw_flat_triangle(-10, -10, 10, -10, -10, 10, 0x7FFF);
    // Row y covers x < -y (the hypotenuse x + y = 0 excluded).
    EXPECT_EQ(written(0, 0, 16, 16).size(), 0u);
    sw_draw_flat_triangle(-4, -4, 12, -4, -4, 12, 0x7FFF);
    // x + y < 8 inside the first quadrant: 8 + 7 + ... + 1 pixels.
    EXPECT_EQ(written(0, 0, 16, 16).size(), 36u);
}

// The plain flat fill (one fill per row, the clamps to the draw area left out when the vertices
// lie inside it) against the general row walk, which the mask test selects and which on a
// VRAM without mask bits draws the same pixels: many triangles, inside the draw area, across
// its sides, thin and tall, with the dirty rows marked the same.
TEST_F(SwTest, PlainFlatFillMatchesTheGeneralRowWalk) {
    struct Area {
        int32_t left, top, right, bottom;
    };
    const Area areas[] = {{0, 0, 1023, 511}, {0, 0, 319, 239}, {17, 9, 200, 150}, {40, 0, 41, 100}};
    uint32_t seed = 12345;
    auto next = [&](int32_t lo, int32_t hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + int32_t((seed >> 8) % uint32_t(hi - lo + 1));
    };
    std::vector<uint16_t> plain(size_t(k_sw_vram_w) * k_sw_vram_h);
    std::vector<uint64_t> plain_dirty;
    for (const Area& a : areas) {
        for (int i = 0; i < 300; i++) {
            int32_t x[3], y[3];
            const int32_t spread = i % 3 == 0 ? 12 : i % 3 == 1 ? 90 : 400;
            const int32_t cx = next(-40, 360), cy = next(-40, 280);
            for (int k = 0; k < 3; k++) {
                x[k] = cx + next(-spread, spread);
                y[k] = cy + next(-spread, spread);
            }
            if (i % 7 == 0) x[1] = x[0] + next(-1, 1);  // thin, nearly vertical
            if (i % 5 == 0) {
                // Vertices on the draw area's sides and one column beyond them.
                x[0] = a.left - next(0, 1);
                x[2] = a.right + next(0, 1);
            }
            for (int pass = 0; pass < 2; pass++) {
                std::memset(vram_.get(), 0, sizeof(VramImage));
                vram_dirty_enable(true);
                vram_dirty_clear();
                sw_set_draw_area(a.left, a.top, a.right, a.bottom);
                sw_set_mask_bits(0, pass);
                sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], rgb15(9, 20, 31));
                const uint64_t* bits = vram_dirty_bitmap();
                std::vector<uint64_t> dirty(bits, bits + k_sw_vram_h / 64);
                if (pass == 0) {
                    std::memcpy(plain.data(), vram_.get(), plain.size() * 2);
                    plain_dirty = dirty;
                    continue;
                }
                ASSERT_EQ(std::memcmp(plain.data(), vram_.get(), plain.size() * 2), 0)
                    << "area " << a.left << "," << a.top << " triangle " << x[0] << "," << y[0] << " " << x[1]
                    << "," << y[1] << " " << x[2] << "," << y[2];
                EXPECT_EQ(plain_dirty, dirty) << "triangle " << i;
            }
        }
    }
    sw_set_mask_bits(0, 0);
}
