// The heavy scene of the software-rasteriser benchmark (bench/raster_scene.h) drawn through the
// OpenGL renderer's back table at internal scales 1, 2 and 4, each frame finished on the GPU
// (batches flushed, glFinish). Needs an OpenGL 3.3 core context: under Mesa llvmpipe run it
// with SDL_VIDEODRIVER=offscreen MESA_GL_VERSION_OVERRIDE=3.3 MESA_GLSL_VERSION_OVERRIDE=330
// (set here when unset). Reports frames per second ("frames/s") by wall-clock time; compare
// with bench_sw_raster's one-thread rows at the same scale.
#include <cstdio>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "app/cli.h"
#include "bench/raster_scene.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "platform/env.h"
#include "platform/host_video.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/render_gl.h"

namespace {

PlatformWindow* bench_window()
{
    static PlatformWindow* window = nullptr;
    if (window) return window;
    if (!platform_env_get("SDL_VIDEODRIVER")) platform_env_set("SDL_VIDEODRIVER", "offscreen");
    if (!platform_env_get("MESA_GL_VERSION_OVERRIDE")) platform_env_set("MESA_GL_VERSION_OVERRIDE", "3.3");
    if (!platform_env_get("MESA_GLSL_VERSION_OVERRIDE")) platform_env_set("MESA_GLSL_VERSION_OVERRIDE", "330");
    if (!platform_video_init_only()) return nullptr;
    app_gl_context_attributes();
    window = platform_window_create("korvinale GL bench", 64, 64, k_platform_window_opengl | k_platform_window_hidden);
    return window;
}

void BM_GlRasterFrame(benchmark::State& state)
{
    PlatformWindow* window = bench_window();
    if (!window) {
        state.SkipWithError("no OpenGL window");
        return;
    }
    auto vram = std::make_unique<VramImage>();
    std::memset(vram.get(), 0, sizeof(VramImage));
    const RendererBackend* t = gl_backend_table();
    t->init(vram.get());
    t->set_scale(int32_t(state.range(0)));
    std::fflush(stdout);
    if (!gl_init(window)) {
        state.SkipWithError("the OpenGL renderer did not start");
        return;
    }
    raster_scene_load(t);
    int frame = 0;
    for (auto _ : state) {
        raster_scene_frame(t, frame++);
        gl_flush_batches(1, 1);
        glFinish();
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["scale"] = double(g_gl.internal_scale);
    gl_shutdown();
    t->init(nullptr);
}
BENCHMARK(BM_GlRasterFrame)->ArgName("scale")->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
