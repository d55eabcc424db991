// The picture settings through the built program: a copy of the demo's folder with the
// setting in settings.toml or lumivar-port.ini, run in a hidden window on SDL's offscreen driver
// with the OpenGL renderer, and the window's picture taken by the debug server's present_shot
// once the main screen stands still; the same without the setting. Each setting changes the
// picture where it acts and nowhere else: bloom and the texture filters the cube (3D and
// textured), not the rows of the HUD's text; the colour styles the picture, not the bars beside
// it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "demo_debug.h"
#include "picture.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

struct Shot {
    Picture picture;
    std::string output;
};

// Where a setting is written: the user's settings.toml, lines added to the game's game.toml and
// to lumivar-port.ini (all beside the program).
struct Setup {
    std::string settings, game, port;
};

void append_lines(const std::string& path, const std::string& lines)
{
    if (!lines.empty()) {
        EXPECT_TRUE(write_text(path, read_text(path) + lines)) << path;
    }
}

// The window picture of the demo's main screen (Start pressed at frame 60, taken after frame
// 100) with a setup.
Shot run_main_screen(const Setup& setup)
{
    ScratchDir dir;
    const std::string program = demo_release(dir);
    if (!setup.settings.empty()) {
        EXPECT_TRUE(write_text(dir.file("release/settings.toml"), setup.settings));
    }
    append_lines(dir.file("release/game.toml"), setup.game);
    append_lines(dir.file("release/lumivar-port.ini"), setup.port);
    Shot shot;
    // The debug server writes the picture and quits the run only with control allowed.
    DemoWithDebugPort demo(dir,
                           {"SDL_VIDEODRIVER=offscreen", "PSX_HEADLESS=", "KORVINALE_DEBUG_ALLOW_CONTROL=1",
                            "MESA_GL_VERSION_OVERRIDE=3.3", "MESA_GLSL_VERSION_OVERRIDE=330",
                            "KORVINALE_TEST_INPUT=60:pad+start;62:pad-start"},
                           1000000, std::vector<std::string>{"--hidden-window", "--renderer", "opengl"}, program);
    if (!demo.wait_for_server()) {
        ADD_FAILURE() << demo.output();
        return shot;
    }
    bool reached = false;
    for (int i = 0; i < 600 && !reached; ++i) {
        reached = member(demo.ask("{\"cmd\":ping}"), "frame") >= 100;
        if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(reached) << demo.output();
    const long long seq = member(demo.ask("present_shot_seq"), "seq");
    demo.ask("{\"cmd\":\"present_shot\",\"path\":\"shot.png\"}");
    for (int i = 0; i < 300 && member(demo.ask("present_shot_seq"), "seq") <= seq; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(load_png(dir.file("out/shot.png"), &shot.picture)) << demo.output();
    demo.ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(demo.wait_for_exit(), 0);
    shot.output = demo.output();
    return shot;
}

// run_main_screen, kept by setup: a setup that more than one test compares with (the plain
// picture) runs once. A run that failed is not kept.
Shot main_screen(const Setup& setup)
{
    static std::map<std::string, Shot> kept;
    const std::string key = setup.settings + '\0' + setup.game + '\0' + setup.port;
    const auto it = kept.find(key);
    if (it != kept.end()) return it->second;
    const bool failed_before = ::testing::Test::HasFailure();
    Shot shot = run_main_screen(setup);
    if (!failed_before && !::testing::Test::HasFailure()) kept[key] = shot;
    return shot;
}

bool same_pixel(const Picture& a, const Picture& b, int x, int y)
{
    const uint8_t *p = a.at(x, y), *q = b.at(x, y);
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

// Pixels that differ between two pictures of one size, inside the rectangle [x0, x1) x [y0, y1).
long differing_in(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1)
{
    long n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += !same_pixel(a, b, x, y);
    return n;
}

// The window is 640 x 480: the HUD's text rows are above y 90 and below y 400, the cube between.
void expect_only_the_scene_changed(const Shot& plain, const Shot& set, long at_least)
{
    ASSERT_EQ(plain.picture.w, 640) << plain.output;
    ASSERT_EQ(plain.picture.h, 480);
    ASSERT_EQ(set.picture.w, plain.picture.w) << set.output;
    ASSERT_EQ(set.picture.h, plain.picture.h);
    EXPECT_EQ(differing_in(plain.picture, set.picture, 0, 0, 640, 90), 0) << "the HUD's top rows changed";
    EXPECT_EQ(differing_in(plain.picture, set.picture, 0, 400, 640, 480), 0) << "the HUD's bottom row changed";
    EXPECT_GE(differing_in(plain.picture, set.picture, 0, 90, 640, 400), at_least) << "the cube did not change";
}

// Sum of all channels of a rectangle: how bright it is.
long brightness(const Picture& p, int x0, int y0, int x1, int y1)
{
    long sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += p.at(x, y)[0] + p.at(x, y)[1] + p.at(x, y)[2];
    return sum;
}

// Bloom 1 ([video] bloom in game.toml) and 2 (bloom= in lumivar-port.ini, as the settings page
// writes it) put a glow on the 3D cube (known as 3D by the depths of the guest's vertices, even
// without precision geometry); 2 glows more than 1, and the HUD's 2D text stays as it was.
TEST(DemoPictureSettings, BloomGlowsOnTheCube)
{
    const Shot plain = main_screen({});
    const Shot one = main_screen({"", "[video]\nbloom = 1.0\n", ""});
    const Shot two = main_screen({"", "", "bloom=2\n"});
    expect_only_the_scene_changed(plain, one, 2000);
    expect_only_the_scene_changed(plain, two, 2000);
    EXPECT_GT(brightness(one.picture, 0, 90, 640, 400), brightness(plain.picture, 0, 90, 640, 400));
    EXPECT_GT(brightness(two.picture, 0, 90, 640, 400), brightness(one.picture, 0, 90, 640, 400));
}

// texture_filtering = "bilinear" blends the cube's texels at 1x; the HUD's font, drawn texel for
// pixel, keeps its texels. The start-up line names the filter.
TEST(DemoPictureSettings, BilinearFilteringSmoothsTheCube)
{
    const Shot plain = main_screen({});
    const Shot bilinear = main_screen({"[video]\ntexture_filtering = \"bilinear\"\n", "", ""});
    expect_only_the_scene_changed(plain, bilinear, 2000);
    EXPECT_NE(bilinear.output.find("texture filter bilinear)"), std::string::npos) << bilinear.output;
}

// texture_filtering = "xbr" (the edge-directed filter) rounds the staircase of the cube
// texture's diagonal stripe where its texels are magnified past twice their size: at 4x. The
// start-up line calls it by its name, not "bilinear".
TEST(DemoPictureSettings, EdgeDirectedFilteringRoundsTheCubesStripe)
{
    const Shot plain = main_screen({"[video]\nsupersampling = 4\n", "", ""});
    const Shot xbr = main_screen({"[video]\nsupersampling = 4\ntexture_filtering = \"xbr\"\n", "", ""});
    expect_only_the_scene_changed(plain, xbr, 200);
    EXPECT_NE(xbr.output.find("korvinale: supersampling 4x (antialiasing on, texture filter xbr (edge-directed))\n"),
              std::string::npos)
        << xbr.output;
}

// style=neutral and style=vibrant in lumivar-port.ini run the presets shipped beside the program
// (lumivar-postfx/): neutral lifts the picture to full video levels (every lit pixel a little
// brighter, hues kept), vibrant also sharpens and saturates. In a wider window the picture keeps
// its 4:3 shape and the bars beside it stay black.
TEST(DemoPictureSettings, ColourStylesRunTheShippedPresets)
{
    const std::string window = "width=800\nheight=480\nfill=0\n";
    const Shot plain = main_screen({"", "", window});
    const Shot neutral = main_screen({"", "", window + "style=neutral\n"});
    const Shot vibrant = main_screen({"", "", window + "style=vibrant\n"});
    ASSERT_EQ(plain.picture.w, 800) << plain.output;
    ASSERT_EQ(plain.picture.h, 480);
    for (const Shot* s : {&neutral, &vibrant}) {
        ASSERT_EQ(s->picture.w, 800) << s->output;
        ASSERT_EQ(s->picture.h, 480);
        EXPECT_EQ(s->output.find("not loaded"), std::string::npos) << s->output;
        EXPECT_EQ(differing_in(plain.picture, s->picture, 0, 0, 80, 480), 0) << "the left bar changed";
        EXPECT_EQ(differing_in(plain.picture, s->picture, 720, 0, 800, 480), 0) << "the right bar changed";
        EXPECT_GE(differing_in(plain.picture, s->picture, 80, 0, 720, 480), 640L * 480 / 2) << s->output;
    }
    EXPECT_NE(neutral.output.find("lumivar-postfx/neutral.pfx' (1 passes)"), std::string::npos) << neutral.output;
    EXPECT_NE(vibrant.output.find("lumivar-postfx/vibrant.pfx' (1 passes)"), std::string::npos) << vibrant.output;
    // Neutral: the backdrop is brighter in every channel that is lit, and keeps its hue order.
    const uint8_t *before = plain.picture.at(690, 240), *after = neutral.picture.at(690, 240);
    for (int k = 0; k < 3; ++k) EXPECT_GE(after[k], before[k]) << k;
    EXPECT_GT(brightness(neutral.picture, 80, 0, 720, 480), brightness(plain.picture, 80, 0, 720, 480));
    EXPECT_GT(differing_in(neutral.picture, vibrant.picture, 80, 0, 720, 480), 1000) << "vibrant is only neutral";
}

} // namespace

#endif
