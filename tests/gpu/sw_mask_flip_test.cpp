// Textured draws keep the texel's bit 15 in the pixel they write (so that mask-checked draws
// later leave it alone), and sprites honour the x and y flips of the draw mode (GP0 E1h bits 12
// and 13). Both are checked end to end through GP0 commands on the GPU's own VRAM.
#include <initializer_list>

#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"

namespace {

class SwMaskFlipTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer_use_table(nullptr, k_renderer_software);
        sw_set_scale(1);
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000});
    }
    void TearDown() override { sw_set_scale(1); }
    void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    static void poke(int x, int y, uint16_t v) { gpu_vram()->px[y][x] = v; }
    static uint16_t px(int x, int y) { return gpu_vram()->px[y][x]; }
    static uint16_t spx(int x, int y) {
        const SwState* s = sw_state();
        return s->scaled_vram[size_t(y) * s->scaled_width + x];
    }
    static uint32_t xy(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }
};

// ---- Bit 15 of the texel ----

// One textured draw over a grey background, then a mask-checked red rectangle over the same
// place: the pixel must hold the texel's bit 15 (or the set-mask bit) and keep its colour.
TEST_F(SwMaskFlipTest, TexelBitFifteenIsWrittenAndProtectsThePixel) {
    enum Kind { k_sprite, k_flat_triangle, k_shaded_triangle };
    struct Case {
        const char* name;
        Kind kind;
        uint16_t texel;
        bool semi;      // command semi-transparent (blend mode 0)
        bool set_mask;  // E6h bit 0 while drawing the texel
        uint16_t drawn;     // pixel after the textured draw
        uint16_t after;     // pixel after the mask-checked red rectangle
    };
    const uint16_t grey = 10 | 10 << 5 | 10 << 10;
    const uint16_t red = 31;
    const Case cases[] = {
        {"sprite opaque texel", k_sprite, 0x0421, false, false, 0x0421, red},
        {"sprite masked texel", k_sprite, 0x8421, false, false, 0x8421, 0x8421},
        {"sprite black masked texel", k_sprite, 0x8000, false, false, 0x8000, 0x8000},
        {"sprite set-mask on opaque", k_sprite, 0x0421, false, true, 0x8421, 0x8421},
        {"sprite set-mask on masked", k_sprite, 0x8421, false, true, 0x8421, 0x8421},
        // Blend mode 0 of texel (2,2,2) over (10,10,10) gives (6,6,6); bit 15 comes from the
        // texel, not from the blend.
        {"sprite blended masked texel", k_sprite, 0x8842, true, false, 0x8000 | 0x18C6, 0x8000 | 0x18C6},
        {"sprite opaque texel, semi command", k_sprite, 0x0842, true, false, 0x0842, red},
        {"flat triangle masked texel", k_flat_triangle, 0x8421, false, false, 0x8421, 0x8421},
        {"flat triangle opaque texel", k_flat_triangle, 0x0421, false, false, 0x0421, red},
        {"shaded triangle masked texel", k_shaded_triangle, 0x8421, false, false, 0x8421, 0x8421},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000});
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) poke(100 + x, 50 + y, grey);
        for (int v = 0; v < 8; v++)
            for (int u = 0; u < 8; u++) poke(640 + u, v, c.texel);  // 15-bit page 10
        gp0({0xE6000000 | (c.set_mask ? 1u : 0u)});
        gp0({0xE1000000 | 10 | 2 << 7});
        const uint32_t semi = c.semi ? 0x02000000 : 0;
        const uint32_t page = uint32_t(10 | 2 << 7) << 16;
        switch (c.kind) {
        case k_sprite:  // raw texture, 8 x 8
            gp0({0x75808080 | semi, xy(100, 50), 0});
            break;
        case k_flat_triangle:  // raw textured quad 8 x 8
            gp0({0x2D808080 | semi, xy(100, 50), 0, xy(108, 50), page | 8, xy(100, 58), 8 << 8,
                 xy(108, 58), 8 << 8 | 8});
            break;
        case k_shaded_triangle:  // shaded textured quad at unchanged brightness
            gp0({0x3C808080 | semi, xy(100, 50), 0, 0x808080, xy(108, 50), page | 8, 0x808080,
                 xy(100, 58), 8 << 8, 0x808080, xy(108, 58), 8 << 8 | 8});
            break;
        }
        EXPECT_EQ(px(103, 53), c.drawn);
        EXPECT_EQ(px(107, 57), c.drawn);
        gp0({0xE6000002});                          // check mask, no set-mask
        gp0({0x600000FF, xy(100, 50), xy(9, 9)});  // red rectangle over it and one beyond
        EXPECT_EQ(px(103, 53), c.after);
        EXPECT_EQ(px(107, 57), c.after);
        EXPECT_EQ(px(108, 58), red);  // just outside the textured area: unprotected
    }
}

// The scaled VRAM keeps the bit in every pixel of the texel's block, so that mask-checked draws
// behave the same there.
TEST_F(SwMaskFlipTest, ScaledPixelsKeepTheTexelBitToo) {
    sw_set_scale(2);
    poke(640, 0, 0x8421);
    poke(641, 0, 0x0421);
    gp0({0xE1000000 | 10 | 2 << 7});
    gp0({0x65808080, xy(100, 50), 0, xy(2, 1)});
    for (int k = 0; k < 2; k++)
        for (int l = 0; l < 2; l++) {
            EXPECT_EQ(spx(200 + l, 100 + k), 0x8421);
            EXPECT_EQ(spx(202 + l, 100 + k), 0x0421);
        }
    gp0({0xE6000002, 0x600000FF, xy(100, 50), xy(2, 1)});
    EXPECT_EQ(spx(201, 101), 0x8421);
    EXPECT_EQ(spx(203, 101), 31);
    EXPECT_EQ(px(100, 50), 0x8421);
    EXPECT_EQ(px(101, 50), 31);
}

// ---- Sprite flips ----

// Reference texture of the flip cases: the texel at texture coordinate (u, v), never 0.
uint16_t ref_texel(int u, int v) { return uint16_t(1 + (u & 31) + ((v & 31) << 5)); }

// Lays out the reference texture in one of the three depths at texture page 10 (column 640,
// row 0) with the colour table of the CLUT modes at (0, 480). In the CLUT modes the index is
// (u + 3v) mod the table size and the table entry i is ref_texel of the coordinates that map to
// it; expected texels are computed through that same index rule below.
void load_depth(int depth) {
    VramImage* vram = gpu_vram();
    for (int v = 0; v < 256; v++)
        for (int x = 0; x < 256; x++) vram->px[v][640 + x] = 0;
    if (depth == 2) {
        for (int v = 0; v < 256; v++)
            for (int u = 0; u < 256; u++) vram->px[v][640 + u] = ref_texel(u, v);
        return;
    }
    const int per_word = depth == 1 ? 2 : 4, bits = 16 / per_word, entries = 1 << bits;
    for (int i = 0; i < entries; i++) vram->px[480][i] = uint16_t(0x4000 | i);
    for (int v = 0; v < 256; v++)
        for (int u = 0; u < 256; u++) {
            const int index = (u + 3 * v) % entries;
            vram->px[v][640 + u / per_word] |= uint16_t(index << (bits * (u % per_word)));
        }
}

uint16_t expected_texel(int depth, int u, int v) {
    u &= 255;
    v &= 255;
    if (depth == 2) return ref_texel(u, v);
    const int entries = depth == 1 ? 256 : 16;
    return uint16_t(0x4000 | ((u + 3 * v) % entries));
}

TEST_F(SwMaskFlipTest, SpritesHonourTheFlipBitsInEveryDepthAndWindow) {
    struct Case {
        const char* name;
        int depth;      // 0 4-bit, 1 8-bit, 2 15-bit
        int flips;      // bit 0 x, bit 1 y
        uint32_t window;  // E2h value
        int u, v, w, h;
    };
    const Case cases[] = {
        {"15-bit unflipped", 2, 0, 0, 20, 30, 6, 5},
        {"15-bit flip x", 2, 1, 0, 20, 30, 6, 5},
        {"15-bit flip y", 2, 2, 0, 20, 30, 6, 5},
        {"15-bit flip both", 2, 3, 0, 20, 30, 6, 5},
        {"15-bit flip x wraps below u 0", 2, 1, 0, 2, 30, 6, 3},
        {"8-bit flip x", 1, 1, 0, 41, 7, 7, 4},
        {"8-bit flip both", 1, 3, 0, 41, 7, 7, 4},
        {"4-bit flip x", 0, 1, 0, 13, 9, 9, 3},
        {"4-bit flip y", 0, 2, 0, 13, 9, 9, 3},
        // Window: mask 31 (x and y) keeps bits 0-2, offset 2 puts them into 16..23.
        {"15-bit flip both in a window", 2, 3, 31 | 31 << 5 | 2 << 10 | 2 << 15, 5, 5, 12, 12},
        {"8-bit flip x in a window", 1, 1, 31 | 2 << 10, 5, 5, 12, 2},
        {"4-bit flip y in a window", 0, 2, 31 << 5 | 1 << 15, 5, 5, 3, 12},
    };
    const int x0 = 300, y0 = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000});
        load_depth(c.depth);
        const uint32_t clut = (480u << 6) << 16;  // CLUT at (0, 480)
        gp0({0xE1000000 | 10 | uint32_t(c.depth) << 7 | uint32_t(c.flips) << 12});
        gp0({0xE2000000 | c.window});
        gp0({0x65808080, xy(x0, y0), clut | uint32_t(c.v) << 8 | uint32_t(c.u),
             xy(c.w, c.h)});
        const int mask_x = c.window & 31, mask_y = (c.window >> 5) & 31;
        const int off_x = (c.window >> 10) & 31, off_y = (c.window >> 15) & 31;
        for (int i = 0; i < c.h; i++)
            for (int j = 0; j < c.w; j++) {
                int u = (c.flips & 1) ? c.u - j : c.u + j;
                int v = (c.flips & 2) ? c.v - i : c.v + i;
                u &= 255;
                v &= 255;
                u = (u & ~(mask_x * 8)) | ((off_x & mask_x) * 8);
                v = (v & ~(mask_y * 8)) | ((off_y & mask_y) * 8);
                ASSERT_EQ(px(x0 + j, y0 + i), expected_texel(c.depth, u, v))
                    << "pixel (" << j << ", " << i << ")";
            }
        EXPECT_EQ(px(x0 + c.w, y0), 0);
        EXPECT_EQ(px(x0, y0 + c.h), 0);
    }
}

// The fixed-size sprites flip too, and at scale 2 every texel of the flipped sprite becomes its
// 2 x 2 block: column j of the scaled sprite shows texel u - j / 2.
TEST_F(SwMaskFlipTest, FixedSizeSpriteFlipsAtScaleTwo) {
    sw_set_scale(2);
    load_depth(2);
    gpu_reset(0);
    gp0({0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000});
    gp0({0xE1000000 | 10 | 2 << 7 | 1 << 12});
    gp0({0x74808080, xy(50, 40), 20u << 8 | 100u});  // 8 x 8 from (100, 20)
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < 16; j++)
            ASSERT_EQ(spx(100 + j, 80 + i), ref_texel(100 - j / 2, 20 + i / 2)) << j << "," << i;
    for (int j = 0; j < 8; j++) EXPECT_EQ(px(50 + j, 40), ref_texel(100 - j, 20));
}

// The flips belong to the draw mode: polygons ignore them, a new E1h without them turns them
// off, and a GPU reset clears them; GPUSTAT does not show them.
TEST_F(SwMaskFlipTest, FlipsLastUntilTheNextDrawModeAndSkipPolygons) {
    load_depth(2);
    gp0({0xE1000000 | 10 | 2 << 7 | 3 << 12});
    EXPECT_EQ(gpu_read_status() & 0x1FFF, 10u | 2u << 7);
    const uint32_t page = uint32_t(10 | 2 << 7) << 16;
    // A raw textured quad from u 20: the flip bits of E1h leave it unflipped.
    gp0({0x2D808080, xy(10, 10), 20, xy(14, 10), page | 24, xy(10, 11), 1 << 8 | 20,
         xy(14, 11), 1 << 8 | 24});
    for (int j = 0; j < 4; j++) EXPECT_EQ(px(10 + j, 10), ref_texel(20 + j, 0));
    gp0({0xE1000000 | 10 | 2 << 7});
    gp0({0x65808080, xy(10, 20), 20, xy(4, 1)});
    for (int j = 0; j < 4; j++) EXPECT_EQ(px(10 + j, 20), ref_texel(20 + j, 0));
    gp0({0xE1000000 | 10 | 2 << 7 | 1 << 12});
    gpu_reset(0);
    gp0({0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000});
    // After the reset only a textured polygon chooses page 10 again; the flip stays off.
    gp0({0x2D808080, xy(10, 40), 20, xy(14, 40), page | 24, xy(10, 41), 1 << 8 | 20,
         xy(14, 41), 1 << 8 | 24});
    gp0({0x65808080, xy(10, 30), 20, xy(4, 1)});
    for (int j = 0; j < 4; j++) EXPECT_EQ(px(10 + j, 30), ref_texel(20 + j, 0));
}

}  // namespace
