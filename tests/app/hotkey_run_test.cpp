// The host hotkeys as a user meets them: the drawing test build in a real window on an X
// server of the test's own (so that a fullscreen window covers no other test's screen), keys
// typed through the scripted input, and what each key changes looked at from outside: the
// window's size on the screen, its title, the picture, the CD-ROM drive as the guest sees it,
// the buttons the guest reads, and the end of the run when a signal comes while a menu is open.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "picture.h"

#if defined(KORV_APP_TESTBUILD_GPU) && defined(KORV_APP_TESTBUILD_PADS) && defined(KORV_APP_TESTBUILD_SCENE3D)

namespace {

const std::string k_guest_dir = KORV_APP_GUEST_DIR;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

template <class F>
bool wait_until(F f, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        sleep_ms(50);
    }
    return f();
}

// A display tool run on display `name`; its standard output ("" when it failed).
std::string run_on_display(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& args)
{
    ChildCommand c;
    c.program = "/usr/bin/env";
    c.args = args;
    c.cwd = dir.path;
    c.env = {"DISPLAY=" + name};
    c.timeout_ms = 20000;
    const ChildRun r = run_child(c);
    return r.status == 0 ? r.out : std::string();
}

// An X server of the test's own, 1280 x 720, with a small window manager (fullscreen is the
// window manager's work on X): its display name once both answer. A start that does not come
// up (a busy machine) is tried again, three times at most.
class OwnDisplay {
public:
    explicit OwnDisplay(const ScratchDir& dir)
    {
        for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) start(dir);
    }
    const std::string& name() const { return name_; }
    std::string output() { return log_ + (server_ ? server_->output() : "") + (manager_ ? manager_->output() : ""); }

private:
    void start(const ScratchDir& dir)
    {
        if (server_) log_ += server_->output() + (manager_ ? manager_->output() : "");
        manager_.reset();
        server_ = std::make_unique<BackgroundChild>(
            std::vector<std::string>{"/usr/bin/env", "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                     "1280x720x24"},
            std::vector<std::string>{}, dir.path);
        std::string name;
        const std::regex number("(^|\n)([0-9]+)\n");
        wait_until(
            [&] {
                std::smatch m;
                const std::string out = server_->output();
                if (!std::regex_search(out, m, number)) return !server_->running();
                name = ":" + m[2].str();
                return true;
            },
            30);
        if (name.empty() || !wait_until([&] { return !run_on_display(dir, name, {"xprop", "-root"}).empty(); }, 20))
            return;
        // The server has no fonts: the window manager's title font is the cursor font.
        manager_ = std::make_unique<BackgroundChild>(std::vector<std::string>{"/usr/bin/env", "evilwm", "-fn", "cursor"},
                                                     std::vector<std::string>{"DISPLAY=" + name}, dir.path);
        const std::vector<std::string> check = {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"};
        if (wait_until([&] { return run_on_display(dir, name, check).find("window id") != std::string::npos; }, 20))
            name_ = name;
    }
    std::unique_ptr<BackgroundChild> server_, manager_;
    std::string name_, log_;
};

std::string display_tool(const ScratchDir& dir, const OwnDisplay& display, const std::vector<std::string>& args)
{
    return run_on_display(dir, display.name(), args);
}

// The game window's place and size on the screen ("" while there is none).
struct WindowGeometry {
    int x = -1, y = -1, w = 0, h = 0;
};
WindowGeometry window_geometry(const ScratchDir& dir, const OwnDisplay& display)
{
    const std::string out = display_tool(dir, display, {"xwininfo", "-name", "Korvinale"});
    WindowGeometry g;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Absolute upper-left X: +(-?[0-9]+)"))) g.x = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex("Absolute upper-left Y: +(-?[0-9]+)"))) g.y = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex("Width: +([0-9]+)"))) g.w = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex("Height: +([0-9]+)"))) g.h = std::stoi(m[1]);
    return g;
}

// The titles of the screen's top-level windows, one a line.
std::string window_titles(const ScratchDir& dir, const OwnDisplay& display)
{
    return display_tool(dir, display, {"xwininfo", "-root", "-tree"});
}

// A test build in a window on the test's display: the scripted keys, the frame record, a
// screenshot of the frame it stops at.
struct WindowedRun {
    ScratchDir dir;
    std::unique_ptr<OwnDisplay> display;
    std::unique_ptr<BackgroundChild> child;

    WindowedRun(const char* build, const char* program, const std::string& script, int stop_frames,
                const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {})
    {
        EXPECT_TRUE(copy_file(build, dir.file("korvinale"), true));
        std::filesystem::create_directories(dir.file("bios"));
        EXPECT_TRUE(copy_file(k_guest_dir + "/testbios.rom", dir.file("bios/openbios.bin")));
        display = std::make_unique<OwnDisplay>(dir);
        if (display->name().empty()) return;
        std::vector<std::string> env = {"DISPLAY=" + display->name(),
                                        "KORVINALE_EXPANSION_EXE=" + k_guest_dir + "/" + program,
                                        "KORVINALE_TEST_STOP=frames:" + std::to_string(stop_frames),
                                        "KORVINALE_TEST_INPUT=" + script,
                                        "KORVINALE_TEST_RECORD=" + dir.file("record.txt"),
                                        "KORVINALE_TEST_SCREENSHOT=" + dir.file("shot.png"),
                                        "SDL_AUDIODRIVER=dummy",
                                        "SDL_VIDEODRIVER=x11",
                                        "MESA_GL_VERSION_OVERRIDE=3.3",
                                        "MESA_GLSL_VERSION_OVERRIDE=330",
                                        "PSX_HEADLESS=",
                                        "PSX_FPS_TELEMETRY=",
                                        "PS1_LUMIVAR_WINDOW_WIDTH=640",
                                        "PS1_LUMIVAR_WINDOW_HEIGHT=480",
                                        "PS1_LUMIVAR_FILL_SCREEN=",
                                        "PS1_LUMIVAR_OUTPUT_ASPECT="};
        // A value of the test's own replaces the one above.
        for (const std::string& e : extra_env) {
            const std::string name = e.substr(0, e.find('=') + 1);
            for (std::string& x : env)
                if (x.compare(0, name.size(), name) == 0) x = e;
        }
        std::vector<std::string> argv = {dir.file("korvinale")};
        argv.insert(argv.end(), args.begin(), args.end());
        child = std::make_unique<BackgroundChild>(argv, env, dir.path);
    }
    bool started() const { return child && child->started(); }
    // The frames recorded so far.
    std::vector<std::string> record() const { return lines_of(read_text(dir.file("record.txt"))); }
    int frames() const { return int(record().size()); }
    int finish() { return child->wait_for_exit(120000); }
};

::testing::AssertionResult fullscreen(const WindowGeometry& g)
{
    if (g.x == 0 && g.y == 0 && g.w == 1280 && g.h == 720) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "window at " << g.x << "," << g.y << " size " << g.w << "x" << g.h;
}

bool xvfb_available() { return on_path("Xvfb") && on_path("xwininfo") && on_path("xprop") && on_path("evilwm"); }

// Alt+Return makes the window cover the screen, Ctrl+F (the other default binding) brings
// back the window of before; the pads program, reading the keyboard's player every frame,
// never sees Return as Start meanwhile.
TEST(HotkeyRun, FullscreenKeysChangeTheWindowAndNeverReachTheGame)
{
    if (!xvfb_available()) GTEST_SKIP() << "needs Xvfb, evilwm, xwininfo and xprop";
    WindowedRun run(KORV_APP_TESTBUILD_PADS, "pads.exe", "120:key+Alt+Return;125:key-Return;300:key+Ctrl+F;305:key-F", 450,
                    {"--renderer", "software"});
    ASSERT_TRUE(run.started()) << run.display->output();
    // The window as it opens (the window manager may still be framing it at first look).
    WindowGeometry before;
    ASSERT_TRUE(wait_until(
        [&] {
            before = window_geometry(run.dir, *run.display);
            return (before.w == 640 && before.h == 480) || !run.child->running();
        },
        60))
        << before.w << "x" << before.h << "\n" << run.child->output();
    EXPECT_EQ(before.w, 640);
    EXPECT_EQ(before.h, 480);
    EXPECT_TRUE(wait_until([&] { return fullscreen(window_geometry(run.dir, *run.display)); }, 60))
        << window_geometry(run.dir, *run.display).w << "\n" << run.child->output();
    EXPECT_TRUE(wait_until([&] { return window_geometry(run.dir, *run.display).w == 640; }, 60))
        << "Ctrl+F did not bring the window back\n" << run.child->output();
    EXPECT_EQ(run.finish(), 0) << run.child->output();
    const std::string out = run.child->output();
    EXPECT_EQ(out.find("Fullscreen change failed"), std::string::npos);
    // Every pad word the program printed has Start (bit 3) released.
    const std::regex line("tty: pads: frame ([0-9]+) p1 [0-9a-f]+ ([0-9a-f]+)");
    int words = 0;
    for (const std::string& l : lines_of(out)) {
        std::smatch m;
        if (!std::regex_search(l, m, line)) continue;
        ++words;
        EXPECT_NE(std::stoul(m[2], nullptr, 16) & 0x8u, 0u) << l;
    }
    EXPECT_GT(words, 0) << out;
}

// F6 switches the presentation's scanlines on: the window's picture of the same frame of the
// animated 3D scene then has about every other row of what it shows darker than the picture
// of a run with another key.
TEST(HotkeyRun, ScanlineKeyChangesThePicture)
{
    if (!xvfb_available()) GTEST_SKIP() << "needs Xvfb, evilwm, xwininfo and xprop";
    Picture pictures[2];
    for (int with_key = 0; with_key < 2; ++with_key) {
        WindowedRun run(KORV_APP_TESTBUILD_SCENE3D, "scene3d.exe", with_key ? "20:key+F6;22:key-F6" : "20:key+Q;22:key-Q",
                        60, {"--renderer", "opengl"});
        ASSERT_TRUE(run.started()) << run.display->output();
        ASSERT_EQ(run.finish(), 0) << run.child->output();
        ASSERT_TRUE(load_png(run.dir.file("shot.png"), &pictures[with_key])) << run.child->output();
    }
    const Picture &plain = pictures[0], &lined = pictures[1];
    ASSERT_EQ(plain.w, lined.w);
    ASSERT_EQ(plain.h, lined.h);
    // The lit pixels above the notices at the bottom: how many the scanline picture darkens.
    long lit = 0, darker = 0;
    for (int y = 0; y < plain.h - 48; ++y)
        for (int x = 0; x < plain.w; ++x) {
            const uint8_t *a = plain.at(x, y), *b = lined.at(x, y);
            if (a[0] + a[1] + a[2] < 96) continue;
            ++lit;
            darker += b[0] + b[1] + b[2] + 24 < a[0] + a[1] + a[2];
        }
    ASSERT_GT(lit, 1000) << "the scene drew nothing";
    EXPECT_GT(darker, lit / 4) << darker << " of " << lit;
    EXPECT_LT(darker, lit * 3 / 4) << darker << " of " << lit;
}

// Ctrl+C in the window opens the drive's shell: the guest's drive has no disc ready for about
// two seconds, then the same disc is back.
TEST(HotkeyRun, DiscReinsertKeyOpensAndClosesTheDrive)
{
    if (!xvfb_available()) GTEST_SKIP() << "needs Xvfb, evilwm, xwininfo and xprop";
    WindowedRun run(KORV_APP_TESTBUILD_GPU, "gpu.exe", "40:key+Ctrl+c;42:key-c", 260,
                    {"--renderer", "software", "--disc", k_guest_dir + "/alu_disc.cue"});
    ASSERT_TRUE(run.started()) << run.display->output();
    ASSERT_EQ(run.finish(), 0) << run.child->output();
    const std::vector<std::string> rec = run.record();
    ASSERT_GE(rec.size(), 250u) << run.child->output();
    std::string drive;  // the drive's state of each frame: '1' ready, '0' not
    for (const std::string& l : rec) drive += l.substr(l.size() - 1);
    EXPECT_EQ(drive.substr(0, 40), std::string(40, '1')) << drive;
    const size_t opened = drive.find('0');
    ASSERT_NE(opened, std::string::npos) << "the drive never opened\n" << run.child->output();
    EXPECT_LE(opened, 45u) << drive;
    const size_t closed = drive.find('1', opened);
    ASSERT_NE(closed, std::string::npos) << "the disc never came back: " << drive;
    EXPECT_GE(closed - opened, 100u) << drive;
    EXPECT_LE(closed - opened, 140u) << drive;
}

// With the readout on the title shows the frame rate; F turns it off and the window's title
// is the one of before again.
TEST(HotkeyRun, FpsReadoutKeyPutsTheTitleBack)
{
    if (!xvfb_available()) GTEST_SKIP() << "needs Xvfb, evilwm, xwininfo and xprop";
    WindowedRun run(KORV_APP_TESTBUILD_GPU, "gpu.exe", "150:key+F;152:key-F", 400, {"--renderer", "software"},
                    {"PSX_FPS_TELEMETRY=1"});
    ASSERT_TRUE(run.started()) << run.display->output();
    ASSERT_TRUE(wait_until([&] { return window_titles(run.dir, *run.display).find(" fps ") != std::string::npos; }, 60))
        << window_titles(run.dir, *run.display) << run.child->output();
    ASSERT_TRUE(wait_until([&] { return run.frames() >= 170; }, 60)) << run.child->output();
    sleep_ms(1500);  // more than the readout's one-second window
    const std::string titles = window_titles(run.dir, *run.display);
    EXPECT_EQ(titles.find("fps"), std::string::npos) << titles;
    EXPECT_NE(titles.find("\"Korvinale\""), std::string::npos) << titles;
    EXPECT_EQ(run.finish(), 0) << run.child->output();
}

// SIGTERM and SIGINT while the save-state menu (F7) or a settings dialog (F1) holds the game
// end the run as they do otherwise: at once, with status 0.
TEST(HotkeyRun, SignalEndsTheRunWhileAMenuIsOpen)
{
    if (!xvfb_available()) GTEST_SKIP() << "needs Xvfb, evilwm, xwininfo and xprop";
    for (const char* key : {"F7", "F1"}) {
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(key) + " signal " + std::to_string(sig));
            WindowedRun run(KORV_APP_TESTBUILD_GPU, "gpu.exe", std::string("30:key+") + key + ";32:key-" + key, 2000,
                            {"--renderer", "software"});
            ASSERT_TRUE(run.started()) << run.display->output();
            ASSERT_TRUE(wait_until([&] { return run.frames() >= 30 || !run.child->running(); }, 60))
                << run.child->output();
            // The game stands still under the menu.
            sleep_ms(700);
            const int held_at = run.frames();
            sleep_ms(700);
            ASSERT_EQ(run.frames(), held_at) << "no menu holds the game\n" << run.child->output();
            ::kill(run.child->pid(), sig);
            EXPECT_EQ(run.child->wait_for_exit(15000), 0) << run.child->output();
        }
    }
}

}  // namespace

#endif
