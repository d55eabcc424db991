// Texture dumps from hand-made VRAM: 4-bit, 8-bit and 15-bit textures with their palettes,
// texture windows, page snapshots and the options that shape keys and pixels. Each case uploads
// a texture, draws it, finalises the pack and checks the one PNG written: its name is the key
// the test computes from the VRAM words, and its pixels are the texels the test expects.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assets/texture_image.h"
#include "pack_fixture.h"

namespace {

struct Upload {
    uint32_t x, y, w, h;
};

struct DumpCase {
    const char* what;
    const char* config;   // config.yaml (thresholds of 1 unless the case says otherwise)
    Upload upload;
    std::function<uint16_t(uint32_t x, uint32_t y)> texels;  // word at (x, y) of the upload
    uint32_t page_word;   // draw mode: page, depth
    uint32_t clut_x, clut_y;
    int u0, v0, u1, v1;   // texel bounds of the draw
    uint32_t window;      // texture-window word
    int semi;
    // What the dump must be: the key and the texels it covers.
    std::function<std::string(const TestVram&)> key;
    // Expected RGBA of texel (u, v) of the dump.
    std::function<uint32_t(const TestVram&, uint32_t u, uint32_t v)> pixel;
    uint32_t width, height;
};

uint8_t widen(uint32_t c) { return uint8_t((c * 255 + 15) / 31); }

// RGBA (as R | G << 8 | B << 16 | A << 24) of a colour under the dump's alpha rules.
uint32_t rgba_of(uint16_t c, bool semi, bool force_alpha = false)
{
    const uint32_t a = force_alpha ? 255 : c == 0 ? 0 : ((c & 0x8000) && semi) ? 143 : 255;
    return widen(c & 31) | uint32_t(widen((c >> 5) & 31)) << 8 | uint32_t(widen((c >> 10) & 31)) << 16 | a << 24;
}

std::string hex16(uint64_t v)
{
    char b[17];
    std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
    return b;
}

// Hash of the words of a VRAM rectangle.
uint64_t rect_hash(const TestVram& vram, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    return hd_hash_vram_rect(vram.data(), k_hd_vram_words, uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h));
}

const uint32_t k_clut4_x = 0, k_clut4_y = 480;   // a 16-entry palette
const uint32_t k_clut8_x = 256, k_clut8_y = 500; // a 256-entry palette

void put_palettes(TestVram* vram)
{
    for (uint32_t i = 0; i < 16; ++i) vram->at(k_clut4_x + i, k_clut4_y) = uint16_t(0x0421 * (i + 1) | (i & 1) << 15);
    for (uint32_t i = 0; i < 256; ++i) vram->at(k_clut8_x + i, k_clut8_y) = uint16_t(i * 0x0107 + 1);
}

// 4-bit texels using indices 2..9; 8-bit texels using 3..7.
uint16_t p4_word(uint32_t x, uint32_t y)
{
    uint16_t w = 0;
    for (uint32_t t = 0; t < 4; ++t) w |= uint16_t((2 + (x * 4 + t + y) % 8) << (4 * t));
    return w;
}
uint16_t p8_word(uint32_t x, uint32_t y) { return uint16_t((3 + (x + y) % 5) | (3 + (x + y + 1) % 5) << 8); }
uint16_t c16_word(uint32_t x, uint32_t y)
{
    if (x == 0 && y == 0) return 0x0000;         // transparent
    if (x == 1 && y == 0) return 0x8000;         // black, semi-transparent marker
    return uint16_t((x * 2) | (y * 2) << 5 | 7 << 10 | ((x + y) & 1) << 15);
}

std::vector<DumpCase> cases()
{
    const char* thresholds = "DumpTextureWidthThreshold: 1\nDumpTextureHeightThreshold: 1\nDumpC16Textures: 1\n";
    std::vector<DumpCase> out;

    // 4-bit, whole upload, palette range reduced to the indices used (2..9).
    out.push_back({"P4 reduced", thresholds, {640, 0, 16, 32}, p4_word, 10, k_clut4_x, k_clut4_y, 0, 0, 63, 31, 0, 0,
                   [](const TestVram& v) {
                       const uint64_t pal = hd_hash_texels(&v.words[k_clut4_y * 1024 + k_clut4_x + 2], 8);
                       return "texupload-P4-" + hex16(rect_hash(v, 640, 0, 16, 32)) + "-" + hex16(pal) +
                              "-16x32-0-0-64x32-P2-9";
                   },
                   [](const TestVram& v, uint32_t u, uint32_t y) {
                       const uint16_t word = v.words[y * 1024 + 640 + u / 4];
                       return rgba_of(v.words[k_clut4_y * 1024 + k_clut4_x + ((word >> (4 * (u % 4))) & 15)], false);
                   },
                   64, 32});

    // 8-bit, a part of the upload, semi-transparent.
    out.push_back({"P8 part", thresholds, {768, 256, 32, 16}, p8_word, 12 | 1 << 4 | 1 << 7, k_clut8_x, k_clut8_y, 8, 2,
                   39, 9, 0, 1,
                   [](const TestVram& v) {
                       const uint64_t pal = hd_hash_texels(&v.words[k_clut8_y * 1024 + k_clut8_x + 3], 5);
                       return "texupload-STP8-" + hex16(rect_hash(v, 768, 256, 32, 16)) + "-" + hex16(pal) +
                              "-32x16-8-2-32x8-P3-7";
                   },
                   [](const TestVram& v, uint32_t u, uint32_t y) {
                       const uint16_t word = v.words[(256 + 2 + y) * 1024 + 768 + 4 + u / 2];
                       return rgba_of(v.words[k_clut8_y * 1024 + k_clut8_x + ((word >> (8 * (u % 2))) & 255)], true);
                   },
                   32, 8});

    // 15-bit direct colour, semi-transparent: colour 0 is clear, bit 15 gives alpha 143.
    out.push_back({"C16 semi", thresholds, {512, 0, 16, 16}, c16_word, 8 | 2 << 7, 0, 0, 0, 0, 15, 15, 0, 1,
                   [](const TestVram& v) { return "texupload-STC16-" + hex16(rect_hash(v, 512, 0, 16, 16)) + "-16x16-0-0-16x16"; },
                   [](const TestVram& v, uint32_t u, uint32_t y) { return rgba_of(v.words[y * 1024 + 512 + u], true); },
                   16, 16});

    // A texture window folds the whole page onto texels 16..31 across and 8..15 down.
    const uint32_t window = 30 | 31 << 5 | 2 << 10 | 1 << 15;  // mask x 30, mask y 31, offset x 2, offset y 1
    out.push_back({"C16 window", thresholds, {512, 0, 32, 16}, c16_word, 8 | 2 << 7, 0, 0, 0, 0, 255, 255, window, 0,
                   [](const TestVram& v) { return "texupload-C16-" + hex16(rect_hash(v, 512, 0, 32, 16)) + "-32x16-16-8-16x8"; },
                   [](const TestVram& v, uint32_t u, uint32_t y) { return rgba_of(v.words[(8 + y) * 1024 + 512 + 16 + u], false); },
                   16, 8});

    // Palette reduction off: the full range and the hash of all 16 entries.
    out.push_back({"P4 full range", "DumpTextureWidthThreshold: 1\nDumpTextureHeightThreshold: 1\nReducePaletteRange: no\n",
                   {640, 0, 16, 32}, p4_word, 10, k_clut4_x, k_clut4_y, 0, 0, 63, 31, 0, 0,
                   [](const TestVram& v) {
                       const uint64_t pal = hd_hash_texels(&v.words[k_clut4_y * 1024 + k_clut4_x], 16);
                       return "texupload-P4-" + hex16(rect_hash(v, 640, 0, 16, 32)) + "-" + hex16(pal) +
                              "-16x32-0-0-64x32-P0-15";
                   },
                   [](const TestVram& v, uint32_t u, uint32_t y) {
                       const uint16_t word = v.words[y * 1024 + 640 + u / 4];
                       return rgba_of(v.words[k_clut4_y * 1024 + k_clut4_x + ((word >> (4 * (u % 4))) & 15)], false);
                   },
                   64, 32});

    // Page snapshots: the key names the texture page and hashes the drawn region.
    out.push_back({"P8 texpage", "DumpTextureWidthThreshold: 1\nDumpTextureHeightThreshold: 1\nDumpTexturePages: 1\n",
                   {768, 256, 32, 16}, p8_word, 12 | 1 << 4 | 1 << 7, k_clut8_x, k_clut8_y, 8, 2, 39, 9, 0, 0,
                   [](const TestVram& v) {
                       const uint64_t pal = hd_hash_texels(&v.words[k_clut8_y * 1024 + k_clut8_x + 3], 5);
                       return "texpage-P8-" + hex16(rect_hash(v, 772, 258, 16, 8)) + "-" + hex16(pal) +
                              "-128x256-8-2-32x8-P3-7";
                   },
                   [](const TestVram& v, uint32_t u, uint32_t y) {
                       const uint16_t word = v.words[(256 + 2 + y) * 1024 + 768 + 4 + u / 2];
                       return rgba_of(v.words[k_clut8_y * 1024 + k_clut8_x + ((word >> (8 * (u % 2))) & 255)], false);
                   },
                   32, 8});

    // The whole page, with every pixel opaque and no semi-transparency mark.
    out.push_back({"C16 full page, forced alpha",
                   "DumpTextureWidthThreshold: 1\nDumpTextureHeightThreshold: 1\nDumpTexturePages: 1\nDumpFullTexturePages: 1\n"
                   "DumpC16Textures: 1\nDumpTextureForceAlphaChannel: 1\n",
                   {512, 0, 16, 16}, c16_word, 8 | 2 << 7, 0, 0, 0, 0, 15, 15, 0, 1,
                   [](const TestVram& v) { return "texpage-C16-" + hex16(rect_hash(v, 512, 0, 256, 256)) + "-256x256-0-0-256x256"; },
                   [](const TestVram& v, uint32_t u, uint32_t y) { return rgba_of(v.words[y * 1024 + 512 + u], true, true); },
                   256, 256});
    return out;
}

TEST(DumpKeys, HandMadeVramGivesTheKeyAndTheTexels)
{
    for (const DumpCase& c : cases()) {
        SCOPED_TRACE(c.what);
        TempFolder t("korv_dump_");
        t.write("pack/config.yaml", c.config);
        PackRootPtr pack = scan_ok(t / "pack");
        ASSERT_NE(pack, nullptr);
        TestVram vram;
        put_palettes(&vram);
        vram.fill(c.upload.x, c.upload.y, c.upload.w, c.upload.h, c.texels);
        ASSERT_EQ(hd_dump_on_upload(pack.get(), c.upload.x, c.upload.y, c.upload.w, c.upload.h, vram.data(), k_hd_vram_words), 1);
        DrawTextureArea draw;
        ASSERT_TRUE(hd_draw_area_build(c.page_word, int32_t(c.clut_x), int32_t(c.clut_y), c.u0, c.v0, c.u1, c.v1, c.window,
                                       vram.data(), k_hd_vram_words, &draw));
        char error[256] = "";
        EXPECT_EQ(hd_dump_on_textured_draw(pack.get(), &draw, c.semi, error, sizeof error), 1) << error;
        // The same draw again records nothing new.
        EXPECT_EQ(hd_dump_on_textured_draw(pack.get(), &draw, c.semi, error, sizeof error), 0) << error;
        ASSERT_EQ(hd_dump_finalize(pack.get(), error, sizeof error), 1) << error;

        const std::string name = c.key(vram) + ".png";
        ASSERT_EQ(folder_names(t / "pack/dumps"), std::vector<std::string>{name});
        EXPECT_EQ(pack->dumps_queued, 1u);
        const std::string png = t.read("pack/dumps/" + name);
        TextureImage img;
        std::string decode_error;
        ASSERT_TRUE(hd_decode_image(reinterpret_cast<const uint8_t*>(png.data()), png.size(), 64ull << 20, &img, &decode_error))
            << decode_error;
        ASSERT_EQ(img.width, c.width);
        ASSERT_EQ(img.height, c.height);
        int wrong = 0;
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t u = 0; u < c.width; ++u) {
                const uint8_t* p = &img.rgba[(size_t(y) * c.width + u) * 4];
                const uint32_t got = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
                if (got != c.pixel(vram, u, y) && wrong++ < 3)
                    ADD_FAILURE() << "texel (" << u << ", " << y << "): " << std::hex << got << " != " << c.pixel(vram, u, y);
            }
        EXPECT_EQ(wrong, 0);
        // A scan of the dumps as replacements finds the texture by its key.
        t.write("again/replacements/" + name, png);
        PackRootPtr again = scan_ok(t / "again");
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->key_index.count(c.key(vram)), 1u);
    }
}

TEST(DumpKeys, RecordsThatAreNotDumped)
{
    TempFolder t("korv_dump_");
    PackRootPtr pack = scan_ok(t / "pack");  // default thresholds: 16 x 16
    ASSERT_NE(pack, nullptr);
    TestVram vram;
    put_palettes(&vram);
    vram.fill(640, 0, 16, 32, p4_word);
    ASSERT_EQ(hd_dump_on_upload(pack.get(), 640, 0, 16, 32, vram.data(), k_hd_vram_words), 1);
    char error[256] = "";
    // 12 texels across (3 words): recorded, not dumped.
    DrawTextureArea narrow = test_draw(vram, 0, 640, 0, 0, 0, 11, 31, k_clut4_x, k_clut4_y);
    EXPECT_EQ(hd_dump_on_textured_draw(pack.get(), &narrow, 0, error, sizeof error), 1);
    // A palette that is not on a 16-word boundary adds nothing.
    DrawTextureArea odd = test_draw(vram, 0, 640, 0, 0, 0, 63, 31, 8, k_clut4_y);
    EXPECT_EQ(hd_dump_on_textured_draw(pack.get(), &odd, 0, error, sizeof error), 0);
    // 15-bit draws are not recorded without DumpC16Textures.
    DrawTextureArea direct = test_draw(vram, 2, 512, 0, 0, 0, 15, 15);
    EXPECT_EQ(hd_dump_on_textured_draw(pack.get(), &direct, 0, error, sizeof error), 0);
    EXPECT_EQ(pack->pending_palette_records, 1u);
    EXPECT_EQ(hd_dump_finalize(pack.get(), error, sizeof error), 1) << error;
    EXPECT_TRUE(folder_names(t / "pack/dumps").empty());
    EXPECT_EQ(pack->dumps_queued, 0u);
}

TEST(DumpKeys, GrowingRecordIsDumpedAgainUnderItsNewKey)
{
    TempFolder t("korv_dump_");
    t.write("pack/config.yaml", "DumpC16Textures: 1\n");
    PackRootPtr pack = scan_ok(t / "pack");
    ASSERT_NE(pack, nullptr);
    TestVram vram;
    vram.fill(512, 0, 64, 64, c16_word);
    ASSERT_EQ(hd_dump_on_upload(pack.get(), 512, 0, 64, 64, vram.data(), k_hd_vram_words), 1);
    char error[256] = "";
    DrawTextureArea small = test_draw(vram, 2, 512, 0, 0, 0, 31, 31);
    DrawTextureArea large = test_draw(vram, 2, 512, 0, 0, 0, 47, 31);
    EXPECT_EQ(hd_dump_on_textured_draw(pack.get(), &small, 0, error, sizeof error), 1);
    EXPECT_EQ(hd_dump_checkpoint(pack.get(), error, sizeof error), 1);  // dumps 32 x 32, keeps the record
    EXPECT_EQ(hd_dump_on_textured_draw(pack.get(), &small, 0, error, sizeof error), 0);
    EXPECT_EQ(hd_dump_on_textured_draw(pack.get(), &large, 0, error, sizeof error), 1);
    // Semi-transparency alone changes a record too.
    EXPECT_EQ(hd_dump_on_textured_draw(pack.get(), &large, 1, error, sizeof error), 1);
    EXPECT_EQ(hd_dump_finalize(pack.get(), error, sizeof error), 1) << error;
    const std::string h = hex16(rect_hash(vram, 512, 0, 64, 64));
    EXPECT_EQ(folder_names(t / "pack/dumps"),
              (std::vector<std::string>{"texupload-C16-" + h + "-64x64-0-0-32x32.png",
                                        "texupload-STC16-" + h + "-64x64-0-0-48x32.png"}));
}

TEST(DumpKeys, DrawAreaFromGpuWords)
{
    TestVram vram;
    DrawTextureArea a;
    // Page 5 at y 256, 8-bit; no window.
    ASSERT_TRUE(hd_draw_area_build(5 | 1 << 4 | 1 << 7, 32, 400, 10, 20, 30, 40, 0, vram.data(), k_hd_vram_words, &a));
    EXPECT_EQ(a.page_x, 320);
    EXPECT_EQ(a.page_y, 256);
    EXPECT_EQ(a.depth, 1);
    EXPECT_EQ(a.u_lo, 10);
    EXPECT_EQ(a.u_hi, 30);
    EXPECT_EQ(a.v_lo, 20);
    EXPECT_EQ(a.v_hi, 40);
    HdRect r;
    ASSERT_TRUE(hd_draw_texel_rect(&a, &r));
    EXPECT_EQ(r.x, 320u + 5);
    EXPECT_EQ(r.y, 256u + 20);
    EXPECT_EQ(r.w, 11u);
    EXPECT_EQ(r.h, 21u);
    // A window whose mapping folds the range: every texel counts, not just the ends.
    ASSERT_TRUE(hd_draw_area_build(0, 0, 0, 6, 0, 9, 0, 1 | 0 << 10, vram.data(), k_hd_vram_words, &a));
    EXPECT_EQ(a.u_lo, 0);   // 8 and 9 fold to 0 and 1
    EXPECT_EQ(a.u_hi, 7);
    EXPECT_FALSE(hd_draw_area_build(3 << 7, 0, 0, 0, 0, 1, 1, 0, vram.data(), k_hd_vram_words, &a));  // depth 3
    EXPECT_FALSE(hd_draw_area_build(0, 0, 0, 0, 0, 256, 1, 0, vram.data(), k_hd_vram_words, &a));
    EXPECT_FALSE(hd_draw_area_build(0, 0, 0, 5, 0, 4, 1, 0, vram.data(), k_hd_vram_words, &a));
    // A 15-bit page that would run past VRAM's right edge is no texture draw.
    ASSERT_TRUE(hd_draw_area_build(15 | 2 << 7, 0, 0, 0, 0, 1, 1, 0, vram.data(), k_hd_vram_words, &a));
    EXPECT_FALSE(hd_draw_texel_rect(&a, &r));
}

} // namespace
