// Translated against interpreted speed on one guest workload: tests/e2e/workload.S, a loop of
// ALU, load/store and branch instructions translated at build time with the test BIOS. The same
// function runs as translated code (gen_game_run_at) and in the interpreter (dispatch_address
// with no translated tree installed). Each reports guest instructions per second and the
// multiple of real time at the guest clock of 33.8688 MHz.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/exe.h"
#include "core/gen_tables.h"
#include "core/interp.h"
#include "core/timing.h"
#include "geometry/pgxp.h"

#ifdef KORV_HAVE_WORKLOAD_TREE
#include "bench_bus.h"
#include "bench_count.h"
#include "tests/e2e/workload_tree.h"
#endif

namespace {

constexpr double k_guest_hz = 33868800.0;
constexpr uint32_t k_iterations = 100000;                // loop turns of one call
constexpr uint64_t k_call_instructions = 1 + 11ull * k_iterations + 2;
constexpr uint32_t k_data = 0x80100000;

#ifdef KORV_HAVE_WORKLOAD_TREE
std::vector<uint8_t> s_image;  // the code-integrity reference (the bus keeps a pointer)
uint32_t s_workload = 0;       // guest address of workload()

void fail(const char* what)
{
    std::fprintf(stderr, "korvinale bench: %s\n", what);
    std::exit(1);
}

// The bus with an empty ROM and the workload loaded into RAM as its PS-X EXE says.
void init_once(const char* exe_path)
{
    if (s_workload) return;
    std::string folder;
    const std::string path = bench_write_empty_rom(&folder);
    bus_use_2mb_ram();
    bus_init(path.c_str());
    platform_remove_tree(folder.c_str(), nullptr);
    timing_init();
    dispatch_reset();
    std::string error;
    const PsxExe exe = exe_load_file(exe_path, error);
    if (!exe.valid) fail(error.c_str());
    if (!exe_copy_to_ram(exe, bus_ram_base(), 0x200000, error)) fail(error.c_str());
    s_image = exe.payload;
    bus_set_code_image(exe_header_word(exe, EXE_OFF_LOAD_ADDRESS) & 0x1FFFFFFF, s_image.data(),
                       uint32_t(s_image.size()));
    // _start: lui, li, then `jal workload`.
    const uint32_t entry = exe_header_word(exe, EXE_OFF_INITIAL_PC);
    const uint32_t jal = bus_read32(entry + 8);
    if (jal >> 26 != 3) fail("workload: no JAL at _start + 8");
    s_workload = (entry & 0xF0000000u) | ((jal & 0x03FFFFFFu) << 2);
}

void reset_context(CpuContext* ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    bus_install_callbacks(ctx);
    ctx->last_load_reg = k_no_load_reg;
    ctx->pending_load_reg = k_no_load_reg;
}

// One call of workload(k_iterations, k_data) that returns to PC 0.
void set_call(CpuContext* ctx)
{
    ctx->gpr[4] = k_iterations;
    ctx->gpr[5] = k_data;
    ctx->gpr[31] = 0;
    ctx->pc = 0;
}

void report(benchmark::State& state, double instructions)
{
    state.counters["guest_ips"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(instructions / k_guest_hz, benchmark::Counter::kIsRate);
    state.counters["guest_instructions"] = instructions;
}

// The translated workload's set-up: the tree installed with the instruction cache off; false
// (the run skipped, nothing installed) when the workload has no pristine translated entry.
bool translated_begin(benchmark::State& state)
{
    init_once(e2e_workload_exe_path());
    icache_set_enabled(false);
    gen_tree_install(&e2ewl_tree);
    if (gen_game_entry_pristine(s_workload)) return true;
    state.SkipWithError("the workload has no pristine translated entry");
    gen_tree_install(nullptr);
    icache_set_enabled(true);
    return false;
}

// Calls of the translated workload for every benchmark iteration, then the report.
void translated_run(benchmark::State& state)
{
    CpuContext ctx;
    reset_context(&ctx);
    double n = 0;
    for (auto _ : state) {
        set_call(&ctx);
        if (!gen_game_run_at(&ctx, s_workload)) state.SkipWithError("translated code refused the workload");
        if (ctx.pc != 0) state.SkipWithError("the workload did not return");
        n += double(k_call_instructions);
    }
    report(state, n);
}

void translated_end()
{
    gen_tree_install(nullptr);
    icache_set_enabled(true);
}

void BM_WorkloadTranslated(benchmark::State& state)
{
    if (!translated_begin(state)) return;
    translated_run(state);
    translated_end();
}
BENCHMARK(BM_WorkloadTranslated)->Unit(benchmark::kMillisecond)->Apply(bench_count_mode);

// The translated workload with the precision shadow engine off (0), recording (1), and
// recording in CPU mode with the double-precision propagation (2): the cost of PGXP on
// against off.
void BM_WorkloadTranslatedPgxp(benchmark::State& state)
{
    const bool on = state.range(0) != 0;
    if (!translated_begin(state)) return;
    pgxp_set_cpu_mode(state.range(0) == 2);
    if (pgxp_arm_shadow_engine(on) == on) {
        translated_run(state);
    } else {
        state.SkipWithError("the shadow engine could not be armed");
    }
    pgxp_arm_shadow_engine(false);
    pgxp_set_cpu_mode(false);
    translated_end();
}
BENCHMARK(BM_WorkloadTranslatedPgxp)->Arg(0)->Arg(1)->Arg(2)->ArgName("pgxp")->Unit(benchmark::kMillisecond);

void BM_WorkloadInterpreted(benchmark::State& state)
{
    init_once(e2e_workload_exe_path());
    icache_set_enabled(false);
    gen_tree_install(nullptr);  // no translated row: every instruction is interpreted
    CpuContext ctx;
    reset_context(&ctx);
    const uint64_t first = g_interp_instructions.load();
    for (auto _ : state) {
        set_call(&ctx);
        uint32_t pc = s_workload;
        while (pc != 0) {
            if (!dispatch_address(&ctx, pc, 0)) {
                state.SkipWithError("dispatch refused the workload");
                break;
            }
            pc = ctx.pc;
        }
    }
    icache_set_enabled(true);
    report(state, double(g_interp_instructions.load() - first));
}
BENCHMARK(BM_WorkloadInterpreted)->Unit(benchmark::kMillisecond);
#else
// Built without the translator: nothing translated to compare.
void BM_WorkloadNeedsTheTranslator(benchmark::State& state)
{
    for (auto _ : state) {
    }
    state.SkipWithError("built without the translator (tests/e2e translates the workload)");
}
BENCHMARK(BM_WorkloadNeedsTheTranslator);
#endif

}  // namespace
