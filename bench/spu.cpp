// Host cost of the SPU's sample engine: 24 looping voices at different pitches with fixed
// volumes, with reverb and CD audio mixing, produced one guest frame (735 output frames,
// 1/60 s) at a time. The
// emulated seconds per host second ("x_realtime") must stay at 100 or more on one core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/timing.h"
#include "devices/spu.h"
#include "tests/devices/spu_reverb_preset.h"

namespace {

constexpr uint32_t k_base = 0x1F801C00;
constexpr uint32_t k_frames_per_step = 735;

void wr(uint32_t off, uint16_t v) { spu_write_register(k_base + off, v); }

void scene(bool reverb, uint32_t voices, bool sweeps)
{
    timing_init();
    g_timing.counter = 1;
    spu_set_sample_callback(nullptr);
    spu_shadow_set_default(false);
    spu_reset();
    spu_run();
    // Four looping samples of 64 blocks each, with varied nibbles and filters.
    uint8_t* ram = spu_ram();
    for (uint32_t s = 0; s < 4; ++s) {
        for (uint32_t b = 0; b < 64; ++b) {
            uint8_t* blk = ram + 0x1000 + s * 0x1000 + b * 16;
            blk[0] = uint8_t(((b + s) % 5) << 4 | (2 + (b % 7)));
            blk[1] = b == 0 ? 0x04 : (b == 63 ? 0x03 : 0x00);
            for (int i = 2; i < 16; ++i) blk[i] = uint8_t(b * 31 + i * 17 + s * 7);
        }
    }
    spu_write_reverb_preset(0x5000, 0x5000);
    wr(0x1A2, 0xE000);
    wr(0x184, 0x3000);
    wr(0x186, 0x3000);
    wr(0x198, 0xFFFF);
    wr(0x19A, 0x00FF);
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    wr(0x1B0, 0x3000);
    wr(0x1B2, 0x3000);
    wr(0x1AA, uint16_t(0x8000 | (reverb ? 0x0080 : 0) | 0x0005));
    for (uint32_t v = 0; v < 24; ++v) {
        const uint32_t off = v * 16;
        wr(off + 0, uint16_t(sweeps && (v & 1) ? 0x8000 | 0x20 : 0x1000 + v * 0x80));
        wr(off + 2, 0x1800);
        wr(off + 4, uint16_t(0x0400 + v * 0x97));
        wr(off + 6, uint16_t((0x1000 + (v % 4) * 0x1000) / 8));
        // Envelopes as games set them: a quick attack, then a held sustain on even voices and
        // a slow linear fade on odd ones (slow enough that every voice sounds throughout).
        wr(off + 8, 0x0A0F);
        wr(off + 10, uint16_t(v & 1 ? 0x5900 : 0x1FC0));
    }
    const uint32_t mask = voices >= 32 ? 0xFFFFFFFFu : (1u << voices) - 1;
    wr(0x188, uint16_t(mask));
    wr(0x18A, uint16_t((mask >> 16) & 0xFF));
}

void run_scene(benchmark::State& state, bool reverb, uint32_t voices = 24, bool sweeps = false)
{
    scene(reverb, voices, sweeps);
    std::vector<int16_t> cd(size_t(k_frames_per_step) * 2, 1000);
    std::vector<int16_t> out(size_t(k_frames_per_step) * 2);
    uint64_t frames = 0;
    for (auto _ : state) {
        spu_cd_audio_push(cd.data(), int32_t(k_frames_per_step));
        g_timing.counter += uint64_t(k_frames_per_step) * 768;
        spu_run();
        spu_output_pull(out.data(), k_frames_per_step);
        frames += k_frames_per_step;
    }
    benchmark::DoNotOptimize(out.data());
    SpuStatusSnapshot st;
    spu_get_status(&st);
    state.counters["voices_at_end"] = double(__builtin_popcount(st.active_mask));
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
    spu_reset();
    timing_init();
}

void BM_Spu24VoicesReverb(benchmark::State& state) { run_scene(state, true); }
BENCHMARK(BM_Spu24VoicesReverb)->Unit(benchmark::kMicrosecond);

void BM_Spu24VoicesDry(benchmark::State& state) { run_scene(state, false); }
BENCHMARK(BM_Spu24VoicesDry)->Unit(benchmark::kMicrosecond);

// Half of the voices sweep their left volume.
void BM_Spu24VoicesReverbSweeps(benchmark::State& state) { run_scene(state, true, 24, true); }
BENCHMARK(BM_Spu24VoicesReverbSweeps)->Unit(benchmark::kMicrosecond);

// The cost of one frame by the number of sounding voices (reverb on).
void BM_SpuVoices(benchmark::State& state) { run_scene(state, true, uint32_t(state.range(0))); }
BENCHMARK(BM_SpuVoices)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace
