// Every mod policy check as one table: the values asked for, whether the check accepts them,
// and the exact line it prints (acceptances on standard output, rejections on standard error,
// some acceptances silent); a refused request changes nothing. Also env_uint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "mods/mod_policy.h"
#include "render_gl/gl_present_hr.h"

namespace {

// Serves the tests through its address: a non-null callback for the presentation check to accept,
// and a known pointer to compare with the stored one. The returned 1 is not examined here.
uint32_t answer_mode(const void*) { return 1; }

// One row is one request with its full visible effect. The request sits in a lambda so that it
// runs inside the loop, after the policy is reset and both streams are being captured, not while
// the table is built.
struct PolicyCase {
    const char* what;
    std::function<bool()> call;
    bool accepted;
    // An empty string here or in err is a real expectation: that stream must stay silent. A
    // message sent to the wrong stream therefore fails twice.
    const char* out;  // exact standard output
    const char* err;  // exact standard error
};

TEST(ModPolicyLines, EveryCheckPrintsExactlyItsLine)
{
    // Several rows sit on both sides of a limit: 1000 is an accepted VBlank rate while 1001 is
    // refused as an interpolated one, release frames stop between 60 and 61, and the disc divisor
    // between 1024 and 1025. Derived text is pinned too: 120 FPS gives 1000 / 120 = 8.3333 ms. The
    // value 0xFFFFFFFF must print as -1, so the message shows the number as signed.
    const PolicyCase cases[] = {
        {"fixed 16:9", [] { return mod_policy_fixed_display_aspect(16, 9); }, true,
         "korvinale: mod selected fixed display aspect 16:9\n", ""},
        {"fixed 4:5", [] { return mod_policy_fixed_display_aspect(4, 5); }, false, "",
         "korvinale: mod rejected invalid display aspect 4:5\n"},
        {"adaptive 21:9", [] { return mod_policy_adaptive_display_aspect(21, 9); }, true,
         "korvinale: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n", ""},
        {"adaptive 0:0", [] { return mod_policy_adaptive_display_aspect(0, 0); }, true,
         "korvinale: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n", ""},
        {"adaptive 100:1", [] { return mod_policy_adaptive_display_aspect(100, 1); }, false, "",
         "korvinale: mod rejected invalid adaptive display aspect 100:1\n"},
        {"vblank 0", [] { return mod_policy_native_vblank_rate(0); }, true,
         "korvinale: mod selected uncapped native guest VBlank pacing\n", ""},
        {"vblank 120", [] { return mod_policy_native_vblank_rate(120); }, true,
         "korvinale: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n", ""},
        {"vblank 1000", [] { return mod_policy_native_vblank_rate(1000); }, true,
         "korvinale: mod selected native guest VBlank pacing at 1000 FPS (1.0000 ms/frame)\n", ""},
        {"vblank 30", [] { return mod_policy_native_vblank_rate(30); }, false, "",
         "korvinale: mod rejected invalid native VBlank rate 30 FPS\n"},
        {"interpolated 144", [] { return mod_policy_interpolated_rate(144); }, true,
         "korvinale: mod selected presentation-only temporal blending at 144 presents/s; guest timing remains stock "
         "(no motion vectors)\n",
         ""},
        {"interpolated 0", [] { return mod_policy_interpolated_rate(0); }, true,
         "korvinale: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
         "motion vectors)\n",
         ""},
        {"interpolated 1001", [] { return mod_policy_interpolated_rate(1001); }, false, "",
         "korvinale: mod rejected invalid interpolated frame rate 1001 FPS\n"},
        {"blend 0", [] { return mod_policy_interpolation_blend(0); }, true,
         "korvinale: frame-interpolation blend = linear crossfade\n", ""},
        {"blend 1", [] { return mod_policy_interpolation_blend(1); }, true,
         "korvinale: frame-interpolation blend = motion-adaptive clarity\n", ""},
        {"blend 2", [] { return mod_policy_interpolation_blend(2); }, true,
         "korvinale: frame-interpolation blend = hold (render passes supply in-between frames)\n", ""},
        {"blend 3", [] { return mod_policy_interpolation_blend(3); }, false, "",
         "korvinale: mod rejected invalid frame-interpolation blend 3\n"},
        {"source 0", [] { return mod_policy_interpolation_source(0); }, true,
         "korvinale: frame-interpolation source = every guest VBlank\n", ""},
        {"source 1", [] { return mod_policy_interpolation_source(1); }, true,
         "korvinale: frame-interpolation source = guest frame flips\n", ""},
        {"source 2", [] { return mod_policy_interpolation_source(2); }, false, "",
         "korvinale: mod rejected invalid frame-interpolation source 2\n"},
        {"fmv 1", [] { return mod_policy_auto_skip_fmv(1); }, true, "korvinale: mod enabled automatic FMV skipping\n",
         ""},
        {"fmv 0", [] { return mod_policy_auto_skip_fmv(0); }, true, "korvinale: mod disabled automatic FMV skipping\n",
         ""},
        {"fmv 0xFFFFFFFF", [] { return mod_policy_auto_skip_fmv(0xFFFFFFFFu); }, false, "",
         "korvinale: mod rejected invalid auto-skip-FMV value -1\n"},
        {"bezel", [] { return mod_policy_bezel_artwork("C:/art/frame.png"); }, true,
         "korvinale: mod selected bezel artwork C:/art/frame.png\n", ""},
        {"bezel empty", [] { return mod_policy_bezel_artwork(""); }, false, "",
         "korvinale: mod rejected empty bezel artwork path\n"},
        {"bezel absent", [] { return mod_policy_bezel_artwork(nullptr); }, false, "",
         "korvinale: mod rejected empty bezel artwork path\n"},
        {"load 1024/60", [] { return mod_policy_load_acceleration(1024, 60); }, true, "", ""},
        {"load 4/61", [] { return mod_policy_load_acceleration(4, 61); }, false, "",
         "korvinale: mod rejected load acceleration (multiplier 4, release frames 61)\n"},
        {"disc 1024/0", [] { return mod_policy_disc_speed(1024, 0); }, true, "", ""},
        {"disc 0/257", [] { return mod_policy_disc_speed(0, 257); }, false, "",
         "korvinale: mod rejected disc speed (divisor 0, instant budget 257)\n"},
        {"disc 1025/0", [] { return mod_policy_disc_speed(1025, 0); }, false, "",
         "korvinale: mod rejected disc speed (divisor 1025, instant budget 0)\n"},
        {"controller 0/1", [] { return mod_policy_controller_mode(0, 1); }, true, "", ""},
        {"controller 1/0", [] { return mod_policy_controller_mode(1, 0); }, false, "",
         "korvinale: mod rejected controller-mode override (player 1, mode 0)\n"},
        {"presentation", [] { return mod_policy_controller_presentation(1, answer_mode, 2, 7); }, true, "", ""},
        {"presentation null", [] { return mod_policy_controller_presentation(0, nullptr, 1, 0); }, false, "",
         "korvinale: mod rejected controller-presentation policy (player 0, initial mode 1)\n"},
        {"presentation mode 3", [] { return mod_policy_controller_presentation(0, answer_mode, 3, 0); }, false, "",
         "korvinale: mod rejected controller-presentation policy (player 0, initial mode 3)\n"},
        {"presentation player 2", [] { return mod_policy_controller_presentation(2, answer_mode, 1, 0); }, false, "",
         "korvinale: mod rejected controller-presentation policy (player 2, initial mode 1)\n"},
    };
    for (const PolicyCase& c : cases) {
        // Rows must not see each other's accepted values, so each starts from the defaults; the
        // copy taken next is what a refused request is measured against.
        g_mod_policy = ModPolicySettings{};
        const ModPolicySettings before = g_mod_policy;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool accepted = c.call();
        // Moves text still held in the stdio buffer to the redirected output before the capture is
        // read.
        std::fflush(stdout);
        // Both captures end before the first expectation, so failure reports are not swallowed.
        // They must end in each pass, because googletest allows one active capture per stream.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the row's name
        // tells which one failed.
        EXPECT_EQ(accepted, c.accepted) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        // Accepted rows skip this part, since they are meant to change the record; what they store
        // is the next test's subject.
        if (!c.accepted) {
            // Nothing stored: every member the checks write is as before.
            EXPECT_EQ(g_mod_policy.display_aspect[0], before.display_aspect[0]) << c.what;
            EXPECT_EQ(g_mod_policy.adaptive_aspect, before.adaptive_aspect) << c.what;
            EXPECT_EQ(g_mod_policy.native_vblank_pacing, before.native_vblank_pacing) << c.what;
            EXPECT_EQ(g_mod_policy.interpolation, before.interpolation) << c.what;
            EXPECT_EQ(g_mod_policy.interpolation_blend, before.interpolation_blend) << c.what;
            EXPECT_EQ(g_mod_policy.interpolation_source, before.interpolation_source) << c.what;
            EXPECT_EQ(g_mod_policy.auto_skip_fmv, before.auto_skip_fmv) << c.what;
            EXPECT_EQ(g_mod_policy.bezel_artwork, before.bezel_artwork) << c.what;
            EXPECT_EQ(g_mod_policy.load_accel_multiplier, before.load_accel_multiplier) << c.what;
            EXPECT_EQ(g_mod_policy.disc_speed_divisor, before.disc_speed_divisor) << c.what;
            // Index 1 because the refused controller row asks for player 1.
            EXPECT_EQ(g_mod_policy.controller_mode[1], before.controller_mode[1]) << c.what;
            // Two of the refused presentation rows name player 0, so a callback stored in spite of
            // the refusal would show up in this slot.
            EXPECT_EQ(g_mod_policy.controller_presentation[0].policy, nullptr) << c.what;
        }
    }
    // The policy is one global for the whole process, so the defaults are put back for tests that
    // run later.
    g_mod_policy = ModPolicySettings{};
}

// Makes several accepted requests in a row on one record, then reads the fields back. This also
// shows that the later calls leave the earlier results in place.
TEST(ModPolicyLines, AcceptedValuesAreStored)
{
    g_mod_policy = ModPolicySettings{};
    // Keeps the acceptance lines out of the test log; their text is read and dropped below, as the
    // table test already compares it.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_policy_controller_presentation(1, answer_mode, 2, 7));
    // A multiplier of 0 is a stored choice of its own, distinct from the 0xFFFFFFFF that the field
    // holds after a reset.
    EXPECT_TRUE(mod_policy_load_acceleration(0, 60));
    EXPECT_TRUE(mod_policy_interpolated_rate(240));
    EXPECT_TRUE(mod_policy_auto_skip_fmv(1));
    EXPECT_TRUE(mod_policy_interpolation_source(1));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_mod_policy.controller_presentation[1].policy, answer_mode);
    EXPECT_EQ(g_mod_policy.controller_presentation[1].initial_mode, 2);
    EXPECT_EQ(g_mod_policy.controller_presentation[1].lock, 1) << "any non-zero lock is stored as 1";
    EXPECT_EQ(g_mod_policy.load_accel_multiplier, 0u);
    EXPECT_EQ(g_mod_policy.load_accel_release_frames, 60u);
    EXPECT_EQ(g_mod_policy.interpolated_rate, 240u);
    // A rate of 240 must leave more than the number behind: interpolation reads 1 and vsync reads
    // 0 afterwards.
    EXPECT_EQ(g_mod_policy.interpolation, 1);
    EXPECT_EQ(g_mod_policy.vsync, 0);
    EXPECT_EQ(g_mod_policy.auto_skip_fmv, 1u);
    EXPECT_EQ(g_mod_policy.interpolation_source, 1u);
    // Runs while the fields still hold the values stored above, so a reset that skipped one of the
    // three fields checked next would be noticed.
    mod_policy_reset_for_mods();
    EXPECT_EQ(g_mod_policy.controller_presentation[1].policy, nullptr);
    EXPECT_EQ(g_mod_policy.load_accel_multiplier, 0xFFFFFFFFu);
    EXPECT_EQ(g_mod_policy.interpolation_source, 0u);
    g_mod_policy = ModPolicySettings{};
}

// A mod's blend and source reach the presentation's temporal blending, not only the policy's
// record.
TEST(ModPolicyLines, InterpolationChoicesReachThePresentation)
{
    testing::internal::CaptureStdout();
    // Neighbouring values differ, so a call that reports success without passing its value on
    // fails at the next comparison. Ending on 0 makes that the last blend this test selects; the
    // source loop ends the same way.
    for (uint32_t blend : {1u, 2u, 0u}) {
        ASSERT_TRUE(mod_policy_interpolation_blend(blend));
        EXPECT_EQ(interpolation_blend_mode(), int32_t(blend));
    }
    for (uint32_t source : {1u, 0u}) {
        ASSERT_TRUE(mod_policy_interpolation_source(source));
        // Starts at -1, which matches neither source, so an output that is never written cannot
        // pass as 0 or 1.
        int32_t flip_aware = -1;
        // The other three outputs are not wanted here; null must be accepted for them.
        interpolation_source_diag(&flip_aware, nullptr, nullptr, nullptr);
        EXPECT_EQ(flip_aware, int32_t(source));
    }
    testing::internal::GetCapturedStdout();
    g_mod_policy = ModPolicySettings{};
}

TEST(ModPolicyLines, EnvUintReadsBasePrefixes)
{
    struct Case {
        const char* text;  // null: unset
        // The prefix picks the base: 0x10 is 16, 010 is octal 8, and 0X works like 0x. Reading
        // stops at the first unusable character, so 42abc gives 42. Too large a number saturates
        // at 0xFFFFFFFF. Unset and empty text give the fallback, while a plain 0 is a real value
        // and does not.
        uint32_t value;
    } cases[] = {{"0x10", 16},          {"", 77},      {nullptr, 77}, {"010", 8},
                 {"42abc", 42},         {"0XfF", 255}, {"0", 0},      {"99999999999", 0xFFFFFFFFu},
                 {"0xA000E35C", 0xA000E35Cu}};
    for (const Case& c : cases) {
        // The last argument lets setenv replace the value left by the previous row; a null row has
        // to remove the variable, since an empty one is a separate case.
        if (c.text) setenv("KORV_TEST_ENV_UINT", c.text, 1);
        else unsetenv("KORV_TEST_ENV_UINT");
        // The fallback 77 is no row's parsed value, so getting it means that the fallback was
        // taken.
        EXPECT_EQ(env_uint("KORV_TEST_ENV_UINT", 77), c.value) << (c.text ? c.text : "(unset)");
    }
    // The environment belongs to the whole process, so the variable is removed again.
    unsetenv("KORV_TEST_ENV_UINT");
}

}  // namespace
