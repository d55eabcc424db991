// Input checks, patches and tree publishing: clear errors for bad input, patches applied only
// when the expected word is there, and a failed run that leaves the previous tree untouched.
#include "tests/recompiler/rc_fixture.h"
#include "tests/recompiler/rc_in_process.h"
#include "tools/recompiler/rc_input.h"
#include "tools/recompiler/rc_publish.h"
#include "tools/recompiler/rc_run.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

// Feeds good and bad input to the loaders, the patcher, the tree publisher and the whole tool,
// then checks the error text and what is left on disk. Tests work in a temporary folder with the
// output tree inside it, so anything else found there afterwards is a leftover of publishing.
// Lower-level tests catch RcError directly, while tool tests look at the exit status and the
// printed text. Image words are assembled little-endian without a bounds check, so an offset must
// leave four bytes to read.
uint32_t word_at(const std::vector<uint8_t>& v, size_t off)
{
    return uint32_t(v[off]) | uint32_t(v[off + 1]) << 8 | uint32_t(v[off + 2]) << 16 | uint32_t(v[off + 3]) << 24;
}

TEST(RecompilerInput, BiosImageMustHaveExactSize)
{
    RcWorkDir w;
    // Empty, far too short, and four bytes over 0x80000 (524288): the size is tested from both
    // sides.
    for (size_t size : {size_t(0), size_t(1000), size_t(0x80004)}) {
        rc_write(w.file("bios.bin"), std::string(size, '\0'));
        std::vector<uint8_t> out;
        try {
            rc_load_bios(w.file("bios.bin"), &out);
            // Records a failure without leaving the loop, so the remaining sizes are still tried.
            ADD_FAILURE() << "accepted " << size << " bytes";
        } catch (const RcError& e) {
            EXPECT_NE(std::string(e.what()).find("exactly 524288 bytes"), std::string::npos) << e.what();
        }
    }
    std::vector<uint8_t> out;
    EXPECT_NO_THROW(rc_load_bios(RC_FIXTURE_ROM, &out));
    EXPECT_EQ(out.size(), 0x80000u);
}

// Patches against the fixture images: the game word at _start, a ROM word, and the kernel
// window of a layout that copies ROM code to low RAM (the word comes from the ROM image).
TEST(RecompilerInput, PatchesReplaceOnlyTheExpectedWord)
{
    // Loaded once and kept as the reference; each case patches its own copy.
    RcInputs base;
    rc_load_bios(RC_FIXTURE_ROM, &base.bios);
    rc_load_exe(RC_FIXTURE_EXE, &base);
    uint32_t start = rc_game_sym("_start");
    // An offset in the game image is the address less the load address.
    uint32_t game_word = word_at(base.game, start - base.game_load);
    uint32_t rom_add = rc_rom_sym("rom_add");
    // The mask turns a ROM address into an offset in the 512 KiB image, for example 0xBFC00100
    // into 0x100.
    uint32_t rom_word = word_at(base.bios, rom_add & 0x7FFFF);
    // Kernel window at RAM 0x500 holding ROM offset (rom_add & 0x7FFFF) - 0x20.
    uint32_t kernel_addr = 0x80000520;

    // In rows with an error the image flag and offset are not read. Flipping one bit of the real
    // word gives an expected value that can never match.
    struct Case {
        const char* what;
        uint32_t address;
        uint32_t expected;
        bool game;              // which image changes
        size_t offset;          // where
        const char* error;      // null: applied
    } cases[] = {
        {"game word", start, game_word, true, start - base.game_load, nullptr},
        {"game word, KSEG1 alias", start | 0xA0000000, game_word, true, start - base.game_load, nullptr},
        {"ROM word", rom_add, rom_word, false, rom_add & 0x7FFFF, nullptr},
        {"kernel copy", kernel_addr, rom_word, false, rom_add & 0x7FFFF, nullptr},
        {"wrong expected word", start, game_word ^ 1, true, 0, "expected"},
        {"misaligned", start + 2, game_word, true, 0, "not instruction-aligned"},
        {"outside", 0x80700000, 0, true, 0, "outside the BIOS image and the game"},
    };
    for (const Case& c : cases) {
        // Patching changes the images in place, so a copy keeps one case from altering the word
        // the next one expects.
        RcInputs in = base;
        RcOptions opt;
        opt.layout.kernel_ram_lo = 0x500;
        opt.layout.kernel_ram_hi = 0x600;
        // Makes the kernel address land on rom_add: 0x520 is 0x20 into the window at 0x500, and
        // the window's ROM offset starts 0x20 before rom_add. That needs rom_add to lie at least
        // 0x20 into the ROM.
        opt.layout.kernel_rom_off = (rom_add & 0x7FFFF) - 0x20;
        opt.layout.has_shell = false;
        opt.patches.push_back({"p1", c.address, c.expected, 0x24420001});
        std::string error;
        try {
            rc_apply_patches(opt, &in);
        } catch (const RcError& e) {
            error = e.what();
        }
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
            // The message must name the patch by its id, since a run can hold several.
            EXPECT_NE(error.find("'p1'"), std::string::npos) << c.what << ": " << error;
            // A refused patch has no changed word to look at.
            continue;
        }
        EXPECT_EQ(error, "") << c.what;
        const std::vector<uint8_t>& img = c.game ? in.game : in.bios;
        EXPECT_EQ(word_at(img, c.offset), 0x24420001u) << c.what;
        // Nothing else changed.
        const std::vector<uint8_t>& orig = c.game ? base.game : base.bios;
        size_t diff = 0;
        for (size_t i = 0; i < img.size(); i++) diff += img[i] != orig[i];
        // Differing bytes are counted, not words. The count is an upper bound because a
        // replacement byte may equal the one it replaces.
        EXPECT_LE(diff, 4u) << c.what;
    }
}

TEST(RecompilerInput, MismatchMessageNamesBothWords)
{
    RcInputs in;
    rc_load_bios(RC_FIXTURE_ROM, &in.bios);
    rc_load_exe(RC_FIXTURE_EXE, &in);
    RcOptions opt;
    uint32_t start = rc_game_sym("_start");
    uint32_t found = word_at(in.game, start - in.game_load);
    opt.patches.push_back({"fix_start", start, 0x12345678, 0});
    try {
        rc_apply_patches(opt, &in);
        // Records the failure and returns from the test, so the handler below is not entered for
        // it.
        FAIL() << "accepted";
    } catch (const RcError& e) {
        char want[64];
        // Both words are printed as eight zero-padded digits; the text takes 50 characters plus
        // the terminator, so it fits the buffer.
        std::snprintf(want, sizeof want, "expected 0x12345678 but the image holds 0x%08X", found);
        EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
    }
}

TEST(RecompilerInput, SeedsFileReadsHexWithComments)
{
    RcWorkDir w;
    // One file covers the accepted forms: with and without 0x, comma and space as separators, a
    // comment after values, and a blank line. The values come back in file order.
    rc_write(w.file("seeds.txt"), "# entries\n0x80010000, 80010010  # two\n\nBFC00000\n");
    EXPECT_EQ(rc_read_seeds_file(w.file("seeds.txt")), (std::vector<uint32_t>{0x80010000, 0x80010010, 0xBFC00000}));
    // The bad word stands on the second line, and the error must give file name and line number
    // counted from one.
    rc_write(w.file("bad.txt"), "0x80010000\nzz\n");
    try {
        rc_read_seeds_file(w.file("bad.txt"));
        FAIL() << "accepted";
    } catch (const RcError& e) {
        EXPECT_NE(std::string(e.what()).find("bad.txt:2"), std::string::npos) << e.what();
    }
}

TEST(RecompilerPublish, TreeReplacesThePreviousOneAsAWhole)
{
    RcWorkDir w;
    std::string out = w.file("tree");
    rc_publish_tree(out, {{"a.cpp", "one"}, {"b.cpp", "two"}});
    EXPECT_EQ(rc_read(out + "/a.cpp"), "one");
    // The second tree lacks b.cpp on purpose: if publishing merged into the old folder, that file
    // would survive.
    rc_publish_tree(out, {{"a.cpp", "three"}});
    EXPECT_EQ(rc_read(out + "/a.cpp"), "three");
    EXPECT_FALSE(std::filesystem::exists(out + "/b.cpp"));
    // Nothing is left beside it.
    size_t entries = 0;
    // Counts whatever lies beside the tree, such as a draft or a set-aside old tree. It has to run
    // before the comparison folder is created below, which would be counted as well.
    for (auto& e : std::filesystem::directory_iterator(w.path)) entries += e.path().filename() != "tree";
    EXPECT_EQ(entries, 0u);
    // The tree gets a new folder's usual permissions, not the private ones of its draft.
    std::filesystem::create_directory(w.file("plain"));
    // Compared with a folder made just now rather than with a fixed mode, because the usual
    // permissions depend on the umask of the process.
    EXPECT_EQ(std::filesystem::status(out).permissions(), std::filesystem::status(w.file("plain")).permissions());
}

// A file whose text is unchanged is the old file in the new tree, keeping its time, so that a
// build that translates again (after a comment was added to the seeds file) compiles nothing
// again; a changed file is new.
TEST(RecompilerPublish, UnchangedFilesKeepTheirTime)
{
    RcWorkDir w;
    std::string out = w.file("tree");
    rc_publish_tree(out, {{"a.cpp", "same"}, {"b.cpp", "before"}});
    // Set a full day back, so a rewritten file is clearly newer even where file times are coarse
    // or both runs fall within one tick.
    const auto past = std::filesystem::last_write_time(out + "/a.cpp") - std::chrono::hours(24);
    std::filesystem::last_write_time(out + "/a.cpp", past);
    std::filesystem::last_write_time(out + "/b.cpp", past);
    // Covers the three outcomes in one publish: a.cpp unchanged, b.cpp changed, c.cpp added.
    rc_publish_tree(out, {{"a.cpp", "same"}, {"b.cpp", "after"}, {"c.cpp", "new"}});
    EXPECT_EQ(rc_read(out + "/a.cpp"), "same");
    EXPECT_EQ(rc_read(out + "/b.cpp"), "after");
    EXPECT_TRUE(std::filesystem::last_write_time(out + "/a.cpp") == past);
    EXPECT_TRUE(std::filesystem::last_write_time(out + "/b.cpp") > past);
    // An unchanged file can be carried over as a hard link. A count of one shows that no second
    // name for it remains in an old tree.
    EXPECT_EQ(std::filesystem::hard_link_count(out + "/a.cpp"), 1u) << "the old tree is gone";
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(w.path)) entries += e.path().filename() != "tree";
    EXPECT_EQ(entries, 0u);
}

// Translated twice from seeds files that differ in a comment only: the tree's files are the
// same files; a seed more changes the tables.
TEST(RecompilerPublish, CommentInTheSeedsFileLeavesTheTreeAsItWas)
{
    RcWorkDir w;
    const std::string out = w.file("tree");
    // Rewrites the same seeds path and publishes to the same folder on each call, so the text of
    // the seeds file is the only thing that differs between runs.
    auto translate = [&](const std::string& seeds) {
        rc_write(w.file("seeds.txt"), seeds);
        std::string err;
        EXPECT_EQ(rc_run_tool({"--bios", RC_FIXTURE_ROM, "--exe", RC_FIXTURE_EXE, "--out", out, "--units", "2",
                               "--no-kernel-copy", "--no-shell-copy", "--seeds-file", w.file("seeds.txt")},
                              &err),
                  0)
            << err;
    };
    char seed[16];
    std::snprintf(seed, sizeof seed, "%08X", rc_game_sym("_start") + 8);  // an entry inside _start
    translate("# seeds\n");
    const auto past = std::filesystem::last_write_time(out + "/gen_tables.cpp") - std::chrono::hours(24);
    // Two units give gen_code_0 and gen_code_1; with the tables and the declarations these are the
    // files put back in time.
    for (const char* f : {"gen_tables.cpp", "gen_code_0.cpp", "gen_code_1.cpp", "gen_decls.h"})
        std::filesystem::last_write_time(out + "/" + f, past);
    // Adds a remark and a blank line but no seed, so the generated text must come out identical
    // and every file must keep its old time.
    translate("# seeds, with a remark\n\n");
    for (const char* f : {"gen_tables.cpp", "gen_code_0.cpp", "gen_code_1.cpp", "gen_decls.h"})
        EXPECT_TRUE(std::filesystem::last_write_time(out + "/" + f) == past) << f;
    translate(std::string("# seeds\n") + seed + "\n");
    // Shows that the earlier check can fail at all: one real seed more must give the tables new
    // text and therefore a new time.
    EXPECT_TRUE(std::filesystem::last_write_time(out + "/gen_tables.cpp") > past);
}

TEST(RecompilerPublish, ConcurrentRunsEachPublishAWholeTree)
{
    RcWorkDir w;
    std::string out = w.file("tree");
    auto run = [&](const std::string& text) {
        // Both files of a tree carry the same text, which makes a mixture of two runs visible. An
        // exception that escaped here would end the whole test program, since it leaves a thread
        // function.
        for (int n = 0; n < 20; ++n) rc_publish_tree(out, {{"a.cpp", text}, {"b.cpp", text}});
    };
    std::thread first(run, "first"), second(run, "second");
    // Both threads must be finished before the folder is read, or a swap could fall between the
    // two reads.
    first.join();
    second.join();
    const std::string a = rc_read(out + "/a.cpp");
    // Which thread publishes last depends on timing, so either text is right.
    EXPECT_TRUE(a == "first" || a == "second") << a;
    // This is the real check: a tree with a.cpp from one run and b.cpp from the other would not be
    // whole.
    EXPECT_EQ(rc_read(out + "/b.cpp"), a);
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(w.path)) entries += e.path().filename() != "tree";
    EXPECT_EQ(entries, 0u);
}

TEST(RecompilerPublish, FailedRunLeavesThePreviousTreeUntouched)
{
    RcWorkDir w;
    std::string out = w.file("tree");
    // Gives the failing runs below something to damage.
    rc_publish_tree(out, {{"gen_tables.cpp", "old tables"}});

    // A bad file name fails while writing the new tree.
    EXPECT_THROW(rc_publish_tree(out, {{"good.cpp", "x"}, {"../evil.cpp", "y"}}), RcError);
    EXPECT_EQ(rc_read(out + "/gen_tables.cpp"), "old tables");
    // The valid file comes first in the list, so it may already have been written when the bad
    // name is met. It still must not show up in the published tree.
    EXPECT_FALSE(std::filesystem::exists(out + "/good.cpp"));
    // Followed literally, the name would leave the tree and land here, in the work folder.
    EXPECT_FALSE(std::filesystem::exists(w.file("evil.cpp")));

    // A whole run that fails on a patch publishes nothing.
    RcOptions opt;
    opt.bios_path = RC_FIXTURE_ROM;
    opt.exe_path = RC_FIXTURE_EXE;
    opt.out_dir = out;
    opt.quiet = true;
    opt.layout.has_kernel = false;
    opt.layout.has_shell = false;
    // The expected word is not the one at _start, so the run stops at the patch step.
    opt.patches.push_back({"bad", rc_game_sym("_start"), 0xDEADBEEF, 0});
    EXPECT_THROW(rc_run(opt), RcError);
    EXPECT_EQ(rc_read(out + "/gen_tables.cpp"), "old tables");
    // Also covers drafts: neither failed run may leave its unfinished folder beside the tree.
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(w.path)) entries += e.path().filename() != "tree";
    EXPECT_EQ(entries, 0u);
}

// The program's command line: every bad input ends with status 1 and one clear line.
TEST(RecompilerTool, BadInputEndsWithAClearError)
{
    RcWorkDir w;
    // Used in two roles: as a BIOS image of the wrong size and, being all zeros, as a file without
    // the PS-X EXE mark.
    rc_write(w.file("short.bin"), std::string(4096, '\0'));
    std::string out = w.file("tree");
    std::string rom = RC_FIXTURE_ROM, exe = RC_FIXTURE_EXE;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bios", w.file("short.bin"), "--exe", exe, "--out", out}, "has 4096 bytes; a BIOS image has exactly 524288 bytes"},
        {{"--bios", w.file("missing.bin"), "--exe", exe, "--out", out}, "cannot read the BIOS image"},
        {{"--bios", rom, "--exe", exe, "--out", out, "--seed", "0x80010006"}, "seed 0x80010006 is not instruction-aligned"},
        {{"--bios", rom, "--exe", exe, "--out", out, "--patch", "p:0x80010000:0x1:0x2"}, "patch 'p' at 0x80010000: expected 0x00000001"},
        {{"--bios", rom, "--exe", exe, "--out", out, "--units", "0"}, "--units must be a number"},
        {{"--bios", rom, "--exe", exe}, "no output folder given"},
        {{"--bios", rom, "--exe", exe, "--out", out, "--frobnicate"}, "unknown option --frobnicate"},
        {{"--bios", rom, "--exe", exe, "--out", out, "--symbol-prefix", "a;b"}, "--symbol-prefix must be a C identifier"},
        {{"--bios", rom, "--exe", w.file("short.bin"), "--out", out}, "PS-X EXE"},
    };
    const std::vector<std::string> layout = {"--no-kernel-copy", "--no-shell-copy"};
    for (Case& c : cases) {
        // The layout options go to every row, so that a missing layout cannot be the error
        // reported in place of the one under test. The rows are modified here, hence the non-const
        // loop variable.
        c.args.insert(c.args.end(), layout.begin(), layout.end());
        std::string err;
        EXPECT_EQ(rc_run_tool(c.args, &err), 1) << c.message;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // A position of zero means the text begins with the program's prefix; finding it further
        // in would mean that something else was printed first.
        EXPECT_EQ(err.find("korv_recompiler: error: "), 0u) << err;
        // All rows share one output path, so each row relies on the earlier ones having created
        // nothing.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
}

// Without a BIOS profile the layout is never guessed: both copies must be given, and the run
// prints the layout it used.
TEST(RecompilerTool, LayoutIsGivenNotGuessed)
{
    RcWorkDir w;
    std::string out = w.file("tree");
    std::string rom = RC_FIXTURE_ROM, exe = RC_FIXTURE_EXE;
    // The rows give neither copy, each one alone, and both. With one given, the message must ask
    // for exactly the other. The accepted row has to stay last, because the refused rows check
    // that the shared output folder does not exist.
    struct Case {
        std::vector<std::string> extra;
        const char* message;  // null: accepted
    } cases[] = {
        {{}, "where the BIOS copies its kernel and shell (its reset code copies no kernel that a bare run could see) "
             "is not given. Give --bios-profile PROFILE"},
        {{"--kernel-copy", "0x2d0:0x1000:0x2b50"}, "the shell copy (--shell-copy ROMOFF:RAM:SIZE or --no-shell-copy) is not given"},
        {{"--no-shell-copy"}, "the kernel copy (--kernel-copy ROMOFF:RAMLO:RAMHI[:SEGMENT] or --no-kernel-copy) is not given"},
        {{"--no-kernel-copy", "--no-shell-copy"}, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--bios", rom, "--exe", exe, "--out", out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string err;
        int status = rc_run_tool(args, &err);
        if (c.message) {
            EXPECT_EQ(status, 1) << c.message;
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_FALSE(std::filesystem::exists(out));
        } else {
            EXPECT_EQ(status, 0) << err;
            EXPECT_TRUE(std::filesystem::exists(out + "/gen_tables.cpp"));
        }
    }
    // The layout used is printed.
    std::string log = w.file("log.txt");
    // Starts the program through the shell to capture both its output streams in one log. The
    // single quotes keep paths with spaces whole, so the paths themselves must hold no single
    // quote.
    std::string cmd = "'" + std::string(RC_TRANSLATOR) + "' --bios '" + rom + "' --exe '" + exe + "' --out '" + out +
                      "' --kernel-copy 0x2d0:0x1000:0x2b50 --no-shell-copy > '" + log + "' 2>&1";
    ASSERT_EQ(test_system(cmd), 0) << rc_read(log);
    // The last number of the kernel option is an end address, not a size: 0x1000:0x2b50 is printed
    // as the range 0x1000..0x2B50.
    EXPECT_NE(rc_read(log).find("layout: kernel copy ROM offset 0x2D0 to RAM 0x1000..0x2B50 (runs in 0x80000000), no shell "
                                "copy (from the command line)"),
              std::string::npos)
        << rc_read(log);
}

// The test BIOS's reset code copies its kernel to 0x80000500 and its shell to 0x80030000:
// without a profile or layout options, both copies are read from the image and agree with
// the link.
TEST(RecompilerTool, LayoutIsReadFromTheResetCopyLoops)
{
    const std::map<std::string, uint32_t> syms = rc_symbols(RC_TESTBIOS_SYMS);
    // All six symbols are asserted first, because at() below throws on a missing name and would
    // hide which one it was.
    for (const char* name : {"__kernel_lma", "__kernel_start", "__kernel_end", "__shell_lma", "__shell_start", "__shell_end"})
        ASSERT_TRUE(syms.count(name)) << name;
    RcWorkDir w;
    std::string log = w.file("log.txt");
    std::string cmd = "'" + std::string(RC_TRANSLATOR) + "' --bios '" + RC_TESTBIOS_ROM + "' --exe '" + RC_GUEST_ALU_EXE +
                      "' --out '" + w.file("tree") + "' > '" + log + "' 2>&1";
    ASSERT_EQ(test_system(cmd), 0) << rc_read(log);
    char want[256];
    // The expected line is computed from the link symbols. A load address of 0xBFC10000 becomes
    // physical 0x1FC10000, and less the ROM base 0x1FC00000 gives offset 0x10000. The kernel is
    // printed as a start and end, the shell as a start and byte count.
    std::snprintf(want, sizeof want,
                  "layout: kernel copy ROM offset 0x%X to RAM 0x%X..0x%X (runs in 0x80000000), shell copy ROM offset "
                  "0x%X to RAM 0x%X, 0x%X bytes (read from the copy loops of the reset code)",
                  (syms.at("__kernel_lma") & 0x1FFFFFFF) - 0x1FC00000, syms.at("__kernel_start") & 0x1FFFFFFF,
                  syms.at("__kernel_end") & 0x1FFFFFFF, (syms.at("__shell_lma") & 0x1FFFFFFF) - 0x1FC00000,
                  syms.at("__shell_start") & 0x1FFFFFFF, syms.at("__shell_end") - syms.at("__shell_start"));
    EXPECT_NE(rc_read(log).find(want), std::string::npos) << want << "\n" << rc_read(log);
    // What the reset code did is printed too, for checking a profile by.
    std::snprintf(want, sizeof want, "found: the reset code copies ROM 0x%08X..0x%08X to RAM 0x%X..0x%X",
                  0xA0000000u | (syms.at("__kernel_lma") & 0x1FFFFFFF),
                  (0xA0000000u | (syms.at("__kernel_lma") & 0x1FFFFFFF)) + (syms.at("__kernel_end") - syms.at("__kernel_start")),
                  syms.at("__kernel_start") & 0x1FFFFFFF, syms.at("__kernel_end") & 0x1FFFFFFF);
    // This line shows ROM addresses in KSEG1, so physical 0x1FC10000 is expected as 0xBFC10000.
    // The ROM end is the start plus the length in RAM, as a copy keeps its size.
    EXPECT_NE(rc_read(log).find(want), std::string::npos) << want << "\n" << rc_read(log);
    // Only the start of the line is matched; the address jumped to is left open.
    EXPECT_NE(rc_read(log).find("found: a stub at 0xA0 that jumps to 0x"), std::string::npos) << rc_read(log);
}

// The built program looks for its BIOS where the tree says the image lay: the --bios image made
// absolute, the path --bios-origin names, or (--no-bios-origin, a release) nowhere.
TEST(RecompilerTool, TreeRecordsWhereItsBiosLies)
{
    RcWorkDir w;
    const std::string out = w.file("tree");
    // A quote in the path is expected as the octal escape \042. Octal escapes end after three
    // digits at most, whereas a hex escape would go on through any hex digits that follow it in
    // the name.
    const struct {
        std::vector<std::string> extra;
        std::string line;
    } cases[] = {
        {{}, std::string("const char* const gen_builtin_bios_origin = \"") + std::filesystem::absolute(RC_FIXTURE_ROM).lexically_normal().string() + "\";"},
        {{"--bios-origin", "/opt/my bios/\"x\".bin"}, "const char* const gen_builtin_bios_origin = \"/opt/my bios/\\042x\\042.bin\";"},
        {{"--no-bios-origin"}, "const char* const gen_builtin_bios_origin = nullptr;"},
    };
    // Each case publishes over the same folder. The expected lines all differ, so a tree left by
    // the previous case cannot satisfy the next.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--bios", RC_FIXTURE_ROM, "--exe", RC_FIXTURE_EXE, "--out", out,
                                         "--no-kernel-copy", "--no-shell-copy"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string err;
        ASSERT_EQ(rc_run_tool(args, &err), 0) << err;
        EXPECT_NE(rc_read(out + "/gen_tables.cpp").find(c.line), std::string::npos) << c.line;
    }
    std::string err;
    // An empty path is an error, not another way to say nowhere; that has its own option. No
    // layout options are given here, yet the path error must be the one reported.
    EXPECT_EQ(rc_run_tool({"--bios", RC_FIXTURE_ROM, "--exe", RC_FIXTURE_EXE, "--out", out, "--bios-origin", ""}, &err), 1);
    EXPECT_NE(err.find("--bios-origin needs a path"), std::string::npos) << err;
}

TEST(RecompilerTool, WritesACompleteTree)
{
    RcWorkDir w;
    std::string out = w.file("tree");
    std::string err;
    ASSERT_EQ(rc_run_tool({"--bios", RC_FIXTURE_ROM, "--exe", RC_FIXTURE_EXE, "--out", out, "--units", "3",
                           "--symbol-prefix", "tt", "--no-kernel-copy", "--no-shell-copy", "--image-id", "A\"B\\"},
                          &err),
              0)
        << err;
    // Three units give code files numbered 0 to 2, beside the declarations and the tables.
    for (const char* f : {"gen_decls.h", "gen_tables.cpp", "gen_code_0.cpp", "gen_code_1.cpp", "gen_code_2.cpp"})
        EXPECT_TRUE(std::filesystem::exists(out + "/" + f)) << f;
    std::string tables = rc_read(out + "/gen_tables.cpp");
    EXPECT_NE(tables.find("const GenCodeTree tt_tree"), std::string::npos);
    EXPECT_NE(tables.find("const BiosModule tt_bios_module"), std::string::npos);
    // A prefixed tree leaves the built-in names and the code-present flag alone.
    EXPECT_EQ(tables.find("gen_builtin_tree"), std::string::npos);
    EXPECT_EQ(tables.find("gen_recompiled_code_present"), std::string::npos);
    // The image name cannot end its string literal in the emitted source.
    EXPECT_NE(tables.find("\"A\\042B\\134\","), std::string::npos);
}

} // namespace

namespace {

// game.toml through the configuration loader: EXE, seeds file, discovery mode, output folder
// and patches all come from the file.
TEST(RecompilerInput, GameTomlDrivesTheRun)
{
    RcWorkDir w;
    // The text joins "0", "x" and eight hex digits into one seed. The chosen function is not
    // reached by following code, so it can enter the program only if the seeds file is read. The
    // lambda returns a string because its buffer ends with it.
    rc_write(w.file("seeds.txt"), "# only named here\n" + std::to_string(0) + "x" + [] {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", rc_game_sym("data_only_fn"));
        return std::string(b);
    }() + "\n");
    RcInputs in;
    rc_load_exe(RC_FIXTURE_EXE, &in);
    uint32_t start = rc_game_sym("_start");
    // The word now at _start, read from the real image, so that the patch below matches whatever
    // the fixture was built with.
    uint32_t word = word_at(in.game, start - in.game_load);
    // The replacement is the word already there, so an accepted run leaves the image as it was.
    // Only the expected word varies, which decides between success and refusal.
    auto toml = [&](uint32_t expected) {
        char patch[256];
        std::snprintf(patch, sizeof patch,
                      "[[recompiler.patch]]\nid = \"keep\"\naddress = \"%08X\"\nexpected = \"%08X\"\nreplacement = \"%08X\"\n",
                      start, expected, word);
        return "[game]\nname = \"Fixture\"\nexe = \"" + std::string(RC_FIXTURE_EXE) +
               "\"\nload_address = \"80010000\"\ntext_size = \"800\"\n[recompiler]\nseeds = \"" + w.file("seeds.txt") +
               "\"\nout_dir = \"" + w.file("tree") + "\"\ndiscovery = \"reachable\"\n" + patch;
    };
    rc_write(w.file("game.toml"), toml(word));
    RcOptions opt;
    // Only the BIOS path and the layout are set in code; EXE, seeds and output folder are left out
    // so that they must come from the file.
    opt.bios_path = RC_FIXTURE_ROM;
    opt.game_toml = w.file("game.toml");
    opt.quiet = true;
    opt.layout.has_kernel = false;
    opt.layout.has_shell = false;
    RcSummary sum = rc_run(opt);
    EXPECT_EQ(sum.out_dir, w.file("tree"));
    // Kept whole, as the reference for the comparison after the failed run.
    std::string tables = rc_read(w.file("tree") + "/gen_tables.cpp");
    char row[64];
    std::snprintf(row, sizeof row, "{0x%08Xu, 0x00000000u", rc_game_sym("data_only_fn"));
    EXPECT_NE(tables.find(row), std::string::npos) << "the seeded function has an entry row";

    // The same file with a patch whose expected word is not there fails and keeps the tree.
    rc_write(w.file("game.toml"), toml(word ^ 0xFF));
    // Flipping the low eight bits gives an expected word that cannot match. The options are the
    // same as before, so only the rewritten file can make this run fail.
    try {
        rc_run(opt);
        ADD_FAILURE() << "accepted";
    } catch (const RcError& e) {
        EXPECT_NE(std::string(e.what()).find("patch 'keep'"), std::string::npos) << e.what();
    }
    // Compares the full text, so even a partly rewritten table file would be noticed.
    EXPECT_EQ(rc_read(w.file("tree") + "/gen_tables.cpp"), tables);
}

} // namespace

// --options-file splices the file's words in place: comment lines skipped, several options on
// a line, options before and after it still apply; a missing file or a nested one is refused.
TEST(RecompilerTool, OptionsFileAddsItsOptionsInPlace)
{
    RcWorkDir w;
    rc_write(w.file("layout.txt"), "# the kernel layout\n--kernel-copy 0x2d0:0x1000:0x36c0   --no-shell-copy\n\n"
                                   "--image-id  FROMFILE\n");
    RcOptions opt;
    // An empty result means the options were accepted. Only parsing is tested: the BIOS file named
    // here is never created, and no EXE or output folder is given.
    ASSERT_EQ(rc_parse_in_process({"--bios", "b.rom", "--options-file", w.file("layout.txt"), "--units", "3"}, &opt), "");
    EXPECT_EQ(opt.bios_path, "b.rom");
    EXPECT_EQ(std::make_tuple(opt.layout.kernel_rom_off, opt.layout.kernel_ram_lo, opt.layout.kernel_ram_hi),
              std::make_tuple(0x2D0u, 0x1000u, 0x36C0u));
    EXPECT_FALSE(opt.layout.has_shell);
    // The two spaces before the value in the file must not become an empty word or part of the
    // name.
    EXPECT_EQ(opt.image_id, "FROMFILE");
    // Given after the options file, so it shows that parsing went on with the command line once
    // the file was used up.
    EXPECT_EQ(opt.units, 3u);

    // The inner file is the valid one from above, so the refusal can only be due to the nesting.
    rc_write(w.file("nested.txt"), "--options-file " + w.file("layout.txt") + "\n");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } refused[] = {
        {{"--options-file"}, "option --options-file needs a value"},
        {{"--options-file", w.file("absent.txt")}, "cannot read the options file " + w.file("absent.txt")},
        {{"--options-file", w.file("nested.txt")}, w.file("nested.txt") + ": an options file cannot name another"},
    };
    for (const auto& r : refused) {
        // Fresh options for each row. The error is compared in full, not searched for, so any
        // extra text would fail.
        RcOptions o;
        EXPECT_EQ(rc_parse_in_process(r.args, &o), r.error);
    }
}
