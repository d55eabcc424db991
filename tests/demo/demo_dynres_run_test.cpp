// Dynamic resolution in a headless run of the demo drawn by the OpenGL renderer: with the
// feature on, the renderer's ceiling reaches the governors, a forced level makes the governor
// change the level of the running renderer (its surfaces re-made at the new level), the change
// is reported, and the screenshot (the 1x picture) equals the one of the run without dynamic
// resolution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "picture.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

const char* const k_script = "60:pad+start;62:pad-start;80:pad+dpleft;100:pad-dpleft";
constexpr int k_frames = 120;

struct Run {
    ChildRun child;
    Picture shot;
};

Run run_opengl(const ScratchDir& dir, const std::vector<std::string>& extra_env)
{
    ChildCommand c;
    c.program = KORV_DEMO_PROGRAM;
    c.args = {"--headless-opengl", "--renderer", "opengl", "--memcard-dir", dir.file("cards")};
    c.cwd = dir.path;
    c.env = {"KORVINALE_DEMO_FRAMES=" + std::to_string(k_frames),
             "KORVINALE_DEMO_OUT=" + dir.file("out"),
             std::string("KORVINALE_TEST_INPUT=") + k_script,
             "SDL_AUDIODRIVER=dummy",
             "SDL_VIDEODRIVER=offscreen",
             "MESA_GL_VERSION_OVERRIDE=3.3",
             "MESA_GLSL_VERSION_OVERRIDE=330",
             "PSX_INTERNAL_RESOLUTION=960"};  // 4x
    c.env.insert(c.env.end(), extra_env.begin(), extra_env.end());
    Run r;
    r.child = run_child(c);
    load_png(dir.file("out/demo_screenshot.png"), &r.shot);
    return r;
}

TEST(DemoDynres, TheGovernorChangesTheLevelAndThePictureStays)
{
    ScratchDir plain_dir;
    const Run plain = run_opengl(plain_dir, {});
    ASSERT_EQ(plain.child.status, 0) << plain.child.out << plain.child.err;
    ASSERT_FALSE(plain.shot.rgb.empty());
    EXPECT_EQ(plain.child.out.find("korvinale: dynamic resolution"), std::string::npos) << plain.child.out;

    const struct {
        const char* name;
        std::vector<std::string> env;
        const char* change;
    } cases[] = {
        {"down to 2x", {"PSX_DYNRES=1", "PSX_DYNRES_MIN=240", "PSX_DYNRES_FORCE=2", "PSX_DYNRES_TIMING=1"},
         "korvinale: dynamic resolution 4x -> 2x in "},
        {"down to 1x, render thread",
         {"PSX_DYNRES=1", "PSX_DYNRES_MIN=240", "PSX_DYNRES_FORCE=1", "PSX_DYNRES_TIMING=1", "PSX_RENDER_THREAD=1"},
         "korvinale: dynamic resolution 4x -> 1x in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Run on = run_opengl(dir, c.env);
        ASSERT_EQ(on.child.status, 0) << on.child.out << on.child.err;
        EXPECT_NE(on.child.out.find("korvinale: dynamic resolution on: 1x..4x (240..960 lines)"), std::string::npos)
            << on.child.out;
        const size_t at = on.child.out.find(c.change);
        EXPECT_NE(at, std::string::npos) << on.child.out;
        EXPECT_EQ(on.child.out.find(" refused ("), std::string::npos) << on.child.out;
        ASSERT_EQ(on.shot.w, plain.shot.w);
        ASSERT_EQ(on.shot.h, plain.shot.h);
        EXPECT_TRUE(on.shot.rgb == plain.shot.rgb) << "the 1x picture changed with the level";
    }
}

// Asked for at 1x the feature says why it stays off.
TEST(DemoDynres, AFixedScaleIsReported)
{
    ScratchDir dir;
    const Run r = run_opengl(dir, {"PSX_DYNRES=1", "PSX_INTERNAL_RESOLUTION=240"});
    ASSERT_EQ(r.child.status, 0) << r.child.out << r.child.err;
    EXPECT_NE(r.child.out.find("korvinale: dynamic resolution off: the internal scale is fixed here"), std::string::npos)
        << r.child.out;
}

}  // namespace

#endif
