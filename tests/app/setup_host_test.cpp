// The build's own program (the first-run setup host in a build without a translated tree), run
// as a child process as a user would: marker lines, the information modes, refused options and
// the setup host's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "child_process.h"

namespace {

struct RunResult {
    int status;
    std::string output;
};

std::string program_path() { return std::string(KORV_TEST_BINARY_DIR) + "/../bin/korvinale"; }

// Runs the build's program in a scratch folder with the arguments (words separated by single
// spaces), bounded in time like every child run; its standard output followed by its standard
// error.
RunResult run_program(const std::string& args)
{
    ScratchDir dir;
    ChildCommand c;
    c.program = program_path();
    for (size_t at = 0; at < args.size();) {
        const size_t end = std::min(args.find(' ', at), args.size());
        c.args.push_back(args.substr(at, end - at));
        at = end + 1;
    }
    c.cwd = dir.path;
    c.timeout_ms = 60000;
    const ChildRun run = run_child(c);
    return RunResult{run.status, run.out + run.err};
}

// The program copied into a scratch folder, so that a port INI beside it is its own.
struct CopiedProgram {
    ScratchDir dir;
    std::string exe;
    CopiedProgram() : exe(dir.file("korvinale")) { EXPECT_TRUE(copy_file(program_path(), exe, true)); }
    ChildRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        ChildCommand s;
        s.program = exe;
        s.args = args;
        s.cwd = dir.path;
        s.env = env;
        return run_child(s);
    }
};

const char k_marker_prefix[] = "PS1_LUMIVAR_BUILD:";

// Whether bin/korvinale is the setup host: a build with a translated tree of the user's
// (KORV_BIOS_IMAGE and KORV_GAME_TOML, or KORV_GENERATED_DIR) makes the user's program instead.
#ifdef KORV_APP_SETUP_HOST
constexpr bool k_setup_host = true;
#else
constexpr bool k_setup_host = false;
#endif

} // namespace

TEST(SetupHost, RuntimeInfoPrintsOnlyTheBuildMarker)
{
    RunResult r = run_program("--lumivar-runtime-info");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.output.rfind("PS1_LUMIVAR_BUILD:", 0), 0u) << r.output;
    EXPECT_EQ(r.output.size(), std::string("PS1_LUMIVAR_BUILD:").size() + 64 + 1);
}

TEST(SetupHost, BuildMarkerCarriesTheConfiguredBuildHash)
{
    RunResult r = run_program("--lumivar-runtime-info");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, std::string(k_marker_prefix) + KORV_APP_EXPECTED_BUILD_HASH + "\n");
    // Configured from a git checkout: the hash identifies the commit, it is never the zeros of
    // an unidentified build.
    EXPECT_NE(std::string(KORV_APP_EXPECTED_BUILD_HASH), std::string(64, '0'));
}

TEST(SetupHost, WithoutTranslatedCodeExplainsAndExitsWithOne)
{
    if (!k_setup_host) GTEST_SKIP() << "this build's program has a translated tree: it is no setup host";
    RunResult r = run_program("--headless");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("PS1_PGXP_HOOKS:1"), std::string::npos);
    EXPECT_NE(r.output.find("This executable is the first-run setup host"), std::string::npos);
    EXPECT_NE(r.output.find("korvinale: no BIOS selected; exiting."), std::string::npos);
}

TEST(SetupHost, RuntimeInfoAnywhereAfterTheNameSkipsThePortIni)
{
    CopiedProgram p;
    // A port INI that would change the environment: the mode must stop before reading it.
    ASSERT_TRUE(write_text(p.dir.file("lumivar-port.ini"), "fill=7\n"));
    const ChildRun r = p.run({"--headless", "--lumivar-runtime-info", "x"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].rfind(k_marker_prefix, 0), 0u);
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(SetupHost, MarkerLinesComeFirstInOrder)
{
    CopiedProgram p;
    const ChildRun r = p.run({"--headless"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> out = lines_of(r.out), err = lines_of(r.err);
    ASSERT_GE(out.size(), 3u) << r.out;
    EXPECT_EQ(out[0].rfind(k_marker_prefix, 0), 0u);
    EXPECT_EQ(out[0].size(), sizeof k_marker_prefix - 1 + 64);
    EXPECT_EQ(out[1], "PS1_PGXP_HOOKS:1");
    EXPECT_EQ(out[2], "PS1_NATIVE_SETTINGS:1");
    ASSERT_GE(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], "korvinale: main() entered");
    EXPECT_EQ(err[1].rfind("korvinale: execution=ENHANCED identity=", 0), 0u) << err[1];
    EXPECT_EQ(err[1].size(), std::string("korvinale: execution=ENHANCED identity=").size() + 64);
    EXPECT_EQ(err.back(), "korvinale: no BIOS selected; exiting.");
}

TEST(SetupHost, MessageNamesTheTranslatorNotALauncher)
{
    if (!k_setup_host) GTEST_SKIP() << "this build's program has a translated tree: it is no setup host";
    CopiedProgram p;
    const ChildRun r = p.run({"--headless"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Setup host \xE2\x80\x94 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("korv_recompiler"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-DKORV_BIOS_IMAGE="), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("launcher"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".exe"), std::string::npos) << r.err;
}

TEST(SetupHost, HeadlessFromTheEnvironmentAndLauncherOptionsAreAccepted)
{
    if (!k_setup_host) GTEST_SKIP() << "this build's program has a translated tree: it is no setup host";
    CopiedProgram p;
    // The launchers' options change nothing, and PSX_HEADLESS=1 makes the run headless: the
    // program reaches the setup host's refusal.
    const ChildRun r = p.run({"--launcher", "--no-launcher"}, {"PSX_HEADLESS=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("first-run setup host"), std::string::npos) << r.err;
}

// An unknown option, or an option without its value, stops start-up before anything else
// happens, with a line that names it and where the options are listed.
TEST(SetupHost, UnknownOptionsAndMissingValuesStopStartUp)
{
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"--headless", "--foo"}, "korvinale: unknown option --foo; korvinale --help lists the options"},
        {{"--headless", "--renderer"}, "korvinale: --renderer needs a value (NAME); korvinale --help lists the options"},
        {{"--headless", "--frames", "-3"}, "korvinale: --frames expects a whole number from 1 to 2147483647, not \"-3\""},
    };
    CopiedProgram p;
    for (const auto& c : cases) {
        const ChildRun r = p.run(c.args);
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_NE(r.err.find(std::string(c.line) + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("first-run setup host"), std::string::npos) << "start-up went on: " << r.err;
        EXPECT_EQ(r.err.find("no BIOS selected"), std::string::npos) << "start-up went on: " << r.err;
    }
}

// --help lists the options on standard output and ends the program before anything else.
TEST(SetupHost, HelpPrintsTheOptionsAndExits)
{
    CopiedProgram p;
    for (const char* word : {"--help", "-h"}) {
        const ChildRun r = p.run({"--headless", word, "--foo"});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out.rfind("Usage: korvinale [options] [BIOS]\n", 0), 0u) << r.out;
        for (const char* option : {"--bios PATH", "--bios-console", "--frames N", "--screenshot PATH", "--help"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        EXPECT_EQ(r.out.find(k_marker_prefix), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "") << r.err;
    }
}

TEST(SetupHost, PositionalBiosAfterASelectedOneIsReported)
{
    CopiedProgram p;
    const ChildRun r = p.run({"--headless", "--bios", "a.bin", "b.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("korvinale: ignoring unexpected positional argument after BIOS selection: b.bin"),
              std::string::npos)
        << r.err;
}

// Integer options are whole numbers in range; anything else stops start-up with a line that
// names the option and the text.
TEST(SetupHost, BadIntegerOptionsStopStartUp)
{
    struct Case {
        const char* option;
        const char* value;
    } cases[] = {
        {"--net-slot", "abc"},          {"--net-slot", "3x"},           {"--net-delay", "99999999999"},
        {"--net-input-player", "-1"},   {"--net-session-id", "-1"},     {"--net-session-id", "4294967296"},
        {"--net-delay", ""},
    };
    CopiedProgram p;
    for (const Case& c : cases) {
        const ChildRun r = p.run({"--headless", c.option, c.value});
        EXPECT_EQ(r.status, 1) << c.option << " " << c.value;
        const std::string want = std::string("korvinale: ") + c.option + " expects a whole number from ";
        EXPECT_NE(r.err.find(want), std::string::npos) << c.option << " " << c.value << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string("not \"") + c.value + "\""), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("first-run setup host"), std::string::npos) << "start-up went on: " << r.err;
    }
}

TEST(SetupHost, GoodIntegerOptionsAreAccepted)
{
    if (!k_setup_host) GTEST_SKIP() << "this build's program has a translated tree: it is no setup host";
    CopiedProgram p;
    const ChildRun r = p.run({"--headless", "--net-slot", "2", "--net-session-id", "4294967295", "--net-delay", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("expects a whole number"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("first-run setup host"), std::string::npos) << r.err;
}

TEST(SetupHost, SettingsInfoPrintsThePortIniAfterItBecameEnvironment)
{
    CopiedProgram p;
    ASSERT_TRUE(write_text(p.dir.file("lumivar-port.ini"), "width=1280\r\naspect=16:9\n#fill=0\nfill=2\n"));
    const ChildRun r = p.run({"--lumivar-settings-info"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[2], "PS1_NATIVE_SETTINGS:1");
    EXPECT_EQ(lines[3], "aspect=16:9");
    EXPECT_EQ(lines[4], "fill=2");
    EXPECT_EQ(lines[5], "width=1280");
    EXPECT_EQ(lines[6], "effective_fill=2");
}

TEST(SetupHost, SettingsInfoWithoutAPortIniShowsTheDefaultFill)
{
    CopiedProgram p;
    const ChildRun r = p.run({"--lumivar-settings-info"}, {"PS1_LUMIVAR_FILL_SCREEN="});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // Set but empty in the process environment: kept, because the INI did not set it.
    EXPECT_EQ(lines[3], "effective_fill=");
    const ChildRun unset = p.run({"--lumivar-settings-info"});
    EXPECT_EQ(lines_of(unset.out).back(), "effective_fill=1") << unset.out;
}

TEST(SetupHost, ModPluginAuditWithoutManifestsFails)
{
    CopiedProgram p;
    const ChildRun none = p.run({"--audit-mod-plugins"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("mod plugin audit: 0 manifest(s), 0 declared id(s), 6 registered id(s)"),
              std::string::npos)
        << none.out;
    EXPECT_EQ(lines_of(none.out).back(), "mod plugin audit: FAIL");
    // Folders end at the next "--" word: only a.toml is audited (and refused: not a folder).
    const ChildRun one = p.run({"--audit-mod-plugins", "a.toml", "--x", "b.toml"});
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.out.find("  manifest error: a.toml: not a directory"), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("b.toml"), std::string::npos) << one.out;
}

// The configuration steps come before the BIOS step, so the setup host shows their refusals.
TEST(SetupHost, GameConfigThatFailsToLoadStopsStartUp)
{
    CopiedProgram p;
    ASSERT_TRUE(write_text(p.dir.file("bad.toml"), "[game\nname="));
    const ChildRun r = p.run({"--headless", "--game", "bad.toml"});
    EXPECT_EQ(r.status, 1);
    const std::string last = lines_of(r.err).back();
    // The message names the file (absolute) and the loader's reason; the program goes no further.
    EXPECT_EQ(r.err.find("korvinale: failed to load --game " + p.dir.file("bad.toml") + ": "), r.err.rfind("korvinale: failed"))
        << r.err;
    EXPECT_NE(r.err.find("korvinale: failed to load --game " + p.dir.file("bad.toml") + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("first-run setup host"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no BIOS selected"), std::string::npos) << r.err;
}

TEST(SetupHost, GameConfigBesideTheProgramIsFoundAndNeedsADisc)
{
    CopiedProgram p;
    ASSERT_TRUE(copy_file(std::string(KORV_TEST_BINARY_DIR) + "/guest/alu.exe", p.dir.file("alu.exe")));
    ASSERT_TRUE(write_text(p.dir.file("game.toml"), "[game]\nname = \"ALU\"\nid = \"KORV-1\"\nexe = \"" +
                                                        p.dir.file("alu.exe") + "\"\n[recompiler]\nseeds = \"s.txt\"\n"));
    ScratchDir elsewhere;  // run from another folder: game.toml is found beside the program
    ChildCommand s;
    s.program = p.exe;
    s.args = {"--headless"};
    s.cwd = elsewhere.path;
    const ChildRun r = run_child(s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.err).back(), "korvinale: no disc image selected; exiting.") << r.err;
    // With a readable disc named on the command line the run goes on to the BIOS step.
    s.args = {"--headless", "--disc", std::string(KORV_TEST_BINARY_DIR) + "/guest/alu_disc.cue"};
    const ChildRun with_disc = run_child(s);
    EXPECT_EQ(with_disc.status, 1);
    EXPECT_EQ(lines_of(with_disc.err).back(), "korvinale: no BIOS selected; exiting.") << with_disc.err;
}

TEST(SetupHost, MissingGameConfigIsReportedAndTheRunGoesOn)
{
    CopiedProgram p;
    const ChildRun r = p.run({"--headless", "--game", "missing.toml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("korvinale: --game missing.toml not found; running without a game configuration\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lines_of(r.err).back(), "korvinale: no BIOS selected; exiting.");
}

TEST(SetupHost, StateFolderThatCannotBeCreatedStopsStartUp)
{
    CopiedProgram p;
    ASSERT_TRUE(write_text(p.dir.file("plain-file"), "x"));
    const ChildRun r = p.run({"--headless", "--memcard-dir", "plain-file/cards"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.err).back().rfind("korvinale: cannot create --memcard-dir " + p.dir.file("plain-file/cards") + ": ", 0),
              0u)
        << r.err;
    // A folder that can be made is made, relative to the program's folder.
    const ChildRun ok = p.run({"--headless", "--memcard-dir", "cards/one"});
    EXPECT_EQ(lines_of(ok.err).back(), "korvinale: no BIOS selected; exiting.") << ok.err;
    EXPECT_TRUE(std::filesystem::is_directory(p.dir.file("cards/one")));
    // Said once, though the option is resolved again after the mod plan.
    const std::string said = "korvinale: CLI writable-state directory = " + p.dir.file("cards/one") + "\n";
    const size_t at = ok.out.find(said);
    EXPECT_NE(at, std::string::npos) << ok.out;
    EXPECT_EQ(ok.out.find(said, at + 1), std::string::npos) << ok.out;
}

// A disc that game.toml names but that is not there is reported as missing, with the path
// looked at and the folder game.toml's relative paths are taken from (its project root: here
// the program's folder, marked by a .gitignore), not as a prompt that cannot be shown.
TEST(SetupHost, DiscNamedInGameConfigThatIsMissingIsReportedWithWhereItWasLooked)
{
    CopiedProgram p;
    ASSERT_TRUE(write_text(p.dir.file(".gitignore"), "cards/\n"));
    ASSERT_TRUE(copy_file(std::string(KORV_TEST_BINARY_DIR) + "/guest/alu.exe", p.dir.file("alu.exe")));
    ASSERT_TRUE(write_text(p.dir.file("game.toml"), "[game]\nname = \"ALU\"\nid = \"KORV-1\"\nexe = \"alu.exe\"\n"
                                                    "disc = \"discs/alu.cue\"\n[recompiler]\nseeds = \"s.txt\"\n"));
    const ChildRun r = p.run({"--headless"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Disc Image Not Found: The disc image named in " + p.dir.file("game.toml") + " does not exist:\n" +
                         p.dir.file("discs/alu.cue") + "\n\nRelative paths in game.toml are taken from its project root, " +
                         p.dir.path + " (the nearest folder at or above game.toml that holds .gitignore, .git or "
                         "CMakeLists.txt, else game.toml's own folder).\n\nCorrect the path, or give the image with --disc PATH.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lines_of(r.err).back(), "korvinale: no disc image selected; exiting.") << r.err;
    // Once it is there, the run goes on to the BIOS step.
    std::filesystem::create_directories(p.dir.file("discs"));
    for (const char* f : {"alu_disc.cue", "alu_disc.bin"})
        ASSERT_TRUE(copy_file(std::string(KORV_TEST_BINARY_DIR) + "/guest/" + f, p.dir.file(std::string("discs/") + f)));
    ASSERT_TRUE(write_text(p.dir.file("game.toml"), "[game]\nname = \"ALU\"\nid = \"KORV-1\"\nexe = \"alu.exe\"\n"
                                                    "disc = \"discs/alu_disc.cue\"\n[recompiler]\nseeds = \"s.txt\"\n"));
    const ChildRun found = p.run({"--headless"});
    EXPECT_EQ(found.err.find("Disc Image Not Found"), std::string::npos) << found.err;
    EXPECT_EQ(lines_of(found.err).back(), "korvinale: no BIOS selected; exiting.") << found.err;
}

// A CUE sheet that does not describe its file is refused with the line and the cause, not with
// a hint about FILE lines; a sheet with lines that leave part of the disc out is warned about
// with each line, and the run goes on.
TEST(SetupHost, CueSheetFaultsAreNamedWithTheirLine)
{
    CopiedProgram p;
    ASSERT_TRUE(copy_file(std::string(KORV_TEST_BINARY_DIR) + "/guest/alu_disc.bin", p.dir.file("alu.bin")));
    ASSERT_TRUE(write_text(p.dir.file("mode1.cue"), "FILE \"alu.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"));
    const ChildRun refused = p.run({"--headless", "--disc", "mode1.cue"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Disc Image Refused: The cue sheet does not describe its files, so the disc cannot be "
                               "read:\nline 2: TRACK 01 declares 2048-byte sectors, but alu.bin holds raw 2352-byte "
                               "sectors (it starts with a sector sync): the type should be MODE1/2352 or MODE2/2352\n"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("FILE line"), std::string::npos) << refused.err;
    EXPECT_EQ(lines_of(refused.err).back(), "korvinale: no BIOS selected; exiting.") << refused.err;
    ASSERT_TRUE(write_text(p.dir.file("short.cue"), "FILE \"alu.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                                    "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n  TRACK 03 AUDIO\n"));
    const ChildRun warned = p.run({"--headless", "--disc", "short.cue"});
    EXPECT_NE(warned.err.find("Disc Image Warning: The cue sheet has lines that leave part of the disc out:\nline 4: "
                              "TRACK 02 starts at 00:10:00, past the end of alu.bin"),
              std::string::npos)
        << warned.err;
    EXPECT_NE(warned.err.find("line 6: TRACK 03 has no INDEX 01 line: the track is left out\n"), std::string::npos)
        << warned.err;
    EXPECT_EQ(lines_of(warned.err).back(), "korvinale: no BIOS selected; exiting.") << warned.err;
}

// game.toml's id is optional, but without it the disc's game ID goes unchecked: start-up says so.
TEST(SetupHost, GameConfigWithoutAnIdSaysTheDiscIsNotChecked)
{
    CopiedProgram p;
    ASSERT_TRUE(copy_file(std::string(KORV_TEST_BINARY_DIR) + "/guest/alu.exe", p.dir.file("alu.exe")));
    ASSERT_TRUE(write_text(p.dir.file("game.toml"), "[game]\nname = \"ALU\"\nexe = \"" + p.dir.file("alu.exe") +
                                                        "\"\n[recompiler]\nseeds = \"s.txt\"\n"));
    const ChildRun r = p.run({"--headless", "--disc", std::string(KORV_TEST_BINARY_DIR) + "/guest/alu_disc.cue"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("korvinale: " + p.dir.file("game.toml") + " names no [game] id: the disc's game ID is not checked\n"),
              std::string::npos)
        << r.err;
    ASSERT_TRUE(write_text(p.dir.file("game.toml"), "[game]\nname = \"ALU\"\nid = \"KORV-1\"\nexe = \"" +
                                                        p.dir.file("alu.exe") + "\"\n[recompiler]\nseeds = \"s.txt\"\n"));
    const ChildRun with_id = p.run({"--headless", "--disc", std::string(KORV_TEST_BINARY_DIR) + "/guest/alu_disc.cue"});
    EXPECT_EQ(with_id.err.find("names no [game] id"), std::string::npos) << with_id.err;
}

// A relative --memcard-dir is the user's folder, typed in the working folder: it is made there,
// not beside the program. One named in settings.toml stays beside the program.
TEST(SetupHost, RelativeStateFolderOfTheCommandLineIsTakenFromTheWorkingFolder)
{
    CopiedProgram p;
    ScratchDir work;
    ChildCommand s;
    s.program = p.exe;
    s.args = {"--headless", "--memcard-dir", "my/cards"};
    s.cwd = work.path;
    const ChildRun r = run_child(s);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(work.file("my/cards"))) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(p.dir.file("my"))) << r.out;
    EXPECT_NE(r.out.find("korvinale: CLI writable-state directory = " + work.file("my/cards") + "\n"), std::string::npos)
        << r.out;
    ASSERT_TRUE(write_text(p.dir.file("settings.toml"), "[memcard]\ndir = \"saves\"\n"));
    s.args = {"--headless"};
    EXPECT_EQ(run_child(s).status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(p.dir.file("saves")));
    EXPECT_FALSE(std::filesystem::exists(work.file("saves")));
}

TEST(SetupHost, GameConfigIsFoundInAnAncestorOfTheProgramsFolder)
{
    ScratchDir root;
    std::filesystem::create_directories(root.file("a/b"));
    const std::string exe = root.file("a/b/korvinale");
    ASSERT_TRUE(copy_file(program_path(), exe, true));
    // Unreadable on purpose: the refusal names the file that was found.
    ASSERT_TRUE(write_text(root.file("game.toml"), "[game\n"));
    ScratchDir elsewhere;
    ChildCommand s;
    s.program = exe;
    s.args = {"--headless"};
    s.cwd = elsewhere.path;
    const ChildRun r = run_child(s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("korvinale: failed to load --game " + root.file("game.toml") + ": "), std::string::npos)
        << r.err;
}

TEST(SetupHost, BrokenSettingsFileIsSetAsideAndStartUpGoesOn)
{
    if (!k_setup_host) GTEST_SKIP() << "this build's program has a translated tree: it is no setup host";
    CopiedProgram p;
    ASSERT_TRUE(write_text(p.dir.file("settings.toml"), "[video\nrenderer = "));
    const ChildRun r = p.run({"--headless"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Settings file ignored: "), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(p.dir.file("settings.toml.bad")));
    EXPECT_FALSE(std::filesystem::exists(p.dir.file("settings.toml")));
    EXPECT_NE(r.err.find("first-run setup host"), std::string::npos) << r.err;
}

TEST(SetupHost, SettingsChooseTheStateFolderUnlessTheCommandLineDoes)
{
    CopiedProgram p;
    ASSERT_TRUE(write_text(p.dir.file("settings.toml"), "[memcard]\ndir = \"saves/cards\"\n"));
    EXPECT_EQ(p.run({"--headless"}).status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(p.dir.file("saves/cards")));
    EXPECT_EQ(p.run({"--headless", "--memcard-dir", "mine"}).status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(p.dir.file("mine")));
}

TEST(SetupHost, PersistentGameOptionsAreArmedBesideTheStateFolder)
{
    CopiedProgram p;
    ASSERT_TRUE(copy_file(std::string(KORV_TEST_BINARY_DIR) + "/guest/alu.exe", p.dir.file("alu.exe")));
    ASSERT_TRUE(write_text(p.dir.file("game.toml"), "[game]\nname = \"ALU\"\nid = \"KORV-1\"\nexe = \"" +
                                                        p.dir.file("alu.exe") + "\"\n[recompiler]\nseeds = \"s.txt\"\n"));
    ASSERT_TRUE(write_text(p.dir.file("game_options.toml"),
                           "[[option]]\nname = \"volume\"\naddr = \"0x80012000\"\nsize = 1\n"
                           "[[option]]\nname = \"mode\"\naddr = \"0x80012002\"\nsize = 2\nmax = 3\n"));
    const ChildRun r = p.run({"--headless", "--disc", std::string(KORV_TEST_BINARY_DIR) + "/guest/alu_disc.cue", "--memcard-dir", "saves"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("korvinale: game options persistence armed (2 field(s)) -> " + p.dir.file("saves/KORV-1.options") +
                         "\n"),
              std::string::npos)
        << r.out << r.err;
    // A broken file is reported and start-up goes on.
    ASSERT_TRUE(write_text(p.dir.file("game_options.toml"), "[[option]]\nname = \"bad\"\naddr = \"0x80012000\"\nsize = 4\n"));
    const ChildRun bad = p.run({"--headless", "--disc", std::string(KORV_TEST_BINARY_DIR) + "/guest/alu_disc.cue"});
    EXPECT_NE(bad.err.find("korvinale: game_options.toml ignored: "), std::string::npos) << bad.err;
    EXPECT_EQ(lines_of(bad.err).back(), "korvinale: no BIOS selected; exiting.");
}
