// Every TOML file is checked for well-formed UTF-8 before the TOML library sees it: the library
// reads past its buffer on some malformed sequences (a literal string holding 0xFF, found by
// fuzzing), so such a file must be refused with a syntax error that names the bad byte.
#include "config/bios_profile.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/toml_read.h"
#include "config/user_settings.h"
#include "game_config_test_util.h"
#include "temp_project.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TomlUtf8, FirstMalformedByteIsFound)
{
    struct Case {
        std::string text;
        size_t offset;  // text.size() when valid
    };
    const Case cases[] = {
        {"", 0},
        {"plain ascii\n", 12},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 14},  // two, three and four bytes
        {"a\xFF", 1},                                        // never a lead byte
        {"ab\x80", 2},                                       // a lone continuation byte
        {"\xC0\xAF", 0},                                     // overlong two-byte form
        {"\xE0\x80\xAF", 0},                                 // overlong three-byte form
        {"\xF0\x80\x80\xAF", 0},                             // overlong four-byte form
        {"x\xED\xA0\x80", 1},                                // a surrogate
        {"\xF4\x90\x80\x80", 0},                             // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},                             // lead byte past the range
        {"ok\xE2\x82", 2},                                   // sequence cut by the end
        {"\xE2(\xA1", 0},                                    // bad continuation byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cfgtoml::utf8_invalid_offset(c.text), c.offset) << "text of " << c.text.size() << " bytes";
    }
}

// The input the fuzzer found: a single-quoted key holding 0xFF.
const std::string k_bad_literal = "'\xFF'";

TEST(TomlUtf8, LoadersRefuseMalformedFilesWithALineAndColumn)
{
    GameProject game;
    const std::string what = game.error(std::string(kGameBase) + kRecompilerBase + k_bad_literal + " = 1\n");
    EXPECT_EQ(what.rfind("TOML syntax error in " + game.config_path() + ": ", 0), 0u) << what;
    // The base text has nine lines; the bad byte follows the quote that opens line 10.
    const size_t offset = std::string(kGameBase).size() + std::string(kRecompilerBase).size() + 1;
    EXPECT_NE(what.find("not valid UTF-8: byte " + std::to_string(offset) + " (line 10, column 2)"), std::string::npos)
        << what;

    TempProject p;
    const auto profile = p.write("bios.toml", k_bad_literal + "\n");
    try {
        cfg_load_bios_profile(profile);
        ADD_FAILURE() << "a BIOS profile with a malformed byte loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not valid UTF-8: byte 1 (line 1, column 2)"), std::string::npos)
            << e.what();
    }

    const auto options = p.write("opts.toml", "[[option]]\n" + k_bad_literal + " = 1\n");
    EXPECT_THROW(cfg_load_game_options(options), std::runtime_error);
}

TEST(TomlUtf8, SettingsFileWithAMalformedByteCountsAsBroken)
{
    TempProject p;
    const auto path = p.write("settings.toml", "[video]\n" + k_bad_literal + " = 1\n");
    UserSettings s = cfg_apply_settings_file(path);
    EXPECT_TRUE(s.parse_failed);
}

TEST(TomlUtf8, ValidUtf8StillLoads)
{
    GameProject p;
    std::string text = std::string("# caf\xC3\xA9\n") + kGameBase + kRecompilerBase;
    text.replace(text.find("Test Game"), 9, "\xE2\x82\xAC uro");
    GameConfig cfg = p.load(text);
    EXPECT_EQ(cfg.name, "\xE2\x82\xAC uro");
    game_config_destroy(cfg);
}

// Documents nested past the depth limit, or larger than the size limit, are refused before the
// library's recursive parser sees them: 100,000 levels of inline tables, arrays, table headers
// and dotted keys each. Brackets inside strings and comments do not count.
TEST(TomlLimits, DeepAndLargeDocumentsAreRefusedBeforeParsing)
{
    const size_t deep = 100000;
    std::string inline_tables = "a = ";
    for (size_t i = 0; i < deep; i++) inline_tables += "{a = ";
    inline_tables += "1" + std::string(deep, '}') + "\n";
    std::string dotted = "[a";
    for (size_t i = 0; i < deep; i++) dotted += ".a";
    dotted += "]\n";
    const std::string cases[] = {inline_tables, "x = " + std::string(deep, '[') + std::string(deep, ']') + "\n",
                                 std::string(deep, '[') + "a" + std::string(deep, ']') + "\n", dotted};
    for (const std::string& text : cases) {
        try {
            cfgtoml::parse_text(text, "deep.toml");
            ADD_FAILURE() << "a document " << deep << " levels deep was parsed";
        } catch (const toml::syntax_error& e) {
            EXPECT_NE(std::string(e.what()).find("deeper than 100 levels (line 1)"), std::string::npos) << e.what();
        }
    }
    // At the limit, and with brackets only in strings and comments, the text parses.
    const std::string at_limit = "x = " + std::string(99, '[') + std::string(99, ']') + "\n";
    EXPECT_NO_THROW(cfgtoml::parse_text(at_limit, "limit.toml"));
    const std::string quoted = "s = \"" + std::string(500, '[') + "\"\nt = '''" + std::string(500, '{') + "'''\n# " +
                               std::string(500, '[') + "\nu = \"\\\"[[[\"\n";
    EXPECT_NO_THROW(cfgtoml::parse_text(quoted, "quoted.toml"));

    TempProject p;
    const auto big = p.write("big.toml", "# " + std::string(cfgtoml::k_toml_max_bytes, 'x') + "\n");
    try {
        cfgtoml::parse_file(big);
        ADD_FAILURE() << "a file over the size limit was parsed";
    } catch (const toml::syntax_error& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 16 MiB"), std::string::npos) << e.what();
    }
}

}  // namespace
