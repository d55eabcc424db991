// Cost of the diagnostics hooks on the guest path (event-ring append, disarmed trace hooks)
// and the resident memory of a process that links the whole diagnostics core with nothing
// armed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag_rings.h"
#include "diag/event_ring.h"
#include "diag/trace.h"
#include "platform/memory.h"

static long resident_kib()
{
    const long long bytes = platform_resident_bytes();
    return bytes < 0 ? -1 : long(bytes / 1024);
}

// Measured first (benchmarks run in registration order), before any ring is written.
static void BM_IdleResidentMemory(benchmark::State& state)
{
    long kib = resident_kib();
    for (auto _ : state) benchmark::DoNotOptimize(kib);
    state.counters["resident_MiB"] = kib / 1024.0;
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1);

static void BM_EventRingRecord(benchmark::State& state)
{
    uint32_t detail = 0;
    for (auto _ : state) event_ring_record(EventKind::ENQ, 0x18, detail++);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EventRingRecord);

static void BM_DisarmedStoreHooks(benchmark::State& state)
{
    uint32_t addr = 0;
    for (auto _ : state) {
        trace_thread_ring_store_watch(addr, 4, 0x80010000);
        benchmark::DoNotOptimize(card_write_log_record(addr, addr, 4));
        addr += 4;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DisarmedStoreHooks);

static void BM_GpuTimelineRecord(benchmark::State& state)
{
    uint32_t a = 0;
    for (auto _ : state) gpu_timeline_record(k_gtl_fill, a++, 0);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GpuTimelineRecord);
