// The per-line VRAM dirty bitmap and the screen colour model.
#include <cstdlib>

#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/screen_color.h"
#include "gpu/vram_dirty.h"
#include "tests/support/temp_env.h"

namespace {
bool line_marked(uint32_t line) { return (vram_dirty_bitmap()[line >> 6] >> (line & 63)) & 1; }

class DirtyTest : public ::testing::Test {
protected:
    // Tracking is global state, so it is switched off again for whichever test runs next.
    void TearDown() override { vram_dirty_enable(false); }
};

TEST_F(DirtyTest, OffMeansEverythingCountsAsDirty) {
    vram_dirty_enable(false);
    // Clearing has no effect while tracking is off: a reader must then treat all 512 lines as
    // changed.
    vram_dirty_clear();
    EXPECT_EQ(vram_dirty_count(), 512u);
    EXPECT_TRUE(vram_dirty_any());
}

TEST_F(DirtyTest, EnableClearAndMark) {
    vram_dirty_enable(true);
    // Enabling starts with every line dirty, because nothing is known about earlier writes.
    EXPECT_EQ(vram_dirty_count(), 512u);
    vram_dirty_clear();
    EXPECT_EQ(vram_dirty_count(), 0u);
    EXPECT_FALSE(vram_dirty_any());
    // Rows wrap at the bottom of VRAM: 500 to 511 are 12 lines, and 0 to 7 are the other 8.
    vram_dirty_mark_rect(0, 500, 10, 20);
    EXPECT_EQ(vram_dirty_count(), 20u);
    EXPECT_TRUE(line_marked(500) && line_marked(511) && line_marked(0) && line_marked(7));
    EXPECT_FALSE(line_marked(8) || line_marked(499));
    // A rectangle of zero width and a run of zero rows both mark nothing.
    vram_dirty_mark_rect(0, 100, 0, 5);
    vram_dirty_mark_rows(200, 0);
    EXPECT_EQ(vram_dirty_count(), 20u);
    vram_dirty_mark_rows(511, 10);  // 511 and 0..8: only line 8 is new
    EXPECT_EQ(vram_dirty_count(), 21u);
    EXPECT_TRUE(line_marked(8));
    // The bitmap has no columns, so a rectangle one pixel wide marks its lines in full.
    vram_dirty_mark_rect(0, 0, 1, 512);
    EXPECT_EQ(vram_dirty_count(), 512u);
    vram_dirty_clear();
    vram_dirty_mark_all();
    EXPECT_EQ(vram_dirty_count(), 512u);
}

TEST_F(DirtyTest, StreamMarksTheLinesItWrites) {
    gpu_reset(1);
    vram_dirty_enable(true);
    // Cleared after the reset and the enabling, so that only the transfer below can mark lines.
    vram_dirty_clear();
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(300u << 16);
    gpu_write_gp0(0x00020001);
    gpu_write_gp0(0x00010001);
    EXPECT_EQ(vram_dirty_count(), 2u);
    EXPECT_TRUE(line_marked(300) && line_marked(301));
}

TEST(DirtyVerifySwitch, OnlyTheFirstCharacterCounts) {
    EnvChanges env;
    struct { const char* value; bool on; } cases[] = {
        {"1", true}, {"yes", true}, {"0", false}, {"01", false}, {"", false}, {nullptr, false},
    };
    for (const auto& c : cases) {
        env.set("PSX_NET_VRAM_DIRTY_VERIFY", c.value);
        // The switch is cached, so each new value needs a reload before it can be tested.
        vram_dirty_verify_reload();
        EXPECT_EQ(vram_dirty_verify_enabled(), c.on) << (c.value ? c.value : "unset");
    }
    // Read once: a later change is not seen without a reload.
    env.set("PSX_NET_VRAM_DIRTY_VERIFY", "1");
    EXPECT_FALSE(vram_dirty_verify_enabled());
    // Restored before the reload, so the cached switch matches the real environment again for
    // later tests.
    env.restore();
    vram_dirty_verify_reload();
}

TEST(ScreenColor, ModeNamesAreExact) {
    struct { const char* text; bool ok; int32_t mode; } cases[] = {
        {"raw", true, 0}, {"crt", true, 1}, {"composite", true, 2}, {"trinitron", true, 3},
        {"Trinitron", false, -1}, {"", false, -1}, {nullptr, false, -1},
    };
    for (const auto& c : cases) {
        // Starts at -1 to show that a rejected name leaves the output untouched.
        int32_t mode = -1;
        EXPECT_EQ(screen_color_mode_parse(c.text, &mode), c.ok) << (c.text ? c.text : "null");
        EXPECT_EQ(mode, c.mode);
    }
}

TEST(ScreenColor, BlackAndWhiteOfEachModel) {
    struct { int32_t mode; uint8_t black, white; } cases[] = {
        {k_screen_crt, 13, 246}, {k_screen_composite, 29, 244}, {k_screen_trinitron, 7, 249},
    };
    for (const auto& c : cases) {
        // The caller owns the table and has to free it.
        uint8_t* t = screen_color_lut_build(c.mode);
        ASSERT_NE(t, nullptr);
        uint8_t r, g, b;
        screen_color_lut_lookup(t, 0, &r, &g, &b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.black, c.black, c.black})) << c.mode;
        screen_color_lut_lookup(t, 0xFFFF, &r, &g, &b);  // bit 15 ignored
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.white, c.white, c.white})) << c.mode;
        screen_color_lut_free(t);
    }
    // Raw mode needs no table, so null is the normal answer here and not a failure.
    EXPECT_EQ(screen_color_lut_build(0), nullptr);
}

TEST(ScreenColor, EnvironmentOverridesTheConfiguredMode) {
    EnvChanges env;
    gpu_reset(1);
    // White in 15 bits: each channel is 31, and raw output shifts it to 31 x 8 = 248, or 0xF8.
    gpu_vram()->px[0][0] = 0x7FFF;
    DisplayArea a;
    ws_display_area(&a);
    env.set("PSX_SCREEN", nullptr);
    screen_color_set_mode(7);  // out of range: raw
    EXPECT_EQ(gpu_display_pixel_argb(&a, 0, 0), 0xFFF8F8F8u);
    screen_color_set_mode(k_screen_crt);
    EXPECT_EQ(gpu_display_pixel_argb(&a, 0, 0), 0xFFF6F6F6u);
    // A valid name in the environment beats the mode passed in: 0xF9 is 249, the trinitron white,
    // although crt is requested.
    env.set("PSX_SCREEN", "trinitron");
    screen_color_set_mode(k_screen_raw);
    screen_color_set_mode(k_screen_crt);
    EXPECT_EQ(gpu_display_pixel_argb(&a, 0, 0), 0xFFF9F9F9u);
    // Names are case-sensitive here too, so this one is ignored and the requested crt white, 246
    // or 0xF6, comes back.
    env.set("PSX_SCREEN", "Trinitron");
    screen_color_set_mode(k_screen_raw);
    screen_color_set_mode(k_screen_crt);
    EXPECT_EQ(gpu_display_pixel_argb(&a, 0, 0), 0xFFF6F6F6u);
    env.set("PSX_SCREEN", nullptr);
    screen_color_set_mode(k_screen_raw);
    EXPECT_EQ(gpu_display_pixel_argb(&a, 0, 0), 0xFFF8F8F8u);
}
}  // namespace
