// The whole system in one headless run: the test build of the 3D scene program (our test
// BIOS with tests/guest/scene3d.c translated in; every frame 64 cubes, 768 triangles through
// the GTE, an ordering table and one GP0 DMA linked list) runs unpaced as a child process,
// with the runtime's own benchmark window (PSX_BENCH_WINDOW) timing a stretch of frames after
// start-up. The same program runs translated and with the interpreter forced
// (PSX_FORCE_INTERP). Reports guest frames per second and the multiple of real time (the
// guest's NTSC rate of 59.94 frames per second). Real time is the target; 20 times real
// time translated on one core is the goal. The default settings come first; the translated
// run is also measured with the idle skip on (PSX_IDLE_SKIP=1, off by default), which
// passes over the guest's wait for the next frame instead of running it. Two more translated
// rows draw with the OpenGL renderer (the hidden headless OpenGL mode on SDL's offscreen
// driver), without and with the render thread (PSX_RENDER_THREAD=1); their ms_per_frame is
// the emulation thread's host time per frame, since the unpaced run's wall time is its time.
// The window rows run the same build in a hidden window (SDL's offscreen driver), paced as a
// player sees it, on OpenGL (on a machine without a GPU: a software OpenGL such as Mesa's
// llvmpipe) and on the software renderer: their host_ms_per_frame is the wall time of a frame
// less the guest's work and the pacer's wait (presentation, the GL work it waits for, events),
// and x_realtime below 1 means the window cannot keep up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_smoke.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

#ifdef KORV_SCENE3D_BUILD
constexpr uint64_t k_window_start = 60;  // frames of boot and start-up left out

// Runs the build for the window; returns wall ms of the window (0 on failure, with the
// reason in *error) and the process CPU ms of the window in *cpu_ms.
enum class Drawing { software, opengl, opengl_thread, window_opengl, window_software };

bool windowed(Drawing d) { return d == Drawing::window_opengl || d == Drawing::window_software; }

// The [BENCH] line's value of `key` ("wall_ms=" and so on), or -1.
double bench_value(const std::string& output, size_t from, const char* key)
{
    const size_t at = output.find(key, from);
    return at == std::string::npos ? -1.0 : std::strtod(output.c_str() + at + std::strlen(key), nullptr);
}

// The host time of the window rows: wall less guest work and pacer wait, in ms.
double g_host_ms = 0;

double run_window(bool interpreted, bool idle_skip, Drawing drawing, uint64_t frames, double* cpu_ms,
                  std::string* error)
{
    std::string folder;
    if (!platform_make_unique_dir(platform_temp_dir() + "/korv_bench_scene_", &folder, error)) return 0;
    const std::string window = std::to_string(k_window_start) + ":" + std::to_string(k_window_start + frames);
    std::vector<std::string> env = {
        "KORVINALE_EXPANSION_EXE=" KORV_SCENE3D_EXE,
        "KORVINALE_TEST_STOP=frames:" + std::to_string(k_window_start + frames + 1),
        "KORVINALE_TEST_MAX_FRAMES=100000000",
        "PSX_RUNTIME_PERF_DIAG=1",
        "PSX_RUNTIME_PERF_DIAG_MS=600000",
        "PSX_BENCH_WINDOW=" + window,
        "PSX_FORCE_INTERP=" + std::string(interpreted ? "1" : ""),
        drawing == Drawing::software ? "SDL_VIDEODRIVER=korvinale-no-video" : "SDL_VIDEODRIVER=offscreen",
        "DISPLAY=",
        "HOME=" + folder,
        "PATH=/usr/bin:/bin",
    };
    // The default run leaves the idle skip to the build's own settings (a fresh home: off).
    if (idle_skip) env.push_back("PSX_IDLE_SKIP=1");
    if (drawing != Drawing::software) {
        env.push_back("MESA_GL_VERSION_OVERRIDE=3.3");
        env.push_back("MESA_GLSL_VERSION_OVERRIDE=330");
    }
    if (windowed(drawing)) env.insert(env.end(), {"SDL_AUDIODRIVER=dummy", "KORVINALE_NO_MESSAGE_BOXES=1"});
    if (drawing == Drawing::opengl_thread) env.push_back("PSX_RENDER_THREAD=1");
    std::vector<const char*> envp;
    for (const std::string& e : env) envp.push_back(e.c_str());
    envp.push_back(nullptr);
    std::vector<const char*> argv = {KORV_SCENE3D_BUILD};
    if (windowed(drawing))
        argv.insert(argv.end(), {"--hidden-window", "--renderer",
                                 drawing == Drawing::window_opengl ? "opengl" : "software"});
    else
        argv.push_back(drawing == Drawing::software ? "--headless" : "--headless-opengl");
    argv.push_back(nullptr);
    PlatformSpawnRequest req;
    req.argv = argv.data();
    req.envp = envp.data();
    req.cwd = folder.c_str();
    std::string output;
    PlatformExit status;
    const int rc = platform_run_capture(&req, &output, &status, error);
    platform_remove_tree(folder.c_str(), nullptr);
    if (rc != 0) return 0;
    if (drawing == Drawing::opengl_thread && output.find("korvinale: render thread on") == std::string::npos) {
        *error = "the render thread did not start: " + output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
        return 0;
    }
    const size_t at = output.find("[BENCH] window=");
    const size_t wall = at == std::string::npos ? at : output.find("wall_ms=", at);
    if (wall == std::string::npos) {
        *error = "no [BENCH] line (" + platform_exit_text(status) + "): " + output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
        return 0;
    }
    const size_t cpu = output.find("cpu_ms=", wall);
    *cpu_ms = cpu == std::string::npos ? 0.0 : std::strtod(output.c_str() + cpu + 7, nullptr);
    const double wall_ms = std::strtod(output.c_str() + wall + 8, nullptr);
    g_host_ms = wall_ms - bench_value(output, at, "guest_work_ms=") - bench_value(output, at, "pacer_ms=");
    return wall_ms;
}

void scene(benchmark::State& state, bool interpreted, bool idle_skip, Drawing drawing = Drawing::software)
{
    // A smoke run times a few frames past the start-up.
    const uint64_t frames = bench_smoke() ? 30 : uint64_t(state.range(0));
    double fps = 0, cpu_fps = 0;
    for (auto _ : state) {
        std::string error;
        double cpu_ms = 0;
        const double ms = run_window(interpreted, idle_skip, drawing, frames, &cpu_ms, &error);
        if (ms <= 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        fps = double(frames) / (ms / 1000.0);
        cpu_fps = cpu_ms > 0 ? double(frames) / (cpu_ms / 1000.0) : 0.0;
    }
    // Wall-clock figures, and the same per second of the process's CPU time (what one core
    // would give the run on an idle machine).
    state.counters["guest_fps"] = fps;
    state.counters["ms_per_frame"] = fps > 0 ? 1000.0 / fps : 0.0;
    state.counters["x_realtime"] = fps / 59.94;
    state.counters["cpu_guest_fps"] = cpu_fps;
    state.counters["cpu_x_realtime"] = cpu_fps / 59.94;
    if (windowed(drawing)) state.counters["host_ms_per_frame"] = g_host_ms / double(frames);
}

void BM_WholeSystemTranslated(benchmark::State& state) { scene(state, false, false); }
void BM_WholeSystemTranslatedIdleSkip(benchmark::State& state) { scene(state, false, true); }
void BM_WholeSystemInterpreted(benchmark::State& state) { scene(state, true, false); }
void BM_WholeSystemTranslatedOpenGl(benchmark::State& state) { scene(state, false, false, Drawing::opengl); }
void BM_WholeSystemTranslatedOpenGlRenderThread(benchmark::State& state)
{
    scene(state, false, false, Drawing::opengl_thread);
}

void BM_WholeSystemTranslatedOpenGlWindow(benchmark::State& state) { scene(state, false, false, Drawing::window_opengl); }
void BM_WholeSystemTranslatedSoftwareWindow(benchmark::State& state)
{
    scene(state, false, false, Drawing::window_software);
}

BENCHMARK(BM_WholeSystemTranslated)->Arg(1200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSystemTranslatedIdleSkip)->Arg(1200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSystemInterpreted)->Arg(300)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSystemTranslatedOpenGl)->Arg(1200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSystemTranslatedOpenGlRenderThread)
    ->Arg(1200)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSystemTranslatedOpenGlWindow)->Arg(600)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSystemTranslatedSoftwareWindow)->Arg(600)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
#else
void BM_WholeSystemUnavailable(benchmark::State& state)
{
    for (auto _ : state) state.SkipWithError("this build has no translator, so no scene test build");
}
BENCHMARK(BM_WholeSystemUnavailable);
#endif

}  // namespace
