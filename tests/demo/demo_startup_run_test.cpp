// What a player meets when starting the demo build as a child process: a file that is not a
// disc image ends the start with the reason, and a plain run prints nothing that reads like an
// error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "demo_release.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

ChildRun run_demo(const ScratchDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    ChildCommand c;
    c.program = KORV_DEMO_PROGRAM;
    c.args = {"--headless", "--frames", "30", "--memcard-dir", dir.file("cards")};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.cwd = dir.path;
    c.env = {"SDL_AUDIODRIVER=dummy", "KORVINALE_DEMO_OUT=" + dir.file("out")};
    c.env.insert(c.env.end(), env.begin(), env.end());
    c.timeout_ms = 60000;
    return run_child(c);
}

// A text file, random bytes, a picture and a file too short to hold a disc header: each is
// refused with what is wrong, and the start ends with status 1 before the machine runs, as
// for a missing disc (before, the run went on into a black window forever).
TEST(DemoStartup, FileThatIsNotADiscImageEndsTheStart)
{
    ScratchDir dir;
    std::string noise(200000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
    std::string text;
    while (text.size() < 60000) text += "These are my notes, not a disc.\n";
    const std::string png = read_text(std::string(KORV_DEMO_EXPECTED) + "/demo_title.png");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"notes.bin", text}, {"noise.img", noise}, {"picture.iso", png}, {"short.bin", "CD001"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        ASSERT_TRUE(write_text(dir.file(c.name), c.bytes));
        const ChildRun r = run_demo(dir, {"--disc", dir.file(c.name)});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "Not a Disc Image: No ISO9660 CD001 header was found at the standard PS1 disc "
                               "locations.\n\nThis file is not a PlayStation disc image."))
            << r.err;
        EXPECT_TRUE(has(r.err, "\n\nSelected path:\n" + dir.file(c.name) + "\n")) << r.err;
        EXPECT_FALSE(has(r.err, "will try to run it anyway")) << r.err;
        ASSERT_FALSE(lines_of(r.err).empty());
        EXPECT_EQ(lines_of(r.err).back(), "korvinale: no disc image selected; exiting.") << r.err;
        EXPECT_FALSE(has(r.out, "executing from")) << r.out;
    }
    // The demo's own disc still runs.
    const ChildRun ok = run_demo(dir, {});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(has(ok.out, "executing from")) << ok.out;
}

// Whether this machine has a sound card the ALSA library could open.
bool has_sound_card()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/snd", ec))
        if (e.path().filename().string().rfind("pcmC", 0) == 0) return true;
    return false;
}

// A window run on a machine without a sound device and without a sound server, with no audio
// driver named: the one line that says the run is silent, and none of the sound libraries'
// probing noise.
TEST(DemoStartup, NoSoundDeviceIsOneLine)
{
    if (!on_path("xvfb-run")) GTEST_SKIP() << "no xvfb-run";
    if (has_sound_card()) GTEST_SKIP() << "this machine has a sound card";
    ScratchDir dir;
    ChildCommand c;
    c.program = "/usr/bin/env";
    c.args = {"xvfb-run", "-a", "-s", "-screen 0 1280x720x24", KORV_DEMO_PROGRAM, "--hidden-window", "--frames", "20",
              "--memcard-dir", dir.file("cards")};
    c.cwd = dir.path;
    // No driver named, no server to reach.
    c.env = {"SDL_AUDIODRIVER=", "PULSE_SERVER=unix:" + dir.file("no-pulse"), "PIPEWIRE_REMOTE=" + dir.file("no-pw"),
             "XDG_RUNTIME_DIR=" + dir.path, "PSX_HEADLESS=", "SDL_VIDEODRIVER="};
    c.timeout_ms = 90000;
    const ChildRun r = run_child(c);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string all = r.out + r.err;
    EXPECT_TRUE(has(all, "korvinale: no audio device (cannot start audio: no sound server or sound device found (tried "))
        << all;
    EXPECT_TRUE(has(all, "); running without sound\n")) << all;
    EXPECT_FALSE(has(r.err, "ALSA lib")) << r.err;
    EXPECT_FALSE(has(r.err, "couldn't open play stream")) << r.err;
}

// A misspelt key in each of the three files a player edits: one line each, naming the file and
// the key, and the run goes on; the demo's own files give none.
TEST(DemoStartup, MisspeltKeysAreNamedOnce)
{
    ScratchDir dir;
    const std::string release = dir.file("release");
    ASSERT_TRUE(copy_demo_release(KORV_DEMO_PROGRAM, release));
    const ChildRun clean = run_demo(dir, {});
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_FALSE(has(clean.err, "unknown key")) << clean.err;

    ASSERT_TRUE(write_text(release + "/settings.toml", "[video]\nsupersamplng = 2\nrenderer = \"software\"\n"));
    ASSERT_TRUE(write_text(release + "/game.toml", read_text(release + "/game.toml") + "\n[runtime]\noverlay_cach = true\n"));
    ASSERT_TRUE(write_text(release + "/lumivar-port.ini", read_text(release + "/lumivar-port.ini") + "widht=800\n"));
    ChildCommand c;
    c.program = release + "/korvinale";
    c.args = {"--headless", "--frames", "30", "--memcard-dir", dir.file("cards")};
    c.cwd = dir.path;
    c.env = {"SDL_AUDIODRIVER=dummy", "KORVINALE_DEMO_OUT=" + dir.file("out")};
    c.timeout_ms = 60000;
    const ChildRun r = run_child(c);
    ASSERT_EQ(r.status, 0) << r.err;
    const struct {
        std::string file, key;
    } expected[] = {{release + "/settings.toml", "video.supersamplng"},
                    {release + "/game.toml", "runtime.overlay_cach"},
                    {release + "/lumivar-port.ini", "widht"}};
    for (const auto& e : expected) {
        const std::string line = "korvinale: " + e.file + ": unknown key '" + e.key + "' (ignored)\n";
        EXPECT_TRUE(has(r.err, line)) << line << r.err;
        EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << "said more than once\n" << r.err;
    }
    size_t lines = 0;
    for (const std::string& l : lines_of(r.err)) lines += l.find("unknown key") != std::string::npos;
    EXPECT_EQ(lines, 3u) << r.err;
    EXPECT_TRUE(has(r.out, "executing from")) << "the run goes on";
}

} // namespace

#endif  // KORV_DEMO_PROGRAM
