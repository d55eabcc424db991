// The settings dialogs over the running demo, as a user meets them: the demo in a window on
// the test's X display (the CI's Xvfb), F1 typed into the window opens the chooser over the
// game, the game stands still while it is open, and Escape closes it and the game goes on. The
// keys go through xdotool and the screen is read with xwd, both from the display's own tools;
// once with the OpenGL renderer and once with the software renderer, one after the other (the
// two share the display's screen).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A display tool run to its end; its standard output.
std::string tool(const ScratchDir& dir, const std::vector<std::string>& args)
{
    ChildCommand c;
    c.program = "/usr/bin/env";
    c.args = args;
    c.cwd = dir.path;
    c.timeout_ms = 20000;
    const ChildRun r = run_child(c);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    return r.out;
}

// Pixels of the screen in the dialogs' title and focus colour (0xFFD24D), from an xwd dump of
// the root window (ZPixmap, 24 or 32 bits a pixel, least significant byte first); -1 when the
// dump cannot be read.
long gold_pixels(const ScratchDir& dir)
{
    const std::string path = dir.file("screen.xwd");
    tool(dir, {"xwd", "-root", "-silent", "-out", path});
    const std::string d = read_text(path);
    if (d.size() < 100) return -1;
    const auto field = [&d](int i) {
        const auto* b = reinterpret_cast<const unsigned char*>(d.data()) + i * 4;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    };
    const uint32_t header = field(0), format = field(2), width = field(4), height = field(5), order = field(7),
                   bpp = field(11), line = field(12), colours = field(19);
    if (format != 2 || order != 0 || (bpp != 24 && bpp != 32)) return -1;
    const size_t start = size_t(header) + size_t(colours) * 12, step = bpp / 8;
    if (d.size() < start + size_t(line) * height) return -1;
    long n = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(d.data()) + start + size_t(y) * line;
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + x * step;
            n += p[2] == 0xFF && p[1] == 0xD2 && p[0] == 0x4D;
        }
    }
    return n;
}

// The demo in a window, with the record of its frames.
class WindowedDemo {
public:
    WindowedDemo(const ScratchDir& dir, const std::string& renderer)
        : record_(dir.file("record.txt")),
          child_({KORV_DEMO_PROGRAM, "--renderer", renderer, "--memcard-dir", dir.file("cards")},
                 {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "PSX_HEADLESS=", "KORVINALE_NO_MESSAGE_BOXES=1",
                  "PS1_LUMIVAR_WINDOW_WIDTH=640", "PS1_LUMIVAR_WINDOW_HEIGHT=480", "MESA_GL_VERSION_OVERRIDE=3.3",
                  "MESA_GLSL_VERSION_OVERRIDE=330", "KORVINALE_DEMO_OUT=" + dir.file("out"),
                  "KORVINALE_TEST_RECORD=" + record_},
                 dir.path)
    {
        EXPECT_TRUE(child_.started()) << child_.spawn_error;
    }
    bool running() { return child_.running(); }
    int pid() const { return child_.pid(); }
    std::string output() { return child_.output(); }
    // Guest frames finished so far (a line each in the record).
    long frames() const
    {
        const std::string text = read_text(record_);
        long n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }

private:
    std::string record_;
    BackgroundChild child_;
};

// Polls until ok() or `seconds` have passed.
template <class F>
bool wait_until(F ok, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        sleep_ms(100);
    }
    return ok();
}

void f1_and_escape_over_the_demo(const char* renderer)
{
    SCOPED_TRACE(renderer);
    ScratchDir dir;
    WindowedDemo demo(dir, renderer);
    ASSERT_TRUE(wait_until([&] { return demo.frames() >= 30 || !demo.running(); }, 90)) << demo.output();
    ASSERT_TRUE(demo.running()) << demo.output();
    const std::string id = tool(dir, {"xdotool", "search", "--sync", "--all", "--pid", std::to_string(demo.pid()), "--name",
                                      "^Korvinale demo$"});
    ASSERT_FALSE(id.empty());
    const std::string window = id.substr(0, id.find('\n'));
    EXPECT_LT(gold_pixels(dir), 50) << "the game alone";

    tool(dir, {"xdotool", "windowfocus", "--sync", window});
    tool(dir, {"xdotool", "key", "--window", window, "F1"});
    long gold = 0;
    ASSERT_TRUE(wait_until([&] { return (gold = gold_pixels(dir)) > 500; }, 30))
        << "no dialog on the screen (" << gold << " pixels in its colour)\n" << demo.output();
    // Nothing of the game runs while the box is open.
    const long paused_at = demo.frames();
    sleep_ms(1500);
    EXPECT_EQ(demo.frames(), paused_at) << "the game ran on under the dialog";
    EXPECT_GT(gold_pixels(dir), 500) << "the dialog stays until closed";

    tool(dir, {"xdotool", "key", "--window", window, "Escape"});
    EXPECT_TRUE(wait_until([&] { return demo.frames() >= paused_at + 30; }, 60)) << "the game did not go on";
    EXPECT_LT(gold_pixels(dir), 50) << "the dialog is gone";
    EXPECT_TRUE(demo.running()) << demo.output();
    EXPECT_EQ(demo.output().find("not available"), std::string::npos);
}

TEST(DemoDialog, F1OpensTheChooserOverThePausedGameAndEscapeClosesIt)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !on_path("xdotool") || !on_path("xwd"))
        GTEST_SKIP() << "needs an X display (xvfb-run) with xdotool and xwd";
    for (const char* renderer : {"opengl", "software"}) f1_and_escape_over_the_demo(renderer);
}

}  // namespace

#endif
