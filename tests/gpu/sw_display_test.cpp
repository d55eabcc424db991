// Software display output and the wide surfaces of native widescreen.
#include "sw_fixture.h"

namespace {
// Counts the calls of both classifiers below. It is shared by the tests, so a test that checks it
// must set it to 0 first.
int32_t g_hud_calls = 0;
// A result of 1 lets the wide surface stretch a sprite over its whole width.
int32_t classify_as_backdrop() {
    g_hud_calls++;
    return 1;
}
// A result of 0 leaves sprites at their own width, moved by the margin.
int32_t classify_as_scene() {
    g_hud_calls++;
    return 0;
}
}  // namespace

// Each 5-bit channel c becomes c << 3 | c >> 2, so 31 gives 255 and 16 gives 128 + 4 = 0x84. The
// low source bits hold red, which lands in bits 16 to 23 of the output. Alpha is 0xFF whatever bit
// 15 holds.
TEST_F(SwTest, HostPixelsExpandChannelsAndIgnoreTheMaskBit) {
    struct Case { uint16_t in; uint32_t out; };
    const Case cases[] = {{0x7FFF, 0xFFFFFFFF}, {0x8000, 0xFF000000}, {0x001F, 0xFFFF0000},
                          {0x03E0, 0xFF00FF00}, {0x7C00, 0xFF0000FF}, {0x0001, 0xFF080000},
                          {0x8010, 0xFF840000}};
    for (const Case& c : cases) {
        px(7, 9) = c.in;
        uint32_t out = 0;
        EXPECT_EQ(sw_render_display(&out, 4, 7, 9, 1, 1), 1);
        EXPECT_EQ(out, c.out) << std::hex << c.in;
    }
}

TEST_F(SwTest, DisplayWrapsColumnsAndHonoursPitch) {
    // Red alone encodes the column modulo 32, so each output pixel tells which column it came
    // from: 1020 gives 28, which expands to 0xE7.
    for (int x = 0; x < 1024; x++) px(x, 3) = uint16_t(x & 31);
    uint32_t out[2][10] = {};
    // The pitch is in bytes: 40 for a row of ten pixels, of which eight are written. The result is
    // the pixel count, 8 x 2 = 16.
    EXPECT_EQ(sw_render_display(&out[0][0], sizeof(out[0]), 1020, 3, 8, 2), 16);
    const int cols[] = {1020, 1021, 1022, 1023, 0, 1, 2, 3};
    for (int j = 0; j < 8; j++) {
        uint32_t r = cols[j] & 31;
        EXPECT_EQ(out[0][j], 0xFF000000u | ((r << 3) | (r >> 2)) << 16) << j;
    }
    EXPECT_EQ(out[0][8], 0u);  // nothing past the width
    // A zero width is answered with 0 pixels.
    EXPECT_EQ(sw_render_display(&out[0][0], 40, 0, 0, 0, 5), 0);
}

// Surface sizes follow the scale: 424 x 512 becomes 848 x 1024. The triangle's top row is 4 pixels
// wide, 8 after scaling, and so fills columns 64 to 71.
TEST_F(SwTest, WideSurfaceGeometryAndTriangleTranslation) {
    sw_set_scale(2);
    sw_wide_configure(424, 32);
    sw_set_hud_classifier(classify_as_scene);
    uint16_t* s = static_cast<uint16_t*>(sw_wide_select(0));
    ASSERT_NE(s, nullptr);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    // Vertex x 0 lands at column 64 (margin 32 times scale 2) of an 848 x 1024 surface.
    EXPECT_EQ(s[0 * 848 + 64], 0x7FFF);
    EXPECT_EQ(s[0 * 848 + 63], 0);
    EXPECT_EQ(s[0 * 848 + 71], 0x7FFF);
    EXPECT_EQ(s[0 * 848 + 72], 0);
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> dump(848 * 1024);
    // The capacity is counted in pixels, not bytes. One pixel too few, as tried below, gives 0
    // instead of a partial dump.
    EXPECT_EQ(sw_wide_dump_full(dump.data(), int32_t(dump.size()), &w, &h, 0), 848 * 1024);
    EXPECT_EQ(w, 848u);
    EXPECT_EQ(h, 1024u);
    EXPECT_EQ(dump[64], 0xFFFFFFFFu);
    EXPECT_EQ(sw_wide_dump_full(dump.data(), int32_t(dump.size()) - 1, &w, &h, 0), 0);
    sw_wide_release();
    // After the release s is still read, so this check needs the surface memory to outlive
    // sw_wide_release. Vertex x 100 would have landed at 2 * (100 + 32) = 264.
    sw_draw_flat_triangle(100, 0, 104, 0, 100, 4, 0x7FFF);
    EXPECT_EQ(s[0 * 848 + 2 * (100 + 32)], 0);  // released: not drawn on the surface
}

TEST_F(SwTest, WideCacheHoldsFourSurfaces) {
    sw_wide_configure(400, 20);
    for (int id = 0; id < 4; id++) EXPECT_NE(sw_wide_select(id * 100), nullptr) << id;
    // The ids 0, 100, 200 and 300 fill the cache. A fifth id gets null from both select and clear,
    // and no older surface is evicted for it.
    EXPECT_EQ(sw_wide_select(400), nullptr);
    EXPECT_EQ(sw_wide_clear(400, 0, 10, 1), nullptr);
    EXPECT_NE(sw_wide_select(300), nullptr);  // existing ids still answer
    // Same width: surfaces kept, margin moved.
    void* kept = sw_wide_select(0);
    sw_wide_configure(400, 40);
    EXPECT_EQ(sw_wide_select(0), kept);
    EXPECT_EQ(sw_state()->wide_margin, 40);
    // Off: everything freed.
    sw_wide_configure(0, 0);
    // Id 0 had a surface until now; with width 0 it can be neither found nor created again.
    EXPECT_EQ(sw_wide_select(0), nullptr);
    uint32_t out = 0;
    EXPECT_EQ(sw_render_wide_display(&out, 4, 0, 0, 1), 0);
}

// The last argument of the fill is a side mask: 3 paints both margins, 1 the left one. With margin
// 10 these are columns 0..9 and 90..99. Rows 5 and 6 are filled, so row 7 must keep the clear
// colour.
TEST_F(SwTest, WideFillSidesAndClear) {
    sw_wide_configure(100, 10);
    uint16_t* s = static_cast<uint16_t*>(sw_wide_clear(0, 0, 512, 0x0001));
    ASSERT_NE(s, nullptr);
    sw_wide_fill_sides(0, 5, 2, 0x7C00, 3);
    for (int x = 0; x < 100; x++) {
        const bool side = x < 10 || x >= 90;
        EXPECT_EQ(s[5 * 100 + x], side ? 0x7C00 : 0x0001) << x;
        EXPECT_EQ(s[7 * 100 + x], 0x0001) << x;
    }
    sw_wide_fill_sides(0, 8, 1, 0x03E0, 1);
    EXPECT_EQ(s[8 * 100 + 0], 0x03E0);
    EXPECT_EQ(s[8 * 100 + 99], 0x0001);
    // The width stays 100, so the surface is kept and s remains valid.
    sw_wide_configure(100, 0);  // margin 0: nothing to fill
    sw_wide_fill_sides(0, 9, 1, 0x03E0, 3);
    EXPECT_EQ(s[9 * 100 + 0], 0x0001);
    std::vector<uint32_t> out(100 * 2);
    // A pitch of 400 bytes holds exactly 100 pixels. The earlier side fill is still in the
    // picture, because changing the margin does not repaint the surface.
    EXPECT_EQ(sw_render_wide_display(out.data(), 400, 0, 5, 2), 200);
    EXPECT_EQ(out[0], 0xFF0000FFu);
    EXPECT_EQ(out[50], 0xFF080000u);
}

TEST_F(SwTest, BackdropStretchWidensSpritesAndFullWidthRectangles) {
    // The texture row must be opaque over all 256 columns, since a texel of 0 is transparent. The
    // sprite is 360 wide, so u runs past 255 and wraps; column 320 onwards in VRAM is not filled.
    for (int u = 0; u < 256; u++) px(64 + u, 256 + 1) = 0x7FFF;
    sw_wide_configure(424, 32);  // inner width 360
    uint16_t* s = static_cast<uint16_t*>(sw_wide_select(0));
    ASSERT_NE(s, nullptr);
    sw_set_hud_classifier(classify_as_backdrop);
    // Other tests may have moved the counter. From here one sprite must ask the classifier exactly
    // once.
    g_hud_calls = 0;
    sw_draw_textured_rect(0, 10, 360, 1, 0, 1, 0, 0, 1 | 1 << 4 | 2 << 7);
    EXPECT_EQ(g_hud_calls, 1);
    // Finds the outermost painted columns. They must be the surface's own edges, although a sprite
    // merely moved by the margin would cover 32..391.
    int first = -1, last = -1;
    for (int x = 0; x < 424; x++)
        if (s[10 * 424 + x]) {
            if (first < 0) first = x;
            last = x;
        }
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 423);
    // A full-width rectangle covers the whole surface whether or not the stretch applies.
    sw_set_hud_classifier(classify_as_scene);
    sw_draw_rect(0, 20, 360, 1, 0x001F);
    for (int x = 0; x < 424; x++) EXPECT_EQ(s[20 * 424 + x], 0x001F) << x;
    // Without the stretch a sprite is only translated by the margin.
    sw_draw_textured_rect(0, 30, 10, 1, 0, 1, 0, 0, 1 | 1 << 4 | 2 << 7);
    EXPECT_EQ(s[30 * 424 + 31], 0);
    EXPECT_EQ(s[30 * 424 + 32], 0x7FFF);
    EXPECT_EQ(s[30 * 424 + 41], 0x7FFF);
    EXPECT_EQ(s[30 * 424 + 42], 0);
}

TEST_F(SwTest, WideLinesAreTranslatedAndClippedToTheWideColumns) {
    sw_wide_configure(200, 20);
    // The last two values keep 5 columns clear at either edge, leaving 5..194 of 200.
    sw_wide_set_params(1, 0, 5, 5);
    uint16_t* s = static_cast<uint16_t*>(sw_wide_select(0));
    ASSERT_NE(s, nullptr);
    // Moved by the margin of 20, the line runs from -10 to 220 and would cover every column, so
    // the clip alone decides what is painted.
    sw_draw_line(-30, 3, 200, 3, 0x7FFF);
    for (int x = 0; x < 200; x++) EXPECT_EQ(s[3 * 200 + x] != 0, x >= 5 && x < 195) << x;
}

TEST_F(SwTest, WideTrianglesUseSubpixelPositionsOverTheIntegerOnes) {
    sw_wide_configure(200, 10);
    uint16_t* s = static_cast<uint16_t*>(sw_wide_select(0));
    ASSERT_NE(s, nullptr);
    // (2.5, 0), (6.5, 0), (2.5, 4) round to (3, 0), (7, 0), (3, 4), then move by the margin.
    sw_set_vertex_subpixel(1, 0x28000, 0, 0x68000, 0, 0x28000, 0x40000);
    sw_draw_flat_triangle(50, 50, 60, 50, 50, 60, 0x7FFF);
    EXPECT_EQ(s[12], 0);
    EXPECT_EQ(s[13], 0x7FFF);
    EXPECT_EQ(s[16], 0x7FFF);
    EXPECT_EQ(s[17], 0);
    // Column 60 is integer x 50 plus the margin, where the triangle would have appeared had the
    // integer vertices been used.
    EXPECT_EQ(s[50 * 200 + 60], 0);  // the integer vertices went to VRAM only
    EXPECT_EQ(px(50, 50), 0x7FFF);
}
