// Interpreter speed: a guest loop of ALU, load/store and branch instructions in RAM that must
// be interpreted, run through dispatch_address and interp_step. Reports guest instructions
// per second and the multiple of real time at the guest clock of 33.8688 MHz. The overlay
// rows run the same loop body as a function called through the dispatcher, interpreted and
// natively from the shard korv_recompiler built of it.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "core/timing.h"

#include <benchmark/benchmark.h>

#include "bench/bench_bus.h"
#include "bench/bench_count.h"
#include "overlay/overlay.h"
#include "platform/files.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double k_guest_hz = 33868800.0;
constexpr uint32_t k_loop = 0x80100000;  // above the translated region: always interpreted
constexpr uint32_t k_data = 0x80180000;

uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }

// A ten-instruction loop body: word load, four ALU operations, a store, a halfword load,
// a counter, and a backward branch with its delay slot.
void write_loop() {
    enum { a0 = 4, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13 };
    const uint32_t words[] = {
        I(35, a0, t1, 0),        // lw    t1, 0(a0)
        R(33, t2, t1, t2),       // addu  t2, t2, t1
        I(9, t0, t0, 0xFFFF),    // addiu t0, t0, -1
        R(38, t2, t0, t3),       // xor   t3, t2, t0
        R(0, 0, t3, t4, 2),      // sll   t4, t3, 2
        I(43, a0, t4, 4),        // sw    t4, 4(a0)
        I(37, a0, t5, 6),        // lhu   t5, 6(a0)
        R(42, t5, t4, t3),       // slt   t3, t5, t4
        I(5, t0, 0, 0xFFF7),     // bne   t0, zero, loop
        R(37, t3, t2, t2),       // or    t2, t3, t2 (delay slot)
    };
    uint8_t* ram = bus_ram_base();
    std::memcpy(ram + (k_loop & 0x1FFFFF), words, sizeof words);
    // Falling out of the loop jumps back to it.
    const uint32_t tail[] = {(2u << 26) | ((k_loop >> 2) & 0x3FFFFFF), I(15, 0, t0, 0x7FFF)};
    std::memcpy(ram + (k_loop & 0x1FFFFF) + sizeof words, tail, sizeof tail);
}

void run(benchmark::State& state, bool icache) {
    bench_init_bus_once();
    write_loop();
    icache_set_enabled(icache);
    CpuContext ctx{};
    bus_install_callbacks(&ctx);
    ctx.last_load_reg = k_no_load_reg;
    ctx.pending_load_reg = k_no_load_reg;
    ctx.gpr[4] = k_data;
    ctx.gpr[8] = 0x7FFFFFFF;
    ctx.pc = k_loop;
    uint64_t first = g_interp_instructions.load();
    for (auto _ : state) {
        if (!dispatch_address(&ctx, ctx.pc, 0)) state.SkipWithError("dispatch refused the loop");
        if (ctx.pc == 0) ctx.pc = k_loop;
    }
    double n = double(g_interp_instructions.load() - first);
    state.counters["guest_ips"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(n / k_guest_hz, benchmark::Counter::kIsRate);
    state.counters["guest_instructions"] = n;
    icache_set_enabled(true);
}

void BM_InterpLoop(benchmark::State& state) { run(state, false); }
void BM_InterpLoopWithICache(benchmark::State& state) { run(state, true); }

#ifdef KORV_BENCH_LOOP_SHARD
constexpr uint32_t k_iterations = 10000;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The overlay function in RAM at k_loop and, for the native row, its shard in a fresh cache
// with the runtime initialised over it; false with a message when a file is missing.
bool load_overlay(bool native, std::string* cache, std::string* why)
{
    const std::string image = read_file(KORV_BENCH_LOOP_BIN);
    if (image.empty()) {
        *why = "no overlay image " KORV_BENCH_LOOP_BIN;
        return false;
    }
    std::memcpy(bus_ram_base() + (k_loop & 0x1FFFFF), image.data(), image.size());
    overlay_runtime_reset();
    if (!native) return true;
    std::string error;
    if (!platform_make_unique_dir(platform_temp_dir() + "/korv_bench_cache_", cache, &error)) {
        *why = error;
        return false;
    }
    std::string name = read_file(std::string(KORV_BENCH_LOOP_SRC) + "/shard.name");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    const std::string dir = *cache + "/BENCH/gcc/linux-x64/cg18_0bea7895_gc00000000_f2";
    const std::string lib = read_file(KORV_BENCH_LOOP_SHARD);
    const std::string manifest = read_file(std::string(KORV_BENCH_LOOP_SRC) + "/shard.ranges");
    if (platform_make_dirs(dir.c_str(), 0700, &error) != 0 ||
        platform_publish_file((dir + "/" + name).c_str(), lib.data(), lib.size(), &error) != 0 ||
        platform_publish_file((dir + "/" + name.substr(0, name.size() - 3) + ".ranges").c_str(), manifest.data(),
                              manifest.size(), &error) != 0) {
        *why = error;
        return false;
    }
    overlay_runtime_init(cache->c_str(), "BENCH", 0);
    return true;
}

// One call of the overlay function through the dispatcher, to its return.
bool call_overlay(CpuContext* ctx)
{
    ctx->gpr[4] = k_data;
    ctx->gpr[5] = k_iterations;
    ctx->gpr[31] = 0;
    ctx->pc = k_loop;
    while (ctx->pc != 0)
        if (!dispatch_address(ctx, ctx->pc, 0)) return false;
    return true;
}

// Guest instructions per second of the overlay function, interpreted or native; both rows
// count the instructions that an interpreted call executes.
void run_overlay(benchmark::State& state, bool native)
{
    bench_init_bus_once();
    icache_set_enabled(false);
    std::string cache, why;
    if (!load_overlay(native, &cache, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    CpuContext ctx{};
    bus_install_callbacks(&ctx);
    ctx.last_load_reg = k_no_load_reg;
    ctx.pending_load_reg = k_no_load_reg;
    // One interpreted call counts the instructions of a call (the shard executes the same).
    overlay_native_set_enabled(0);
    const uint64_t first = g_interp_instructions.load();
    if (!call_overlay(&ctx)) state.SkipWithError("dispatch refused the overlay");
    const uint64_t per_call = g_interp_instructions.load() - first;
    overlay_native_set_enabled(1);
    uint64_t native_before = 0, calls = 0;
    overlay_loader_counters(nullptr, nullptr, nullptr, nullptr, nullptr, &native_before, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
    for (auto _ : state) {
        if (!call_overlay(&ctx)) state.SkipWithError("dispatch refused the overlay");
        ++calls;
    }
    uint64_t native_after = 0;
    overlay_loader_counters(nullptr, nullptr, nullptr, nullptr, nullptr, &native_after, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
    if (native && native_after - native_before != calls) state.SkipWithError("the shard did not run every call");
    const double n = double(per_call) * double(calls);
    state.counters["guest_ips"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(n / k_guest_hz, benchmark::Counter::kIsRate);
    overlay_runtime_reset();
    if (!cache.empty()) platform_remove_tree(cache.c_str(), nullptr);
    icache_set_enabled(true);
}

void BM_OverlayInterpreted(benchmark::State& state) { run_overlay(state, false); }
void BM_OverlayNativeShard(benchmark::State& state) { run_overlay(state, true); }
#endif

}  // namespace

BENCHMARK(BM_InterpLoop)->Unit(benchmark::kMillisecond)->Apply(bench_count_mode);
BENCHMARK(BM_InterpLoopWithICache)->Unit(benchmark::kMillisecond);
#ifdef KORV_BENCH_LOOP_SHARD
BENCHMARK(BM_OverlayInterpreted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayNativeShard)->Unit(benchmark::kMillisecond);
#endif
