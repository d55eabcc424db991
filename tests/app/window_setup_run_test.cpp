// The internal scale that a window's display decides: the drawing test build in a hidden
// window on an X server of its own (1280 x 720). "Match display" turns into the scale that
// brings the 240 reference lines up to the display's height once the window exists; and when
// OpenGL cannot start at a high scale, the software presentation is sized for what the
// software backend draws, so the run goes on. The temporal blending settings reach the OpenGL
// presentation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "picture.h"

#ifdef KORV_APP_TESTBUILD_GPU

namespace {

const std::string k_guest_dir = KORV_APP_GUEST_DIR;

ChildRun run_hidden(const ScratchDir& dir, const std::vector<std::string>& env)
{
    EXPECT_TRUE(copy_file(KORV_APP_TESTBUILD_GPU, dir.file("korvinale"), true));
    std::filesystem::create_directories(dir.file("bios"));
    EXPECT_TRUE(copy_file(k_guest_dir + "/testbios.rom", dir.file("bios/openbios.bin")));
    ChildCommand c;
    c.program = "/usr/bin/env";
    c.args = {"xvfb-run", "-a", "-s", "-screen 0 1280x720x24", dir.file("korvinale"), "--hidden-window", "--renderer",
              "opengl"};
    c.cwd = dir.path;
    c.env = {"KORVINALE_EXPANSION_EXE=" + k_guest_dir + "/gpu.exe",
             "KORVINALE_TEST_SCREENSHOT=" + dir.file("shot.png"),
             "SDL_AUDIODRIVER=dummy",
             "SDL_VIDEODRIVER=",
             "PSX_HEADLESS=",
             "PSX_DYNRES=",
             "PSX_FRAME_INTERPOLATION=",
             "PSX_FRAME_INTERPOLATION_FPS=",
             "MESA_GLSL_VERSION_OVERRIDE=330",
             "PS1_LUMIVAR_WINDOW_WIDTH=640",
             "PS1_LUMIVAR_WINDOW_HEIGHT=480"};
    c.env.insert(c.env.end(), env.begin(), env.end());
    return run_child(c);
}

TEST(DisplayScale, MatchDisplayFollowsTheWindowsDisplay)
{
    if (!on_path("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    ScratchDir dir;
    const ChildRun r = run_hidden(dir, {"PSX_INTERNAL_RESOLUTION=display", "MESA_GL_VERSION_OVERRIDE=3.3"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("korvinale: internal resolution Match display: 720 px -> 3x requested\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("LUMIVAR_DISPLAY renderer=opengl requested_scale=3 effective_scale=3 "), std::string::npos)
        << r.out;
}

TEST(DisplayScale, SoftwareFallbackAtAHighScaleIsSizedForWhatDraws)
{
    if (!on_path("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    ScratchDir dir;
    // An OpenGL 3.0 context is refused; 8640 lines ask for the highest scale there is.
    const ChildRun r = run_hidden(dir, {"PSX_INTERNAL_RESOLUTION=8640", "MESA_GL_VERSION_OVERRIDE=3.0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("SDL_CreateTexture failed"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("LUMIVAR_DISPLAY renderer=0 "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("test build: screenshot written"), std::string::npos) << r.err;
    Picture p;
    ASSERT_TRUE(load_png(dir.file("shot.png"), &p)) << r.err;
    long lit = 0;
    for (uint8_t v : p.rgb) lit += v > 32;
    EXPECT_GT(lit, long(p.rgb.size() / 50)) << "the software picture is empty";
}

// [video] frame_interpolation's switch turns the OpenGL presentation's temporal blending on
// at the rate asked for, for the guest's 59.94 frames a second.
TEST(TemporalBlending, InterpolationSwitchesReachThePresentation)
{
    if (!on_path("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    ScratchDir dir;
    const ChildRun r = run_hidden(dir, {"PSX_FRAME_INTERPOLATION=1", "PSX_FRAME_INTERPOLATION_FPS=120",
                                        "MESA_GL_VERSION_OVERRIDE=3.3"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("korvinale: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s "
                         "on the render thread (linear blend; no motion vectors)\n"),
              std::string::npos)
        << r.out;
    ScratchDir plain;
    const ChildRun off = run_hidden(plain, {"MESA_GL_VERSION_OVERRIDE=3.3"});
    ASSERT_EQ(off.status, 0) << off.out << off.err;
    EXPECT_NE(off.out.find("korvinale: GL temporal frame blending disabled"), std::string::npos) << off.out;
}

}  // namespace

#endif
