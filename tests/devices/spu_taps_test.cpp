// Audio taps and the audio event ring.
#include "spu_fixture.h"

namespace {

// These tests cover the audio taps, which count frames and levels at several points of the output
// path, and the ring of timestamped audio events. Both are global, so the fixture resets them
// before and after each test. Frames go in through audio_tap_observe and events through
// audio_event_record, and the tests read the totals back from one AudioTapStats. The last test
// runs the SPU itself and checks that it feeds the same taps.
class AudioTaps : public ::testing::Test {
protected:
    void SetUp() override { audio_reset_taps(); }
    void TearDown() override { audio_reset_taps(); }
};

TEST_F(AudioTaps, ObserveCountsNonzeroAudibleAndPeak)
{
    // Interleaved stereo, so these are four frames: (300, -10), (256, 0), (0, 0) and (-32768, 5).
    const int16_t frames[] = {300, -10, 256, 0, 0, 0, -32768, 5};
    audio_tap_observe(AUDIO_TAP_HOST, frames, 3);
    AudioTapStats st;
    audio_get_tap_stats(&st);
    EXPECT_EQ(st.frames[2], 3u);
    EXPECT_EQ(st.nonzero[2], 2u);
    // Only the frame that reaches 300 counts as audible; a level of 256 is still below the
    // threshold.
    EXPECT_EQ(st.audible[2], 1u);
    EXPECT_EQ(st.peak[2], 300);
    audio_tap_observe(AUDIO_TAP_HOST, frames + 6, 1);
    audio_get_tap_stats(&st);
    // The magnitude of -32768 does not fit in 16 signed bits, so the peak has to be taken in a
    // wider type.
    EXPECT_EQ(st.peak[2], 32768);
    // An unknown tap, null frames and a count of zero are each ignored and leave the counters
    // alone.
    audio_tap_observe(4, frames, 1);
    audio_tap_observe(0, nullptr, 1);
    audio_tap_observe(0, frames, 0);
    EXPECT_EQ(audio_tap_frames(0), 0u);
    EXPECT_EQ(audio_tap_frames(7), 0u);
}

TEST_F(AudioTaps, RatesAndNames)
{
    EXPECT_EQ(audio_tap_rate(2), 44100u);
    audio_set_tap_rate(2, 48000);
    // A rate of zero is ignored, so the 48000 set before it stays.
    audio_set_tap_rate(2, 0);
    EXPECT_EQ(audio_tap_rate(2), 48000u);
    audio_reset_taps();
    EXPECT_EQ(audio_tap_rate(2), 48000u);  // rates survive a reset
    EXPECT_EQ(audio_tap_rate(9), 44100u);
    // Restored by hand because the fixture's reset keeps rates, and 48000 would leak into later
    // tests.
    audio_set_tap_rate(2, 44100);
    EXPECT_STREQ(audio_tap_name(0), "spu_out");
    EXPECT_STREQ(audio_tap_name(2), "host");
    EXPECT_STREQ(audio_event_kind_name(10), "SINK_DROP");
    EXPECT_STREQ(audio_event_kind_name(11), "?");
    EXPECT_EQ(audio_tap_dump_wav(0, "x.wav", 0), -1);
}

TEST_F(AudioTaps, KindCountersAndWaterMarks)
{
    AudioTapStats st;
    audio_get_tap_stats(&st);
    // With no render event yet the low mark reads 0. The first event must replace that value, or
    // the minimum of 500, 200 and 900 would stay at 0.
    EXPECT_EQ(st.queue_lowater, 0u);
    audio_event_record(AUDIO_EVENT_RENDER, 100, 500);
    audio_event_record(AUDIO_EVENT_RENDER, 100, 200);
    audio_event_record(AUDIO_EVENT_RENDER, 100, 900);
    audio_event_record(AUDIO_EVENT_SKIP, 40000, 0);
    audio_event_record(AUDIO_EVENT_MUTE, 0, 0);
    audio_set_event_frame(77);
    audio_event_record(AUDIO_EVENT_UNMUTE, 0, 0);
    audio_get_tap_stats(&st);
    EXPECT_EQ(st.render_events, 3u);
    EXPECT_EQ(st.queue_hiwater, 900u);
    EXPECT_EQ(st.queue_lowater, 200u);
    EXPECT_EQ(st.skip_events, 1u);
    EXPECT_EQ(st.mute_events, 1u);
    EXPECT_EQ(st.unmute_events, 1u);
    EXPECT_EQ(st.events_recorded, 6u);
    AudioEvent ev;
    // A read shorter than the ring's contents returns the newest events, here the unmute stamped
    // with frame 77.
    ASSERT_EQ(audio_events_read(&ev, 1), 1u);
    EXPECT_EQ(ev.frame, 77u);
    EXPECT_EQ(ev.kind, AUDIO_EVENT_UNMUTE);
    audio_get_tap_stats(nullptr);
}

TEST_F(AudioTaps, RingOverwritesOldest)
{
    // The bound is inclusive, so one event more than the ring holds is recorded and the event with
    // seq 0 is overwritten. Reads run from oldest to newest, so seq 1 comes first.
    for (uint32_t i = 0; i <= k_audio_event_ring_entries; ++i) audio_event_record(AUDIO_EVENT_DMA, i, 0);
    std::vector<AudioEvent> ev(k_audio_event_ring_entries + 5);
    ASSERT_EQ(audio_events_read(ev.data(), uint32_t(ev.size())), k_audio_event_ring_entries);
    EXPECT_EQ(ev[0].seq, 1u);
    EXPECT_EQ(ev[0].a, 1u);
    EXPECT_EQ(ev.back().seq, 0u);  // untouched beyond the count
    EXPECT_EQ(ev[k_audio_event_ring_entries - 1].a, k_audio_event_ring_entries);
    EXPECT_EQ(audio_events_read(nullptr, 4), 0u);
    EXPECT_EQ(audio_events_read(ev.data(), 0), 0u);
}

TEST_F(AudioTaps, SpuOutputAndVoiceTaps)
{
    timing_init();
    g_timing.counter = 5000;
    spu_reset();
    // Run before the enable so that the 5000 cycles already on the clock do not add frames to the
    // ten counted below.
    spu_run();
    spu_write_register(0x1F801DAA, 0x8000);
    // Ten frames of 768 cycles each.
    g_timing.counter += 768 * 10;
    spu_run();
    EXPECT_EQ(audio_tap_frames(AUDIO_TAP_SPU_OUT), 10u);
    EXPECT_EQ(audio_tap_frames(AUDIO_TAP_VOICES), 10u);
    AudioEvent ev;
    audio_events_read(&ev, 1);
    EXPECT_EQ(ev.smp, 0u);  // the register write came before the frames
    // This fixture resets only the taps, so the SPU and the clock are put back here for the tests
    // that follow.
    spu_reset();
    timing_init();
}

} // namespace
