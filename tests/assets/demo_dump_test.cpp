// The demo's textures dumped from a run of its disc: the whole guest machine boots the test BIOS
// and the demo (interpreted), the GPU's dispatch layer reports every VRAM change and textured
// draw to the texture-pack hooks of a session opened with dumping on. Every PNG written decodes
// to the VRAM texels its key names, and the dumps scanned back as a pack give an index that
// finds each of them by its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/pack_session.h"
#include "assets/texture_image.h"
#include "gpu/gpu.h"
#include "guest_machine.h"
#include "pack_fixture.h"

namespace fs = std::filesystem;

#ifndef KORV_DEMO_DISC
TEST(DemoDump, DumpsDecodeToTheirTexelsAndScanBackAsAPack) { GTEST_SKIP() << "this build has no demo"; }
#else
namespace {

// What the hooks were told, and the upload snapshots the session's pack took.
struct DumpRun {
    std::map<const Source*, HdRect> sources;  // every snapshot seen, with its latest rectangle
    uint64_t cube_draws = 0;
};
DumpRun g_run;

const uint16_t* vram() { return gpu_vram_image(); }

void note_sources()
{
    TexturePackSession* s = hd_session();
    if (!s) return;
    for (const UploadRegion& r : s->pack_root->regions)
        if (r.source) g_run.sources[r.source.get()] = HdRect{r.source->x, r.source->y, r.source->w, r.source->h};
}

void observe(const HdHookCall& c)
{
    note_sources();
    if (std::string(c.fn) != "hd_on_textured_draw") return;
    DrawTextureArea area;
    const int32_t* a = c.a;
    // The cube's faces sample texels (0..63, 0..63) of page 10.
    if (hd_draw_area_build(uint32_t(a[0]), a[1], a[2], a[3], a[4], a[5], a[6], c.window, vram(), k_hd_vram_words, &area) &&
        area.page_x == 640 && area.page_y == 0 && area.u_hi > 8 && area.v_hi > 8 && area.u_hi < 64)
        ++g_run.cube_draws;
}

// Detaches the hooks, closes the session and the machine, however the test ends.
struct RunGuard {
    ~RunGuard()
    {
        hd_set_hook_observer(nullptr);
        hd_close_pack();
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
    g_run = DumpRun{};
    RunGuard guard;
    std::string error;
    ASSERT_TRUE(guest_machine_boot_disc(guest_image_path("testbios.rom"), KORV_DEMO_DISC, &error)) << error;
    char text[256] = "";
    ASSERT_TRUE(hd_open_pack((t / "pack").c_str(), false, true, text, sizeof text)) << text;
    hd_set_vram(vram());
    hd_set_hook_observer(observe);
    // Past the title (150 frames) and into the main screen's cube.
    for (int chunk = 0; chunk < 400 && g_run.cube_draws < 60; ++chunk) {
        const GuestRunStats st = guest_machine_run(2000000);
        ASSERT_TRUE(st.error.empty() || st.error == "instruction budget spent") << st.error << " at " << std::hex << st.pc;
    }
    hd_set_hook_observer(nullptr);
    note_sources();
    EXPECT_GE(g_run.cube_draws, 60u);
    HdDiag diag;
    hd_diag(&diag);
    EXPECT_EQ(diag.dump, 1) << diag.diagnostic;
    EXPECT_GE(diag.draw_queries, g_run.cube_draws);
    // Switching dumping off writes every pending dump.
    hd_set_dump(0);
    hd_diag(&diag);
    EXPECT_EQ(diag.dump, 0);
    EXPECT_STREQ(diag.diagnostic, "");
    const uint64_t queued = hd_session()->pack_root->dumps_queued;

    // Every dump: a key, a source the pack took whose VRAM still hashes to the key, and pixels
    // that are those texels.
    const std::vector<std::string> names = folder_names(t / "pack/dumps");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.size(), queued);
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
        for (const auto& [ptr, r] : g_run.sources)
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
