// The demo's 24-bit movie (Select on the main screen) in a hidden window: the window's picture,
// taken while the movie plays, shows the movie's 24-bit colours on every route that presents
// it: the OpenGL renderer drawing directly and on its render thread, OpenGL with the CPU
// picture forced, and the software renderer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "demo_debug.h"
#include "picture.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

// The demo's movie frame t (t = 45 at the first frame, counting down), as demo.c makes it: row
// y is 240 little-endian words v = (y << 17) + (t << 12) + k x 0x00030507, read as R, G, B
// bytes, 320 pixels.
void movie_pixel(int t, int x, int y, uint8_t rgb[3])
{
    for (int c = 0; c < 3; ++c) {
        const int byte = 3 * x + c;
        const uint32_t v = (uint32_t(y) << 17) + (uint32_t(t) << 12) + uint32_t(byte / 4) * 0x00030507u;
        rgb[c] = uint8_t(v >> (8 * (byte % 4)));
    }
}

// The share (in thousandths) of the 320 x 240 picture's pixels, sampled at the centre of their
// 2 x 2 window pixels, within 4 steps of movie frame t; the right-hand 24 columns, which the
// 24-bit trim may blank, are left out.
int matching_thousandths(const Picture& shot, int t)
{
    long match = 0, all = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 296; ++x) {
            uint8_t want[3];
            movie_pixel(t, x, y, want);
            const uint8_t* got = shot.at(2 * x + 1, 2 * y + 1);
            bool near = true;
            for (int c = 0; c < 3; ++c) near = near && std::abs(int(got[c]) - int(want[c])) <= 4;
            match += near;
            ++all;
        }
    return int(match * 1000 / all);
}

} // namespace

TEST(DemoMovie, EveryWindowRouteShowsThe24BitColours)
{
    const struct {
        const char* name;
        const char* renderer;
        std::vector<std::string> env;
        const char* also;  // a line the run prints, or null
    } cases[] = {
        {"opengl", "opengl", {}, "korvinale: GL GPU pipeline ready"},
        {"opengl render thread", "opengl", {"PSX_RENDER_THREAD=1"}, "korvinale: render thread on (OpenGL"},
        {"opengl cpu picture", "opengl", {"PSX_GL_FORCE_CPU_PRESENT=1"}, nullptr},
        {"software", "software", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string program = demo_release(dir);
        // Sharp scaling: each guest pixel is 2 x 2 window pixels of its own colour.
        ASSERT_TRUE(write_text(dir.file("release/settings.toml"), "[video]\nantialiasing = false\n"));
        const std::string shot = dir.file("movie.png");
        // Start leaves the title at frame 60, Select starts the 45-frame movie at 100, and the
        // window's picture is taken at frame 115.
        ChildCommand cmd;
        cmd.program = program;
        cmd.args = {"--hidden-window", "--renderer", c.renderer, "--frames", "130", "--memcard-dir", dir.file("cards")};
        cmd.cwd = dir.path;
        cmd.env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=offscreen", "PSX_HEADLESS=",
                   "KORVINALE_NO_MESSAGE_BOXES=1", "MESA_GL_VERSION_OVERRIDE=3.3", "MESA_GLSL_VERSION_OVERRIDE=330",
                   "KORVINALE_TEST_INPUT=60:pad+start;62:pad-start;100:pad+back;102:pad-back;115:shot=" + shot};
        cmd.env.insert(cmd.env.end(), c.env.begin(), c.env.end());
        cmd.timeout_ms = 180000;
        const ChildRun r = run_child(cmd);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("tty: demo: movie\n"), std::string::npos) << r.err;
        if (c.also) {
            EXPECT_NE(r.out.find(c.also), std::string::npos) << r.out;
        }
        Picture p;
        ASSERT_TRUE(load_png(shot, &p)) << r.out << r.err;
        ASSERT_EQ(p.w, 640);
        ASSERT_EQ(p.h, 480);
        int best = 0, best_t = 0;
        for (int t = 1; t <= 45; ++t) {
            const int m = matching_thousandths(p, t);
            if (m > best) {
                best = m;
                best_t = t;
            }
        }
        EXPECT_GE(best, 990) << "the window shows no frame of the movie (best: frame " << best_t << ", " << best
                             << " of 1000 pixels)";
    }
}

#endif
