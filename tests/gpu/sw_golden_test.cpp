// Golden pictures of the software rasteriser: small command lists drawn at scale 1 and 2, the
// top-left 128 x 128 VRAM pixels (256 x 256 of the scaled VRAM at scale 2) compared with stored
// 15-bit dumps in tests/gpu/golden/<name>.raw (little-endian pixels, row after row); a PNG of
// each dump sits beside it for people to look at.
//
// KORV_UPDATE_GOLDEN=1 rewrites the stored dumps and PNGs from the current rasteriser; a mismatch
// writes <name>.actual.png into the test binary folder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <stb_image_write.h>

#include "platform/env.h"
#include "sw_fixture.h"

namespace {

constexpr int k_region = 128;

std::string golden_path(const std::string& name, const char* ext) {
    return std::string(KORV_SOURCE_DIR) + "/tests/gpu/golden/" + name + ext;
}

std::vector<uint16_t> capture(int scale) {
    const int n = k_region * scale;
    std::vector<uint16_t> out(size_t(n) * n);
    const SwState* s = sw_state();
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            out[size_t(y) * n + x] = scale == 1 ? s->vram[y * 1024 + x]
                                                : s->scaled_vram[size_t(y) * s->scaled_width + x];
    return out;
}

bool write_png(const std::string& path, const std::vector<uint16_t>& px, int n) {
    std::vector<uint8_t> rgb(px.size() * 3);
    for (size_t i = 0; i < px.size(); i++) {
        for (int c = 0; c < 3; c++) {
            const uint32_t v = (px[i] >> (5 * c)) & 31;
            rgb[i * 3 + c] = uint8_t((v << 3) | (v >> 2));
        }
    }
    return stbi_write_png(path.c_str(), n, n, 3, rgb.data(), n * 3) != 0;
}

bool read_raw(const std::string& path, std::vector<uint16_t>* px) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    std::fclose(f);
    px->resize(bytes.size() / 2);
    for (size_t i = 0; i < px->size(); i++) (*px)[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return true;
}

bool write_raw(const std::string& path, const std::vector<uint16_t>& px) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<uint8_t> bytes(px.size() * 2);
    for (size_t i = 0; i < px.size(); i++) {
        bytes[2 * i] = uint8_t(px[i]);
        bytes[2 * i + 1] = uint8_t(px[i] >> 8);
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Texture sources outside the compared region: a 4-bit page at column 512, an 8-bit page at
// column 576, a 15-bit page at column 640 (all at row 256) and their colour tables at row 480.
constexpr int k_page4 = 8 | 1 << 4 | 0 << 7;
constexpr int k_page8 = 9 | 1 << 4 | 1 << 7;
constexpr int k_page15 = 10 | 1 << 4 | 2 << 7;
constexpr int k_clut4_x = 512, k_clut8_x = 528, k_clut_y = 480;

void load_textures() {
    // CLUT 4: sixteen colours around the colour wheel, entry 0 transparent, entry 15 semi.
    uint16_t clut4[16];
    for (int i = 0; i < 16; i++) clut4[i] = rgb15((i * 2) & 31, (31 - i * 2) & 31, (i * 5) & 31);
    clut4[0] = 0;
    clut4[15] = 0x8000 | rgb15(31, 31, 0);
    sw_upload(k_clut4_x, k_clut_y, 16, 1, clut4);
    // CLUT 8: a 256-entry ramp.
    uint16_t clut8[256];
    for (int i = 0; i < 256; i++) clut8[i] = rgb15(i >> 3, (i * 3) & 31, 31 - (i >> 3));
    clut8[0] = 0;
    sw_upload(k_clut8_x, k_clut_y, 256, 1, clut8);
    // 4-bit texels: a 64 x 64 checker of diagonal stripes (16 VRAM columns).
    std::vector<uint16_t> t4(16 * 64);
    for (int v = 0; v < 64; v++)
        for (int c = 0; c < 16; c++) {
            uint16_t w = 0;
            for (int n = 0; n < 4; n++) w |= uint16_t(((c * 4 + n + v) / 4 & 15) << (4 * n));
            t4[v * 16 + c] = w;
        }
    sw_upload(512, 256, 16, 64, t4.data());
    // 8-bit texels: concentric squares (32 VRAM columns).
    std::vector<uint16_t> t8(32 * 64);
    for (int v = 0; v < 64; v++)
        for (int c = 0; c < 32; c++) {
            uint16_t w = 0;
            for (int n = 0; n < 2; n++) {
                const int u = c * 2 + n;
                const int d = std::max(std::abs(u - 32), std::abs(v - 32));
                w |= uint16_t(((d * 8) & 255) << (8 * n));
            }
            t8[v * 32 + c] = w;
        }
    sw_upload(576, 256, 32, 64, t8.data());
    // 15-bit texels: a colour gradient with a transparent hole and a semi-transparent band.
    std::vector<uint16_t> t15(64 * 64);
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++) {
            uint16_t p = rgb15(u / 2, v / 2, 31 - u / 2);
            if (std::abs(u - 32) < 6 && std::abs(v - 32) < 6) p = 0;
            if (v >= 48 && v < 52) p |= 0x8000;
            t15[v * 64 + u] = p;
        }
    sw_upload(640, 256, 64, 64, t15.data());
}

// Flat, shaded and textured triangles and quads; the sub-pixel hints affect only the scaled
// picture.
void scene_polygons() {
    sw_fill(0, 0, 128, 128, rgb15(2, 2, 6));
    sw_draw_flat_triangle(3, 2, 40, 9, 11, 37, rgb15(31, 16, 0));
    sw_set_vertex_subpixel(1, 0x2CC000, 0x28000, 0x3C8000, 0x2E4000, 0x314000, 0x4A8000);
    sw_draw_flat_triangle(45, 3, 60, 46, 49, 74, rgb15(0, 24, 31));  // hint replaces these
    sw_draw_shaded_triangle(70, 4, rgb15(31, 0, 0), 124, 20, rgb15(0, 31, 0), 80, 60,
                            rgb15(0, 0, 31));
    // A quad as two triangles sharing a diagonal.
    sw_draw_shaded_triangle(6, 50, rgb15(31, 31, 31), 44, 56, rgb15(31, 0, 31), 10, 90,
                            rgb15(0, 31, 31));
    sw_draw_shaded_triangle(44, 56, rgb15(31, 0, 31), 10, 90, rgb15(0, 31, 31), 41, 84,
                            rgb15(8, 8, 8));
    sw_set_modulation_color(128, 128, 128, 0);
    sw_draw_textured_triangle(60, 70, 0, 0, 122, 66, 63, 0, 70, 124, 0, 63, 0, 0, k_page15);
    sw_draw_shaded_textured_triangle(4, 96, 0, 0, 0x0080FF, 56, 94, 63, 0, 0xFF8000, 30, 126, 32,
                                     63, 0x808080, 0, 0, k_page15, 0);
    sw_set_vertex_w(1, 1.0f, 0.25f, 0.5f);
    sw_draw_textured_triangle(88, 92, 0, 0, 126, 96, 63, 8, 100, 127, 10, 63, 0, 0, k_page15);
}

// Every semi-transparency mode over a striped background, then mask set and mask check.
void scene_blend_mask() {
    for (int y = 0; y < 128; y += 8) sw_fill(0, y, 128, 4, rgb15(y / 4, 12, 31 - y / 4));
    for (int y = 4; y < 128; y += 8) sw_fill(0, y, 128, 4, rgb15(6, 20, 6));
    for (int mode = 0; mode < 4; mode++) {
        sw_set_semi_transparency(1, mode);
        sw_draw_rect(4 + mode * 30, 4, 26, 26, rgb15(24, 8, 16));
        sw_draw_flat_triangle(4 + mode * 30, 36, 30 + mode * 30, 36, 17 + mode * 30, 62,
                              rgb15(8, 31, 4));
        sw_set_modulation_color(128, 128, 128, 0);
        sw_draw_textured_rect(4 + mode * 30, 66, 26, 20, 10, 40, 0, 0, k_page15);  // semi band
    }
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(1, 0);
    sw_draw_rect(10, 90, 60, 20, rgb15(31, 31, 0));  // writes bit 15
    sw_set_mask_bits(0, 1);
    sw_draw_flat_triangle(0, 88, 120, 96, 40, 127, rgb15(0, 0, 31));  // must skip the masked rect
    sw_set_semi_transparency(1, 1);
    sw_draw_line(0, 127, 127, 80, rgb15(31, 0, 0));
    sw_set_mask_bits(0, 0);
    sw_set_semi_transparency(0, 0);
}

// CLUT 4-bit and 8-bit and 15-bit textures, with and without a texture window, triangles and
// sprites, modulated and raw.
void scene_textures() {
    sw_fill(0, 0, 128, 128, rgb15(4, 0, 4));
    sw_set_modulation_color(128, 128, 128, 0);
    sw_draw_textured_rect(2, 2, 60, 40, 0, 0, k_clut4_x, k_clut_y, k_page4);
    sw_draw_textured_rect(66, 2, 60, 40, 2, 12, k_clut8_x, k_clut_y, k_page8);
    sw_set_texture_window(28 | 28 << 5 | 4 << 10 | 4 << 15);  // 32 x 32 cells from texel (32, 32)
    sw_draw_textured_rect(2, 46, 60, 36, 0, 0, 0, 0, k_page15);
    sw_draw_textured_triangle(66, 46, 0, 0, 126, 50, 63, 4, 70, 82, 2, 63, k_clut4_x, k_clut_y,
                              k_page4);
    sw_set_texture_window(0);
    sw_set_modulation_color(200, 64, 128, 0);
    sw_draw_textured_triangle(2, 86, 0, 0, 60, 86, 63, 0, 2, 126, 0, 63, k_clut8_x, k_clut_y,
                              k_page8);
    sw_set_modulation_color(40, 40, 40, 1);  // raw: the colour is ignored
    sw_draw_textured_triangle(60, 86, 63, 0, 2, 126, 0, 63, 60, 126, 63, 63, k_clut8_x, k_clut_y,
                              k_page8);
    sw_set_modulation_color(128, 128, 128, 0);
    sw_draw_textured_rect_scaled(66, 86, 60, 40, 63, 0, 0, 63, 0, 0, k_page15);  // mirrored
}

// Lines and Gouraud lines, fills and copies that wrap around the VRAM edges into the region.
void scene_lines_fills_copies() {
    sw_fill(1000, 500, 40, 20, rgb15(10, 0, 20));  // wraps into (0..15, 0..7)
    sw_fill(20, 20, 30, 30, rgb15(31, 31, 31));
    for (int i = 0; i < 12; i++) {
        sw_draw_line(64, 64, 64 + (i % 4 - 2) * 20 + 3, 64 + (i / 4 - 1) * 30 - 1,
                     rgb15(i * 2, 31 - i * 2, 16));
    }
    sw_draw_shaded_line(0, 127, rgb15(31, 0, 0), 127, 100, rgb15(0, 0, 31));
    sw_draw_shaded_line(120, 0, rgb15(0, 31, 0), 100, 60, rgb15(31, 31, 0));
    sw_copy(20, 20, 90, 10, 30, 20);     // plain copy
    sw_copy(1010, 505, 60, 100, 24, 14); // source wraps on both axes
    sw_copy(25, 25, 28, 26, 16, 8);      // overlapping copy to the right and down
    sw_copy(5, 0, 1020, 510, 20, 6);     // destination wraps back into the region's corner
    sw_draw_rect(100, 100, 40, 40, rgb15(0, 20, 0));  // clipped at the region edge only
}

struct Scene {
    const char* name;
    void (*draw)();
};
const Scene k_scenes[] = {
    {"polygons", scene_polygons},
    {"blend_mask", scene_blend_mask},
    {"textures", scene_textures},
    {"lines_fills_copies", scene_lines_fills_copies},
};

class SwGoldenTest : public SwTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(SwGoldenTest, MatchesStoredDump) {
    const Scene& scene = k_scenes[std::get<0>(GetParam())];
    const int scale = std::get<1>(GetParam());
    sw_set_scale(scale);
    ASSERT_EQ(sw_get_scale(), scale);
    load_textures();
    scene.draw();
    const std::vector<uint16_t> got = capture(scale);
    const std::string name = std::string(scene.name) + "_s" + std::to_string(scale);
    const int n = k_region * scale;
    const char* update = platform_env_get("KORV_UPDATE_GOLDEN");
    if (update && update[0] == '1') {
        ASSERT_TRUE(write_raw(golden_path(name, ".raw"), got));
        ASSERT_TRUE(write_png(golden_path(name, ".png"), got, n));
        GTEST_SKIP() << "golden rewritten: " << name;
    }
    std::vector<uint16_t> want;
    ASSERT_TRUE(read_raw(golden_path(name, ".raw"), &want))
        << "missing golden " << golden_path(name, ".raw");
    ASSERT_EQ(want.size(), got.size());
    size_t diffs = 0, first = 0;
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i] && diffs++ == 0) first = i;
    if (diffs) {
        write_png(std::string(KORV_TEST_BINARY_DIR) + "/" + name + ".actual.png", got, n);
        FAIL() << name << ": " << diffs << " pixels differ, first at (" << first % n << ", "
               << first / n << "): got " << got[first] << ", want " << want[first];
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SwGoldenTest,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Values(1, 2)),
                         [](const auto& info) {
                             return std::string(k_scenes[std::get<0>(info.param)].name) + "_s" +
                                    std::to_string(std::get<1>(info.param));
                         });

// At scale 2 the 1x VRAM of every scene equals the scale-1 picture, except where sub-pixel
// hints moved a triangle (only the polygon scene uses them).
TEST_F(SwTest, OneXPictureDoesNotDependOnTheScale) {
    for (int i = 1; i < 4; i++) {
        std::memset(vram_.get(), 0, sizeof(VramImage));
        sw_set_scale(1);
        load_textures();
        k_scenes[i].draw();
        const std::vector<uint16_t> at1 = capture(1);
        std::memset(vram_.get(), 0, sizeof(VramImage));
        sw_init(vram_.get());
        sw_set_scale(2);
        load_textures();
        k_scenes[i].draw();
        EXPECT_EQ(capture(1), at1) << k_scenes[i].name;
        sw_init(vram_.get());
    }
}

}  // namespace
