// Host cost of guest time: the catch-up scheduler stepping every device through one emulated
// frame while all devices are idle. The guest runs at 33.8688 MHz; an NTSC frame of 564,480
// cycles lasts 16.667 ms of real time, so the real-time multiple is 16.667 ms / (ns per frame).
#include <benchmark/benchmark.h>

#include "core/clock.h"
#include "core/dma.h"
#include "core/gen_cycles.h"
#include "core/irq.h"
#include "core/root_counter.h"
#include "core/timing.h"
#include "core/vblank.h"

namespace {

constexpr double k_ntsc_frame_ns = 564480.0 / 33.8688e6 * 1e9;

void idle_machine() {
    timing_set_device_table(nullptr);
    timing_init();
    timing_clock_reset();
    vblank_set_pal(0);
    irq_reset();
    timers_reset();
    dma_reset();
}

void report(benchmark::State& state) {
    double frames = double(state.iterations());
    state.counters["ns_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["frames"] = frames;
}

// Translated code charging 16-cycle blocks and flushing after every branch (batch depth 1).
void BM_FrameInTranslatedBlocks(benchmark::State& state) {
    idle_machine();
    g_timing.batch_depth = 1;
    const uint32_t frame = vblank_frame_length();
    for (auto _ : state) {
        for (uint32_t done = 0; done < frame; done += 16) {
            gen_add_cycles(16);
            gen_flush_cycles();
        }
    }
    report(state);
}
BENCHMARK(BM_FrameInTranslatedBlocks)->Unit(benchmark::kMicrosecond);

// Runtime-side additions of 64 cycles (the batch cap between translated functions).
void BM_FrameInRuntimeSteps(benchmark::State& state) {
    idle_machine();
    const uint32_t frame = vblank_frame_length();
    for (auto _ : state) {
        for (uint32_t done = 0; done < frame; done += 64) timing_add_cycles(64);
    }
    report(state);
}
BENCHMARK(BM_FrameInRuntimeSteps)->Unit(benchmark::kMicrosecond);

// The catch-up loop alone: a whole frame added at once, then caught up in 0x4000-cycle slices.
void BM_FrameCatchUpOnly(benchmark::State& state) {
    idle_machine();
    const uint32_t frame = vblank_frame_length();
    for (auto _ : state) {
        g_timing.counter += frame;
        timing_run_due_events();
    }
    report(state);
}
BENCHMARK(BM_FrameCatchUpOnly)->Unit(benchmark::kMicrosecond);

// Every I/O access synchronises first: one frame with a register access every 200 cycles.
void BM_FrameWithIoSyncEvery200Cycles(benchmark::State& state) {
    idle_machine();
    const uint32_t frame = vblank_frame_length();
    for (auto _ : state) {
        for (uint32_t done = 0; done < frame; done += 200) {
            timing_add_cycles(200);
            timing_sync();
        }
    }
    report(state);
}
BENCHMARK(BM_FrameWithIoSyncEvery200Cycles)->Unit(benchmark::kMicrosecond);

}  // namespace
