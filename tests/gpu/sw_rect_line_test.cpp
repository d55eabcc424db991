// Software rectangles, sprites and lines.
#include "sw_fixture.h"

namespace {
constexpr int k_direct_page = 1 | 1 << 4 | 2 << 7;  // 15-bit texels at column 64, row 256
}

// Columns 1020 to 1023 are drawn and 1024 to 1027 are dropped, where sw_fill would carry on at
// column 0. Counting over all of VRAM also catches a stray write in another row.
TEST_F(SwTest, RectangleIsClippedAndNeverWraps) {
    sw_draw_rect(1020, 0, 8, 1, 0x001F);
    for (int x = 1020; x < 1024; x++) EXPECT_EQ(px(x, 0), 0x001F) << x;
    EXPECT_TRUE(written(0, 0, 8, 2).empty());
    EXPECT_EQ(written(0, 0, 1024, 512).size(), 4u);
}

TEST_F(SwTest, RectangleWithZeroSizeWritesNothing) {
    sw_draw_rect(5, 5, 0, 4, 0x7FFF);
    sw_draw_rect(5, 5, 4, 0, 0x7FFF);
    // A negative width counts as empty and is not drawn leftwards.
    sw_draw_rect(5, 5, -3, 4, 0x7FFF);
    EXPECT_TRUE(written(0, 0, 32, 32).empty());
}

TEST_F(SwTest, RectangleBlendsAndRespectsTheDrawArea) {
    sw_set_draw_area(2, 2, 3, 3);
    // The fill ignores the draw area, so pixels just outside it also start at 10 and would reveal
    // a spill. Mode 2 subtracts: inside, each channel becomes 10 - 4 = 6.
    sw_fill(0, 0, 8, 8, rgb15(10, 10, 10));
    sw_set_semi_transparency(1, 2);
    sw_draw_rect(0, 0, 8, 8, rgb15(4, 4, 4));
    EXPECT_EQ(px(2, 2), rgb15(6, 6, 6));
    EXPECT_EQ(px(3, 3), rgb15(6, 6, 6));
    EXPECT_EQ(px(1, 2), rgb15(10, 10, 10));
    EXPECT_EQ(px(4, 3), rgb15(10, 10, 10));
}

TEST_F(SwTest, SpriteAtScaleTwoDrawsEachTexelAsABlock) {
    sw_set_scale(2);
    for (int u = 0; u < 4; u++) px(64 + u, 256) = uint16_t(0x100 + u);
    sw_draw_textured_rect(10, 20, 4, 1, 0, 0, 0, 0, k_direct_page);
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(px(10 + j, 20), 0x100 + j);
        for (int k = 0; k < 2; k++)
            for (int l = 0; l < 2; l++) EXPECT_EQ(spx(20 + 2 * j + l, 40 + k), 0x100 + j) << j;
    }
    // Column 28 is 2 * (10 + 4), the first scaled column past the sprite.
    EXPECT_EQ(spx(28, 40), 0);
}

TEST_F(SwTest, ScaledSpriteSamplesEveryOtherTexelAndMirrors) {
    // Texels hold u + 1 because a texel of 0 is transparent and would not be drawn.
    for (int u = 0; u < 16; u++) px(64 + u, 256) = uint16_t(u + 1);
    sw_draw_textured_rect_scaled(0, 0, 4, 1, 0, 0, 8, 1, 0, 0, k_direct_page);
    const int forward[] = {0, 2, 4, 6};
    for (int j = 0; j < 4; j++) EXPECT_EQ(px(j, 0), forward[j] + 1) << j;
    // From u 8 down to 0 over 4 pixels the step is -2, starting on 8 itself, so the end value 0 is
    // never sampled.
    sw_draw_textured_rect_scaled(0, 1, 4, 1, 8, 0, 0, 1, 0, 0, k_direct_page);
    const int mirrored[] = {8, 6, 4, 2};
    for (int j = 0; j < 4; j++) EXPECT_EQ(px(j, 1), mirrored[j] + 1) << j;
}

TEST_F(SwTest, SpriteSkipsTransparentTexelsAndMaskedPixels) {
    px(64, 256) = 0;
    px(65, 256) = 0x1234;
    px(66, 256) = 0x0042;
    // Bit 15 protects this pixel once the mask check is on. Pixel 0 survives for another reason:
    // its texel is 0.
    px(2, 0) = 0x8001;
    sw_set_mask_bits(0, 1);
    px(0, 0) = 0x0055;
    sw_draw_textured_rect(0, 0, 3, 1, 0, 0, 0, 0, k_direct_page);
    EXPECT_EQ(px(0, 0), 0x0055);
    EXPECT_EQ(px(1, 0), 0x1234);
    EXPECT_EQ(px(2, 0), 0x8001);
}

TEST_F(SwTest, LineWalksBothEndsIncluded) {
    struct Case {
        int x0, y0, x1, y1;
        std::vector<std::pair<int, int>> points;
    };
    const Case cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {5, 5, 5, 5, {{5, 5}}},
        {3, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},  // reversed: the same pixels
        {1, 0, 1, 3, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {0, 0, 2, 2, {{0, 0}, {1, 1}, {2, 2}}},
    };
    for (const Case& c : cases) {
        std::memset(vram_.get(), 0, sizeof(VramImage));
        sw_draw_line(c.x0, c.y0, c.x1, c.y1, 0x7FFF);
        auto w = written(0, 0, 16, 16);
        // The cases list their points by row, then column, so sorting makes the comparison
        // independent of the order in which pixels are found.
        std::sort(w.begin(), w.end(), [](auto a, auto b) {
            return a.second != b.second ? a.second < b.second : a.first < b.first;
        });
        EXPECT_EQ(w, c.points) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    }
}

TEST_F(SwTest, GouraudLineReachesTheEndColourExactly) {
    // 31 steps cover 31 levels, so each channel moves by exactly one per pixel.
    sw_draw_shaded_line(0, 0, rgb15(0, 31, 0), 31, 0, rgb15(31, 0, 0));
    for (int k = 0; k < 32; k++) EXPECT_EQ(px(k, 0), rgb15(k, 31 - k, 0)) << k;
    // Here 31 levels over 9 steps give about 3.44 per pixel, and the last pixel must still reach
    // 31 despite the fraction.
    sw_draw_shaded_line(0, 1, rgb15(0, 0, 0), 9, 4, rgb15(0, 0, 31));
    EXPECT_EQ(px(9, 4), rgb15(0, 0, 31));
    EXPECT_EQ(px(0, 1), 0);
}

TEST_F(SwTest, LinePointsOutsideVramAreDroppedButScaledBlocksStayInTheScaledArea) {
    sw_set_scale(2);
    sw_set_draw_area(0, 0, 1023, 511);
    // The point at column -1 is dropped, while (0, 0) still fills its whole 2x2 scaled block.
    // Wrapping would show at column 1023, or 2047 in the scaled copy.
    sw_draw_line(-1, 0, 0, 0, 0x7FFF);
    EXPECT_EQ(px(0, 0), 0x7FFF);
    EXPECT_EQ(px(1023, 0), 0);  // no wrap
    EXPECT_EQ(spx(0, 0), 0x7FFF);
    EXPECT_EQ(spx(1, 1), 0x7FFF);
    EXPECT_EQ(spx(2047, 0), 0);
    // A point inside VRAM but outside the draw area draws nowhere.
    sw_set_draw_area(10, 10, 20, 20);
    sw_draw_line(9, 10, 9, 10, 0x7FFF);
    EXPECT_EQ(px(9, 10), 0);
    EXPECT_EQ(spx(18, 20), 0);
}
