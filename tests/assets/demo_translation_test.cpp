// A translation table for the demo's HUD text, made in the test: its VRAM patch turns the font's
// "K" into an "X" once the game uploads the font, so "KORVINALE DEMO" is drawn as "XORVINALE
// DEMO"; the whole guest machine boots the test BIOS and the demo (interpreted).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/translation.h"
#include "gpu/gpu.h"
#include "guest_machine.h"
#include "pack_fixture.h"

namespace fs = std::filesystem;

#ifndef KORV_DEMO_DISC
TEST(DemoTranslation, FontPatchChangesTheHudGlyph) { GTEST_SKIP() << "this build has no demo"; }
#else
namespace {

constexpr uint32_t k_font_x = 704;  // the demo's font: 16 x 4 glyphs of 8 x 8

// The 8 x 8 pixels of a glyph of the demo's font in VRAM.
std::vector<uint16_t> glyph(char c)
{
    const uint32_t i = uint32_t(c - 32), x = k_font_x + (i & 15) * 8, y = (i >> 4) * 8;
    std::vector<uint16_t> out;
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t col = 0; col < 8; ++col) out.push_back(gpu_vram_image()[(y + r) * 1024 + x + col]);
    return out;
}

std::string hex_pixels(const std::vector<uint16_t>& px)
{
    std::string out;
    char b[8];
    for (uint16_t p : px) {
        std::snprintf(b, sizeof b, "%02x%02x", p & 255, p >> 8);
        out += b;
    }
    return out;
}

// Boots the demo and runs until the font is in VRAM ("K" has pixels).
bool boot_to_font(std::string* error)
{
    if (!guest_machine_boot_disc(guest_image_path("testbios.rom"), KORV_DEMO_DISC, error)) return false;
    for (int chunk = 0; chunk < 200; ++chunk) {
        guest_machine_run(2000000);
        for (uint16_t p : glyph('K'))
            if (p) return true;
    }
    *error = "the font never reached VRAM";
    return false;
}

struct Guard {
    ~Guard()
    {
        guest_machine_shutdown();
        xlate_reset_for_tests();
    }
};

TEST(DemoTranslation, FontPatchChangesTheHudGlyph)
{
    if (!fs::exists(KORV_DEMO_DISC)) GTEST_SKIP() << "no demo disc at " << KORV_DEMO_DISC;
    Guard guard;
    xlate_reset_for_tests();
    std::string error;
    ASSERT_TRUE(boot_to_font(&error)) << error;
    const std::vector<uint16_t> k = glyph('K'), x = glyph('X');
    ASSERT_NE(k, x);
    guest_machine_shutdown();

    TempFolder t("korv_demo_xlate_");
    const uint32_t i = uint32_t('K' - 32);
    char table[8192];
    std::snprintf(table, sizeof table, "[[vram_patch]]\nx = %u\ny = %u\nw = 8\nh = 8\nsrc_hex = \"%s\"\nen_hex = \"%s\"\n",
                  k_font_x + (i & 15) * 8, (i >> 4) * 8, hex_pixels(k).c_str(), hex_pixels(x).c_str());
    t.write("translations/hud.toml", table);
    t.write("translations/broken.toml", "[[vram_patch]\n");
    testing::internal::CaptureStderr();
    xlate_init(t.path.c_str(), "en");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("broken.toml: not valid TOML"), std::string::npos) << log;
    EXPECT_NE(log.find("1 vram-patches"), std::string::npos) << log;
    ASSERT_TRUE(boot_to_font(&error)) << error;
    EXPECT_EQ(glyph('K'), x) << "the HUD's K was not replaced";
    EXPECT_EQ(glyph('X'), x);
    char out[1024];
    xlate_command("vpatch", out, sizeof out);
    EXPECT_NE(std::string(out).find("\"applied\":1"), std::string::npos) << out;
}

}  // namespace
#endif
