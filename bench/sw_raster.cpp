// Fill rate of the software rasteriser: a fixed mix of textured and shaded primitives covering a
// 320 x 240 frame, drawn many times at scale 1, 2 and 4, with one drawing thread and with two
// (row bands). Reports 1x pixels per second (counters "px/s", counted in frame pixels, so a
// scale-2 frame counts as 76,800 pixels like a scale-1 one) and frames per second ("frames/s"),
// both by wall-clock time. Run it under taskset to give it one or two cores.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu/renderer.h"
#include "gpu/sw_backend.h"

namespace {

constexpr int k_frame_w = 320, k_frame_h = 240;

void load_textures() {
    std::vector<uint16_t> tex(256 * 256);
    for (int v = 0; v < 256; v++)
        for (int u = 0; u < 256; u++)
            tex[v * 256 + u] = uint16_t((u >> 3) | ((v >> 3) << 5) | (((u ^ v) >> 3) & 31) << 10);
    sw_upload(512, 0, 256, 256, tex.data());  // 15-bit page at column 512
    std::vector<uint16_t> t8(128 * 256);
    for (size_t i = 0; i < t8.size(); i++) t8[i] = uint16_t(i * 2654435761u >> 16) | 0x0101;
    sw_upload(768, 256, 128, 256, t8.data());  // 8-bit page at column 768, row 256
    std::vector<uint16_t> clut(256);
    for (int i = 0; i < 256; i++) clut[i] = uint16_t(i | (255 - i) << 7) & 0x7FFF;
    sw_upload(0, 500, 256, 1, clut.data());
}

// One frame: the screen cut into 40 x 40 cells, each drawn as a quad (two triangles) of one of
// four kinds, plus a row of 16 x 16 sprites: every frame pixel is covered about 1.2 times.
void draw_frame(int frame) {
    const int page15 = 8 | 2 << 7;
    const int page8 = 12 | 1 << 4 | 1 << 7;
    sw_set_modulation_color(128, 128, 128, 0);
    int cell = 0;
    for (int y = 0; y < k_frame_h; y += 40) {
        for (int x = 0; x < k_frame_w; x += 40, cell++) {
            const int x1 = x + 40, y1 = y + 40;
            switch ((cell + frame) & 3) {
            case 0:
                sw_draw_shaded_triangle(x, y, 0x001F, x1, y, 0x03E0, x, y1, 0x7C00);
                sw_draw_shaded_triangle(x1, y, 0x03E0, x, y1, 0x7C00, x1, y1, 0x7FFF);
                break;
            case 1:
                sw_draw_textured_triangle(x, y, 0, 0, x1, y, 63, 0, x, y1, 0, 63, 0, 0, page15);
                sw_draw_textured_triangle(x1, y, 63, 0, x, y1, 0, 63, x1, y1, 63, 63, 0, 0, page15);
                break;
            case 2:
                sw_draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x1, y, 80, 0, 0x4080FF, x,
                                                 y1, 0, 80, 0xFF8040, 0, 500, page8, 0);
                sw_draw_shaded_textured_triangle(x1, y, 80, 0, 0x4080FF, x, y1, 0, 80, 0xFF8040,
                                                 x1, y1, 80, 80, 0x808080, 0, 500, page8, 0);
                break;
            default:
                sw_set_semi_transparency(1, cell & 3);
                sw_draw_textured_triangle(x, y, 0, 0, x1, y, 40, 0, x, y1, 0, 40, 0, 500, page8);
                sw_draw_textured_triangle(x1, y, 40, 0, x, y1, 0, 40, x1, y1, 40, 40, 0, 500,
                                          page8);
                sw_set_semi_transparency(0, 0);
                break;
            }
        }
    }
    for (int x = 0; x < k_frame_w; x += 16) sw_draw_textured_rect(x, 100, 16, 160 / 10, x, 0, 0, 0, page15);
}

void BM_SwRasterFrame(benchmark::State& state) {
    auto vram = std::make_unique<VramImage>();
    std::memset(vram.get(), 0, sizeof(VramImage));
    sw_init(vram.get());
    sw_set_scale(int32_t(state.range(0)));
    sw_set_raster_threads(int32_t(state.range(1)));
    load_textures();
    int frame = 0;
    for (auto _ : state) {
        draw_frame(frame++);
        benchmark::ClobberMemory();
    }
    state.counters["px/s"] = benchmark::Counter(double(state.iterations()) * k_frame_w * k_frame_h,
                                                benchmark::Counter::kIsRate);
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["scaled px/s"] = benchmark::Counter(
        double(state.iterations()) * k_frame_w * k_frame_h * state.range(0) * state.range(0),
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
