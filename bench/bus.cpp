// Cost of guest RAM word accesses through the bus's public fast paths: the context's read and
// write callbacks (bus_read32, bus_write32), the RAM view that inline loads use, and the
// timed load entry of the slow path. Reported as time per access.
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/load_timing.h"
#include "core/timing.h"

#include <benchmark/benchmark.h>

#include "bench/bench_bus.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Word addresses spread over 2 MiB of KSEG0 RAM, visited in a fixed scattered order (most
// accesses miss the first-level caches).
std::vector<uint32_t> ram_addresses()
{
    std::vector<uint32_t> a(4096);
    uint32_t x = 0x12345;
    for (uint32_t& v : a) {
        x = x * 1103515245u + 12345u;
        v = 0x80000000u | ((x >> 4) & 0x1FFFFC);
    }
    return a;
}

void BM_BusRead32Ram(benchmark::State& state)
{
    bench_init_bus_once();
    const std::vector<uint32_t> addrs = ram_addresses();
    size_t i = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += bus_read32(addrs[i]);
        i = (i + 1) & 4095;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BusRead32Ram);

void BM_BusWrite32Ram(benchmark::State& state)
{
    bench_init_bus_once();
    const std::vector<uint32_t> addrs = ram_addresses();
    size_t i = 0;
    uint32_t v = 0;
    for (auto _ : state) {
        bus_write32(addrs[i], v++);
        i = (i + 1) & 4095;
    }
    benchmark::ClobberMemory();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BusWrite32Ram);

// The same callbacks over a 64 KiB block walked word by word (stack and data structure
// accesses): the per-call cost without cache misses.
void BM_BusRead32RamSequential(benchmark::State& state)
{
    bench_init_bus_once();
    uint32_t off = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += bus_read32(0x80100000u + off);
        off = (off + 4) & 0xFFFC;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BusRead32RamSequential);

void BM_BusWrite32RamSequential(benchmark::State& state)
{
    bench_init_bus_once();
    uint32_t off = 0;
    uint32_t v = 0;
    for (auto _ : state) {
        bus_write32(0x80100000u + off, v++);
        off = (off + 4) & 0xFFFC;
    }
    benchmark::ClobberMemory();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BusWrite32RamSequential);

// What inline loads of translated code do: the RAM view, masked, no decoding.
void BM_RamViewRead32(benchmark::State& state)
{
    bench_init_bus_once();
    const std::vector<uint32_t> addrs = ram_addresses();
    size_t i = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        uint32_t w;
        std::memcpy(&w, bus_ram_view.base + (addrs[i] & bus_ram_view.mask), 4);
        sum += w;
        i = (i + 1) & 4095;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RamViewRead32);

// The timed slow-path word load (load delay, wait states, cycle charge, then the bus).
void BM_TimedLoad32Ram(benchmark::State& state)
{
    bench_init_bus_once();
    const std::vector<uint32_t> addrs = ram_addresses();
    CpuContext ctx{};
    ctx.pending_load_reg = ctx.last_load_reg = k_no_load_reg;
    size_t i = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += cpu_load32_slow(&ctx, addrs[i], 5, 1u << 4);
        i = (i + 1) & 4095;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TimedLoad32Ram);

} // namespace
