// Shared configuration value parsers.
#include "config/config_values.h"

#include "temp_project.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Checks the helpers that turn configuration text into values: hex fields, the project root
// search, path joining, image suffixes, pad modes, and a register query on MIPS instruction words.
// The table tests use EXPECT and name the row in the failure message, so one bad row does not hide
// the others. hex_error turns a refusal into its message, or into "<no error>" when the text was
// accepted; an exception of another type passes through and fails the calling test.
std::string hex_error(const std::string& text, const std::string& field)
{
    try {
        cfg_read_hex_field(text, field);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(CfgReadHexField, AcceptedForms)
{
    struct Case { const char* text; std::uint32_t value; };
    // Parsing stops at the first character that is not a hex digit, so "80010000zz" keeps its
    // leading number. A minus sign negates modulo 2^32: "-10" is 0x100000000 - 0x10 = 0xFFFFFFF0.
    const Case cases[] = {
        {"0x80010000", 0x80010000}, {"80010000", 0x80010000}, {"0X8001abCD", 0x8001ABCD},
        {"80010000zz", 0x80010000}, {"-10", 0xFFFFFFF0},       {"  \t+1F", 0x1F},
        {"-0x1", 0xFFFFFFFF},       {"FFFFFFFF", 0xFFFFFFFF},   {"0", 0},
        {"00000000080010000", 0x80010000},  // leading zeros do not count against 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cfg_read_hex_field(c.text, "game.load_address"), c.value);
    }
}

TEST(CfgReadHexField, RefusedFormsNameTheFieldAndText)
{
    // At least one digit must follow the sign and prefix. The 32-bit limit applies to the
    // magnitude before negation, so "-100000000" is refused although it would wrap to 0.
    const char* const bad[] = {"zz", "", "   ", "-", "0x", "100000000", "-100000000", "0x1FFFFFFFF"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        const std::string msg = hex_error(text, "game.load_address");
        const std::string prefix =
            std::string("config field 'game.load_address': expected hex string, got '") + text + "' (";
        // rfind with position 0 can match only at the start, so this is a prefix test; the reason
        // inside the parentheses stays open.
        EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
        EXPECT_EQ(msg.back(), ')');
    }
}

TEST(CfgFindProjectRoot, LicenseMarkerWinsOverParentGit)
{
    TempProject p;
    p.mkdir(".git");
    p.write("game/licenses/korvinale-LICENSE", "x");
    const fs::path file = p.write("game/game.toml", "");
    // The inner folder is reached first, so its licence file ends the search before .git one level
    // up is seen.
    EXPECT_EQ(cfg_find_project_root(file), p.root() / "game");
}

TEST(CfgFindProjectRoot, SearchesEightFoldersUpward)
{
    // The file sits eight folders below the temporary root: a/b/c/d/e/f/g/h/game.toml.
    const std::string deep = "a/b/c/d/e/f/g/h";
    struct Case { const char* marker_dir; bool found; };
    const Case cases[] = {
        {"a/b/c/d/e/f/g/h", true},  // own folder
        {"a", true},                // seventh parent
        {"", false},                // eighth parent: beyond the search
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker_dir);
        // A new project for each row keeps the marker of one row from being found by the next.
        TempProject p;
        const fs::path file = p.write(deep + "/game.toml", "");
        // The slash is added only after a non-empty folder: "/.git" would be an absolute path
        // instead of one below the project.
        p.mkdir(std::string(c.marker_dir) + (c.marker_dir[0] ? "/" : "") + ".git");
        // Without a marker in reach the answer falls back to the file's own folder, not to the
        // last folder searched.
        const fs::path expect = c.found ? p.root() / c.marker_dir : p.root() / deep;
        EXPECT_EQ(cfg_find_project_root(file).lexically_normal(), expect.lexically_normal());
    }
}

TEST(CfgFindProjectRoot, MarkersOfAnyKindAndNearestFolderFirst)
{
    TempProject p;
    p.write("CMakeLists.txt", "");
    p.write("sub/.gitignore", "");  // a plain file counts as well as a folder
    const fs::path file = p.write("sub/inner/game.toml", "");
    // inner has no marker, so sub is the first hit; CMakeLists.txt in the root would count too,
    // but lies farther away.
    EXPECT_EQ(cfg_find_project_root(file), p.root() / "sub");
}

TEST(CfgFindProjectRoot, NoMarkerGivesOwnFolderAndRelativeInputIsMadeAbsolute)
{
    TempProject p;
    const fs::path file = p.write("x/game.toml", "");
    // The search climbs past the temporary root here, so the expected fallback relies on no marker
    // in the folders just above it.
    EXPECT_EQ(cfg_find_project_root(file), p.root() / "x");

    const fs::path saved = fs::current_path();
    fs::current_path(p.root());
    const fs::path root = cfg_find_project_root("x/game.toml");
    // The working directory belongs to the whole process, so it is put back before the checks.
    fs::current_path(saved);
    EXPECT_TRUE(root.is_absolute());
    // Both sides are made canonical because the working directory may be reported with symbolic
    // links resolved, while p.root() may still contain them.
    EXPECT_EQ(fs::canonical(root), fs::canonical(p.root() / "x"));
}

TEST(CfgResolvePath, AbsoluteStaysRelativeJoinsRoot)
{
    EXPECT_EQ(cfg_resolve_path("/proj", "/data/disc.cue"), fs::path("/data/disc.cue"));
    EXPECT_EQ(cfg_resolve_path("/proj", "discs/disc.cue"), fs::path("/proj/discs/disc.cue"));
    // A relative root is itself taken from the working directory, so the result is absolute even
    // when neither argument is.
    const fs::path rel = cfg_resolve_path("relroot", "a.bin");
    EXPECT_TRUE(rel.is_absolute());
    EXPECT_EQ(rel, fs::current_path() / "relroot" / "a.bin");
}

TEST(CfgStripImageSuffix, Table)
{
    struct Case { const char* in; const char* out; };
    // Only one suffix is removed, in any letter case, and the dot is part of it: "game.bin.exe"
    // keeps ".bin", while "exe" and "xexe" stay whole.
    const Case cases[] = {
        {"GAME.EXE", "GAME"}, {"game.bin.exe", "game.bin"}, {"exe", "exe"},
        {".bin", ""},         {"Main.BiN", "Main"},          {"game.iso", "game.iso"},
        {"xexe", "xexe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cfg_strip_image_suffix(c.in), c.out) << c.in;
    }
}

TEST(CfgPadMode, StrictAndSettingsForms)
{
    struct Case { const char* text; std::int32_t strict; std::int32_t settings; };
    // The fallback 7 is no real mode, so a 7 in the result can only have come from the second
    // argument.
    const Case cases[] = {
        {"Digital", 2, 2}, {"ANALOG", 1, 1}, {"turbo", 7, 7}, {"", 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cfg_parse_pad_mode(c.text, 7), c.strict);
        EXPECT_EQ(cfg_parse_settings_pad_mode(c.text, 7), c.settings);
    }
    // The fallback is 2, so the 1 shows that the settings form maps hybrid to analog instead of
    // treating it as unknown.
    EXPECT_EQ(cfg_parse_settings_pad_mode("hybrid", 2), 1);
    try {
        cfg_parse_pad_mode("Hybrid", 1);
        FAIL() << "hybrid accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod "
                     "policy, not a game.toml value. Use \"analog\" or \"digital\" here.");
    }
    EXPECT_STREQ(cfg_pad_mode_name(2), "digital");
    EXPECT_STREQ(cfg_pad_mode_name(1), "analog");
    // Any value other than 2 that is tried here is named "analog", including 0.
    EXPECT_STREQ(cfg_pad_mode_name(0), "analog");
}

namespace {

// Packs an immediate-type word: i_type(0x09, 4, 5, 16) is 0x24850010. The mask keeps a negative
// immediate from spilling into the register fields.
std::uint32_t i_type(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}

// Packs a register-type word, whose opcode field is 0: r_type(8, 9, 3, 0, 0x21) is 0x01091821.
// Nothing is masked, so register numbers and sa must be below 32.
std::uint32_t r_type(std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa,
                     std::uint32_t funct)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}

}  // namespace

TEST(CfgInsnReadsGpr, Table)
{
    struct Case { std::uint32_t insn; int reg; bool reads; const char* what; };
    // The query covers ALU and shift operations only: LW, MULT and JR give false although they use
    // the register. Constant shifts read rt alone, a destination never counts, and register 0 and
    // numbers above 31 give false.
    const Case cases[] = {
        {i_type(0x09, 4, 5, 16), 4, true, "ADDIU rs"},
        {i_type(0x09, 4, 5, 16), 5, false, "ADDIU rt only"},
        {i_type(0x08, 6, 6, 1), 6, true, "ADDI"},
        {i_type(0x0E, 7, 1, 1), 7, true, "XORI"},
        {i_type(0x0F, 0, 2, 1), 2, false, "LUI"},
        {i_type(0x23, 2, 3, 0), 2, false, "LW"},
        {r_type(0, 2, 3, 4, 0x00), 2, true, "SLL rt"},
        {r_type(9, 2, 3, 4, 0x00), 9, false, "SLL ignores rs"},
        {r_type(0, 2, 3, 4, 0x03), 2, true, "SRA rt"},
        {r_type(8, 2, 3, 0, 0x04), 8, true, "SLLV rs"},
        {r_type(8, 2, 3, 0, 0x07), 2, true, "SRAV rt"},
        {r_type(8, 9, 3, 0, 0x21), 9, true, "ADDU rt"},
        {r_type(8, 9, 3, 0, 0x2B), 8, true, "SLTU rs"},
        {r_type(8, 9, 3, 0, 0x27), 3, false, "NOR rd"},
        {r_type(8, 9, 3, 0, 0x01), 8, false, "funct 1"},
        {r_type(8, 9, 3, 0, 0x05), 8, false, "funct 5"},
        {r_type(8, 9, 3, 0, 0x28), 8, false, "funct 40"},
        {r_type(8, 9, 0, 0, 0x18), 8, false, "MULT"},
        {r_type(8, 0, 0, 0, 0x08), 8, false, "JR"},
        {i_type(0x09, 0, 5, 16), 0, false, "register 0"},
        {r_type(0, 0, 3, 0, 0x21), 0, false, "register 0 in R-type"},
        {r_type(31, 0, 3, 0, 0x21), 32, false, "register 32"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cfg_insn_reads_gpr(c.insn, c.reg), c.reads) << c.what;
    }
}
