// Host hooks that the save-state code, menus and the debug server call: save-state notices
// and the post-load input hold, scanlines, the FMV-skip query and the run-time setters.
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "app/host_hooks.h"
#include "app/host_settings.h"
#include "app/statics.h"
#include "input/osd.h"
#include "platform/clock.h"
#include "render_gl/render_gl.h"
#include "state/state.h"

namespace {

// Checks the host hooks through what they leave behind: the last toast, the post-load deadlines,
// the renderer options, the host settings and the rumble records. Those live in globals that
// outlast a test, so the fixture resets the hooks and renderer options both before and after each
// one. Most cases pair accepted values with refused ones and read the state back through a getter,
// to show that a refusal changed nothing.
class HostHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_hooks_reset();
        gl_renderer_options_reset();
    }
    void TearDown() override
    {
        host_hooks_reset();
        gl_renderer_options_reset();
        // The setters test turns these two on, so they are cleared here as well, or later tests in
        // the same process would start with them set.
        rewind_set_title_blocked(0);
        savestate_set_disabled(0);
    }
};

// Slots are counted from 0 by the caller and from 1 in the text, so slot 11 reads "slot 12". The
// hook returns the length of the text it showed.
TEST_F(HostHooks, SaveStateNoticesNameTheSlotFromOne)
{
    const struct {
        int is_load, slot, ok;
        const char* text;
    } cases[] = {
        {0, 0, 1, "Saved slot 1"},
        {1, 4, 1, "Loaded slot 5"},
        {1, 11, 0, "Load failed slot 12"},
        {0, 2, 0, "Save failed slot 3"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        // The toast counter is compared with its earlier value, so a repeated text would still be
        // told apart from a stale toast.
        const uint32_t before = osd_last_toast()->count;
        const int n = host_notify_savestate_result(c.is_load, c.slot, c.ok);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(n, int(std::string(c.text).size()));
        EXPECT_STREQ(osd_last_toast()->text, c.text);
        EXPECT_EQ(osd_last_toast()->ms, 2000u);
        EXPECT_EQ(osd_last_toast()->count, before + 1);
    }
    testing::internal::CaptureStderr();
    // The caller's own text is shown as given, without the 7 or the 9, and stays for 3000 ms
    // instead of 2000.
    host_notify_savestate_text(7, 9, "State from another version");
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(osd_last_toast()->text, "State from another version");
    EXPECT_EQ(osd_last_toast()->ms, 3000u);
}

// A failed load and a successful save must both leave the two deadlines at 0.
TEST_F(HostHooks, OnlyASuccessfulLoadStartsThePostLoadHold)
{
    uint64_t lo = 1, hi = 1;
    testing::internal::CaptureStderr();
    host_notify_savestate_result(1, 0, 0);
    host_notify_savestate_result(0, 0, 1);
    host_post_load_hold_deadlines(&lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    // The hook reads the clock itself, so the load is bracketed by two readings. A load at 1000 ms
    // gives deadlines of 1090 and 1700.
    const uint64_t before = platform_time_ms();
    host_notify_savestate_result(1, 3, 1);
    const uint64_t after = platform_time_ms();
    testing::internal::GetCapturedStderr();
    host_post_load_hold_deadlines(&lo, &hi);
    EXPECT_GE(lo, before + 90);
    EXPECT_LE(lo, after + 90);
    EXPECT_EQ(hi - lo, 610u);
}

TEST_F(HostHooks, ScanlineStrengthOutsideTheRangeIsKept)
{
    float strength = 0;
    EXPECT_EQ(host_scanlines_get(&strength), 0);
    EXPECT_FLOAT_EQ(strength, 0.5f);
    EXPECT_EQ(host_scanlines_set(1, 0.8f), 1);
    EXPECT_EQ(host_scanlines_set(0, 1.5f), 0);  // switched off, strength kept
    EXPECT_EQ(host_scanlines_get(&strength), 0);
    EXPECT_FLOAT_EQ(strength, 0.8f);
    EXPECT_EQ(gl_renderer_options()->scanlines, 0);
    EXPECT_FLOAT_EQ(gl_renderer_options()->scanline_strength, 0.8f);
    // The switch and the strength are handled separately: -0.1 is refused, yet the scanlines still
    // go on with the earlier 0.8.
    EXPECT_EQ(host_scanlines_set(1, -0.1f), 1);
    EXPECT_EQ(gl_renderer_options()->scanlines, 1);
    EXPECT_FLOAT_EQ(gl_renderer_options()->scanline_strength, 0.8f);
    EXPECT_EQ(host_scanlines_get(nullptr), 1);
}

TEST_F(HostHooks, FmvStateAndTheGameConfigurationPath)
{
    // These globals are put back by hand at the end. The checks in between are all EXPECTs, so a
    // failing one still reaches the restore.
    const HostSettings saved = g_host_settings;
    const std::string saved_path = g_app_game_config_path;
    g_host_settings.auto_skip_fmv = true;
    g_host_settings.fmv_skip_no_xa_hold = 6;
    g_host_settings.fmv_skip_total_table = 0x800A0000;
    g_host_settings.fmv_skip_movie_id = 0x800A0010;
    g_app_game_config_path.clear();
    int skip = 0, hold = 0, table = 0, movie = 0;
    const char* path = nullptr;
    host_fmv_state_get(&skip, &hold, &table, &movie, &path);
    EXPECT_EQ(skip, 1);
    EXPECT_EQ(hold, 6);
    // 0x800A0000 is above the largest int and comes out negative; the cast back to unsigned
    // recovers the address.
    EXPECT_EQ(uint32_t(table), 0x800A0000u);
    EXPECT_EQ(uint32_t(movie), 0x800A0010u);
    // An empty path is reported as the literal text "(null)", not as a null pointer.
    EXPECT_STREQ(path, "(null)");
    g_app_game_config_path = "/games/x/game.toml";
    host_fmv_state_get(nullptr, nullptr, nullptr, nullptr, &path);
    EXPECT_STREQ(path, "/games/x/game.toml");
    g_host_settings = saved;
    g_app_game_config_path = saved_path;
}

TEST_F(HostHooks, RunTimeSettersRefuseValuesOutsideTheirRange)
{
    EXPECT_EQ(host_texture_filter_mode(), -1);
    host_set_texture_filter(3);
    EXPECT_EQ(host_texture_filter_mode(), -1);
    host_set_texture_filter(2);
    EXPECT_EQ(host_texture_filter_mode(), 2);
    host_set_texture_filter(0);
    EXPECT_EQ(host_texture_filter_mode(), 0);

    EXPECT_EQ(host_allow_direct_hotkey(4), 0);
    EXPECT_EQ(host_allow_direct_hotkey(-1), 0);
    EXPECT_EQ(host_allow_direct_hotkey(0), 1);
    EXPECT_EQ(host_allow_direct_hotkey(3), 1);
    // Hotkeys 0 and 3 set bits 0 and 3, 1 + 8 = 9; the refused 4 and -1 leave no bit.
    EXPECT_EQ(host_direct_hotkey_mask(), 0x9u);

    EXPECT_EQ(host_set_auto_ui_size(2), 0);
    EXPECT_EQ(host_set_auto_ui_size(1), 1);
    EXPECT_EQ(host_set_auto_ui_size(0), 1);

    EXPECT_EQ(host_set_rewind_title_blocked(1), 1);
    EXPECT_TRUE(rewind_title_blocked());
    EXPECT_EQ(host_set_savestates_disabled(1), 1);
    EXPECT_TRUE(savestate_is_disabled());

    // Any nonzero value counts as on: 5 is returned as 1.
    EXPECT_EQ(host_set_smooth_60fps(5), 1);
    EXPECT_TRUE(g_host_settings.smooth_60fps);
    EXPECT_EQ(host_set_smooth_60fps(0), 0);
    EXPECT_FALSE(g_host_settings.smooth_60fps);
}

TEST_F(HostHooks, RumbleRequestsAreStampedAndLimited)
{
    // The request copies this counter into its record, which is how frame 41 is found below.
    host_frame_count = 41;
    EXPECT_EQ(host_rumble_request(2, 1, 10), 0);
    EXPECT_EQ(host_rumble_request(-1, 1, 10), 0);
    EXPECT_EQ(host_rumble_record(2), nullptr);
    EXPECT_EQ(host_rumble_request(1, 1, 400), 1);
    const HostRumbleRequest* r = host_rumble_record(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->small_on, 1);
    // A strength above the byte range is limited, not refused: 400 becomes 255.
    EXPECT_EQ(r->strength, 255);
    EXPECT_EQ(r->fresh, 1);
    EXPECT_EQ(r->frame, 41u);
    EXPECT_EQ(host_rumble_record(0)->fresh, 0);
    host_frame_count = 0;
}

}  // namespace
