// GP0 intake throughput: the CPU-to-VRAM pixel stream (the hottest GP0 path; a 320 x 240
// picture is 38,400 words) and polygon decoding through the dispatch layer, with the software
// table as backend. The guest shows 60 frames a second, so "uploads/s" divided by 60 is how many
// full-picture uploads per guest frame the intake keeps up with in real time.
#include <benchmark/benchmark.h>

#include "gpu/gpu.h"

static void BM_Gp0PixelStream320x240(benchmark::State& state)
{
    gpu_reset(1);
    for (auto _ : state) {
        gpu_write_gp0(0xA0000000);
        gpu_write_gp0(0);
        gpu_write_gp0(240u << 16 | 320u);
        for (uint32_t i = 0; i < 320 * 240 / 2; i++) gpu_write_gp0(i * 0x00010001u);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 320 * 240 / 2);
    state.counters["uploads/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gp0PixelStream320x240);

static void BM_Gp0ShadedTexturedQuads(benchmark::State& state)
{
    gpu_reset(1);
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE407FFFF);
    const uint32_t quad[12] = {0x3C808080, 0x00100010, 0x7FC00000, 0x00404040, 0x00100030,
                               0x00080020, 0x00202020, 0x00300010, 0x00002000, 0x00101010,
                               0x00300030, 0x00002020};
    for (auto _ : state)
        for (int n = 0; n < 1000; n++)
            for (uint32_t w : quad) gpu_write_gp0(w);
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_Gp0ShadedTexturedQuads);
