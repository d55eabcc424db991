// The frame pump's tables and state machines: gamepad binding codes, hotkey suppression,
// held pads, fast-forward and load acceleration, the report formats and parsers, the input
// hold and stalled presentation, the probe's PC lists; and the pump itself run headless.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/cli.h"
#include "app/fast_forward.h"
#include "app/frame_hooks.h"
#include "app/frame_pump.h"
#include "app/frame_reports.h"
#include "app/hooks.h"
#include "app/host_hooks.h"
#include "app/host_settings.h"
#include "app/guest_run.h"
#include "core/irq_delivery.h"
#include "devices/audio_host.h"
#include "devices/sio_pad.h"
#include "devices/spu_taps.h"
#include "input/event_pump.h"
#include "input/osd.h"
#include "mods/mod_input.h"
#include "mods/mods.h"
#include "gpu/gpu_links.h"
#include "platform/env.h"
#include "platform/host_input.h"
#include "present/frame_pacing.h"
#include "tests/support/temp_env.h"

namespace {

// A scripted first-port gamepad.
struct FakePad {
    // Thirty-two entries cover the whole range of a button mask, so a code with a bit too high,
    // such as 1000 + (1 << 26), can be tested without reading past the array.
    bool buttons[32] = {};
    int16_t axes[6] = {};
};
// The script has to be a global: the lambdas below carry no captures, so they can only reach the
// pad's state through a name with static storage.
FakePad g_fake;
// The state is looked up at the moment of the question, so a test changes what the bindings see
// just by writing to g_fake. An index outside the arrays reads as released or centred.
const BindingPad k_fake_pad = {true, [](int b) { return b >= 0 && b < 32 && g_fake.buttons[b]; },
                               [](int a) { return a >= 0 && a < 6 ? g_fake.axes[a] : int16_t(0); }};
// With the first member false the pad counts as absent, yet every button answers pressed and every
// axis answers its maximum. A binding that asked the functions without looking at the flag would
// fire.
const BindingPad k_no_pad = {false, [](int) { return true; }, [](int) { return int16_t(32767); }};

// Binding state is process-wide, so each test starts from a released pad, no direct bindings, the
// rewind hotkey off and a reset pump. A latch left from an earlier test would otherwise swallow
// the first press.
class BindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fake = FakePad{};
        host_set_binding_pad(&k_fake_pad);
        // Bit n of this mask lets binding n fire without Back. Zero means that each binding needs
        // Back, which the codes table relies on.
        host_set_binding_direct_mask(0);
        host_set_rewind_hotkey_enabled(false);
        host_frame_pump_reset();
    }
    void TearDown() override
    {
        // Detaching the scripted pad keeps later tests from reading g_fake through bindings they
        // never set up.
        host_set_binding_pad(nullptr);
        host_set_binding_direct_mask(0);
        host_frame_pump_reset();
    }
};

}  // namespace

TEST_F(BindingTest, CodesTable)
{
    // A code of 1000 or more is 1000 plus a button mask: 1008 is mask 8, button 3. From 1 up it is
    // one button plus 1, so 10 is button 9. Codes 100 and 101 are axis 0 in its negative and
    // positive direction. Button 4 is Back, and a mask that contains it, such as 1024 (8 + 16),
    // already carries its own condition.
    const struct {
        int32_t code;
        std::vector<int> buttons;
        // Only axis 0 is scripted, which is enough for codes 100 and 101; the other axes stay
        // centred.
        int16_t axis0;
        bool active;
    } cases[] = {
        {0, {4, 0}, 0, false},                  // unbound
        {-5, {4}, 0, false},
        {1000 + 8, {3}, 0, false},              // button 3 alone needs Back
        {1000 + 8, {3, 4}, 0, true},
        {1000 + 24, {3, 4}, 0, true},           // buttons 3 and 4: no further condition
        {1000 + 24, {3}, 0, false},
        {1000, {4}, 0, false},                  // empty mask
        {1000 + (1 << 26), {4}, 0, false},      // a bit above 25
        {1 + 9, {9}, 0, false},                 // button code below 1000 needs Back
        {1 + 9, {9, 4}, 0, true},
        {1 + 26, {4}, 0, false},                // code 27: no button
        {101, {4}, 16001, true},                // axis 0 positive beyond +16000
        {101, {4}, 16000, false},               // 16000 itself fires neither
        {100, {4}, 16000, false},
        {100, {4}, -16000, false},
        {100, {4}, -16001, true},
        {101, {}, 30000, false},                // no Back
        {112, {4}, 30000, false},               // past the axis codes
        {1272, {4, 8}, 0, true},                // default rewind: 272 = Back (4) + right stick (8)
        {1272, {8}, 0, false},
    };
    for (const auto& c : cases) {
        // Each row starts from a blank pad, otherwise the buttons of the row before would still be
        // down and could satisfy this one.
        g_fake = FakePad{};
        for (int b : c.buttons) g_fake.buttons[b] = true;
        g_fake.axes[0] = c.axis0;
        // This asks for the present state and not for a new press, so consecutive rows may both be
        // active without a release between them.
        EXPECT_EQ(host_binding_active(k_binding_savestate_menu, c.code), c.active) << c.code;
    }
    // Code 1001 is mask 1, button 0, which this pad reports as pressed along with Back. The answer
    // can only be false because the pad is marked absent.
    host_set_binding_pad(&k_no_pad);
    EXPECT_FALSE(host_binding_active(0, 1001));
}

TEST_F(BindingTest, DirectBindingsFireWithoutBack)
{
    // Button 3 is exactly the mask of code 1008, and Back stays up through the whole test, so each
    // true below comes from the direct mask alone.
    g_fake.buttons[3] = true;
    EXPECT_FALSE(host_binding_active(k_binding_fast_forward, 1008));
    host_set_binding_direct_mask(1u << k_binding_fast_forward);
    EXPECT_TRUE(host_binding_active(k_binding_fast_forward, 1008));
    // The permission belongs to a binding and not to a code: the same 1008 on another binding
    // still waits for Back.
    EXPECT_FALSE(host_binding_active(k_binding_savestate_menu, 1008));
    // The rewind binding is direct only while the rewind hotkey is enabled.
    host_set_binding_direct_mask(1u << k_binding_rewind);
    // The mask bit is set here, but the rewind binding needs both the bit and the enabled hotkey.
    EXPECT_FALSE(host_binding_active(k_binding_rewind, 1008));
    host_set_rewind_hotkey_enabled(true);
    EXPECT_TRUE(host_binding_active(k_binding_rewind, 1008));
    // Codes below 1000 always need Back.
    EXPECT_FALSE(host_binding_active(k_binding_rewind, 4));
}

// The host hook that allows a binding without Back reaches the hotkeys; clearing what mods
// asked for takes it back.
TEST_F(BindingTest, DirectHotkeyHookReachesTheBindings)
{
    g_fake.buttons[3] = true;
    // The hook takes a binding number and returns 1 once accepted. It does not go through
    // host_set_binding_direct_mask in this test, so the checks below show that both routes end in
    // the same decision.
    EXPECT_EQ(host_allow_direct_hotkey(k_binding_fast_forward), 1);
    EXPECT_TRUE(host_binding_active(k_binding_fast_forward, 1008));
    EXPECT_FALSE(host_binding_active(k_binding_savestate_menu, 1008));
    host_mod_requests_clear();
    EXPECT_FALSE(host_binding_active(k_binding_fast_forward, 1008));
    // The mask that the hook feeds must be empty as well, and not just ignored, or the permission
    // could come back with the next request.
    EXPECT_EQ(host_direct_hotkey_mask(), 0u);
}

TEST_F(BindingTest, HeldBindingFiresOnceUntilReleased)
{
    g_fake.buttons[4] = g_fake.buttons[10] = true;  // 2040 - 1000 = 1040: Back and the right shoulder
    // The press is an edge taken from the held state: the first query while the combination is
    // down answers true, and the following ones answer false until a query has seen it up.
    EXPECT_TRUE(host_binding_pressed(k_binding_savestate_menu, 2040));
    EXPECT_FALSE(host_binding_pressed(k_binding_savestate_menu, 2040));
    EXPECT_FALSE(host_binding_pressed(k_binding_savestate_menu, 2040));
    g_fake.buttons[10] = false;
    // This query does the re-arming, because the edge is judged from what successive calls see.
    // Back is still down here: letting go of one button of the mask is enough to end the hold.
    EXPECT_FALSE(host_binding_pressed(k_binding_savestate_menu, 2040));
    g_fake.buttons[10] = true;
    EXPECT_TRUE(host_binding_pressed(k_binding_savestate_menu, 2040));
}

TEST(HotkeySuppression, LatchFollowsHeldButtons)
{
    // The caller owns the latch and passes the same one each frame; the function reads the old
    // value and writes the new one.
    uint32_t latch = 0;
    // A hotkey button is published whether held or not; the latch keeps only held ones.
    EXPECT_EQ(host_hotkey_suppression(&latch, 1u << 3, 0), 1u << 3);
    EXPECT_EQ(latch, 0u);
    // The hotkey mask is 8 and the held buttons are 8 + 32 = 40. Button 5 is held but belongs to
    // no hotkey, so it is neither returned nor latched and still reaches the game.
    EXPECT_EQ(host_hotkey_suppression(&latch, 1u << 3, (1u << 3) | (1u << 5)), 1u << 3);
    EXPECT_EQ(latch, 1u << 3);
    // The hotkey is gone but the button is still held: it stays suppressed until released.
    EXPECT_EQ(host_hotkey_suppression(&latch, 0, 1u << 3), 1u << 3);
    // A release empties the latch in the same call, so the button's next press is passed on as
    // usual.
    EXPECT_EQ(host_hotkey_suppression(&latch, 0, 0), 0u);
}

TEST(HoldPads, ParsesPortWords)
{
    const struct {
        const char* text;
        // The number of ports the text gave a word for, which is also the parser's return value; 0
        // means that nothing is to be held.
        int ports;
        // Pad words are active low: a clear bit is a pressed button, so 0xFFFF is a pad with
        // nothing pressed and 0xFFEF holds bit 4 alone.
        uint16_t w0, w1;
    } cases[] = {
        {"ffef", 1, 0xFFEF, 0xFFFF},
        {"fff7,ffbf", 2, 0xFFF7, 0xFFBF},
        {"zz", 0, 0xFFFF, 0xFFFF},
        {"", 0, 0xFFFF, 0xFFFF},
        {nullptr, 0, 0xFFFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        // The output starts as 1 and 2 so that the rows with no valid text show the parser writing
        // 0xFFFF to both ports itself, and not leaving whatever the caller had there.
        uint16_t w[2] = {1, 2};
        EXPECT_EQ(host_parse_hold_pads(c.text, w), c.ports) << (c.text ? c.text : "null");
        EXPECT_EQ(w[0], c.w0);
        EXPECT_EQ(w[1], c.w1);
    }
}

TEST(HoldPads, HoldsPortOneEveryCall)
{
    EnvChanges env;
    // The variable is set before the reset because the hold reads it once and keeps the answer;
    // the reset makes the next call read it afresh.
    env.set("PSX_HOLD_PADS", "ffef");
    host_frame_pump_reset();
    // Port 1 begins released and port 2 with an unusual word, so a hold that touched the wrong
    // port, or both, would show.
    sio_pad_set_buttons(0, 0xFFFF);
    sio_pad_set_buttons(1, 0x1234);
    EXPECT_EQ(host_apply_hold_pads(), 1);
    EXPECT_EQ(sio_pad_get_buttons(0), 0xFFEF);
    EXPECT_EQ(sio_pad_get_buttons(1), 0x1234);  // port 2 stays under normal input
    // This stands for a frame of ordinary input overwriting the word. The hold has to be applied
    // again on the next call, as writing it once would last for one frame only.
    sio_pad_set_buttons(0, 0xFFFF);
    env.set("PSX_HOLD_PADS", "0000");  // read once: the first value stays
    EXPECT_EQ(host_apply_hold_pads(), 1);
    EXPECT_EQ(sio_pad_get_buttons(0), 0xFFEF);
    // Drops the cached hold, which would otherwise keep pressing a button in the pumps that later
    // tests run.
    host_frame_pump_reset();
}

TEST(FastForward, PresentThinningBySpeed)
{
    // Speeds 2 to 4 present one frame in two, so 4 of 8. Above 4, and for the uncapped -1, it is
    // one in four, so 2 of 8.
    const struct {
        int32_t speed;
        int presented_of_8;
    } cases[] = {{2, 4}, {3, 4}, {4, 4}, {5, 2}, {16, 2}, {-1, 2}};
    for (const auto& c : cases) {
        // The counter belongs to the caller and carries the phase from call to call; each speed
        // starts at zero so that its eight calls cover whole cycles.
        uint32_t counter = 0;
        int shown = 0;
        for (int i = 0; i < 8; ++i) shown += fast_forward_skips_present(&counter, c.speed) ? 0 : 1;
        EXPECT_EQ(shown, c.presented_of_8) << c.speed;
    }
    uint32_t counter = 0;
    int shown = 0;
    for (int i = 0; i < 90; ++i) shown += thin_present_1_in_30(&counter) ? 0 : 1;
    // 90 frames at one in 30 leave 3 on screen.
    EXPECT_EQ(shown, 3);
    // The period is divided by the speed: 16 ms at 16x is 1 ms, and 20 ms at 4x is 5 ms.
    EXPECT_DOUBLE_EQ(accelerated_period_ms(16.0, 16), 1.0);
    EXPECT_DOUBLE_EQ(accelerated_period_ms(20.0, 4), 5.0);
    EXPECT_EQ(accelerated_period_ms(20.0, 1), 0.0);   // uncapped
    EXPECT_EQ(accelerated_period_ms(20.0, -1), 0.0);
    // Zero means that there is nothing to wait for, so a missing base period gives the same answer
    // as a speed without a cap, whatever the speed is.
    EXPECT_EQ(accelerated_period_ms(0.0, 4), 0.0);
}

TEST(LoadAcceleration, OnsetAfterThreeFramesAndReleaseTail)
{
    LoadAccelSettings on;
    on.enabled = true;
    on.speed = 4;
    // The tail bridges short gaps between loads, so that acceleration does not drop out and go
    // through its onset again.
    on.release_frames = 6;
    // A load of exactly three frames never accelerates.
    {
        // The arguments after the settings are loading, allowed and boot skip. The eight frames
        // after the load show that a load too short to accelerate leaves no release tail either.
        LoadAccelState s{};
        std::string got;
        for (int i = 0; i < 3; ++i) got += load_accel_step(&s, on, true, true, false) ? 'A' : '.';
        for (int i = 0; i < 8; ++i) got += load_accel_step(&s, on, false, true, false) ? 'A' : '.';
        EXPECT_EQ(got, "...........");
    }
    // Four frames: the fourth accelerates, and it continues 6 frames after loading ends.
    {
        LoadAccelState s{};
        std::string got;
        for (int i = 0; i < 4; ++i) got += load_accel_step(&s, on, true, true, false) ? 'A' : '.';
        for (int i = 0; i < 8; ++i) got += load_accel_step(&s, on, false, true, false) ? 'A' : '.';
        // Three onset frames, then one accelerated loading frame and six of the tail make seven,
        // and the last two of the twelve frames are normal again.
        EXPECT_EQ(got, "...AAAAAAA..");
    }
    // A new load during the release tail accelerates at once.
    {
        LoadAccelState s{};
        for (int i = 0; i < 4; ++i) load_accel_step(&s, on, true, true, false);
        // One frame without loading puts the state inside the tail, with part of the six frames
        // left.
        load_accel_step(&s, on, false, true, false);
        EXPECT_TRUE(load_accel_step(&s, on, true, true, false));
    }
    // Disabled or not allowed: counters cleared; a boot skip forces it anyway.
    {
        // The state is preloaded with 5 loading frames and a release of 3, either of which could
        // carry acceleration on. The disabled step must wipe both and not merely answer false, or
        // switching the setting back on would resume an old load.
        LoadAccelState s{5, 3, 0};
        LoadAccelSettings off;
        EXPECT_FALSE(load_accel_step(&s, off, true, true, false));
        EXPECT_EQ(s.loading_frames, 0u);
        EXPECT_EQ(s.release, 0);
        // The last argument wins over everything else here: the settings are off and nothing is
        // loading.
        EXPECT_TRUE(load_accel_step(&s, off, false, true, true));
        LoadAccelState t{5, 3, 0};
        // The settings are on and five loading frames are already counted, so the refusal comes
        // from the allowed argument alone.
        EXPECT_FALSE(load_accel_step(&t, on, true, false, false));
    }
    // The counter stops at its cap and keeps accelerating.
    {
        // Starting at the cap tests the step that could overflow. A counter that wrapped to zero
        // would send a very long load back through the onset and drop acceleration for a few
        // frames.
        LoadAccelState s{k_load_frames_cap, 0, 0};
        EXPECT_TRUE(load_accel_step(&s, on, true, true, false));
        EXPECT_EQ(s.loading_frames, k_load_frames_cap);
    }
}

TEST(LoadAcceleration, TransitionRingRecordsChangesOnly)
{
    // The ring is shared by the process, so it is emptied first; the record numbers used below
    // count from this reset.
    load_transition_reset();
    load_transition_note(1, 10, 0, false, false, false);
    load_transition_note(2, 20, 1, true, true, false);
    for (uint32_t f = 3; f < 100; ++f) load_transition_note(f, f * 10, f, true, true, false);  // unchanged
    load_transition_note(100, 1000, 0x12345, true, true, true);
    // One record for the starting state, one when loading begins and one when acceleration begins.
    // The 97 calls between them change the frame number and the loading count, and neither is a
    // transition.
    EXPECT_EQ(load_transition_count(), 3u);
    LoadTransition t{};
    ASSERT_TRUE(load_transition_get(2, &t));
    EXPECT_EQ(t.frame, 100u);
    // The record keeps the loading count in 16 bits and saturates: 0x12345 does not fit and
    // becomes 0xFFFF, where plain truncation would give 0x2345.
    EXPECT_EQ(t.loading_frames, 0xFFFF);
    EXPECT_EQ(t.accelerating, 1);
    // Three records are numbered 0 to 2, so 3 does not exist yet.
    EXPECT_FALSE(load_transition_get(3, &t));
    // The ring overwrites its oldest records.
    for (uint32_t i = 0; i < k_load_ring_size; ++i) load_transition_note(200 + i, 0, 0, i & 1, false, false);
    // Record numbers keep counting and are not slots. The loop flips a flag on each call and so
    // adds a full ring on top of the first three records, which pushes out numbers 0 to 2.
    EXPECT_FALSE(load_transition_get(0, &t));
    EXPECT_TRUE(load_transition_get(load_transition_count() - 1, &t));
    load_transition_reset();
}

TEST(FmvSkip, PressesWhileTheMovieDecodesWithXaAudio)
{
    FmvSkipSettings on;
    on.enabled = true;
    // This length applies to movies pressed through without_xa. Those with XA audio use the
    // shorter fixed countdown, as the first row shows with four presses and not six.
    on.press_frames = 6;
    // decodes per frame, XA audio; expected press per frame.
    const struct {
        const char* name;
        bool without_xa;
        // A running count and not a per-frame flag: a frame has a new decode when the value
        // differs from the previous frame's. The state starts at 0, so the first 1 counts as a
        // decode.
        std::vector<uint32_t> decodes;
        std::vector<bool> xa;
        // One character for each frame, P for a press. In the last row the decode on frame 4
        // restarts the countdown, so 3 + 4 frames press and the eighth does not.
        std::string presses;
    } cases[] = {
        // A decode with XA presses, then the countdown of 4 keeps pressing 3 more frames.
        {"xa", false, {1, 1, 1, 1, 1, 1}, {true, true, true, true, true, true}, "PPPP.."},
        // Without XA audio and without the flag nothing presses.
        {"silent", false, {1, 2, 3, 4}, {false, false, false, false}, "...."},
        // With the flag, a silent movie presses for the configured length.
        {"flag", true, {1, 1, 1, 1, 1, 1, 1, 1}, {false, false, false, false, false, false, false, false}, "PPPPPP.."},
        // A new decode restarts the press.
        {"again", false, {1, 1, 1, 2, 2, 2, 2, 2}, {true, true, true, true, true, true, true, true}, "PPPPPPP."},
    };
    for (const auto& c : cases) {
        // A copy for each row, so that one row's flag does not carry over into the next.
        FmvSkipSettings st = on;
        st.without_xa = c.without_xa;
        FmvSkipState s{};
        std::string got;
        for (size_t i = 0; i < c.decodes.size(); ++i) got += fmv_skip_step(&s, st, c.decodes[i], c.xa[i]) ? 'P' : '.';
        EXPECT_EQ(got, c.presses) << c.name;
    }
    FmvSkipState s{};
    // A fresh decode with XA audio would press if skipping were on, so only the default settings
    // hold it back.
    EXPECT_FALSE(fmv_skip_step(&s, FmvSkipSettings{}, 5, true));  // disabled
}

TEST(FmvSkip, AudioMutesAndHoldsEightFrames)
{
    FmvAudioState a{};
    std::string got;
    // Two movie frames, then nine without. The two and the eight held frames make ten muted ones,
    // and the ninth quiet frame is the first to be heard.
    const bool fmv[] = {false, true, true, false, false, false, false, false, false, false, false, false};
    for (bool f : fmv) got += fmv_audio_step(&a, f) ? 'M' : '.';
    EXPECT_EQ(got, ".MMMMMMMMMM.");
}

TEST(FrameReports, ParsersTable)
{
    const struct {
        const char* text;
        // Zero stands for no report. Text that is negative, missing or not a number ends up there,
        // while leading digits are enough, so 250ms reads as 250.
        int32_t period;
    } reports[] = {{"1000", 1000}, {"0", 0}, {"-5", 0}, {"abc", 0}, {"", 0}, {nullptr, 0}, {"250ms", 250}};
    for (const auto& r : reports) EXPECT_EQ(frame_report_period_from(r.text), r.period) << (r.text ? r.text : "null");

    const struct {
        const char* text;
        bool ok;
        // Accepted values are clamped to 250 to 600000 ms. Unlike the report period, trailing text
        // is refused here, and a refusal yields the default of 5000.
        uint32_t ms;
    } intervals[] = {{"100", true, 250},           {"10000000", true, 600000}, {"1000", true, 1000},
                     {"500abc", false, 5000},      {"", false, 5000},          {"x", false, 5000},
                     {"99999999999999999999", true, 600000}};
    for (const auto& i : intervals) {
        // Starting at 0 shows that the function stores the default itself when it answers false.
        // The twenty-digit row does not fit in 64 bits and still has to count as a large number,
        // clamped to 600000.
        uint32_t ms = 0;
        EXPECT_EQ(perf_diag_interval_from(i.text, &ms), i.ok) << i.text;
        EXPECT_EQ(ms, i.ms) << i.text;
    }

    const struct {
        const char* text;
        bool ok;
        // A window needs a start above 0 and an end beyond it, with nothing after the second
        // number; 1:2 is the smallest that passes.
        uint64_t start, end;
    } windows[] = {{"100:200", true, 100, 200}, {"0:200", false, 0, 0},   {"200:200", false, 0, 0},
                   {"300:200", false, 0, 0},    {"100:", false, 0, 0},    {"100:200x", false, 0, 0},
                   {":200", false, 0, 0},       {"100", false, 0, 0},     {"1:2", true, 1, 2}};
    for (const auto& w : windows) {
        uint64_t s = 0, e = 0;
        EXPECT_EQ(bench_window_from(w.text, &s, &e), w.ok) << w.text;
        // The two outputs are compared only for an accepted window, so callers can't count on
        // their contents after a refusal.
        if (w.ok) {
            EXPECT_EQ(s, w.start);
            EXPECT_EQ(e, w.end);
        }
    }
}

TEST(FrameReports, LineFormats)
{
    char buf[400];
    // Zeroing the record matters to the expected text: the fields not set below must print as
    // zeros at their own precision.
    FrameReportLine r{};
    r.frames = 600;
    r.elapsed_ms = 10010;
    r.fps = 59.94;
    r.avg_fps = 59.9;
    r.emu_busy = 12.345;
    frame_report_format(buf, sizeof buf, r);
    EXPECT_STREQ(buf, "korvinale: frames=600 elapsed_ms=10010 fps=59.9 avg_fps=59.9 emu_busy=12.3% render_busy=0.0% "
                      "dynres=0 load=0.00 gen_fps=0.0 real_fps=0.0\n");
    // The multiple of normal speed is passed in next to the rate. The formatter prints it and does
    // not work it out.
    fps_line_format(buf, sizeof buf, 1198.8, 20.0, 12345);
    EXPECT_STREQ(buf, "[FPS] game: 1198.8 fps (20.00x) | frames: 12345\n");
}

TEST(StalledPresent, IntervalAndDue)
{
    const struct {
        double period;
        // The rounded period, kept within 8 to 33 ms: 16.68 gives 17, 5 is raised to 8 and 50 is
        // lowered to 33. A period of 0 also gives 8, so the interval is never zero in these cases.
        int32_t interval;
    } cases[] = {{16.68, 17}, {5.0, 8}, {50.0, 33}, {20.0, 20}, {0.0, 8}, {33.4, 33}};
    for (const auto& c : cases) EXPECT_EQ(stalled_present_interval_ms(c.period), c.interval) << c.period;
    EXPECT_TRUE(stalled_present_due(0, 5, 17));      // none yet
    // At 116 only 16 of the 17 ms have passed; the next millisecond completes the interval, so the
    // limit itself counts as due.
    EXPECT_FALSE(stalled_present_due(100, 116, 17));
    EXPECT_TRUE(stalled_present_due(100, 117, 17));
    // The times are unsigned milliseconds, and a clock that went back would otherwise keep the
    // screen frozen until it had caught up with the old stamp.
    EXPECT_TRUE(stalled_present_due(200, 100, 17));  // a stamp in the future does not block
}

TEST(StalledPresent, GapSamplesStopAt128)
{
    host_present_gaps_clear();
    // This stamp must not serve as the start of a gap either: the first gap below would otherwise
    // be measured from 1000.
    host_note_present_gap_at(1000, false);  // outside netplay timing: nothing
    EXPECT_EQ(host_present_gap_count(), 0u);
    uint64_t t = 2000;
    // The first stamp inside netplay timing only sets the starting point. A gap needs two stamps,
    // so 131 stamps offer 130 gaps.
    host_note_present_gap_at(t, true);
    // The step alternates between 16 and 17 ms, which gives neighbouring samples different values
    // and shows that they are kept in order.
    for (int i = 0; i < 130; ++i) host_note_present_gap_at(t += 16 + (i & 1), true);
    EXPECT_EQ(host_present_gap_count(), k_present_gap_capacity);
    EXPECT_EQ(host_present_gap(0), 16u);
    EXPECT_EQ(host_present_gap(1), 17u);
    host_present_gaps_clear();
}

TEST(InputHold, MandatoryThenWhileHeldUpToTheLimit)
{
    // Released after 50 ms: still held until 90 ms.
    InputHold h{};
    // A hold that was never armed answers false even with input held, so play that follows no load
    // is not blocked.
    EXPECT_FALSE(input_hold_query(&h, 0, true));  // not armed
    input_hold_arm(&h, 1000);
    EXPECT_TRUE(input_hold_query(&h, 1050, false));
    // Armed at 1000, the mandatory part covers 90 ms whether or not anything is held: 1089 is its
    // last millisecond and 1090 is free.
    EXPECT_TRUE(input_hold_query(&h, 1089, false));
    EXPECT_FALSE(input_hold_query(&h, 1090, false));
    // Finding the input released after the mandatory part ends the hold for good. If the upper
    // limit stayed set, a button pressed a moment later would be held back until that limit.
    EXPECT_EQ(h.max_until, 0u);  // disarmed
    // Held for 2 s: released at 700 ms.
    input_hold_arm(&h, 5000);
    EXPECT_TRUE(input_hold_query(&h, 5100, true));
    EXPECT_TRUE(input_hold_query(&h, 5699, true));
    // The limit is 5000 + 700 and is exclusive. It wins over a button that is still down, so a
    // stuck input can't lock the player out.
    EXPECT_FALSE(input_hold_query(&h, 5700, true));
    EXPECT_FALSE(input_hold_query(&h, 5800, true));
}

TEST(PostLoadProbe, PcListsCountDistinctPcs)
{
    ProbePcList l{};
    char buf[400];
    // An empty list formats to nothing and returns 0, so the caller prints no heading without PCs.
    EXPECT_EQ(probe_pc_list_format(buf, sizeof buf, "stall_pcs", "end", l), 0);
    // Ten different addresses go into room for eight; the last two are dropped. The repeat of the
    // first address afterwards still finds its entry and raises its hits to 2.
    for (uint32_t i = 0; i < 10; ++i) probe_pc_list_add(&l, 0x80010000 + 4 * i);
    probe_pc_list_add(&l, 0x80010000);
    EXPECT_EQ(l.count, 8u);
    EXPECT_EQ(l.hits[0], 2u);
    ProbePcList m{};
    probe_pc_list_add(&m, 0x80012340);
    // The count is put at its maximum to test the next hit. Wrapping to 0 would turn the busiest
    // address into the rarest.
    m.hits[0] = 0xFFFFFFFFu;
    probe_pc_list_add(&m, 0x80012340);
    EXPECT_EQ(m.hits[0], 0xFFFFFFFFu);
    probe_pc_list_add(&m, 0xBFC00180);
    probe_pc_list_format(buf, sizeof buf, "live_pcs", "done-still-stalled", m);
    // The two bytes are the UTF-8 multiplication sign. The literal is split after them because a
    // hex escape takes in all hex digits that follow, so the 4 of the count would become part of
    // it.
    EXPECT_STREQ(buf, "post_load_probe live_pcs (done-still-stalled): 0x80012340\xC3\x97" "4294967295 0xBFC00180\xC3\x97" "1\n");
}

namespace {
// Holds the frame count as the callback saw it, which shows where in the pump the callbacks run
// and not only how often.
std::vector<uint64_t> g_seen_frames;
void record_frame() { g_seen_frames.push_back(host_frame_count); }
}  // namespace

TEST(FramePump, HeadlessPumpCountsRunsCallbacksAndNeverPaces)
{
    const bool headless = g_app_headless;
    // Several tests below save this global first and put it back at the end, as the frame pump and
    // the gates read it directly.
    g_app_headless = true;
    host_frame_pump_reset();
    host_fast_forward_reset();
    host_frame_reports_reset();
    // The callback list lives until process exit: a repeated run registers only once.
    static bool registered = false;
    // The flag has to be static to outlast one run of the test. With a second registration each
    // pump would record two entries and the size check below would fail.
    if (!registered) host_register_frame_callback(record_frame);
    registered = true;
    g_seen_frames.clear();
    // Compared as a difference, because the count goes on through the whole process and earlier
    // tests may have moved it.
    const uint64_t before = host_frame_count;
    const uint64_t waited = host_pacer_wait_total();
    for (int i = 0; i < 3; ++i) {
        // The sevens are values the pump does not produce here, so a field it failed to write
        // would be seen.
        FramePumpResult r = {7, 7, 7};
        host_frame_pump(&r);
        EXPECT_EQ(r.skip_pacing, 1);
        EXPECT_EQ(r.netplay_active, 0);
        EXPECT_EQ(r.netplay_player, -1);
    }
    EXPECT_EQ(host_frame_count, before + 3);
    ASSERT_EQ(g_seen_frames.size(), 3u);
    EXPECT_EQ(g_seen_frames[0], before + 1);  // the count moves before the callbacks run
    // The total time spent waiting must be unchanged to the tick: a headless run goes as fast as
    // it can unless pacing is asked for.
    EXPECT_EQ(host_pacer_wait_total(), waited);
    // A stack-usage sample every 128 frames, measured from the running stack's base.
    host_stack_reset();
    const uint32_t samples = host_stack_samples_total();
    // Brings the count to one short of a multiple of 128, so that the next pump is the sampling
    // one. From 130, for example, it pumps 125 times to 255, and the pump after the loop reaches
    // 256.
    while (host_frame_count % 128 != 127) {
        FramePumpResult r;
        host_frame_pump(&r);
    }
    // No sample may be taken on the way, whatever count the loop started from.
    EXPECT_EQ(host_stack_samples_total(), samples);
    FramePumpResult r;
    host_frame_pump(&r);
    EXPECT_EQ(host_stack_samples_total(), samples + 1);
    char json[256];
    ASSERT_GT(host_stack_profile_json(json, sizeof json), 0);
    // The sample carries the frame it was taken on, cut to 32 bits, hence the cast before the
    // number is turned into text.
    EXPECT_NE(std::string(json).find("\"f\":" + std::to_string(uint32_t(host_frame_count))), std::string::npos) << json;
    EXPECT_EQ(std::string(json).find("\"max_kb\":0,"), std::string::npos) << json;  // some stack is in use
    g_app_headless = headless;
}

TEST(FramePump, RenderThreadRefusalIsPrintedOnce)
{
    // Clears the record of what has been printed, so that the notices appear here even if an
    // earlier test caused them.
    host_frame_pump_reset();
    testing::internal::CaptureStdout();
    host_render_thread_frame(false, true, 2);  // not requested: nothing
    // Five identical requests must give each of the three lines once; without that memory the text
    // would repeat on every frame.
    for (int i = 0; i < 5; ++i) host_render_thread_frame(true, true, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "korvinale: render thread requested but not started (needs the OpenGL backend without netplay, frame "
              "interpolation or a 24-bit display)\n"
              "korvinale: render thread refused: the renderer is not OpenGL\n"
              "korvinale: Smooth motion (frame generation) needs the render thread; off\n");
    host_frame_pump_reset();
}

TEST(FramePump, MouseInputGate)
{
    const bool headless = g_app_headless;
    // Drops any input hold left by another test, which would close the gate before the first
    // check.
    host_frame_reports_reset();
    g_app_headless = false;
    InputGateRecord r;
    host_input_gate(&r);
    // Word 0 is zero while the gate is open. The other words tell the reasons apart: word 9 is the
    // input hold and word 1 the headless run.
    EXPECT_EQ(r.words[0], 0u);
    EXPECT_TRUE(host_mouse_input_allowed());
    // The input hold after a state load closes the gate (its mandatory part holds at once).
    host_post_load_input_hold_arm();
    // The gate is evaluated again after each change and before the question below it, so the
    // record and the answer describe the same state.
    host_input_gate(&r);
    EXPECT_EQ(r.words[9], 1u);
    EXPECT_FALSE(host_mouse_input_allowed());
    // Removes the hold, so that the last case is closed by the headless flag alone.
    host_frame_reports_reset();
    g_app_headless = true;
    host_input_gate(&r);
    EXPECT_EQ(r.words[1], 1u);
    EXPECT_FALSE(host_mouse_input_allowed());
    g_app_headless = headless;
}

namespace {
// Time in ticks of a million per second, so 1000 ticks are one millisecond. Tests set it before
// use and read it back to see how long the pacer waited.
uint64_t g_sim_now = 0;
// Reading the clock moves it on by 100 ticks, so a loop that polls for a deadline comes to an end
// without real time passing. Sleeping adds the full request at 1000 ticks per millisecond.
const PacerClock k_step_clock = {[]() { return g_sim_now += 100; }, []() { return uint64_t(1000000); },
                                 [](uint32_t ms) { g_sim_now += uint64_t(ms) * 1000; }};
}  // namespace

TEST(FramePump, HeadlessRunPacesOnlyWhenAsked)
{
    const bool headless = g_app_headless;
    const double period = g_app_pacing_period_ms;
    g_app_headless = true;
    g_app_pacing_period_ms = 20.0;  // 20000 ticks of the simulated clock
    pacer_set_clock(&k_step_clock);
    EnvChanges env;
    for (const char* value : {"", "1"}) {
        SCOPED_TRACE(value);
        env.set("PSX_HEADLESS_PACING", value);
        // The pacing choice is read after a reset, so changing the variable has to come first on
        // each pass of the loop.
        host_frame_pump_reset();
        host_frame_reports_reset();
        *host_pacer_deadline() = PacerDeadline{0};
        // The start is away from zero because a deadline of 0 marks a cadence that has not begun.
        g_sim_now = 1000000;
        for (int i = 0; i < 4; ++i) {
            FramePumpResult r;
            host_frame_pump(&r);
            EXPECT_EQ(r.skip_pacing, 1);  // nothing is presented either way
        }
        if (*value) {
            // The first pump starts the cadence; the next three each wait to their deadline.
            EXPECT_GE(g_sim_now, 1000000u + 3 * 20000u);
            EXPECT_GT(host_pacer_wait_total(), 0u);
        } else {
            // Without pacing the simulated time moves only through clock reads. Four pumps stay
            // below a single period of 20000 ticks, which is fewer than 200 reads.
            EXPECT_LT(g_sim_now, 1000000u + 20000u);
            EXPECT_EQ(host_pacer_wait_total(), 0u);
        }
    }
    // The simulated clock stands still unless it is read, so it must be gone before another test
    // waits on the pacer.
    pacer_set_clock(nullptr);
    *host_pacer_deadline() = PacerDeadline{0};
    host_frame_pump_reset();
    g_app_pacing_period_ms = period;
    g_app_headless = headless;
}

TEST(FramePump, RumbleTracePrintsFirstStateThenChangesOnly)
{
    const bool headless = g_app_headless;
    g_app_headless = true;
    EnvChanges env;
    for (const char* value : {"", "1"}) {
        env.set("PSX_RUMBLE_TRACE", value);
        host_frame_pump_reset();
        testing::internal::CaptureStdout();
        // All three pumps see the same motor state: the first prints one line for each slot, and
        // the other two find nothing changed.
        for (int i = 0; i < 3; ++i) {
            FramePumpResult r;
            host_frame_pump(&r);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        if (*value) {
            EXPECT_EQ(out, "korvinale rumble: slot=1 small=0 large=0 host=none\n"
                           "korvinale rumble: slot=2 small=0 large=0 host=none\n");
        } else {
            EXPECT_EQ(out, "");
        }
    }
    host_frame_pump_reset();
    g_app_headless = headless;
}

TEST(PostLoadProbe, ArmedProbePrintsEveryStalledFrameAndASummary)
{
    EnvChanges env;
    // The value 0 is refused, so it is the variable's content that arms the probe and not its mere
    // presence.
    env.set("PSX_POST_LOAD_PROBE", "0");
    EXPECT_FALSE(host_post_load_probe_arm());
    env.set("PSX_POST_LOAD_PROBE", "1");
    // Capturing starts before the arming call because that call prints the first of the lines
    // checked below.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(host_post_load_probe_arm());
    // No GP0 words arrive: every frame is a stalled one and prints.
    for (int i = 0; i < 310; ++i) host_post_load_probe(i & 1, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Cuts the captured text at its newlines. Text after the last newline would be dropped, so a
    // probe line has to end with one to be counted.
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> v;
        size_t from = 0;
        for (size_t nl; (nl = err.find('\n', from)) != std::string::npos; from = nl + 1) v.push_back(err.substr(from, nl - from));
        return v;
    }();
    // One armed line, 300 frame lines, at least one PC list and the summary make 303. The loop's
    // last ten calls are past the end of the probe and must add nothing.
    ASSERT_GE(lines.size(), 303u);
    EXPECT_EQ(lines[0], "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)");
    EXPECT_EQ(lines[1].rfind("post_load_probe #1: live=0x", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" turbo=0 reached=0 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" turbo=1 reached=0 "), std::string::npos) << lines[2];
    EXPECT_EQ(lines[300].rfind("post_load_probe #300: ", 0), 0u) << lines[300];
    // Still stalled at the end: the PC lists, then the summary; nothing after 300 frames.
    EXPECT_EQ(lines[301].rfind("post_load_probe stall_pcs (done-still-stalled): 0x", 0), 0u) << lines[301];
    // The summary is looked up from the end and not by a fixed index, because the number of PC
    // list lines before it is left open.
    EXPECT_EQ(lines.back(), "post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=0");
}

TEST(FastForward, PacesFasterAndThinsPresents)
{
    const double period = g_app_pacing_period_ms;
    const bool headless = g_app_headless;
    g_app_headless = true;  // the pacing period is the guest's own
    // One guest frame is 20000 simulated ticks, and a quarter of it, at 4x, is 5000.
    g_app_pacing_period_ms = 20.0;
    pacer_set_clock(&k_step_clock);
    EnvChanges env;
    env.set("PSX_FAST_FORWARD_SPEED", "4");  // read once by host input; 4 is also the default
    host_fast_forward_reset();
    *host_pacer_deadline() = PacerDeadline{0};
    g_sim_now = 5000000;
    // Held fast-forward at 4x: waits a quarter period, presents every second frame, and the
    // normal wait is skipped.
    std::string shown;
    uint64_t waited = 0;
    // True means that this frame is not presented. At 4x that is one of two, starting with a
    // skipped one, which gives three presents in six frames.
    for (int i = 0; i < 6; ++i) {
        bool paced = false;
        shown += host_accel_pace_frame(true, &paced, &waited) ? '.' : 'P';
        EXPECT_TRUE(paced);
    }
    EXPECT_EQ(shown, ".P.P.P");
    // The first call only starts the cadence, so six calls wait five times: at least 25000 ticks.
    // The upper bound leaves room for the clock reads and one more period, and is far below the
    // 100000 of normal speed.
    EXPECT_GE(g_sim_now, 5000000u + 5 * 5000u);  // five quarter periods after the first
    EXPECT_LT(g_sim_now, 5000000u + 6 * 5000u + 5000u);
    EXPECT_EQ(host_accelerating, 1);
    // Released (the load-acceleration step of the next pump finds no load): nothing skipped,
    // no wait of its own.
    host_accelerating = 0;
    // Starts as true so that the call is seen to clear it. A stale true would make the pump leave
    // out its normal wait.
    bool paced = true;
    EXPECT_FALSE(host_accel_pace_frame(false, &paced, &waited));
    EXPECT_FALSE(paced);
    // Load acceleration with an uncapped speed: one frame in 30 is shown, with no wait.
    LoadAccelSettings uncapped;
    uncapped.enabled = true;
    // Load acceleration takes 0 as no cap, so no period can be worked out and only the presents
    // are thinned.
    uncapped.speed = 0;
    host_set_load_accel_settings(uncapped);
    host_accelerating = 1;
    const uint64_t before = g_sim_now;
    int presented = 0;
    for (int i = 0; i < 60; ++i) {
        presented += host_accel_pace_frame(false, &paced, &waited) ? 0 : 1;
        EXPECT_FALSE(paced);  // the presented frame takes the normal wait
    }
    // 60 frames at one in 30 give 2.
    EXPECT_EQ(presented, 2);
    // Each read of this clock moves it by 100 ticks, so equality shows that the uncapped path
    // neither sleeps nor even asks for the time.
    EXPECT_EQ(g_sim_now, before);
    // The settings are kept by the process; left enabled, they would accelerate loads in the tests
    // that follow.
    host_set_load_accel_settings(LoadAccelSettings{});
    host_fast_forward_reset();
    pacer_set_clock(nullptr);
    *host_pacer_deadline() = PacerDeadline{0};
    g_app_pacing_period_ms = period;
    g_app_headless = headless;
}

TEST(FramePump, GpuLinksAnswerWithTheRunsCounters)
{
    // The GPU stamps its records with the frame pump's count (core/frame_count.h) and reads
    // the guest's registers through the table bring-up fills (gpu/gpu_links.h).
    const uint64_t saved = host_frame_count;
    // The value is above 4294967296, so a count stored or added to in 32 bits anywhere on this
    // path would come out wrong.
    host_frame_count = 123456789012ull;
    FramePumpResult r;
    const bool headless = g_app_headless;
    g_app_headless = true;
    host_frame_pump(&r);
    EXPECT_EQ(__atomic_load_n(&host_frame_count, __ATOMIC_RELAXED), 123456789013ull);
    g_app_headless = headless;
    // Puts the count back before the assertion below, which would leave the test early if it
    // failed.
    host_frame_count = saved;
    // The entry is a function pointer that is called on the next line, so a table that was not
    // filled must stop the test here.
    ASSERT_NE(gpu_links.guest_context, nullptr);
    EXPECT_EQ(gpu_links.guest_context(), app_guest_context());
}

namespace {

// The pump's input-side neighbours, recorded in call order as short words.
std::string g_calls;
// These two flags are the answers of the recorded input that tests may change. Both are cleared
// before each test.
bool g_fake_captured = false;
bool g_fake_mash = false;
// Joins the words with single spaces, so a whole frame compares as one string and a failure shows
// the order that really happened.
void note(const std::string& word) { g_calls += (g_calls.empty() ? "" : " ") + word; }
// The members are given by position, so the order must match the declaration of FramePumpInput.
// Entries that only answer a question are not recorded, and they are missing from the expected
// strings for that reason.
const FramePumpInput k_recording_input = {
    [](bool allowed) { note(allowed ? "mouse_poll(1)" : "mouse_poll(0)"); },
    []() { return g_fake_captured; },
    []() { note("mouse_release"); },
    []() { note("events"); },
    []() { return false; },
    []() { note("rewind_open"); },
    [](int open, int slot) { note("menu_set(" + std::to_string(open) + "," + std::to_string(slot) + ")"); },
    [](const char* text, uint32_t ms) { note(std::string("toast(") + text + "," + std::to_string(ms) + ")"); },
    [](uint64_t) { note("osd_tick"); },
    []() { note("menu_loop"); },
    []() { note("rewind_loop"); },
    []() { note("mod_frame_begin"); },
    []() { return false; },
    [](uint16_t* buttons) {
        // The buttons are written only when the entry answers true. 0xFFBF has bit 6 clear, one
        // pressed button, and appears in the record as decimal 65471.
        if (g_fake_mash) *buttons = 0xFFBF;
        return g_fake_mash;
    },
    [](uint16_t buttons) { note("update_pad(" + std::to_string(buttons) + ")"); },
    []() { note("sample_pads"); },
    []() { note("poll_pads"); },
    [](int flag) { note("selfcheck_frame(" + std::to_string(flag) + ")"); },
};

// A windowed pump with recorded neighbours, the scripted gamepad and no pacing wait.
class PumpOrderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        headless_ = g_app_headless;
        period_ = g_app_pacing_period_ms;
        low_latency_ = g_host_settings.low_latency_input;
        g_app_headless = false;
        // A period of 0 gives the pacer nothing to wait for, so a windowed pump runs at full speed
        // without a simulated clock.
        g_app_pacing_period_ms = 0.0;
        // Late input adds a second round of calls at the end of the frame, so it is off here and
        // switched on by the one test that expects it.
        g_host_settings.low_latency_input = false;
        g_fake = FakePad{};
        g_fake_captured = g_fake_mash = false;
        host_set_binding_pad(&k_fake_pad);
        host_set_frame_pump_input(&k_recording_input);
        host_set_input_active(true);
        host_frame_pump_reset();
        host_fast_forward_reset();
        host_frame_reports_reset();
        host_pump_reset();
    }
    void TearDown() override
    {
        // The real input functions come back before the resets, so nothing after this test is
        // recorded into g_calls.
        host_set_frame_pump_input(nullptr);
        host_set_binding_pad(nullptr);
        host_set_input_active(false);
        host_frame_pump_reset();
        host_pump_reset();
        g_host_settings.low_latency_input = low_latency_;
        g_app_pacing_period_ms = period_;
        g_app_headless = headless_;
    }
    std::string pump(std::vector<int> buttons)
    {
        // The list is the complete set of buttons down in this frame. A button missing from it
        // counts as released, which is how the tests let go of a binding.
        g_fake = FakePad{};
        for (int b : buttons) g_fake.buttons[b] = true;
        // Cleared for each frame, so the returned string holds the calls of a single pump.
        g_calls.clear();
        FramePumpResult r;
        host_frame_pump(&r);
        return g_calls;
    }
    bool headless_ = false, low_latency_ = false;
    double period_ = 0.0;
};

}  // namespace

TEST_F(PumpOrderTest, MenuAndRewindBindingsCallTheServicesInOrder)
{
    // Back (4) with the right shoulder (10) is the save-state-menu binding, Back with the right
    // stick (8) the rewind binding. The pads are sampled after the hotkeys and the menu loop.
    const std::string pads = "mod_frame_begin sample_pads selfcheck_frame(0)";
    // The rows are consecutive frames and depend on each other: the menu opened in the second
    // stays open until the fifth closes it.
    const struct {
        std::vector<int> buttons;
        std::string calls;
        // The state after the frame. On the closing frame the menu is already shut while both
        // mouse polls still show 0, because the gate was judged before the hotkeys ran; it opens
        // again one frame later.
        bool menu_open;
    } frames[] = {
        {{}, "mouse_poll(1) mouse_poll(1) events osd_tick " + pads, false},
        {{4, 10}, "mouse_poll(1) mouse_poll(1) events mouse_release menu_set(1,0) osd_tick menu_loop " + pads, true},
        // Held: no second toggle; the open menu closes the mouse gate and runs its loop.
        {{4, 10}, "mouse_poll(0) mouse_poll(0) events osd_tick menu_loop " + pads, true},
        {{}, "mouse_poll(0) mouse_poll(0) events osd_tick menu_loop " + pads, true},
        {{4, 10}, "mouse_poll(0) mouse_poll(0) events mouse_release menu_set(0,0) toast(Save states closed,800) osd_tick " +
                      pads, false},
        {{4, 8}, "mouse_poll(1) mouse_poll(1) events mouse_release rewind_open osd_tick " + pads, false},
        {{4, 8}, "mouse_poll(1) mouse_poll(1) events osd_tick " + pads, false},
    };
    int n = 0;
    for (const auto& f : frames) {
        SCOPED_TRACE(n++);
        EXPECT_EQ(pump(f.buttons), f.calls);
        EXPECT_EQ(savestate_menu_host_open(), f.menu_open);
    }
    // Opening by gamepad clears the opening key and marks the binding as the menu's.
    pump({4, 10});
    // The last row held buttons 4 and 8, so 10 is newly down here and the binding counts as a
    // fresh press.
    EXPECT_TRUE(savestate_menu_pad_release());
    EXPECT_EQ(savestate_menu_opening_key(), 0);
}

TEST_F(PumpOrderTest, HeadlessRunsTakeTheSelfchecksMashingInputAndNoHotkeys)
{
    g_app_headless = true;
    // The menu combination is down and nothing comes of it. A headless frame also polls the mouse
    // once, with input not allowed, and runs no OSD tick.
    EXPECT_EQ(pump({4, 10}), "mouse_poll(0) events mod_frame_begin sample_pads selfcheck_frame(0)");
    g_fake_mash = true;
    // The generated word takes the place of the sampled pads: update_pad stands where sample_pads
    // was, so real input can't mix with it.
    EXPECT_EQ(pump({}), "mouse_poll(0) events mod_frame_begin update_pad(65471) selfcheck_frame(0)");
    EXPECT_FALSE(savestate_menu_host_open());
}

TEST_F(PumpOrderTest, LateInputServesACapturedMouseBeforeThePads)
{
    g_host_settings.low_latency_input = true;
    // The first half of the frame is the same as without late input; what the setting adds comes
    // after it.
    const std::string early = "mouse_poll(1) mouse_poll(1) events osd_tick mod_frame_begin sample_pads selfcheck_frame(0)";
    EXPECT_EQ(pump({}), early + " poll_pads");
    // With a captured mouse the frame collects movement and events once more just before the pads
    // are read, so the game gets the newest input. Without capture there is only the second pad
    // read.
    g_fake_captured = true;
    EXPECT_EQ(pump({}), early + " mouse_poll(1) events mouse_poll(1) poll_pads");
    // With the menu open, its loop runs again before the pads are read.
    EXPECT_EQ(pump({4, 10}), "mouse_poll(1) mouse_poll(1) events mouse_release menu_set(1,0) osd_tick menu_loop "
                             "mod_frame_begin sample_pads selfcheck_frame(0) mouse_poll(0) events menu_loop mouse_poll(0) "
                             "poll_pads");
}

namespace {
// A source with plenty of frames waiting; catch-ups count the pumps and mutes that ran.
int g_catch_ups = 0;
// The supply does not shrink: 3000 frames are waiting however many were taken. A read fills the
// whole request with silence, at 4 bytes a frame for two 16-bit samples.
const HostAudioSource k_full_source = {[]() { ++g_catch_ups; }, []() { return int32_t(3000); },
                                       [](int16_t* frames, int32_t max) {
                                           std::memset(frames, 0, size_t(max) * 4);
                                           return max;
                                       },
                                       [](int32_t) {}};
}  // namespace

TEST(FrameAudio, MuteAndUnmuteEventsFollowFmvAndAcceleration)
{
    // The pump and the events under test go through the host audio installed here, so this comes
    // before the source is set.
    app_install_audio_host();
    host_audio_set_source(&k_full_source);
    host_fast_forward_reset();
    // Per frame: FMV press, acceleration mute; then the events recorded, the audio mode and
    // whether the host audio pump ran.
    struct Frame {
        bool fmv, accel_mute;
        std::string events;
        int mode;
        // Movie frames do not pump the host audio, accelerated frames do, so the pump has to go on
        // under acceleration to drain its output.
        bool pumped;
    };
    std::vector<Frame> frames = {
        {false, false, "", 0, true},
        {true, false, "MUTE(1764,0)", 1, false},  // the waiting output is faded out
        {true, false, "", 1, false},
    };
    // The same eight frames as in the mute's own test. They record no event: an event marks a
    // change of mode and not a muted frame.
    for (int i = 0; i < 8; ++i) frames.push_back({false, false, "", 1, false});  // the mute holds 8 frames
    frames.push_back({false, false, "UNMUTE(1764,0)", 0, true});
    frames.push_back({false, true, "MUTE(0,2)", 2, true});  // acceleration drains and drops
    frames.push_back({false, true, "", 2, true});
    frames.push_back({false, false, "UNMUTE(1764,2)", 0, true});
    // Any number will do as long as it goes up by one each frame: the events must carry the frame
    // they happened on.
    uint32_t frame_no = 500;
    for (const Frame& f : frames) {
        SCOPED_TRACE(frame_no);
        const uint64_t before = audio_event_count();
        g_catch_ups = 0;
        host_frame_audio(frame_no, f.fmv, f.accel_mute);
        AudioEvent ev[8];
        // Asks for exactly as many events as were added during this call, so older ones from other
        // tests are not read.
        const uint32_t n = audio_events_read(ev, uint32_t(audio_event_count() - before));
        std::string got;
        for (uint32_t i = 0; i < n; ++i) {
            // Other kinds of events may be recorded in the same frame and are passed over; only
            // the mute changes are compared.
            if (ev[i].kind != AUDIO_EVENT_MUTE && ev[i].kind != AUDIO_EVENT_UNMUTE) continue;
            EXPECT_EQ(ev[i].frame, frame_no);
            got += std::string(ev[i].kind == AUDIO_EVENT_MUTE ? "MUTE(" : "UNMUTE(") + std::to_string(ev[i].a) + "," +
                   std::to_string(ev[i].b) + ")";
        }
        EXPECT_EQ(got, f.events);
        EXPECT_EQ(g_app_audio_mode, f.mode);
        // The FMV mute runs one catch-up of its own; the pump runs one.
        EXPECT_EQ(g_catch_ups, (f.pumped ? 1 : 0) + (f.events.rfind("MUTE(1764", 0) == 0 ? 1 : 0));
        ++frame_no;
    }
    host_fast_forward_reset();
    g_app_audio_mode = 0;
    host_audio_set_source(nullptr);
}

TEST(FastForward, NoticeOncePerHoldAndNeverWhileToggled)
{
    const bool headless = g_app_headless;
    g_app_headless = true;
    const double period = g_app_pacing_period_ms;
    g_app_pacing_period_ms = 0.0;  // no waits
    host_fast_forward_reset();
    host_pump_reset();
    // Per frame: held; whether the notice is shown.
    const struct {
        // Rows run in order on one shared state. toggle_first flips the toggle before the frame,
        // and it stays on for the last row, where holding the button brings no second notice.
        bool held, toggle_first;
        bool notice;
    } frames[] = {
        {true, false, true}, {true, false, false}, {true, false, false},  // once per hold
        {false, false, false}, {true, false, true},                      // released: shown again
        {false, true, false}, {true, false, false},                      // the toggle shows its own notice
    };
    for (const auto& f : frames) {
        if (f.toggle_first) fast_forward_toggle();
        // Taken after the toggle, so the toggle's own notice is not counted as one from the pacing
        // step.
        const uint32_t before = osd_last_toast()->count;
        bool paced = false;
        uint64_t waited = 0;
        host_accel_pace_frame(f.held, &paced, &waited);
        EXPECT_EQ(osd_last_toast()->count - before, f.notice ? 1u : 0u);
        if (f.notice) {
            // The text is checked only when a notice is due; at other times the last toast may
            // belong to the toggle.
            EXPECT_STREQ(osd_last_toast()->text, "Fast forward: 4x");
            EXPECT_EQ(osd_last_toast()->ms, 900u);
        }
    }
    host_pump_reset();
    // Also switches the toggle off again, which would otherwise keep later tests running fast.
    host_fast_forward_reset();
    g_app_pacing_period_ms = period;
    g_app_headless = headless;
}

TEST(FrameReports, PerfLinesTable)
{
    // Two snapshots of running totals; most figures in the line are b minus a. Fields left out
    // here are zero in both and print as zero.
    PerfSnapshot a{}, b{};
    a.frame = 100;
    b.frame = 220;
    // At 1000 ticks per second the 2000 ticks are 2 s, so 120 frames make 60.00 Hz and 88200 SPU
    // frames make 44100.0 Hz.
    b.counter = 2000;  // two seconds at 1000 ticks per second
    b.spu_frames = 88200;
    b.audio_fill_ms = 45.5;
    a.underruns = 1;
    b.underruns = 4;
    b.overflows = 2;
    b.correction = 0.00123;
    // Over the 2 s, 100 calls give 50.0 a second, 200 rectangles 100.0 and 4000000 pixels 2.00
    // Mpix. The last three are nanoseconds: 20000000 is 20 ms, so 10.0 ms/s.
    b.gl = GlUploadStats{100, 200, 4000000, 20000000, 4000000, 6000000};
    // Work is counted in clock ticks, which are milliseconds here. 1000 over 2 s is 500.0 ms/s in
    // the cadence line and 1000.000 ms in the bench line, which prints totals and not rates.
    b.work[k_perf_guest] = 1000;
    b.work[k_perf_pacer] = 600;
    b.work[k_perf_autocapture] = 20;
    b.work[k_perf_provider_poll] = 2;
    b.dirty_insns = 5000;
    a.native = 10;
    b.native = 15;
    a.interp = 3;
    b.interp = 4;
    b.hot_owner = 0x80012345;
    a.activations = 2;
    b.activations = 9;
    b.shadow = 1;
    a.loads = 1;
    b.loads = 3;
    b.revalidations = 1;
    // The total is a difference, 3500 - 1000 us = 2.5 ms. The maximum and the last load are taken
    // from the newer snapshot as they stand, 2.0 and 0.5 ms.
    a.load_total_us = 1000;
    b.load_total_us = 3500;
    b.load_max_us = 2000;
    b.load_last_us = 500;
    a.capture_triggers = 1;
    b.capture_triggers = 2;
    b.capture_overlays = 3;
    b.last_dispatch_delta = 77;
    // With equal counters the elapsed time is 0, and dividing by it would print inf or nan in
    // place of the zeros.
    PerfSnapshot still = a;  // no time passed: every rate is 0
    const struct {
        const PerfSnapshot *from, *to;
        bool bench;
        std::string line;
    } cases[] = {
        {&a, &b, false,
         "korvinale: runtime cadence: guest=60.00 Hz, spu=44100.0 Hz, audio_fill=45.5 ms, underruns=+3, overflows=+2, "
         "corr=+0.00123; GL upload=50.0 calls/s 100.0 rect/s 2.00 Mpix/s, cpu=10.0 tex=2.0 draw=3.0 ms/s; work "
         "guest=500.0 pacer=300.0 autocapture=10.0 provider_poll=1.0 ms/s, dirty=2500 insn/s 0 dispatch/s; overlay "
         "native=+5 interp=+1 hot_native_owner=0x80012345/activations>=+7 shadow=+1 div=+0 first_div=0x00000000 "
         "loads=+2 revalidations=+1 load_wall=2.5 ms max=2.0 last=0.5 ms; capture triggers=+1 overlays=+3 "
         "last_dispatch_delta=77\n"},
        {&a, &still, false,
         "korvinale: runtime cadence: guest=0.00 Hz, spu=0.0 Hz, audio_fill=0.0 ms, underruns=+0, overflows=+0, "
         "corr=+0.00000; GL upload=0.0 calls/s 0.0 rect/s 0.00 Mpix/s, cpu=0.0 tex=0.0 draw=0.0 ms/s; work guest=0.0 "
         "pacer=0.0 autocapture=0.0 provider_poll=0.0 ms/s, dirty=0 insn/s 0 dispatch/s; overlay native=+0 interp=+0 "
         "hot_native_owner=0x00000000/activations>=+0 shadow=+0 div=+0 first_div=0x00000000 loads=+0 revalidations=+0 "
         "load_wall=0.0 ms max=0.0 last=0.0 ms; capture triggers=+0 overlays=+0 last_dispatch_delta=0\n"},
        {&a, &b, true,
         "[BENCH] window=100:220 frames=120 wall_ms=2000.000 guest_work_ms=1000.000 pacer_ms=600.000 "
         "autocapture_main_ms=20.000 provider_poll_ms=2.000 dirty_insns=+5000 dirty_dispatches=+0 overlay_native=+5 "
         "overlay_interp=+1 overlay_loads=+2 overlay_invalidations=+0 overlay_unregistered=+0 overlay_stale=+0 "
         "overlay_revalidations=+1 capture_triggers=+1 capture_overlays=+3 capture_last_dispatch_delta=77 "
         "cpu_ms=1234.500\n"},
    };
    for (const auto& c : cases) {
        char buf[1536];
        // The CPU time is an argument of its own, as the snapshots do not carry it, and is printed
        // unchanged.
        if (c.bench) perf_bench_format(buf, sizeof buf, *c.from, *c.to, 1000, 1234.5);
        else perf_cadence_format(buf, sizeof buf, *c.from, *c.to, 1000);
        EXPECT_EQ(std::string(buf), c.line);
    }
}

TEST(InputHold, AClosedDialogHoldsGameInputLikeALoadedState)
{
    const char* error = nullptr;
    // The event queue used below needs the platform's input, so a failure here ends the test with
    // the platform's own message.
    ASSERT_TRUE(platform_input_init(&error)) << (error ? error : "");
    host_frame_reports_reset();
    host_pump_reset();
    // No hooks are installed, so the key reaches the pump's built-in handling.
    host_pump_set_hooks(nullptr);
    EXPECT_FALSE(host_post_load_input_hold());
    // F1 runs the settings chooser (no window here: it closes at once); the pump arms its hold
    // when the dialog closes.
    PlatformEvent ev{};
    ev.type = PLATFORM_EVENT_KEY_DOWN;
    // The low part, 0x3A, is 58, the scancode set on the next line; both describe the same key.
    ev.keycode = 0x4000003A;
    ev.scancode = 58;
    ASSERT_TRUE(platform_push_event(&ev));
    host_pump_events();
    uint64_t first = 0, second = 0;
    // The dialog's hold is kept by the event pump as two deadlines. The second one being nonzero
    // is the sign that it is armed.
    host_post_menu_hold_deadlines(&first, &second);
    ASSERT_NE(second, 0u);
    // This call does more than ask: it moves the event pump's deadlines into the hold used after a
    // state load, which the zero below confirms.
    EXPECT_TRUE(host_post_load_input_hold());  // its mandatory part holds at once
    host_post_menu_hold_deadlines(&first, &second);
    EXPECT_EQ(second, 0u);                     // taken over by the run's hold
    // The answer must stay true after the move, now from the run's hold alone.
    EXPECT_TRUE(host_post_load_input_hold());
    // Releases F1, so that the pump does not go on treating it as held in later tests.
    ev.type = PLATFORM_EVENT_KEY_UP;
    ASSERT_TRUE(platform_push_event(&ev));
    host_pump_events();
    host_frame_reports_reset();
    platform_input_quit();
}

TEST(FrameReports, FpsReadoutTitleTableAndStatusLine)
{
    const struct {
        double rate;
        // The display part appears only when a rate is known; 0 leaves it out. The game's 59.94 is
        // rounded to a whole 60 in the title.
        const char* title;
    } titles[] = {
        {0.0, "Korvinale  [Game 60 fps 1.00x]"},
        {144.0, "Korvinale  [Game 60 fps 1.00x | Display 144 fps]"},
    };
    for (const auto& t : titles) {
        char buf[256];
        fps_title_format(buf, sizeof buf, "Korvinale", 59.94, 1.0, t.rate);
        EXPECT_STREQ(buf, t.title);
    }
    // One second of the clock after the first telemetry frame: the status line and the
    // [FPS] line report 60 frames.
    EnvChanges env;
    env.set("PSX_FPS_TELEMETRY", "1");
    const bool headless = g_app_headless;
    const uint64_t frames = host_frame_count;
    g_app_headless = false;
    host_pump_reset();
    host_frame_reports_reset();
    osd_reset();
    pacer_set_clock(&k_step_clock);
    g_sim_now = 0;
    host_frame_count = 1001;
    // The first step has nothing to compare with and only records the frame count and the time, so
    // output is captured from the second step on.
    host_frame_reports_step();
    host_frame_count += 60;
    // One full second passes. The clock reads add a few hundred ticks at most in effect, and 60
    // frames over that time still round to 60.0.
    g_sim_now += 1000000;
    testing::internal::CaptureStderr();
    host_frame_reports_step();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[FPS] game: 60.0 fps (1.00x) | frames: 1061\n");
    EXPECT_STREQ(osd_status_text(), "Game 60 FPS  1.00x");
    // The readout's hotkey turns it off: nothing more is written.
    fps_readout_toggle();
    host_frame_count += 60;
    g_sim_now += 1000000;
    // Clears the line written before, so the empty text at the end shows that the disabled readout
    // wrote nothing new.
    osd_reset();
    testing::internal::CaptureStderr();
    host_frame_reports_step();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(osd_status_text(), "");
    pacer_set_clock(nullptr);
    host_frame_reports_reset();
    host_pump_reset();
    host_frame_count = frames;
    g_app_headless = headless;
}

TEST(FramePump, ModInputFrameIsEmptyOnlyWhenEveryWordIsZero)
{
    // A missing frame is not the same as an empty one: null answers false and is not read.
    EXPECT_FALSE(mod_input_frame_is_empty(nullptr));
    uint32_t words[10] = {};
    EXPECT_TRUE(mod_input_frame_is_empty(words));
    for (int i = 0; i < 10; ++i) {
        uint32_t one[10] = {};
        // One bit in one word at a time, so leaving out any of the ten would show. The first word
        // uses the top bit, which a check on small or positive values would miss.
        one[i] = i == 0 ? 0x80000000u : 1u;
        EXPECT_FALSE(mod_input_frame_is_empty(one)) << i;
    }
}

namespace {
int g_source_calls = 0;
int counting_source(ModInputSourceState* state)
{
    // Counts how often the source is really asked, which tells a cached answer from a new one, as
    // both look the same to the caller.
    ++g_source_calls;
    state->buttons = 0xFFFE;
    return 1;
}
}  // namespace

// The pump begins one mod input frame per pump outside netplay: a controller source answers
// once per frame however often it is asked, and again after each pump.
TEST(FramePump, EachPumpBeginsOneModInputFrame)
{
    const bool headless = g_app_headless;
    g_app_headless = true;
    ASSERT_TRUE(mod_input_set_controller_source(1, counting_source));
    g_source_calls = 0;
    ModInputSourceState state{};
    FramePumpResult r;
    host_frame_pump(&r);
    ASSERT_TRUE(mod_input_run_controller_source(1, &state, nullptr));
    // This call also succeeds and fills the state, but from the answer kept since the first call
    // of the frame.
    ASSERT_TRUE(mod_input_run_controller_source(1, &state, nullptr));
    EXPECT_EQ(g_source_calls, 1) << "asked once within a frame";
    host_frame_pump(&r);
    ASSERT_TRUE(mod_input_run_controller_source(1, &state, nullptr));
    EXPECT_EQ(g_source_calls, 2) << "the pump forgot the cached answer";
    EXPECT_EQ(state.buttons, 0xFFFEu);
    mod_input_clear_controller_sources();
    // Starts a new frame so that the call below is not answered from this frame's cache. Without
    // these two steps the neutral state still owed would reach a later test.
    mod_input_begin_frame();
    mod_input_run_controller_source(1, &state, nullptr);  // the neutral delivery owed by the removal
    g_app_headless = headless;
}

TEST(PostLoadProbe, LineFormatTable)
{
    // The values are chosen to show each field's format as well as its place: addresses padded to
    // eight hex digits, the CD command to two, and the interrupt words without padding.
    ProbeLine set{};
    set.number = 7;
    set.live = 0x80010000;
    set.ra = 0x80020000;
    set.irq_pc = 0x80030000;
    set.resume = 0x80040000;
    set.func = 0x80050000;
    set.store = 0x1F801810;
    set.idle = 0x80060000;
    set.unit = 1;
    set.disp = 2;
    set.turbo = 1;
    set.swap = 3;
    set.skip = 4;
    set.dirty_marks = 5;
    set.force = 1;
    set.rect_dirty = 1;
    set.fb_w = 320;
    set.fb_h = 240;
    set.fb_y = 256;
    set.d24 = 1;
    set.gp0 = 1234;
    set.cd_pend = 1;
    set.cd_cmd = 0x1B;
    set.cd_dly = 100;
    set.cd_read = 1;
    set.cd_rdly = 200;
    set.cd_xa = 1;
    set.cd_boost = 30;
    set.exc = 1;
    set.cool = 5;
    set.istat = 0x5;
    set.imask = 0xD;
    set.vb_raised = set.vb_delivered = set.vb_acked = 1;
    set.tcb = 0xA000E028;
    // Printed as signed, so -1 must not come out as 4294967295.
    set.gp9f8 = -1;
    set.gpa48 = 42;
    set.dirty_blocks = 1;
    set.dirty_insns = 2;
    set.dirty_pumps = 3;
    set.stores = 4;
    // The line derives two flags from this word: 0x401 has bits 0 and 10 set, which gives iec=1
    // and im2=1. The all-zero row gives 0 for both.
    set.sr = 0x40000401;  // interrupts enabled (bit 0), line 2 unmasked (bit 10)
    set.cause = 0x400;
    set.cycles = 564480;
    set.host_ms = 16.68;
    // The counters from here on run from 1 to 20 in the order of the printed line, so two swapped
    // columns or a wrong index can't go unnoticed.
    for (int i = 0; i < 6; ++i) {
        set.chk[i] = uint64_t(1 + i);
        set.ci[i] = uint64_t(7 + i);
    }
    set.adv_n = 13;
    set.adv_sum = 14;
    set.adv_max = 15;
    set.adv_svc = 16;
    set.idle_skip_n = 17;
    set.idle_skip_cycles = 18;
    set.hz_n = 19;
    set.hz_cycles = 20;
    // An empty record must still print every column, with the widths and prefixes kept, so that
    // the lines of one probe can be compared.
    ProbeLine zero{};
    zero.number = 1;
    const struct {
        const ProbeLine* line;
        const char* text;
    } cases[] = {
        {&set,
         "post_load_probe #7: live=0x80010000 ra=0x80020000 irq_pc=0x80030000 resume=0x80040000 func=0x80050000 "
         "store=0x1F801810 idle=0x80060000 unit=1 disp=2 turbo=1 reached=0 swap=3 skip=4 dirty_marks=5 force=1 "
         "rect_dirty=1 fb=320x240@(0,256) dis=0 d24=1 gp0=1234 cd(pend=1 cmd=0x1B dly=100 read=1 rdly=200 xa=1 wait=0 "
         "boost=30) exc=1 cool=5 istat=0x5 imask=0xD vb(r=1 d=1 a=1) tcb=0xA000E028 gp9f8=-1 gpA48=42 dirty_blks=1 "
         "dins=2 dpump=3 stores=4 sr=0x40000401 iec=1 im2=1 cause=0x00000400 cyc=564480 host_ms=16.68 chk(e=1 fsr=2 "
         "fn=3 mid=4 eval=5 irq=6) ci(unit=7 supp=8 none=9 sr=10 deliv=11 enter=12) adv(n=13 sum=14 max=15 svc=16) "
         "idle_skip(n=17 cyc=18) hz(n=19 cyc=20)\n"},
        {&zero,
         "post_load_probe #1: live=0x00000000 ra=0x00000000 irq_pc=0x00000000 resume=0x00000000 func=0x00000000 "
         "store=0x00000000 idle=0x00000000 unit=0 disp=0 turbo=0 reached=0 swap=0 skip=0 dirty_marks=0 force=0 "
         "rect_dirty=0 fb=0x0@(0,0) dis=0 d24=0 gp0=0 cd(pend=0 cmd=0x00 dly=0 read=0 rdly=0 xa=0 wait=0 boost=0) "
         "exc=0 cool=0 istat=0x0 imask=0x0 vb(r=0 d=0 a=0) tcb=0x00000000 gp9f8=0 gpA48=0 dirty_blks=0 dins=0 "
         "dpump=0 stores=0 sr=0x00000000 iec=0 im2=0 cause=0x00000000 cyc=0 host_ms=0.00 chk(e=0 fsr=0 fn=0 mid=0 "
         "eval=0 irq=0) ci(unit=0 supp=0 none=0 sr=0 deliv=0 enter=0) adv(n=0 sum=0 max=0 svc=0) idle_skip(n=0 "
         "cyc=0) hz(n=0 cyc=0)\n"},
    };
    for (const auto& c : cases) {
        char buf[1536];
        probe_line_format(buf, sizeof buf, *c.line);
        EXPECT_EQ(std::string(buf), c.text);
    }
}
