// Choosing the disc and the BIOS on a system without a file dialog, as a user meets it: the
// test build with a game.toml, run as a child process. A windowed run that has neither says
// how to name one (not the headless wording); a disc named on the command line that the run
// starts with is remembered, and the next start without it finds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

#ifdef KORV_APP_TESTBUILD

namespace {

const std::string k_guest_dir = KORV_APP_GUEST_DIR;

struct Folder {
    ScratchDir dir;
    Folder()
    {
        EXPECT_TRUE(copy_file(KORV_APP_TESTBUILD, dir.file("korvinale"), true));
        std::filesystem::create_directories(dir.file("bios"));
        EXPECT_TRUE(copy_file(k_guest_dir + "/testbios.rom", dir.file("bios/openbios.bin")));
        EXPECT_TRUE(write_text(dir.file("game.toml"), "[game]\nname = \"ALU Test\"\nid = \"KORV-ALU\"\nexe = \"" +
                                                          k_guest_dir + "/alu.exe\"\n[recompiler]\nseeds = \"s.txt\"\n"));
    }
    // A run of the program: headless, or in a hidden window on an X server of its own.
    ChildRun run(bool windowed, const std::vector<std::string>& args) const
    {
        ChildCommand c;
        c.program = dir.file("korvinale");
        c.args = args;
        if (windowed) {
            c.program = "/usr/bin/env";
            c.args = {"xvfb-run", "-a", "-s", "-screen 0 1280x720x24", dir.file("korvinale"), "--hidden-window"};
            c.args.insert(c.args.end(), args.begin(), args.end());
        } else {
            c.args.insert(c.args.begin(), "--headless");
        }
        c.cwd = dir.path;
        c.env = {"KORVINALE_EXPANSION_EXE=" + k_guest_dir + "/alu.exe", "SDL_AUDIODRIVER=dummy", "PSX_HEADLESS=",
                 "PSX_EXIT_HALT=", "PSX_BIOS_HLE="};
        if (!windowed) c.env.insert(c.env.end(), {"DISPLAY=", "SDL_VIDEODRIVER=korvinale-no-video"});
        return run_child(c);
    }
};

// Without a disc a windowed run says, on standard error (and in a box for a user), where the
// dialog would open, how to name the disc; the headless wording stays for headless runs.
TEST(StartChoice, WindowedRunWithoutADiscSaysHowToNameOne)
{
    if (!on_path("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    Folder f;
    const ChildRun windowed = f.run(true, {});
    EXPECT_EQ(windowed.status, 1) << windowed.err;
    EXPECT_NE(windowed.err.find("Select ALU Test disc image (.cue / .bin / .img / .iso / .car / .chd): There is no file "
                                "dialog on this system to choose it with. Give it on the command line:\n  korvinale "
                                "--disc /path/to/file\n"),
              std::string::npos)
        << windowed.err;
    EXPECT_EQ(windowed.err.find("headless"), std::string::npos) << windowed.err;
    EXPECT_EQ(lines_of(windowed.err).back(), "korvinale: no disc image selected; exiting.");
    const ChildRun headless = f.run(false, {});
    EXPECT_EQ(headless.status, 1);
    EXPECT_NE(headless.err.find("korvinale: headless \xE2\x80\x94 cannot prompt for 'Select ALU Test disc image"),
              std::string::npos)
        << headless.err;
}

// A disc given with --disc that the run starts with goes into disc.cfg; the next start
// without --disc runs on it. A disc that cannot be used is not remembered.
TEST(StartChoice, DiscNamedOnTheCommandLineIsRememberedForTheNextStart)
{
    Folder f;
    const ChildRun refused = f.run(false, {"--disc", f.dir.file("absent.cue")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("disc.cfg")));
    const std::string disc = k_guest_dir + "/alu_disc.cue";
    const ChildRun first = f.run(false, {"--disc", disc});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(read_text(f.dir.file("disc.cfg")), disc + "\n");
    const ChildRun next = f.run(false, {});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.find("no disc image selected"), std::string::npos) << next.err;
}

}  // namespace

#endif
