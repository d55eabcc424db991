// The demo's textures dumped from a run of its disc: the whole guest machine boots the test BIOS
// and the demo (interpreted), the GPU's dispatch layer reports every VRAM change and textured
// draw to the texture-pack hooks, and here those reports drive the dump code of a pack, as the
// texture-pack session does. Every PNG written decodes to the VRAM texels its key names, and the
// dumps scanned back as a pack give an index that finds each of them by its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/texture_image.h"
#include "gpu/gpu.h"
#include "guest_machine.h"
#include "pack_fixture.h"

namespace fs = std::filesystem;

#ifndef KORV_DEMO_DISC
TEST(DemoDump, DumpsDecodeToTheirTexelsAndScanBackAsAPack) { GTEST_SKIP() << "this build has no demo"; }
#else
namespace {

// What the hooks were told, and the pack they feed.
struct DumpRun {
    PackRoot* pack = nullptr;
    std::vector<HdRect> sources;  // every upload snapshot the pack took, as VRAM rectangles
    bool copy_pending = false;
    uint64_t uploads = 0, draws = 0, cube_draws = 0;
    std::string error;
};
DumpRun g_run;

const uint16_t* vram() { return gpu_vram_image(); }

void forget(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) return;
    if (w > 1024 || h > 512) hd_dump_reset(g_run.pack);
    else hd_dump_forget_rect(g_run.pack, uint32_t(x) & 1023, uint32_t(y) & 511, uint32_t(w), uint32_t(h));
}

// The pack side of the texture-pack hooks: masking, resets at the limits, copy pairing and the
// texture window, as the session's hooks do.
void observe(const AssetsInertCall& c)
{
    PackRoot* pack = g_run.pack;
    const std::string fn = c.fn;
    const int32_t* a = c.a;
    if (fn == "hd_on_vram_write" || fn == "hd_on_vram_fill") {
        forget(a[0], a[1], a[2], a[3]);
    } else if (fn == "hd_on_vram_upload") {
        if (a[2] < 1 || a[2] > 1024 || a[3] < 1 || a[3] > 512) return;
        ++g_run.uploads;
        if (a[2] == 1024 && a[3] == 512) {
            hd_dump_reset(pack);
            return;
        }
        if (hd_dump_on_upload(pack, uint32_t(a[0]) & 1023, uint32_t(a[1]) & 511, uint32_t(a[2]), uint32_t(a[3]), vram(),
                              k_hd_vram_words) == 1) {
            const UploadRegion& r = pack->regions.back();
            g_run.sources.push_back(HdRect{r.source->x, r.source->y, r.source->w, r.source->h});
        }
    } else if (fn == "hd_on_vram_copy_begin") {
        g_run.copy_pending = false;
        if (a[4] < 1 || a[4] > 1024 || a[5] < 1 || a[5] > 512) {
            hd_dump_reset(pack);
            return;
        }
        const uint32_t dx = uint32_t(a[2]) & 1023, dy = uint32_t(a[3]) & 511;
        g_run.copy_pending = hd_dump_on_copy_begin(pack, uint32_t(a[0]) & 1023, uint32_t(a[1]) & 511, dx, dy,
                                                   uint32_t(a[4]), uint32_t(a[5]), vram(), k_hd_vram_words) > 0;
        if (!g_run.copy_pending) hd_dump_forget_rect(pack, dx, dy, uint32_t(a[4]), uint32_t(a[5]));
    } else if (fn == "hd_on_vram_copy_end") {
        if (g_run.copy_pending) hd_dump_on_copy_end(pack, vram(), k_hd_vram_words);
        g_run.copy_pending = false;
    } else if (fn == "hd_on_textured_draw") {
        DrawTextureArea area;
        if (!hd_draw_area_build(uint32_t(a[0]), a[1], a[2], a[3], a[4], a[5], a[6], c.window, vram(), k_hd_vram_words,
                                &area))
            return;
        ++g_run.draws;
        // The cube's faces sample texels (0..63, 0..63) of page 10.
        if (area.page_x == 640 && area.page_y == 0 && area.u_hi > 8 && area.v_hi > 8 && area.u_hi < 64) ++g_run.cube_draws;
        char error[256] = "";
        if (hd_dump_on_textured_draw(pack, &area, a[7], error, sizeof error) < 0 && g_run.error.empty()) g_run.error = error;
    }
}

// Detaches the hooks from the pack and the machine from the bus, however the test ends.
struct RunGuard {
    ~RunGuard()
    {
        assets_inert_set_observer(nullptr);
        assets_inert_set_session(false, false);
        guest_machine_shutdown();
        g_run = DumpRun{};
    }
};

struct KeyCheck {
    ReplacementKey key{};
    std::string name;
};

TEST(DemoDump, DumpsDecodeToTheirTexelsAndScanBackAsAPack)
{
    if (!fs::exists(KORV_DEMO_DISC)) GTEST_SKIP() << "no demo disc at " << KORV_DEMO_DISC;
    TempFolder t("korv_demo_dump_");
    // Narrow textures too (the font's glyphs are 8 x 8), 15-bit ones (all of the demo's), and the
    // title's 16-word columns merged into one picture.
    t.write("pack/config.yaml",
            "DumpC16Textures: 1\nDumpTextureWidthThreshold: 8\nDumpTextureHeightThreshold: 8\n"
            "MaxVRAMWriteCoalesceWidth: 16\n");
    PackRootPtr pack = scan_ok(t / "pack");
    ASSERT_NE(pack, nullptr);
    g_run = DumpRun{};
    g_run.pack = pack.get();

    RunGuard guard;
    std::string error;
    ASSERT_TRUE(guest_machine_boot_disc(guest_image_path("testbios.rom"), KORV_DEMO_DISC, &error)) << error;
    assets_inert_set_session(true, true);
    assets_inert_set_observer(observe);
    // Past the title (150 frames) and into the main screen's cube.
    for (int chunk = 0; chunk < 400 && g_run.cube_draws < 60; ++chunk) {
        const GuestRunStats st = guest_machine_run(2000000);
        ASSERT_TRUE(st.error.empty() || st.error == "instruction budget spent") << st.error << " at " << std::hex << st.pc;
    }
    assets_inert_set_observer(nullptr);
    EXPECT_GE(g_run.cube_draws, 60u);
    EXPECT_TRUE(g_run.error.empty()) << g_run.error;
    char text[256] = "";
    ASSERT_EQ(hd_dump_finalize(pack.get(), text, sizeof text), 1) << text;

    // Every dump: a key, a source the pack took whose VRAM still hashes to the key, and pixels
    // that are those texels.
    const std::vector<std::string> names = folder_names(t / "pack/dumps");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.size(), pack->dumps_queued);
    std::vector<KeyCheck> keys;
    bool cube = false, font = false, title = false;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        KeyCheck k;
        k.name = name;
        ASSERT_TRUE(hd_parse_texture_name(name.c_str(), &k.key));
        ASSERT_EQ(k.key.format, k_hd_format_c16);
        ASSERT_EQ(k.key.kind, k_hd_kind_texupload);
        const HdRect* source = nullptr;
        for (const HdRect& r : g_run.sources)
            if (r.w == k.key.area_width && r.h == k.key.area_height &&
                hd_hash_vram_rect(vram(), k_hd_vram_words, uint16_t(r.x), uint16_t(r.y), uint16_t(r.w), uint16_t(r.h)) ==
                    k.key.texel_hash)
                source = &r;
        ASSERT_NE(source, nullptr) << "no upload with these texels";
        cube = cube || (source->x == 640 && source->y == 0 && source->w == 64 && source->h == 64);
        font = font || (source->x == 704 && source->y == 0 && source->w == 128 && source->h == 32);
        title = title || (source->x == 640 && source->y == 256 && source->w > 16);
        const std::string png = t.read("pack/dumps/" + name);
        TextureImage img;
        ASSERT_TRUE(hd_decode_image(reinterpret_cast<const uint8_t*>(png.data()), png.size(), 64ull << 20, &img, &error))
            << error;
        ASSERT_EQ(img.width, k.key.width);
        ASSERT_EQ(img.height, k.key.height);
        int wrong = 0;
        for (uint32_t v = 0; v < img.height; ++v)
            for (uint32_t u = 0; u < img.width; ++u) {
                const uint16_t c = vram()[(source->y + k.key.v + v) * 1024 + source->x + k.key.u + u];
                const uint8_t* p = &img.rgba[(size_t(v) * img.width + u) * 4];
                const uint8_t want[4] = {uint8_t(((c & 31) * 255 + 15) / 31), uint8_t((((c >> 5) & 31) * 255 + 15) / 31),
                                         uint8_t((((c >> 10) & 31) * 255 + 15) / 31),
                                         uint8_t(c == 0 ? 0 : ((c & 0x8000) && k.key.semi_transparent) ? 143 : 255)};
                if (std::memcmp(p, want, 4) != 0) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        keys.push_back(k);
    }
    EXPECT_TRUE(cube) << "the cube's texture was not dumped";
    EXPECT_TRUE(font) << "the font was not dumped";
    EXPECT_TRUE(title) << "the title picture was not dumped as one merged upload";

    // The dumps as a pack: every one found by its key and by its texel hash.
    fs::create_directories(t / "authored/replacements");
    for (const std::string& name : names) fs::copy_file(t / "pack/dumps/" + name, t / "authored/replacements/" + name);
    PackRootPtr authored = scan_ok(t / "authored");
    ASSERT_NE(authored, nullptr);
    EXPECT_EQ(authored->entries.size(), names.size());
    EXPECT_EQ(authored->ignored_count, 0u);
    for (const KeyCheck& k : keys) {
        const auto it = authored->key_index.find(hd_texture_key_string(k.key));
        ASSERT_NE(it, authored->key_index.end()) << k.name;
        EXPECT_EQ(fs::path(authored->entries[it->second].path).filename(), k.name);
        const auto& by_hash = authored->upload_index[k.key.format];
        ASSERT_EQ(by_hash.count(k.key.texel_hash), 1u) << k.name;
        const std::vector<uint32_t>& list = by_hash.at(k.key.texel_hash);
        EXPECT_NE(std::find(list.begin(), list.end(), it->second), list.end()) << k.name;
    }
}

} // namespace
#endif
