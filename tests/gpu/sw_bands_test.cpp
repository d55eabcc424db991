// Row bands: primitives drawn into the scaled VRAM and the wide surfaces by several threads give
// the same picture, byte for byte, as one thread.
#include "sw_fixture.h"

namespace {

constexpr int k_page15 = 8 | 2 << 7;               // 15-bit page at column 512
constexpr int k_page8 = 12 | 1 << 4 | 1 << 7;      // 8-bit page at column 768, row 256
constexpr int k_page4 = 14 | 0 << 4 | 0 << 7;      // 4-bit page at column 896

void load_textures() {
    std::vector<uint16_t> tex(256 * 256);
    for (int v = 0; v < 256; v++)
        for (int u = 0; u < 256; u++) {
            uint16_t t = uint16_t((u >> 3) | ((v >> 3) << 5) | (((u ^ v) >> 3) & 31) << 10);
            if ((u * 7 + v * 3) % 23 == 0) t = 0;          // transparent texels
            if ((u + v) % 5 == 0) t = uint16_t(t | 0x8000);  // semi-transparent, masked
            tex[size_t(v) * 256 + u] = t;
        }
    sw_upload(512, 0, 256, 256, tex.data());
    std::vector<uint16_t> t8(128 * 256);
    for (size_t i = 0; i < t8.size(); i++) t8[i] = uint16_t(i * 2654435761u >> 16);
    sw_upload(768, 256, 128, 256, t8.data());
    sw_upload(896, 0, 64, 256, t8.data());
    std::vector<uint16_t> clut(256);
    for (int i = 0; i < 256; i++) clut[i] = uint16_t((i | (255 - i) << 7) ^ (i & 1) << 15);
    sw_upload(0, 500, 256, 1, clut.data());
}

// The benchmark's heavy frame: 40 x 40 cells of shaded, textured, shaded-textured and blended
// quads over a 320 x 240 screen, and a row of sprites.
void heavy_frame(int frame) {
    sw_set_modulation_color(128, 128, 128, 0);
    int cell = 0;
    for (int y = 0; y < 240; y += 40) {
        for (int x = 0; x < 320; x += 40, cell++) {
            const int x1 = x + 40, y1 = y + 40;
            switch ((cell + frame) & 3) {
            case 0:
                sw_draw_shaded_triangle(x, y, 0x001F, x1, y, 0x03E0, x, y1, 0x7C00);
                sw_draw_shaded_triangle(x1, y, 0x03E0, x, y1, 0x7C00, x1, y1, 0x7FFF);
                break;
            case 1:
                sw_draw_textured_triangle(x, y, 0, 0, x1, y, 63, 0, x, y1, 0, 63, 0, 0, k_page15);
                sw_draw_textured_triangle(x1, y, 63, 0, x, y1, 0, 63, x1, y1, 63, 63, 0, 0, k_page15);
                break;
            case 2:
                sw_draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x1, y, 80, 0, 0x4080FF, x, y1,
                                                 0, 80, 0xFF8040, 0, 500, k_page8, 0);
                sw_draw_shaded_textured_triangle(x1, y, 80, 0, 0x4080FF, x, y1, 0, 80, 0xFF8040, x1,
                                                 y1, 80, 80, 0x808080, 0, 500, k_page8, 0);
                break;
            default:
                sw_set_semi_transparency(1, cell & 3);
                sw_draw_textured_triangle(x, y, 0, 0, x1, y, 40, 0, x, y1, 0, 40, 0, 500, k_page8);
                sw_draw_textured_triangle(x1, y, 40, 0, x, y1, 0, 40, x1, y1, 40, 40, 0, 500, k_page8);
                sw_set_semi_transparency(0, 0);
                break;
            }
        }
    }
    for (int x = 0; x < 320; x += 16) sw_draw_textured_rect(x, 100, 16, 16, x, 0, 0, 0, k_page15);
}

// Primitives whose rows straddle the band edges in many ways: odd heights, one-row overlaps,
// tall thin and short wide shapes, flips, the scaled sprite, blending and the mask bits.
void straddling_primitives() {
    sw_set_modulation_color(100, 140, 200, 0);
    for (int i = 0; i < 12; i++) {
        const int y = 3 + i * 37, h = 9 + i * 5;
        sw_set_semi_transparency(i & 1, i & 3);
        sw_set_mask_bits(i % 3 == 0, i % 4 == 1);
        sw_draw_rect(10 + i * 3, y, 90, h, 0x1234 + i * 0x111);
        sw_draw_textured_rect(120, y + 1, 70, h, i * 9, i * 5, 0, 500, k_page8 | (i & 3) << 12);
        sw_draw_textured_rect_scaled(200, y, 51, h + 3, 5, 7, 200 - i, 90 + i, 0, 500, k_page4);
        sw_draw_flat_triangle(260, y, 330, y + h, 250, y + 2 * h, 0x7C1F ^ i);
        sw_draw_shaded_triangle(340, y - 4, 0x001F, 420, y + h / 2, 0x7FE0, 335, y + h + 11, 0x03FF);
        sw_draw_textured_triangle(430, y, 0, 0, 520, y + 1, 90, 3, 440, y + h + 7, 9, 80, 0, 0,
                                  k_page15);
        sw_draw_shaded_textured_triangle(530, y + h, 10, 70, 0x80FF80, 600, y - 3, 70, 0,
                                         0xFF8080, 610, y + 2 * h, 80, 90, 0x808080, 0, 500,
                                         k_page8, i & 1);
    }
    sw_set_mask_bits(0, 0);
    sw_set_semi_transparency(0, 0);
    sw_draw_rect(0, 0, 1024, 512, 0x2222);  // the whole target: every band
    sw_set_texture_window(3 | 2 << 5 | 1 << 10 | 1 << 15);
    sw_draw_textured_rect(700, 20, 200, 300, 0, 0, 0, 500, k_page8);
    sw_set_texture_window(0);
}

class SwBandsTest : public SwTest {
protected:
    void TearDown() override {
        sw_set_raster_threads(0);
        SwTest::TearDown();
    }
    // Draws `scene` at `scale` with `threads` drawing threads from a fresh VRAM; returns the 1x
    // VRAM followed by the scaled VRAM.
    std::vector<uint16_t> draw(void (*scene)(), int scale, int threads, uint64_t* banded) {
        std::memset(vram_.get(), 0, sizeof(VramImage));
        sw_set_raster_threads(threads);
        sw_set_scale(scale);
        sw_init(vram_.get());
        load_textures();
        const uint64_t before = sw_banded_primitives();
        scene();
        *banded = sw_banded_primitives() - before;
        const SwState* s = sw_state();
        std::vector<uint16_t> out(s->vram, s->vram + 1024 * 512);
        if (s->scaled_vram)
            out.insert(out.end(), s->scaled_vram,
                       s->scaled_vram + size_t(s->scaled_width) * s->scaled_height);
        return out;
    }
};

TEST_F(SwBandsTest, HeavySceneAtScaleFourIsTheSameWithAnyThreadCount) {
    auto scene = [] {
        for (int f = 0; f < 4; f++) heavy_frame(f);
    };
    uint64_t banded = 0;
    const std::vector<uint16_t> one = draw(scene, 4, 1, &banded);
    EXPECT_EQ(banded, 0u);
    for (int threads : {2, 3, 8}) {
        const std::vector<uint16_t> many = draw(scene, 4, threads, &banded);
        EXPECT_GT(banded, 100u) << threads;  // the big primitives were split
        ASSERT_EQ(many.size(), one.size());
        EXPECT_TRUE(many == one) << threads << " threads";
    }
}

TEST_F(SwBandsTest, PrimitivesAcrossBandEdgesAreTheSameWithAnyThreadCount) {
    for (int scale : {2, 3, 4}) {
        uint64_t banded = 0;
        const std::vector<uint16_t> one = draw(straddling_primitives, scale, 1, &banded);
        for (int threads : {2, 5}) {
            const std::vector<uint16_t> many = draw(straddling_primitives, scale, threads, &banded);
            EXPECT_GT(banded, 50u);
            ASSERT_EQ(many.size(), one.size());
            // Through plain pointers: the pictures hold millions of pixels, and unoptimised
            // element calls made this loop a fifth of the suite's samples under the sanitizers.
            const uint16_t* a = one.data();
            const uint16_t* b = many.data();
            size_t diffs = 0;
            for (size_t i = 0, n = one.size(); i < n; i++) diffs += a[i] != b[i];
            EXPECT_EQ(diffs, 0u) << "scale " << scale << ", " << threads << " threads";
        }
    }
}

// The wide surface is split too, with its own clip.
TEST_F(SwBandsTest, WideSurfaceIsTheSameWithAnyThreadCount) {
    std::vector<uint16_t> pictures[2];
    for (int k = 0; k < 2; k++) {
        std::memset(vram_.get(), 0, sizeof(VramImage));
        sw_set_raster_threads(k == 0 ? 1 : 3);
        sw_set_scale(2);
        sw_init(vram_.get());
        load_textures();
        sw_wide_configure(424, 52);
        sw_wide_set_params(1, 3, 8, 8);
        ASSERT_NE(sw_wide_select(0), nullptr);
        heavy_frame(1);
        straddling_primitives();
        const uint16_t* w = sw_wide_surface(0);
        pictures[k].assign(w, w + size_t(424 * 2) * 512 * 2);
        sw_wide_release();
        sw_wide_configure(0, 0);
    }
    EXPECT_TRUE(pictures[0] == pictures[1]);
}

TEST_F(SwBandsTest, ThreadCountSetting) {
    EXPECT_EQ(sw_set_raster_threads(1), 1);
    EXPECT_EQ(sw_raster_threads(), 1);
    EXPECT_EQ(sw_set_raster_threads(3), 0);  // resolved on the first split
    sw_set_scale(2);
    sw_draw_rect(0, 0, 200, 200, 0x1F);
    EXPECT_EQ(sw_raster_threads(), 3);
    EXPECT_EQ(sw_set_raster_threads(0), 0);
}

}  // namespace
