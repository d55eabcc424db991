/*
 * Drives the host audio layer through both of its output paths with fakes in place of the sound
 * source, the device and the hooks, then runs it on the real platform. The fakes are tables of
 * captureless functions that reach their state through g_src, g_rec and g_dev, so these pointers
 * must be set before the layer calls in. A typical test opens a path, pushes frames into the
 * source, calls host_audio_pump and compares the bytes and events that come out. On the pull path
 * the test also plays the audio thread by calling the stream callback itself.
 */
#include "devices/audio_host.h"

#include "platform/clock.h"
#include "platform/env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// ---- a fake SPU output ring ----------------------------------------------------------------

struct FakeSource {
    std::deque<int16_t> samples; // interleaved stereo
    int catch_ups = 0;
    // The deque must hold whole left and right pairs, because the read and discard functions below
    // pop two samples after testing only once for empty.
    void push_constant(int frames, int16_t l, int16_t r)
    {
        for (int i = 0; i < frames; i++) {
            samples.push_back(l);
            samples.push_back(r);
        }
    }
    void push_counting(int frames)
    {
        for (int i = 0; i < frames; i++) {
            // The left sample is the frame's own number and the right one its negative, so a value
            // tells which frame arrived. Numbering goes on across calls and is exact only up to
            // 32767.
            samples.push_back(int16_t(next));
            samples.push_back(int16_t(-next));
            next++;
        }
    }
    int next = 1;
};
FakeSource* g_src = nullptr;

const HostAudioSource k_fake_source = {
    [] { g_src->catch_ups++; },
    [] { return int32_t(g_src->samples.size() / 2); },
    [](int16_t* frames, int32_t max) {
        int32_t n = 0;
        while (n < max && !g_src->samples.empty()) {
            frames[2 * n] = g_src->samples.front();
            g_src->samples.pop_front();
            frames[2 * n + 1] = g_src->samples.front();
            g_src->samples.pop_front();
            n++;
        }
        return n;
    },
    [](int32_t frames) {
        for (int32_t i = 0; i < frames && !g_src->samples.empty(); i++) {
            g_src->samples.pop_front();
            g_src->samples.pop_front();
        }
    },
};

// ---- recording hooks -------------------------------------------------------------------------

struct Event {
    uint16_t kind;
    uint32_t a, b;
};
struct Recorder {
    std::vector<Event> events;
    uint64_t tap_frames = 0;
    uint32_t tap_rate = 0;
    int volume = 100;
    int count(uint16_t kind) const
    {
        int n = 0;
        for (const Event& e : events) n += e.kind == kind;
        return n;
    }
    // Searches from the newest event back and gives nullptr when none of the kind was recorded.
    // The pointer goes into the events vector, so it is valid only until the next event is pushed.
    const Event* last(uint16_t kind) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind) return &*it;
        return nullptr;
    }
};
Recorder* g_rec = nullptr;

const HostAudioHooks k_hooks = {
    [](uint16_t kind, uint32_t a, uint32_t b) { g_rec->events.push_back({kind, a, b}); },
    [](int tap, const int16_t*, int32_t n) {
        if (tap == k_host_audio_tap) g_rec->tap_frames += uint64_t(n);
    },
    [](int tap, uint32_t rate) {
        if (tap == k_host_audio_tap) g_rec->tap_rate = rate;
    },
    [] { return g_rec->volume; },
};

// ---- a fake device ---------------------------------------------------------------------------

struct FakeDevice {
    bool fail_open = false;
    int opens = 0;
    PlatformAudioParams params{};
    int buffer_frames = 0;
    PlatformAudioCallback callback = nullptr;
    void* user = nullptr;
    bool open = false;
    bool resumed = false;
    // Nothing plays these bytes back out: they pile up until the clear operation or a test empties
    // them, and their size doubles as the queue length.
    std::vector<uint8_t> data; // everything put
    // Zero is a real answer, an empty queue, so a negative value has to stand for "use the size of
    // data".
    int queued_override = -1;  // what queued() answers when >= 0
    // A counter, not a real lock: back at 0 means that the locks taken were matched by unlocks.
    int lock_depth = 0;
    int locks = 0;
    int clears = 0;
    int puts_while_unlocked_by_pump = 0;
};
FakeDevice* g_dev = nullptr;

PlatformAudioStream* fake_handle()
{
    return reinterpret_cast<PlatformAudioStream*>(g_dev);
}

const AudioDeviceOps k_fake_ops = {
    [](const PlatformAudioParams* params, int buffer_frames, PlatformAudioCallback cb, void* user,
       std::string* error) -> PlatformAudioStream* {
        // Counted ahead of the failure check, so refused attempts show up in opens as well.
        g_dev->opens++;
        if (g_dev->fail_open) {
            if (error) *error = "cannot open the audio device: no such device";
            return nullptr;
        }
        g_dev->params = *params;
        g_dev->buffer_frames = buffer_frames;
        g_dev->callback = cb;
        g_dev->user = user;
        g_dev->open = true;
        return fake_handle();
    },
    [](const PlatformAudioStream*) { return 7u; },
    [](PlatformAudioStream*) {
        g_dev->resumed = true;
        return 0;
    },
    [](PlatformAudioStream*, const void* data, int bytes) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        g_dev->data.insert(g_dev->data.end(), p, p + bytes);
        return 0;
    },
    [](PlatformAudioStream*) { return g_dev->queued_override >= 0 ? g_dev->queued_override : int(g_dev->data.size()); },
    [](PlatformAudioStream*) {
        g_dev->data.clear();
        g_dev->clears++;
        return 0;
    },
    [](PlatformAudioStream*) {
        g_dev->lock_depth++;
        g_dev->locks++;
    },
    [](PlatformAudioStream*) { g_dev->lock_depth--; },
    [](PlatformAudioStream*) { g_dev->open = false; },
};

std::vector<int16_t> device_samples()
{
    std::vector<int16_t> s(g_dev->data.size() / 2);
    std::memcpy(s.data(), g_dev->data.data(), s.size() * 2);
    return s;
}

// Installs the fakes around each test. GoogleTest builds a new fixture object per test, so src,
// rec and dev start from their defaults, while the audio layer's own state is global and has to be
// put back by hand in SetUp and TearDown.
class HostAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_src = &src;
        g_rec = &rec;
        g_dev = &dev;
        // Closes whatever is still open before the device operations are exchanged, so a stream is
        // not opened through one table and closed through another.
        host_audio_close();
        audio_stream_set_device_ops(&k_fake_ops);
        host_audio_set_source(&k_fake_source);
        host_audio_set_hooks(&k_hooks);
        // A running fade would scale the first frames, and the tests that compare exact sample
        // values would fail.
        host_audio_set_fade_in(0);
    }
    void TearDown() override
    {
        // Closing comes first because it still needs the fake device; the callbacks are then
        // unregistered before src, rec and dev are destroyed with the fixture.
        host_audio_close();
        audio_stream_set_device_ops(nullptr);
        host_audio_set_source(nullptr);
        host_audio_set_hooks(nullptr);
        platform_env_set("KORVINALE_AUDIO_LEGACY", nullptr);
        host_audio_forget_legacy();
    }
    void open_path(bool legacy, int rate = 48000)
    {
        platform_env_set("KORVINALE_AUDIO_LEGACY", legacy ? "1" : nullptr);
        // Must follow the change of the variable, so that the next open picks the path from the
        // new value.
        host_audio_forget_legacy();
        // On failure ASSERT_EQ leaves only this helper, and the calling test runs on. The 180 is
        // the resampler's target fill in milliseconds.
        ASSERT_EQ(host_audio_open(rate, 180), 1);
    }
    // Asks the device for `frames` stereo frames through the stream's callback, as the audio
    // thread does, and returns what arrived.
    std::vector<int16_t> pull(int frames)
    {
        dev.data.clear();
        // A frame is two 16-bit samples, so 480 frames ask for 1920 bytes. The callback is set
        // only on the pull path; after open_path(true) this would call a null pointer.
        dev.callback(dev.user, fake_handle(), frames * 4, frames * 4);
        return device_samples();
    }

    FakeSource src;
    Recorder rec;
    FakeDevice dev;
};

TEST_F(HostAudio, PushPathMovesAtMost2048FramesAndDropsTheOldest)
{
    open_path(true);
    EXPECT_EQ(dev.callback, nullptr);
    EXPECT_TRUE(dev.resumed);
    EXPECT_EQ(dev.params.rate, 48000);
    EXPECT_EQ(dev.params.channels, 2);
    EXPECT_EQ(dev.params.format, PLATFORM_AUDIO_S16LE);
    EXPECT_EQ(dev.buffer_frames, 1024);
    EXPECT_EQ(rec.tap_rate, 48000u);
    src.push_counting(3000);
    host_audio_pump(0);
    EXPECT_EQ(src.catch_ups, 1);
    EXPECT_TRUE(src.samples.empty());
    const std::vector<int16_t> s = device_samples();
    ASSERT_EQ(s.size(), 2048u * 2);
    EXPECT_EQ(s[0], 953); // frames 1..952 were dropped
    EXPECT_EQ(s[1], -953);
    EXPECT_EQ(s.back(), -3000);
    const Event* render = rec.last(HOST_AUDIO_EVENT_RENDER);
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->a, 2048u);
    EXPECT_EQ(rec.tap_frames, 2048u);
}

TEST_F(HostAudio, FadeInRisesLinearlyOverPumps)
{
    open_path(true);
    host_audio_unmute(2);
    EXPECT_EQ(rec.count(HOST_AUDIO_EVENT_UNMUTE), 1);
    EXPECT_EQ(rec.last(HOST_AUDIO_EVENT_UNMUTE)->a, 1764u);  // the fade-in length
    EXPECT_EQ(rec.last(HOST_AUDIO_EVENT_UNMUTE)->b, 2u);     // what had muted the audio
    // Three pumps of 1000 frames spread the 1764-frame fade over two of them, so its position has
    // to survive from one pump to the next: the second pump begins at gain 1000/1764 and reaches
    // full level at its frame 764.
    for (int pump = 0; pump < 3; pump++) {
        src.push_constant(1000, 10000, -10000);
        dev.queued_override = 0; // keep the queue low: no skip
        host_audio_pump(0);
    }
    const std::vector<int16_t> s = device_samples();
    ASSERT_EQ(s.size(), 3000u * 2);
    for (int f = 0; f < 3000; f++) {
        const double gain = f < 1764 ? double(f) / 1764.0 : 1.0;
        // The product is truncated, not rounded: at frame 1 it is 10000 / 1764 = 5.67, and 5 is
        // expected.
        ASSERT_EQ(s[2 * f], int16_t(10000 * gain)) << f;
        ASSERT_EQ(s[2 * f + 1], int16_t(-10000 * gain)) << f;
    }
    EXPECT_EQ(s[0], 0);
}

TEST_F(HostAudio, MasterVolumeScalesWithTruncationTowardZero)
{
    open_path(true);
    struct Case {
        int volume;
        int16_t in, out;
    };
    // The odd inputs show the direction of rounding: -3 at 50 percent is -1.5 and must become -1,
    // where an arithmetic right shift would give -2. At 1 percent, -199 is -1.99 and also becomes
    // -1.
    const Case cases[] = {
        {100, -3, -3}, {100, 32767, 32767}, {50, -3, -1}, {50, 3, 1}, {50, 32767, 16383},
        {50, -32768, -16384}, {0, 12345, 0}, {1, -199, -1},
    };
    for (const Case& c : cases) {
        rec.volume = c.volume;
        dev.data.clear();
        src.push_constant(1, c.in, c.in);
        host_audio_pump(0);
        const std::vector<int16_t> s = device_samples();
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0], c.out) << "volume " << c.volume << " in " << c.in;
    }
}

TEST_F(HostAudio, PushPathSkipsAboveTwoHundredMillisecondsAndCountsUnderruns)
{
    open_path(true);
    // The limit is 35280 bytes, or 8820 four-byte frames, which is 200 ms at 44.1 kHz. With one
    // byte more the pump drops the new frames; a queue of exactly 35280 still accepts them.
    dev.queued_override = 35281;
    src.push_constant(100, 1, 1);
    host_audio_pump(0);
    EXPECT_TRUE(dev.data.empty());
    EXPECT_TRUE(src.samples.empty()); // drained all the same
    ASSERT_NE(rec.last(HOST_AUDIO_EVENT_SKIP), nullptr);
    EXPECT_EQ(rec.last(HOST_AUDIO_EVENT_SKIP)->a, 35281u);
    EXPECT_EQ(rec.last(HOST_AUDIO_EVENT_RENDER)->b, 35281u);

    dev.queued_override = 35280;
    src.push_constant(100, 1, 1);
    host_audio_pump(0);
    EXPECT_EQ(dev.data.size(), 400u);
    EXPECT_EQ(rec.count(HOST_AUDIO_EVENT_UNDERRUN), 0);

    // Once audio has been queued, an empty queue is an underrun (and output goes on).
    dev.queued_override = 0;
    src.push_constant(10, 1, 1);
    host_audio_pump(0);
    ASSERT_EQ(rec.count(HOST_AUDIO_EVENT_UNDERRUN), 1);
    EXPECT_EQ(rec.last(HOST_AUDIO_EVENT_UNDERRUN)->a, 0u);
    EXPECT_EQ(rec.last(HOST_AUDIO_EVENT_UNDERRUN)->b, 0u);
    EXPECT_EQ(dev.data.size(), 440u);
    uint64_t underruns = 0;
    int legacy = 0;
    EXPECT_EQ(host_audio_stats(nullptr, nullptr, &underruns, nullptr, nullptr, &legacy, nullptr), 1);
    EXPECT_EQ(underruns, 1u);
    EXPECT_EQ(legacy, 1);
    EXPECT_STREQ(host_audio_path_name(), "legacy-push");
}

TEST_F(HostAudio, FlushDiscardsTheSourceAndTheDeviceQueue)
{
    open_path(true);
    src.push_constant(500, 5, 5);
    host_audio_pump(0);
    EXPECT_EQ(dev.data.size(), 2000u);
    src.push_constant(700, 6, 6);
    host_audio_request_flush();
    host_audio_pump(0);
    EXPECT_TRUE(src.samples.empty());
    EXPECT_TRUE(dev.data.empty());
    EXPECT_EQ(dev.clears, 1);
    EXPECT_EQ(rec.count(HOST_AUDIO_EVENT_RENDER), 1); // the flush pump moved nothing
    // The request is served once.
    src.push_constant(10, 7, 7);
    host_audio_pump(0);
    EXPECT_EQ(dev.data.size(), 40u);
}

TEST_F(HostAudio, SinkModeDrainsAndDiscards)
{
    open_path(true);
    src.push_constant(2500, 9, 9);
    host_audio_pump(1);
    EXPECT_TRUE(src.samples.empty());
    EXPECT_TRUE(dev.data.empty());
    // The sink total takes in all 2500 frames although a device is open, while the event carries
    // the 2048 that one pump moves; the other 452 show only in the total.
    EXPECT_EQ(host_audio_sink_frames(), 2500u);
    ASSERT_NE(rec.last(HOST_AUDIO_EVENT_SINK_DROP), nullptr);
    EXPECT_EQ(rec.last(HOST_AUDIO_EVENT_SINK_DROP)->a, 2048u);
}

TEST_F(HostAudio, PullPathWritesTheResamplerAndTheDevicePullsThroughIt)
{
    open_path(false, 48000);
    ASSERT_NE(dev.callback, nullptr);
    EXPECT_STREQ(host_audio_path_name(), "bridge-pull");
    // Silent until the resampler's 180 ms target is reached.
    src.push_constant(2000, 8000, -8000);
    host_audio_pump(0);
    EXPECT_EQ(dev.lock_depth, 0);
    EXPECT_GE(dev.locks, 1);
    std::vector<int16_t> out = pull(480);
    ASSERT_EQ(out.size(), 960u);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    for (int i = 0; i < 4; i++) {
        src.push_constant(2000, 8000, -8000);
        host_audio_pump(0);
    }
    double fill = 0, target = 0;
    int rate = 0;
    // The audio thread changes the resampler's figures with the stream locked: they are read
    // under that lock.
    const int locks_before = dev.locks;
    EXPECT_EQ(host_audio_stats(&fill, &target, nullptr, nullptr, nullptr, nullptr, &rate), 1);
    EXPECT_EQ(dev.locks, locks_before + 1) << "the resampler's figures were read without the stream lock";
    EXPECT_EQ(dev.lock_depth, 0);
    EXPECT_GT(fill, 180.0);
    EXPECT_EQ(target, 180.0);
    EXPECT_EQ(rate, 48000);
    out = pull(2000);
    ASSERT_EQ(out.size(), 4000u);
    EXPECT_NEAR(out[2 * 1999], 8000, 2);
    EXPECT_NEAR(out[2 * 1999 + 1], -8000, 2);
    EXPECT_EQ(rec.tap_frames, 2480u);

    // Draining the ring makes the resampler conceal; the next pump reports the new underruns
    // once, with the pull path's marker.
    pull(20000);
    // The pull above asks for 20000 frames, which need about 18375 input frames at 44.1 kHz. The
    // ring was given 10000 in all, so the rest is concealed and counted.
    uint64_t underruns = 0;
    host_audio_stats(nullptr, nullptr, &underruns, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GT(underruns, 0u);
    host_audio_pump(0);
    ASSERT_EQ(rec.count(HOST_AUDIO_EVENT_UNDERRUN), 1);
    EXPECT_EQ(rec.last(HOST_AUDIO_EVENT_UNDERRUN)->a, uint32_t(underruns));
    EXPECT_EQ(rec.last(HOST_AUDIO_EVENT_UNDERRUN)->b, 1u);
    host_audio_pump(0);
    EXPECT_EQ(rec.count(HOST_AUDIO_EVENT_UNDERRUN), 1);

    // After a flush the underrun count is taken as the new baseline without an event.
    host_audio_request_flush();
    host_audio_pump(0);
    pull(1000);
    host_audio_pump(0);
    host_audio_pump(0);
    EXPECT_EQ(rec.count(HOST_AUDIO_EVENT_UNDERRUN), 1);
}

TEST_F(HostAudio, FeedCallbackAsksInChunksOf16KiB)
{
    // Static so that a lambda without captures can reach it; cleared because it keeps its content
    // when the test is repeated in one process.
    static std::vector<int> asked;
    asked.clear();
    AudioStreamParams params = {PLATFORM_AUDIO_S16LE, 2, 44100, 512};
    AudioStreamParams out{};
    std::string error;
    const uint32_t id = audio_stream_open(
        &params, &out, [](void*, uint8_t* buf, int bytes) {
            asked.push_back(bytes);
            std::memset(buf, 1, size_t(bytes));
        },
        nullptr, &error);
    ASSERT_EQ(id, 7u);
    EXPECT_EQ(out.buffer_frames, 512);
    EXPECT_EQ(audio_stream_open(&params, &out, nullptr, nullptr, &error), 0u) << "a second stream is refused";
    // 0x9000 bytes are 36864: two full chunks of 16384 and a rest of 4096.
    dev.callback(dev.user, fake_handle(), 0x9000, 0x9000);
    EXPECT_EQ(asked, (std::vector<int>{0x4000, 0x4000, 0x1000}));
    EXPECT_EQ(dev.data.size(), 0x9000u);
    audio_stream_close();
    EXPECT_FALSE(dev.open);
    // Closed: everything is a no-op.
    EXPECT_EQ(audio_stream_put("abcd", 4), -1);
    EXPECT_EQ(audio_stream_queued(), 0);
    EXPECT_EQ(audio_stream_resume(), -1);
    audio_stream_lock();
    audio_stream_unlock();
    audio_stream_clear();
    EXPECT_EQ(dev.lock_depth, 0);
}

TEST_F(HostAudio, NoDeviceRunsSilentSaysSoOnceAndStillDrains)
{
    dev.fail_open = true;
    // The notice is held back once it has been printed, so a failed open in an earlier test could
    // otherwise keep it from appearing here.
    host_audio_forget_notice();
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_audio_open(48000, 180), 0);
    EXPECT_EQ(host_audio_open(48000, 180), 0);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "korvinale: no audio device (cannot open the audio device: no such device); running without sound\n");
    EXPECT_EQ(dev.opens, 2);
    src.push_constant(3000, 1, 1);
    host_audio_pump(0);
    EXPECT_TRUE(src.samples.empty());
    host_audio_mute();
    EXPECT_EQ(host_audio_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(HostAudio, MuteFadesTheWaitingFramesOutFromTheCurrentLevel)
{
    open_path(true);
    rec.volume = 50;
    src.push_constant(3000, 10000, 10000);
    // Mute sends the frames itself, with no pump in between. It starts at the level in force,
    // 10000 at 50 percent = 5000, and must be below 10 by frame 1763 without rising on the way.
    host_audio_mute();
    EXPECT_EQ(rec.count(HOST_AUDIO_EVENT_MUTE), 1);
    EXPECT_EQ(rec.last(HOST_AUDIO_EVENT_MUTE)->a, 1764u);  // the frames faded out
    EXPECT_EQ(rec.last(HOST_AUDIO_EVENT_MUTE)->b, 0u);
    const std::vector<int16_t> s = device_samples();
    ASSERT_EQ(s.size(), 1764u * 2);
    EXPECT_EQ(s[0], 5000);
    for (size_t f = 1; f < 1764; f++) ASSERT_LE(s[2 * f], s[2 * (f - 1)]);
    EXPECT_LT(s[2 * 1763], 10);
    EXPECT_EQ(src.samples.size(), (3000u - 1764u) * 2);
}

TEST(HostAudioLegacy, SwitchRule)
{
    struct Case {
        const char* value;
        bool legacy;
    };
    // Values that begin with 0 leave the legacy path off, even "0yes"; other text turns it on, so
    // "yes" and "2" count like "1".
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false},
                          {"1", true},      {"yes", true}, {"2", true}};
    for (const Case& c : cases) {
        platform_env_set("KORVINALE_AUDIO_LEGACY", c.value);
        host_audio_forget_legacy();
        EXPECT_EQ(host_audio_legacy_enabled(), c.legacy) << (c.value ? c.value : "(unset)");
    }
    platform_env_set("KORVINALE_AUDIO_LEGACY", nullptr);
    host_audio_forget_legacy();
}

// With a driver that does not exist the real platform cannot open a device: the program
// carries on silently and says so once.
TEST(HostAudioSmoke, MissingDriverRunsSilent)
{
    platform_env_set("SDL_AUDIODRIVER", "no-such-driver");
    FakeSource src;
    g_src = &src;
    host_audio_set_source(&k_fake_source);
    host_audio_forget_notice();
    testing::internal::CaptureStdout();
    const int first = host_audio_open(44100, 180);
    const int second = host_audio_open(44100, 180);
    const std::string said = testing::internal::GetCapturedStdout();
    // Replaced before the checks, so a later test in this process does not inherit the missing
    // driver.
    platform_env_set("SDL_AUDIODRIVER", "dummy");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    // The reason in the parentheses comes from the platform and is not compared. The 22 below is
    // the length of the closing text with its newline.
    EXPECT_EQ(said.rfind("korvinale: no audio device (", 0), 0u) << said;
    EXPECT_EQ(said.find("running without sound\n"), said.size() - 22) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;
    src.push_constant(100, 1, 1);
    host_audio_pump(0);
    EXPECT_TRUE(src.samples.empty());
    host_audio_set_source(nullptr);
}

// With SDL's dummy driver the real device opens, pulls through the resampler on its own
// audio thread (the host tap sees the tone), and closes.
std::atomic<uint64_t> g_smoke_frames{0};
std::atomic<uint64_t> g_smoke_loud{0};

TEST(HostAudioSmoke, DummyDriverPullsThroughTheResampler)
{
    platform_env_set("SDL_AUDIODRIVER", "dummy");
    platform_env_set("KORVINALE_AUDIO_LEGACY", nullptr);
    host_audio_forget_legacy();
    FakeSource src;
    g_src = &src;
    host_audio_set_source(&k_fake_source);
    const HostAudioHooks hooks = {nullptr,
                                  [](int, const int16_t* frames, int32_t n) {
                                      // Runs on the audio thread while the test loop reads the
                                      // counters, hence the atomics.
                                      g_smoke_frames += uint64_t(n);
                                      for (int32_t f = 0; f < n; f++)
                                          if (frames[2 * f] > 900) g_smoke_loud++;
                                  },
                                  nullptr, nullptr};
    host_audio_set_hooks(&hooks);
    ASSERT_EQ(host_audio_open(48000, 40), 1);
    // Feed 44.1 kHz in 10 ms steps, as the guest would, until the device has played some of it.
    for (int step = 0; step < 300 && g_smoke_loud.load() < 4800; step++) {
        src.push_constant(441, 1000, -1000);
        host_audio_pump(0);
        platform_sleep_ns(10000000);
    }
    EXPECT_GT(g_smoke_frames.load(), 4800u);
    EXPECT_GE(g_smoke_loud.load(), 4800u);
    double fill = 0;
    EXPECT_EQ(host_audio_stats(&fill, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_LT(fill, 280.0);
    // Closed before the source and hooks are unset, because until then the audio thread may still
    // call the tap.
    host_audio_close();
    host_audio_set_source(nullptr);
    host_audio_set_hooks(nullptr);
    EXPECT_FALSE(audio_stream_is_open());
}

} // namespace
