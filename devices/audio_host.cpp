// Host audio: the pump from the SPU's output to the device (push or pull path), its fade-in,
// master volume, skip and underrun rules, flush, the mute helpers, opening and statistics.
#include "devices/audio_host.h"

#include "devices/audio_resampler.h"
#include "platform/env.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The most frames one pump hands on, and the size of the shared scratch buffer. host_audio_mute
// reads into the same buffer, so k_fade_frames must not grow past this value.
constexpr int32_t k_pump_frames = 2048;
constexpr int32_t k_fade_frames = 1764;           // 40 ms at 44.1 kHz
constexpr int k_spu_rate = 44100;
constexpr int k_push_bytes_per_second = 176400;   // 44100 Hz stereo 16-bit
// The pump skips from this count up. At 176400 bytes per second, 35280 bytes are exactly 200 ms,
// so the extra byte lets a queue of exactly 200 ms still pass.
constexpr int k_push_skip_bytes = 35281;          // more than 200 ms queued
constexpr int k_buffer_hint_frames = 1024;
constexpr double k_default_target_ms = 180;
constexpr double k_capacity_ms = 280;

// The pull callback touches only bridge_ready, the resampler and hooks.tap; the other fields are
// used outside it without a lock. The resampler is worked on from both sides, so the emulation
// thread holds the stream lock while it writes to the ring or reads its figures.
struct HostAudio {
    HostAudioSource source;
    HostAudioHooks hooks;
    bool legacy;                   // path chosen when the stream opened
    std::atomic<bool> bridge_ready; // the resampler is built (read by the audio thread)
    // Frames of the fade-in still to come. The gain is derived from it as 1 - left / 1764, so 0
    // means full level.
    int32_t fade_in_left;
    bool push_started;
    uint64_t push_underruns;
    uint64_t sink_frames;
    bool flush_request;
    uint64_t underrun_baseline;
    // Makes the next pull-path pump adopt the resampler's underrun count as its baseline without
    // reporting it.
    bool rebaseline;
    int host_rate;
    AudioResampler resampler;
    int16_t buffer[k_pump_frames * 2];
};

HostAudio s_host{};
EnvSwitch s_legacy = {"KORVINALE_AUDIO_LEGACY", ENV_ON_WHEN_SET};
std::atomic<bool> s_said_silent{false};

void record(uint16_t kind, uint32_t a, uint32_t b)
{
    if (s_host.hooks.event != nullptr) s_host.hooks.event(kind, a, b);
}

void observe(const int16_t* frames, int32_t n)
{
    if (s_host.hooks.tap != nullptr && n > 0) s_host.hooks.tap(k_host_audio_tap, frames, n);
}

int master_volume()
{
    if (s_host.hooks.master_volume == nullptr) return 100;
    const int v = s_host.hooks.master_volume();
    return v < 0 ? 0 : (v > 100 ? 100 : v);
}

int32_t source_available()
{
    return s_host.source.available != nullptr ? s_host.source.available() : 0;
}

void source_drop(int32_t frames)
{
    if (frames > 0 && s_host.source.drop != nullptr) s_host.source.drop(frames);
}

// Scales frames by a gain rising from `start` by `per_frame` each frame (truncating toward 0).
void apply_ramp(int16_t* frames, int32_t n, double start, double per_frame)
{
    for (int32_t f = 0; f < n; f++) {
        const double g = start + per_frame * f;
        frames[2 * f] = int16_t(double(frames[2 * f]) * g);
        frames[2 * f + 1] = int16_t(double(frames[2 * f + 1]) * g);
    }
}

void apply_volume(int16_t* frames, int32_t n, int percent)
{
    if (percent >= 100) return;
    // The product is taken in 32 bits because a sample times the percentage can exceed 16. The
    // division truncates toward zero: -3 at 50 percent becomes -1.
    for (int32_t i = 0; i < 2 * n; i++) frames[i] = int16_t(int32_t(frames[i]) * percent / 100);
}

bool pull_path_ready()
{
    return !s_host.legacy && audio_stream_is_open() && s_host.bridge_ready.load();
}

// Hands frames to the device: queued straight into the stream, or into the resampler ring.
void deliver(const int16_t* frames, int32_t n)
{
    if (s_host.legacy) {
        observe(frames, n);
        audio_stream_put(frames, n * 4);
        // From here on an empty queue counts as an underrun; before the first put it only means
        // that playback has not begun.
        s_host.push_started = true;
    } else if (s_host.bridge_ready.load()) {
        // The audio thread advances read_pos while rendering, and a write to a full ring advances
        // it too, so the two must not overlap.
        audio_stream_lock();
        audio_resampler_write(&s_host.resampler, frames, n);
        audio_stream_unlock();
    }
}

void say_silent_once(const std::string& why)
{
    // exchange returns the previous value, so only the first caller since the last
    // host_audio_forget_notice goes on to print.
    if (s_said_silent.exchange(true)) return;
    std::printf("korvinale: no audio device (%s); running without sound\n", why.c_str());
    std::fflush(stdout);
}

} // namespace

void host_audio_set_source(const HostAudioSource* source)
{
    // A null source becomes a table of null slots; source_available then reports 0 and the pump
    // returns before reading.
    s_host.source = source != nullptr ? *source : HostAudioSource{};
}

void host_audio_set_hooks(const HostAudioHooks* hooks)
{
    s_host.hooks = hooks != nullptr ? *hooks : HostAudioHooks{};
}

const HostAudioSource* host_audio_source() { return &s_host.source; }

const HostAudioHooks* host_audio_hooks() { return &s_host.hooks; }

bool host_audio_legacy_enabled()
{
    return platform_env_switch(s_legacy);
}

// A changed switch affects frame routing only from the next host_audio_open, because the pump and
// deliver go by the copy in s_host.legacy.
void host_audio_forget_legacy()
{
    platform_env_switch_forget(s_legacy);
}

const char* host_audio_path_name()
{
    return host_audio_legacy_enabled() ? "legacy-push" : "bridge-pull";
}

int host_audio_open(int rate, double target_ms)
{
    if (audio_stream_is_open()) return 1;
    s_host.legacy = host_audio_legacy_enabled();
    s_host.bridge_ready.store(false);
    s_host.push_started = false;
    s_host.push_underruns = 0;
    s_host.sink_frames = 0;
    s_host.flush_request = false;
    s_host.rebaseline = true;
    const AudioStreamParams params = {PLATFORM_AUDIO_S16LE, 2, rate > 0 ? rate : k_spu_rate, k_buffer_hint_frames};
    AudioStreamParams opened{};
    std::string why;
    // The stream opens paused, which leaves time to build the resampler below for the rate
    // reported in `opened` before audio_stream_resume starts playback.
    const uint32_t id =
        audio_stream_open(&params, &opened, s_host.legacy ? nullptr : host_audio_pull_callback, nullptr, &why);
    if (id == 0) {
        say_silent_once(why);
        return 0;
    }
    s_host.host_rate = opened.rate;
    if (!s_host.legacy) {
        AudioResamplerConfig config;
        audio_resampler_default_config(&config);
        config.in_rate = k_spu_rate;
        config.out_rate = opened.rate;
        config.target_ms = target_ms > 0 ? target_ms : k_default_target_ms;
        config.capacity_ms = k_capacity_ms;
        const int rc = audio_resampler_build_tables(&s_host.resampler, &config);
        if (rc == 0) {
            // Set only once the table and ring exist, because the callback renders as soon as it
            // sees the flag. If the build fails it stays false: the callback supplies zeros and
            // the open still returns 1.
            s_host.bridge_ready.store(true);
            std::printf("korvinale: audio %d Hz, buffer target %.0f ms\n", opened.rate, config.target_ms);
        } else {
            std::printf("korvinale: audio resampler could not be built (code %d); playing silence\n", rc);
        }
    }
    if (s_host.hooks.set_tap_rate != nullptr) s_host.hooks.set_tap_rate(k_host_audio_tap, uint32_t(opened.rate));
    audio_stream_resume();
    return 1;
}

void host_audio_forget_notice()
{
    s_said_silent.store(false);
}

void host_audio_close()
{
    // The stream goes first, so that its callback has stopped using the resampler before the table
    // and ring are freed.
    audio_stream_close();
    audio_stream_clear();
    s_host.bridge_ready.store(false);
    audio_resampler_free(&s_host.resampler);
    s_host.resampler = AudioResampler{};
    s_host.push_started = false;
}

void host_audio_request_flush()
{
    s_host.flush_request = true;
}

void host_audio_set_fade_in(int32_t frames)
{
    s_host.fade_in_left = frames > 0 ? frames : 0;
}

// The queue or ring is inspected first, before this call adds to it. Frames are then read from the
// source even if they will be thrown away, which keeps it draining in sink mode, after a skip and
// without a device.
void host_audio_pump(uint32_t mode)
{
    const bool sink = (mode & 0xFF) != 0;
    bool allowed = true;
    uint32_t q = 0;
    if (!sink && s_host.legacy && audio_stream_is_open()) {
        const int queued = audio_stream_queued();
        if (queued == 0 && s_host.push_started) {
            s_host.push_underruns++;
            record(HOST_AUDIO_EVENT_UNDERRUN, 0, 0);
        } else if (queued >= k_push_skip_bytes) {
            record(HOST_AUDIO_EVENT_SKIP, uint32_t(queued), 0);
            // Only delivery is suppressed. The frames are still read below, and the fade-in does
            // not advance because they are never heard.
            allowed = false;
        }
        q = uint32_t(queued);
    } else if (!sink && pull_path_ready()) {
        audio_stream_lock();
        const uint64_t u = s_host.resampler.stats.underruns;
        const double fill = audio_resampler_fill_ms(&s_host.resampler);
        audio_stream_unlock();
        if (s_host.rebaseline) {
            s_host.underrun_baseline = u;
            s_host.rebaseline = false;
        } else if (u > s_host.underrun_baseline) {
            // Reports just the growth since the last report: with a baseline of 10 and a count of
            // 14 the event carries 4. The final 1 marks the pull path, where the push path records
            // 0.
            record(HOST_AUDIO_EVENT_UNDERRUN, uint32_t(u - s_host.underrun_baseline), 1);
            s_host.underrun_baseline = u;
        }
        q = uint32_t(fill);
    }

    if (s_host.source.catch_up != nullptr) s_host.source.catch_up();

    // Serviced after catch_up so that frames produced just now are discarded too. The push path
    // also empties the device queue; the pull path leaves the ring's contents alone and only
    // restarts the underrun baseline.
    if (s_host.flush_request) {
        source_drop(source_available());
        s_host.flush_request = false;
        if (s_host.legacy) audio_stream_clear();
        else s_host.rebaseline = true;
        return;
    }

    int32_t d = source_available();
    if (d <= 0) return;
    if (d > k_pump_frames) {
        // Keeps the newest frames: with 3000 waiting, the 952 oldest are dropped and 2048 are
        // read. In sink mode the dropped ones count as sunk as well.
        source_drop(d - k_pump_frames);
        if (sink) s_host.sink_frames += uint64_t(d - k_pump_frames);
        d = k_pump_frames;
    }
    record(HOST_AUDIO_EVENT_RENDER, uint32_t(d), q);
    const int32_t n = s_host.source.read != nullptr ? s_host.source.read(s_host.buffer, d) : 0;
    if (n <= 0) return;

    if (sink) {
        s_host.sink_frames += uint64_t(n);
        record(HOST_AUDIO_EVENT_SINK_DROP, uint32_t(n), 0);
        return;
    }
    if (!allowed || !audio_stream_is_open()) return;

    // The ramp continues across pumps. With 1764 left and 735 frames read, the gain runs from 0 to
    // 734/1764 and 1029 remain; the next pump then starts at 1 - 1029/1764, which is 735/1764.
    // Frames beyond the ramp's end keep full level.
    if (s_host.fade_in_left > 0) {
        const int32_t f = s_host.fade_in_left;
        const int32_t k = f < n ? f : n;
        apply_ramp(s_host.buffer, k, 1.0 - double(f) / k_fade_frames, 1.0 / k_fade_frames);
        s_host.fade_in_left = f - k;
    }
    apply_volume(s_host.buffer, n, master_volume());
    deliver(s_host.buffer, n);
}

void host_audio_pull_callback(void*, uint8_t* buffer, int bytes)
{
    if (buffer == nullptr || bytes <= 0) return;
    const int frames = bytes / 4;
    if (!s_host.bridge_ready.load() || frames == 0) {
        std::memset(buffer, 0, size_t(bytes));
        return;
    }
    int16_t* out = reinterpret_cast<int16_t*>(buffer);
    // Takes no lock, because a producer already runs with the stream locked.
    s_host.resampler.render(out, frames);
    // A request that is not a whole number of frames gets a zeroed tail: for 10 bytes, 2 frames
    // fill 8 and the last 2 are cleared.
    if (bytes > frames * 4) std::memset(buffer + frames * 4, 0, size_t(bytes - frames * 4));
    observe(out, frames);
}

void host_audio_mute()
{
    if (s_host.source.catch_up != nullptr) s_host.source.catch_up();
    int32_t n = source_available();
    if (n > k_fade_frames) n = k_fade_frames;
    if (n > 0 && s_host.source.read != nullptr) n = s_host.source.read(s_host.buffer, n);
    if (n > 0 && audio_stream_is_open()) {
        // From the level the fade-in had reached, times the volume, down to silence.
        const double level = (1.0 - double(s_host.fade_in_left) / k_fade_frames) * master_volume() / 100.0;
        // The ramp starts where the listener's level is now. With 882 fade frames left and volume
        // 50 the level is 0.5 * 0.5 = 0.25, and the last frame is scaled by 0.25 / n. The volume
        // is already in the ramp, so apply_volume is not called.
        apply_ramp(s_host.buffer, n, level, -level / n);
        deliver(s_host.buffer, n);
    }
    s_host.fade_in_left = 0;
    record(HOST_AUDIO_EVENT_MUTE, uint32_t(n > 0 ? n : 0), 0);
}

void host_audio_unmute(uint32_t cause)
{
    s_host.fade_in_left = k_fade_frames;
    record(HOST_AUDIO_EVENT_UNMUTE, uint32_t(k_fade_frames), cause);
}

int host_audio_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                     double* correction, int* legacy, int* host_rate)
{
    if (legacy) *legacy = host_audio_legacy_enabled() ? 1 : 0;
    if (host_rate) *host_rate = s_host.host_rate;
    if (pull_path_ready()) {
        // The audio thread renders from the resampler and updates its figures with the stream
        // locked: read them under the same lock.
        AudioResamplerStats st;
        audio_stream_lock();
        audio_resampler_stats(&s_host.resampler, &st);
        const double fill = audio_resampler_fill_ms(&s_host.resampler);
        audio_stream_unlock();
        if (fill_ms) *fill_ms = fill;
        if (target_ms) *target_ms = s_host.resampler.config.target_ms;
        if (underruns) *underruns = st.underruns;
        if (overflow_drops) *overflow_drops = st.overflow_drops;
        if (correction) *correction = st.correction;
        return 1;
    }
    // Also reached by a pull stream whose resampler was not built, and when nothing is open. A
    // queue of 35280 bytes gives 200 ms.
    if (fill_ms) *fill_ms = double(audio_stream_queued()) / k_push_bytes_per_second * 1000.0;
    if (target_ms) *target_ms = 0;
    if (underruns) *underruns = s_host.push_underruns;
    if (overflow_drops) *overflow_drops = 0;
    if (correction) *correction = 0;
    return audio_stream_is_open() ? 1 : 0;
}

uint64_t host_audio_sink_frames()
{
    return s_host.sink_frames;
}
