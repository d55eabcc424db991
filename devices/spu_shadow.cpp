// The float shadow mix: beside the canonical fixed-point mix, a floating-point mix of the same
// voices with Catmull-Rom interpolation (no reverb, CD audio or noise). A tracker compares the
// loudness envelopes of both and lets the shadow replace the output only while it follows the
// canonical mix; the canonical mix always runs, so emulation state never depends on it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/spu_internal.h"
#include "platform/env.h"

namespace {

// One window is 1024 entries of 64 frames each, 65536 frames or about 1.5 s at 44.1 kHz; evaluate
// judges once per window.
constexpr uint32_t k_history = 1024;
constexpr uint32_t k_decimation = 64;
// The largest lag tried, in entries: 56 * 64 = 3584 frames. The same number of canonical entries
// is skipped, so that the shifted shadow index never falls below 0.
constexpr uint32_t k_lag_skip = 56;

// The followers run on across windows, while filled returns to 0 after each. Strikes count against
// an active shadow, good_windows towards activating an inactive one.
struct ShadowTracker {
    float fc_l, fc_r, fs_l, fs_r;       // envelope followers
    float canon[k_history][2];
    float shadow[k_history][2];
    uint32_t filled;
    uint32_t frame_counter;
    uint32_t strikes;
    float gain;
    uint8_t calibrated;
    float ratio_samples[3];
    uint32_t ratio_count;
    uint8_t active;
    uint32_t windows_needed;
    uint32_t good_windows;
    uint64_t degrade_count;
    char pending_reason[160];
    float last_correlation;
    float last_ratio;
    uint8_t low_correlation;
};

ShadowTracker s_tracker;
ShadowStatus s_status;

// 0 unread, 1 off, 2 on.
int s_enabled_cache;
// Used only when the environment variable is not set.
bool s_default;

// Capture records of the current pass, allocated when the check is first on.
ShadowFrame* s_capture;
// Remembers a failed allocation so that it is not tried again on every pass.
bool s_capture_failed;
uint32_t s_captured;

void tracker_reset()
{
    std::memset(&s_tracker, 0, sizeof s_tracker);
    // The two fields that must not start at zero: a gain of 0 would silence the shadow mix for
    // good, as calibration scales the old gain.
    s_tracker.gain = 1.0f;
    s_tracker.windows_needed = 1;
}

float mean(const float (*h)[2], uint32_t side)
{
    double sum = 0;
    for (uint32_t i = 0; i < k_history; ++i) sum += h[i][side];
    return float(sum / k_history);
}

// Pearson correlation of canonical entries 56..1023 against shadow entries shifted by lag.
bool pearson(uint32_t side, uint32_t lag, double* out)
{
    // 968 entries at every lag, so all lags are scored on the same canonical stretch. Lag 0 reads
    // shadow entries 56..1023, lag 56 reads 0..967.
    const uint32_t n = k_history - k_lag_skip;
    double sc = 0, ss = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sc += s_tracker.canon[k_lag_skip + i][side];
        ss += s_tracker.shadow[k_lag_skip - lag + i][side];
    }
    const double mc = sc / n, ms = ss / n;
    double cov = 0, vc = 0, vs = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double c = s_tracker.canon[k_lag_skip + i][side] - mc;
        const double s = s_tracker.shadow[k_lag_skip - lag + i][side] - ms;
        cov += c * s;
        vc += c * c;
        vs += s * s;
    }
    vc /= n;
    vs /= n;
    // A flat side has no defined correlation, and its variance would put a zero under the
    // division. *out stays unwritten, so the caller must test the result.
    if (vc <= 1e-12 || vs <= 1e-12) return false;
    *out = (cov / n) / std::sqrt(vc * vs);
    return true;
}

// Tries every second lag from 0 to 56 and keeps the best score, so a constant delay of the
// canonical envelope behind the shadow does not count as a mismatch.
float correlation()
{
    double var = 0;
    for (uint32_t side = 0; side < 2; ++side) {
        const double m = mean(s_tracker.canon, side);
        for (uint32_t i = 0; i < k_history; ++i) {
            const double d = s_tracker.canon[i][side] - m;
            var += d * d;
        }
    }
    // A steady canonical envelope has no shape to compare. It scores a full 1, which leaves the
    // verdict to the level ratio.
    if (var / k_history <= 1e-10) return 1.0f;
    bool any = false;
    double best = 0;
    for (uint32_t lag = 0; lag <= k_lag_skip; lag += 2) {
        double sum = 0;
        int sides = 0;
        for (uint32_t side = 0; side < 2; ++side) {
            double c;
            if (pearson(side, lag, &c)) {
                sum += c;
                sides++;
            }
        }
        // Sides without a result are left out of the average, so sound on one side only is scored
        // on that side alone.
        if (!sides) continue;
        const double v = sum / sides;
        if (!any || v > best) best = v;
        any = true;
    }
    // Zero means that the canonical envelope varied but no lag gave a usable pair, for example
    // because the shadow was flat.
    return any ? float(best) : 0.0f;
}

// Judges one full window: first it may spend the window on calibrating the gain, otherwise it
// moves the active state by strikes and good windows.
void evaluate()
{
    ShadowTracker& t = s_tracker;
    const float canon_level = (mean(t.canon, 0) + mean(t.canon, 1)) / 2;
    // Near silence the ratio would mean little or divide by zero. Such a window leaves strikes,
    // good_windows and the last results as they were.
    if (canon_level < 0.002f) return;
    const float ratio = ((mean(t.shadow, 0) + mean(t.shadow, 1)) / 2) / canon_level;
    const float corr = correlation();
    t.last_correlation = corr;
    t.last_ratio = ratio;

    // Calibration takes only windows whose shape agrees but whose level is off by more than 15
    // percent, at most six of them. A ratio nearer to 1 goes straight to the verdict below.
    if (!t.calibrated && t.ratio_count < 6 && corr >= 0.7f && ratio >= 0.2f && ratio <= 5.0f &&
        (ratio < 0.85f || ratio > 1.15f)) {
        // Samples 0, 1 and 2 fill the array; samples 3, 4 and 5 then overwrite entries 0, 1 and 2,
        // so it holds the latest three.
        t.ratio_samples[t.ratio_count < 3 ? t.ratio_count : t.ratio_count - 3] = ratio;
        t.ratio_count++;
        if (t.ratio_count >= 3) {
            const float d = (t.ratio_samples[0] + t.ratio_samples[1] + t.ratio_samples[2]) / 3;
            bool close = true;
            // All three must lie within 10 percent of their mean: 1.9, 2.0 and 2.1 pass, while
            // 1.5, 2.0 and 2.5 do not.
            for (float r : t.ratio_samples) close = close && std::fabs(r - d) <= 0.1f * d;
            if (close) {
                // The measured ratio already contains the current gain, so dividing corrects it:
                // gain 1 with a mean ratio of 2 gives 0.5.
                float g = t.gain / d;
                t.gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
                t.calibrated = 1;
                t.strikes = 0;
            }
        }
        // A window used for calibration counts neither as good nor as bad.
        return;
    }

    const bool ratio_ok = ratio >= 0.55f && ratio <= 1.6f;
    const bool good = corr >= 0.5f && ratio_ok;
    if (t.active) {
        if (!good) {
            t.strikes++;
            // The third strike ends the shadow's turn. A good window takes one strike back, so
            // scattered bad windows are forgiven.
            if (t.strikes > 2) {
                std::snprintf(t.pending_reason, sizeof t.pending_reason,
                              "shadow/canon correlation %.2f, level ratio %.2f (driver variant or "
                              "unsupported feature)",
                              double(corr), double(ratio));
                t.active = 0;
                t.good_windows = 0;
                t.strikes = 0;
                // Each fall doubles the good windows needed to return: 1, 2, 4, 8 and at most 16.
                // Only tracker_reset brings it back to 1.
                t.windows_needed = t.windows_needed * 2 > 16 ? 16 : t.windows_needed * 2;
                t.degrade_count++;
            }
        } else if (t.strikes > 0) {
            t.strikes--;
        }
    } else if (good) {
        // The good windows must follow one another, since a bad one sets the count back to 0.
        if (++t.good_windows >= t.windows_needed) {
            t.active = 1;
            t.strikes = 0;
        }
    } else {
        t.good_windows = 0;
    }
    t.low_correlation = corr < 0.5f && ratio_ok;
}

void tracker_step(float cl, float cr, float sl, float sr)
{
    ShadowTracker& t = s_tracker;
    // A one-pole follower on the absolute sample. The factor gives a time constant of about 133
    // frames, smooth enough to keep only every 64th value.
    t.fc_l += (std::fabs(cl) - t.fc_l) * 0.0075f;
    t.fc_r += (std::fabs(cr) - t.fc_r) * 0.0075f;
    t.fs_l += (std::fabs(sl) - t.fs_l) * 0.0075f;
    t.fs_r += (std::fabs(sr) - t.fs_r) * 0.0075f;
    if (++t.frame_counter % k_decimation != 0) return;
    t.canon[t.filled][0] = t.fc_l;
    t.canon[t.filled][1] = t.fc_r;
    t.shadow[t.filled][0] = t.fs_l;
    t.shadow[t.filled][1] = t.fs_r;
    if (++t.filled == k_history) {
        evaluate();
        t.filled = 0;
    }
}

// Passes through the middle points: t = 0 gives x1 and t = 1 gives x2, with x0 and x3 shaping the
// slope. The curve may overshoot its points.
inline float catmull_rom(const int16_t x[4], float t)
{
    const float x0 = x[0] / 32768.0f, x1 = x[1] / 32768.0f, x2 = x[2] / 32768.0f, x3 = x[3] / 32768.0f;
    return x1 + t * (0.5f * (x2 - x0) +
                     t * ((x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3) +
                          t * (1.5f * x1 - 0.5f * x0 - 1.5f * x2 + 0.5f * x3)));
}

void shadow_frame(const ShadowFrame& f, float out[2])
{
    out[0] = out[1] = 0;
    if (!f.enabled) return;
    for (const ShadowVoiceEntry& e : f.voices) {
        if (!e.valid) continue;
        const float y = catmull_rom(e.x, e.t) * (e.level / 32768.0f);
        out[0] += y * (e.vol_l / 32768.0f);
        out[1] += y * (e.vol_r / 32768.0f);
    }
    // The gain is applied before the tracker sees the shadow, so the ratios measured after
    // calibration include it.
    out[0] *= (f.main_l / 32768.0f) * s_tracker.gain;
    out[1] *= (f.main_r / 32768.0f) * s_tracker.gain;
}

} // namespace

void spu_shadow_set_default(bool on)
{
    s_default = on;
    // Forgets the cached answer, so the next query reads the environment again; a variable set
    // there still wins over the new default.
    s_enabled_cache = 0;
}

bool spu_shadow_enabled()
{
    if (s_enabled_cache == 0) {
        const char* v = platform_env_get("PSX_AUDIO_SHADOW");
        bool on = s_default;
        // The test for 0 is needed because strchr also finds the terminator, which would make an
        // empty value count as on.
        if (v) on = v[0] != 0 && std::strchr("OTYoty1", v[0]) != nullptr;
        s_enabled_cache = on ? 2 : 1;
    }
    return s_enabled_cache == 2;
}

void spu_shadow_reset()
{
    tracker_reset();
    std::memset(&s_status, 0, sizeof s_status);
    s_status.gain = 1.0f;
    s_status.ran = spu_shadow_enabled() ? 1 : 0;
    s_captured = 0;
}

// Returns null when the check is off or memory is lacking. The count is cleared first, so records
// of an earlier pass cannot be taken for new ones; spu_shadow_set_captured must follow once the
// records are filled.
ShadowFrame* spu_shadow_begin_pass()
{
    s_captured = 0;
    if (!spu_shadow_enabled()) return nullptr;
    if (!s_capture && !s_capture_failed) {
        s_capture = static_cast<ShadowFrame*>(std::calloc(k_spu_pass_frames, sizeof(ShadowFrame)));
        s_capture_failed = s_capture == nullptr;
    }
    return s_capture;
}

void spu_shadow_set_captured(uint32_t count) { s_captured = count; }
uint32_t spu_shadow_captured() { return s_captured; }

void spu_shadow(int16_t* frames, int32_t n)
{
    if (!spu_shadow_enabled() || n < 1 || !frames || !s_capture || s_captured == 0) return;
    const uint32_t m = uint32_t(n) < s_captured ? uint32_t(n) : s_captured;
    // Holds the whole pass, because the choice of output is made only after the tracker has seen
    // all of it. The captured count must not exceed k_spu_pass_frames.
    static float shadow[k_spu_pass_frames][2];
    const bool was_active = s_tracker.active != 0;
    for (uint32_t i = 0; i < m; ++i) {
        shadow_frame(s_capture[i], shadow[i]);
        // The tracker must read the canonical frames here, before the loop below may overwrite
        // them.
        tracker_step(frames[2 * i] / 32768.0f, frames[2 * i + 1] / 32768.0f, shadow[i][0], shadow[i][1]);
    }
    s_status.ran = 1;
    s_status.active = s_tracker.active;
    s_status.degrade_count = s_tracker.degrade_count;
    s_status.correlation = s_tracker.last_correlation;
    s_status.level_ratio = s_tracker.last_ratio;
    s_status.gain = s_tracker.gain;
    // Reports only a fall within this call, once. The reason then stays in the status until a
    // reset or the next fall.
    if (was_active && !s_tracker.active && s_tracker.pending_reason[0]) {
        std::memcpy(s_status.reason, s_tracker.pending_reason, sizeof s_status.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n",
                     s_tracker.pending_reason);
        s_tracker.pending_reason[0] = 0;
    }
    // The state after the last frame decides for the whole pass: a shadow activated midway
    // replaces all m frames, one dropped midway replaces none.
    if (!s_tracker.active) return;
    for (uint32_t i = 0; i < m; ++i) {
        for (int s = 0; s < 2; ++s) {
            float v = shadow[i][s] * 32768.0f;
            // Gain, overshoot and summed voices can pass full scale, and converting an
            // out-of-range float to int16_t is undefined.
            v = v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v);
            frames[2 * i + s] = int16_t(v);
        }
    }
}

void spu_shadow_status(ShadowStatus* out)
{
    if (out) *out = s_status;
}
