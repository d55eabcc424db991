// Speed of the GTE's heaviest everyday commands: RTPT (three perspective transforms) and
// NCDT (three lit, depth-cued vertex colours), each through gte_command as guest code
// calls it. Reported as nanoseconds per command.
#include <benchmark/benchmark.h>

#include "core/cpu_context.h"
#include "geometry/gte.h"

namespace {

uint32_t pack(int32_t lo, int32_t hi) { return (static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFF); }

// A typical camera and lighting set-up: a rotation with small off-diagonal terms, a scene
// in front of the camera, one white light and a grey far colour.
void set_scene(CpuContext* ctx) {
    gte_write_control(ctx, 0, pack(0x0F80, 0x0100));
    gte_write_control(ctx, 1, pack(-0x0200, -0x0100));
    gte_write_control(ctx, 2, pack(0x0FA0, 0x0080));
    gte_write_control(ctx, 3, pack(0x0200, -0x0080));
    gte_write_control(ctx, 4, 0x0F90);
    gte_write_control(ctx, 5, 120);
    gte_write_control(ctx, 6, static_cast<uint32_t>(-80));
    gte_write_control(ctx, 7, 0x900);
    gte_write_control(ctx, 8, pack(0x0800, 0x0800));
    gte_write_control(ctx, 9, pack(0x0800, 0));
    gte_write_control(ctx, 10, 0);
    gte_write_control(ctx, 11, 0);
    gte_write_control(ctx, 12, 0);
    for (uint32_t r = 13; r <= 15; ++r) gte_write_control(ctx, r, 0x200);
    gte_write_control(ctx, 16, pack(0x1000, 0));
    gte_write_control(ctx, 17, 0);
    gte_write_control(ctx, 18, pack(0x1000, 0));
    gte_write_control(ctx, 19, 0);
    gte_write_control(ctx, 20, 0x1000);
    for (uint32_t r = 21; r <= 23; ++r) gte_write_control(ctx, r, 0x800);
    gte_write_control(ctx, 24, 160 << 16);
    gte_write_control(ctx, 25, 120 << 16);
    gte_write_control(ctx, 26, 0x155);
    gte_write_control(ctx, 27, static_cast<uint32_t>(-0x1000));
    gte_write_control(ctx, 28, 0x1400000);
    gte_write_data(ctx, 0, pack(-200, 150));
    gte_write_data(ctx, 1, 300);
    gte_write_data(ctx, 2, pack(250, -120));
    gte_write_data(ctx, 3, 0xFFFFFF00);
    gte_write_data(ctx, 4, pack(30, 400));
    gte_write_data(ctx, 5, 120);
    gte_write_data(ctx, 6, 0x30808080);
    gte_write_data(ctx, 8, 0x0400);
}

void run_command(benchmark::State& state, uint32_t cmd) {
    static CpuContext ctx{};
    set_scene(&ctx);
    for (auto _ : state) {
        gte_command(&ctx, cmd);
        benchmark::DoNotOptimize(ctx.gte_data[14]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_command"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Rtpt(benchmark::State& state) { run_command(state, 0x30 | (1u << 19)); }
void BM_Ncdt(benchmark::State& state) { run_command(state, 0x16 | (1u << 19) | (1u << 10)); }

}  // namespace

BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Ncdt);
