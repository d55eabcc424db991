// Choosing the disc and the BIOS on a system without a file dialog, as a user meets it: the
// test build with a game.toml, run as a child process. A windowed run that has neither says
// how to name one (not the headless wording); a disc named on the command line that the run
// starts with is remembered, and the next start without it finds it; a game's second disc
// saves apart from its first; the notes of the disc path's resolution reach the user.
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
    ChildRun run(bool windowed, const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) const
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
        c.env.insert(c.env.end(), extra_env.begin(), extra_env.end());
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

// A game of two discs booted on disc 2 saves into disc 2's slot files, so that disc 1's are
// never overwritten.
TEST(StartChoice, SecondDiscOfAGameSavesIntoItsOwnSlots)
{
    Folder f;
    std::filesystem::create_directories(f.dir.file("discs"));
    for (const char* n : {"1", "2"}) {
        const std::string name = std::string("alu (disc ") + n + ")";
        ASSERT_TRUE(copy_file(k_guest_dir + "/alu_disc.bin", f.dir.file("discs/" + name + ".bin")));
        ASSERT_TRUE(write_text(f.dir.file("discs/" + name + ".cue"),
                               "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
    }
    ASSERT_TRUE(write_text(f.dir.file("game.toml"), "[game]\nname = \"ALU Test\"\nid = \"KORV-ALU\"\nexe = \"" + k_guest_dir +
                                                        "/alu.exe\"\ndiscs = [\"discs/alu (disc 1).cue\", \"discs/alu "
                                                        "(disc 2).cue\"]\n[recompiler]\nseeds = \"s.txt\"\n"));
    const ChildRun r = f.run(false, {"--memcard-dir", f.dir.file("states"), "--disc", f.dir.file("discs/alu (disc 2).cue")},
                             {"KORVINALE_TEST_STOP=frames:90", "KORVINALE_TEST_INPUT=30:save=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> states;
    for (const auto& e : std::filesystem::recursive_directory_iterator(f.dir.file("states")))
        if (e.path().extension() == ".pst") states.push_back(e.path().filename().string());
    ASSERT_EQ(states.size(), 1u) << r.out << r.err;
    EXPECT_NE(states[0].find("_disc2_slot00.pst"), std::string::npos) << states[0];
}

// What the resolution of a chosen disc path notes reaches the user: the data track's BIN of
// a two-track dump mounts its complete sheet, and says so; a sheet whose audio track file is
// missing mounts its data track and warns that the CD audio is gone.
TEST(StartChoice, DiscPathNotesReachTheUser)
{
    Folder f;
    std::filesystem::create_directories(f.dir.file("dump"));
    ASSERT_TRUE(copy_file(k_guest_dir + "/alu_disc.bin", f.dir.file("dump/game.bin")));
    ASSERT_TRUE(write_text(f.dir.file("dump/audio.bin"), std::string(2352 * 75, '\0')));
    ASSERT_TRUE(write_text(f.dir.file("dump/game.cue"), "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 "
                                                        "00:00:00\nFILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    "
                                                        "INDEX 01 00:00:00\n"));
    const ChildRun substituted = f.run(false, {"--disc", f.dir.file("dump/game.bin")});
    EXPECT_EQ(substituted.status, 0) << substituted.err;
    EXPECT_NE(substituted.out.find("korvinale: Mounting \"game.cue\" instead of \"game.bin\" so the disc's 2 tracks "
                                   "(including CD audio) are available.\n"),
              std::string::npos)
        << substituted.out;
    std::filesystem::remove(f.dir.file("dump/audio.bin"));
    const ChildRun fallback = f.run(false, {"--disc", f.dir.file("dump/game.cue")});
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    EXPECT_NE(fallback.err.find("Disc Audio Tracks Unavailable: The cue sheet \"game.cue\" does not resolve to a usable "
                                "BINARY payload; falling back to \"game.bin\". CD audio tracks described by the cue will "
                                "not be available.\n"),
              std::string::npos)
        << fallback.err;
}

}  // namespace

#endif
