// Frame generation's switches, hold requests, published counters and statistics text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "present/framegen.h"
#include "render_gl/glrt_ring.h"
#include "support/temp_env.h"

namespace {

// Runs the frame generation module through its free functions and checks the process-wide state
// they leave behind. The fixture resets that state before and after each test and installs GL
// hooks that only append a name to g_calls, so a test can compare which release and reset steps
// ran, and in what order, without a GL pipeline. Pacing and boundary tests pass their own times in
// seconds, while the hold test reads the real monotonic clock. The statistics tests write into the
// shared counters directly and compare the resulting text character by character.
std::vector<std::string> g_calls;

void fake_release_targets() { g_calls.push_back("targets"); }
void fake_release_reprojection() { g_calls.push_back("reprojection"); }
void fake_reset_recording() { g_calls.push_back("recording"); }

class Framegen : public testing::Test {
protected:
    void SetUp() override
    {
        framegen_reset_for_tests();
        // Cleared after the reset, so a hook call made by the reset itself cannot show up in the
        // test's own list.
        g_calls.clear();
        const FramegenGlHooks hooks{fake_release_targets, fake_release_reprojection, fake_reset_recording};
        framegen_set_gl_hooks(&hooks);
    }
    void TearDown() override { framegen_reset_for_tests(); }
};

std::string stats()
{
    // Must stay larger than the longest statistics text. A cut text would still pass the length
    // check below, because the returned length is that of the text actually written.
    char buf[4096];
    const int n = framegen_stats_json(buf, sizeof buf);
    EXPECT_EQ(size_t(n), std::string(buf).size());
    return buf;
}

TEST_F(Framegen, MethodSwitchResetsRecordingAndReleasesReprojection)
{
    // The steps form a sequence: each starts from the method the previous one left. The value 7
    // acts as a switch only because reprojection was active before it, and -1 does nothing because
    // 7 already selected redraw. The lists are compared in order, so the reprojection release has
    // to come before the recording reset.
    struct Step {
        int32_t method;
        int32_t now;
        std::vector<std::string> calls;
    } steps[] = {
        {0, 0, {}},                                  // already redraw: nothing
        {1, 1, {"recording"}},                       // to reprojection
        {1, 1, {}},                                  // unchanged
        {7, 0, {"reprojection", "recording"}},       // any other value selects redraw
        {-1, 0, {}},
    };
    for (const Step& s : steps) {
        g_calls.clear();
        frame_generation_method(s.method);
        EXPECT_EQ(framegen_method(), s.now) << s.method;
        EXPECT_EQ(framegen_method_is_reprojection(), s.now == 1);
        EXPECT_EQ(g_calls, s.calls) << s.method;
    }
}

TEST_F(Framegen, SwitchingReadsForceAndResetsRecording)
{
    {
        // The variable is read again on each frame_generation call, not once per process. Text
        // after a leading 1 is accepted, and "0" on the next call drops the forced state even
        // though generation was already on.
        ScopedEnv force("PSX_FRAME_GEN_FORCE", "1yes");
        frame_generation(1);
        EXPECT_TRUE(framegen_enabled());
        EXPECT_TRUE(framegen_forced());
    }
    EXPECT_EQ(g_calls, std::vector<std::string>{"recording"});
    {
        ScopedEnv force("PSX_FRAME_GEN_FORCE", "0");
        frame_generation(1);
        EXPECT_FALSE(framegen_forced());
    }
    // Discards whatever the second switch-on recorded, so the last check sees only the calls made
    // by switching off.
    g_calls.clear();
    ScopedEnv force("PSX_FRAME_GEN_FORCE", nullptr);
    frame_generation(0);
    EXPECT_FALSE(framegen_enabled());
    // No GL pipeline in this test: nothing to release, the recording still starts over.
    EXPECT_EQ(g_calls, std::vector<std::string>{"recording"});
}

TEST_F(Framegen, RatesKeepTheLastGuestRateAboveOne)
{
    EXPECT_DOUBLE_EQ(framegen_guest_hz(), 59.94);
    framegen_set_rates(144.0, 30.0);
    EXPECT_DOUBLE_EQ(framegen_refresh_hz(), 144.0);
    EXPECT_DOUBLE_EQ(framegen_guest_hz(), 30.0);
    // A guest rate of exactly 1.0 is rejected while the refresh rate in the same call is taken:
    // 144/30 becomes 120/30.
    framegen_set_rates(120.0, 1.0);
    EXPECT_DOUBLE_EQ(framegen_refresh_hz(), 120.0);
    EXPECT_DOUBLE_EQ(framegen_guest_hz(), 30.0);
}

TEST_F(Framegen, HoldRequests)
{
    // Disabled: ignored.
    framegen_request_hold(0, 5.0);
    EXPECT_EQ(framegen_take_hold_reason(), nullptr);
    EXPECT_FALSE(framegen_hold_active(monotonic_ns()));

    frame_generation(1);
    frame_generation_method(1);
    framegen_request_hold(1, 0.1);  // over budget with reprojection: ignored
    EXPECT_EQ(framegen_take_hold_reason(), nullptr);
    // Stepped down with reprojection: 0.25 s shortened to 0.05 s.
    const uint64_t before = monotonic_ns();
    framegen_request_hold(0, 0.25);
    const uint64_t after = monotonic_ns();
    EXPECT_TRUE(framegen_hold_active(before + 49'000'000));
    EXPECT_FALSE(framegen_hold_active(after + 50'000'000));
    EXPECT_STREQ(framegen_take_hold_reason(), "dynres stepped down");
    EXPECT_EQ(framegen_take_hold_reason(), nullptr);  // taken once

    // Redraw: a non-positive hold lasts 0.1 s, and a shorter request never shortens the hold.
    frame_generation_method(0);
    framegen_request_hold(1, 0.0);
    EXPECT_STREQ(framegen_take_hold_reason(), "dynres over budget");
    // Alone this would end after 1 ms. The 0.1 s hold began after the first clock reading, so it
    // must still be active at before + 99 ms.
    framegen_request_hold(0, 0.001);
    EXPECT_TRUE(framegen_hold_active(before + 99'000'000));
    // Taking the reason does not clear it from the statistics text, and the shorter request has
    // not replaced it.
    EXPECT_NE(stats().find("\"last_hold\":\"dynres over budget\""), std::string::npos);
}

TEST_F(Framegen, GuestLateAtFrameBoundaries)
{
    framegen_set_rates(60.0, 50.0);
    framegen_note_frame_boundary(10.0);
    // At 50 Hz a guest frame lasts 0.02 s, so this boundary arrives exactly on time.
    framegen_note_frame_boundary(10.02);
    EXPECT_FALSE(framegen_take_guest_late());
    framegen_note_frame_boundary(10.2);  // well past 10.04 + 0.04
    EXPECT_TRUE(framegen_take_guest_late());
    // Reading the late flag also clears it.
    EXPECT_FALSE(framegen_take_guest_late());
}

TEST_F(Framegen, PacingTripsCountAndLowerTheCeiling)
{
    EXPECT_TRUE(framegen_pace_breaker_closed(0.0));  // never set up
    EXPECT_EQ(framegen_pace_ceiling(0.0), 15);
    EXPECT_DOUBLE_EQ(framegen_pace_trip(100.0, "guest late", 4), 0.5);
    EXPECT_FALSE(framegen_pace_breaker_closed(100.2));
    // The breaker is still open from the first trip, yet this trip is counted under its own
    // reason.
    EXPECT_DOUBLE_EQ(framegen_pace_trip(100.2, "queue backed up", 4), 100.5);
    EXPECT_EQ(framegen_counters().trips_late.load(), 1u);
    EXPECT_EQ(framegen_counters().trips_backed_up.load(), 1u);
    // The ceiling is one below the count passed with the trip: 4 gives 3. Falling behind with 2
    // then gives 1, and two seconds later it has risen one step to 2.
    EXPECT_EQ(framegen_pace_ceiling(100.2), 3);
    framegen_pace_behind(100.3, 2);
    EXPECT_EQ(framegen_counters().trips_behind.load(), 1u);
    EXPECT_EQ(framegen_pace_ceiling(100.3), 1);
    EXPECT_EQ(framegen_pace_ceiling(102.3), 2);
    // A new method sets the breaker up again, closed.
    frame_generation_method(1);
    // Only 0.3 s after the first trip, whose pause was 0.5 s, so the closed state comes from the
    // method change and not from elapsed time.
    EXPECT_TRUE(framegen_pace_breaker_closed(100.3));
    EXPECT_DOUBLE_EQ(framegen_pace_trip(100.3, "guest late", 0), 0.1);
}

TEST_F(Framegen, GenerationTimeAndFrameCounts)
{
    // Marks the next measured cost as cold.
    framegen_pace_skip(1);
    framegen_pace_generated_cost(0.004, 0.001, 0.02);  // cold: ignored by the estimate
    // A cost is the larger of its two times: 4 ms for the cold one and 3 ms here. Both enter the
    // count and the 7,000,000 ns total, but the estimate at the end is 3 ms because only this one
    // feeds it.
    framegen_pace_generated_cost(0.001, 0.003, 0.02);
    framegen_pace_generated_cost(0.0, 0.0, 0.02);  // nothing measured
    framegen_counters().generated.store(7);
    framegen_counters().real.store(3);
    uint64_t generated = 0, count = 0, total = 0;
    EXPECT_EQ(framegen_get_gen_timing(&generated, &count, &total), 7'000'000u);
    EXPECT_EQ(generated, 7u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(total, 7'000'000u);
    // Each output pointer may be null; the total is still returned.
    EXPECT_EQ(framegen_get_gen_timing(nullptr, nullptr, nullptr), 7'000'000u);
    uint64_t real = 0;
    framegen_get_frame_counts(nullptr, &real);
    EXPECT_EQ(real, 3u);
    framegen_get_frame_counts(&generated, nullptr);
    EXPECT_EQ(generated, 7u);
    EXPECT_DOUBLE_EQ(framegen_pace_estimate(0.0, 0.02), 0.003);
}

TEST_F(Framegen, RealBudgetFactorNeedsTheRenderThread)
{
    // Generation, both rates, a flip count and a 2 ms cost are all supplied, so the factor of 1.0
    // does not come from an empty state.
    frame_generation(1);
    framegen_set_rates(144.0, 60.0);
    framegen_counters().flip_vblanks.store(2);
    framegen_pace_generated_cost(0.002, 0.002, 0.02);
    // The renderer records nothing without the render thread: the real frame keeps it all.
    EXPECT_DOUBLE_EQ(framegen_real_budget_factor(), 1.0);
}

TEST_F(Framegen, StatsTextOfAFreshRun)
{
    // Key order, decimals and the absence of outer braces are all part of the comparison. A new or
    // renamed key has to be changed here and in the known-state test.
    EXPECT_EQ(stats(),
              "\"enabled\":0,\"active\":0,\"forced\":0,\"generated\":0,\"real\":0,\"flips\":0,\"dups\":0,\"flushed\":0,"
              "\"not_planned\":0,\"last_n\":0,\"slots\":0,\"flip_vblanks\":0,\"refresh_hz\":0.0,\"real_ms\":0.000,"
              "\"gen_ms\":0.000,\"gen_cpu_ms\":0.000,\"gen_gpu_ms\":0.000,\"swap_ms\":0.000,\"match_ms\":0.000,"
              "\"prims\":0,\"views\":0,\"pairs\":0,\"inliers\":0,\"src_triangles\":0,\"breaker_s\":0.00,\"trips\":0,"
              "\"last_trip\":\"\",\"held_s\":0.00,\"last_hold\":\"\",\"swaps\":0,\"gen_samples\":0,\"gen_cold\":0,"
              "\"gen_probes\":0,\"ignored_late\":0,\"ignored_bp\":0,\"real_cpu_ms\":0.000,\"real_gpu_ms\":0.000,"
              "\"ceiling\":15,\"trips_late\":0,\"trips_backed_up\":0,\"trips_behind\":0,\"place_camera\":0,"
              "\"place_object\":0,\"place_neighbour\":0,\"place_unchanged\":0,\"cam_angle_deg\":0.000,"
              "\"cam_shift\":0.0,\"clamped\":0,\"guessed\":0,\"verdict_ok\":0,\"rejected\":0,\"reject_why\":\"\","
              "\"noplan_why\":\"\",\"rp_ms\":[0.000,0.000,0.000],\"rp_zn\":0,\"reprojected\":0,"
              "\"reproject_fallback\":0,\"reproject\":0,\"np\":[0,0,0,0],\"end_ahead\":0,\"end_bp\":0,\"end_phase\":0");
}

TEST_F(Framegen, StatsTextOfAKnownState)
{
    frame_generation(1);
    frame_generation_method(1);
    framegen_set_rates(144.0, 30.0);
    FramegenCounters& c = framegen_counters();
    c.generated.store(40);
    c.real.store(10);
    c.flips.store(12);
    c.dups.store(2);
    c.flushed.store(3);
    // Each reason has its own slot in "np", and "not_planned" is their sum: one breaker and two
    // no-room counts print as [1,0,0,2] and 3.
    framegen_count_not_planned(k_framegen_np_breaker);
    framegen_count_not_planned(k_framegen_np_no_room);
    framegen_count_not_planned(k_framegen_np_no_room);
    c.last_n.store(4);
    c.slots.store(5);
    c.flip_vblanks.store(2);
    // Stored in seconds, printed in milliseconds. "real_ms" shows the larger of the two times, so
    // 12.5 and 7.5 give 12.500.
    c.real_cpu_s.store(0.0125);
    c.real_gpu_s.store(0.0075);
    c.match_ms.store(0.25);
    c.src_triangles.store(900);
    c.ignored_late.store(6);
    c.ignored_bp.store(8);
    c.rejected.store(1);
    c.rp_ms[1].store(0.5);
    c.rp_ms[2].store(1.25);
    c.rp_zn.store(77);
    c.reprojected.store(30);
    c.reproject_fallback.store(4);
    c.end_ahead.store(5);
    c.end_bp.store(6);
    c.end_phase.store(7);
    framegen_pace_generated_cost(0.002, 0.003, 0.02);
    // The text shows the ceiling as this trip left it, 4 - 1 = 3; the step up over time seen in
    // the pacing test does not appear here.
    framegen_pace_trip(-100.0, "guest late", 4);  // long closed again
    framegen_publish_swap(55, 0.0015);
    framegen_set_text(k_framegen_text_reject, "few pairs");
    framegen_set_text(k_framegen_text_noplan, "display size changed 320x240@0,0 -> 320x224@0,8");
    FramegenSolveSummary s{};
    s.prims = 300;
    s.views = 2;
    s.pairs = 120;
    s.inliers = 100;
    s.place_camera = 250;
    s.place_object = 30;
    s.place_neighbour = 15;
    s.place_unchanged = 5;
    s.clamped = 0;
    s.guessed = 3;
    s.verdict_ok = 1;
    // The angle is twice the arc cosine of this component: 2 * 60 = 120 degrees.
    s.quat_w = 0.5;  // 120 degrees
    // The shift is printed as a length: the square root of 9 + 16 is 5.0.
    s.shift[0] = 3.0;
    s.shift[1] = 4.0;
    framegen_note_solve(&s);
    EXPECT_EQ(stats(),
              "\"enabled\":1,\"active\":0,\"forced\":0,\"generated\":40,\"real\":10,\"flips\":12,\"dups\":2,"
              "\"flushed\":3,\"not_planned\":3,\"last_n\":4,\"slots\":5,\"flip_vblanks\":2,\"refresh_hz\":144.0,"
              "\"real_ms\":12.500,\"gen_ms\":3.000,\"gen_cpu_ms\":2.000,\"gen_gpu_ms\":3.000,\"swap_ms\":1.500,"
              "\"match_ms\":0.250,\"prims\":300,\"views\":2,\"pairs\":120,\"inliers\":100,\"src_triangles\":900,"
              "\"breaker_s\":0.00,\"trips\":1,\"last_trip\":\"guest late\",\"held_s\":0.00,\"last_hold\":\"\","
              "\"swaps\":55,\"gen_samples\":1,\"gen_cold\":0,\"gen_probes\":0,\"ignored_late\":6,\"ignored_bp\":8,"
              "\"real_cpu_ms\":12.500,\"real_gpu_ms\":7.500,\"ceiling\":3,\"trips_late\":1,\"trips_backed_up\":0,"
              "\"trips_behind\":0,\"place_camera\":250,\"place_object\":30,\"place_neighbour\":15,"
              "\"place_unchanged\":5,\"cam_angle_deg\":120.000,\"cam_shift\":5.0,\"clamped\":0,\"guessed\":3,"
              "\"verdict_ok\":1,\"rejected\":1,\"reject_why\":\"few pairs\","
              "\"noplan_why\":\"display size changed 320x240@0,0 -> 320x224@0,8\",\"rp_ms\":[0.000,0.500,1.250],"
              "\"rp_zn\":77,\"reprojected\":30,\"reproject_fallback\":4,\"reproject\":1,\"np\":[1,0,0,2],"
              "\"end_ahead\":5,\"end_bp\":6,\"end_phase\":7");
}

TEST_F(Framegen, StatsTextIsTruncatedToTheBuffer)
{
    char small[16];
    // Sixteen bytes hold 15 characters and the terminator. Unlike snprintf, the function returns
    // what it wrote, not the length the full text would need.
    EXPECT_EQ(framegen_stats_json(small, sizeof small), 15);
    EXPECT_STREQ(small, "\"enabled\":0,\"ac");
    // With size zero there is no room even for a terminator, and the result is 0.
    EXPECT_EQ(framegen_stats_json(small, 0), 0);
}

}  // namespace
