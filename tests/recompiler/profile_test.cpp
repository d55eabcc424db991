// The translator's configuration inputs: a BIOS profile in place of the layout options (and
// their agreement), the call vectors, aliases and install slots it names, the output stems,
// and the mod hook lists of game.toml, each shown by the tree it produces.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "config/bios_profile.h"
#include "platform/checksum.h"
#include "tests/recompiler/rc_fixture.h"
#include "tests/recompiler/rc_in_process.h"
#include "tools/recompiler/rc_emit.h"
#include "tools/recompiler/rc_input.h"
#include "tools/recompiler/rc_run.h"

namespace {

// A profile of the fixture ROM: `extra` is appended to its [recompiler] table.
std::string fixture_profile(const RcWorkDir& w, const std::string& extra)
{
    // The profile names this file, and a missing seeds file is an error of its own, so it is
    // written before any profile text is used.
    rc_write(w.file("seeds.txt"), "# none\n");
    // The extra text comes last, directly under [recompiler]. Bare keys in it must therefore stand
    // before any table header it opens, or TOML would put them in that other table.
    return "[program]\nname = \"Fixture ROM\"\nid = \"PROFILED\"\nrom = \"" + std::string(RC_FIXTURE_ROM) +
           "\"\nload_address = \"BFC00000\"\ntext_size = \"80000\"\n[recompiler]\nseeds = \"" + w.file("seeds.txt") +
           "\"\nout_dir = \"" + w.file("tree") + "\"\n" + extra;
}

// A RAM-keyed copy of the ROM bytes from rom_add to rom_vec_fn into RAM at 0x1000.
std::string kernel_copy_keys()
{
    // rom_hi is exclusive: the copy's size is rom_hi - rom_lo, and it occupies RAM from 0x1000 to
    // 0x1000 plus that size. The runtime base 0x80001000 is the same RAM seen through KSEG0.
    return "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"" + rc_hex8(rc_rom_sym("rom_add")) +
           "\"\nrom_hi = \"" + rc_hex8(rc_rom_sym("rom_vec_fn")) +
           "\"\nram_lo = \"1000\"\nruntime_base = \"80001000\"\ndispatch_key = \"ram\"\nkernel_bless = true\n";
}

// Reads what the last translation left in the tree, so a caller first checks that its translation
// succeeded.
std::string tables_of(const RcWorkDir& w) { return rc_read(w.file("tree") + "/gen_tables.cpp"); }

// Joins the four code units, so that a test can search for a function without knowing which unit
// it was emitted into.
std::string code_of(const RcWorkDir& w)
{
    std::string all;
    for (int u = 0; u < 4; u++) all += rc_read(w.file("tree") + "/gen_code_" + std::to_string(u) + ".cpp");
    return all;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One profile sets the kernel window, install slots, runtime exports and image id, and each is
// looked for in the emitted tables. No layout option is passed, so the values can only come from
// the profile.
TEST(RecompilerProfile, LayoutExportsAndIdComeFromTheProfile)
{
    RcWorkDir w;
    // The mask drops the segment bits and leaves the physical address: 0xBFC00000 becomes
    // 0x1FC00000.
    uint32_t lo = rc_rom_sym("rom_add") & 0x1FFFFFFF, hi = rc_rom_sym("rom_vec_fn") & 0x1FFFFFFF;
    uint32_t size = hi - lo;
    rc_write(w.file("bios.toml"),
             fixture_profile(w, kernel_copy_keys() +
                                    "[[recompiler.install_slots]]\nram_addr = \"80001004\"\nlen = \"8\"\n"
                                    "[[recompiler.install_slots]]\nram_addr = \"80\"\n"
                                    "[recompiler.runtime_exports]\nshell_entry_phys = \"30000\"\n"
                                    "deliver_event_ret = \"BFC0D8F0\"\n"));
    // The helper returns the error text, so an empty string means the translation succeeded.
    ASSERT_EQ(rc_translate_in_process({"--bios-profile", w.file("bios.toml")}), "");
    std::string t = tables_of(w);
    char window[128];
    // The record holds the window's RAM start, its exclusive RAM end and the offset in the ROM
    // image. The offset is the physical address less 0x1FC00000, where the ROM begins.
    std::snprintf(window, sizeof window, "    0x00001000u, 0x%08Xu, 0x%08Xu,  // kernel window and its ROM offset",
                  0x1000 + size, lo - 0x1FC00000);
    EXPECT_TRUE(has(t, window)) << window;
    EXPECT_TRUE(has(t, "    0x00030000u, 0xBFC0D8F0u,  // shell entry, event return")) << t;
    // Only the slot inside the kernel copy is a patch range.
    EXPECT_TRUE(has(t, "_patch_ranges[] = {\n    {0x00001004u, 0x0000100Cu},\n};")) << t;
    EXPECT_TRUE(has(t, "\"PROFILED\",")) << t;
    EXPECT_TRUE(has(t, "    0, 0, 0,  // no shell copy")) << t;
    // rom_add's code is now kernel code keyed by its RAM address.
    EXPECT_TRUE(has(t, "{0x00001000u, 0x00001000u, ")) << t;
}

// An option given beside a profile is a check, not an override: equal values pass, and a different
// one stops the run with a message naming the option.
TEST(RecompilerProfile, CommandLineMayRepeatTheProfileButNotContradictIt)
{
    RcWorkDir w;
    uint32_t lo = rc_rom_sym("rom_add") & 0x1FFFFFFF, hi = rc_rom_sym("rom_vec_fn") & 0x1FFFFFFF;
    // The option's form is ROM offset, RAM start, RAM end. With a copy of 0x40 bytes the last two
    // would be 0x1000 and 0x1040.
    std::string same_kernel = "0x" + rc_hex8(lo - 0x1FC00000) + ":0x1000:0x" + rc_hex8(0x1000 + hi - lo);
    // The slot gives no length and is expected to cover 16 bytes, so the matching patch range
    // below is 1008:1018. Its address is written in physical form here, while the test above uses
    // the KSEG0 form.
    rc_write(w.file("bios.toml"), fixture_profile(w, kernel_copy_keys() +
                                                         "[[recompiler.install_slots]]\nram_addr = \"1008\"\n"
                                                         "[recompiler.runtime_exports]\ndeliver_event_ret = \"BFC00100\"\n"));
    // The first case repeats every setting at once. Each later one changes a single setting, so
    // its message can be tied to that option.
    struct Case {
        std::vector<std::string> args;
        const char* error;  // "" for success
    } cases[] = {
        {{"--kernel-copy", same_kernel, "--no-shell-copy", "--image-id", "PROFILED", "--deliver-event-ret", "BFC00100",
          "--kernel-patch-range", "1008:1018"},
         ""},
        {{"--kernel-copy", same_kernel + ":0xA0000000"}, "--kernel-copy/--no-kernel-copy 0x"},
        {{"--kernel-copy", "0x0:0x1000:0x1100"}, "disagrees with the BIOS profile"},
        {{"--no-kernel-copy"}, "--kernel-copy/--no-kernel-copy no kernel copy disagrees"},
        {{"--shell-copy", "0x100:0x30000:0x100"}, "--shell-copy/--no-shell-copy 0x100:0x30000:0x100 disagrees"},
        {{"--deliver-event-ret", "BFC00104"}, "--deliver-event-ret 0xBFC00104 disagrees"},
        {{"--image-id", "OTHER"}, "--image-id OTHER disagrees with the BIOS profile"},
        {{"--kernel-patch-range", "1000:1010"}, "(install slots in the kernel copy: 0x1008:0x1018)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--bios-profile", w.file("bios.toml")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string err = rc_translate_in_process(args);
        // The expected text is only a part of the message, and an empty part would be found in any
        // string. Success therefore needs its own exact comparison.
        if (*c.error == 0)
            EXPECT_EQ(err, "") << c.args[0];
        else
            EXPECT_TRUE(has(err, c.error)) << c.args[0] << ": " << err;
    }
}

// A vector table gives discovery new functions to reach, while an alias gives an existing function
// a second key. The test translates without them first, then with both.
TEST(RecompilerProfile, VectorTablesAndAliasesAddEntries)
{
    RcWorkDir w;
    std::string vec = "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"" +
                      rc_hex8(rc_rom_sym("rom_vec_table")) + "\"\ntable_count = 2\n";
    std::string alias = "[[recompiler.bios_aliases]]\nram_addr = \"80002000\"\ntarget_key = \"" +
                        rc_hex8(rc_rom_sym("rom_add") & 0x1FFFFFFF) + "\"\n";
    // Rows are keyed by physical address, so the segment bits are removed before the start of the
    // row is built.
    std::string vec_row = "{0x" + rc_hex8(rc_rom_sym("rom_vec_fn") & 0x1FFFFFFF) + "u, ";
    // Without the copies, ROM code keeps its ROM address as key, which is the form the expected
    // rows use.
    std::vector<std::string> reachable = {"--discovery", "reachable", "--no-kernel-copy", "--no-shell-copy"};

    // Reachable discovery finds rom_vec_fn only through the vector's table.
    rc_write(w.file("bios.toml"), fixture_profile(w, ""));
    // The arguments hold the profile's path and not its text, so rewriting the file below changes
    // the input while the same arguments are used again.
    std::vector<std::string> args = {"--bios-profile", w.file("bios.toml")};
    args.insert(args.end(), reachable.begin(), reachable.end());
    ASSERT_EQ(rc_translate_in_process(args), "");
    // This baseline gives the later check its meaning: if the row were present already, finding it
    // with the vector table would prove nothing.
    EXPECT_FALSE(has(tables_of(w), vec_row));

    rc_write(w.file("bios.toml"), fixture_profile(w, vec + alias));
    ASSERT_EQ(rc_translate_in_process(args), "");
    std::string t = tables_of(w);
    EXPECT_TRUE(has(t, vec_row)) << t;
    // The alias row runs rom_add's function.
    std::string rom_add_row = "{0x" + rc_hex8(rc_rom_sym("rom_add") & 0x1FFFFFFF) + "u, ";
    size_t at = t.find(rom_add_row);
    ASSERT_NE(at, std::string::npos);
    // Cuts out what lies between the key and the closing brace. For a row {0xKEYu, F} this gives
    // F, and the alias row must carry exactly the same F behind its own key.
    std::string fn = t.substr(at + rom_add_row.size(), t.find('}', at) - at - rom_add_row.size());
    EXPECT_TRUE(has(t, "{0x00002000u, " + fn + "}")) << fn;
    // The function map must also tell a reader that this key is an alias, and of which key.
    EXPECT_TRUE(has(rc_read(w.file("tree") + "/rc_rom.rom.map"),
                    "00002000 alias of " + rc_hex8(rc_rom_sym("rom_add") & 0x1FFFFFFF)));
}

// The profile may state the SHA-256 of its image. A matching digest lets the run go on, and
// another one stops it before the ROM is taken for the profiled BIOS.
TEST(RecompilerProfile, ImageMustMatchTheProfilesDigest)
{
    RcWorkDir w;
    std::vector<uint8_t> rom;
    rc_load_bios(RC_FIXTURE_ROM, &rom);
    uint8_t d[32];
    sha256(rom.data(), rom.size(), d);
    std::string good;
    // rc_hex8 gives eight digits, so dropping six leaves the two of this byte: 0x0A becomes
    // 0000000A and then 0A.
    for (uint8_t b : d) good += rc_hex8(b).substr(6);  // upper case: compared without case
    struct Case {
        std::string digest;
        const char* error;
    } cases[] = {
        {good, ""},
        {std::string(64, '0'), "is not the image the profile"},
    };
    for (const Case& c : cases) {
        std::string text = fixture_profile(w, "");
        // Replacing zero characters inserts the new table in front of [recompiler]. Put after that
        // header, it would take the keys that follow away from the [recompiler] table.
        text.replace(text.find("[recompiler]"), 0, "[program.image]\nsha256 = \"" + c.digest + "\"\n");
        rc_write(w.file("bios.toml"), text);
        std::string err = rc_translate_in_process({"--bios-profile", w.file("bios.toml")});
        if (*c.error == 0)
            EXPECT_EQ(err, "");
        else
            EXPECT_TRUE(has(err, c.error)) << err;
    }
}

// Each profile breaks one rule, and the translator must name that rule and leave no output tree
// behind.
TEST(RecompilerProfile, ProfilesTheTranslatorCannotFollowAreRefused)
{
    RcWorkDir w;
    // The shared start of a copy entry covers 0x100 bytes of ROM. Each case adds its own RAM
    // address, runtime base and dispatch key.
    std::string copy_head = "[[recompiler.address_model.copy]]\nname = \"c\"\nrom_lo = \"BFC00000\"\nrom_hi = \"BFC00100\"\n";
    // Several cases sit just over a limit. The image ends at 0xBFC80000, so a copy up to
    // 0xBFC80100 is 0x100 too long, and two 4-byte entries at 0xBFC7FFFC run 4 bytes past the end.
    // A kernel copy of 0x100 bytes at 0xFF80 ends at 0x10080, beyond the first 64 KiB. The
    // text_size case replaces exactly the 19 characters of that setting.
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {fixture_profile(w, "").replace(fixture_profile(w, "").find("text_size = \"80000\""), 19, "text_size = \"1000\""),
         "the translator takes a 512 KiB ROM image at 0xBFC00000"},
        {fixture_profile(w, copy_head + "ram_lo = \"1000\"\nruntime_base = \"80001000\"\ndispatch_key = \"ram\"\n"),
         "is not marked kernel_bless"},
        {fixture_profile(w, kernel_copy_keys() + kernel_copy_keys()), "the translator takes one copy keyed by its RAM address"},
        {fixture_profile(w, copy_head + "ram_lo = \"30000\"\nruntime_base = \"80040000\"\ndispatch_key = \"rom\"\n"),
         "runtime_base 0x80040000 is not a form of its ram_lo 0x30000"},
        {fixture_profile(w, "[[recompiler.address_model.copy]]\nname = \"c\"\nrom_lo = \"BFC7FF00\"\n"
                            "rom_hi = \"BFC80100\"\nram_lo = \"30000\"\nruntime_base = \"30000\"\ndispatch_key = \"rom\"\n"),
         "is not a range inside the 512 KiB image"},
        {fixture_profile(w, copy_head + "ram_lo = \"FF80\"\nruntime_base = \"FF80\"\ndispatch_key = \"ram\"\n"
                                        "kernel_bless = true\n"),
         "must lie in the first 64 KiB"},
        {fixture_profile(w, "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 0\ntable_rom_addr = \"BFC00000\"\n"
                            "table_count = 1\n"),
         "index_reg must be 1..31"},
        {fixture_profile(w, "[[recompiler.bios_vectors]]\nram_addr = \"B0\"\nindex_reg = 9\ntable_rom_addr = \"BFC7FFFC\"\n"
                            "table_count = 2\n"),
         "the table of 2 entries at 0xBFC7FFFC is not inside the image"},
        {fixture_profile(w, "[[recompiler.bios_aliases]]\nram_addr = \"80002000\"\ntarget_key = \"00002000\"\n"),
         "alias 0x80002000u: no translated BIOS code has the key 0x00002000u"},
        {fixture_profile(w, "").replace(fixture_profile(w, "").find(w.file("seeds.txt")), w.file("seeds.txt").size(),
                                        w.file("absent.txt")),
         "cannot read the seeds file"},
        {fixture_profile(w, "[runtime]\n"), "BIOS profile: "},
    };
    for (const Case& c : cases) {
        rc_write(w.file("bios.toml"), c.text);
        std::string err = rc_translate_in_process({"--bios-profile", w.file("bios.toml")});
        EXPECT_TRUE(has(err, c.error)) << c.error << " <- " << err;
        // All cases share one work folder, so this also relies on no earlier case having written a
        // tree.
        EXPECT_FALSE(std::filesystem::exists(w.file("tree"))) << c.error;
    }
    // A profile that does not exist is reported through the same returned text, with the same
    // prefix as a profile that cannot be parsed.
    EXPECT_TRUE(has(rc_translate_in_process({"--bios-profile", w.file("none.toml")}), "BIOS profile: config file not found: "));
}

// game.toml for the fixture game; `extra` goes into its [recompiler] table.
std::string fixture_game(const RcWorkDir& w, const std::string& extra)
{
    // As with the BIOS profile, the seeds file must exist before the configuration that names it
    // is used.
    rc_write(w.file("seeds.txt"), "# none\n");
    return "[game]\nname = \"Fixture\"\nexe = \"" + std::string(RC_FIXTURE_EXE) +
           "\"\nload_address = \"80010000\"\ntext_size = \"800\"\n[recompiler]\nseeds = \"" + w.file("seeds.txt") +
           "\"\nout_dir = \"" + w.file("tree") + "\"\n" + extra;
}

// The game's bios_config is enough to bring in the BIOS, with no BIOS option on the command line.
// Naming the same profile there as well is accepted.
TEST(RecompilerProfile, GameTomlNamesTheProfile)
{
    RcWorkDir w;
    rc_write(w.file("bios.toml"), fixture_profile(w, ""));
    // This second profile has the same text as the first. Its refusal below shows that equal
    // contents are not enough: the command line must name the file that bios_config names.
    rc_write(w.file("other.toml"), fixture_profile(w, ""));
    rc_write(w.file("game.toml"), fixture_game(w, "bios_config = \"" + w.file("bios.toml") + "\"\n"));
    ASSERT_EQ(rc_translate_in_process({"--game", w.file("game.toml")}), "");
    EXPECT_TRUE(has(tables_of(w), "\"PROFILED\","));
    EXPECT_EQ(rc_translate_in_process({"--game", w.file("game.toml"), "--bios-profile", w.file("bios.toml")}), "");
    EXPECT_TRUE(has(rc_translate_in_process({"--game", w.file("game.toml"), "--bios-profile", w.file("other.toml")}),
                    "whose bios_config names " + w.file("bios.toml")));
}

// Stems written by the user are taken as they are or refused. This differs from stems derived from
// file names, which are adjusted in the next test.
TEST(RecompilerOutputStem, FunctionMapsAreNamedByTheStems)
{
    RcWorkDir w;
    rc_write(w.file("bios.toml"), fixture_profile(w, "out_stem = \"MYBIOS\"\n"));
    // Equal stems are refused because both maps would then be the same file. A stem with a slash
    // or a leading dot is refused as a file name for the tree.
    struct Case {
        std::string game_keys;
        std::string bios_profile;  // empty: none
        const char* bios_map;
        const char* game_map;
        const char* error;
    } cases[] = {
        {"", "", "rc_rom.rom.map", "rc_game.map", ""},
        {"out_stem = \"MYGAME\"\n", w.file("bios.toml"), "MYBIOS.map", "MYGAME.map", ""},
        {"out_stem = \"MYBIOS\"\n", w.file("bios.toml"), "", "", "share the output stem 'MYBIOS'"},
        {"out_stem = \"a/b\"\n", "", "", "", "the game output stem 'a/b' cannot name a file"},
        {"out_stem = \".hidden\"\n", "", "", "", "cannot name a file in the tree"},
    };
    for (const Case& c : cases) {
        rc_write(w.file("game.toml"), fixture_game(w, c.game_keys));
        std::vector<std::string> args = {"--bios", RC_FIXTURE_ROM, "--game", w.file("game.toml"), "--no-kernel-copy",
                                         "--no-shell-copy"};
        // The profile supplies the ROM and its layout, so this list replaces the default arguments
        // instead of adding to them.
        if (!c.bios_profile.empty()) args = {"--game", w.file("game.toml"), "--bios-profile", c.bios_profile};
        std::string err = rc_translate_in_process(args);
        if (*c.error) {
            EXPECT_TRUE(has(err, c.error)) << c.error << " <- " << err;
            // A refused run has no maps to look at.
            continue;
        }
        ASSERT_EQ(err, "") << c.game_keys;
        std::string bios_map = rc_read(w.file("tree") + "/" + c.bios_map);
        std::string game_map = rc_read(w.file("tree") + "/" + c.game_map);
        // A map line starts with the dispatch key and then the address. For BIOS code the two
        // differ, as 1FC00000 and BFC00000 would; for game code both are the same KSEG0 address.
        EXPECT_TRUE(has(bios_map, rc_hex8(rc_rom_sym("rom_main") & 0x1FFFFFFF) + " " + rc_hex8(rc_rom_sym("rom_main")) + " "))
            << bios_map;
        EXPECT_TRUE(has(game_map, rc_hex8(rc_game_sym("main_fn")) + " " + rc_hex8(rc_game_sym("main_fn")) + " ")) << game_map;
        // Each map must hold its own side only, so the BIOS key that was just found in one must be
        // absent from the other.
        EXPECT_FALSE(has(game_map, rc_hex8(rc_rom_sym("rom_main") & 0x1FFFFFFF) + " ")) << "game map holds BIOS code";
        size_t maps = 0;
        // Both successful cases write to the same folder under different names. Exactly two maps
        // after the second one shows that the maps of the first are gone.
        for (auto& e : std::filesystem::directory_iterator(w.file("tree"))) maps += e.path().extension() == ".map";
        EXPECT_EQ(maps, 2u);
    }
}

// Stems taken from file names never stop a run: an unusable one becomes "bios" or "game", and
// the game's gives way when the two are equal.
TEST(RecompilerOutputStem, StemsFromFileNamesAreMadeUsable)
{
    RcWorkDir w;
    // The copies provide the awkward names: one whose stem begins with a dot, and a ROM and a
    // program that share the stem "same".
    std::filesystem::copy_file(RC_FIXTURE_ROM, w.file(".hidden.bin"));
    std::filesystem::copy_file(RC_FIXTURE_EXE, w.file("same.exe"));
    std::filesystem::copy_file(RC_FIXTURE_ROM, w.file("same.bin"));
    // In the first case only the BIOS name is unusable, so the game keeps its own stem. In the
    // second the BIOS keeps "same" and the game becomes "same_game".
    struct Case {
        std::string bios, exe;
        const char* bios_map;
        const char* game_map;
    } cases[] = {
        {w.file(".hidden.bin"), RC_FIXTURE_EXE, "bios.map", "rc_game.map"},
        {w.file("same.bin"), w.file("same.exe"), "same.map", "same_game.map"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(rc_translate_in_process({"--bios", c.bios, "--exe", c.exe, "--out", w.file("tree"), "--no-kernel-copy", "--no-shell-copy"}),
                  "");
        // The heading line tells the two kinds of map apart, so this also catches maps written
        // under each other's names.
        EXPECT_TRUE(has(rc_read(w.file("tree") + "/" + c.bios_map), "# BIOS functions of ")) << c.bios_map;
        EXPECT_TRUE(has(rc_read(w.file("tree") + "/" + c.game_map), "# game functions of ")) << c.game_map;
    }
}

// The emitted text of the game function at entry (from its definition to the next one).
std::string function_text(const std::string& code, uint32_t entry)
{
    // The search includes the line break and opening brace after the parameter list, so a
    // declaration or a call does not match. The entry address is in lower-case hex within the
    // function name.
    size_t at = code.find("_g" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%08x", entry);
        return std::string(b);
    }() + "(CpuContext* ctx)\n{");
    // An empty result means the function was not emitted; callers assert on that before they
    // search the text.
    if (at == std::string::npos) return "";
    // Only the brace that ends the function stands alone at the start of a line; inner blocks are
    // indented. The returned text leaves that last brace out.
    size_t end = code.find("\n}\n", at);
    return code.substr(at, end - at);
}

// Covers the three positions that matter around a call: the jump itself, its delay slot, and the
// instruction the call returns to. The order is checked by comparing positions in the emitted text
// of main_fn.
TEST(RecompilerModHooks, InstructionSitesCallTheHookBeforeTheirStep)
{
    RcWorkDir w;
    RcInputs in;
    rc_load_exe(RC_FIXTURE_EXE, &in);
    // These offsets follow the instruction order of the fixture's main_fn, so a change to that
    // function means changing them too.
    uint32_t call = rc_game_sym("main_fn") + 12;  // jal sum_loop
    uint32_t slot = call + 4;                     // its delay slot: li a0, 10
    uint32_t store = call + 8;                    // sw v0, 0(s1): the return point
    // Assembles the little-endian instruction word at an address from the loaded program. Each
    // byte is widened to unsigned first, so that shifting the top one by 24 cannot overflow a
    // signed int.
    auto word = [&](uint32_t pc) {
        size_t o = pc - in.game_load;
        return uint32_t(in.game[o]) | uint32_t(in.game[o + 1]) << 8 | uint32_t(in.game[o + 2]) << 16 |
               uint32_t(in.game[o + 3]) << 24;
    };
    // The sites as written: KSEG0, KSEG1 and KUSEG forms name the same instructions.
    rc_write(w.file("game.toml"), fixture_game(w, "mod_instruction_sites = [\"" + rc_hex8(call) + "\", \"" +
                                                      rc_hex8(slot | 0xA0000000u) + "\", \"" + rc_hex8(store & 0x1FFFFFFF) +
                                                      "\"]\n"));
    ASSERT_EQ(rc_translate_in_process({"--bios", RC_FIXTURE_ROM, "--game", w.file("game.toml"), "--no-kernel-copy", "--no-shell-copy"}),
              "");
    std::string fn = function_text(code_of(w), rc_game_sym("main_fn"));
    ASSERT_FALSE(fn.empty());
    // The match needs both the address and the instruction word. The address is always the KSEG0
    // form, so finding the other two sites also shows that their KSEG1 and KUSEG spellings were
    // brought to it.
    auto hook_at = [&](uint32_t pc) {
        char hook[96];
        std::snprintf(hook, sizeof hook, "mod_hook_run_instruction_hooks(ctx, 0x%08Xu, 0x%08Xu);", pc, word(pc));
        return fn.find(hook);
    };
    auto listing_at = [&](uint32_t pc) {
        char listing[32];
        std::snprintf(listing, sizeof listing, "// %08x: %08x", pc, word(pc));
        return fn.find(listing);
    };
    // A listed instruction: its hook comes between its listing line and its issue step.
    for (uint32_t pc : {call, store}) {
        size_t h = hook_at(pc), l = listing_at(pc);
        ASSERT_NE(h, std::string::npos) << std::hex << pc;
        ASSERT_NE(l, std::string::npos) << std::hex << pc;
        EXPECT_LT(l, h);
        // The search starts at the instruction's own listing line, so it finds that instruction's
        // step and not one from earlier in the function.
        EXPECT_GT(fn.find("gen_run_open", l), h) << std::hex << pc;
    }
    // The delay slot: after the call's link and before the slot's own step and the flush.
    size_t link = fn.find("r[31] = 0x" + rc_hex8(call + 8) + "u;");
    size_t h = hook_at(slot);
    ASSERT_NE(link, std::string::npos);
    ASSERT_NE(h, std::string::npos);
    EXPECT_LT(link, h);
    EXPECT_LT(h, fn.find("gen_run_open", link));
    EXPECT_LT(fn.find("gen_run_open", link), fn.find("gen_run_flush", link));
    // Counting over all units shows that each site gets one call and that no other instruction
    // gets any.
    size_t calls = 0;
    for (size_t at = code_of(w).find("mod_hook_run_instruction_hooks"); at != std::string::npos;
         at = code_of(w).find("mod_hook_run_instruction_hooks", at + 1))
        calls++;
    EXPECT_EQ(calls, 3u);

    // With no list in game.toml, the emitted code must hold no trace of the hooks.
    rc_write(w.file("game.toml"), fixture_game(w, ""));
    ASSERT_EQ(rc_translate_in_process({"--bios", RC_FIXTURE_ROM, "--game", w.file("game.toml"), "--no-kernel-copy", "--no-shell-copy"}),
              "");
    EXPECT_FALSE(has(code_of(w), "mod_hook_run_instruction_hooks"));
}

// Hooking a function entry has two effects here: callers lose their direct call to it, and an
// entry that discovery did not reach gets a row in the tables.
TEST(RecompilerModHooks, HookedEntriesAreReachedOnlyThroughTheDispatcher)
{
    RcWorkDir w;
    uint32_t fall_b = rc_game_sym("fall_b");
    // The direct path is an ordinary call under a test that the entry is pristine. It would go
    // past the dispatcher, so it must vanish once the entry is hooked.
    std::string direct = "if (gen_game_entry_pristine(0x" + rc_hex8(fall_b) + "u))";
    // Leaving with the target in pc returns control to the dispatcher. This path is expected in
    // both cases, with the direct call or without it.
    std::string leave = "ctx->pc = 0x" + rc_hex8(fall_b) + "u; goto L_exit;";
    // data_only_fn is not found by reachable discovery, so its row appears only when the hook list
    // names it. The list gives its physical address, while the row carries the KSEG0 one.
    std::string data_row = "{0x" + rc_hex8(rc_game_sym("data_only_fn")) + "u, 0x00000000u";
    struct Case {
        std::string keys;
        bool direct_call;
        bool data_fn_row;
    } cases[] = {
        {"discovery = \"reachable\"\n", true, false},
        {"discovery = \"reachable\"\nmod_function_entry_funcs = [\"" + rc_hex8(fall_b) + "\", \"" +
             rc_hex8(rc_game_sym("data_only_fn") & 0x1FFFFFFF) + "\"]\n",
         false, true},
    };
    for (const Case& c : cases) {
        rc_write(w.file("game.toml"), fixture_game(w, c.keys));
        ASSERT_EQ(rc_translate_in_process({"--bios", RC_FIXTURE_ROM, "--game", w.file("game.toml"), "--no-kernel-copy", "--no-shell-copy"}),
                  "");
        std::string fa = function_text(code_of(w), rc_game_sym("fall_a"));
        ASSERT_FALSE(fa.empty());
        EXPECT_EQ(has(fa, direct), c.direct_call) << fa;
        EXPECT_TRUE(has(fa, leave)) << fa;
        EXPECT_EQ(has(tables_of(w), data_row), c.data_fn_row) << c.keys;
    }
}

// A thunk is a small game function that calls the BIOS through a vector. Listing one adds it as a
// function, and the profile's vector table lets the game map say which BIOS function it ends in.
TEST(RecompilerThunks, ListedThunksBecomeFunctionsAndNameTheirBiosFunction)
{
    RcWorkDir w;
    uint32_t thunk = rc_game_sym("vec_thunk"), bad = rc_game_sym("not_thunk");
    rc_write(w.file("bios.toml"),
             fixture_profile(w, "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"" +
                                    rc_hex8(rc_rom_sym("rom_vec_table")) + "\"\ntable_count = 2\n"));
    rc_write(w.file("thunks.txt"), "# the game's BIOS calls\n" + rc_hex8(thunk) + "\n");
    // The good thunk stands before the bad one on the same line, so the non-strict case can show
    // that the good one is still taken.
    rc_write(w.file("bad_thunks.txt"), rc_hex8(thunk) + " " + rc_hex8(bad) + "\n");
    std::string common = "discovery = \"reachable\"\nbios_config = \"" + w.file("bios.toml") + "\"\n";
    std::string thunk_row = "{0x" + rc_hex8(thunk) + "u, 0x00000000u";
    // Without a list the thunk has no row, which is the baseline. A listed address that is not a
    // thunk stops a strict run, but --non-strict carries on; a list that cannot be read is an
    // error.
    struct Case {
        std::string keys;
        std::vector<std::string> extra_args;
        const char* error;  // "" for success
        bool thunk_row;
        const char* note;   // expected line of the game map
    } cases[] = {
        {common, {}, "", false, ""},
        {common + "bios_thunks = \"" + w.file("thunks.txt") + "\"\n", {}, "", true, "thunk %08X -> 000000A0 function 0 -> %08X\n"},
        {common + "bios_thunks = \"" + w.file("bad_thunks.txt") + "\"\n", {}, "holds lw at 0x", false, ""},
        {common + "bios_thunks = \"" + w.file("bad_thunks.txt") + "\"\n", {"--non-strict"}, "", true, ""},
        {common + "bios_thunks = \"" + w.file("absent.txt") + "\"\n", {}, "cannot read the thunks file", false, ""},
    };
    for (const Case& c : cases) {
        rc_write(w.file("game.toml"), fixture_game(w, c.keys));
        // The tree is removed between cases so that no row or map from an earlier one can satisfy
        // a check.
        std::filesystem::remove_all(w.file("tree"));
        std::vector<std::string> args = {"--game", w.file("game.toml")};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        std::string err = rc_translate_in_process(args);
        if (*c.error) {
            EXPECT_TRUE(has(err, c.error)) << c.error << " <- " << err;
            continue;
        }
        ASSERT_EQ(err, "") << c.keys;
        EXPECT_EQ(has(tables_of(w), thunk_row), c.thunk_row) << c.keys;
        if (*c.note) {
            char note[128];
            // The note is itself a format with two addresses to fill in: the thunk, and the BIOS
            // function that entry 0 of the vector table points to.
            std::snprintf(note, sizeof note, c.note, thunk, rc_rom_sym("rom_vec_fn"));
            EXPECT_TRUE(has(rc_read(w.file("tree") + "/rc_game.map"), note)) << note;
        }
    }
}

// The profile of the project's test BIOS follows the BIOS's link, and translating through it
// gives the same tree as the layout options.
TEST(RecompilerProfile, TestBiosProfileMatchesItsLinkAndTheLayoutOptions)
{
    const BiosProfile p = cfg_load_bios_profile(RC_TESTBIOS_PROFILE);
    const std::map<std::string, uint32_t> syms = rc_symbols(RC_TESTBIOS_SYMS);
    // Checked first, so that a missing linker symbol is reported by name; at() would throw
    // instead.
    for (const char* name : {"__kernel_lma", "__kernel_start", "__kernel_end", "__shell_lma", "__shell_start", "__shell_end"})
        ASSERT_TRUE(syms.count(name)) << name;
    uint32_t lma = syms.at("__kernel_lma"), start = syms.at("__kernel_start"), end = syms.at("__kernel_end");
    uint32_t shell_lma = syms.at("__shell_lma"), shell_start = syms.at("__shell_start"), shell_end = syms.at("__shell_end");
    // The order matters below: copy 0 is the kernel and copy 1 the shell.
    ASSERT_EQ(p.copies.size(), 2u);
    const AddressCopy& k = p.copies[0];
    // Compares ROM start, size, RAM start and runtime base. The first and third are reduced to
    // physical addresses, so either segment spelling passes, but the runtime base must equal the
    // linked address in full.
    EXPECT_EQ(std::make_tuple(k.rom_lo & 0x1FFFFFFF, k.rom_hi - k.rom_lo, k.ram_lo & 0x1FFFFFFF, k.runtime_base),
              std::make_tuple(lma & 0x1FFFFFFF, end - start, start & 0x1FFFFFFF, start))
        << "testbios.toml's kernel copy no longer follows testbios.ld";
    EXPECT_TRUE(k.dispatch_key_ram && k.kernel_bless);
    const AddressCopy& sh = p.copies[1];
    EXPECT_EQ(std::make_tuple(sh.rom_lo & 0x1FFFFFFF, sh.rom_hi - sh.rom_lo, sh.ram_lo & 0x1FFFFFFF, sh.runtime_base),
              std::make_tuple(shell_lma & 0x1FFFFFFF, shell_end - shell_start, shell_start & 0x1FFFFFFF, shell_start))
        << "testbios.toml's shell copy no longer follows testbios.ld";
    // Unlike the kernel, the shell's code keeps its ROM address as dispatch key.
    EXPECT_FALSE(sh.dispatch_key_ram);

    RcWorkDir w;
    char kernel[64];
    // Kernel copy: ROM offset, RAM start, RAM end.
    std::snprintf(kernel, sizeof kernel, "0x%X:0x%X:0x%X", (lma & 0x1FFFFFFF) - 0x1FC00000, start & 0x1FFFFFFF,
                  end & 0x1FFFFFFF);
    char shell[64];
    // The last part differs from the kernel option: here it is the length of the copy, not its end
    // address.
    std::snprintf(shell, sizeof shell, "0x%X:0x%X:0x%X", (shell_lma & 0x1FFFFFFF) - 0x1FC00000,
                  shell_start & 0x1FFFFFFF, shell_end - shell_start);
    ASSERT_EQ(rc_translate_in_process({"--bios", RC_TESTBIOS_ROM, "--exe", RC_GUEST_ALU_EXE, "--out", w.file("options"), "--kernel-copy",
                         kernel, "--shell-copy", shell, "--image-id", "TESTBIOS"}),
              "");
    ASSERT_EQ(rc_translate_in_process({"--bios-profile", RC_TESTBIOS_PROFILE, "--bios", RC_TESTBIOS_ROM, "--exe", RC_GUEST_ALU_EXE,
                         "--out", w.file("profile")}),
              "");
    // The trees agree but for the image record's shell entry: the options anchor the boot skip
    // at the shell copy, the profile names no anchor (the test BIOS's shell always runs).
    const std::string by_options = "    0x00030000u, 0x00000000u,  // shell entry, event return\n";
    const std::string by_profile = "    0x00000000u, 0x00000000u,  // shell entry, event return\n";
    size_t compared = 0;
    for (auto& e : std::filesystem::directory_iterator(w.file("options"))) {
        // Maps are left out of the comparison because their names depend on the output stem. The
        // profile's own map is checked at the end.
        if (e.path().extension() == ".map") continue;
        std::string name = e.path().filename().string();
        std::string a = rc_read(e.path().string()), b = rc_read(w.file("profile") + "/" + name);
        if (name == "gen_tables.cpp") {
            size_t at = a.find(by_options);
            // The line must be present in the options tree before it is exchanged, so the known
            // difference is itself tested and everything else in the file must be equal.
            ASSERT_NE(at, std::string::npos);
            a.replace(at, by_options.size(), by_profile);
        }
        EXPECT_EQ(a, b) << name;
        compared++;
    }
    // An empty folder would pass the loop without comparing anything, so a minimum number of files
    // is required.
    EXPECT_GE(compared, 3u);
    EXPECT_TRUE(std::filesystem::exists(w.file("profile") + "/testbios.map"));
}

} // namespace

// The game's guest addresses that generic runtime code watches come with the built-in tree:
// as game.toml names them, and all zero (off) when it names none.
TEST(RecompilerGuestAddresses, BuiltInTreeCarriesTheGamesAddresses)
{
    struct Case {
        const char* keys;
        const char* record;
    } cases[] = {
        {"", "{0x00000000u, 0x00000000u}, 0x00000000u, {0x00000000u, 0x00000000u},\n    {0x00000000u, 0x00000000u, "
             "0x00000000u, 0x00000000u}, {0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u},\n};"},
        {"[recompiler.guest_addresses]\nframe_watch = [\"80046264\"]\nstatus_word = \"80079D44\"\n"
         "netplay_no_vblank = [\"8006CD54\", \"800768C8\"]\nram0_store_guard = [\"80012434\"]\n"
         "ram0_store_guard_verified = [\"80056EB4\", \"800585E4\"]\n",
         "{0x80046264u, 0x00000000u}, 0x80079D44u, {0x8006CD54u, 0x800768C8u},\n    {0x80012434u, 0x00000000u, "
         "0x00000000u, 0x00000000u}, {0x80056EB4u, 0x800585E4u, 0x00000000u, 0x00000000u},\n};"},
    };
    for (const Case& c : cases) {
        // Adds the configuration text to any failure inside the loop, since the checks themselves
        // do not name their case.
        SCOPED_TRACE(c.keys);
        RcWorkDir w;
        rc_write(w.file("game.toml"), fixture_game(w, c.keys));
        ASSERT_EQ(rc_translate_in_process({"--bios", RC_FIXTURE_ROM, "--game", w.file("game.toml"), "--no-kernel-copy",
                             "--no-shell-copy"}),
                  "");
        const std::string tables = tables_of(w);
        // The expected text runs to the closing brace of the record, so an extra field at the end
        // would fail as well as a wrong value.
        EXPECT_TRUE(has(tables, std::string("const GameAddresses gen_builtin_game_addresses = {\n    ") + c.record))
            << tables.substr(tables.find("gen_builtin_game_addresses"));
    }
}

// The built-in tree records the game it was translated from, for the start-up check against the
// disc's program: its load address, size and the SHA-256 of its bytes as read (a translator
// patch changes the code, not the record); a BIOS-only tree records none.
TEST(RecompilerGameImage, BuiltInTreeRecordsTheTranslatedProgram)
{
    const std::string exe = rc_read(RC_FIXTURE_EXE);
    // A PS-X EXE has a 2048-byte header before its program. The size and digest are taken from
    // what follows it, and this makes sure that something does.
    ASSERT_GT(exe.size(), 2048u);
    uint8_t digest[32];
    sha256(exe.data() + 2048, exe.size() - 2048, digest);
    char hex[65];
    // Each call writes two digits and a terminator that the next call overwrites. The 32 bytes
    // need 64 characters, and the last terminator fills the 65th.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    char size[16];
    std::snprintf(size, sizeof size, "0x%08Xu", unsigned(exe.size() - 2048));
    const std::string record = std::string("const GenGameImage gen_builtin_game_image = {0x80010000u, ") + size + ", \"" +
                               hex + "\"};";
    // The same record is expected both times. The digest describes the program as it is on the
    // disc, so it must not move when the translation is patched.
    for (const bool patched : {false, true}) {
        SCOPED_TRACE(patched ? "patched" : "as read");
        RcWorkDir w;
        rc_write(w.file("game.toml"), fixture_game(w, ""));
        std::vector<std::string> args = {"--bios", RC_FIXTURE_ROM, "--game", w.file("game.toml"), "--no-kernel-copy",
                                         "--no-shell-copy"};
        if (patched) {
            uint32_t word = 0;
            std::memcpy(&word, exe.data() + 2048, 4);
            char patch[64];
            // The patch gives the address, the word now there and the new word. The current word
            // is read from the file, so the patch fits whatever the fixture's first instruction
            // is.
            std::snprintf(patch, sizeof patch, "p:80010000:%08X:00000000", word);
            args.push_back("--patch");
            args.push_back(patch);
        }
        ASSERT_EQ(rc_translate_in_process(args), "");
        EXPECT_TRUE(has(tables_of(w), record)) << tables_of(w).substr(tables_of(w).find("gen_builtin_game_image"));
    }
    // With neither a program nor a game.toml, the record is still defined but holds no game.
    RcWorkDir bios_only;
    ASSERT_EQ(rc_translate_in_process({"--bios", RC_FIXTURE_ROM, "--out", bios_only.file("tree"), "--no-kernel-copy",
                                       "--no-shell-copy"}),
              "");
    EXPECT_TRUE(has(tables_of(bios_only), "const GenGameImage gen_builtin_game_image = {0x00000000u, 0x00000000u, \"\"};"));
}

namespace {

// An exception return is a jump that leaves an interrupt handler, and it is emitted with a call of
// irq_handler_return(). The profile's list decides which sites get it, and the command line may
// only agree with that list.
TEST(RecompilerProfile, ExceptionReturnsComeFromTheProfile)
{
    RcWorkDir w;
    const std::string site = rc_hex8(rc_rom_sym("rom_add"));  // rom_add is a lone JR $ra
    rc_write(w.file("bios.toml"), fixture_profile(w, "exception_returns = [\"" + site + "\"]\n"));
    // The profile names no copies, so these options agree with it, and rom_add keeps its ROM
    // address.
    const std::vector<std::string> layout = {"--no-kernel-copy", "--no-shell-copy"};
    std::vector<std::string> args = {"--bios-profile", w.file("bios.toml")};
    args.insert(args.end(), layout.begin(), layout.end());
    ASSERT_EQ(rc_translate_in_process(args), "");
    EXPECT_TRUE(has(code_of(w), "irq_handler_return()"));

    // The same site on the command line agrees; another one does not.
    std::vector<std::string> same = args;
    // Copied from the base arguments, so that this option does not carry over into the next check.
    same.insert(same.end(), {"--exception-return", "0x" + site});
    EXPECT_EQ(rc_translate_in_process(same), "");
    std::vector<std::string> other = args;
    other.insert(other.end(), {"--exception-return", "0xBFC00000"});
    EXPECT_TRUE(has(rc_translate_in_process(other), "--exception-return 0xBFC00000 disagrees with the BIOS profile")) << rc_translate_in_process(other);

    // Without the key nothing is an exception return.
    rc_write(w.file("bios.toml"), fixture_profile(w, ""));
    // The arguments are unchanged and only the profile's text differs, so the missing call can be
    // put down to the removed key.
    ASSERT_EQ(rc_translate_in_process(args), "");
    EXPECT_FALSE(has(code_of(w), "irq_handler_return()"));
}

// The seeds file and output folder are given as bare names, and both must be found in the folder
// that holds the profile.
TEST(RecompilerProfile, RelativePathsResolveBesideTheProfile)
{
    RcWorkDir w;
    // The profile sits two levels down, so that its folder, the marked folder above it and the
    // work folder are three different places.
    std::filesystem::create_directories(w.file("kept/elsewhere"));
    rc_write(w.file("kept/elsewhere/seeds.txt"), "# none\n");
    // A folder above with a project marker must not change where the paths lead.
    rc_write(w.file("kept/CMakeLists.txt"), "");
    // Written out here because fixture_profile puts the work folder's own paths in the text, which
    // would leave nothing relative to resolve.
    rc_write(w.file("kept/elsewhere/bios.toml"),
             "[program]\nname = \"Fixture ROM\"\nrom = \"" + std::string(RC_FIXTURE_ROM) +
                 "\"\nload_address = \"BFC00000\"\ntext_size = \"80000\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                 "out_dir = \"tree\"\n");
    ASSERT_EQ(rc_translate_in_process({"--bios-profile", w.file("kept/elsewhere/bios.toml"), "--exe", RC_FIXTURE_EXE}), "");
    // No --out is given, so the tree's place comes from out_dir alone. The translation's success
    // has already shown that the seeds file was found.
    EXPECT_TRUE(std::filesystem::exists(w.file("kept/elsewhere/tree/gen_tables.cpp")));
}

} // namespace
