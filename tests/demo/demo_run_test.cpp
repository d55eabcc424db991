// End-to-end runs of the demo build: the demo boots from its own disc image through the test
// BIOS, both translated, in a headless child process with a scripted gamepad. The run's
// screenshot is compared with a stored picture, its memory card with the save the inputs make,
// and its sound with the title's CD-DA tone; the same run with the game's code interpreted
// gives the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "demo_debug.h"
#include "picture.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

// The scripted session (host frames; the demo starts at about frame 38): Start leaves the
// title, Left turns the cube for 20 frames (its release saves the rotation), Cross plays the
// button sound. The run stops after k_frames frames.
const char* const k_script = "60:pad+start;62:pad-start;80:pad+dpleft;100:pad-dpleft;110:pad+a;112:pad-a";
constexpr int k_frames = 160;
constexpr double k_samples_per_frame = 44100.0 / 59.94;

std::string read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Left channel of a 44,100 Hz stereo 16-bit WAV as the demo hook writes it (44-byte header).
std::vector<int16_t> wav_left(const std::string& path)
{
    const std::string b = read_bytes(path);
    std::vector<int16_t> left;
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return left;
    for (size_t i = 44; i + 4 <= b.size(); i += 4)
        left.push_back(int16_t(uint16_t(uint8_t(b[i])) | uint16_t(uint8_t(b[i + 1])) << 8));
    return left;
}

struct Level {
    double rms = 0;
    double hz = 0;  // from the rising zero crossings
};

// The sound of host frames [from, to).
Level level_of(const std::vector<int16_t>& s, int from, int to)
{
    Level l;
    const size_t a = size_t(from * k_samples_per_frame), b = std::min(s.size(), size_t(to * k_samples_per_frame));
    if (b <= a + 1) return l;
    double sum = 0;
    int rising = 0;
    for (size_t i = a; i < b; ++i) {
        sum += double(s[i]) * s[i];
        if (i > a && s[i - 1] < 0 && s[i] >= 0) ++rising;
    }
    l.rms = std::sqrt(sum / double(b - a));
    l.hz = rising * 44100.0 / double(b - a);
    return l;
}

struct DemoRun {
    ChildRun child;
    Picture shot;
    std::vector<int16_t> left;
    std::string card;  // card1.mcd
};

// The hidden OpenGL mode under SDL's offscreen driver with an exact OpenGL 3.3 core context:
// headless, drawn by the OpenGL renderer.
const std::vector<std::string> k_opengl_mode = {"--headless-opengl"};
const std::vector<std::string> k_opengl_env = {"SDL_VIDEODRIVER=offscreen", "MESA_GL_VERSION_OVERRIDE=3.3",
                                               "MESA_GLSL_VERSION_OVERRIDE=330"};

// One headless run in `dir` (cards in dir/cards, output files in dir/out, both made by the
// program); `mode` is the headless option, `extra_env` added to the environment, `program`
// the program to run.
DemoRun run_demo(const ScratchDir& dir, bool interpreted, const char* script = k_script, int frames = k_frames,
                 const std::vector<std::string>& mode = {"--headless"}, const std::vector<std::string>& extra_env = {},
                 const std::string& program = KORV_DEMO_PROGRAM)
{
    ChildCommand c;
    c.program = program;
    c.args = mode;
    c.args.insert(c.args.end(), {"--memcard-dir", dir.file("cards")});
    c.cwd = dir.path;
    c.env = {"KORVINALE_DEMO_FRAMES=" + std::to_string(frames), "KORVINALE_DEMO_OUT=" + dir.file("out"),
             std::string("KORVINALE_TEST_INPUT=") + script, "SDL_AUDIODRIVER=dummy",
             // Interpreted only: the game's code and the shell's RAM copy (PSX_FORCE_INTERP)
             // and the kernel in low RAM (PSX_KERNEL_BLESS=0: its pages were written by the
             // reset code's copy, so none of its translated rows run). Translated stay the
             // reset code in ROM, which the interpreter cannot run, and the exception vector's
             // jump stub.
             std::string("PSX_FORCE_INTERP=") + (interpreted ? "1" : ""),
             std::string("PSX_KERNEL_BLESS=") + (interpreted ? "0" : "")};
    c.env.insert(c.env.end(), extra_env.begin(), extra_env.end());
    DemoRun r;
    r.child = run_child(c);
    load_png(dir.file("out/demo_screenshot.png"), &r.shot);
    r.left = wav_left(dir.file("out/demo_audio.wav"));
    r.card = read_bytes(dir.file("cards/card1.mcd"));
    return r;
}

// How many colour channels differ by more than a little from the stored picture `name`;
// -1 when the sizes differ or the picture is missing.
long differing_channels(const Picture& shot, const char* name)
{
    Picture expected;
    if (!load_png(std::string(KORV_DEMO_EXPECTED) + "/" + name, &expected)) return -1;
    if (shot.w != expected.w || shot.h != expected.h) return -1;
    long differing = 0;
    for (size_t i = 0; i < expected.rgb.size(); ++i) differing += std::abs(int(shot.rgb[i]) - int(expected.rgb[i])) > 8;
    return differing;
}

// Frame f of a card image (128 bytes), empty when the image is short.
std::string card_frame(const std::string& card, int f)
{
    return card.size() >= size_t(f + 1) * 128 ? card.substr(size_t(f) * 128, 128) : std::string();
}

TEST(DemoRun, ScriptedSessionDrawsSavesAndSounds)
{
    ScratchDir dir;
    const DemoRun r = run_demo(dir, false);
    ASSERT_EQ(r.child.status, 0) << r.child.err;
    const std::string& err = r.child.err;
    EXPECT_NE(err.find("tty: demo: start, title columns"), std::string::npos) << err;
    EXPECT_NE(err.find("card empty, rotation 32 40"), std::string::npos) << err;
    EXPECT_NE(err.find("tty: demo: cd-da playing"), std::string::npos) << err;
    EXPECT_NE(err.find("tty: demo: main screen"), std::string::npos) << err;
    EXPECT_NE(err.find("tty: demo: saved rotation 32 60"), std::string::npos) << err;
    EXPECT_NE(err.find("tty: demo: sound at frame"), std::string::npos) << err;
    EXPECT_NE(r.child.out.find("demo: screenshot written to"), std::string::npos) << r.child.out;

    // The picture: the cube turned by the script, under the overlay (at most 0.2% of the
    // channels off).
    const long differing = differing_channels(r.shot, "demo_main.png");
    EXPECT_GE(differing, 0) << "no 320 x 240 screenshot, or no tests/demo/expected/demo_main.png";
    EXPECT_LE(differing, 320 * 240 * 3 / 500) << "the screenshot differs from tests/demo/expected/demo_main.png";

    // The card: the directory entry of block 1 and the save with the rotation.
    const std::string dir1 = card_frame(r.card, 1), title = card_frame(r.card, 64), save = card_frame(r.card, 65);
    ASSERT_EQ(save.size(), 128u);
    EXPECT_EQ(uint8_t(dir1[0]), 0x51);
    EXPECT_EQ(dir1.substr(10, 16), "BAKORV-00039DEMO");
    EXPECT_EQ(title.substr(0, 2), "SC");
    EXPECT_EQ(save.substr(0, 8), "KORVDEMO");
    EXPECT_EQ(uint8_t(save[8]), 32);  // pitch
    EXPECT_EQ(uint8_t(save[9]), 60);  // yaw: 40 + the 20 frames of Left
    EXPECT_EQ(uint8_t(save[10]), uint8_t(32 ^ 60 ^ 0xA5));

    // The sound: on the title, the CD-DA track's 440 Hz tone at its level (peak 8000 through
    // the CD and SPU volumes at full: RMS about 5,650). After Start the track stops and the
    // tune plays, quieter; Cross adds the button sound on top of it.
    ASSERT_GE(r.left.size(), size_t(150 * k_samples_per_frame));
    const Level title_sound = level_of(r.left, 44, 58);
    EXPECT_NEAR(title_sound.hz, 440.0, 15.0);
    EXPECT_NEAR(title_sound.rms, 8000 / std::sqrt(2.0), 600.0);
    const Level tune = level_of(r.left, 120, 150);
    EXPECT_GT(tune.rms, 800.0);
    EXPECT_LT(tune.rms, 4000.0);
    EXPECT_GT(std::abs(tune.hz - 440.0), 40.0) << "the CD-DA tone goes on after the title";
    const Level button = level_of(r.left, 111, 116);
    EXPECT_GT(button.rms, 2 * tune.rms) << "no button sound over the tune";
}

// The title screen: the picture the MDEC decoded, under its text.
// --frames wins over the demo's own frame count (300 by default, or KORVINALE_DEMO_FRAMES): the
// run goes on to the frame asked for and leaves its files there.
TEST(DemoRun, FramesOptionWinsOverTheDemosDefault)
{
    ScratchDir dir;
    ChildCommand c;
    c.program = KORV_DEMO_PROGRAM;
    c.args = {"--headless", "--frames", "330", "--memcard-dir", dir.file("cards")};
    c.cwd = dir.path;
    c.env = {"KORVINALE_DEMO_FRAMES=", "KORVINALE_DEMO_OUT=" + dir.file("out"), "SDL_AUDIODRIVER=dummy"};
    const ChildRun r = run_child(c);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("demo: headless run of 330 frames (--frames)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("demo: screenshot written to " + dir.file("out/demo_screenshot.png")), std::string::npos) << r.out;
    // Its sound covers the 330 frames (60 frames a second), not the default's 300.
    EXPECT_GT(wav_left(dir.file("out/demo_audio.wav")).size(), size_t(44100 * 315 / 60));
}

TEST(DemoRun, TitleShowsTheDecodedPicture)
{
    ScratchDir dir;
    const DemoRun r = run_demo(dir, false, "", 100);
    ASSERT_EQ(r.child.status, 0) << r.child.err;
    EXPECT_NE(r.child.err.find("title columns 15"), std::string::npos) << r.child.err;
    const long differing = differing_channels(r.shot, "demo_title.png");
    EXPECT_GE(differing, 0) << "no 320 x 240 screenshot, or no tests/demo/expected/demo_title.png";
    EXPECT_LE(differing, 320 * 240 * 3 / 500) << "the screenshot differs from tests/demo/expected/demo_title.png";
}

TEST(DemoRun, SaveIsLoadedAtTheNextStart)
{
    ScratchDir dir;
    const DemoRun first = run_demo(dir, false);
    ASSERT_EQ(first.child.status, 0) << first.child.err;
    const DemoRun second = run_demo(dir, false, "");
    ASSERT_EQ(second.child.status, 0) << second.child.err;
    EXPECT_NE(second.child.err.find("card loaded, rotation 32 60"), std::string::npos) << second.child.err;
}

// Player 1 takes the keyboard too (build/demo/lumivar-port.ini): Return is Start, Left turns.
TEST(DemoRun, KeyboardPlaysAsWell)
{
    ScratchDir dir;
    const DemoRun r = run_demo(dir, false, "60:key+Return;63:key-Return;80:key+Left;90:key-Left");
    ASSERT_EQ(r.child.status, 0) << r.child.err;
    EXPECT_NE(r.child.err.find("tty: demo: main screen"), std::string::npos) << r.child.err;
    EXPECT_NE(r.child.err.find("tty: demo: saved rotation 32 50"), std::string::npos) << r.child.err;
}

// The scripted gamepad's left stick (player 1 is an analog pad): pushed left it turns the
// cube as the D-pad does, pushed up it tilts it; back at rest the rotation is saved.
TEST(DemoRun, LeftStickTurnsTheCube)
{
    struct Case {
        const char* script;
        const char* saved;
    };
    const Case cases[] = {
        {"60:pad+start;62:pad-start;80:pad=leftx:-32768;100:pad=leftx:0", "saved rotation 32 60"},
        {"60:pad+start;62:pad-start;80:pad=lefty:-30000;90:pad=lefty:0", "saved rotation 22 40"},
        // Inside the dead zone of the demo (less than half way): nothing turns or is saved.
        {"60:pad+start;62:pad-start;80:pad=leftx:-8000;100:pad=leftx:0", nullptr},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const DemoRun r = run_demo(dir, false, c.script, 130);
        ASSERT_EQ(r.child.status, 0) << r.child.err;
        EXPECT_NE(r.child.err.find("tty: demo: main screen"), std::string::npos) << c.script << "\n" << r.child.err;
        if (c.saved) EXPECT_NE(r.child.err.find(c.saved), std::string::npos) << c.script << "\n" << r.child.err;
        else EXPECT_EQ(r.child.err.find("saved rotation"), std::string::npos) << c.script << "\n" << r.child.err;
    }
}

// Channels of `wide` (from column x0) that differ by more than a little from `narrow`, over
// narrow's width; -1 when the heights differ or `wide` is too narrow.
long differing_from(const Picture& wide, int x0, const Picture& narrow)
{
    if (wide.h != narrow.h || x0 < 0 || x0 + narrow.w > wide.w) return -1;
    long differing = 0;
    for (int y = 0; y < narrow.h; ++y)
        for (int x = 0; x < narrow.w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                differing += std::abs(int(wide.at(x0 + x, y)[ch]) - int(narrow.at(x, y)[ch])) > 8;
    return differing;
}

bool near_colour(const uint8_t* a, const uint8_t* b)
{
    for (int ch = 0; ch < 3; ++ch)
        if (std::abs(int(a[ch]) - int(b[ch])) > 8) return false;
    return true;
}

// Widescreen selected at start (as a mod or the debug server's display-aspect command does):
// once the game has booted, its main screen is drawn native-wide. The picture is 16:9, its
// middle is the 4:3 picture pixel for pixel (the cube, and the HUD in place), and the sides
// show more of the scene, not bars. The title, a 2D picture, stays 4:3.
TEST(DemoRun, WidescreenShowsMoreOfTheSceneWithTheHudInPlace)
{
    const char* script = "60:pad+start;62:pad-start";
    const std::string wide_script = std::string("1:aspect=16:9;") + script;
    ScratchDir narrow_dir, wide_dir, title_dir;
    const DemoRun narrow = run_demo(narrow_dir, false, script, k_frames);
    const DemoRun wide = run_demo(wide_dir, false, wide_script.c_str(), k_frames);
    ASSERT_EQ(narrow.child.status, 0) << narrow.child.err;
    ASSERT_EQ(wide.child.status, 0) << wide.child.err;
    EXPECT_NE(wide.child.out.find("korvinale: mod selected fixed display aspect 16:9"), std::string::npos)
        << wide.child.out;
    ASSERT_EQ(narrow.shot.w, 320);
    ASSERT_EQ(narrow.shot.h, 240);
    // 16:9 at 240 lines (square pixels, as the 4:3 picture's): 426 or 428 columns.
    ASSERT_EQ(wide.shot.h, 240);
    EXPECT_NEAR(double(wide.shot.w) / wide.shot.h, 16.0 / 9.0, 0.01) << wide.shot.w;
    const int margin = (wide.shot.w - narrow.shot.w) / 2;
    ASSERT_GT(margin, 40);
    EXPECT_LE(differing_from(wide.shot, margin, narrow.shot), 320 * 240 * 3 / 500)
        << "the middle of the wide picture is not the 4:3 picture (cube or HUD moved)";
    // The sides show the scene's backdrop, as the 4:3 picture's own edge does.
    const uint8_t* backdrop = narrow.shot.at(0, narrow.shot.h / 2);
    long side = 0, scene = 0;
    for (int y = 0; y < wide.shot.h; ++y)
        for (int x = 0; x < wide.shot.w; ++x) {
            if (x >= margin && x < margin + narrow.shot.w) continue;
            ++side;
            scene += near_colour(wide.shot.at(x, y), backdrop);
        }
    EXPECT_GE(scene * 100, side * 99) << "the sides of the wide picture are not the scene";
    EXPECT_FALSE(near_colour(backdrop, std::vector<uint8_t>{0, 0, 0}.data())) << "the backdrop is black";

    const DemoRun title = run_demo(title_dir, false, "1:aspect=16:9", 100);
    ASSERT_EQ(title.child.status, 0) << title.child.err;
    EXPECT_EQ(title.shot.w, 320) << "the title picture is drawn without the GTE: it stays 4:3";
}

// The field-of-view scale of settings.toml beside the program reaches the GTE's projection:
// at 0.5 the cube is drawn larger; the HUD, drawn without the GTE, stays as it was.
TEST(DemoRun, FieldOfViewSettingChangesTheProjection)
{
    const char* script = "60:pad+start;62:pad-start";
    ScratchDir plain_dir, fov_dir;
    const DemoRun plain = run_demo(plain_dir, false, script, k_frames);
    const std::string program = demo_release(fov_dir);
    ASSERT_TRUE(write_text(fov_dir.file("release/settings.toml"), "[video]\nfov_scale = 0.5\n"));
    const DemoRun zoomed = run_demo(fov_dir, false, script, k_frames, {"--headless"}, {}, program);
    ASSERT_EQ(plain.child.status, 0) << plain.child.err;
    ASSERT_EQ(zoomed.child.status, 0) << zoomed.child.err;
    ASSERT_EQ(zoomed.shot.w, plain.shot.w);
    ASSERT_EQ(zoomed.shot.h, plain.shot.h);
    // Pixels of the cube: those that are not the backdrop, below the HUD's text rows.
    const auto cube_pixels = [](const Picture& p) {
        const uint8_t* backdrop = p.at(0, p.h / 2);
        long n = 0;
        for (int y = 48; y < p.h - 24; ++y)
            for (int x = 0; x < p.w; ++x) n += !near_colour(p.at(x, y), backdrop);
        return n;
    };
    const long plain_cube = cube_pixels(plain.shot), zoomed_cube = cube_pixels(zoomed.shot);
    EXPECT_GT(plain_cube, 2000);
    EXPECT_GT(zoomed_cube, 2 * plain_cube) << plain_cube << " -> " << zoomed_cube;
    // The HUD's first line is the same.
    long hud_differing = 0;
    for (int y = 8; y < 16; ++y)
        for (int x = 8; x < 8 + 14 * 7; ++x) hud_differing += !near_colour(plain.shot.at(x, y), zoomed.shot.at(x, y));
    EXPECT_EQ(hud_differing, 0);
}

TEST(DemoRun, InterpretedRunGivesTheSameFrames)
{
    ScratchDir translated_dir, interpreted_dir;
    const DemoRun t = run_demo(translated_dir, false);
    const DemoRun i = run_demo(interpreted_dir, true);
    ASSERT_EQ(t.child.status, 0) << t.child.err;
    ASSERT_EQ(i.child.status, 0) << i.child.err;
    ASSERT_FALSE(t.shot.rgb.empty());
    EXPECT_EQ(t.shot.w, i.shot.w);
    EXPECT_EQ(t.shot.h, i.shot.h);
    EXPECT_TRUE(t.shot.rgb == i.shot.rgb) << "the interpreted run drew another picture";
    EXPECT_TRUE(t.card == i.card) << "the interpreted run saved another card";
}

// Pixels of two pictures of one size that differ at all, and by more than two 5-bit steps
// (16 in 8-bit channels) in some channel.
struct PictureDifference {
    long pixels = 0, far = 0;
};
PictureDifference picture_difference(const Picture& a, const Picture& b)
{
    PictureDifference d;
    for (size_t i = 0; i + 2 < a.rgb.size() && i + 2 < b.rgb.size(); i += 3) {
        int m = 0;
        for (int k = 0; k < 3; ++k) m = std::max(m, std::abs(int(a.rgb[i + k]) - int(b.rgb[i + k])));
        d.pixels += m > 0;
        d.far += m > 16;
    }
    return d;
}

// Pixels of `a` with no pixel of `b` within two steps (16) in every channel among the nine at
// most one pixel away: what moved further than a pixel. The pictures have one size.
long displaced_pixels(const Picture& a, const Picture& b)
{
    long n = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int bx = x + dx, by = y + dy;
                    if (bx < 0 || by < 0 || bx >= b.w || by >= b.h) continue;
                    int m = 0;
                    for (int k = 0; k < 3; ++k) m = std::max(m, std::abs(int(a.at(x, y)[k]) - int(b.at(bx, by)[k])));
                    found = m <= 16;
                }
            n += !found;
        }
    return n;
}

// The OpenGL renderer started headless at internal scales 1, 2 and 4: the primitives are drawn
// on the GPU and the screenshot is the 1x read-back, so every scale gives the same picture, the
// stored OpenGL picture of the cube scene. Against the software renderer it differs only where
// GL interpolates at higher precision (Gouraud lighting, texel edges of the turned cube): at
// most 12% of the pixels, and at most 1% by more than two steps. The title's 24-bit picture is
// drawn by the software rules on both and equals it byte for byte; the card is the same.
TEST(DemoRun, OpenGlRendererDrawsTheCubeSceneAtEveryScale)
{
    ScratchDir software_dir;
    const DemoRun s = run_demo(software_dir, false);
    ASSERT_EQ(s.child.status, 0) << s.child.err;
    ASSERT_FALSE(s.shot.rgb.empty());
    Picture first;
    for (const int scale : {1, 2, 4}) {
        SCOPED_TRACE(scale);
        ScratchDir opengl_dir;
        std::vector<std::string> env = k_opengl_env;
        if (scale > 1) env.push_back("PSX_INTERNAL_RESOLUTION=" + std::to_string(240 * scale));
        const DemoRun g = run_demo(opengl_dir, false, k_script, k_frames, k_opengl_mode, env);
        ASSERT_EQ(g.child.status, 0) << g.child.out << g.child.err;
        EXPECT_NE(g.child.out.find("korvinale: GL GPU pipeline ready (internal scale " + std::to_string(scale) + "x"),
                  std::string::npos)
            << g.child.out;
        EXPECT_NE(g.child.out.find("korvinale: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 "
                                   "controllers=0)"),
                  std::string::npos)
            << g.child.out;
        ASSERT_EQ(g.shot.w, s.shot.w);
        ASSERT_EQ(g.shot.h, s.shot.h);
        if (scale == 1) first = g.shot;
        else EXPECT_TRUE(g.shot.rgb == first.rgb) << "the 1x picture changed with the internal scale";
        const long golden = differing_channels(g.shot, "demo_main_opengl.png");
        EXPECT_GE(golden, 0) << "no tests/demo/expected/demo_main_opengl.png";
        EXPECT_LE(golden, 320 * 240 * 3 / 500) << "the screenshot differs from tests/demo/expected/demo_main_opengl.png";
        const PictureDifference d = picture_difference(g.shot, s.shot);
        EXPECT_LE(d.pixels, 320 * 240 * 12 / 100) << d.pixels << " pixels differ from the software picture";
        EXPECT_LE(d.far, 320 * 240 / 100) << d.far << " pixels differ by more than two steps";
        EXPECT_TRUE(g.card == s.card);
    }
    ScratchDir title_software, title_opengl;
    const DemoRun ts = run_demo(title_software, false, "", 100);
    const DemoRun tg = run_demo(title_opengl, false, "", 100, k_opengl_mode, k_opengl_env);
    ASSERT_EQ(tg.child.status, 0) << tg.child.out << tg.child.err;
    ASSERT_FALSE(ts.shot.rgb.empty());
    EXPECT_TRUE(tg.shot.rgb == ts.shot.rgb) << "the OpenGL run drew another title picture";
}

// Precision geometry (geometry_correction = true in settings.toml beside the program) draws the
// cube on OpenGL from the sub-pixel positions of its vertices: at 1x the picture stays within a
// few pixels of the one drawn from the integer positions (each quad's second triangle once
// took the first one's positions and turned into a spike).
TEST(DemoRun, PrecisionGeometryKeepsTheCubeInPlaceOnOpenGl)
{
    ScratchDir plain_dir, precise_dir;
    const DemoRun plain = run_demo(plain_dir, false, k_script, k_frames, k_opengl_mode, k_opengl_env);
    const std::string program = demo_release(precise_dir);
    ASSERT_TRUE(write_text(precise_dir.file("release/settings.toml"), "[video]\ngeometry_correction = true\n"));
    const DemoRun precise = run_demo(precise_dir, false, k_script, k_frames, k_opengl_mode, k_opengl_env, program);
    ASSERT_EQ(plain.child.status, 0) << plain.child.out << plain.child.err;
    ASSERT_EQ(precise.child.status, 0) << precise.child.out << precise.child.err;
    EXPECT_NE(precise.child.out.find("LUMIVAR_PRECISION geometry=1"), std::string::npos) << precise.child.out;
    ASSERT_FALSE(plain.shot.rgb.empty());
    ASSERT_EQ(precise.shot.w, plain.shot.w);
    ASSERT_EQ(precise.shot.h, plain.shot.h);
    EXPECT_GT(picture_difference(precise.shot, plain.shot).pixels, 0) << "the sub-pixel positions changed nothing";
    // Edges and texel boundaries move by a fraction of a pixel: nearly every pixel of either
    // picture has a match (within two steps) among the other's pixels at most one away.
    const long moved = displaced_pixels(precise.shot, plain.shot), back = displaced_pixels(plain.shot, precise.shot);
    EXPECT_LE(moved, 320 * 240 / 1000) << moved << " pixels of the precise picture are not in the plain one";
    EXPECT_LE(back, 320 * 240 / 1000) << back << " pixels of the plain picture are not in the precise one";
}

// The render thread (PSX_RENDER_THREAD=1) replays the same drawing on its own thread: the
// screenshots match the run without it, the start is reported, and shutdown releases the
// thread, the context, the window and the video subsystem before the program ends.
TEST(DemoRun, RenderThreadDrawsTheSamePictures)
{
    for (const char* script : {k_script, ""}) {
        SCOPED_TRACE(script);
        const int frames = *script ? k_frames : 100;
        ScratchDir off_dir, on_dir;
        const DemoRun off = run_demo(off_dir, false, script, frames, k_opengl_mode, k_opengl_env);
        std::vector<std::string> env = k_opengl_env;
        env.insert(env.end(), {"PSX_RENDER_THREAD=1", "PSX_RENDER_THREAD_FRAMES=3"});
        const DemoRun on = run_demo(on_dir, false, script, frames, k_opengl_mode, env);
        ASSERT_EQ(off.child.status, 0) << off.child.out << off.child.err;
        ASSERT_EQ(on.child.status, 0) << on.child.out << on.child.err;
        EXPECT_EQ(off.child.out.find("korvinale: render thread on"), std::string::npos);
        EXPECT_NE(on.child.out.find("korvinale: render thread on (OpenGL, 3 frame(s) in flight)\n"), std::string::npos)
            << on.child.out;
        EXPECT_NE(on.child.out.find("korvinale: host shut down (render thread, OpenGL context, presentation, window, "
                                    "video)\n"),
                  std::string::npos)
            << on.child.out;
        ASSERT_FALSE(off.shot.rgb.empty());
        EXPECT_EQ(on.shot.w, off.shot.w);
        EXPECT_EQ(on.shot.h, off.shot.h);
        EXPECT_TRUE(on.shot.rgb == off.shot.rgb) << "the render thread drew another picture";
        EXPECT_TRUE(on.card == off.card);
    }
}

// With the render thread the window's pictures and the overlays over them are the direct
// run's: the settings chooser (F1) over the held picture of its modal loop, and the "Saved slot
// 1" toast over the resting main screen, carried to the render thread with its present. The
// screenshots are taken while each is shown (the chooser's from the script's helper thread: the
// guest frames stand still while it is open).
TEST(DemoRun, RenderThreadDrawsTheSameOverlays)
{
    // The run goes on for 100 frames after the save: the toast's shot is taken by the clock,
    // and frames that catch up after a stall must not end the run before it.
    const std::vector<std::string> window = {"--hidden-window", "--renderer", "opengl", "--frames", "200"};
    struct Shots {
        DemoRun run;
        Picture toast, dialog;
    };
    auto shots = [&](const ScratchDir& dir, bool render_thread) {
        const std::string toast = dir.file("toast.png"), dialog = dir.file("dialog.png");
        // The chooser comes before any toast, and the toast's picture is taken by the clock
        // too: toasts go by the wall clock, not by frames.
        const std::string script = "60:pad+start;62:pad-start;75:key+F1;75:key-F1;75:shot=" + dialog +
                                   "@700;75:key+Escape@1500;75:key-Escape@1600;100:save=0;100:shot=" + toast + "@600";
        std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "PSX_HEADLESS=", "KORVINALE_NO_MESSAGE_BOXES=1",
                                        "MESA_GL_VERSION_OVERRIDE=3.3", "MESA_GLSL_VERSION_OVERRIDE=330"};
        if (render_thread) env.push_back("PSX_RENDER_THREAD=1");
        Shots s{run_demo(dir, false, script.c_str(), 200, window, env), {}, {}};
        load_png(toast, &s.toast);
        load_png(dialog, &s.dialog);
        return s;
    };
    ScratchDir off_dir, on_dir;
    const Shots off = shots(off_dir, false), on = shots(on_dir, true);
    ASSERT_EQ(off.run.child.status, 0) << off.run.child.out << off.run.child.err;
    ASSERT_EQ(on.run.child.status, 0) << on.run.child.out << on.run.child.err;
    EXPECT_NE(on.run.child.out.find("korvinale: render thread on"), std::string::npos) << on.run.child.out;
    for (const DemoRun* r : {&off.run, &on.run}) EXPECT_NE(r->child.err.find("korvinale: Saved slot 1\n"), std::string::npos);
    for (const Shots* s : {&off, &on}) {
        ASSERT_EQ(s->toast.w, 640) << "no toast screenshot\n" << s->run.child.err;
        ASSERT_EQ(s->dialog.w, 640) << "no dialog screenshot\n" << s->run.child.err;
    }
    // The toast and the dialog are in the pictures at all: the toast's white text at the
    // bottom edge, the dialog's gold title.
    auto count = [](const Picture& p, uint8_t r, uint8_t g, uint8_t b, int y0) {
        long n = 0;
        for (int y = y0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) n += p.at(x, y)[0] == r && p.at(x, y)[1] == g && p.at(x, y)[2] == b;
        return n;
    };
    EXPECT_GT(count(off.toast, 0xFF, 0xFF, 0xFF, 440), 50) << "no toast in the picture";
    EXPECT_GT(count(off.dialog, 0xFF, 0xD2, 0x4D, 0), 200) << "no dialog in the picture";
    EXPECT_TRUE(on.toast.rgb == off.toast.rgb) << "the render thread drew another toast picture";
    EXPECT_TRUE(on.dialog.rgb == off.dialog.rgb) << "the render thread drew another dialog picture";
}

// render_thread = true in settings.toml beside the program switches the thread on as the
// environment switch does, and the picture stays the same.
TEST(DemoRun, RenderThreadSettingStartsTheThread)
{
    ScratchDir plain_dir, set_dir;
    const DemoRun plain = run_demo(plain_dir, false, "", 100, k_opengl_mode, k_opengl_env);
    const std::string program = demo_release(set_dir);
    ASSERT_TRUE(write_text(set_dir.file("release/settings.toml"), "[video]\nrender_thread = true\n"));
    const DemoRun on = run_demo(set_dir, false, "", 100, k_opengl_mode, k_opengl_env, program);
    ASSERT_EQ(plain.child.status, 0) << plain.child.out << plain.child.err;
    ASSERT_EQ(on.child.status, 0) << on.child.out << on.child.err;
    EXPECT_EQ(plain.child.out.find("korvinale: render thread on"), std::string::npos);
    EXPECT_NE(on.child.out.find("korvinale: render thread on (OpenGL, 2 frame(s) in flight)\n"), std::string::npos)
        << on.child.out;
    ASSERT_FALSE(plain.shot.rgb.empty());
    EXPECT_TRUE(on.shot.rgb == plain.shot.rgb);
}

// The software renderer refuses the render thread once, and says so.
TEST(DemoRun, RenderThreadNeedsTheOpenGlRenderer)
{
    ScratchDir dir;
    const DemoRun r = run_demo(dir, false, "", 20, {"--headless"}, {"PSX_RENDER_THREAD=1"});
    ASSERT_EQ(r.child.status, 0) << r.child.out << r.child.err;
    const std::string refusal = "korvinale: render thread requested but not started";
    const size_t at = r.child.out.find(refusal);
    EXPECT_NE(at, std::string::npos) << r.child.out;
    EXPECT_EQ(r.child.out.find(refusal, at + 1), std::string::npos) << "the refusal is printed once";
    EXPECT_NE(r.child.out.find("korvinale: host shut down (software renderer, presentation, window, video)\n"),
              std::string::npos)
        << r.child.out;
}

// A window on a software OpenGL (Mesa's llvmpipe under SDL's offscreen driver, as in CI) draws
// with the software renderer unless the user chose a renderer, and says so once; --renderer opengl
// or renderer = "opengl" in settings.toml keeps OpenGL.
TEST(DemoRun, SoftwareOpenGlWindowDrawsWithTheSoftwareRenderer)
{
    const std::vector<std::string> window = {"--hidden-window", "--frames", "40"};
    const std::string line = "korvinale: OpenGL here is a software rasteriser (";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* settings;
        bool software;
    };
    const Case cases[] = {
        {"no choice", window, nullptr, true},
        {"--renderer opengl", {"--hidden-window", "--frames", "40", "--renderer", "opengl"}, nullptr, false},
        {"settings.toml", window, "[video]\nrenderer = \"opengl\"\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string program = KORV_DEMO_PROGRAM;
        if (c.settings) {
            program = demo_release(dir);
            ASSERT_TRUE(write_text(dir.file("release/settings.toml"), c.settings));
        }
        const DemoRun r = run_demo(dir, false, "", 40, c.options, k_opengl_env, program);
        ASSERT_EQ(r.child.status, 0) << r.child.out << r.child.err;
        const size_t at = r.child.out.find(line);
        if (c.software) {
            EXPECT_NE(at, std::string::npos) << r.child.out;
            EXPECT_EQ(r.child.out.find(line, at + 1), std::string::npos) << "said once";
            EXPECT_NE(r.child.out.find("llvmpipe"), std::string::npos) << r.child.out;
            EXPECT_NE(r.child.out.find("korvinale: host shut down (software renderer, presentation, window, video)\n"),
                      std::string::npos)
                << r.child.out;
        } else {
            EXPECT_EQ(at, std::string::npos) << r.child.out;
            EXPECT_NE(r.child.out.find("korvinale: GL GPU pipeline ready"), std::string::npos) << r.child.out;
            EXPECT_NE(r.child.out.find("OpenGL context, presentation, window, video)\n"), std::string::npos)
                << r.child.out;
        }
    }
}

// A driver that refuses the OpenGL 3.3 core context ends the hidden OpenGL run with the reason
// (that mode validates OpenGL and never falls back).
TEST(DemoRun, OpenGlRefusedContextIsReported)
{
    ScratchDir dir;
    const DemoRun r = run_demo(dir, false, "", 10, k_opengl_mode,
                               {"SDL_VIDEODRIVER=offscreen", "MESA_GL_VERSION_OVERRIDE=3.0"});
    EXPECT_EQ(r.child.status, 1) << r.child.out << r.child.err;
    EXPECT_NE(r.child.out.find("korvinale: GL context creation failed ("), std::string::npos) << r.child.out;
    EXPECT_NE(r.child.err.find("korvinale: hidden OpenGL validation unavailable; refusing fallback"), std::string::npos)
        << r.child.err;
}

} // namespace

#endif
