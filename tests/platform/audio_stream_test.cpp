/*
 * Checks an audio stream fed in two ways, by data the caller pushes and by a callback that answers
 * the device's requests, and then the ways opening or using one can fail. Each path chooses its
 * SDL driver through the environment before opening a stream, so no sound hardware is needed. In
 * the callback test, numbered frames travel from a shared counter through the stream into a file,
 * which is read back after the stream is closed. A stream opens paused, so nothing is pulled until
 * it is resumed.
 */
#include "platform/audio_stream.h"
#include "platform/env.h"

#include "platform/clock.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Two 16-bit channels make a frame of 4 bytes, which the size calculations below rely on.
const PlatformAudioParams k_cd_params = {PLATFORM_AUDIO_S16LE, 2, 44100};

// Selects an SDL audio driver for this test process (each test runs in its own process).
void use_driver(const char* name)
{
    // SDL looks at this variable when its audio part starts, so the call has to come before the
    // stream is opened.
    platform_env_set("SDL_AUDIODRIVER", name);
}

TEST(PlatformAudio, PushedDataIsQueuedCountedAndCleared)
{
    use_driver("dummy");
    std::string error;
    // With no callback the stream plays only what is put into it. It is never resumed here, so the
    // device takes nothing and the queue can be measured without a race.
    PlatformAudioStream* s = platform_audio_open(&k_cd_params, 1024, nullptr, nullptr, &error);
    ASSERT_NE(s, nullptr) << error;
    EXPECT_NE(platform_audio_device_id(s), 0u);
    const PlatformAudioParams dev = platform_audio_device_params(s);
    EXPECT_GT(dev.rate, 0);
    EXPECT_GT(dev.channels, 0);
    EXPECT_EQ(platform_audio_queued(s), 0);
    // A tenth of a second: 4410 frames are 8820 samples, or 17640 bytes.
    std::vector<int16_t> frames(4410 * 2, 1000);
    ASSERT_EQ(platform_audio_put(s, frames.data(), int(frames.size() * 2)), 0);
    const int queued = platform_audio_queued(s);
    // The exact size can be expected only when the device uses the same format; after a conversion
    // the queued byte count may differ.
    if (dev.rate == k_cd_params.rate && dev.channels == 2 && dev.format == PLATFORM_AUDIO_S16LE)
        EXPECT_EQ(queued, int(frames.size() * 2));
    else
        EXPECT_GT(queued, 0);
    EXPECT_EQ(platform_audio_clear(s), 0);
    EXPECT_EQ(platform_audio_queued(s), 0);
    // A null buffer is an error only together with a length to read; with length 0 the call
    // succeeds and does nothing.
    EXPECT_EQ(platform_audio_put(s, nullptr, 4), -1);
    EXPECT_EQ(platform_audio_put(s, frames.data(), -4), -1);
    EXPECT_EQ(platform_audio_put(s, nullptr, 0), 0);
    // Locks nest.
    platform_audio_lock(s);
    // The same thread takes the lock twice and then puts one frame while holding it, which would
    // hang if the lock were not recursive.
    platform_audio_lock(s);
    EXPECT_EQ(platform_audio_put(s, frames.data(), 4), 0);
    platform_audio_unlock(s);
    platform_audio_unlock(s);
    platform_audio_close(s);
}

// Shared between the test and the thread that runs the callback, hence the atomics. It must
// outlive the stream.
struct Ramp {
    std::atomic<int> next{0};   // next frame value to produce
    std::atomic<int> calls{0};
    std::atomic<int> odd_requests{0}; // requests that were not whole frames
};

// Answers each request with exactly the number of bytes asked for. Frame n holds (n, -n), so a
// lost, repeated or swapped sample shows up as a wrong value; request 20 bytes first and frames 0
// to 4 are written.
void ramp_callback(void* user, PlatformAudioStream* stream, int additional, int total)
{
    Ramp* r = static_cast<Ramp*>(user);
    r->calls++;
    // A total smaller than the additional part is counted here too, as another malformed request.
    if (additional % 4 != 0 || total < additional) r->odd_requests++;
    std::vector<int16_t> buf(size_t(additional / 2));
    for (size_t i = 0; i + 1 < buf.size(); i += 2) {
        const int v = r->next++;
        buf[i] = int16_t(v);
        buf[i + 1] = int16_t(-v);
    }
    platform_audio_put(stream, buf.data(), int(buf.size() * 2));
}

TEST(PlatformAudio, PulledDataReachesTheDeviceInOrder)
{
    // The disk driver writes what the device plays into a file.
    TempDir dir;
    // The file name must be in the environment before the stream is opened, like the driver name.
    const std::string out = dir / "played.raw";
    use_driver("disk");
    platform_env_set("SDL_DISKAUDIOFILE", out.c_str());
    platform_env_set("SDL_DISKAUDIODELAY", "1");
    Ramp ramp;
    std::string error;
    PlatformAudioStream* s = platform_audio_open(&k_cd_params, 512, ramp_callback, &ramp, &error);
    ASSERT_NE(s, nullptr) << error;
    const PlatformAudioParams dev = platform_audio_device_params(s);
    // A converted stream would hold resampled or rescaled values, and comparing them with the ramp
    // would mean nothing.
    if (dev.rate != 44100 || dev.channels != 2 || dev.format != PLATFORM_AUDIO_S16LE) {
        platform_audio_close(s);
        GTEST_SKIP() << "device converts the format; the identity check needs an unconverted stream";
    }
    EXPECT_EQ(ramp.calls.load(), 0); // paused: nothing is asked for
    ASSERT_EQ(platform_audio_resume(s), 0);
    // Wait (bounded) until several device buffers have been asked for.
    const uint64_t give_up = platform_time_ns() + 10000000000ull;
    while (ramp.next.load() < 8192 && platform_time_ns() < give_up) platform_sleep_ns(2000000);
    // Closing comes before reading, so the callback no longer changes the counter and the device
    // has finished with the file.
    platform_audio_close(s);
    ASSERT_GE(ramp.next.load(), 8192); // more than checked below: the last buffer may not be written yet
    EXPECT_EQ(ramp.odd_requests.load(), 0);
    const std::string played = read_file(out);
    const int16_t* samples = reinterpret_cast<const int16_t*>(played.data());
    const size_t frames = played.size() / 4;
    // The device plays silence while paused, so the ramp may start after some zero frames;
    // its frame 0 is itself (0, 0), so find frame 1 and check everything before is silent.
    size_t start = 0;
    while (start < frames && samples[2 * start] == 0 && samples[2 * start + 1] == 0) ++start;
    // At least one silent frame must exist, because frame 0 of the ramp looks like silence. With
    // 100 silent frames before it, the search stops at 101 and the ramp begins at 100.
    ASSERT_GE(start, 1u);
    ASSERT_GE(frames, start - 1 + 4096);
    const size_t first = start - 1;
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(samples[2 * (first + size_t(i))], int16_t(i)) << "frame " << i;
        ASSERT_EQ(samples[2 * (first + size_t(i)) + 1], int16_t(-i)) << "frame " << i;
    }
}

TEST(PlatformAudio, FailuresReturnNullWithAMessage)
{
    std::string error;
    // Each set has one wrong field and is otherwise valid, so every check is reached on its own.
    const PlatformAudioParams bad_channels = {PLATFORM_AUDIO_S16LE, 0, 44100};
    const PlatformAudioParams bad_rate = {PLATFORM_AUDIO_S16LE, 2, 10};
    const PlatformAudioParams bad_format = {PlatformAudioFormat(0x1234), 2, 44100};
    for (const PlatformAudioParams* params : {&bad_channels, &bad_rate, &bad_format}) {
        // Emptied each time so that a message left by the previous failure cannot satisfy the
        // check.
        error.clear();
        EXPECT_EQ(platform_audio_open(params, 0, nullptr, nullptr, &error), nullptr);
        EXPECT_NE(error.find("unsupported"), std::string::npos) << error;
    }
    EXPECT_EQ(platform_audio_open(nullptr, 0, nullptr, nullptr, &error), nullptr);
    // The parameters are valid this time, so the failure has to come from starting the driver.
    use_driver("korv-no-such-driver");
    error.clear();
    EXPECT_EQ(platform_audio_open(&k_cd_params, 0, nullptr, nullptr, &error), nullptr);
    EXPECT_NE(error.find("audio"), std::string::npos) << error;
    // Every call tolerates a missing stream.
    EXPECT_EQ(platform_audio_device_id(nullptr), 0u);
    // Actions report -1 without a stream, queries report 0, and the calls without a result simply
    // return.
    EXPECT_EQ(platform_audio_resume(nullptr), -1);
    EXPECT_EQ(platform_audio_put(nullptr, "x", 1), -1);
    EXPECT_EQ(platform_audio_queued(nullptr), 0);
    EXPECT_EQ(platform_audio_clear(nullptr), -1);
    platform_audio_lock(nullptr);
    platform_audio_unlock(nullptr);
    platform_audio_close(nullptr);
}

} // namespace
