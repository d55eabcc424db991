// Windowed runs of the drawing test build under a display (the CI's Xvfb, else xvfb-run): the
// guest's picture reaches a hidden window, and its screenshot shows the picture the program
// draws.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "picture.h"

#ifdef KORV_APP_TESTBUILD_GPU

namespace {

// A windowed run of the drawing program with a screenshot of the frame it stops at.
// own_display: always on a virtual 1280 x 720 screen of its own (a test that depends on the
// display's size), else on the desktop when there is one.
ChildRun run_windowed(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& shot,
                      const std::vector<std::string>& extra_env = {}, bool own_display = false)
{
    ChildCommand c;
    const std::string exe = dir.file("korvinale");
    if (const char* d = std::getenv("DISPLAY"); d && *d && !own_display) {
        c.program = exe;
        c.args = args;
    } else {
        c.program = "/usr/bin/env";
        c.args = {"xvfb-run", "-a", "-s", "-screen 0 1280x720x24", exe};
        c.args.insert(c.args.end(), args.begin(), args.end());
    }
    c.cwd = dir.path;
    c.env = {"KORVINALE_EXPANSION_EXE=" + std::string(KORV_APP_GUEST_DIR) + "/gpu.exe",
             "KORVINALE_TEST_SCREENSHOT=" + shot,
             "SDL_AUDIODRIVER=dummy",
             "SDL_VIDEODRIVER=",
             "PSX_HEADLESS=",
             "PS1_LUMIVAR_WINDOW_WIDTH=640",
             "PS1_LUMIVAR_WINDOW_HEIGHT=480",
             "PS1_LUMIVAR_FILL_SCREEN=",
             "PS1_LUMIVAR_OUTPUT_ASPECT="};
    c.env.insert(c.env.end(), extra_env.begin(), extra_env.end());
    return run_child(c);
}

bool have_display()
{
    const char* d = std::getenv("DISPLAY");
    return (d && *d) || on_path("xvfb-run");
}

struct Release {
    ScratchDir dir;
    Release()
    {
        EXPECT_TRUE(copy_file(KORV_APP_TESTBUILD_GPU, dir.file("korvinale"), true));
        std::filesystem::create_directories(dir.file("bios"));
        EXPECT_TRUE(copy_file(std::string(KORV_APP_GUEST_DIR) + "/testbios.rom", dir.file("bios/openbios.bin")));
    }
};

// Within a small tolerance of an 8-bit colour (15-bit colours widen to 8 bits with rounding).
::testing::AssertionResult near_colour(const Picture& p, int x, int y, int r, int g, int b)
{
    const uint8_t* c = p.at(x, y);
    if (std::abs(c[0] - r) <= 8 && std::abs(c[1] - g) <= 8 && std::abs(c[2] - b) <= 8)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(c[0]) << "," << int(c[1]) << ","
                                         << int(c[2]) << ", expected about " << r << "," << g << "," << b;
}

// The picture the drawing program leaves in a hidden window, whichever renderer draws it.
void expect_drawn_picture(const std::string& shot, const ChildRun& r)
{
    Picture p;
    ASSERT_TRUE(load_png(shot, &p)) << r.err;
    // The window is 640 x 480 and the picture is 256 x 240 at 4:3: 2.5 x 2 window pixels per
    // guest pixel, filling the window.
    ASSERT_EQ(p.w, 640);
    ASSERT_EQ(p.h, 480);
    auto gx = [](double x) { return int(x * 2.5 + 1.25); };  // centre of guest column x
    auto gy = [](int y) { return y * 2 + 1; };
    const struct {
        int x, y;  // guest picture coordinates
        int r, g, b;
        const char* what;
    } points[] = {
        {20, 20, 255, 0, 0, "flat triangle (red)"},
        {20, 148, 255, 0, 0, "its copy drawn through DMA at +128 lines"},
        {20, 80, 0xC6, 0xC6, 0xC6, "flat quad (grey C0C0C0)"},
        {20, 208, 0xC6, 0xC6, 0xC6, "quad copy"},
        {5, 5, 0, 0, 0x42, "background fill (blue 40)"},
        {125, 100, 0, 0, 0, "outside the fills: black VRAM"},
        {200, 50, 0, 0, 0, "right of the fills"},
    };
    for (const auto& pt : points)
        EXPECT_TRUE(near_colour(p, gx(pt.x), gy(pt.y), pt.r, pt.g, pt.b)) << pt.what;
    // The two copies of the scene are the same picture, 128 guest lines (256 window rows) apart.
    int differing = 0;
    for (int y = 0; y < 96 * 2; ++y)
        for (int x = 0; x < 128 * 5 / 2; ++x)
            differing += std::memcmp(p.at(x, y), p.at(x, y + 256), 3) != 0;
    EXPECT_EQ(differing, 0);
    // The shaded triangle's corners: red at the first vertex, green at the second, blue at the
    // third (sampled just inside).
    const uint8_t* red = p.at(gx(72), gy(11));
    const uint8_t* green = p.at(gx(116), gy(11));
    const uint8_t* blue = p.at(gx(71), gy(56));
    EXPECT_GT(red[0], 200);
    EXPECT_GT(green[1], 170);
    EXPECT_GT(blue[2], 170);
}

} // namespace

// OpenGL (its context on a hidden window of its own, the primitives drawn on the GPU at the
// internal scale and the picture read back for SDL's 2D renderer to present) shows the drawn
// picture; at internal scales 2 and 4, and with the software renderer, the picture is the same.
// The default renderer on this software OpenGL (llvmpipe) is the software one, which says so.
TEST(WindowRun, HiddenWindowScreenshotShowsTheDrawnPicture)
{
    if (!have_display()) GTEST_SKIP() << "no display and no xvfb-run";
    const struct {
        std::vector<std::string> args;
        const char* display_line;
        const char* settings;
    } cases[] = {
        {{"--hidden-window", "--renderer", "opengl"},
         "LUMIVAR_DISPLAY renderer=opengl requested_scale=1 effective_scale=1 drawable=640x480 ", ""},
        {{"--hidden-window"}, "korvinale: OpenGL here is a software rasteriser (llvmpipe", ""},
        {{"--hidden-window", "--renderer", "opengl"},
         "LUMIVAR_DISPLAY renderer=opengl requested_scale=2 effective_scale=2 drawable=640x480 ", "supersampling = 2\n"},
        {{"--hidden-window", "--renderer", "opengl"},
         "LUMIVAR_DISPLAY renderer=opengl requested_scale=4 effective_scale=4 drawable=640x480 ", "supersampling = 4\n"},
        {{"--hidden-window", "--renderer", "software"}, "LUMIVAR_DISPLAY renderer=0 requested_scale=1\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display_line);
        Release rel;
        // A hidden window stays windowed even when the port INI asks for exclusive full screen.
        ASSERT_TRUE(write_text(rel.dir.file("lumivar-port.ini"), "fullscreen=2\n"));
        // Sharp scaling, so that the two copies of the scene compare pixel for pixel.
        ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), std::string("[video]\nantialiasing = false\n") + c.settings));
        const std::string shot = rel.dir.file("shot.png");
        // The texture pack of the environment opens with dumping on (an empty folder becomes a
        // pack with its two folders).
        const ChildRun r = run_windowed(rel.dir, c.args, shot,
                                        {"PS1_LUMIVAR_HD_TEXTURE_ROOT=" + rel.dir.file("packs"), "PS1_LUMIVAR_HD_DUMP=1"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("Fullscreen setup failed"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(c.display_line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("LUMIVAR_RENDERER geometry=0 perspective=0 cpu_tracking=0 color=0 lod=0 aniso=1 "
                             "hd_active=1 replacements=0 dump=1 replacement_count=0\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("korvinale: texture pack '" + rel.dir.file("packs") +
                             "': 0 replacements, 0 ambiguous, 0 ignored\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(std::filesystem::is_directory(rel.dir.file("packs/dumps")));
        EXPECT_EQ(r.err.find("LUMIVAR_TEXTURES failed"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("headless frontend enabled"), std::string::npos);
        EXPECT_NE(r.err.find("tty: gpu: 173 words by I/O, 8 packets by DMA"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("test build: screenshot written"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(shot + ".tmp"));
        expect_drawn_picture(shot, r);
    }
}

// With the OpenGL renderer the game window is presented through OpenGL: the present logs its
// path and rectangle (the display area of the hr surface, path 0), and the screenshot (read back
// from the window's OpenGL back buffer) shows the picture, also with the render and present
// threads.
// The present program's scanlines (two window rows per line: every row at 1 - 0.5 x (1 -
// sin(pi / 4)) = 0.854 of its colour) show that the program drew it. The software renderer
// still presents through SDL's 2D renderer, without the log line.
TEST(WindowRun, OpenGlPresentsTheGameWindow)
{
    if (!have_display()) GTEST_SKIP() << "no display and no xvfb-run";
    const std::string hr = "LUMIVAR_PRESENT path=0 source=256x240 drawable=640x480 image_rect=0,0,640,480\n";
    const struct {
        const char* renderer;
        std::vector<std::string> env;
        const std::string* line;  // the present line, or null for none
        const char* also;         // a further line the run prints, or null
        int red;                  // the red triangle's red channel
    } cases[] = {
        {"opengl", {}, &hr, nullptr, 255},
        {"opengl", {"PSX_RENDER_THREAD=1", "PSX_PRESENT_THREAD=1"}, &hr, "korvinale: present thread on (3 slots)\n", 255},
        {"opengl", {"PSX_SCANLINES=1", "PSX_SCANLINE_STRENGTH=0.5"}, &hr, nullptr, 218},
        {"software", {"PSX_SCANLINES=1", "PSX_SCANLINE_STRENGTH=0.5"}, nullptr, nullptr, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.renderer) + (c.env.empty() ? "" : " " + c.env[0]));
        Release rel;
        ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), "[video]\nantialiasing = false\n"));
        const std::string shot = rel.dir.file("shot.png");
        const ChildRun r = run_windowed(rel.dir, {"--hidden-window", "--renderer", c.renderer}, shot, c.env);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        if (c.line) {
            EXPECT_NE(r.out.find(*c.line), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("LUMIVAR_PRESENT"), std::string::npos) << r.out;
        }
        if (c.also) {
            EXPECT_NE(r.out.find(c.also), std::string::npos) << r.out;
        }
        EXPECT_NE(r.err.find("test build: screenshot written"), std::string::npos) << r.err;
        Picture p;
        ASSERT_TRUE(load_png(shot, &p)) << r.err;
        ASSERT_EQ(p.w, 640);
        ASSERT_EQ(p.h, 480);
        // The red flat triangle at guest (20, 20), two window rows.
        for (const int y : {40, 41}) EXPECT_TRUE(near_colour(p, 51, y, c.red, 0, 0)) << "row " << y;
        if (c.red == 255) expect_drawn_picture(shot, r);
    }
}

// Frame generation comes on only beside the render thread, from settings.toml or the
// environment; without the OpenGL renderer's thread it says so and stays off.
TEST(WindowRun, FrameGenerationNeedsTheRenderThread)
{
    if (!have_display()) GTEST_SKIP() << "no display and no xvfb-run";
    const struct {
        const char* renderer;
        const char* settings;
        std::vector<std::string> env;
        const char* first;
        const char* second;
    } cases[] = {
        {"opengl", "[video]\nrender_thread = true\nframe_generation = true\n", {},
         "korvinale: render thread on (OpenGL, 2 frame(s) in flight)\n",
         "korvinale: Smooth motion (frame generation) on (render thread, from surplus only)\n"},
        {"software", "", {"PSX_RENDER_THREAD=1", "PSX_FRAME_GEN=1", "PSX_FRAME_GEN_METHOD=reprojection"},
         "korvinale: render thread requested but not started (needs the OpenGL backend without netplay, frame "
         "interpolation or a 24-bit display)\n"
         "korvinale: render thread refused: the renderer is not OpenGL\n",
         "korvinale: Smooth motion (frame generation) needs the render thread; off\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderer);
        Release rel;
        ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), c.settings));
        const ChildRun r =
            run_windowed(rel.dir, {"--hidden-window", "--renderer", c.renderer}, rel.dir.file("shot.png"), c.env);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const size_t first = r.out.find(std::string(c.first) + c.second);
        EXPECT_NE(first, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Smooth motion", first + std::strlen(c.first) + std::strlen(c.second)), std::string::npos)
            << r.out;
    }
}

// The fxaa anti-aliasing preset (the antialiasing mode, here from PSX_AA_MODE) runs over the picture
// on the OpenGL present path: the screenshot differs from the one without it, and only next to
// the edges of the drawn shapes; flat areas keep their colour.
TEST(WindowRun, FxaaPresetSmoothsOnlyTheEdgesOfTheGlPicture)
{
    if (!have_display()) GTEST_SKIP() << "no display and no xvfb-run";
    Picture pics[2];
    for (int aa = 0; aa < 2; ++aa) {
        SCOPED_TRACE(aa ? "fxaa" : "off");
        Release rel;
        ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), "[video]\nantialiasing = false\n"));
        const std::string shot = rel.dir.file("shot.png");
        const ChildRun r = run_windowed(rel.dir, {"--hidden-window", "--renderer", "opengl"}, shot,
                                        {std::string("PSX_AA_MODE=") + (aa ? "fxaa" : "off")});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("LUMIVAR_PRESENT path=0 "), std::string::npos) << r.out;
        ASSERT_TRUE(load_png(shot, &pics[aa])) << r.err;
        ASSERT_EQ(pics[aa].w, 640);
        ASSERT_EQ(pics[aa].h, 480);
    }
    const Picture& off = pics[0];
    const Picture& fxaa = pics[1];
    // An edge pixel of the plain picture: some pixel within 2 of it has another colour.
    const auto near_edge = [&off](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= off.w || ny >= off.h) continue;
                const uint8_t *a = off.at(x, y), *b = off.at(nx, ny);
                if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24) return true;
            }
        return false;
    };
    int changed = 0, changed_flat = 0;
    for (int y = 0; y < off.h; ++y)
        for (int x = 0; x < off.w; ++x) {
            const uint8_t *a = off.at(x, y), *b = fxaa.at(x, y);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 6) continue;
            ++changed;
            if (!near_edge(x, y) && changed_flat++ < 3)
                ADD_FAILURE() << "(" << x << ", " << y << ") changed away from any edge";
        }
    EXPECT_GT(changed, 100) << "the preset did not touch the edges";
    EXPECT_EQ(changed_flat, 0);
}

// OpenGL that cannot start (here the driver refuses a 3.3 core context) costs one message and
// the run goes on with the software renderer, drawing the same picture.
TEST(WindowRun, OpenGlFailureFallsBackToSoftware)
{
    if (!have_display()) GTEST_SKIP() << "no display and no xvfb-run";
    Release rel;
    ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), "[video]\nantialiasing = false\n"));
    const std::string shot = rel.dir.file("shot.png");
    const ChildRun r =
        run_windowed(rel.dir, {"--hidden-window", "--renderer", "opengl"}, shot, {"MESA_GL_VERSION_OVERRIDE=3.0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("korvinale: GL context creation failed ("), std::string::npos) << r.out;
    const std::string fallback = "korvinale: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n";
    const size_t at = r.out.find(fallback);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(fallback, at + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("LUMIVAR_DISPLAY renderer=0 requested_scale=1\n"), std::string::npos) << r.out;
    expect_drawn_picture(shot, r);
}

TEST(WindowRun, PictureIsFittedIntoTheWindowAtItsAspect)
{
    if (!have_display()) GTEST_SKIP() << "no display and no xvfb-run";
    const struct {
        int w, h;
        std::vector<std::string> env;
        int x, y, pw, ph;  // where the 4:3 picture lands
    } cases[] = {
        {960, 480, {}, 160, 0, 640, 480},                                  // pillarbox
        {640, 720, {}, 0, 120, 640, 480},                                  // letterbox
        {960, 480, {"PS1_LUMIVAR_FILL_SCREEN=1"}, 0, 0, 960, 480},          // fill: stretched
        {960, 480, {"PS1_LUMIVAR_OUTPUT_ASPECT=16:9"}, 53, 0, 853, 480},    // forced 16:9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.env.empty() ? "" : " " + c.env[0]));
        Release rel;
        const std::string shot = rel.dir.file("shot.png");
        std::vector<std::string> env = {"PS1_LUMIVAR_WINDOW_WIDTH=" + std::to_string(c.w),
                                        "PS1_LUMIVAR_WINDOW_HEIGHT=" + std::to_string(c.h)};
        env.insert(env.end(), c.env.begin(), c.env.end());
        const ChildRun r = run_windowed(rel.dir, {"--hidden-window"}, shot, env);
        ASSERT_EQ(r.status, 0) << r.err;
        Picture p;
        ASSERT_TRUE(load_png(shot, &p)) << r.err;
        ASSERT_EQ(p.w, c.w);
        ASSERT_EQ(p.h, c.h);
        // Guest pixel (gx, gy) of the 256 x 240 picture, at its centre in the window.
        auto at = [&](int gx, int gy) {
            return std::pair<int, int>{c.x + int((gx + 0.5) * c.pw / 256), c.y + int((gy + 0.5) * c.ph / 240)};
        };
        const auto red = at(20, 20), grey = at(20, 80);
        EXPECT_TRUE(near_colour(p, red.first, red.second, 255, 0, 0));
        EXPECT_TRUE(near_colour(p, grey.first, grey.second, 0xC6, 0xC6, 0xC6));
        // Bars around the picture are black; the picture's background corner is blue.
        if (c.x > 2) {
            EXPECT_TRUE(near_colour(p, c.x - 2, c.h / 2, 0, 0, 0));
        }
        if (c.y > 2) {
            EXPECT_TRUE(near_colour(p, 5, c.y - 2, 0, 0, 0));
        }
        EXPECT_TRUE(near_colour(p, c.x + 2, c.y + 2, 0, 0, 0x42));
    }
}

// The three display modes of the port INI in a shown window on a 1280 x 720 screen: a
// window of its own size (never larger than the screen), or borderless or exclusive full screen over the whole screen (the
// screenshot is the window's drawable). Exclusive full screen with a refresh the screen does
// not offer keeps the desktop mode and says so. The picture's place is checked in the window
// only: under Xvfb without a window manager, SDL2's OpenGL renderer keeps drawing into the
// window's old drawable after a full-screen switch (a plain SDL program shows the same).
TEST(WindowRun, DisplayModesOfThePortIni)
{
    if (!on_path("xvfb-run")) GTEST_SKIP() << "no xvfb-run";
    const struct {
        const char* ini;
        std::vector<std::string> env;
        int w, h;
        const char* line;
    } cases[] = {
        {"fullscreen=0\n", {}, 640, 480, nullptr},
        {"fullscreen=1\n", {}, 1280, 720, nullptr},
        {"fullscreen=2\n", {}, 1280, 720, nullptr},
        {"fullscreen=7\n", {}, 1280, 720, nullptr},  // above 2: exclusive
        {"fullscreen=-3\n", {}, 640, 480, nullptr},  // below 0: windowed
        // A resolution preset made for a larger screen: fitted to the screen at its proportions.
        {"width=1920\nheight=1080\n", {}, 1280, 720, nullptr},
        {"width=3440\nheight=1440\n", {}, 1280, 535, nullptr},
        {"fullscreen=2\n", {"PS1_LUMIVAR_REFRESH_HZ=75"}, 1280, 720,
         "Brambleworks: refresh 75 Hz unsupported at 1280x720; using desktop "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ini) + (c.env.empty() ? "" : c.env[0]));
        Release rel;
        ASSERT_TRUE(write_text(rel.dir.file("lumivar-port.ini"), c.ini));
        ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), "[video]\nantialiasing = false\n"));
        const std::string shot = rel.dir.file("shot.png");
        const ChildRun r = run_windowed(rel.dir, {}, shot, c.env, true);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("Fullscreen setup failed"), std::string::npos) << r.err;
        if (c.line) {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        }
        Picture p;
        ASSERT_TRUE(load_png(shot, &p)) << r.err;
        ASSERT_EQ(p.w, c.w);
        ASSERT_EQ(p.h, c.h);
        if (c.w == 640) {
            EXPECT_TRUE(near_colour(p, int(20.5 * 2.5), 41, 255, 0, 0));
            EXPECT_TRUE(near_colour(p, int(20.5 * 2.5), 161, 0xC6, 0xC6, 0xC6));
        }
    }
}

// Under netplay an OpenGL request runs the dual raster: the software rasteriser at 1x is the
// authority and OpenGL keeps its copy at the requested scale. The session start then fails as
// always.
TEST(WindowRun, NetplayRunsTheDualRaster)
{
    if (!have_display()) GTEST_SKIP() << "no display and no xvfb-run";
    Release rel;
    ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), "[video]\nrenderer = \"opengl\"\nsupersampling = 2\n"));
    const ChildRun r = run_windowed(rel.dir,
                                    {"--hidden-window", "--disc", std::string(KORV_APP_GUEST_DIR) + "/alu_disc.cue",
                                     "--netplay", "--net-bind", "0.0.0.0:7000"},
                                    rel.dir.file("shot.png"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("korvinale: renderer backend requested: opengl (netplay dual-raster)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("korvinale: GL GPU pipeline ready (dual-raster, internal scale 2x, SW@1x authority"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("LUMIVAR_DISPLAY renderer=opengl requested_scale=2 effective_scale=2 "), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("korvinale: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built "
                         "without the netplay library. (slot=0 bind=0.0.0.0:7000 peer=)\n"),
              std::string::npos)
        << r.err;
}

TEST(WindowRun, FailedScreenshotReportsFailureAndLeavesNoFile)
{
    if (!have_display()) GTEST_SKIP() << "no display and no xvfb-run";
    Release rel;
    // A folder that does not exist, and a folder where the shot's name is taken by a folder.
    std::filesystem::create_directories(rel.dir.file("taken.png"));
    for (const std::string& shot : {rel.dir.file("missing/shot.png"), rel.dir.file("taken.png")}) {
        SCOPED_TRACE(shot);
        const ChildRun r = run_windowed(rel.dir, {"--hidden-window"}, shot);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("test build: screenshot failed"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::is_regular_file(shot));
        EXPECT_FALSE(std::filesystem::exists(shot + ".tmp"));
    }
}

// game.toml's [audio] buffer_ms reaches the audio device's resampler as a user's run opens it
// (a headless run opens no audio device).
TEST(WindowRun, GameTomlAudioBufferReachesTheAudioDevice)
{
    if (!have_display()) GTEST_SKIP() << "no display and no xvfb-run";
    Release rel;
    const std::string guest = KORV_APP_GUEST_DIR;
    ASSERT_TRUE(write_text(rel.dir.file("seeds.txt"), ""));
    ASSERT_TRUE(write_text(rel.dir.file("game.toml"), "[game]\nname = \"T\"\nid = \"KORV-T\"\nexe = \"" + guest +
                                                          "/gpu.exe\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                                                          "[audio]\nbuffer_ms = 95\n"));
    const ChildRun r = run_windowed(rel.dir, {"--hidden-window", "--game", rel.dir.file("game.toml"), "--disc",
                                              guest + "/gpu_disc.cue"},
                                    "", {"KORVINALE_TEST_STOP=frames:30"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("korvinale: audio 44100 Hz, buffer target 95 ms\n"), std::string::npos) << r.out;
}

TEST(WindowRun, HeadlessRunRefusesScreenshotsAndOpensNoWindow)
{
    Release rel;
    const std::string shot = rel.dir.file("shot.png");
    ChildCommand c;
    c.program = rel.dir.file("korvinale");
    c.args = {"--headless"};
    c.cwd = rel.dir.path;
    c.env = {"KORVINALE_EXPANSION_EXE=" + std::string(KORV_APP_GUEST_DIR) + "/gpu.exe", "KORVINALE_TEST_SCREENSHOT=" + shot,
             "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=korvinale-no-video", "PSX_HEADLESS="};
    const ChildRun r = run_child(c);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("korvinale: headless frontend enabled"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("LUMIVAR_DISPLAY"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(shot));
}

TEST(WindowRun, WindowedRunWithoutADisplayFailsWithSdlMessage)
{
    Release rel;
    ChildCommand c;
    c.program = rel.dir.file("korvinale");
    c.args = {"--hidden-window"};
    c.cwd = rel.dir.path;
    c.env = {"KORVINALE_EXPANSION_EXE=" + std::string(KORV_APP_GUEST_DIR) + "/gpu.exe", "DISPLAY=", "WAYLAND_DISPLAY=",
             "SDL_VIDEODRIVER=korvinale-no-video", "PSX_HEADLESS="};
    const ChildRun r = run_child(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SDL_Init failed: "), std::string::npos) << r.err;
}

// The hidden OpenGL validation mode brings the renderer up on an invisible window and runs
// headless; a driver that refuses the context ends the run (it never falls back).
TEST(WindowRun, HeadlessOpenGlValidation)
{
    if (!have_display()) GTEST_SKIP() << "no display and no xvfb-run";
    Release rel;
    ChildRun r = run_windowed(rel.dir, {"--headless-opengl"}, "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("korvinale: renderer backend requested: opengl (hidden context)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("korvinale: GL GPU pipeline ready (internal scale 1x"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("korvinale: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"),
              std::string::npos)
        << r.out;
    r = run_windowed(rel.dir, {"--headless-opengl"}, "", {"MESA_GL_VERSION_OVERRIDE=3.0"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("korvinale: GL context creation failed ("), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("korvinale: hidden OpenGL validation unavailable; refusing fallback"), std::string::npos)
        << r.err;
}

// The post-processing settings reach the renderer at start-up: the port INI's style names a
// preset beside the program (through PSX_POST_SHADER), which loads before the OpenGL pipeline
// starts; a broken preset named by the variable costs one line, and the run goes on without it.
TEST(WindowRun, PostProcessingPresetOfTheSettingsLoadsAtStartUp)
{
    if (!have_display()) GTEST_SKIP() << "no display and no xvfb-run";
    Release rel;
    std::filesystem::create_directories(rel.dir.file("lumivar-postfx"));
    ASSERT_TRUE(write_text(rel.dir.file("lumivar-postfx/neutral.pfx"),
                           "pfx 1\n# a colour grade\npass grade\n  shader grade.glsl\n  input u_tex source\n"
                           "  input u_m mask\n  uniform u_k 1.0\n"));
    ASSERT_TRUE(write_text(rel.dir.file("lumivar-postfx/grade.glsl"),
                           "uniform float u_k;\nvoid main() { o = texture(u_tex, v_uv) * u_k; }\n"));
    ASSERT_TRUE(write_text(rel.dir.file("lumivar-port.ini"), "style=neutral\n"));
    ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), "[video]\nantialiasing = false\n"));
    const std::string shot = rel.dir.file("shot.png");
    ChildRun r = run_windowed(rel.dir, {"--hidden-window"}, shot);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const size_t at = r.out.find("korvinale: post shader '");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string loaded = r.out.substr(at, r.out.find('\n', at) + 1 - at);
    EXPECT_EQ(loaded, "korvinale: post shader '" + rel.dir.file("lumivar-postfx/neutral.pfx") + "' (1 passes, mask)\n");
    EXPECT_LT(at, r.out.find("korvinale: GL GPU pipeline ready")) << "loaded before gl_init";
    expect_drawn_picture(shot, r);

    // Without a style, PSX_POST_SHADER names the preset (the INI's keys would set it over the
    // environment); a preset that does not parse is reported once.
    std::filesystem::remove(rel.dir.file("lumivar-port.ini"));
    ASSERT_TRUE(write_text(rel.dir.file("bad.pfx"), "pfx 2\npass a\n"));
    r = run_windowed(rel.dir, {"--headless-opengl"}, "", {"PSX_POST_SHADER=" + rel.dir.file("bad.pfx")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string line = "korvinale: post effect '" + rel.dir.file("bad.pfx") + "' not loaded: line 1: expected 'pfx 1' first\n";
    const size_t bad = r.out.find(line);
    EXPECT_NE(bad, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(line, bad + 1), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("korvinale: post shader '"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("korvinale: hidden OpenGL headless enabled"), std::string::npos) << r.out;
}

#endif
