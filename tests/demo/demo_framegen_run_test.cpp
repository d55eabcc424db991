// Frame generation in the demo drawn by the OpenGL renderer on its render thread, in a hidden
// window on a 144 Hz display, generation forced: the debug server's "frame_gen" report shows
// generated pictures between the real ones, the 3D samples of the cube's triangles arriving
// with the drawing, and a camera solve over the cube's view.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "demo_debug.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

// A decimal member of a reply, or -1.
double decimal(const std::string& reply, const std::string& key)
{
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1.0 : std::atof(reply.c_str() + at + key.size() + 3);
}

// The frame_gen report once the demo's main screen (from frame 150) has been drawn a while.
std::string report_after_main_screen(DemoWithDebugPort& demo)
{
    std::string reply;
    for (int i = 0; i < 600; ++i) {
        reply = demo.ask("{\"cmd\":\"frame_gen\"}");
        if (member(reply, "views") > 0 && member(reply, "generated") > 10) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return reply;
}

TEST(DemoFrameGeneration, ForcedGenerationShowsPicturesAndSolvesTheCube)
{
    ScratchDir dir;
    DemoWithDebugPort demo(dir,
                           {"SDL_VIDEODRIVER=offscreen", "PSX_HEADLESS=", "MESA_GL_VERSION_OVERRIDE=3.3",
                            "MESA_GLSL_VERSION_OVERRIDE=330", "PSX_RENDER_THREAD=1", "PSX_FRAME_GEN=1",
                            "PSX_GEOMETRY_CORRECTION=1", "PSX_FRAME_GEN_FORCE=1", "PSX_HOST_REFRESH_HZ=144",
                            "KORVINALE_DEBUG_ALLOW_CONTROL=1"},
                           1000000, std::vector<std::string>{"--hidden-window", "--renderer", "opengl"});
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    const std::string r = report_after_main_screen(demo);
    EXPECT_NE(demo.output().find("korvinale: Smooth motion (frame generation) on"), std::string::npos)
        << demo.output();
    EXPECT_EQ(member(r, "enabled"), 1) << r;
    EXPECT_EQ(member(r, "forced"), 1) << r;
    EXPECT_GT(member(r, "generated"), 10) << r;
    EXPECT_GT(member(r, "real"), 10) << r;
    // At least three 144 Hz refreshes per guest picture (more when a loaded machine shows a
    // picture for several guest frames); forced, all but one of them are generated.
    EXPECT_GE(member(r, "slots"), 3) << r;
    EXPECT_EQ(member(r, "last_n"), member(r, "slots") - 1) << r;
    // Every cube triangle comes with its 3D sample; three faces, two triangles each.
    EXPECT_GT(member(r, "src_triangles"), 0) << r;
    EXPECT_EQ(member(r, "prims") % 2, 0) << r;
    EXPECT_GE(member(r, "prims"), 2) << r;
    EXPECT_LE(member(r, "prims"), 6) << r;
    EXPECT_EQ(member(r, "views"), 1) << r;
    // A cube shows at most 7 of its 8 corners: too few pairs to fit a camera (24 needed), so
    // the view is left out and the solve keeps every vertex where the newer picture has it.
    EXPECT_GE(member(r, "pairs"), 4) << r;
    EXPECT_LE(member(r, "pairs"), 7) << r;
    EXPECT_EQ(member(r, "verdict_ok"), 1) << r;
    EXPECT_EQ(member(r, "place_unchanged"), 3 * member(r, "prims")) << r;
    EXPECT_EQ(decimal(r, "cam_angle_deg"), 0.0) << r;
    EXPECT_EQ(member(r, "rejected"), 0) << r;
    EXPECT_EQ(text_member(r, "noplan_why"), "") << r;
    // The real frames' times come from the render thread's frame timer, the generated
    // pictures' from queries of their own.
    EXPECT_GT(decimal(r, "real_ms"), 0.0) << r;
    EXPECT_EQ(decimal(r, "real_cpu_ms"), decimal(r, "real_ms")) << r;
    EXPECT_GT(decimal(r, "real_gpu_ms"), 0.0) << r;
    EXPECT_GT(decimal(r, "gen_cpu_ms"), 0.0) << r;
    EXPECT_GT(decimal(r, "gen_gpu_ms"), 0.0) << r;
    EXPECT_EQ(demo.ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(demo.wait_for_exit(), 0);
}

} // namespace

#endif
