// The adaptive-rate resampler between the SPU's 44,100 Hz output and the host device's rate.
//
// The emulation thread writes 16-bit frames into a float ring; the host device's audio
// thread renders device-rate frames out of it through a windowed-sinc polyphase filter
// whose ratio is trimmed continuously (a proportional controller with a smoothed error,
// a limit and a slew limit) so that the ring's fill stays near a target latency. Output is
// silent until the fill first reaches the target; starvation holds the last frame and fades
// it out over 3 ms, recovery fades back in over 3 ms.
//
// No locking here: writer and renderer must be serialised by the caller (host audio holds
// the audio stream's lock around writes; renders run inside the stream's callback).
// Plain C++ with no dependency: it is usable and testable on its own.
#pragma once

#include <cstdint>

struct AudioResamplerConfig {
    int32_t channels;      // 1 or 2
    double in_rate;        // producer rate, Hz
    double out_rate;       // device rate, Hz
    int32_t taps;          // filter length, even and >= 4
    int32_t phases;        // sub-sample phases, >= 16
    double target_ms;      // fill the controller aims at
    double capacity_ms;    // ring size
    double kp;             // proportional gain
    double ki;             // integral gain (0: no integral term)
    double max_correction; // limit of the relative ratio correction (0.005 = 0.5 %)
    double smooth_ms;      // time constant of the error filter
    double slew_pct;       // largest change of the correction, percent per second
    double deadband_ms;    // fill errors smaller than this count as zero
};

struct AudioResamplerStats {
    uint64_t frames_written;
    uint64_t frames_rendered;
    uint64_t underruns;      // output frames concealed after the start
    uint64_t overflow_drops; // input frames dropped because the ring was full
    double fill_ms;          // at the last render
    double correction;       // last computed
};

struct AudioResampler {
    AudioResamplerConfig config;
    int32_t half_taps;
    float* coeffs;       // phases x taps, owned
    float* ring;         // capacity x channels, owned
    int64_t capacity;    // frames
    uint64_t write_pos;  // frames written in total
    double read_pos;     // fractional input frame position of the next output
    double step;         // input frames consumed per output frame
    double err_filtered;
    double correction;
    double integral;
    double gain;         // concealment fade 0..1
    int32_t started;     // 1 once the fill first reached target_ms
    float last[2];       // the last output frame
    AudioResamplerStats stats;

    // Produces n interleaved 16-bit frames at the device rate.
    void render(int16_t* out, int n);
};

// Error codes of audio_resampler_build_tables.
enum AudioResamplerError {
    AUDIO_RESAMPLER_OK = 0,
    AUDIO_RESAMPLER_NULL = 1,
    AUDIO_RESAMPLER_BAD_CHANNELS = 2,
    AUDIO_RESAMPLER_BAD_TAPS = 3,
    AUDIO_RESAMPLER_BAD_PHASES = 4,
    AUDIO_RESAMPLER_BAD_RATE = 5,
    AUDIO_RESAMPLER_NO_TABLE = 6,
    AUDIO_RESAMPLER_NO_RING = 7,
};

// Stereo 48 kHz to 48 kHz, 32 taps, 512 phases, 180 ms target, 280 ms ring, kp 0.02, ki 0,
// 0.5 % correction, 75 ms smoothing, 0.75 %/s slew, 1 ms deadband.
void audio_resampler_default_config(AudioResamplerConfig* config);
// Builds the filter table and the ring. `resampler` must be zero-initialised or built
// before (its old tables are freed). 0 or an AudioResamplerError; on failure nothing is
// left allocated.
int audio_resampler_build_tables(AudioResampler* resampler, const AudioResamplerConfig* config);
void audio_resampler_free(AudioResampler* resampler);
// Appends n interleaved 16-bit frames (dropping the oldest when the ring is full); returns n.
int audio_resampler_write(AudioResampler* resampler, const int16_t* frames, int n);
// Fill of the ring in milliseconds of input.
double audio_resampler_fill_ms(const AudioResampler* resampler);
void audio_resampler_stats(const AudioResampler* resampler, AudioResamplerStats* out);
