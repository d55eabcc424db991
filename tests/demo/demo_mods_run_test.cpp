// The demo run with a mod package in its mods folder, as a user installs one: the package made
// at build time (demo/mkmod.py) patches the demo's heading in RAM at the executable's entry and
// a console line of DEMO.EXE on the disc, which the BIOS then reads through the drive. A run
// without the package shows neither; a package whose guards do not match the demo leaves the
// stock game running with a message. The package also adds MODNOTE.TXT to the disc, which the
// demo's host reads through disc file access and prints. Disc file access reads the patched
// file too. The demo-probe package switches on the demo build's probe extension, whose guest
// hooks run in the interpreted game and report through the mod counters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "demo_release.h"
#include "mods/mods.h"
#include "picture.h"

#if defined(KORV_DEMO_PROGRAM) && defined(KORV_DEMO_MOD)

namespace {

namespace fs = std::filesystem;

const char* const k_script = "60:pad+start;62:pad-start";
constexpr int k_frames = 130;
const std::string k_manifest = "/mods/installed/demo-retitle/1.0.0/manifest.toml";

// The demo's folder copied to dir/release with the mod package as its mods folder (when
// `with_mod`); returns the program's path.
std::string release_with_mod(const ScratchDir& dir, bool with_mod)
{
    const std::string to = dir.file("release");
    EXPECT_TRUE(copy_demo_release(KORV_DEMO_PROGRAM, to));
    if (with_mod) fs::copy(KORV_DEMO_MOD, to + "/mods", fs::copy_options::recursive);
    return to + "/korvinale";
}

struct ModRun {
    ChildRun child;
    Picture shot;
};

ModRun run(const ScratchDir& dir, const std::string& program, bool interpreted = false)
{
    ChildCommand c;
    c.program = program;
    c.args = {"--headless", "--memcard-dir", dir.file("cards")};
    c.cwd = dir.path;
    c.env = {"KORVINALE_DEMO_FRAMES=" + std::to_string(k_frames), "KORVINALE_DEMO_OUT=" + dir.file("out"),
             std::string("KORVINALE_TEST_INPUT=") + k_script, "SDL_AUDIODRIVER=dummy"};
    if (interpreted) {
        // The game's code interpreted, so that every guest function entry reaches the hook
        // runtime (translated code calls translated code directly).
        c.env.push_back("PSX_FORCE_INTERP=1");
        c.env.push_back("PSX_KERNEL_BLESS=0");
    }
    ModRun r;
    r.child = run_child(c);
    load_png(dir.file("out/demo_screenshot.png"), &r.shot);
    return r;
}

// Channels that differ by more than a little between two pictures of one size; -1 otherwise.
long differing(const Picture& a, const Picture& b)
{
    if (a.w != b.w || a.h != b.h || a.w == 0) return -1;
    long n = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) n += std::abs(int(a.rgb[i]) - int(b.rgb[i])) > 8;
    return n;
}

// Replaces the first `from` of the manifest's text by `to`.
void edit_manifest(const ScratchDir& dir, const std::string& from, const std::string& to)
{
    const std::string path = dir.file("release") + k_manifest;
    std::string text = read_text(path);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    ASSERT_TRUE(write_text(path, text));
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The total the run printed for a mod counter ("demo: counter <name> <total>"); -1 when none.
long long counter(const std::string& out, const std::string& name)
{
    const std::string key = "demo: counter " + name + " ";
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + key.size());
}

}  // namespace

TEST(DemoMods, PackagePatchesTheExecutableAndTheDisc)
{
    ScratchDir stock_dir, mod_dir;
    const ModRun stock = run(stock_dir, release_with_mod(stock_dir, false));
    const ModRun modded = run(mod_dir, release_with_mod(mod_dir, true));
    ASSERT_EQ(stock.child.status, 0) << stock.child.err;
    ASSERT_EQ(modded.child.status, 0) << modded.child.err;

    EXPECT_FALSE(has(stock.child.err, "mods unavailable")) << stock.child.err;
    EXPECT_TRUE(has(stock.child.err, "tty: demo: main screen at frame")) << stock.child.err;
    EXPECT_FALSE(has(stock.child.out, "applied mod plan")) << stock.child.out;

    EXPECT_FALSE(has(modded.child.err, "mods unavailable")) << modded.child.err;
    EXPECT_TRUE(has(modded.child.out, "korvinale: applied mod plan ")) << modded.child.out;
    EXPECT_TRUE(has(modded.child.err, "tty: demo: mods screen at frame")) << modded.child.err;
    EXPECT_FALSE(has(modded.child.err, "tty: demo: main screen at frame")) << modded.child.err;
    // The heading "MODDED  DEMO!!" instead of "KORVINALE DEMO": the top lines differ, the rest
    // of the picture is the same.
    ASSERT_EQ(modded.shot.w, 320);
    ASSERT_EQ(stock.shot.w, 320);
    long top = 0, rest = 0;
    for (int y = 0; y < modded.shot.h; ++y)
        for (int x = 0; x < modded.shot.w; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const bool off = std::abs(int(modded.shot.at(x, y)[ch]) - int(stock.shot.at(x, y)[ch])) > 8;
                (y >= 8 && y < 16 ? top : rest) += off;
            }
    EXPECT_GT(top, 100) << "the heading did not change";
    EXPECT_LE(rest, 320 * 240 * 3 / 500) << "more than the heading changed";
    // The file the package added to the disc, read by name through disc file access.
    EXPECT_TRUE(has(modded.child.out, "demo: disc note: Hello from the demo-retitle package\n")) << modded.child.out;
    // Without a mod the missing note is no news: a plain run says nothing of it.
    EXPECT_FALSE(has(stock.child.out, "disc note")) << stock.child.out;
    EXPECT_EQ(counter(modded.child.out, "probe.vblank"), -1) << "the probe package is off";
    // The selections were saved for the next launch.
    EXPECT_TRUE(has(read_text(mod_dir.file("release") + "/mods/state.toml"), "demo-retitle"));
}

// A package whose guard bytes are not the demo's: the stock game runs and says why, and what of
// the package still runs.
TEST(DemoMods, FailedGuardsLeaveTheStockGameRunning)
{
    ScratchDir exe_dir, disc_dir;
    const std::string exe_program = release_with_mod(exe_dir, true);
    edit_manifest(exe_dir, "expected = \"4b4f5256", "expected = \"4b4f5257");
    const std::string disc_program = release_with_mod(disc_dir, true);
    edit_manifest(disc_dir, "expected = \"64656d6f", "expected = \"64656d6e");
    const ModRun exe = run(exe_dir, exe_program);
    const ModRun disc = run(disc_dir, disc_program);
    ASSERT_EQ(exe.child.status, 0) << exe.child.err;
    ASSERT_EQ(disc.child.status, 0) << disc.child.err;

    // The message says what the run does: the disc patch of the same plan stays.
    EXPECT_TRUE(has(exe.child.err, "(expected-byte guard failed; executable patches not applied; still active: disc "
                                   "patches)"))
        << exe.child.err;
    EXPECT_FALSE(has(exe.child.err, "booting unmodified")) << exe.child.err;
    EXPECT_FALSE(has(exe.child.out, "applied mod plan")) << exe.child.out;
    EXPECT_TRUE(has(exe.child.err, "tty: demo: mods screen at frame")) << "the disc patch stands on its own";

    EXPECT_TRUE(has(disc.child.err, "(expected-byte guard failed; disc overlay disabled)")) << disc.child.err;
    EXPECT_TRUE(has(disc.child.err, "tty: demo: main screen at frame")) << disc.child.err;
    EXPECT_TRUE(has(disc.child.out, "korvinale: applied mod plan ")) << disc.child.out;
    EXPECT_GT(differing(exe.shot, disc.shot), 100) << "only the run whose executable guard held shows the heading";
}

// A package whose manifest is refused: the catalog reports it, the selection stays (whole, in
// state.toml too) but is inactive, and the game starts without mods.
TEST(DemoMods, RejectedManifestIsReportedAndSkipped)
{
    ScratchDir dir;
    const std::string program = release_with_mod(dir, true);
    edit_manifest(dir, "target = \"main_exe\"", "target = \"rom\"");
    const ModRun r = run(dir, program);
    ASSERT_EQ(r.child.status, 0) << r.child.err;
    EXPECT_TRUE(has(r.child.err, "korvinale: mod manifest ignored: ")) << r.child.err;
    EXPECT_TRUE(has(r.child.out, "korvinale: mod selection kept but inactive: demo-retitle")) << r.child.out;
    EXPECT_TRUE(has(r.child.err, "tty: demo: main screen at frame")) << r.child.err;
    // The selection was kept whole: once the manifest is mended, the next run plays the mod.
    const std::string state = read_text(dir.file("release") + "/mods/state.toml");
    EXPECT_TRUE(has(state, "id = \"demo-retitle\"\nenabled = true\n")) << state;
    edit_manifest(dir, "target = \"rom\"", "target = \"main_exe\"");
    const ModRun mended = run(dir, program);
    ASSERT_EQ(mended.child.status, 0) << mended.child.err;
    EXPECT_TRUE(has(mended.child.out, "korvinale: applied mod plan ")) << mended.child.out;
    EXPECT_TRUE(has(mended.child.err, "tty: demo: mods screen at frame")) << mended.child.err;
}

// The probe extension in the interpreted game: its before hook runs at every frame_setup and
// calls the host call gate as a guest function once, its replace hook takes the heading's
// text() call (the heading is gone from the picture), its instruction hook checks its word,
// its VBlank callback runs at every VBlank. A run without the probe package counts nothing.
TEST(DemoMods, ProbeExtensionRunsEveryKindOfGuestHook)
{
    ScratchDir plain_dir, probe_dir;
    const std::string plain_program = release_with_mod(plain_dir, true);
    const std::string probe_program = release_with_mod(probe_dir, true);
    const std::string state = probe_dir.file("release") + "/mods/state.toml";
    ASSERT_TRUE(write_text(state, read_text(state) +
                                      "\n[[feature]]\npackage_id = \"demo-probe\"\nid = \"probe\"\nenabled = true\n"));
    const ModRun plain = run(plain_dir, plain_program, true);
    const ModRun probe = run(probe_dir, probe_program, true);
    ASSERT_EQ(plain.child.status, 0) << plain.child.err;
    ASSERT_EQ(probe.child.status, 0) << probe.child.err << probe.child.out;

    EXPECT_EQ(counter(plain.child.out, "probe.before"), -1) << plain.child.out;
    EXPECT_EQ(counter(probe.child.out, "probe.apply"), 1) << probe.child.out;
    const long long vblanks = counter(probe.child.out, "probe.vblank");
    EXPECT_GE(vblanks, k_frames) << probe.child.out;
    const long long frames = counter(probe.child.out, "probe.before");
    EXPECT_GT(frames, k_frames / 2) << probe.child.out;
    EXPECT_LE(frames, vblanks) << probe.child.out;
    EXPECT_EQ(counter(probe.child.out, "probe.instruction"), frames) << "one per frame_setup";
    EXPECT_EQ(counter(probe.child.out, "probe.gate"), 1) << probe.child.out;
    EXPECT_EQ(counter(probe.child.out, "probe.call_kept"), 1) << "v0 = 4321 and every register kept";
    EXPECT_GT(counter(probe.child.out, "probe.replace"), 10) << "the heading of every main-screen frame";
    // The heading "MODDED  DEMO!!" is missing from the probe's picture, the rest is the same.
    ASSERT_EQ(probe.shot.w, plain.shot.w);
    ASSERT_EQ(probe.shot.h, plain.shot.h);
    long top = 0, rest = 0;
    for (int y = 0; y < probe.shot.h; ++y)
        for (int x = 0; x < probe.shot.w; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const bool off = std::abs(int(probe.shot.at(x, y)[ch]) - int(plain.shot.at(x, y)[ch])) > 8;
                (y >= 8 && y < 16 ? top : rest) += off;
            }
    EXPECT_GT(top, 100) << "the heading was drawn";
    EXPECT_LE(rest, 320 * 240 * 3 / 500) << "more than the heading changed";
}

// Disc file access sees DEMO.EXE as the game reads it: with the plan's disc patch.
TEST(DemoMods, DiscFileAccessReadsThePatchedFile)
{
    ScratchDir dir;
    release_with_mod(dir, true);
    const std::string release = dir.file("release");
    std::string error;
    ASSERT_TRUE(mods_load_at_startup((release + "/mods").c_str(), "KORV-00039", 0x80010000, "", &error)) << error;
    ASSERT_TRUE(mods_resolve_startup_plan((release + "/demo.cue").c_str(), &error, 1)) << error;
    EXPECT_EQ(mod_plan_identity().size(), 64u);

    std::vector<uint8_t> bytes;
    uint32_t lba = 0, size = 0;
    ASSERT_TRUE(mod_disc_read_file("\\demo.exe", 0, &bytes, &lba, &size, &error)) << error;
    const std::string exe = read_text(release + "/demo.exe");
    EXPECT_EQ(size_t(size), exe.size());
    EXPECT_EQ(bytes.size() % 2048, 0u);
    const std::string text(bytes.begin(), bytes.begin() + size);
    EXPECT_TRUE(has(text, "demo: mods screen at frame"));
    EXPECT_FALSE(has(text, "demo: main screen at frame"));
    uint32_t extent_lba = 0, extent_size = 0;
    ASSERT_TRUE(mod_disc_file_extent("/DEMO.EXE", &extent_lba, &extent_size));
    EXPECT_EQ(extent_lba, lba);
    EXPECT_EQ(extent_size, size);
    ASSERT_TRUE(mod_disc_read_file("MODNOTE.TXT", 0, &bytes, &lba, &size, &error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + size), "Hello from the demo-retitle package");
    EXPECT_EQ(lba, 12u);

    EXPECT_FALSE(mod_disc_read_file("DEMO.EXE", 2048, &bytes, &lba, &size, &error));
    EXPECT_EQ(error, "DEMO.EXE: unsupported size " + std::to_string(exe.size()));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(mod_disc_read_file("NOPE.BIN", 0, &bytes, &lba, &size, &error));
    EXPECT_EQ(error, "NOPE.BIN: not found on the disc");

    // Start-up again without mods folder content: no plan in force.
    ASSERT_TRUE(mods_load_at_startup(dir.file("none").c_str(), "KORV-00039", 0x80010000, "", &error)) << error;
    EXPECT_EQ(mod_plan_identity(), "");
}

#endif

#if defined(KORV_DEMO_PROGRAM) && defined(KORV_DEMO_MOD)
namespace {

// A mod that runs without adding the note: then its absence is said.
TEST(DemoMods, AMissingNoteIsSaidOnlyWhenAModRuns)
{
    ScratchDir dir;
    const std::string program = release_with_mod(dir, true);
    // Only the probe package, not the one that adds the note.
    ASSERT_TRUE(write_text(dir.file("release") + "/mods/state.toml",
                           "format_version = 2\n\n[[feature]]\npackage_id = \"demo-probe\"\nid = \"probe\"\n"
                           "enabled = true\n"));
    const ModRun r = run(dir, program);
    ASSERT_EQ(r.child.status, 0) << r.child.err;
    EXPECT_EQ(counter(r.child.out, "probe.apply"), 1) << "the probe package runs\n" << r.child.out;
    EXPECT_TRUE(has(r.child.out, "demo: no disc note (MODNOTE.TXT: not found on the disc)\n")) << r.child.out;
}

ChildRun run_mkmod(const ScratchDir& dir, const std::vector<std::string>& args)
{
    ChildCommand c;
    c.program = "/usr/bin/env";
    c.args = {"python3", std::string(KORV_SOURCE_DIR) + "/demo/mkmod.py"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.cwd = dir.path;
    c.timeout_ms = 30000;
    return run_child(c);
}

// demo/mkmod.py as a modder runs it: a usage text for missing arguments, one line for a file it
// cannot read, never a traceback; with the built demo's files it writes the two packages.
TEST(DemoMods, MakeModScriptExplainsItsArguments)
{
    ScratchDir dir;
    const std::string built = std::filesystem::path(KORV_DEMO_PROGRAM).parent_path().string();
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err_part;
        const char* out_part;
    } cases[] = {
        {{}, 2, "usage: mkmod.py <demo.exe> <demo.bin> <out folder>\n", ""},
        {{built + "/demo.exe"}, 2, "usage: mkmod.py", ""},
        {{"--help"}, 0, "", "usage: mkmod.py <demo.exe> <demo.bin> <out folder>\n"},
        {{dir.file("none.exe"), built + "/demo.bin", dir.file("out")}, 1,
         "mkmod.py: cannot read the demo's executable", ""},
        {{built + "/demo.bin", built + "/demo.bin", dir.file("out")}, 1, "is not a PS-X EXE", ""},
        {{built + "/demo.exe", built + "/demo.bin", dir.file("mods")}, 0, "", ""},
    };
    for (const auto& c : cases) {
        const ChildRun r = run_mkmod(dir, c.args);
        const std::string what = c.args.empty() ? std::string("(none)") : c.args[0];
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.err_part)) << what << "\n" << r.err;
        EXPECT_TRUE(has(r.out, c.out_part)) << what << "\n" << r.out;
        EXPECT_FALSE(has(r.err, "Traceback")) << what << "\n" << r.err;
    }
    // The packages it wrote are the ones the build made.
    for (const char* name : {"/state.toml", "/installed/demo-retitle/1.0.0/manifest.toml",
                             "/installed/demo-probe/1.0.0/manifest.toml"})
        EXPECT_EQ(read_text(dir.file("mods") + name), read_text(std::string(KORV_DEMO_MOD) + name)) << name;
}

}  // namespace
#endif
