// game.toml loading sequence and the [game] table.
#include "config/game_config.h"

#include "game_config_test_util.h"

#include <gtest/gtest.h>

#include <toml.hpp>

namespace fs = std::filesystem;

// Loads just the two base snippets, so a value checked here is either written in them or a
// default. A changed default in the loader shows up in this test first.
TEST(GameConfigLoad, MinimalFileFillsGameFieldsAndDefaults)
{
    GameProject p;
    const GameConfig cfg = p.load(std::string(kGameBase) + kRecompilerBase);
    EXPECT_EQ(cfg.config_path, fs::path(p.config_path()));
    EXPECT_EQ(cfg.project_root, p.dir.root());
    EXPECT_EQ(cfg.name, "Test Game");
    // id is optional and stays empty, whereas a missing name is an error.
    EXPECT_EQ(cfg.id, "");
    EXPECT_EQ(cfg.players, 1);
    EXPECT_EQ(cfg.exe, p.dir.root() / "bin/MAIN.EXE");
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80010000u);
    EXPECT_EQ(cfg.text_size, 0x1000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFF00u);
    EXPECT_TRUE(cfg.discs.empty());
    EXPECT_FALSE(cfg.has_disc_crc);
    // Defaults of the sections that the file leaves out.
    EXPECT_EQ(cfg.out_dir, p.dir.root() / "generated");
    EXPECT_TRUE(cfg.strict);
    EXPECT_EQ(cfg.discovery, "whole-image");
    // Taken from the executable's file name without folder or extension: bin/MAIN.EXE gives MAIN.
    EXPECT_EQ(cfg.out_stem, "MAIN");
    EXPECT_EQ(cfg.native_wide, 1);
    EXPECT_EQ(cfg.offer, 1);
    EXPECT_EQ(cfg.screen_w_imms, (U32List{0x140, 0x141}));
    EXPECT_EQ(cfg.runtime_options.language, "en");
}

// The keys no reader asks about are listed for start-up to name: a misspelt key of a known
// table, a key of an array-of-tables entry, a whole unknown table (named once); the keys the
// loader reads are not, nor a disc or rom that gives way to discs or exe.
TEST(GameConfigLoad, KeysNoReaderAsksAboutAreListed)
{
    GameProject p;
    // The extra keys go between the two snippets because a TOML key belongs to the last table
    // header above it; after kRecompilerBase they would land in [recompiler].
    const GameConfig clean = p.load(std::string(kGameBase) + "rom = \"OTHER.EXE\"\ndiscs = [\"a.cue\"]\ndisc = \"b.cue\"\n" +
                                    kRecompilerBase + "[runtime]\noverlay_cache = true\n");
    EXPECT_EQ(clean.unused_keys, std::vector<std::string>{});
    const GameConfig cfg = p.load(std::string(kGameBase) + "nmae = \"typo\"\n" + kRecompilerBase +
                                  "[[recompiler.patch]]\nid = \"p\"\naddress = \"80010000\"\nexpected = \"0\"\n"
                                  "replacement = \"0\"\nnte = \"typo\"\n"
                                  "[runtime]\noverlay_cach = true\n[vidoe]\nbloom = 1\nfxaa = true\n");
    // The comparison is sensitive to order. An array-of-tables entry is named without its index,
    // and [vidoe] appears once although it holds two keys.
    EXPECT_EQ(cfg.unused_keys,
              (std::vector<std::string>{"game.nmae", "recompiler.patch.nte", "runtime.overlay_cach", "vidoe"}));
}

TEST(GameConfigLoad, ProgramTableLoadsLikeGame)
{
    GameProject p;
    std::string text = std::string(kGameBase) + "id = \"SLUS-00001\"\nregion = \"NTSC-U\"\nplayers = 2\n" +
                       kRecompilerBase;
    const GameConfig as_game = p.load(text);
    // 6 is the length of "[game]". The header must occur in the text, or find returns npos and
    // replace throws.
    text.replace(text.find("[game]"), 6, "[program]");
    const GameConfig as_program = p.load(text);
    EXPECT_EQ(as_program.name, as_game.name);
    EXPECT_EQ(as_program.id, "SLUS-00001");
    EXPECT_EQ(as_program.region, "NTSC-U");
    EXPECT_EQ(as_program.players, 2);
    EXPECT_EQ(as_program.exe, as_game.exe);
    EXPECT_EQ(as_program.load_address, as_game.load_address);
}

// The cases also pin the order of the checks. The third one lacks both an executable and
// [recompiler], yet the executable is reported, so the game table is checked first. Its message
// says [game] even though the file wrote [program].
TEST(GameConfigLoad, FileLevelFailures)
{
    GameProject p;
    const std::string path = p.config_path();
    struct Case { std::string text; std::string message; };
    const Case cases[] = {
        {"[recompiler]\nseeds = \"s\"\n", path + ": missing [game] (or [program]) block"},
        {"[game]\nname = \"x\"\n[recompiler]\nseeds = \"s\"\n", path + ": [game] missing 'exe' or 'rom' field"},
        {"[program]\nname = \"x\"\n", path + ": [game] missing 'exe' or 'rom' field"},
        {std::string(kGameBase), path + ": missing [recompiler] block"},
        {std::string(kGameBase) + "[recompiler]\nstrict = true\n", path + ": [recompiler] missing 'seeds' field"},
        {std::string(kGameBase) + kRecompilerBase + "discovery = \"Reachable\"\n",
         path + ": [recompiler].discovery must be 'whole-image' or 'reachable'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(p.error(c.text), c.message);
    }

    const std::string syntax = p.error("[game\nname = 1\n");
    // rfind with position 0 is a starts-with test. Only the prefix is compared because the rest of
    // the message is the TOML library's own wording.
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + path + ": ", 0), 0u) << syntax;

    const fs::path missing = p.dir.root() / "nope.toml";
    // A try block instead of EXPECT_THROW, so that the message can be compared. FAIL returns from
    // the test without throwing, so the handler cannot swallow it.
    try {
        cfg_load_game_config(missing);
        FAIL() << "missing file loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + missing.string());
    }
    // A folder of that name is not a configuration file.
    const fs::path folder = p.dir.mkdir("folder.toml");
    // The folder does exist, so a bare existence test would let it through; the message has to
    // tell this case from a missing file.
    try {
        cfg_load_game_config(folder);
        FAIL() << "folder loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + folder.string() + " (it is a folder)");
    }
}

TEST(GameConfigLoad, RelativeConfigPathIsMadeAbsolute)
{
    GameProject p;
    p.write_config(std::string(kGameBase) + kRecompilerBase);
    // The working directory belongs to the whole process, so it must be put back for the tests
    // that follow.
    const fs::path saved = fs::current_path();
    fs::current_path(p.dir.root());
    GameConfig cfg;
    // EXPECT_NO_THROW catches an exception from the load, so the restore on the next line runs
    // even then.
    EXPECT_NO_THROW(cfg = cfg_load_game_config("config/game.toml"));
    fs::current_path(saved);
    EXPECT_TRUE(cfg.config_path.is_absolute());
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link, in which case the working directory can be spelled differently from the project's own
    // path.
    EXPECT_EQ(fs::canonical(cfg.config_path), fs::canonical(p.config_path()));
    EXPECT_EQ(fs::canonical(cfg.project_root), fs::canonical(p.dir.root()));
}

TEST(GameConfigLoad, LibraryErrorsPassThrough)
{
    GameProject p;
    // A hex key written as a TOML integer is the library's type error.
    std::string text = std::string(kGameBase) + kRecompilerBase;
    // 10 is the eight digits plus two quotes. Only the first match is replaced, leaving a bare
    // integer where the loader expects a string.
    text.replace(text.find("\"80010000\""), 10, "0x80010000");
    EXPECT_THROW(p.load(text), toml::type_error);
    // A missing name is the library's key-not-found error.
    EXPECT_THROW(p.load("[game]\nexe = \"a.exe\"\n"), std::out_of_range);
    // A section that is not a table fails at its first lookup.
    EXPECT_THROW(p.load(std::string("netplay = 3\n") + kGameBase + kRecompilerBase), toml::type_error);
    // The key comes before kGameBase because a top-level key must precede the first table header.
    // It counts as present, so the result is a type error and not the "missing [recompiler] block"
    // message.
    EXPECT_THROW(p.load(std::string("recompiler = 3\n") + kGameBase), toml::type_error);
}

TEST(GameConfigLoad, HexFieldMessagesNameTheKey)
{
    GameProject p;
    struct Case { const char* key; const char* field; };
    const Case cases[] = {
        {"load_address", "game.load_address"}, {"entry_pc", "game.entry_pc"},
        {"text_size", "game.text_size"},       {"stack_base", "game.stack_base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::string text = std::string(kGameBase) + kRecompilerBase;
        // The search text ends with the opening quote, so "at" below is the first character of the
        // value. This relies on the snippet writing each key as key = "value" with single spaces.
        const std::string line = std::string(c.key) + " = \"";
        const std::size_t at = text.find(line) + line.size();
        // The count runs up to the closing quote, so a value of any length is swapped for zz:
        // "80010000" loses eight characters and its quotes stay.
        text.replace(at, text.find('"', at) - at, "zz");
        const std::string msg = p.error(text);
        EXPECT_EQ(msg.rfind(std::string("config field '") + c.field + "': expected hex string, got 'zz' (", 0), 0u)
            << msg;
    }
}

TEST(GameConfigLoad, PlayersIsRangeCheckedNotNarrowed)
{
    GameProject p;
    const std::string path = p.config_path();
    // 4294967298 is 2^32 + 2. Cut to 32 bits it would become 2, a believable player count, so
    // narrowing would hide the mistake.
    EXPECT_EQ(p.error(std::string(kGameBase) + "players = 4294967298\n" + kRecompilerBase),
              path + ": [game] players must be a signed 32-bit integer, got 4294967298");
    // The lowest 32-bit value passes: the check is about what fits the field, not about a sensible
    // number of players.
    EXPECT_EQ(p.load(std::string(kGameBase) + "players = -2147483648\n" + kRecompilerBase).players, INT32_MIN);
}

TEST(GameConfigLoad, ExeAndDiscPathsAndDiscFields)
{
    GameProject p;
    const std::string text = std::string(kGameBase) +
                             "rom = \"ignored.bin\"\n"
                             "discs = [\"discs/d1.cue\", \"/abs/d2.chd\"]\n"
                             "disc = \"discs/single.cue\"\n"
                             "disc_serials = [\"SLUS-1\", \"slus-2\"]\n"
                             "disc_crc = \"0\"\n"
                             "disc_sha1 = \"ABCDEF\"\n" +
                             kRecompilerBase;
    const GameConfig cfg = p.load(text);
    // exe wins over rom when both are written, and below discs wins over disc in the same way.
    EXPECT_EQ(cfg.exe, p.dir.root() / "bin/MAIN.EXE");
    ASSERT_EQ(cfg.discs.size(), 2u);
    EXPECT_EQ(cfg.discs[0], p.dir.root() / "discs/d1.cue");
    // An absolute path is kept as written; only relative ones are joined to the project root.
    EXPECT_EQ(cfg.discs[1], fs::path("/abs/d2.chd"));
    EXPECT_EQ(cfg.disc_serials, (std::vector<std::string>{"SLUS-1", "slus-2"}));
    // The flag is what separates a written CRC of 0 from no CRC at all, since disc_crc is 0 here.
    EXPECT_TRUE(cfg.has_disc_crc);
    EXPECT_EQ(cfg.disc_crc, 0u);
    // The hash is lower-cased on loading, while the serials above keep their case.
    EXPECT_EQ(cfg.disc_sha1, "abcdef");

    // With rom alone, the executable path and the output stem come from it, and a single disc
    // becomes a list of one.
    const GameConfig rom = p.load(
        "[game]\nname = \"n\"\nrom = \"roms/game.bin\"\nload_address = \"80010000\"\n"
        "text_size = \"1801\"\ndisc = \"one.cue\"\n" + std::string(kRecompilerBase));
    EXPECT_EQ(rom.exe, p.dir.root() / "roms/game.bin");
    EXPECT_EQ(rom.out_stem, "game");
    EXPECT_EQ(rom.discs, (PathList{p.dir.root() / "one.cue"}));
    EXPECT_EQ(rom.text_size, 0x1801u);  // as written, no page rounding
}

namespace {

// game.toml with only the given code-image keys (each a `key = "value"` line).
std::string game_with(const std::string& image_keys)
{
    // The keys are placed before kRecompilerBase so that they stay in [game]. Each must end in a
    // newline, or the text after it would join its line. An empty string leaves the whole code
    // image to the EXE header.
    return "[game]\nname = \"n\"\nexe = \"MAIN.EXE\"\n" + image_keys + kRecompilerBase;
}

}  // namespace

TEST(GameConfigLoad, ExeHeaderFallback)
{
    GameProject p;
    ExeFields s;
    s.load = 0x80020000;
    s.entry = 0x80020100;
    // Deliberately not a page multiple: 0x1801 + 0xFFF is 0x2800, and clearing the low 12 bits
    // gives the 0x2000 expected below. A text_size written in game.toml is not rounded like this.
    s.text_size = 0x1801;
    s.stack_word_30 = 0x801FFF00;  // not used: the loader takes the word at 0x38
    // Zero selects the default stack 0x801FFFF0; a nonzero word is tried at the end of the test.
    s.word_38 = 0;
    p.dir.write_bytes("MAIN.EXE", make_exe(s));

    GameConfig cfg = p.load(game_with(""));
    EXPECT_EQ(cfg.load_address, 0x80020000u);
    EXPECT_EQ(cfg.entry_pc, 0x80020100u);
    EXPECT_EQ(cfg.text_size, 0x2000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);

    // A readable EXE gives the header's entry point even when load_address is written.
    cfg = p.load(game_with("load_address = \"80030000\"\n"));
    EXPECT_EQ(cfg.load_address, 0x80030000u);
    EXPECT_EQ(cfg.entry_pc, 0x80020100u);

    s.word_38 = 0x801FFE00;
    // The file has to be written again, since changing s alone does not alter the EXE on disk.
    p.dir.write_bytes("MAIN.EXE", make_exe(s));
    EXPECT_EQ(p.load(game_with("")).stack_base, 0x801FFE00u);
}

TEST(GameConfigLoad, WithoutExeHeader)
{
    GameProject p;  // no MAIN.EXE at all
    // All four keys given: the EXE is never needed.
    const GameConfig all = p.load(game_with(
        "load_address = \"80010000\"\nentry_pc = \"80010010\"\ntext_size = \"800\"\nstack_base = \"801F0000\"\n"));
    EXPECT_EQ(all.entry_pc, 0x80010010u);

    // With no header to read, entry_pc falls back to load_address, 0x80040000, and the stack to
    // its default. These two keys may be left out; load_address and text_size may not.
    const GameConfig no_entry = p.load(game_with("load_address = \"80040000\"\ntext_size = \"800\"\n"));
    EXPECT_EQ(no_entry.entry_pc, 0x80040000u);
    EXPECT_EQ(no_entry.stack_base, 0x801FFFF0u);

    // The message names the file it looked for, what game.toml said and the project root the
    // path resolved against (found by walking up from config/), and why the file was unusable.
    const std::string root = p.dir.root().string();
    // The middle part shared by the messages below. It follows the full path of the executable and
    // comes before the reason.
    const std::string where = " ('MAIN.EXE' in " + p.config_path() + ", resolved against the project root " + root + "): ";
    EXPECT_EQ(p.error(game_with("text_size = \"800\"\n")),
              "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header: cannot use the "
              "executable " + root + "/MAIN.EXE" + where + "Failed to open file: " + root + "/MAIN.EXE");
    // load_address is present this time, so text_size is the key reported. Only the text up to the
    // reason is compared.
    EXPECT_EQ(p.error(game_with("load_address = \"80010000\"\n")).rfind(
                  "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header: cannot use the "
                  "executable " + root + "/MAIN.EXE" + where, 0),
              0u);

    // A broken EXE (bad magic) counts as no header; the message says what is wrong with it.
    std::vector<std::uint8_t> broken = make_exe(ExeFields{});
    // Spoiling the first byte is enough to make the magic wrong; the rest of the header stays
    // valid.
    broken[0] = 'X';
    p.dir.write_bytes("MAIN.EXE", broken);
    const std::string bad_magic = p.error(game_with("text_size = \"800\"\n"));
    EXPECT_EQ(bad_magic.rfind("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header: "
                              "cannot use the executable " + root + "/MAIN.EXE" + where, 0),
              0u)
        << bad_magic;
    // A message longer than the end of the shared part shows that some reason follows it, without
    // fixing its wording.
    EXPECT_GT(bad_magic.size(), bad_magic.find(where) + where.size()) << bad_magic;
    // With all four keys the broken EXE is never looked at.
    const GameConfig keys = p.load(game_with(
        "load_address = \"80010000\"\nentry_pc = \"80010010\"\ntext_size = \"800\"\nstack_base = \"801F0000\"\n"));
    EXPECT_EQ(keys.text_size, 0x800u);
    EXPECT_EQ(keys.stack_base, 0x801F0000u);
}

TEST(GameConfigLoad, DestroyReleasesMembers)
{
    GameProject p;
    GameConfig cfg = p.load(std::string(kGameBase) + "discs = [\"a.cue\"]\n" + kRecompilerBase);
    // Makes sure there is something to release; otherwise the check for an empty list after the
    // destroy would prove nothing.
    ASSERT_FALSE(cfg.discs.empty());
    game_config_destroy(cfg);
    // The object itself is still alive after game_config_destroy, so its members can be read and
    // must be empty.
    EXPECT_TRUE(cfg.discs.empty());
    EXPECT_TRUE(cfg.name.empty());
    EXPECT_TRUE(cfg.config_path.empty());
}
