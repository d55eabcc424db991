// Persistent game options: game_options.toml, the store with its persistent file (round trip,
// reading rules, atomic saving and a failing write), the override lookup and the status JSON.
#include "config/game_options.h"

#include "core/bus.h"
#include "temp_project.h"

#include <gtest/gtest.h>

#include <toml.hpp>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the line endings as they are on disk, so a saved file is compared byte for
// byte. A file that cannot be opened gives an empty string, which then fails against the expected
// text.
std::string read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Guest RAM bytes through the RAM storage, checked through the bus the store reads.
void poke(std::uint32_t addr, std::initializer_list<std::uint8_t> bytes)
{
    std::uint32_t a = addr;
    for (std::uint8_t b : bytes) {
        // The mask keeps the offset within 2 MiB, so 0x80010004, 0xA0010004 and 0x00010004 all
        // reach byte 0x10004.
        bus_ram_base()[a & 0x1FFFFF] = b;
        // A failed ASSERT leaves poke only: the calling test is marked as failed but runs on.
        ASSERT_EQ(bus_read8(a), b);
        ++a;
    }
}

// One tuple per parsed entry lets a single EXPECT_EQ cover all its values. The expected row must
// follow this order: name, address, size, init_store_pc, range flag, min, max.
auto option_keys(const GameOption& o)
{
    return std::make_tuple(o.name, o.addr, o.size, o.init_store_pc, o.has_range, o.min, o.max);
}

// These values tell the outcomes of a load apart. With no file, have_file and fopen are both
// false; a newer format gives fopen and version_rejected true but have_file false; a file whose
// values were taken gives have_file and fopen true.
auto store_keys(const GameOptionStore& s)
{
    return std::make_tuple(s.count, s.have_file, s.fopen, s.matched, s.rejected, s.version_rejected);
}

// The name is wrapped in std::string so that == compares its text and not a pointer, and the size
// is widened to int so that a failure prints it as a number.
auto field_keys(const GameOptionField& f)
{
    return std::make_tuple(std::string(f.name), f.addr, int(f.size), f.min, f.max, f.loaded, f.valid);
}

// A saved file starts with these two lines, so tests that compare a whole file put this in front
// of the name=value lines.
const char* const kHeader =
    "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";

// game_options_store() hands out one shared store by reference. A reference taken once therefore
// shows the result of later loads too, and a test that left fields registered would hand them to
// the next one.
class GameOptionsStore : public ::testing::Test {
protected:
    TempProject dir;
    std::string path() const { return (dir.root() / "KORV-00001.options").string(); }

    void TearDown() override
    {
        // A count of 0 empties the store, so neither fields nor a path into this test's folder
        // outlive the test.
        game_options_load(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        // Clears physical 0x10000 to 0x100FF, the range that holds the bytes these tests poke. A
        // leftover non-zero byte would make the store write a file where UntouchedGameWritesNoFile
        // expects none.
        std::memset(bus_ram_base() + 0x10000, 0, 0x100);
    }

    // Registers fields at 0x80010000 + 4*i with the given names, sizes and ranges.
    void arm(const std::vector<GameOption>& options) { game_options_register(options, path()); }
};

// Leaves the range unset. The store then gives the field the full signed 32-bit range, INT32_MIN
// to INT32_MAX, as SaveThenLoadRoundTrip checks.
GameOption opt(const char* name, std::uint32_t addr, int size)
{
    GameOption o;
    o.name = name;
    o.addr = addr;
    o.size = size;
    return o;
}

GameOption ranged(const char* name, std::uint32_t addr, int size, std::int64_t min, std::int64_t max)
{
    GameOption o = opt(name, addr, size);
    o.has_range = true;
    o.min = min;
    o.max = max;
    return o;
}

}  // namespace

// ---- game_options.toml ----------------------------------------------------------------------

TEST(GameOptionsToml, EntriesInFileOrder)
{
    TempProject p;
    // The file also holds keys the loader has to pass over: the top-level `other` and the `note`
    // inside an entry. Addresses come with and without the 0x prefix and are read as hexadecimal
    // either way, so "10" is 0x10 and not ten.
    const fs::path file = p.write("game_options.toml",
                                  "other = 1\n"
                                  "[[option]]\nname = \"volume\"\naddr = \"80010000\"\nsize = 1\n"
                                  "[[option]]\nname = \"vibration\"\naddr = \"0x800F0010\"\nsize = 2\n"
                                  "init_store_pc = \"80012340\"\nmin = -5\nmax = 2147483647\nnote = \"ignored\"\n"
                                  "[[option]]\nname = \"only_min\"\naddr = \"10\"\nsize = 1\nmin = \"not read\"\n"
                                  "[[option]]\nname = \"max_only\"\naddr = \"12\"\nsize = 2\nmax = -2147483648\n"
                                  "min = -2147483648\n");
    const std::vector<GameOption> list = cfg_load_game_options(file);
    // ASSERT and not EXPECT, since the lines below index the list and a shorter one would be read
    // past its end.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(option_keys(list[0]), std::make_tuple("volume", 0x80010000u, 1, 0u, false, std::int64_t(0), std::int64_t(0)));
    EXPECT_EQ(option_keys(list[1]), std::make_tuple("vibration", 0x800F0010u, 2, 0x80012340u, true, std::int64_t(-5),
                                                    std::int64_t(INT32_MAX)));
    // min without max: no range at all (min is not even read).
    EXPECT_EQ(option_keys(list[2]), std::make_tuple("only_min", 0x10u, 1, 0u, false, std::int64_t(0), std::int64_t(0)));
    // The presence of max is what switches the range on. Here min stands after max in the table
    // and is still read, so the order of the keys does not matter, and INT32_MIN is accepted for
    // both bounds.
    EXPECT_EQ(option_keys(list[3]),
              std::make_tuple("max_only", 0x12u, 2, 0u, true, std::int64_t(INT32_MIN), std::int64_t(INT32_MIN)));
}

TEST(GameOptionsToml, NoFileOrNoOptionsGivesAnEmptyList)
{
    TempProject p;
    // An empty path, a missing file and a file without [[option]] all mean that the game has no
    // persistent options. None of them throws, unlike the malformed entries in the next test.
    EXPECT_TRUE(cfg_load_game_options("").empty());
    EXPECT_TRUE(cfg_load_game_options(p.root() / "missing.toml").empty());
    EXPECT_TRUE(cfg_load_game_options(p.write("game_options.toml", "[game]\nname = \"x\"\n")).empty());
}

TEST(GameOptionsToml, Faults)
{
    TempProject p;
    struct Case { std::string text; std::string message; };
    // Each text breaks one rule, and the message must match in full. With max = -1 and no min, the
    // lower bound counts as 0, so the range is refused. 4294967297 is 2^32 + 1 and would turn into
    // a plausible 1 if it were cut to 32 bits. The 32-letter name is one byte over the limit. The
    // doubled backslashes reach TOML as escapes, so those names hold a real line break or a zero
    // byte, which the message prints as \x0A or \x00.
    const Case cases[] = {
        {"[[option]]\nname = \"vibration\"\naddr = \"80010000\"\nsize = 4\n",
         "game_options [[option]] 'vibration' size must be 1 or 2: 4"},
        {"[[option]]\nname = \"v\"\naddr = \"80010000\"\nsize = -1\n", "game_options [[option]] 'v' size must be 1 or 2: -1"},
        {"[[option]]\nname = \"v\"\naddr = \"80010000\"\nsize = 1\nmin = 2\nmax = 1\n", "game_options 'v' max (1) < min (2)"},
        {"[[option]]\nname = \"v\"\naddr = \"80010000\"\nsize = 1\nmax = -1\n", "game_options 'v' max (-1) < min (0)"},
        {"[[option]]\nname = \"vol\"\naddr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'vol' addr': expected hex string, got 'zz' (no hexadecimal digits)"},
        {"[[option]]\nname = \"vol\"\naddr = \"1\"\nsize = 1\ninit_store_pc = \"123456789\"\n",
         "config field 'game_options 'vol' init_store_pc': expected hex string, got '123456789' (value does not fit "
         "in 32 bits)"},
        // Bounds wider than the store's 32-bit fields are refused rather than cut.
        {"[[option]]\nname = \"vol\"\naddr = \"1\"\nsize = 1\nmax = 2147483648\n",
         "game_options 'vol' max out of range (-2147483648..2147483647): 2147483648"},
        {"[[option]]\nname = \"vol\"\naddr = \"1\"\nsize = 1\nmax = 4294967297\n",
         "game_options 'vol' max out of range (-2147483648..2147483647): 4294967297"},
        {"[[option]]\nname = \"vol\"\naddr = \"1\"\nsize = 1\nmax = 3\nmin = -2147483649\n",
         "game_options 'vol' min out of range (-2147483648..2147483647): -2147483649"},
        // Names the persistent file could not give back, and a repeated name.
        {"[[option]]\nname = \"a=b\"\naddr = \"1\"\nsize = 1\n", "game_options [[option]] 'a=b': the name holds '='"},
        {"[[option]]\nname = \"a\\nb\"\naddr = \"1\"\nsize = 1\n",
         "game_options [[option]] 'a\\x0Ab': the name holds a control character"},
        {"[[option]]\nname = \"a\\u0000b\"\naddr = \"1\"\nsize = 1\n",
         "game_options [[option]] 'a\\x00b': the name holds a control character"},
        {"[[option]]\nname = \"\"\naddr = \"1\"\nsize = 1\n", "game_options [[option]] '': the name is empty"},
        {"[[option]]\nname = \"" + std::string(32, 'x') + "\"\naddr = \"1\"\nsize = 1\n",
         "game_options [[option]] '" + std::string(32, 'x') + "': the name is longer than 31 bytes"},
        {"[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 1\n[[option]]\nname = \"v\"\naddr = \"2\"\nsize = 1\n",
         "game_options [[option]] 'v' is listed twice"},
    };
    for (const Case& c : cases) {
        // Stays in place when nothing is thrown, so a faulty text that loads shows up as a
        // mismatch against the expected message.
        std::string message = "<loaded>";
        try {
            // Each case overwrites the same file, so no entry of an earlier case can take part in
            // a later one.
            cfg_load_game_options(p.write("game_options.toml", c.text));
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.text;
    }

    // The header lacks its second closing bracket, so this fails in the parser, before any rule
    // about options applies.
    const fs::path bad = p.write("game_options.toml", "[[option]\nname = 1\n");
    try {
        cfg_load_game_options(bad);
        // Without this line a text that loads would skip the catch block and the test would pass.
        ADD_FAILURE() << "a syntax error loaded";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 finds the prefix only at the very start. The rest of the message
        // is the TOML library's own wording and is left unchecked.
        EXPECT_EQ(std::string(e.what()).rfind("TOML syntax error in " + bad.string() + ": ", 0), 0u) << e.what();
    }
    // The library's own errors pass through.
    EXPECT_THROW(cfg_load_game_options(p.write("game_options.toml", "[[option]]\naddr = \"1\"\nsize = 1\n")),
                 std::out_of_range);
    // The address has to be a TOML string: the bare integer 16 is a type error and is not
    // converted.
    EXPECT_THROW(cfg_load_game_options(p.write("game_options.toml", "[[option]]\nname = \"v\"\naddr = 16\nsize = 1\n")),
                 toml::type_error);
    // `option` must be an array of tables, so a plain number and an array of numbers both fail
    // with the library's type error.
    EXPECT_THROW(cfg_load_game_options(p.write("game_options.toml", "option = 5\n")), toml::type_error);
    EXPECT_THROW(cfg_load_game_options(p.write("game_options.toml", "option = [1]\n")), toml::type_error);
}

// ---- the store and its persistent file ------------------------------------------------------

TEST_F(GameOptionsStore, SaveThenLoadRoundTrip)
{
    // The last field is registered through the 0xA0000000 alias, while its byte is poked below at
    // 0x80010008. Both name physical 0x10008, so the store has to reduce addresses to physical
    // ones when it reads the guest.
    arm({opt("volume", 0x80010000, 1), opt("speed", 0x80010004, 2), opt("lang", 0xA0010008, 1)});
    // Three fields are registered, but no file exists yet. That is a normal first run and not an
    // error.
    EXPECT_EQ(store_keys(game_options_store()), std::make_tuple(3, false, false, 0, 0, false));
    poke(0x80010000, {7});
    poke(0x80010004, {0x34, 0x12, 0xFF});  // only two bytes belong to the field
    poke(0x80010008, {0xFF});
    ASSERT_EQ(game_options_write(nullptr), 0);
    // The two-byte field is little-endian: bytes 0x34, 0x12 make 0x1234, which is 4660. Values are
    // unsigned, so 0xFF is written as 255 and not -1. The lines follow the order of registration.
    EXPECT_EQ(read_text(path()), std::string(kHeader) + "volume=7\nspeed=4660\nlang=255\n");
    EXPECT_TRUE(no_publish_temporaries(fs::path(path()).parent_path().string()));

    // With the guest's bytes cleared, the values checked below can only have come from the file.
    std::memset(bus_ram_base() + 0x10000, 0, 0x100);
    arm({opt("volume", 0x80010000, 1), opt("speed", 0x80010004, 2), opt("lang", 0xA0010008, 1)});
    const GameOptionStore& s = game_options_store();
    EXPECT_EQ(store_keys(s), std::make_tuple(3, true, true, 3, 0, false));
    // The loaded value sits in the field itself. Registering does not copy it into guest RAM,
    // which is why the next save still finds zeros there.
    EXPECT_EQ(field_keys(s.fields[0]), std::make_tuple("volume", 0x80010000u, 1, INT32_MIN, INT32_MAX, 7, true));
    EXPECT_EQ(field_keys(s.fields[1]), std::make_tuple("speed", 0x80010004u, 2, INT32_MIN, INT32_MAX, 4660, true));
    EXPECT_EQ(field_keys(s.fields[2]), std::make_tuple("lang", 0xA0010008u, 1, INT32_MIN, INT32_MAX, 255, true));

    // The guest's values are all 0 now, but the file gave values: the zeros are written.
    ASSERT_EQ(game_options_write(nullptr), 0);
    EXPECT_EQ(read_text(path()), std::string(kHeader) + "volume=0\nspeed=0\nlang=0\n");
}

TEST_F(GameOptionsStore, UntouchedGameWritesNoFile)
{
    // All guest bytes are 0 and no file gave a value, so there is nothing worth keeping: the write
    // succeeds without creating a file. The round trip above shows the other case, where zeros are
    // saved because a file had supplied values.
    arm({opt("volume", 0x80010000, 1)});
    EXPECT_EQ(game_options_write(nullptr), 0);
    EXPECT_FALSE(fs::exists(path()));
    // No registered field: nothing to do at all.
    game_options_load(path().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    // The non-zero byte rules out the all-zero case, so the missing file here is due to the empty
    // registration alone.
    poke(0x80010000, {1});
    EXPECT_EQ(game_options_write(nullptr), 0);
    EXPECT_FALSE(fs::exists(path()));
}

TEST_F(GameOptionsStore, ReadingRules)
{
    // Each line shows one reading rule, and the totals are checked further down. Lines without a
    // match, such as a comment, an unknown key or a line with no equals sign, count neither as
    // matched nor as rejected.
    dir.write("KORV-00001.options",
              "# comment\n"
              "\n"
              "volume = 5\n"        // the key keeps its blank: no match
              "volume=0x10\n"       // hexadecimal
              "octal=010\n"         // a leading 0 is octal
              "ranged=7\n"          // outside 0..3: rejected
              "ranged=2\n"
              "unknown=9\n"         // no such field: ignored
              "no equals sign\n"
              "neg=-3\r\n"          // the carriage return ends the number
              "junk=abc\n"          // no number: refused
              "wide=4294967296\n"   // beyond 32 bits: refused
              "dup=1\ndup=2\n");    // every accepted line counts, the last wins
    // `unset` has no line in the file, so it shows what a field looks like when nothing was read
    // for it.
    arm({opt("volume", 0x80010000, 1), opt("octal", 0x80010004, 1), ranged("ranged", 0x80010008, 1, 0, 3),
         opt("neg", 0x8001000C, 2), opt("junk", 0x80010010, 1), opt("wide", 0x80010014, 2),
         opt("dup", 0x80010018, 1), opt("unset", 0x8001001C, 1)});
    const GameOptionStore& s = game_options_store();
    // Six accepted lines are volume=0x10, octal, ranged=2, neg and both dup lines. Three rejected
    // lines are ranged=7, junk and wide. Accepted lines are counted and not fields, so dup adds
    // two.
    EXPECT_EQ(store_keys(s), std::make_tuple(8, true, true, 6, 3, false));
    EXPECT_EQ(std::make_tuple(s.fields[0].loaded, s.fields[0].valid), std::make_tuple(16, true));
    EXPECT_EQ(std::make_tuple(s.fields[1].loaded, s.fields[1].valid), std::make_tuple(8, true));
    // The refused ranged=7 does not block the field: the later ranged=2 is in 0..3 and is taken.
    EXPECT_EQ(std::make_tuple(s.fields[2].loaded, s.fields[2].valid), std::make_tuple(2, true));
    // The number stays signed in the store. It is not reduced to the field's two bytes, which
    // would give 65533.
    EXPECT_EQ(std::make_tuple(s.fields[3].loaded, s.fields[3].valid), std::make_tuple(-3, true));
    EXPECT_FALSE(s.fields[4].valid);
    EXPECT_FALSE(s.fields[5].valid);
    EXPECT_EQ(std::make_tuple(s.fields[6].loaded, s.fields[6].valid), std::make_tuple(2, true));
    EXPECT_FALSE(s.fields[7].valid);
}

TEST_F(GameOptionsStore, NewerFormatLoadsNothing)
{
    // The version line comes first here and in the middle of the next text. In both cases fopen is
    // true, since the file could be opened, while have_file is false, since nothing in it is used.
    dir.write("KORV-00001.options", "format_version=2\nvolume=3\n");
    arm({opt("volume", 0x80010000, 1)});
    EXPECT_EQ(store_keys(game_options_store()), std::make_tuple(1, false, true, 0, 0, true));
    EXPECT_FALSE(game_options_store().fields[0].valid);

    // Even after accepted lines, a newer version line drops what was read.
    dir.write("KORV-00001.options", "volume=3\nformat_version=0x2\n");
    // The version goes through the same number reading as the values, so 0x2 counts as 2. The
    // match for volume=3 is taken back: matched returns to 0 and the field is no longer valid.
    arm({opt("volume", 0x80010000, 1)});
    EXPECT_EQ(store_keys(game_options_store()), std::make_tuple(1, false, true, 0, 0, true));
    EXPECT_FALSE(game_options_store().fields[0].valid);

    // The version the store itself writes is accepted and is not counted as a matched line.
    dir.write("KORV-00001.options", "format_version=1\nvolume=3\n");
    arm({opt("volume", 0x80010000, 1)});
    EXPECT_EQ(store_keys(game_options_store()), std::make_tuple(1, true, true, 1, 0, false));

    // The exit save rewrites the newer file in format 1 once a value is set.
    dir.write("KORV-00001.options", "format_version=2\nvolume=3\n");
    arm({opt("volume", 0x80010000, 1)});
    poke(0x80010000, {4});
    ASSERT_EQ(game_options_write(nullptr), 0);
    EXPECT_EQ(read_text(path()), std::string(kHeader) + "volume=4\n");
}

TEST_F(GameOptionsStore, RegistrationLimits)
{
    std::vector<GameOption> many;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("option_" + std::to_string(i));
    for (int i = 0; i < 40; ++i) many.push_back(opt(names[std::size_t(i)].c_str(), 0x80010000u + std::uint32_t(i), 1));
    // The return value is the number of options offered, not the number kept. The store holds 32
    // fields, so a caller that needs the real number has to read count.
    EXPECT_EQ(game_options_register(many, path()), 40);
    const GameOptionStore& s = game_options_store();
    EXPECT_EQ(s.count, 32);
    // The first 32 options are kept in their order, so the last slot holds number 31 and options
    // 32 to 39 are dropped.
    EXPECT_EQ(std::string(s.fields[31].name), "option_31");

    const std::uint32_t addrs[] = {0x80010000, 0x80010004};
    // Size 4 is not supported at this level either, but here it is stored as 1 where the TOML
    // loader would throw. The second entry is not used, because the count passed below is 1.
    const std::uint8_t sizes[] = {4, 2};
    game_options_load(path().c_str(), addrs, sizes, nullptr, nullptr, nullptr, 1);
    // With null for the three optional arrays, the field gets the name "f" and the full 32-bit
    // range.
    EXPECT_EQ(field_keys(s.fields[0]), std::make_tuple("f", 0x80010000u, 1, INT32_MIN, INT32_MAX, 0, false));

    // A path the store cannot hold whole registers nothing (no other file is ever written).
    const std::string long_path = "/" + std::string(2000, 'p');
    // The only sign of the refusal besides the empty store is a line on stderr. The path is one
    // slash plus 2000 letters, hence the 2001 bytes in the message.
    testing::internal::CaptureStderr();
    game_options_load(long_path.c_str(), addrs, sizes, nullptr, nullptr, nullptr, 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.path[0], '\0');
    EXPECT_NE(said.find("game options not kept: the file path is 2001 bytes long (at most 1023)"), std::string::npos)
        << said;
    // A non-zero guest value would normally cause a save. With no field registered the write has
    // nothing to do and still returns success.
    poke(0x80010000, {1});
    EXPECT_EQ(game_options_write(nullptr), 0);

    game_options_load(path().c_str(), addrs, sizes, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(s.count, 0);
}

// Names that the persistent file cannot give back as themselves are refused, never cut or
// written raw: the fields that remain round-trip, and no value lands in another field.
TEST_F(GameOptionsStore, UnsafeNamesAreRefused)
{
    struct Case {
        std::string name;
        const char* message;
    };
    // Each of these would change meaning when read back: a line break would split the entry in
    // two, a leading '#' would make it a comment, and format_version would be taken for the
    // version line. Control characters appear in the messages as \x escapes, so one message stays
    // on one line.
    const Case cases[] = {
        {"a=b", "game option 'a=b' not kept: the name holds '='"},
        {"two\nlines", "game option 'two\\x0Alines' not kept: the name holds a control character"},
        {"cr\r", "game option 'cr\\x0D' not kept: the name holds a control character"},
        {"#hidden", "game option '#hidden' not kept: the name starts with '#'"},
        {"format_version", "game option 'format_version' not kept: the name \"format_version\" is the file's own"},
        {"", "game option '' not kept: the name is empty"},
        // Two names alike in their first 31 bytes.
        {std::string(31, 'n') + "_b",
         "game option 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn_b' not kept: the name is longer than 31 bytes"},
        {"keep", "game option 'keep' not kept: an earlier option has the same name"},
    };
    // "keep" comes first, so the later entry of the same name in the cases is the one refused and
    // this one stays.
    std::vector<GameOption> options = {opt("keep", 0x80010000, 1)};
    for (const Case& c : cases) options.push_back(opt(c.name.c_str(), 0x80010004, 1));
    // Exactly 31 bytes, so it is accepted. The 33-byte name before it shares these 31 bytes, and
    // cutting it would have given two fields one key.
    options.push_back(opt(std::string(31, 'n').c_str(), 0x80010008, 1));
    testing::internal::CaptureStderr();
    arm(options);
    const std::string said = testing::internal::GetCapturedStderr();
    for (const Case& c : cases) EXPECT_NE(said.find(c.message), std::string::npos) << c.message << "\n" << said;
    const GameOptionStore& s = game_options_store();
    // Ten options were offered and eight refused. The two that remain close up to slots 0 and 1,
    // so a slot number is not the position in the list.
    ASSERT_EQ(s.count, 2);
    EXPECT_STREQ(s.fields[0].name, "keep");
    EXPECT_EQ(std::string(s.fields[1].name), std::string(31, 'n'));

    poke(0x80010000, {5});
    poke(0x80010008, {6});
    ASSERT_EQ(game_options_write(nullptr), 0);
    EXPECT_EQ(read_text(path()), std::string(kHeader) + "keep=5\n" + std::string(31, 'n') + "=6\n");
    std::memset(bus_ram_base() + 0x10000, 0, 0x100);
    // The same eight refusals are printed again. They are captured and dropped to keep them out of
    // the test output.
    testing::internal::CaptureStderr();
    arm(options);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store_keys(s), std::make_tuple(2, true, true, 2, 0, false));
    EXPECT_EQ(std::make_tuple(s.fields[0].loaded, s.fields[1].loaded), std::make_tuple(5, 6));
}

TEST_F(GameOptionsStore, OverrideMatchesPhysicalAddressOfTheFirstField)
{
    dir.write("KORV-00001.options", "volume=9\nshared_b=5\n");
    // shared_a and shared_b both lie at physical 0x00010004, although only the first is given
    // through the 0x80000000 alias.
    arm({opt("volume", 0x80010000, 1), opt("shared_a", 0x80010004, 1), opt("shared_b", 0x00010004, 1)});
    // The second argument is the value to fall back on, and it comes back unchanged when the file
    // has nothing for that address. Passing a number that differs from the file's shows which of
    // the two was returned.
    EXPECT_EQ(game_options_read_override(0xA0010000, 1), 9u);
    EXPECT_EQ(game_options_read_override(0x00010000, 1), 9u);
    // A match needs the field's own start address: one byte further on, nothing is replaced.
    EXPECT_EQ(game_options_read_override(0x80010001, 1), 1u);
    // Two fields on one address: only the first is consulted, and it has no value.
    EXPECT_EQ(game_options_read_override(0x80010004, 3), 3u);

    dir.write("KORV-00001.options", "other=1\n");
    arm({opt("volume", 0x80010000, 1)});
    // The field is registered and the file can be read, but no line matches it, so the value
    // passed in comes back.
    EXPECT_EQ(game_options_read_override(0x80010000, 6), 6u);  // no accepted value in the file
}

// A write that fails part-way (the file-size limit cuts it off, as a full disk or a kill
// would) leaves the previous file whole and no temporary file behind.
TEST_F(GameOptionsStore, FailingWriteLeavesTheOldFileWhole)
{
    const std::string old_text = std::string(kHeader) + "volume=3\n";
    dir.write("KORV-00001.options", old_text);
    arm({opt("volume", 0x80010000, 1)});
    // 200 differs from the 3 in the file, so the comparison below can tell whether the old or the
    // new text is on disk.
    poke(0x80010000, {200});

    std::string error;
    // Declared outside the block so that the result is checked after the limit has been lifted.
    int rc;
    {
        // The header alone is longer than 16 bytes, so the write cannot finish. The limit ends
        // with this block, and the retry at the end of the test runs without it.
        ScopedFileSizeLimit limit(16);
        // Without an active limit the save would succeed and the checks below would fail for the
        // wrong reason, so the test stops here.
        ASSERT_TRUE(limit.active());
        rc = game_options_write(&error);
    }

    EXPECT_EQ(rc, -1);
    EXPECT_NE(error.find(path()), std::string::npos) << error;
    EXPECT_EQ(read_text(path()), old_text);
    EXPECT_TRUE(no_publish_temporaries(fs::path(path()).parent_path().string()));

    // Once writing works again the new value lands.
    ASSERT_EQ(game_options_write(nullptr), 0);
    EXPECT_EQ(read_text(path()), std::string(kHeader) + "volume=200\n");
}

// A temporary file left by a run killed mid-write is neither read nor in the way.
TEST_F(GameOptionsStore, StaleTemporaryFileFromAKilledWriteIsIgnored)
{
    dir.write("KORV-00001.options", std::string(kHeader) + "volume=3\n");
    // The leftover holds only the start of a header. If it were read in place of the real file,
    // volume would have no value.
    dir.write("KORV-00001.options.tmp", "# Persistent game op");
    arm({opt("volume", 0x80010000, 1)});
    EXPECT_EQ(game_options_store().fields[0].loaded, 3);
    poke(0x80010000, {4});
    ASSERT_EQ(game_options_write(nullptr), 0);
    EXPECT_EQ(read_text(path()), std::string(kHeader) + "volume=4\n");
    EXPECT_TRUE(no_publish_temporaries(fs::path(path()).parent_path().string()));
}

TEST_F(GameOptionsStore, UnwritableFolderIsReported)
{
    // The parent folder does not exist and saving does not create it, so the write has to fail.
    const std::string missing = (dir.root() / "no-such-folder" / "x.options").string();
    const std::uint32_t addr = 0x80010000;
    const std::uint8_t size = 1;
    game_options_load(missing.c_str(), &addr, &size, nullptr, nullptr, nullptr, 1);
    // Needed to reach the failure: with an all-zero guest and no file, the write would return 0
    // without touching the disk.
    poke(0x80010000, {1});
    std::string error;
    EXPECT_EQ(game_options_write(&error), -1);
    EXPECT_NE(error.find(missing), std::string::npos) << error;

    // The exit handler reports the failure instead of passing over it.
    testing::internal::CaptureStderr();
    // game_options_save gives its caller no result, so stderr is where the failure shows. The line
    // must hold the very text that game_options_write put into its error string, between a fixed
    // prefix and one line break.
    game_options_save();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "korvinale: game options not saved: " + error + "\n");
}

TEST_F(GameOptionsStore, StatusJson)
{
    // The file name holds a backslash and a quote, two characters that JSON cannot carry as they
    // are. In the output the backslash becomes a forward slash, while the quote is escaped.
    const std::string json_path = dir.root().string() + "/we\\ird\".options";
    dir.write("we\\ird\".options", "volume=9\nranged=7\n");
    // The third name holds the two characters JSON escapes (a name cannot hold a line break).
    game_options_register({opt("volume", 0x80010000, 1), ranged("ranged", 0x00010004, 2, 0, 3), opt("q\"\\", 1, 1)},
                          json_path);
    // Little-endian 0x02, 0x01 is 0x0102, shown as 258 in "cur". That is the live guest value and
    // is reported although it lies outside 0..3; the range applies to what is read from the file.
    poke(0x80010004, {0x02, 0x01});
    char buffer[3072];
    const int n = game_options_status_json(buffer, sizeof buffer);
    const std::string expected =
        "{\"count\":3,\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":1,\"version_rejected\":0,"
        "\"format_version\":1,\"path\":\"" + dir.root().string() + "/we/ird\\\".options\",\"fields\":["
        "{\"name\":\"volume\",\"addr\":\"0x80010000\",\"size\":1,\"min\":-2147483648,\"max\":2147483647,"
        "\"loaded\":9,\"valid\":1,\"cur\":0},"
        "{\"name\":\"ranged\",\"addr\":\"0x00010004\",\"size\":2,\"min\":0,\"max\":3,\"loaded\":0,\"valid\":0,"
        "\"cur\":258},"
        "{\"name\":\"q\\\"\\\\\",\"addr\":\"0x00000001\",\"size\":1,\"min\":-2147483648,\"max\":2147483647,"
        "\"loaded\":0,\"valid\":0,\"cur\":0}]}";
    EXPECT_EQ(std::string(buffer), expected);
    // The length returned does not count the closing zero byte.
    EXPECT_EQ(n, int(expected.size()));

    char small[16];
    // The fill makes a missing terminator visible: the string built from this buffer would then
    // not end after 15 characters.
    std::memset(small, 'x', sizeof small);
    // As with snprintf, a short buffer does not change the result, so a caller can compare it with
    // the buffer size to detect a cut text. 15 characters plus the zero byte fill the 16 bytes.
    EXPECT_EQ(game_options_status_json(small, sizeof small), n);
    EXPECT_EQ(std::string(small), expected.substr(0, 15));
}

TEST(GameOptionsFileName, FromTheGameId)
{
    EXPECT_EQ(game_options_file_name("SLUS-01234"), "SLUS-01234.options");
    // An empty id falls back to "game", so the file name is never just the extension.
    EXPECT_EQ(game_options_file_name(""), "game.options");
}
