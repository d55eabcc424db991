// The mod policy checks (their ranges, what they store and the lines they print), the
// widescreen state they apply to the widescreen engine and the GTE (the pre-boot latch, the
// field-of-view ratio, the mode choice, applying only changes).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/probe.h"
#include "geometry/gte.h"
#include "geometry/widescreen.h"
#include "mods/mod_policy.h"
#include "platform/env.h"

namespace {

// Checks the policy calls a mod makes by their three visible effects: the return value, the text
// printed, and what ends up in g_mod_policy or in the engine. The settings, the host values, the
// widescreen engine, the GTE ratio and the boot probe are all process-wide, so the fixture puts
// them back to a known state around each test. Calls that print run inside said(), which hands
// their output back for comparison. Tests of engine state either go through a policy call or write
// g_mod_policy directly and then run apply_widescreen_state(), and read the result back from the
// ws_ and gte_ getters.
class WidescreenPolicy : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override
    {
        // The order matters: reset() marks the boot point as reached, so the probe has to be
        // cleared after it.
        reset();
        probe_set_boot_reached(false);
    }
    static void reset()
    {
        // Assigning a fresh struct restores every field, including the applied_widescreen record
        // that decides whether a later apply counts as a change.
        g_mod_policy = ModPolicySettings{};
        g_mod_policy_host = ModPolicyHost{};
        ws_reset_all();
        ws_set_aspect_squash(4, 3);
        gte_set_fov_ratio(1, 1);
        // With the boot point reached the 4:3 latch does not hide the mode under test; tests that
        // need the earlier phase clear the probe themselves after this.
        probe_set_boot_reached(true);
    }
};

// What a call printed on standard output and standard error.
struct Said {
    std::string out, err;
};
// Runs f with both streams captured and returns the text. The return value of f is dropped, so
// callers check results inside the lambda or carry them out through a captured reference. Both
// captures must be ended here, because googletest allows one capture per stream at a time. A
// failed EXPECT inside f also prints to the captured output.
template <class F>
Said said(F&& f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Said s;
    s.out = testing::internal::GetCapturedStdout();
    s.err = testing::internal::GetCapturedStderr();
    return s;
}

TEST_F(WidescreenPolicy, FixedAndAdaptiveAspectRanges)
{
    struct Case {
        uint32_t num, den;
        bool ok;
    };
    // The limit is on the terms and not only on the ratio: 99:1 is accepted while 100:9, a far
    // narrower shape, is refused. 3:4 is refused for being narrower than 4:3, and a zero on either
    // side is refused too.
    for (const Case& c : {Case{4, 3, true}, Case{99, 1, true}, Case{16, 9, true}, Case{3, 4, false}, Case{0, 9, false},
                          Case{100, 9, false}, Case{9, 0, false}}) {
        // Set before each call so that both outcomes show: an accepted fixed aspect must clear it,
        // a refused one must leave it set.
        g_mod_policy.adaptive_aspect = true;
        bool ok = false;
        const Said s = said([&] { ok = mod_policy_fixed_display_aspect(c.num, c.den); });
        EXPECT_EQ(ok, c.ok) << c.num << ":" << c.den;
        const std::string term = std::to_string(c.num) + ":" + std::to_string(c.den);
        if (c.ok) {
            EXPECT_EQ(s.out, "korvinale: mod selected fixed display aspect " + term + "\n");
            EXPECT_EQ(g_mod_policy.display_aspect[0], c.num);
            EXPECT_FALSE(g_mod_policy.adaptive_aspect);
        } else {
            EXPECT_EQ(s.err, "korvinale: mod rejected invalid display aspect " + term + "\n");
            EXPECT_TRUE(g_mod_policy.adaptive_aspect) << "a refused aspect changed something";
        }
    }
    // The accepted 16:9 is still stored here, and the adaptive line prints the stored aspect as
    // its initial one, so the defaults are needed to get 4:3.
    reset();
    // Both terms zero means no upper limit and is stored as zero; a single zero, as in 0:9 below,
    // is an error.
    Said s = said([] { EXPECT_TRUE(mod_policy_adaptive_display_aspect(0, 0)); });
    EXPECT_EQ(s.out, "korvinale: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect "
                     "limit)\n");
    EXPECT_TRUE(g_mod_policy.adaptive_aspect);
    EXPECT_EQ(g_mod_policy.adaptive_max[0], 0u);
    s = said([] { EXPECT_TRUE(mod_policy_adaptive_display_aspect(21, 9)); });
    EXPECT_EQ(s.out, "korvinale: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n");
    s = said([] { EXPECT_FALSE(mod_policy_adaptive_display_aspect(0, 9)); });
    EXPECT_EQ(s.err, "korvinale: mod rejected invalid adaptive display aspect 0:9\n");
    // The 21 comes from the accepted call before the refused one, which must not overwrite it.
    EXPECT_EQ(g_mod_policy.adaptive_max[0], 21u);
}

TEST_F(WidescreenPolicy, PacingInterpolationAndDiscChecks)
{
    // Rate 0 is a valid request for no pacing, stored as a frame time of 0 ms with vsync off.
    Said s = said([] { EXPECT_TRUE(mod_policy_native_vblank_rate(0)); });
    EXPECT_EQ(s.out, "korvinale: mod selected uncapped native guest VBlank pacing\n");
    EXPECT_EQ(g_mod_policy.guest_frame_ms, 0.0);
    EXPECT_EQ(g_mod_policy.vsync, 0);
    // Vsync starts on so that the next two calls can be told apart: 60 keeps it, 61 turns it off.
    // The printed frame time is 1000 / 60 = 16.6667 ms.
    g_mod_policy.vsync = 1;
    s = said([] { EXPECT_TRUE(mod_policy_native_vblank_rate(60)); });
    EXPECT_EQ(g_mod_policy.vsync, 1) << "exactly 60 leaves vsync alone";
    EXPECT_EQ(s.out, "korvinale: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n");
    said([] { EXPECT_TRUE(mod_policy_native_vblank_rate(61)); });
    EXPECT_EQ(g_mod_policy.vsync, 0);
    for (uint32_t fps : {59u, 1001u}) {
        s = said([&] { EXPECT_FALSE(mod_policy_native_vblank_rate(fps)); });
        EXPECT_EQ(s.err, "korvinale: mod rejected invalid native VBlank rate " + std::to_string(fps) + " FPS\n");
    }

    reset();
    // Starts from renderer 0 to show that asking for interpolation moves the setting to renderer 1
    // by itself.
    g_mod_policy.renderer = 0;
    s = said([] { EXPECT_TRUE(mod_policy_interpolated_rate(0)); });
    EXPECT_EQ(g_mod_policy.vsync, 0);
    EXPECT_EQ(g_mod_policy.renderer, 1);
    EXPECT_EQ(g_mod_policy.interpolation, 1);
    EXPECT_NE(s.out.find("display-refresh presentation-only temporal blending"), std::string::npos) << s.out;
    s = said([] { EXPECT_TRUE(mod_policy_interpolation_blend(2)); });
    EXPECT_EQ(s.out, "korvinale: frame-interpolation blend = hold (render passes supply in-between frames)\n");
    said([] { EXPECT_FALSE(mod_policy_interpolation_blend(3)); });
    // Still the 2 of the accepted call; the refused 3 was not stored.
    EXPECT_EQ(g_mod_policy.interpolation_blend, 2u);
    said([] { EXPECT_FALSE(mod_policy_interpolation_source(2)); });
    said([] { EXPECT_FALSE(mod_policy_auto_skip_fmv(2)); });
    said([] { EXPECT_FALSE(mod_policy_bezel_artwork("")); });
    said([] { EXPECT_FALSE(mod_policy_bezel_artwork(nullptr)); });

    struct Disc {
        uint32_t divisor, budget;
        bool ok;
        int32_t stored_budget;
    };
    // The budget counts only with divisor 0: 0 with 256 stores 256, while 5 with 999 is accepted
    // but leaves the budget at -1. Divisor 0 with budget 0 is refused, as is divisor 1025.
    for (const Disc& d : {Disc{0, 0, false, -1}, Disc{1025, 0, false, -1}, Disc{0, 256, true, 256},
                          Disc{5, 999, true, -1}}) {
        // Without this the 256 stored by the third case would still be there when the fourth
        // expects -1.
        reset();
        s = said([&] { EXPECT_EQ(mod_policy_disc_speed(d.divisor, d.budget), d.ok) << d.divisor << "," << d.budget; });
        EXPECT_EQ(g_mod_policy.disc_instant_budget, d.stored_budget);
        // 0xFFFFFFFF is the unset divisor, which a refused call must leave in place.
        EXPECT_EQ(g_mod_policy.disc_speed_divisor, d.ok ? d.divisor : 0xFFFFFFFFu);
        if (!d.ok) {
            EXPECT_NE(s.err.find("korvinale: mod rejected disc speed"), std::string::npos);
        }
    }
    said([] { EXPECT_FALSE(mod_policy_load_acceleration(1025, 0)); });
    said([] { EXPECT_FALSE(mod_policy_controller_mode(2, 1)); });
    said([] { EXPECT_FALSE(mod_policy_controller_mode(0, 3)); });
    EXPECT_TRUE(mod_policy_controller_mode(1, 2));
    EXPECT_EQ(g_mod_policy.controller_mode[1], 2);
    mod_policy_reset_for_mods();
    EXPECT_EQ(g_mod_policy.controller_mode[1], -1);
    EXPECT_EQ(g_mod_policy.disc_instant_budget, -1);
}

// The mode from the aspect and the native-wide switch: 4:3 off, wider native wide when
// allowed, otherwise the projection with the squash, held off by the plug-in cull gate.
TEST_F(WidescreenPolicy, ModeChoice)
{
    struct Case {
        const char* what;
        uint32_t num, den;
        int32_t native_wide;
        bool cull_gate;
        int32_t mode;
        int32_t ratio_num, ratio_den;  // the engine's projection ratio, 3W:4H reduced (1:1 off it)
    };
    // The ratio is worked out from the aspect: 16:9 gives 3 x 16 : 4 x 9 = 48:36 = 4:3, and 21:9
    // gives 63:36 = 7:4. Native wide keeps 1:1 because it does not use the projection squash.
    const Case cases[] = {
        {"4:3", 4, 3, 1, false, k_ws_off, 1, 1},
        {"16:9 native wide", 16, 9, 1, false, k_ws_native_wide, 1, 1},
        {"16:9 projection", 16, 9, 0, false, k_ws_projection, 4, 3},
        {"21:9 projection", 21, 9, 0, false, k_ws_projection, 7, 4},
        {"projection held off", 16, 9, 0, true, k_ws_off, 1, 1},
    };
    for (const Case& c : cases) {
        reset();
        // Writing the fields directly skips the range check and its printed line, leaving only the
        // mode choice under test.
        g_mod_policy.display_aspect[0] = c.num;
        g_mod_policy.display_aspect[1] = c.den;
        g_mod_policy.native_wide = c.native_wide;
        ws_set_plugin_cull_gate(c.cull_gate);
        apply_widescreen_state();
        EXPECT_EQ(ws_mode(), c.mode) << c.what;
        EXPECT_EQ(g_mod_policy.applied_widescreen.mode, c.mode) << c.what;
        int32_t w = 0, h = 0;
        ws_aspect(&w, &h);
        // The engine is given the selected aspect even when the mode is off: the held-off case
        // still reports 16:9.
        EXPECT_EQ(w, int32_t(c.num)) << c.what;
        EXPECT_EQ(h, int32_t(c.den)) << c.what;
        int32_t n = 0, d = 0;
        ws_projection_ratio(&n, &d);
        EXPECT_EQ(n, c.ratio_num) << c.what;
        EXPECT_EQ(d, c.ratio_den) << c.what;
        EXPECT_EQ(mod_policy_native_wide_applied(), c.mode == k_ws_native_wide) << c.what;
        // The last case turns the gate on, so it is cleared here rather than left for whatever
        // runs next.
        ws_set_plugin_cull_gate(false);
    }
}

// Only a change reaches the engine; mod_policy_set_display_aspect applies afresh each time.
TEST_F(WidescreenPolicy, OnlyChangesReachTheEngine)
{
    Said s = said([] { EXPECT_TRUE(mod_policy_set_display_aspect(21, 9, 0)); });
    EXPECT_EQ(s.out, "korvinale: mod selected fixed display aspect 21:9\n");
    // The steps below only mean something from native wide, so the test stops here if that was not
    // reached.
    ASSERT_EQ(ws_mode(), k_ws_native_wide);
    // Something else configures the engine: an unchanged state is not applied again ...
    ws_configure(4, 3, 0, 0, k_ws_off);
    apply_widescreen_state();
    EXPECT_EQ(ws_mode(), k_ws_off);
    // ... while the check applies it afresh (and prints its line again).
    s = said([] { EXPECT_TRUE(mod_policy_set_display_aspect(21, 9, 0)); });
    EXPECT_EQ(s.out, "korvinale: mod selected fixed display aspect 21:9\n");
    EXPECT_EQ(ws_mode(), k_ws_native_wide);
    // So does switching native wide off and on.
    mod_policy_set_native_wide(0);
    EXPECT_EQ(ws_mode(), k_ws_projection);
    EXPECT_EQ(mod_policy_native_wide(), 0u);
    // Any nonzero value counts as on and reads back as 1.
    mod_policy_set_native_wide(5);
    EXPECT_EQ(mod_policy_native_wide(), 1u);
    EXPECT_EQ(ws_mode(), k_ws_native_wide);
    // A refused aspect changes nothing.
    s = said([] { EXPECT_FALSE(mod_policy_set_display_aspect(3, 4, 0)); });
    EXPECT_EQ(s.err, "korvinale: mod rejected invalid display aspect 3:4\n");
    EXPECT_EQ(g_mod_policy.display_aspect[0], 21u);
    // The adaptive form is the adaptive check alone.
    s = said([] { EXPECT_TRUE(mod_policy_set_display_aspect(0, 0, 1)); });
    EXPECT_TRUE(g_mod_policy.adaptive_aspect);
    EXPECT_EQ(g_mod_policy.display_aspect[0], 21u);
}

// Before the game's boot point the engine stays 4:3 whatever aspect is selected; the frame
// pump's step releases the latch once the boot point is reached.
TEST_F(WidescreenPolicy, PrebootLatchHoldsFourThree)
{
    // Must come before the aspect is selected, since that call applies the state and sets the
    // latch.
    probe_set_boot_reached(false);
    said([] { mod_policy_set_display_aspect(16, 9, 0); });
    EXPECT_TRUE(g_mod_policy.preboot_4_3);
    EXPECT_EQ(ws_mode(), k_ws_off);
    int32_t w = 0, h = 0;
    ws_aspect(&w, &h);
    // Cross-multiplied, so any multiple of 4:3 passes, such as 640:480.
    EXPECT_EQ(w * 3, h * 4);
    for (int frame = 0; frame < 3; ++frame) mod_policy_frame_widescreen();
    EXPECT_EQ(ws_mode(), k_ws_off);
    probe_set_boot_reached(true);
    // One step both clears the latch and applies the stored 16:9; the mod does not have to select
    // it again.
    mod_policy_frame_widescreen();
    EXPECT_FALSE(g_mod_policy.preboot_4_3);
    EXPECT_EQ(ws_mode(), k_ws_native_wide);
    ws_aspect(&w, &h);
    EXPECT_EQ(w, 16);
}

// The field-of-view ratio 1000 : (scale x 1000 + 0.5, at least 2; else 1), or 1:1 for the
// faithful scale and for scales that are not above 0 or not a number; before the boot point too.
TEST_F(WidescreenPolicy, FieldOfViewRatio)
{
    struct Case {
        double scale;
        uint32_t num, den;
    };
    // Worked through: 0.5 gives 500.5, cut to 500, and 0.0014 gives 1.9, which is below 2 and so
    // becomes 1. Scale 1.0 is expected as 1:1, not 1000:1000.
    const Case cases[] = {{0.5, 1000, 500},   {2.0, 1000, 2000}, {1.25, 1000, 1250},
                          {0.0014, 1000, 1},  {1.0, 1, 1},       {0.0, 1, 1},
                          {-2.0, 1, 1},       {std::numeric_limits<double>::quiet_NaN(), 1, 1}};
    for (const Case& c : cases) {
        reset();
        // Has to follow reset(), which marks the boot point as reached.
        probe_set_boot_reached(false);
        g_mod_policy_host.fov_scale = c.scale;
        apply_widescreen_state();
        uint32_t n = 0, d = 0;
        gte_fov_ratio(&n, &d);
        EXPECT_EQ(n, c.num) << c.scale;
        EXPECT_EQ(d, c.den) << c.scale;
    }
}

// The netplay split view's aspect preset at start-up: nothing outside netplay; the presets
// store their aspects without applying them.
TEST_F(WidescreenPolicy, SplitViewPresets)
{
    g_mod_policy_host.split_view = true;
    g_mod_policy_host.split_aspect_preset = 3;
    // The argument is the netplay flag: with 0 the split view and its preset are ignored, nothing
    // is printed and the local viewport stays off.
    Said s = said([] { mod_policy_apply_display_aspect(0); });
    EXPECT_EQ(s.out, "");
    EXPECT_FALSE(ws_local_viewport_on());
    s = said([] { mod_policy_apply_display_aspect(1); });
    EXPECT_TRUE(ws_local_viewport_on());
    // Preset 3 makes two selections in this order. The fixed one stores 16:9 and turns adaptive
    // off; the adaptive one then takes that 16:9 as its initial aspect, sets 21:9 as the limit and
    // turns adaptive on.
    EXPECT_EQ(s.out, "korvinale: mod selected fixed display aspect 16:9\n"
                     "korvinale: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n");
    EXPECT_TRUE(g_mod_policy.adaptive_aspect);
    EXPECT_EQ(ws_mode(), k_ws_off) << "the preset is not applied here";
    // Preset 4 follows the stored aspect in both runs below: 21:9 selects 21:9, and 16:9 selects
    // 16:9.
    g_mod_policy_host.split_aspect_preset = 4;
    g_mod_policy.display_aspect[0] = 21;
    g_mod_policy.display_aspect[1] = 9;
    s = said([] { mod_policy_apply_display_aspect(1); });
    EXPECT_EQ(s.out, "korvinale: mod selected fixed display aspect 21:9\n");
    // Only the first term changes; the 9 set above still serves as the second.
    g_mod_policy.display_aspect[0] = 16;
    s = said([] { mod_policy_apply_display_aspect(1); });
    EXPECT_EQ(s.out, "korvinale: mod selected fixed display aspect 16:9\n");
}

}  // namespace
