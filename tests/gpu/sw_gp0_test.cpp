// GP0 commands drawn end to end: the GPU core decodes the words and the software backend, the
// default renderer, writes the GPU's own VRAM.
#include <initializer_list>

#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/sw_backend.h"

namespace {

class SwGp0Test : public ::testing::Test {
protected:
    void SetUp() override {
        renderer_use_table(nullptr, k_renderer_software);
        sw_set_scale(1);
        gpu_reset(1);
    }
    void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    uint16_t px(int x, int y) { return gpu_vram()->px[y][x]; }
    static uint32_t xy(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }
};

TEST_F(SwGp0Test, SoftwareIsTheDefaultRenderer) {
    EXPECT_EQ(renderer_current(), sw_backend_table());
    EXPECT_EQ(sw_state()->vram, gpu_vram_image());
}

TEST_F(SwGp0Test, FillTriangleAndLineReachVram) {
    gp0({0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000});  // full draw area, no offset
    gp0({0x02FF0000, xy(16, 8), xy(16, 2)});                   // blue fill 16 x 2 at (16, 8)
    gp0({0x200000FF, xy(0, 0), xy(4, 0), xy(0, 4)});          // red flat triangle
    gp0({0x4000FF00, xy(10, 20), xy(13, 21)});                 // green line
    EXPECT_EQ(px(16, 8), 0x7C00);
    EXPECT_EQ(px(31, 9), 0x7C00);
    EXPECT_EQ(px(32, 9), 0);
    const int widths[] = {4, 3, 2, 1};
    for (int y = 0; y < 4; y++) {
        EXPECT_EQ(px(widths[y] - 1, y), 0x001F) << y;
        EXPECT_EQ(px(widths[y], y), 0) << y;
    }
    const int line[][2] = {{10, 20}, {11, 20}, {12, 21}, {13, 21}};
    for (const auto& p : line) EXPECT_EQ(px(p[0], p[1]), 0x03E0) << p[0];
}

TEST_F(SwGp0Test, DrawOffsetAndAreaApply) {
    gp0({0xE3000000 | 100 | 50 << 10, 0xE4000000 | 103 | 53 << 10});  // area (100,50)-(103,53)
    gp0({0xE5000000 | 100 | 50 << 11});                              // offset (100, 50)
    gp0({0x60FFFFFF, xy(-2, -2), xy(10, 10)});                       // white rectangle
    int count = 0;
    for (int y = 40; y < 70; y++)
        for (int x = 90; x < 120; x++) count += px(x, y) != 0;
    EXPECT_EQ(count, 16);
    EXPECT_EQ(px(100, 50), 0x7FFF);
    EXPECT_EQ(px(103, 53), 0x7FFF);
}

TEST_F(SwGp0Test, UploadedTextureDrawsThroughASprite) {
    gp0({0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000});
    // Four 15-bit texels at (640, 0): the texture page 10 in 15-bit mode.
    gp0({0xA0000000, xy(640, 0), xy(4, 1), 0x00020001, 0x80040003});
    gp0({0xE1000000 | 10 | 2 << 7});
    gp0({0x6C808080, xy(200, 100), 0x00000000});  // 1 x 1 sprite from texel (0, 0)
    EXPECT_EQ(px(200, 100), 1);
    gp0({0x64808080, xy(300, 100), 0x00000000, xy(4, 1)});  // 4 x 1 sprite from (0, 0)
    EXPECT_EQ(px(300, 100), 1);
    EXPECT_EQ(px(301, 100), 2);
    EXPECT_EQ(px(302, 100), 3);
    EXPECT_EQ(px(303, 100), 0x8004);  // texel 0x8004 drawn with its mask bit
}

TEST_F(SwGp0Test, CopyCommandMovesARectangle) {
    gp0({0x0200F800, xy(0, 0), xy(16, 1)});  // green fill
    gp0({0x80000000, xy(0, 0), xy(500, 300), xy(16, 1)});
    EXPECT_EQ(px(500, 300), px(0, 0));
    EXPECT_NE(px(500, 300), 0);
    EXPECT_EQ(px(515, 300), px(15, 0));
}

}  // namespace
