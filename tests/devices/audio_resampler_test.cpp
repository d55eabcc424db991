/*
 * Feeds the resampler synthetic sines and constant levels and judges the output by measurement:
 * frequency, distortion, level, and the fill and correction it reports. Built owns one resampler
 * for 44.1 kHz stereo input, Sine supplies a tone that goes on from call to call, and left,
 * measure_frequency and sinad_db turn the output into numbers. The streaming tests alternate a
 * render with a write, so the fill seen by each render is under the test's control. Some tests
 * read or set the resampler's fields directly and so depend on its inner state too.
 */
#include "devices/audio_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double k_pi = 3.14159265358979323846;

// A stereo sine source at 44.1 kHz that keeps its phase across calls.
struct Sine {
    double freq;
    double amplitude; // of full scale
    uint64_t n = 0;

    // n runs on over all calls, so blocks written one after another join without a jump in phase,
    // which would show up as distortion. Amplitudes above 1 would leave the int16_t range.
    std::vector<int16_t> next(int frames)
    {
        std::vector<int16_t> out(size_t(frames) * 2);
        for (int f = 0; f < frames; f++, n++) {
            const int16_t v = int16_t(std::lrint(amplitude * 32767.0 * std::sin(2 * k_pi * freq * double(n) / 44100.0)));
            out[size_t(f) * 2] = v;
            out[size_t(f) * 2 + 1] = int16_t(-v);
        }
        return out;
    }
};

struct Built {
    AudioResampler r{};
    explicit Built(double out_rate, double target_ms = 180)
    {
        AudioResamplerConfig c;
        audio_resampler_default_config(&c);
        c.in_rate = 44100;
        c.out_rate = out_rate;
        c.target_ms = target_ms;
        EXPECT_EQ(audio_resampler_build_tables(&r, &c), 0);
    }
    ~Built() { audio_resampler_free(&r); }
    void write(const std::vector<int16_t>& frames) { audio_resampler_write(&r, frames.data(), int(frames.size() / 2)); }
    std::vector<int16_t> render(int frames)
    {
        // The buffer starts at 0x5555, which is 21845, so frames the resampler failed to write
        // would read as loud samples and not pass as silence.
        std::vector<int16_t> out(size_t(frames) * 2, 0x5555);
        r.render(out.data(), frames);
        return out;
    }
};

// Left channel as doubles.
std::vector<double> left(const std::vector<int16_t>& frames)
{
    std::vector<double> l(frames.size() / 2);
    for (size_t i = 0; i < l.size(); i++) l[i] = frames[2 * i];
    return l;
}

// Frequency from the rising zero crossings, interpolated linearly.
double measure_frequency(const std::vector<double>& x, double rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); i++)
        if (x[i - 1] < 0 && x[i] >= 0) {
            // Places the crossing between the two samples: from -1 to 3 it lies a quarter of a
            // step after the first. The divisor cannot be zero, as one sample is negative and the
            // other is not.
            const double t = double(i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
            if (first < 0) first = t;
            last = t;
            crossings++;
        }
    // N crossings enclose N - 1 periods: crossings at 10, 58 and 106 at 48 kHz give 2 * 48000 / 96
    // = 1000 Hz. With fewer than two there is no period to measure and the result is 0.
    return crossings < 2 ? 0 : (crossings - 1) * rate / (last - first);
}

// Signal to noise-and-distortion: a least-squares fit of a sine at `freq` plus offset.
double sinad_db(const std::vector<double>& x, double freq, double rate)
{
    // A sine and a cosine term together fit any phase, so only the frequency must be known. At
    // freq 0 the sine sums are all zero, the determinant is 0 and the result is NaN, which fails
    // an EXPECT_GT.
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = double(x.size()), xs = 0, xc = 0, x1 = 0;
    for (size_t i = 0; i < x.size(); i++) {
        const double s = std::sin(2 * k_pi * freq * double(i) / rate), c = std::cos(2 * k_pi * freq * double(i) / rate);
        ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c;
        xs += x[i] * s, xc += x[i] * c, x1 += x[i];
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double v[3] = {xs, xc, x1};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coef[3];
    for (int k = 0; k < 3; k++) {
        double mk[3][3];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) mk[i][j] = j == k ? v[i] : m[i][j];
        coef[k] = det(mk) / d;
    }
    double sig = 0, err = 0;
    for (size_t i = 0; i < x.size(); i++) {
        const double s = std::sin(2 * k_pi * freq * double(i) / rate), c = std::cos(2 * k_pi * freq * double(i) / rate);
        const double fit = coef[0] * s + coef[1] * c + coef[2];
        sig += fit * fit;
        err += (x[i] - fit) * (x[i] - fit);
    }
    return 10 * std::log10(sig / err);
}

TEST(AudioResampler, OneKilohertzSineKeepsItsFrequencyFrom44100To48000)
{
    Built b(48000);
    Sine sine{1000.0, 0.5};
    // Exactly the 180 ms target ahead of the read position (which starts half a filter in).
    b.write(sine.next(7938 + 15));
    std::vector<int16_t> out;
    // Device pulls 10 ms, then the emulation writes 10 ms: the fill stays on the target.
    for (int block = 0; block < 150; block++) {
        // 480 frames at 48 kHz use 441 at 44.1 kHz, the amount written back below. Writing first
        // would show the controller 190 ms instead of 180.
        const std::vector<int16_t> got = b.render(480);
        // The first 50 blocks, half a second, hold the ramp after the start and are left out; the
        // other 100 give one second to measure.
        if (block >= 50) out.insert(out.end(), got.begin(), got.end());
        b.write(sine.next(441));
    }
    const std::vector<double> x = left(out);
    const double f = measure_frequency(x, 48000);
    EXPECT_NEAR(f, 1000.0, 0.5);
    const double sinad = sinad_db(x, f, 48000);
    RecordProperty("sinad_db", std::to_string(sinad));
    EXPECT_GT(sinad, 60.0);
    // Level kept: amplitude of about half scale.
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5 * 32767, 0.02 * 32767);
    AudioResamplerStats st;
    audio_resampler_stats(&b.r, &st);
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_EQ(st.overflow_drops, 0u);
    EXPECT_EQ(st.frames_rendered, 150u * 480);
    EXPECT_EQ(st.correction, 0.0); // within the deadband the whole time
    // The right channel carries the inverted signal.
    for (size_t i = 0; i < out.size(); i += 2) ASSERT_NEAR(out[i], -out[i + 1], 1) << i;
}

TEST(AudioResampler, DownsamplingTo22050KeepsFrequency)
{
    Built b(22050);
    Sine sine{1000.0, 0.5};
    b.write(sine.next(7938 + 15));
    std::vector<int16_t> out;
    for (int block = 0; block < 120; block++) {
        const std::vector<int16_t> got = b.render(220);
        if (block >= 20) out.insert(out.end(), got.begin(), got.end());
        b.write(sine.next(440));
    }
    const std::vector<double> x = left(out);
    // The correction stays within its 0.5 % limit; the tone stays put within that.
    EXPECT_NEAR(measure_frequency(x, 22050), 1000.0, 5.0);
    // The fit uses the measured frequency, not 1000 Hz, so a small pitch shift from the correction
    // is not counted as distortion.
    EXPECT_GT(sinad_db(x, measure_frequency(x, 22050), 22050), 45.0);
}

TEST(AudioResampler, SilentUntilTheTargetFillThenRampsIn)
{
    Built b(48000);
    Sine sine{1000.0, 0.9};
    b.write(sine.next(4410)); // 100 ms < 180 ms
    // Waiting for the target consumes nothing and counts no underrun: after three renders the fill
    // is still 4395 frames, about 99.7 ms.
    for (int i = 0; i < 3; i++) {
        const std::vector<int16_t> out = b.render(480);
        for (int16_t v : out) ASSERT_EQ(v, 0);
    }
    EXPECT_EQ(b.r.started, 0);
    AudioResamplerStats st;
    audio_resampler_stats(&b.r, &st);
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_DOUBLE_EQ(st.fill_ms, (4410 - 15) / 44.1); // the read position starts half a filter in

    b.write(sine.next(4410));
    const std::vector<int16_t> out = b.render(480);
    EXPECT_EQ(b.r.started, 1);
    // 3 ms ramp (144 frames at 48 kHz): early frames stay well below the tone's level,
    // later ones reach it.
    double early = 0, late = 0;
    for (int f = 0; f < 20; f++) early = std::max(early, std::fabs(double(out[2 * f])));
    for (int f = 200; f < 480; f++) late = std::max(late, std::fabs(double(out[2 * f])));
    EXPECT_LT(early, 0.15 * 32767);
    EXPECT_GT(late, 0.85 * 32767);
}

TEST(AudioResampler, StarvationHoldsAndFadesThenRecovers)
{
    Built b(48000, 20);
    Sine sine{100.0, 0.8};
    b.write(sine.next(882 + 15)); // 20 ms ahead of the read position
    std::vector<int16_t> out = b.render(4800); // far more than the ring holds
    AudioResamplerStats st;
    audio_resampler_stats(&b.r, &st);
    ASSERT_GT(st.underruns, 0u);
    // Find the first concealed frame: from there the level never rises and reaches 0
    // within the 3 ms ramp.
    const int produced = int(4800 - st.underruns);
    double prev = std::fabs(double(out[2 * produced]));
    for (int f = produced; f < 4800; f++) {
        const double v = std::fabs(double(out[2 * f]));
        ASSERT_LE(v, prev + 1) << f;
        prev = v;
        if (f >= produced + 145) {
            ASSERT_EQ(out[2 * f], 0) << f;
        }
    }
    // New data: output resumes and ramps back in.
    b.write(sine.next(4410));
    out = b.render(480);
    double late = 0;
    // At 100 Hz a period is 480 frames, so these 280 frames cover more than half of one and must
    // contain a peak.
    for (int f = 200; f < 480; f++) late = std::max(late, std::fabs(double(out[2 * f])));
    EXPECT_GT(late, 0.3 * 32767);
    audio_resampler_stats(&b.r, &st);
    EXPECT_EQ(st.underruns, uint64_t(4800 - produced));
}

TEST(AudioResampler, ControllerRespectsLimitAndSlew)
{
    struct Case {
        const char* what;
        int extra_per_block; // input frames written beyond the 441 consumed per block
        double start_ms;     // fill before the first render
        double limit;        // correction expected at the end
    };
    const Case cases[] = {
        {"fill above target", 60, 260, 0.005},
        {"fill below target", -60, 185, -0.005},
    };
    for (const Case& c : cases) {
        Built b(48000);
        Sine sine{440.0, 0.3};
        // Both cases start above the 180 ms target because output begins only once it is reached;
        // the second then sinks below it, as each block writes 60 frames too few.
        b.write(sine.next(int(c.start_ms * 44.1)));
        double prev = 0;
        // This is 0.000075 per block, so reaching the limit of 0.005 takes at least 67 of the 150
        // blocks.
        const double slew = 0.0075 * 10.0 / 1000.0; // 0.75 %/s over 10 ms
        for (int block = 0; block < 150; block++) {
            b.render(480);
            const double corr = b.r.correction;
            ASSERT_LE(std::fabs(corr - prev), slew + 1e-12) << c.what << " block " << block;
            ASSERT_LE(std::fabs(corr), 0.005 + 1e-15) << c.what;
            // A positive correction enlarges the step, so input is used up faster and a high fill
            // falls: at 0.005 the step is 1.005 * 0.91875 = 0.92334375.
            ASSERT_DOUBLE_EQ(b.r.step, (1 + corr) * 44100.0 / 48000.0) << c.what;
            prev = corr;
            b.write(sine.next(441 + c.extra_per_block));
        }
        EXPECT_DOUBLE_EQ(b.r.correction, c.limit) << c.what;
        AudioResamplerStats st;
        audio_resampler_stats(&b.r, &st);
        EXPECT_DOUBLE_EQ(st.correction, c.limit) << c.what;
    }
}

TEST(AudioResampler, SmallErrorsGiveProportionalCorrection)
{
    // 9 ms above a 180 ms target: err = 0.05, correction settles at kp * err = 0.001.
    Built b(44100);
    Sine sine{440.0, 0.3};
    b.write(sine.next(int(189 * 44.1)));
    for (int block = 0; block < 300; block++) {
        b.render(441);
        b.write(sine.next(441));
        // Left alone, the correction would drain the extra 9 ms and the error would shrink with
        // it; moving read_pos pins the error at 0.05.
        b.r.read_pos = double(b.r.write_pos) - 189 * 44.1; // hold the fill at 189 ms
    }
    EXPECT_NEAR(b.r.correction, 0.001, 1e-6);
    EXPECT_NEAR(b.r.stats.fill_ms, 189.0, 1e-9);
}

TEST(AudioResampler, FullRingDropsTheOldestFrames)
{
    Built b(48000);
    Sine sine{440.0, 0.3};
    b.write(sine.next(13000));
    AudioResamplerStats st;
    audio_resampler_stats(&b.r, &st);
    // The read position already stands half_taps - 1 frames in, so that many more fit before a
    // frame counts as dropped. 13000 has to exceed room, or the unsigned subtraction below would
    // wrap.
    const uint64_t room = uint64_t(b.r.capacity - 1) + uint64_t(b.r.half_taps - 1);
    EXPECT_EQ(st.overflow_drops, 13000 - room);
    EXPECT_EQ(st.frames_written, 13000u);
    EXPECT_NEAR(audio_resampler_fill_ms(&b.r), double(b.r.capacity - 1) / 44.1, 1e-9);
}

TEST(AudioResampler, BuildRefusesBadConfigurations)
{
    struct Case {
        const char* what;
        void (*spoil)(AudioResamplerConfig*);
        int code;
    };
    // Each entry spoils one field of a default configuration, so the code returned points to that
    // field. NaN has its own case because an ordered comparison such as rate <= 0 is false for it.
    const Case cases[] = {
        {"three channels", [](AudioResamplerConfig* c) { c->channels = 3; }, AUDIO_RESAMPLER_BAD_CHANNELS},
        {"no channels", [](AudioResamplerConfig* c) { c->channels = 0; }, AUDIO_RESAMPLER_BAD_CHANNELS},
        {"odd taps", [](AudioResamplerConfig* c) { c->taps = 31; }, AUDIO_RESAMPLER_BAD_TAPS},
        {"two taps", [](AudioResamplerConfig* c) { c->taps = 2; }, AUDIO_RESAMPLER_BAD_TAPS},
        {"8 phases", [](AudioResamplerConfig* c) { c->phases = 8; }, AUDIO_RESAMPLER_BAD_PHASES},
        {"zero in rate", [](AudioResamplerConfig* c) { c->in_rate = 0; }, AUDIO_RESAMPLER_BAD_RATE},
        {"negative out rate", [](AudioResamplerConfig* c) { c->out_rate = -48000; }, AUDIO_RESAMPLER_BAD_RATE},
        {"NaN rate", [](AudioResamplerConfig* c) { c->out_rate = std::nan(""); }, AUDIO_RESAMPLER_BAD_RATE},
    };
    for (const Case& c : cases) {
        AudioResamplerConfig cfg;
        audio_resampler_default_config(&cfg);
        c.spoil(&cfg);
        AudioResampler r{};
        EXPECT_EQ(audio_resampler_build_tables(&r, &cfg), c.code) << c.what;
        EXPECT_EQ(r.ring, nullptr) << c.what;
        EXPECT_EQ(r.coeffs, nullptr) << c.what;
    }
    AudioResamplerConfig cfg;
    audio_resampler_default_config(&cfg);
    EXPECT_EQ(audio_resampler_build_tables(nullptr, &cfg), AUDIO_RESAMPLER_NULL);
}

TEST(AudioResampler, FilterRowsHaveUnityGainAndMonoWorks)
{
    AudioResamplerConfig cfg;
    audio_resampler_default_config(&cfg);
    cfg.channels = 1;
    cfg.in_rate = 44100;
    AudioResampler r{};
    ASSERT_EQ(audio_resampler_build_tables(&r, &cfg), 0);
    for (int p = 0; p < cfg.phases; p += 37) {
        double sum = 0;
        // Row p starts at p * taps. A sum of 1 means that a constant level keeps its value at that
        // phase; rows with differing sums would put a ripple on it.
        for (int k = 0; k < cfg.taps; k++) sum += r.coeffs[p * cfg.taps + k];
        EXPECT_NEAR(sum, 1.0, 1e-5) << p;
    }
    // A constant level passes unchanged once started.
    std::vector<int16_t> dc(44100 / 4, 10000);
    audio_resampler_write(&r, dc.data(), int(dc.size()));
    std::vector<int16_t> out(1000);
    r.render(out.data(), 1000);
    for (int f = 200; f < 1000; f++) ASSERT_NEAR(out[f], 10000, 2) << f;
    audio_resampler_free(&r);
    audio_resampler_free(&r); // twice is harmless
}

} // namespace
