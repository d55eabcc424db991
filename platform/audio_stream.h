// One playback stream on the default audio device, shaped like an SDL3 audio device
// stream and built on SDL2's audio device with an audio stream for conversion.
//
// The stream takes data in the format given at open time and converts and resamples it
// to whatever the device plays. Data arrives either pushed (platform_audio_put from any
// thread) or pulled: with a callback, the device's audio thread asks for more input
// bytes whenever its own buffer runs low, and the callback puts them. The device starts
// paused; platform_audio_resume starts playback.
#pragma once

#include <string>

// Sample formats (the same numbers as SDL's).
enum PlatformAudioFormat {
    PLATFORM_AUDIO_S16LE = 0x8010, // signed 16-bit little-endian
    PLATFORM_AUDIO_F32LE = 0x8120, // 32-bit float little-endian
};

struct PlatformAudioParams {
    PlatformAudioFormat format;
    int channels; // 1..8
    int rate;     // frames per second
};

struct PlatformAudioStream;

// Called on the audio thread with the stream locked when the device needs
// `additional_bytes` more input bytes (the whole amount it wants now is `total_bytes`);
// it supplies them with platform_audio_put. Supplying less yields silence for the rest.
typedef void (*PlatformAudioCallback)(void* user, PlatformAudioStream* stream, int additional_bytes,
                                      int total_bytes);

// Opens the default playback device (starting SDL's audio subsystem when needed), paused,
// with a stream taking `params` data; `callback` may be null for the push style. `buffer_frames`
// is a hint for the device buffer (0 = SDL's choice). Null with a message on failure
// (no audio device, bad params).
PlatformAudioStream* platform_audio_open(const PlatformAudioParams* params, int buffer_frames,
                                         PlatformAudioCallback callback, void* user, std::string* error);

// The device's id (non-zero) and the format it actually plays.
unsigned platform_audio_device_id(const PlatformAudioStream* stream);
PlatformAudioParams platform_audio_device_params(const PlatformAudioStream* stream);

// Starts (resume) or stops (pause) playback. 0 on success, -1 on failure.
int platform_audio_resume(PlatformAudioStream* stream);
int platform_audio_pause(PlatformAudioStream* stream);

// Adds input data (whole frames). 0 on success, -1 on failure.
int platform_audio_put(PlatformAudioStream* stream, const void* data, int bytes);

// Input bytes waiting to be played (converted data counted back in input bytes), or 0.
int platform_audio_queued(PlatformAudioStream* stream);

// Drops everything waiting. 0 on success, -1 without a stream.
int platform_audio_clear(PlatformAudioStream* stream);

// Holds off the audio thread (and its callback) while data shared with it is changed.
// Nests; every lock needs an unlock.
void platform_audio_lock(PlatformAudioStream* stream);
void platform_audio_unlock(PlatformAudioStream* stream);

// Closes the device and frees the stream (null is ignored). The callback is not called
// after this returns.
void platform_audio_close(PlatformAudioStream* stream);
