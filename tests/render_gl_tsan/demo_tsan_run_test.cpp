// The demo build on the ThreadSanitizer twin of the runtime (demo/korvinale_tsan) in a hidden
// window with the OpenGL renderer on its render thread, driven through everything that shows
// pictures over the game or takes the renderer off the render thread: a save state and its
// toast, the save-state menu opened and closed, a settings dialog shown and closed, the
// demo's 24-bit movie and the FPS readout. ThreadSanitizer reports no data race. Its
// suppressions (demo.supp) keep out only the watchdog thread, which samples the machine without
// synchronisation by design, and Mesa's software rasteriser, whose own threads it cannot see
// through.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "picture.h"

#ifdef KORV_TSAN_DEMO_PROGRAM

namespace {

// Pixels in the colour of the save-state menu's and the dialogs' titles (0xFFD24D).
long gold_pixels(const Picture& p)
{
    long n = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const uint8_t* c = p.at(x, y);
            n += c[0] == 0xFF && c[1] == 0xD2 && c[2] == 0x4D;
        }
    return n;
}

// The reports ThreadSanitizer wrote, each cut to its first lines, for the failure message.
std::string reports(const std::string& err)
{
    std::string out;
    for (size_t at = err.find("WARNING: ThreadSanitizer"); at != std::string::npos && out.size() < 20000;
         at = err.find("WARNING: ThreadSanitizer", at + 1))
        out += err.substr(at, 3000) + "\n...\n";
    return out;
}

TEST(DemoThreadSanitizer, RenderThreadWithOverlaysAndAMovieHasNoRace)
{
    ScratchDir dir;
    const std::string menu = dir.file("menu.png"), dialog = dir.file("dialog.png");
    // Host frames (the demo's main screen comes at about frame 60): a save state at 80, the
    // save-state menu at 100 (F7; Escape closes it 1.5 s later, which raises a toast), the
    // settings chooser at 130 (F1, closed likewise), the movie at 150 (Select), the FPS
    // readout at 210 (f). The modal menus stop the guest frames, so what closes them and the
    // screenshots taken inside them come from the script's helper thread at their times.
    const std::string script =
        "60:pad+start;62:pad-start;80:save=0;"
        "100:key+F7;100:key-F7;100:shot=" + menu + "@700;100:key+Escape@1500;100:key-Escape@1600;"
        "130:key+F1;130:key-F1;130:shot=" + dialog + "@700;130:key+Escape@1500;130:key-Escape@1600;"
        "150:pad+back;152:pad-back;210:key+f;211:key-f";
    ChildCommand c;
    c.program = KORV_TSAN_DEMO_PROGRAM;
    c.args = {"--hidden-window", "--renderer", "opengl", "--frames", "260", "--memcard-dir", dir.file("cards")};
    c.cwd = dir.path;
    c.env = {"SDL_AUDIODRIVER=dummy",
             "SDL_VIDEODRIVER=offscreen",
             "PSX_HEADLESS=",
             "KORVINALE_NO_MESSAGE_BOXES=1",
             "MESA_GL_VERSION_OVERRIDE=3.3",
             "MESA_GLSL_VERSION_OVERRIDE=330",
             "PSX_RENDER_THREAD=1",
             "KORVINALE_TEST_INPUT=" + script,
             std::string("TSAN_OPTIONS=halt_on_error=0 history_size=4 suppressions=") + KORV_TSAN_SUPPRESSIONS};
    c.timeout_ms = 600000;
    const ChildRun r = run_child(c);
    EXPECT_EQ(r.err.find("WARNING: ThreadSanitizer"), std::string::npos) << reports(r.err);
    ASSERT_EQ(r.status, 0) << r.out << r.err.substr(0, 20000);
    EXPECT_NE(r.out.find("korvinale: render thread on (OpenGL, 2 frame(s) in flight)\n"), std::string::npos) << r.out;
    // Each step happened.
    for (const char* line :
         {"korvinale: Saved slot 1\n", "korvinale: Save states closed\n", "tty: demo: movie\n", "korvinale: FPS readout on\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err.substr(0, 20000);
    // The menu and the dialog were on screen: their titles are in the window's pictures.
    Picture p;
    ASSERT_TRUE(load_png(menu, &p)) << r.err.substr(0, 20000);
    EXPECT_GT(gold_pixels(p), 200) << "no save-state menu in " << menu;
    ASSERT_TRUE(load_png(dialog, &p)) << r.err.substr(0, 20000);
    EXPECT_GT(gold_pixels(p), 200) << "no settings dialog in " << dialog;
}

} // namespace

#endif
