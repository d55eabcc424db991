// Host audio output: moves the SPU's 44,100 Hz stereo output to the host's sound device.
//
// The pump (host_audio_pump) runs on the emulation thread several times per guest frame. It
// takes at most 2048 frames from its source (the SPU's output ring), applies the fade-in
// after a mute and the master volume, and hands the frames to one of two paths:
// - pull ("bridge-pull", the default): frames go into the AudioResampler's ring and the
//   device's audio thread pulls device-rate frames out of it through a callback;
// - push ("legacy-push", KORVINALE_AUDIO_LEGACY set, non-empty and not starting with '0'):
//   frames are queued straight into the audio stream, which plays 44,100 Hz stereo.
// No audio device is not an error: the program runs silent (saying so once) and the pump
// still drains its source every call so the SPU never backs up.
//
// The source, the diagnostics hooks and the device are tables set by start-up (and by tests);
// a null slot does nothing.
#pragma once

#include "platform/audio_stream.h"

#include <cstdint>
#include <string>

// ---- the source and the hooks --------------------------------------------------------------

// Where the pump takes its frames: interleaved stereo 16-bit frames at 44,100 Hz, oldest first.
// Every slot is called on the emulation thread.
struct HostAudioSource {
    void (*catch_up)();                            // produce everything due up to now (spu_run)
    int32_t (*available)();                        // frames waiting
    int32_t (*read)(int16_t* frames, int32_t max); // moves up to max frames out; returns the count
    void (*drop)(int32_t frames);                  // discards the oldest frames
};

// Audio event kinds the pump and the mute helpers record.
enum HostAudioEvent : uint16_t {
    HOST_AUDIO_EVENT_RENDER = 2,
    HOST_AUDIO_EVENT_SKIP = 3,
    HOST_AUDIO_EVENT_UNDERRUN = 4,
    HOST_AUDIO_EVENT_MUTE = 5,
    HOST_AUDIO_EVENT_UNMUTE = 6,
    HOST_AUDIO_EVENT_SINK_DROP = 10,
};

// The tap that observes frames handed to the host device.
constexpr int k_host_audio_tap = 2;

// Diagnostics and the user's volume.
struct HostAudioHooks {
    void (*event)(uint16_t kind, uint32_t a, uint32_t b);     // emulation thread
    void (*tap)(int tap, const int16_t* frames, int32_t n);   // audio thread (pull) or emulation thread (push)
    void (*set_tap_rate)(int tap, uint32_t rate);
    int (*master_volume)();                                   // 0..100; a null slot means 100
};

void host_audio_set_source(const HostAudioSource* source); // copied; null: nothing to play
void host_audio_set_hooks(const HostAudioHooks* hooks);    // copied; null: no hooks
// The source and hooks in use (never null).
const HostAudioSource* host_audio_source();
const HostAudioHooks* host_audio_hooks();

// ---- the stream wrapper ---------------------------------------------------------------------

// The device operations the stream wrapper uses: the platform's audio stream unless a test
// installs others.
struct AudioDeviceOps {
    PlatformAudioStream* (*open)(const PlatformAudioParams* params, int buffer_frames, PlatformAudioCallback callback,
                                 void* user, std::string* error);
    unsigned (*device_id)(const PlatformAudioStream* stream);
    int (*resume)(PlatformAudioStream* stream);
    int (*put)(PlatformAudioStream* stream, const void* data, int bytes);
    int (*queued)(PlatformAudioStream* stream);
    int (*clear)(PlatformAudioStream* stream);
    void (*lock)(PlatformAudioStream* stream);
    void (*unlock)(PlatformAudioStream* stream);
    void (*close)(PlatformAudioStream* stream);
};
// Null restores the platform's operations. Only while no stream is open.
void audio_stream_set_device_ops(const AudioDeviceOps* ops);

struct AudioStreamParams {
    PlatformAudioFormat format;
    int channels;
    int rate;
    uint16_t buffer_frames; // hint for the device buffer
};

// Fills `bytes` of interleaved samples in the stream's format; runs on the audio thread with
// the stream locked.
typedef void (*AudioStreamProducer)(void* user, uint8_t* buffer, int bytes);

// Opens the one stream on the default playback device, paused; with a producer the device
// pulls its data through it, otherwise data is pushed with audio_stream_put. Returns the
// device id and copies the requested params into *out; 0 when a stream is already open or the
// device could not be opened (then *error says why).
uint32_t audio_stream_open(const AudioStreamParams* params, AudioStreamParams* out, AudioStreamProducer producer,
                           void* user, std::string* error);
// The platform callback of a pulling stream: asks the producer for `wanted` bytes in chunks
// of at most 16 KiB and queues them.
void audio_stream_feed_callback(void* user, PlatformAudioStream* stream, int wanted, int total);
bool audio_stream_is_open();
// The rest are no-ops (or 0 / -1) while no stream is open.
int audio_stream_resume();                          // 0 or -1
void audio_stream_close();
void audio_stream_clear();
int audio_stream_queued();                          // bytes, never negative
int audio_stream_put(const void* data, int bytes);  // 0 or -1
void audio_stream_lock();
void audio_stream_unlock();

// ---- host audio -----------------------------------------------------------------------------

// Start-up: opens the stream (signed 16-bit stereo at `rate`, 44100 when not positive; a
// 1024-frame buffer hint), on the pull path builds the resampler (44100 Hz in, `rate` out,
// `target_ms` of fill, 180 when not positive), sets the host tap's rate and starts playback.
// Returns 1 with sound, 0 when running silent (the reason is printed once per run).
int host_audio_open(int rate, double target_ms);
// Forgets that the silent-run notice was printed (the next failed open prints it again).
void host_audio_forget_notice();
// Shutdown: closes the stream and frees the resampler.
void host_audio_close();

// mode's low byte non-zero: sink mode (drain and discard).
void host_audio_pump(uint32_t mode);
// The pull path's producer: renders bytes / 4 frames, or silence without a resampler.
void host_audio_pull_callback(void* user, uint8_t* buffer, int bytes);

// The cached KORVINALE_AUDIO_LEGACY decision; forget makes the next call read it again.
bool host_audio_legacy_enabled();
void host_audio_forget_legacy();

// Requests from the host: discard what waits after a state load or rollback (serviced by the
// next pump); fade the next frames in (1764 after an unmute); clear the fade-in.
void host_audio_request_flush();
void host_audio_set_fade_in(int32_t frames);

// The frame pump's mute and unmute: muting fades up to 1764 waiting frames out from the
// current fade level (times the master volume), hands them to the device, ends any fade-in
// and records MUTE with the frames faded; unmuting arms a 1764-frame fade-in and records
// UNMUTE with 1764 and cause (what had muted the audio).
void host_audio_mute();
void host_audio_unmute(uint32_t cause);

// Statistics: the pull path's resampler figures, or the push path's queue; returns whether
// audio is active. Every pointer may be null.
int host_audio_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                     double* correction, int* legacy, int* host_rate);
// "legacy-push" or "bridge-pull".
const char* host_audio_path_name();
uint64_t host_audio_sink_frames();
