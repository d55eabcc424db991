// Fill rate of the software rasteriser: a fixed mix of textured and shaded primitives covering a
// 320 x 240 frame, drawn many times at scale 1, 2 and 4, with one drawing thread and with two
// (row bands). Reports 1x pixels per second (counters "px/s", counted in frame pixels, so a
// scale-2 frame counts as 76,800 pixels like a scale-1 one) and frames per second ("frames/s"),
// both by wall-clock time. Run it under taskset to give it one or two cores.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/raster_scene.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"

namespace {

void BM_SwRasterFrame(benchmark::State& state) {
    auto vram = std::make_unique<VramImage>();
    std::memset(vram.get(), 0, sizeof(VramImage));
    sw_init(vram.get());
    sw_set_scale(int32_t(state.range(0)));
    sw_set_raster_threads(int32_t(state.range(1)));
    raster_scene_load(sw_backend_table());
    int frame = 0;
    for (auto _ : state) {
        raster_scene_frame(sw_backend_table(), frame++);
        benchmark::ClobberMemory();
    }
    state.counters["px/s"] = benchmark::Counter(double(state.iterations()) * k_scene_w * k_scene_h,
                                                benchmark::Counter::kIsRate);
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["scaled px/s"] = benchmark::Counter(
        double(state.iterations()) * k_scene_w * k_scene_h * state.range(0) * state.range(0),
        benchmark::Counter::kIsRate);
    sw_set_scale(1);
    sw_set_raster_threads(0);
    sw_init(nullptr);
}
BENCHMARK(BM_SwRasterFrame)
    ->ArgNames({"scale", "threads"})
    ->ArgsProduct({{1, 2, 4}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
