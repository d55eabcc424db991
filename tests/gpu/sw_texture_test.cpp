// Software texture sampling: texel fetch in the three depths, CLUT, texture window, modulation,
// the textured pixel write and bilinear filtering with its clamp box.
#include "sw_fixture.h"

namespace {
constexpr int k_page = 1 | 1 << 4;  // texture page at column 64, row 256
constexpr int k_clut_x = 32, k_clut_y = 500;
int page(int depth) { return k_page | depth << 7; }
}  // namespace

TEST_F(SwTest, FourBitTexelReadsTheNibbleOfItsColumn) {
    px(64 + 1, 256 + 3) = 0xDCBA;  // u 4..7 of row 3: nibbles A, B, C, D
    px(k_clut_x + 0xB, k_clut_y) = 0x1111;
    px(k_clut_x + 0xD, k_clut_y) = 0x2222;
    EXPECT_EQ(sw_texel_fetch(5, 3, page(0), k_clut_x, k_clut_y), 0x1111);
    EXPECT_EQ(sw_texel_fetch(7, 3, page(0), k_clut_x, k_clut_y), 0x2222);
}

TEST_F(SwTest, EightBitTexelReadsTheHighByteForOddU) {
    px(64 + 1, 256) = 0x9A12;
    px(k_clut_x + 0x9A, k_clut_y) = 0x3333;
    px(k_clut_x + 0x12, k_clut_y) = 0x4444;
    EXPECT_EQ(sw_texel_fetch(3, 0, page(1), k_clut_x, k_clut_y), 0x3333);
    EXPECT_EQ(sw_texel_fetch(2, 0, page(1), k_clut_x, k_clut_y), 0x4444);
}

TEST_F(SwTest, DirectTexelWrapsAcrossVramColumns) {
    px(5, 256 + 2) = 0x7ABC;  // page 15 starts at 960: u 69 wraps to column 5
    EXPECT_EQ(sw_texel_fetch(69, 2, 15 | 16 | 2 << 7, 0, 0), 0x7ABC);
    EXPECT_EQ(sw_texel_fetch(69, 2, 15 | 16 | 3 << 7, 0, 0), 0x7ABC);
}

TEST_F(SwTest, TextureWindowMapsUIntoItsCell) {
    for (int u = 0; u < 32; u++) px(64 + u, 256) = uint16_t(u + 1);
    sw_set_texture_window(31 | 2 << 10);  // mask x 31, offset x 2
    for (int u = 0; u < 256; u += 7) {
        const uint16_t t = sw_texel_fetch(u, 0, page(2), 0, 0);
        EXPECT_GE(t, 17) << u;  // u 16..23 hold 17..24
        EXPECT_LE(t, 24) << u;
        EXPECT_EQ(t, (u & 7) + 17) << u;
    }
}

TEST_F(SwTest, TexturedWriteTransparencyModulationAndBlend) {
    const SwTarget t = {&vram_->px[0][0], 1024, 512, 1, 0, 0, 1023, 511};
    px(0, 0) = rgb15(9, 9, 9);
    sw_plot_texel(t, 0, 0, 0, 16, 16, 16, 0);
    EXPECT_EQ(px(0, 0), rgb15(9, 9, 9));  // texel 0 is transparent
    sw_plot_texel(t, 0, 0, 0x8000, 16, 16, 16, 0);
    EXPECT_EQ(px(0, 0), 0x8000);  // 0x8000 draws black and keeps its mask bit
    px(1, 0) = rgb15(20, 20, 20);
    sw_set_semi_transparency(1, 0);
    sw_plot_texel(t, 1, 0, 0x8000, 16, 16, 16, 0);
    EXPECT_EQ(px(1, 0), 0x8000 | rgb15(10, 10, 10));  // blended with black, bit 15 kept
    sw_set_semi_transparency(0, 0);
    struct Case { int m, in, out; };
    const Case cases[] = {{16, 20, 20}, {31, 20, 31}, {8, 20, 10}, {0, 20, 0}, {17, 31, 31}};
    for (const Case& c : cases) {
        sw_plot_texel(t, 2, 0, rgb15(c.in, c.in, c.in), c.m, c.m, c.m, 0);
        EXPECT_EQ(px(2, 0), rgb15(c.out, c.out, c.out)) << c.m;
    }
    sw_plot_texel(t, 3, 0, 0x8000 | rgb15(20, 1, 2), 8, 8, 8, 1);
    EXPECT_EQ(px(3, 0), 0x8000 | rgb15(20, 1, 2));  // raw: unmodulated, no blend without semi
    const SwTarget clipped = {&vram_->px[0][0], 1024, 512, 1, 5, 0, 10, 10};
    sw_plot_texel(clipped, 4, 0, 0x7FFF, 16, 16, 16, 0);
    EXPECT_EQ(px(4, 0), 0);
}

TEST_F(SwTest, BilinearCentreAloneTransparentBaseAndLoneOpaqueBase) {
    sw_texture_filter(1);
    px(64 + 10, 256 + 10) = rgb15(20, 0, 0);
    px(64 + 11, 256 + 10) = rgb15(0, 20, 0);
    px(64 + 10, 256 + 11) = rgb15(0, 0, 20);
    px(64 + 11, 256 + 11) = rgb15(20, 20, 20);
    // Exactly at the centre of texel (10, 10): fraction 128, no neighbour weight.
    EXPECT_EQ(sw_texel_bilinear(10.5f, 10.5f, page(2), 0, 0), rgb15(20, 0, 0));
    // Three quarters across: a quarter of the neighbour on each axis... weights 64 of 256.
    const uint16_t mixed = sw_texel_bilinear(10.75f, 10.5f, page(2), 0, 0);
    EXPECT_EQ(mixed, rgb15(15, 5, 0));
    // Base texel 0 at (20, 20): transparent even with opaque neighbours.
    px(64 + 21, 256 + 20) = 0x7FFF;
    EXPECT_EQ(sw_texel_bilinear(20.9f, 20.9f, page(2), 0, 0), 0);
    // Opaque base, three transparent neighbours: the base colour alone.
    px(64 + 30, 256 + 30) = 0x8000 | rgb15(7, 8, 9);
    EXPECT_EQ(sw_texel_bilinear(30.9f, 30.9f, page(2), 0, 0), 0x8000 | rgb15(7, 8, 9));
}

TEST_F(SwTest, FilteredSpriteClampsToItsTextureRectangle) {
    sw_texture_filter(1);
    for (int u = 0; u < 16; u++) px(64 + u, 256) = rgb15(10, 0, 0);
    px(64 + 16, 256) = rgb15(0, 31, 0);  // must never bleed in
    sw_draw_textured_rect(0, 0, 16, 1, 0, 0, 0, 0, page(2));
    EXPECT_EQ(sw_state()->filter_u_min, 0);
    EXPECT_EQ(sw_state()->filter_u_max, 15);
    for (int x = 0; x < 16; x++) EXPECT_EQ(px(x, 0), rgb15(10, 0, 0)) << x;
}

TEST_F(SwTest, RectangleClampBoxRules) {
    sw_texture_filter(1);
    struct Case { int u, w, lo, hi; };
    const Case cases[] = {{0, 16, 0, 15}, {20, -4, 17, 20}, {250, 10, 0, 255}, {5, 1, 5, 5}};
    for (const Case& c : cases) {
        sw_draw_textured_rect(600, 400, c.w > 0 ? c.w : 1, 1, c.u, 0, 0, 0, page(2));
        if (c.w < 0) sw_draw_textured_rect_scaled(600, 400, 4, 1, c.u, 0, c.u + c.w, 1, 0, 0, page(2));
        EXPECT_EQ(sw_state()->filter_u_min, c.lo) << c.u << " " << c.w;
        EXPECT_EQ(sw_state()->filter_u_max, c.hi) << c.u << " " << c.w;
    }
}

TEST_F(SwTest, TriangleClampBoxLeavesOutTheFarTexelOfAnAxisAlignedGradient) {
    sw_texture_filter(1);
    // u grows with x only, v with y only: both far ends are left out.
    sw_filter_clamp_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16);
    EXPECT_EQ(sw_state()->filter_u_min, 0);
    EXPECT_EQ(sw_state()->filter_u_max, 15);
    EXPECT_EQ(sw_state()->filter_v_min, 0);
    EXPECT_EQ(sw_state()->filter_v_max, 15);
    // Mirrored u (decreasing with x): the low end is raised instead.
    sw_filter_clamp_triangle(0, 0, 16, 0, 16, 0, 0, 0, 0, 16, 16, 16);
    EXPECT_EQ(sw_state()->filter_u_min, 1);
    EXPECT_EQ(sw_state()->filter_u_max, 16);
    // A range spanning more than one 256 block gives the whole page.
    sw_filter_clamp_triangle(0, 0, 200, 0, 16, 0, 300, 0, 0, 16, 200, 16);
    EXPECT_EQ(sw_state()->filter_u_min, 0);
    EXPECT_EQ(sw_state()->filter_u_max, 255);
}

TEST_F(SwTest, ShadedTexturedTriangleModulatesPerVertex) {
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) px(64 + u, 256 + v) = rgb15(20, 20, 20);
    const int c = 0x404040;  // 64 per channel: factor 8 halves the texel
    sw_draw_shaded_textured_triangle(0, 0, 0, 0, c, 8, 0, 8, 0, c, 0, 8, 0, 8, c, 0, 0, page(2), 0);
    EXPECT_EQ(px(1, 1), rgb15(10, 10, 10));
    sw_draw_shaded_textured_triangle(10, 0, 0, 0, c, 18, 0, 8, 0, c, 10, 8, 0, 8, c, 0, 0, page(2), 1);
    EXPECT_EQ(px(11, 1), rgb15(20, 20, 20));  // raw ignores the factors
}

TEST_F(SwTest, TexturedTriangleMapsTexelsAffinely) {
    for (int u = 0; u < 16; u++) px(64 + u, 256) = uint16_t(u + 1);
    // Screen x 0..15 maps to u 0..15 on row 0 (v = 0 along the top edge).
    sw_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, page(2));
    for (int x = 0; x < 16; x++) EXPECT_EQ(px(x, 0), x + 1) << x;
}

TEST_F(SwTest, PerspectiveWeightsBendTheTextureAlongASpan) {
    for (int u = 0; u < 16; u++) px(64 + u, 256) = uint16_t(u + 1);
    // The right vertex is four times as far: u = 4t / (1 - 0.75t) across row 0 (t = x / 16).
    sw_set_vertex_w(1, 1.0f, 0.25f, 1.0f);
    sw_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, page(2));
    EXPECT_EQ(sw_state()->persp_on, 0);  // one-shot
    struct Case { int x, u; };
    const Case cases[] = {{0, 0}, {4, 1}, {8, 3}, {12, 6}};  // 1.23, 3.2, 6.86 truncated
    for (const Case& c : cases) EXPECT_EQ(px(c.x, 0), c.u + 1) << c.x;
    // Under CPU authority the same call draws the affine mapping.
    sw_set_cpu_auth(1);
    sw_set_vertex_w(1, 1.0f, 0.25f, 1.0f);
    sw_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, page(2));
    EXPECT_EQ(px(8, 0), 9);
    sw_set_cpu_auth(0);
}
