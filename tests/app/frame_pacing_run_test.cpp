// Headless runs of the 3D scene test build, paced and unpaced: with PSX_HEADLESS_PACING the
// frame pump holds the guest to 59.94 frames per second (50 under PAL); without it the run
// goes as fast as the host allows. Rates and pacer waits are read from the program's own FPS
// telemetry and frame report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

#ifdef KORV_APP_TESTBUILD_SCENE3D

namespace {

// One "korvinale: frames=..." line of the frame report.
struct ReportLine {
    double fps;
    double avg_fps;   // since the first frame
    double emu_busy;  // percent of the interval not spent waiting on the pacer
};

struct SceneRun {
    ChildRun run;
    std::vector<double> fps;             // one per "[FPS] game:" line
    std::vector<ReportLine> reports;     // one per frame report line
    std::vector<std::string> freeze_dumps;  // psx_freeze_dump_* files the run left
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
             "PSX_FPS_TELEMETRY=1", "PSX_FRAME_REPORT_MS=1000", "DISPLAY=", "WAYLAND_DISPLAY=",
             "SDL_VIDEODRIVER=korvinale-no-video", "PSX_HEADLESS_PACING=", "KORVINALE_TEST_PAL=",
             "KORVINALE_TEST_MAX_FRAMES=100000"};
    c.env.insert(c.env.end(), env.begin(), env.end());
    SceneRun r;
    r.run = run_child(c);
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("psx_freeze_dump_", 0) == 0) r.freeze_dumps.push_back(name);
    }
    for (const std::string& line : lines_of(r.run.err)) {
        const std::string tag = "[FPS] game: ";
        if (line.rfind(tag, 0) == 0) r.fps.push_back(std::strtod(line.c_str() + tag.size(), nullptr));
    }
    for (const std::string& line : lines_of(r.run.out)) {
        const size_t fps = line.find(" fps="), avg = line.find(" avg_fps="), busy = line.find(" emu_busy=");
        if (line.rfind("korvinale: frames=", 0) != 0 || fps == std::string::npos || avg == std::string::npos ||
            busy == std::string::npos)
            continue;
        r.reports.push_back({std::strtod(line.c_str() + fps + 5, nullptr), std::strtod(line.c_str() + avg + 9, nullptr),
                             std::strtod(line.c_str() + busy + 10, nullptr)});
    }
    return r;
}

}  // namespace

// The pacer caps the rate at the guest's: the run as a whole never goes faster (a second
// after a stall may catch up a few frames). When the host had room to spare in every second
// (the pump spent a tenth of it or more waiting) the run goes at the guest rate; a host too
// busy to keep up only runs slower, and then the rate is not judged.
TEST(PacingRun, PacedRunsHoldTheGuestRate)
{
    const struct {
        const char* name;
        std::vector<std::string> env;
        double rate;
        const char* standard_line;
    } cases[] = {
        {"NTSC", {"PSX_HEADLESS_PACING=1", "KORVINALE_TEST_STOP=frames:200"}, 59.94, nullptr},
        {"PAL", {"PSX_HEADLESS_PACING=1", "KORVINALE_TEST_PAL=1", "KORVINALE_TEST_STOP=frames:170"}, 50.0,
         "korvinale: guest video standard PAL: pacing 50.00 Hz"},
    };
    bool busy_host = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneRun r = run_scene(c.env);
        ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
        // Over three seconds of a drawing main loop that waits for VBlank in one place: the
        // watchdog sees no hang.
        EXPECT_TRUE(r.freeze_dumps.empty()) << r.freeze_dumps.front();
        if (c.standard_line) {
            EXPECT_NE(r.run.out.find(c.standard_line), std::string::npos) << r.run.out;
        }
        EXPECT_NE(r.run.out.find("korvinale: frame report every 1000 ms\n"), std::string::npos) << r.run.out;
        ASSERT_GE(r.fps.size(), 2u) << r.run.err;
        ASSERT_GE(r.reports.size(), 2u) << r.run.out;
        // The average since the first frame: never above the rate; near it when the host kept
        // up in every second (the pump waited in each). The lower bound allows for a loaded
        // machine descheduling the run for a moment (a full ctest run on eight busy cores has
        // measured 55.8 at 59.94): still above the PAL rate, whose runs the upper bound holds.
        const double avg = r.reports.back().avg_fps;
        EXPECT_LT(avg, c.rate * 1.02) << r.run.out;
        bool kept_up = true;
        for (const ReportLine& l : r.reports) kept_up = kept_up && l.emu_busy <= 90.0;
        if (kept_up) {
            EXPECT_GT(avg, c.rate * 0.9) << r.run.out;
        } else {
            busy_host = true;
        }
    }
    if (busy_host) GTEST_SKIP() << "the host was too busy to run the scene faster than real time; the rate was not judged";
}

// Without the switch a headless run never waits on the pacer.
TEST(PacingRun, UnpacedRunNeverWaits)
{
    // A report every 100 ms: unpaced, the 1,500 frames can take less than a second.
    const SceneRun r = run_scene({"KORVINALE_TEST_STOP=frames:1500", "PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=100:400",
                                  "PSX_FRAME_REPORT_MS=100"});
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    ASSERT_GE(r.reports.size(), 1u) << r.run.out;
    for (const ReportLine& l : r.reports) EXPECT_EQ(l.emu_busy, 100.0) << r.run.out;
    EXPECT_NE(r.run.err.find("tty: scene3d: 64 cubes, 768 triangles per frame"), std::string::npos) << r.run.err;
    // The benchmark window prints one line when frame 400 is pumped, with no pacer time.
    EXPECT_NE(r.run.out.find("korvinale: runtime perf diagnostics enabled: interval=5000 ms, bench=100:400\n"),
              std::string::npos)
        << r.run.out;
    const size_t bench = r.run.out.find("[BENCH] window=100:400 frames=300 wall_ms=");
    ASSERT_NE(bench, std::string::npos) << r.run.out;
    EXPECT_NE(r.run.out.find(" pacer_ms=0.000 ", bench), std::string::npos) << r.run.out.substr(bench, 200);
    EXPECT_EQ(r.run.out.find("[BENCH]", bench + 1), std::string::npos);
}

#endif
