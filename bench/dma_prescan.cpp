// The display-list prescan on a frame-sized list: a 256-slot ordering table whose slots hold
// 1,200 textured triangles and quads, with 200 HUD sprites and panels in the last slots. The
// prescan runs once per linked-list DMA start (once a frame); the stale checks run for every
// packet DMA walks. "frames/s" is how many whole-list prescans one second holds.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_bus.h"
#include "geometry/widescreen.h"
#include "gpu/dma_prescan.h"
#include "gpu/gpu.h"

namespace {

constexpr uint32_t k_base = 0x40000;  // list packets, 64 bytes apart
constexpr uint32_t k_slots = 256;

struct BenchList {
    uint32_t packets = 0;
    uint32_t start = 0;
};

void poke(uint32_t off, uint32_t v) {
    for (int b = 0; b < 4; ++b) bus_ram_base()[off + b] = uint8_t(v >> (8 * b));
}

uint32_t xy(uint32_t x, uint32_t y) { return y << 16 | x; }

// Packets in walk order: one empty packet per slot, drawing packets after it.
BenchList build_frame_list() {
    BenchList l;
    uint32_t at = k_base;
    uint32_t prev = 0;
    auto link = [&](uint32_t count) {
        if (prev) poke(prev, (bus_ram_base()[prev + 3] << 24) | at);
        poke(at, count << 24 | 0xFFFFFF);
        prev = at;
        const uint32_t here = at;
        at += 64;
        l.packets++;
        return here;
    };
    l.start = at;
    for (uint32_t slot = 0; slot < k_slots; slot++) {
        link(0);
        if (slot < k_slots - 2) {
            for (uint32_t i = 0; i < 5; i++) {
                const uint32_t p = link(7);  // textured triangle
                const uint32_t x = (slot * 7 + i * 31) % 280, y = (slot * 3 + i * 17) % 200;
                const uint32_t words[7] = {0x24808080, xy(x, y), 0x7F000000, xy(x + 30, y), 0x00100010, xy(x, y + 25),
                                           0x00002000};
                for (uint32_t w = 0; w < 7; w++) poke(p + 4 + 4 * w, words[w]);
            }
        } else {
            for (uint32_t i = 0; i < 100; i++) {
                const uint32_t p = link(3);  // HUD sprite or panel
                const uint32_t x = (i * 13) % 300, y = 180 + (i % 4) * 12;
                const uint32_t words[3] = {0x7C808080, xy(x, y), 0x7E000000u + i};
                for (uint32_t w = 0; w < 3; w++) poke(p + 4 + 4 * w, words[w]);
            }
        }
    }
    return l;
}

void setup_engine() {
    bench_init_bus_once();
    ws_reset_all();
    ws_set_full_2d(true);
    ws_configure(16, 9, 0, 0, k_ws_projection);
    ws_set_auto_ui_squash(true);
}

void BM_PrescanFrameList(benchmark::State& state) {
    setup_engine();
    const BenchList l = build_frame_list();
    for (auto _ : state) {
        gpu_list_prescan(l.start);
        benchmark::DoNotOptimize(gpu_ui_count());
    }
    state.counters["packets"] = double(gpu_list_node_count());
    state.counters["ui"] = double(gpu_ui_count());
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrescanFrameList);

// The checks DMA makes while walking the same list (header and words of every packet).
void BM_StaleChecksOfAWalk(benchmark::State& state) {
    setup_engine();
    const BenchList l = build_frame_list();
    gpu_list_prescan(l.start);
    const uint32_t n = gpu_list_node_count();
    const ListNode* nodes = gpu_list_nodes();
    for (auto _ : state) {
        for (uint32_t i = 0; i < n; i++) {
            gpu_list_check_header(nodes[i].offset, nodes[i].header);
            gpu_list_check_words(nodes[i].offset, nodes[i].count);
        }
        benchmark::DoNotOptimize(gpu_ui_count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_StaleChecksOfAWalk);

}  // namespace
