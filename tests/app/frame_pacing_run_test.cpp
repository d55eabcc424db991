// Headless runs of the 3D scene test build, paced and unpaced: with PSX_HEADLESS_PACING the
// frame pump holds the guest to 59.94 frames per second (50 under PAL); without it the run
// goes as fast as the host allows. The rate is read from the program's own FPS telemetry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

#ifdef KORV_APP_TESTBUILD_SCENE3D

namespace {

struct SceneRun {
    ChildRun run;
    std::vector<double> fps;  // one per "[FPS] game:" line
};

SceneRun run_scene(std::vector<std::string> env)
{
    ScratchDir dir;
    const std::string exe = dir.file("korvinale");
    EXPECT_TRUE(copy_file(KORV_APP_TESTBUILD_SCENE3D, exe, true));
    std::filesystem::create_directories(dir.file("bios"));
    EXPECT_TRUE(copy_file(std::string(KORV_APP_GUEST_DIR) + "/testbios.rom", dir.file("bios/openbios.bin")));
    ChildCommand c;
    c.program = exe;
    c.args = {"--headless"};
    c.cwd = dir.path;
    c.env = {"KORVINALE_EXPANSION_EXE=" + std::string(KORV_APP_GUEST_DIR) + "/scene3d.exe",
             "PSX_EXIT_HALT=", "PSX_HEADLESS=", "PSX_FNTRACE_ALL=", "PSX_BIOS_HLE=", "PSX_IDLE_SKIP=",
             "PSX_FPS_TELEMETRY=1", "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=korvinale-no-video",
             "PSX_HEADLESS_PACING=", "KORVINALE_TEST_PAL=", "KORVINALE_TEST_MAX_FRAMES=100000"};
    c.env.insert(c.env.end(), env.begin(), env.end());
    SceneRun r;
    r.run = run_child(c);
    for (const std::string& line : lines_of(r.run.err)) {
        const std::string tag = "[FPS] game: ";
        if (line.rfind(tag, 0) == 0) r.fps.push_back(std::strtod(line.c_str() + tag.size(), nullptr));
    }
    return r;
}

}  // namespace

TEST(PacingRun, PacedRunsHoldTheGuestRate)
{
    const struct {
        const char* name;
        std::vector<std::string> env;
        double rate;
        const char* standard_line;
    } cases[] = {
        {"NTSC", {"PSX_HEADLESS_PACING=1", "KORVINALE_TEST_STOP=frames:200", "PSX_FRAME_REPORT_MS=1000"}, 59.94, nullptr},
        {"PAL", {"PSX_HEADLESS_PACING=1", "KORVINALE_TEST_PAL=1", "KORVINALE_TEST_STOP=frames:170"}, 50.0,
         "korvinale: guest video standard PAL: pacing 50.00 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneRun r = run_scene(c.env);
        ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
        if (c.standard_line) {
            EXPECT_NE(r.run.out.find(c.standard_line), std::string::npos) << r.run.out;
        }
        ASSERT_GE(r.fps.size(), 2u) << r.run.err;
        // Every whole-second window after the first runs at the guest rate.
        for (size_t i = 1; i < r.fps.size(); ++i) {
            EXPECT_GT(r.fps[i], c.rate * 0.97) << r.run.err;
            EXPECT_LT(r.fps[i], c.rate * 1.02) << r.run.err;
        }
        // The frame report (asked for in the NTSC run) says the same once a second.
        if (c.rate > 59.0) {
            EXPECT_NE(r.run.out.find("korvinale: frame report every 1000 ms\n"), std::string::npos) << r.run.out;
            int reports = 0;
            for (const std::string& line : lines_of(r.run.out)) {
                const size_t at = line.find(" fps=");
                if (line.rfind("korvinale: frames=", 0) != 0 || at == std::string::npos) continue;
                ++reports;
                if (reports == 1) continue;  // the first second includes start-up
                const double fps = std::strtod(line.c_str() + at + 5, nullptr);
                EXPECT_GT(fps, 59.94 * 0.97) << line;
                EXPECT_LT(fps, 59.94 * 1.03) << line;
            }
            EXPECT_GE(reports, 2) << r.run.out;
        }
    }
}

TEST(PacingRun, UnpacedRunGoesFasterThanRealTime)
{
    const SceneRun r = run_scene({"KORVINALE_TEST_STOP=frames:1500", "PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=100:400"});
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    ASSERT_GE(r.fps.size(), 1u) << r.run.err;
    double best = 0;
    for (double f : r.fps) best = f > best ? f : best;
    EXPECT_GT(best, 59.94 * 1.5) << r.run.err;
    // The benchmark window prints one line when frame 400 is pumped.
    EXPECT_NE(r.run.out.find("korvinale: runtime perf diagnostics enabled: interval=5000 ms, bench=100:400\n"),
              std::string::npos)
        << r.run.out;
    const size_t bench = r.run.out.find("[BENCH] window=100:400 frames=300 wall_ms=");
    EXPECT_NE(bench, std::string::npos) << r.run.out;
    EXPECT_EQ(r.run.out.find("[BENCH]", bench + 1), std::string::npos);
    EXPECT_NE(r.run.err.find("tty: scene3d: 64 cubes, 768 triangles per frame"), std::string::npos) << r.run.err;
}

#endif
