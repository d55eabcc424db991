// Throughput of the checksum functions that save-state digests and identity checks use.
#include "platform/checksum.h"

#include <benchmark/benchmark.h>

#include <vector>

// Both benchmarks fill a buffer once, outside the timed loop, then hash it whole on each
// iteration, at 4 KiB and 1 MiB.
static void BM_Crc32(benchmark::State& state)
{
    std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(crc32(data.data(), data.size()));
    // Ten iterations at 4096 count as 40,960 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(4096)->Arg(1 << 20);

static void BM_Sha256(benchmark::State& state)
{
    std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
    uint8_t digest[32];
    for (auto _ : state) {
        sha256(data.data(), data.size(), digest);
        // Nothing else reads the digest, so this keeps the hashing from being optimised away.
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(4096)->Arg(1 << 20);
