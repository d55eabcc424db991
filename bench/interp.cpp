// Interpreter speed: a guest loop of ALU, load/store and branch instructions in RAM that must
// be interpreted, run through dispatch_address and interp_step. Reports guest instructions
// per second and the multiple of real time at the guest clock of 33.8688 MHz.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "core/timing.h"

#include <benchmark/benchmark.h>

#include "bench/bench_bus.h"

#include <cstring>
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
    icache_set_enabled(true);
}

void BM_InterpLoop(benchmark::State& state) { run(state, false); }
void BM_InterpLoopWithICache(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_InterpLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpLoopWithICache)->Unit(benchmark::kMillisecond);
