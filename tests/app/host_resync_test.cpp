// The host's re-synchronisation after a state load or a rollback restore, the load-transition
// ring getters and the fast-forward flag the render passes read.
#include <gtest/gtest.h>

#include "app/fast_forward.h"
#include "app/frame_reports.h"
#include "app/host_hooks.h"
#include "devices/audio_host.h"
#include "gpu/gpu.h"
#include "platform/env.h"
#include "present/frame_pacing.h"
#include "present/present.h"

namespace {

// An audio source that records what the pump did with its frames.
int32_t g_waiting = 0, g_dropped = 0, g_read = 0;
const HostAudioSource k_source = {
    nullptr,
    []() { return g_waiting; },
    [](int16_t*, int32_t max) {
        const int32_t n = max < g_waiting ? max : g_waiting;
        g_waiting -= n;
        g_read += n;
        return n;
    },
    [](int32_t n) {
        g_waiting -= n;
        g_dropped += n;
    },
};

uint64_t g_sim_now = 0;
const PacerClock k_clock = {[]() { return g_sim_now += 100; }, []() { return uint64_t(1000000); },
                            [](uint32_t ms) { g_sim_now += uint64_t(ms) * 1000; }};

class HostResync : public ::testing::Test {
protected:
    void SetUp() override
    {
        gpu_reset(1);
        host_audio_set_source(&k_source);
        g_waiting = g_dropped = g_read = 0;
        platform_env_set("PSX_POST_LOAD_PROBE", nullptr);
    }
    void TearDown() override
    {
        host_audio_pump(0);  // service any flush left pending
        host_audio_set_source(nullptr);
        platform_env_set("PSX_POST_LOAD_PROBE", nullptr);
        host_post_load_probe_arm();
        gpu_reset(1);
        pacer_set_clock(nullptr);
        host_fast_forward_reset();
    }
};

TEST_F(HostResync, StateLoadDropsQueuedSoundAndStartsAFreshPresentAndPacingCadence)
{
    host_pacer_deadline()->tick = 12345;
    host_on_savestate_loaded();
    EXPECT_EQ(host_pacer_deadline()->tick, 0u);
    const PresentResyncState p = host_present_resync_state();
    EXPECT_FALSE(p.blank_shown);
    EXPECT_TRUE(p.blank_restore);
    EXPECT_FALSE(p.fmv_armed);
    EXPECT_FALSE(p.fmv_was_active);  // the display is 15-bit
    EXPECT_EQ(p.fmv_black_frames, 0);
    EXPECT_EQ(p.smooth_pixels, 0u);

    // The sound queued before the load is dropped by the next pump, not played.
    g_waiting = 900;
    host_audio_pump(0);
    EXPECT_EQ(g_dropped, 900);
    EXPECT_EQ(g_read, 0);
    // The pump after that plays again.
    g_waiting = 100;
    host_audio_pump(0);
    EXPECT_EQ(g_read, 100);
}

TEST_F(HostResync, StateLoadArmsTheProbeOnlyWithItsSwitch)
{
    platform_env_set("PSX_POST_LOAD_PROBE", "1");
    testing::internal::CaptureStderr();
    host_on_savestate_loaded();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: post_load_probe armed (300 vblanks"), std::string::npos) << err;
    EXPECT_EQ(host_post_load_probe_remaining(), 300);

    // A later load without the switch disarms it.
    platform_env_set("PSX_POST_LOAD_PROBE", "0");
    host_on_savestate_loaded();
    EXPECT_EQ(host_post_load_probe_remaining(), 0);
}

TEST_F(HostResync, RollbackOutsideAMovieLeavesTheBlankFrameAlone)
{
    host_present_reset_after_load();  // known state: restore armed, blackout disarmed
    host_present_reset_after_rollback(false, false);
    const PresentResyncState before = host_present_resync_state();
    host_on_rollback_restored();
    const PresentResyncState after = host_present_resync_state();
    EXPECT_EQ(after.blank_restore, before.blank_restore);
    EXPECT_EQ(after.fmv_armed, before.fmv_armed);
    EXPECT_EQ(after.fmv_black_frames, 0);
    g_waiting = 50;
    host_audio_pump(0);
    EXPECT_EQ(g_dropped, 50);  // the sound is dropped in every case
}

TEST_F(HostResync, RollbackIntoA24BitMovieDisarmsTheBlackout)
{
    const struct {
        bool is24;
        bool armed_after, movie_flag_after;
    } cases[] = {
        {false, true, false},  // no movie: the blackout stays armed
        {true, false, true},   // 24-bit display: disarmed, the movie counts as running
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.is24);
        gpu_reset(1);
        gpu_write_gp1(c.is24 ? 0x08000010u : 0x08000000u);  // display mode: 24-bit colour depth
        ASSERT_EQ(gpu_display_is_24bit(), c.is24);
        host_fmv_blackout_update(false);  // armed, no movie seen
        host_on_rollback_restored();
        const PresentResyncState after = host_present_resync_state();
        EXPECT_EQ(after.fmv_armed, c.armed_after);
        EXPECT_EQ(after.fmv_was_active, c.movie_flag_after);
        EXPECT_EQ(after.fmv_black_frames, 0);
        if (c.is24) {
            EXPECT_TRUE(after.blank_restore);
            EXPECT_FALSE(after.blank_shown);
        }
    }
}

TEST_F(HostResync, LoadTransitionGettersKeepTheRingsWindow)
{
    load_transition_reset();
    EXPECT_EQ(load_transition_count(), 0u);
    LoadTransition t{};
    EXPECT_FALSE(load_transition_get(0, &t));
    for (uint32_t i = 0; i < k_load_ring_size + 10; ++i) load_transition_note(i, i, i, i & 1, false, false);
    const uint64_t total = load_transition_count();
    ASSERT_EQ(total, uint64_t(k_load_ring_size + 10));
    const struct {
        uint64_t seq;
        bool got;
    } cases[] = {
        {total, false},                        // not written yet
        {total - 1, true},                     // the newest
        {total - k_load_ring_size, true},      // the oldest still held
        {total - k_load_ring_size - 1, false}, // overwritten
        {0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seq);
        EXPECT_EQ(load_transition_get(c.seq, &t), c.got);
        if (c.got) {
            EXPECT_EQ(t.frame, uint32_t(c.seq));
        }
    }
    EXPECT_FALSE(load_transition_get(total - 1, nullptr));
    load_transition_reset();
}

TEST_F(HostResync, FastForwardFlagFollowsTheHeldHotkeyFrameByFrame)
{
    pacer_set_clock(&k_clock);
    host_fast_forward_reset();
    EXPECT_EQ(host_fast_forward_active(), 0);
    bool paced = false;
    uint64_t waited = 0;
    host_accel_pace_frame(true, &paced, &waited);
    EXPECT_EQ(host_fast_forward_active(), 1);
    host_accel_pace_frame(true, &paced, &waited);
    EXPECT_EQ(host_fast_forward_active(), 1);
    host_accel_pace_frame(false, &paced, &waited);
    EXPECT_EQ(host_fast_forward_active(), 0);
    host_accel_pace_frame(true, &paced, &waited);
    host_fast_forward_reset();
    EXPECT_EQ(host_fast_forward_active(), 0);
}

}  // namespace
