// Dynamic resolution in a headless run of the demo drawn by the OpenGL renderer: with the
// feature on, the renderer's ceiling reaches the governors, a forced level makes the governor
// change the level of the running renderer (its surfaces re-made at the new level), the change
// is reported, and the screenshot (the 1x picture) equals the one of the run without dynamic
// resolution.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "demo_debug.h"
#include "picture.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

const char* const k_script = "60:pad+start;62:pad-start;80:pad+dpleft;100:pad-dpleft";
constexpr int k_frames = 120;

int count_steps(const std::string& reply, const std::string& text)
{
    int n = 0;
    for (size_t at = reply.find(text); at != std::string::npos; at = reply.find(text, at + 1)) ++n;
    return n;
}

struct OpenGlRun {
    ChildRun child;
    Picture shot;
};

OpenGlRun run_opengl(const ScratchDir& dir, const std::vector<std::string>& extra_env)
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
    OpenGlRun r;
    r.child = run_child(c);
    load_png(dir.file("out/demo_screenshot.png"), &r.shot);
    return r;
}

TEST(DemoDynres, TheGovernorChangesTheLevelAndThePictureStays)
{
    ScratchDir plain_dir;
    const OpenGlRun plain = run_opengl(plain_dir, {});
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
        const OpenGlRun on = run_opengl(dir, c.env);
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

// In the middle of a run, the governor forced from the debug server changes the running
// renderer's level, the statistics report the change, and "dynres_check" steps through levels
// up and down with the VRAM digest unchanged after every step (without and with the render
// thread).
TEST(DemoDynres, LevelChangesInTheMiddleOfARunKeepTheVramDigest)
{
    for (const bool render_thread : {false, true}) {
        SCOPED_TRACE(render_thread);
        ScratchDir dir;
        std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "MESA_GL_VERSION_OVERRIDE=3.3",
                                        "MESA_GLSL_VERSION_OVERRIDE=330", "PSX_INTERNAL_RESOLUTION=960",
                                        "PSX_DYNRES=1", "PSX_DYNRES_MIN=240", "PSX_DYNRES_TIMING=1",
                                        // Held at 4x until the test forces a level: on a loaded
                                        // machine the governor would step down on its own.
                                        "PSX_DYNRES_FORCE=4", "KORVINALE_DEBUG_ALLOW_CONTROL=1",
                                        std::string("KORVINALE_TEST_INPUT=") + k_script};
        if (render_thread) env.push_back("PSX_RENDER_THREAD=1");
        DemoWithDebugPort demo(dir, env, 1000000, "--headless-opengl");
        ASSERT_TRUE(demo.wait_for_server()) << demo.output();
        for (int i = 0; i < 600 && member(demo.ask("{\"cmd\":ping}"), "frame") < 120; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string r = demo.ask("{\"cmd\":\"dynres\"}");
        EXPECT_EQ(member(r, "enabled"), 1) << r;
        EXPECT_EQ(member(r, "ceiling"), 4) << r;
        EXPECT_EQ(member(r, "level"), 4) << r;

        r = demo.ask("{\"cmd\":\"dynres_force\",\"scale\":2}");
        EXPECT_EQ(member(r, "level"), 2) << r;
        r = demo.ask("{\"cmd\":\"dynres\"}");
        EXPECT_EQ(member(r, "level"), 2) << r;
        EXPECT_EQ(member(r, "forced"), 2) << r;
        // The render thread applies the posted level with its next records; the check below
        // takes the context, which drains them first.
        r = demo.ask("{\"cmd\":\"dynres_check\",\"seq\":\"1,3,4,1,2\"}");
        EXPECT_EQ(member(r, "mismatches"), 0) << r;
        EXPECT_EQ(member(r, "restored"), 2) << r;
        EXPECT_EQ(count_steps(r, "\"same\":1"), 5) << r;
        EXPECT_EQ(count_steps(r, "\"ok\":1"), 5) << r;
        bool reported = false;
        for (int i = 0; i < 500 && !reported; ++i) {
            reported = demo.output().find("korvinale: dynamic resolution 4x -> 2x in ") != std::string::npos;
            if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(reported) << demo.output();
        EXPECT_EQ(demo.output().find(" refused ("), std::string::npos) << demo.output();
        r = demo.ask("{\"cmd\":\"dynres\"}");
        if (!render_thread) {
            EXPECT_EQ(member(r, "steps"), 6) << r;  // the force and the five checks (the return is to 2x)
        }
        EXPECT_EQ(demo.ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
        EXPECT_EQ(demo.wait_for_exit(), 0);
    }
}

// Asked for at 1x the feature says why it stays off.
TEST(DemoDynres, AFixedScaleIsReported)
{
    ScratchDir dir;
    const OpenGlRun r = run_opengl(dir, {"PSX_DYNRES=1", "PSX_INTERNAL_RESOLUTION=240"});
    ASSERT_EQ(r.child.status, 0) << r.child.out << r.child.err;
    EXPECT_NE(r.child.out.find("korvinale: dynamic resolution off: the internal scale is fixed here"), std::string::npos)
        << r.child.out;
}

}  // namespace

#endif
