// Speed of the GTE's everyday work: the heaviest commands, RTPT (three perspective
// transforms) and NCDT (three lit, depth-cued vertex colours), the light ones that follow
// them in a triangle loop, NCLIP and AVSZ3, and a single-register move into the GTE (MTC2 of
// VXY0, CTC2 of TRX), each as translated code makes it (gen_gte_command, the inline moves).
// The timing core runs as in a game (a deadline ahead, each command's latency moving the
// counter on). Reported as nanoseconds per command.
#include <benchmark/benchmark.h>

#include "bench/bench_bus.h"
#include "bench/bench_count.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/gen_cycles.h"
#include "generated/gen_support.h"
#include "geometry/gte.h"
#include "geometry/gte_moves.h"

namespace {

uint32_t pack(int32_t lo, int32_t hi) { return (static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFF); }

// A typical camera and lighting set-up: a rotation with small off-diagonal terms, a scene
// in front of the camera, one white light and a grey far colour.
void set_scene(CpuContext* ctx) {
    // The bus and the timing core, with the first deadline scheduled.
    bench_init_bus_once();
    timing_add_cycles(1);
    gte_normalize_registers(ctx);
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

// cmd again and again, result naming a register it writes; with primed, after one RTPT (so
// that the screen and depth FIFOs hold a projected triangle for NCLIP and AVSZ3).
void run_command(benchmark::State& state, uint32_t cmd, uint32_t result, bool primed)
{
    static CpuContext ctx{};
    set_scene(&ctx);
    if (primed) gte_command(&ctx, 0x30 | (1u << 19));
    for (auto _ : state) {
        gen_gte_command(&ctx, cmd);
        benchmark::DoNotOptimize(ctx.gte_data[result]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_command"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Rtpt(benchmark::State& state) { run_command(state, 0x30 | (1u << 19), 14, false); }
void BM_Ncdt(benchmark::State& state) { run_command(state, 0x16 | (1u << 19) | (1u << 10), 22, false); }
void BM_Nclip(benchmark::State& state) { run_command(state, 0x06, 24, true); }
void BM_Avsz3(benchmark::State& state) { run_command(state, 0x2D, 7, true); }

// A move of a changing value into one register, the way translated code makes it: the GTE's
// wait (in line while it runs nothing), then the write.
template <bool Control, uint32_t Reg>
void run_move(benchmark::State& state)
{
    static CpuContext ctx{};
    set_scene(&ctx);
    uint32_t v = 0x00400020, held = 0;
    for (auto _ : state) {
        if (!gen_gte_wait_into(&ctx, &held)) cpu_gte_wait(&ctx);
        if (Control) gte_move_to_control(&ctx, Reg, v);
        else gte_move_to_data(&ctx, Reg, v);
        v += 0x00010003;
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_command"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_Mtc2(benchmark::State& state) { run_move<false, 0>(state); }
void BM_Ctc2(benchmark::State& state) { run_move<true, 5>(state); }

}  // namespace

BENCHMARK(BM_Rtpt)->Apply(bench_count_mode);
BENCHMARK(BM_Ncdt)->Apply(bench_count_mode);
BENCHMARK(BM_Nclip)->Apply(bench_count_mode);
BENCHMARK(BM_Avsz3)->Apply(bench_count_mode);
BENCHMARK(BM_Mtc2)->Apply(bench_count_mode);
BENCHMARK(BM_Ctc2)->Apply(bench_count_mode);
