// Screenshots of the finished window picture through the debug server's "present_shot", with
// the demo in a hidden window on SDL's offscreen driver, once per renderer: a single shot, and
// with PSX_PRESENT_SHOT_BURST a burst of consecutive frames written at its end. Every file is
// published whole (no temporary left beside it).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "demo_debug.h"
#include "picture.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

// Waits until the guest frame counter reaches frame (false after 60 s).
bool wait_for_frame(DemoWithDebugPort& demo, long long frame)
{
    for (int i = 0; i < 600; ++i) {
        if (member(demo.ask("{\"cmd\":ping}"), "frame") >= frame) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Waits until the screenshot sequence passes seq; the "wrote" member then, or -1 after 30 s.
long long wait_for_shot(DemoWithDebugPort& demo, long long seq)
{
    for (int i = 0; i < 300; ++i) {
        const std::string reply = demo.ask("present_shot_seq");
        if (member(reply, "seq") > seq) return member(reply, "wrote");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

// Pixels that are not black.
long lit_pixels(const Picture& p)
{
    long n = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) n += (p.rgb[i] | p.rgb[i + 1] | p.rgb[i + 2]) != 0;
    return n;
}

bool temporaries_in(const std::string& folder)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
    return false;
}

// The demo in a hidden window with a renderer, burst setting given.
struct ShotDemo {
    ShotDemo(const ScratchDir& dir, const std::string& renderer, const std::string& burst)
        : demo(dir,
               {"SDL_VIDEODRIVER=offscreen", "PSX_HEADLESS=", "MESA_GL_VERSION_OVERRIDE=3.3",
                "MESA_GLSL_VERSION_OVERRIDE=330", "PSX_PRESENT_SHOT_BURST=" + burst,
                "KORVINALE_DEBUG_ALLOW_CONTROL=1"},  // the shots write files; quit ends the program
               1000000, std::vector<std::string>{"--hidden-window", "--renderer", renderer})
    {
    }
    DemoWithDebugPort demo;
};

void shots_with(const std::string& renderer)
{
    SCOPED_TRACE(renderer);
    {
        ScratchDir dir;
        ShotDemo run(dir, renderer, "0");
        DemoWithDebugPort& demo = run.demo;
        ASSERT_TRUE(demo.wait_for_server()) << demo.output();
        ASSERT_TRUE(wait_for_frame(demo, 60)) << demo.output();
        const std::string video = demo.ask("video_info");
        EXPECT_EQ(text_member(video, "backend"), renderer) << video;
        const long long seq = member(demo.ask("present_shot_seq"), "seq");
        const std::string staged = demo.ask("{\"cmd\":\"present_shot\",\"path\":\"single.png\"}");
        EXPECT_NE(staged.find("\"staged\":true"), std::string::npos) << staged;
        EXPECT_EQ(wait_for_shot(demo, seq), 1) << demo.output();
        Picture shot;
        ASSERT_TRUE(load_png(dir.file("out/single.png"), &shot));
        EXPECT_GE(shot.w, 320);
        EXPECT_GE(shot.h, 240);
        EXPECT_GT(lit_pixels(shot), long(shot.w) * shot.h / 20) << "the game's picture is in the shot";
        EXPECT_FALSE(temporaries_in(dir.file("out")));
        EXPECT_EQ(demo.ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
        EXPECT_EQ(demo.wait_for_exit(), 0);
    }
    {
        ScratchDir dir;
        ShotDemo run(dir, renderer, "3");
        DemoWithDebugPort& demo = run.demo;
        ASSERT_TRUE(demo.wait_for_server()) << demo.output();
        ASSERT_TRUE(wait_for_frame(demo, 60)) << demo.output();
        const long long seq = member(demo.ask("present_shot_seq"), "seq");
        demo.ask("{\"cmd\":\"present_shot\",\"path\":\"burst\"}");
        EXPECT_EQ(wait_for_shot(demo, seq), 1) << demo.output();
        Picture frames[3];
        for (int i = 0; i < 3; ++i) {
            const std::string name = "out/burst_0" + std::to_string(i) + "_r_f0.png";
            ASSERT_TRUE(load_png(dir.file(name), &frames[i])) << name;
            EXPECT_EQ(frames[i].w, frames[0].w);
            EXPECT_EQ(frames[i].h, frames[0].h);
            EXPECT_GT(lit_pixels(frames[i]), 0) << name;
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("out/burst_03_r_f0.png")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("out/burst")));
        EXPECT_FALSE(temporaries_in(dir.file("out")));
        EXPECT_EQ(demo.ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
        EXPECT_EQ(demo.wait_for_exit(), 0);
    }
}

} // namespace

TEST(DemoPresentShots, SingleShotAndBurstOnTheSoftwareRenderer) { shots_with("software"); }

TEST(DemoPresentShots, SingleShotAndBurstOnTheOpenGlRenderer) { shots_with("opengl"); }

#endif
