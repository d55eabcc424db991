// The demo in a hidden window with the OpenGL renderer on its render thread, asked through the
// debug server: the presents travel through the command ring to the render thread (the emulation
// thread takes the context only at start-up), and with frame generation on the render thread
// shows generated frames between the real ones at the pacing of the panel's refresh; without
// it every present is a real one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "demo_debug.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

// The demo in a hidden window on SDL's offscreen driver with the render thread on; a 144 Hz
// panel, and the frame report every half second.
std::vector<std::string> render_thread_env(const std::vector<std::string>& more)
{
    std::vector<std::string> env{"SDL_VIDEODRIVER=offscreen",      "PSX_HEADLESS=",
                                 "MESA_GL_VERSION_OVERRIDE=3.3",    "MESA_GLSL_VERSION_OVERRIDE=330",
                                 "PSX_RENDER_THREAD=1",             "PSX_HOST_REFRESH_HZ=144",
                                 "PSX_FRAME_REPORT_MS=500",         "KORVINALE_DEBUG_ALLOW_CONTROL=1"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

const std::vector<std::string> k_window{"--hidden-window", "--renderer", "opengl"};

// Asks cmd until member key reaches at least value; the last reply (after 60 s at most).
std::string ask_until(DemoWithDebugPort& demo, const std::string& cmd, const std::string& key, long long value)
{
    std::string reply;
    for (int i = 0; i < 600; ++i) {
        reply = demo.ask("{\"cmd\":\"" + cmd + "\"}");
        if (member(reply, key) >= value) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return reply;
}

// The largest gen_fps of the frame report lines printed so far.
double max_gen_fps(const std::string& out)
{
    double best = 0.0;
    for (size_t at = out.find(" gen_fps="); at != std::string::npos; at = out.find(" gen_fps=", at + 1))
        best = std::max(best, std::stod(out.substr(at + 9)));
    return best;
}

void quit(DemoWithDebugPort& demo)
{
    EXPECT_EQ(demo.ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(demo.wait_for_exit(), 0) << demo.output();
}

} // namespace

TEST(DemoRenderThread, PresentsReachTheRenderThreadAndGenerationStaysOff)
{
    ScratchDir dir;
    DemoWithDebugPort demo(dir, render_thread_env({}), 1000000, k_window);
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    const std::string rt = ask_until(demo, "render_thread", "presents", 120);
    EXPECT_EQ(member(rt, "active"), 1) << rt;
    EXPECT_GE(member(rt, "presents"), 120) << rt;
    EXPECT_GE(member(rt, "frames_consumed"), 120) << rt;
    // The context goes to the emulation thread for start-up's own steps only, never per frame.
    EXPECT_LT(member(rt, "acquires"), 8) << rt;
    const std::string fg = demo.ask("{\"cmd\":\"frame_gen\"}");
    EXPECT_EQ(member(fg, "enabled"), 0) << fg;
    EXPECT_EQ(member(fg, "generated"), 0) << fg;
    EXPECT_EQ(member(fg, "real"), 0) << fg;
    quit(demo);
    EXPECT_EQ(max_gen_fps(demo.output()), 0.0) << demo.output();
}

// Forced generation leaves the surplus rules aside (a loaded test machine has no surplus), so the
// count is the panel's: a guest picture every VBlank on a 144 Hz panel covers three refreshes,
// two of them generated.
TEST(DemoRenderThread, FrameGenerationShowsGeneratedFramesBetweenRealOnes)
{
    ScratchDir dir;
    DemoWithDebugPort demo(dir, render_thread_env({"PSX_FRAME_GEN=1", "PSX_FRAME_GEN_FORCE=1"}), 1000000, k_window);
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    const std::string fg = ask_until(demo, "frame_gen", "generated", 60);
    EXPECT_EQ(member(fg, "enabled"), 1) << fg;
    EXPECT_EQ(member(fg, "forced"), 1) << fg;
    EXPECT_GE(member(fg, "generated"), 60) << fg;
    EXPECT_GT(member(fg, "real"), 0) << fg;
    EXPECT_EQ(member(fg, "flip_vblanks"), 1) << fg;
    EXPECT_EQ(member(fg, "slots"), 3) << fg;
    EXPECT_EQ(member(fg, "last_n"), 2) << fg;
    // Every shown frame is a swap of its own: the generated ones and the held real ones.
    EXPECT_GE(member(fg, "swaps"), member(fg, "generated") + member(fg, "real")) << fg;
    for (int i = 0; i < 100 && max_gen_fps(demo.output()) <= 0.0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    quit(demo);
    EXPECT_GT(max_gen_fps(demo.output()), 0.0) << demo.output();
}

#endif
