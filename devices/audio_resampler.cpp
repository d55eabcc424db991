// The adaptive-rate windowed-sinc resampler: tables, ring writes, the fill controller and
// the polyphase render with its concealment ramps.
#include "devices/audio_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr double k_pi = 3.14159265358979323846;
constexpr double k_ramp_seconds = 0.003;

double clampd(double v, double lo, double hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

int validate(const AudioResamplerConfig* c)
{
    // render keeps its accumulators and last frame in two-element arrays, so more than two
    // channels would overrun them.
    if (c->channels != 1 && c->channels != 2) return AUDIO_RESAMPLER_BAD_CHANNELS;
    if (c->taps < 4 || (c->taps & 1) != 0) return AUDIO_RESAMPLER_BAD_TAPS;
    if (c->phases < 16) return AUDIO_RESAMPLER_BAD_PHASES;
    // Written as a negated comparison so that a NaN rate is rejected along with zero and negative
    // ones.
    if (!(c->in_rate > 0) || !(c->out_rate > 0)) return AUDIO_RESAMPLER_BAD_RATE;
    return AUDIO_RESAMPLER_OK;
}

// Blackman-windowed sinc rows, each scaled to unity gain.
void fill_coefficients(float* coeffs, int taps, int phases, int half_taps, double cutoff)
{
    for (int p = 0; p < phases; p++) {
        float* row = coeffs + size_t(p) * size_t(taps);
        double sum = 0;
        for (int j = 0; j < taps; j++) {
            // Distance in input frames from tap j to the output position, which lies p / phases
            // past the tap at half_taps - 1. With 32 taps and phase 0, x runs from -15 to 16 and
            // is 0 at j = 15.
            const double x = j - half_taps + 1 - double(p) / phases;
            const double rel = x / half_taps;
            const double w = std::fabs(rel) < 1.0
                                 ? 0.42 - 0.5 * std::cos(k_pi * (rel + 1.0)) + 0.08 * std::cos(2.0 * k_pi * (rel + 1.0))
                                 : 0.0;
            // The sinc's limit at zero is 1; computing it directly there would divide zero by
            // zero.
            const double s = std::fabs(x * cutoff) < 1e-9 ? 1.0 : std::sin(k_pi * x * cutoff) / (k_pi * x * cutoff);
            const double v = w * s * cutoff;
            row[j] = float(v);
            sum += v;
        }
        // Cutting the sinc short leaves a slightly different sum in each row. Without this scaling
        // the output level would vary with the phase.
        if (sum > 1e-12)
            for (int j = 0; j < taps; j++) row[j] = float(row[j] / sum);
    }
}

// The fill controller: moves `correction` toward the clamped proportional (and integral)
// term by at most the slew limit, and sets the step.
void update_controller(AudioResampler* r, double fill, int n)
{
    const AudioResamplerConfig& c = r->config;
    // The time this block covers: 480 frames at 48000 Hz are 10 ms. The clamp keeps very small or
    // large requests from distorting the filter and slew steps.
    const double dt = clampd(n * 1000.0 / c.out_rate, 0.1, 100.0);
    // The error is relative to the target: a fill of 198 ms against 180 gives 0.1. With kp 0.02
    // that settles at a correction of 0.002, which consumes input 0.2 percent faster and drains
    // the ring back toward the target.
    const double err = (fill > c.target_ms - c.deadband_ms && fill < c.target_ms + c.deadband_ms)
                           ? 0.0
                           : (fill - c.target_ms) / c.target_ms;
    r->err_filtered += (err - r->err_filtered) * dt / (c.smooth_ms + dt);
    const double max = c.max_correction;
    const double raw = c.kp * r->err_filtered + r->integral;
    const bool inside = raw >= -max && raw <= max;
    // Stops the integral from winding up: once the output is past its limit, the integral moves
    // only when the error would bring it back.
    if (inside || (raw > max && r->err_filtered < 0) || (raw < -max && r->err_filtered > 0))
        r->integral = clampd(r->integral + r->err_filtered * c.ki * dt / 1000.0, -max, max);
    const double target = clampd(raw, -max, max);
    // Limits how fast the pitch can drift. At 0.75 percent per second, a 10 ms block may change
    // the correction by at most 0.000075.
    const double slew = (c.slew_pct / 100.0) * dt / 1000.0;
    r->correction += clampd(target - r->correction, -slew, slew);
    r->stats.correction = r->correction;
    r->step = (1.0 + r->correction) * c.in_rate / c.out_rate;
}

inline int16_t to_sample(double v)
{
    // Clamped before the conversion, since a full-scale 1.0 would give 32768, one more than 16
    // bits can hold.
    return int16_t(std::lrint(clampd(v * 32768.0, -32768.0, 32767.0)));
}

} // namespace

void audio_resampler_default_config(AudioResamplerConfig* config)
{
    if (config == nullptr) return;
    *config = AudioResamplerConfig{};
    config->channels = 2;
    config->in_rate = 48000;
    config->out_rate = 48000;
    config->taps = 32;
    config->phases = 512;
    config->target_ms = 180;
    config->capacity_ms = 280;
    config->kp = 0.02;
    config->ki = 0;
    config->max_correction = 0.005;
    config->smooth_ms = 75;
    config->slew_pct = 0.75;
    config->deadband_ms = 1.0;
}

int audio_resampler_build_tables(AudioResampler* r, const AudioResamplerConfig* config)
{
    if (r == nullptr || config == nullptr) return AUDIO_RESAMPLER_NULL;
    const int bad = validate(config);
    if (bad != AUDIO_RESAMPLER_OK) return bad;
    // Must come before the reset below, which would otherwise lose the pointers to the old arrays.
    // This is also why the struct may not hold uninitialised pointers.
    audio_resampler_free(r);
    *r = AudioResampler{};
    r->config = *config;
    r->half_taps = config->taps / 2;
    // Relative to half the input rate. When the output rate is lower, the cutoff shrinks with it
    // to limit aliasing: 48000 to 44100 gives 0.92 * 0.91875 = 0.845.
    const double cutoff = config->out_rate < config->in_rate ? 0.92 * config->out_rate / config->in_rate : 0.92;

    const size_t table = size_t(config->phases) * size_t(config->taps);
    r->coeffs = new (std::nothrow) float[table];
    if (r->coeffs == nullptr) return AUDIO_RESAMPLER_NO_TABLE;
    fill_coefficients(r->coeffs, config->taps, config->phases, r->half_taps, cutoff);

    // At least 40 ms of room above the target, so that the fill can reach and exceed it. For 180
    // and 280 ms at 44100 Hz the capacity is 12348 + 32 + 2 = 12382 frames.
    const double ring_ms = std::max(config->target_ms + 40.0, config->capacity_ms);
    r->capacity = int64_t(std::floor(ring_ms * config->in_rate / 1000.0)) + config->taps + 2;
    r->ring = new (std::nothrow) float[size_t(r->capacity) * size_t(config->channels)]();
    if (r->ring == nullptr) {
        delete[] r->coeffs;
        r->coeffs = nullptr;
        return AUDIO_RESAMPLER_NO_RING;
    }
    r->write_pos = 0;
    // The first position whose filter window starts at input frame 0, so no tap reaches before the
    // stream's beginning.
    r->read_pos = r->half_taps - 1;
    r->step = config->in_rate / config->out_rate;
    return AUDIO_RESAMPLER_OK;
}

void audio_resampler_free(AudioResampler* r)
{
    if (r == nullptr) return;
    delete[] r->coeffs;
    delete[] r->ring;
    r->coeffs = nullptr;
    r->ring = nullptr;
}

int audio_resampler_write(AudioResampler* r, const int16_t* frames, int n)
{
    if (r == nullptr || r->ring == nullptr || frames == nullptr || n <= 0) return n > 0 ? n : 0;
    const int ch = r->config.channels;
    const double scale = 1.0 / 32768.0;
    for (int f = 0; f < n; f++) {
        // A full ring never blocks the writer: the read position is pushed one frame ahead for
        // each frame that will not fit, so the oldest input is lost.
        if (double(r->write_pos) - r->read_pos >= double(r->capacity - 1)) {
            r->read_pos += 1.0;
            r->stats.overflow_drops++;
        }
        float* slot = r->ring + size_t(r->write_pos % uint64_t(r->capacity)) * size_t(ch);
        for (int c = 0; c < ch; c++) slot[c] = float(frames[f * ch + c] * scale);
        r->write_pos++;
    }
    r->stats.frames_written += uint64_t(n);
    return n;
}

double audio_resampler_fill_ms(const AudioResampler* r)
{
    if (r == nullptr || !(r->config.in_rate > 0)) return 0;
    return std::max(0.0, double(r->write_pos) - r->read_pos) * 1000.0 / r->config.in_rate;
}

void audio_resampler_stats(const AudioResampler* r, AudioResamplerStats* out)
{
    if (r == nullptr || out == nullptr) return;
    *out = r->stats;
}

void AudioResampler::render(int16_t* out, int n)
{
    if (out == nullptr || n <= 0) return;
    const int ch = config.channels;
    if (ring == nullptr || coeffs == nullptr) {
        std::memset(out, 0, size_t(n) * size_t(ch) * sizeof(int16_t));
        return;
    }
    const double fill = audio_resampler_fill_ms(this);
    stats.fill_ms = fill;
    // A latch: a later drop below the target does not clear it, so starvation after this point is
    // concealed and counted instead of waiting for a full refill.
    if (!started && fill >= config.target_ms) started = 1;
    update_controller(this, fill, n);

    const double h = 1.0 / (config.out_rate * k_ramp_seconds);
    const int taps = config.taps;
    const uint64_t cap = uint64_t(capacity);
    for (int f = 0; f < n; f++) {
        const double base = std::floor(read_pos);
        const int64_t i = int64_t(base);
        double value[2] = {last[0], last[1]};
        // The window covers input frames i - half_taps + 1 to i + half_taps. The newest must
        // already be written, and the oldest may not lie before frame 0.
        if (started && i + half_taps < int64_t(write_pos) && i - half_taps >= -1) {
            // Picks the row for the fractional part: position 100.25 with 512 phases uses row 128.
            // The min keeps the index within the table.
            const int phase = std::min(int(config.phases * (read_pos - base)), config.phases - 1);
            const float* row = coeffs + size_t(phase) * size_t(taps);
            uint64_t idx = uint64_t(i - half_taps + 1) % cap;
            double acc[2] = {0, 0};
            for (int k = 0; k < taps; k++) {
                const float* s = ring + idx * uint64_t(ch);
                for (int c = 0; c < ch; c++) acc[c] += double(row[k]) * s[c];
                if (++idx == cap) idx = 0;
            }
            // Stored before the gain is applied, so that concealment fades from the frame's full
            // level and does not apply the gain twice.
            for (int c = 0; c < ch; c++) last[c] = float(acc[c]);
            value[0] = acc[0];
            value[1] = acc[1];
            read_pos += step;
            // h is one frame's share of 3 ms: 1/144 at 48000 Hz. The gain begins at 0 after a
            // build, so the first sound fades in as well.
            gain = std::min(1.0, gain + h);
        } else {
            // read_pos stays put while concealing, so playback resumes at the same input position
            // once enough frames arrive. Waiting for the initial fill is not counted as an
            // underrun.
            if (started && i + half_taps >= int64_t(write_pos)) stats.underruns++;
            gain = std::max(0.0, gain - h);
        }
        for (int c = 0; c < ch; c++) out[f * ch + c] = to_sample(value[c] * gain);
    }
    stats.frames_rendered += uint64_t(n);
}
