// game.toml's run-time option block: [localization], [runtime] with the warm CD routes,
// [vostran_timing] and [timing], read through the whole game.toml loader; and the core setters
// that start-up hands the [timing] values to.
#include "config/game_config.h"

#include "core/clock.h"
#include "game_config_test_util.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <toml.hpp>

namespace fs = std::filesystem;

namespace {

// The base file with the option tables `tables` after it.
std::string with(const std::string& tables)
{
    // Text in `tables` has to open with its own table header; bare keys would join whichever table
    // the base text ends in. Root-level keys therefore go in front of the result, as
    // WrongTypesAreTheLibrarysErrors does.
    return std::string(kGameBase) + kRecompilerBase + tables;
}

// Nothing is caught here, so a fault in `tables` leaves as the loader's exception, which the
// EXPECT_THROW checks rely on. Tests that want the message text call p.error instead.
RuntimeOptions options_of(const GameProject& p, const std::string& tables)
{
    return p.load(with(tables)).runtime_options;
}

// Gathers the scalar [runtime] fields by value so that one EXPECT_EQ compares them together.
// Expected tuples match by position, and neighbouring bools would swap without a compile error, so
// a new field must go into the same place here and in both expected lists. languages,
// warm_cd_routes and game_mismatch are not in the tuple and have checks of their own.
auto runtime_keys(const RuntimeOptions& o)
{
    return std::make_tuple(o.debug_port, o.language, o.window_title, o.controller, o.memcard_dir, o.disc_speed,
                           o.instant_max_per_frame, o.fast_boot, o.openbios, o.bios_hle, o.bios_hle_keep_intro,
                           o.hide_hidden_mod_features, o.hle_scheduler, o.overlay_cache, o.overlay_capture_history,
                           o.overlay_capture_persist_dir, o.turbo_loads, o.offer_turbo_loads, o.turbo_audio_sink,
                           o.idle_skip, o.overlay_autocompile_cmd, o.overlay_autocompile_cmd_tcc,
                           o.overlay_backend, o.overlay_region_floor, o.overlay_native_block);
}

// Covers both [vostran_timing] and [timing]. Gate predicates enter only as a count, so a test that
// cares about their contents must also compare them through gate_keys. The count is a size_t,
// hence the std::size_t(0) in the expected tuples.
auto timing_keys(const RuntimeOptions& o)
{
    return std::make_tuple(o.vostran_timing, o.mode, o.extra_early, o.extra_late, o.guest_cycle_scale,
                           o.guest_cycle_scale_gated, o.guest_cycle_scale_gate.size());
}

// The LBA list is compared as a vector, so its order counts as well as its contents.
auto route_keys(const WarmCdRoute& r) { return std::make_tuple(r.arm_lba, r.lbas, r.instant_max_per_frame); }

// The order is addr, size, mask, value, whatever order the keys have in the TOML text; expected
// tuples must follow it.
auto gate_keys(const CycleScaleGatePredicate& g) { return std::make_tuple(g.addr, g.size, g.mask, g.value); }

auto language_keys(const LanguageEntry& e) { return std::make_tuple(e.code, e.label); }

using Ints = std::vector<std::int32_t>;

}  // namespace

// Checked in two steps: an empty option block must equal a default-constructed RuntimeOptions, and
// that object must equal literal values. The first step alone would still pass after a default
// changed, because both sides would change together.
TEST(RuntimeOptions, AbsentTablesGiveTheDefaults)
{
    GameProject p;
    const RuntimeOptions o = options_of(p, "");
    // This object never goes through the loader, so a difference from `o` is something the loader
    // wrote.
    const RuntimeOptions d;
    EXPECT_EQ(runtime_keys(o), runtime_keys(d));
    EXPECT_EQ(timing_keys(o), timing_keys(d));
    // These two lists are not part of either tuple, so they need their own checks.
    EXPECT_TRUE(o.languages.empty());
    EXPECT_TRUE(o.warm_cd_routes.empty());
    // The documented defaults themselves.
    EXPECT_EQ(runtime_keys(d),
              std::make_tuple(std::optional<std::uint16_t>{}, "en", std::optional<std::string>{},
                              std::optional<std::string>{}, std::optional<fs::path>{}, std::optional<std::string>{},
                              std::optional<std::uint32_t>{}, false, true, true, false, false, true, false, false, "",
                              std::optional<bool>{}, std::optional<bool>{}, false, false, std::optional<std::string>{},
                              std::optional<std::string>{}, "", std::optional<std::uint32_t>{}, U32List{}));
    // A scale of 1 with no gate predicates is the neutral setting, and vostran_timing stays false
    // as long as its table is absent.
    EXPECT_EQ(timing_keys(d), std::make_tuple(false, "stock", 0, 0, 1, false, std::size_t(0)));
}

// Each bool is set to the opposite of its default (openbios, bios_hle and hle_scheduler go to
// false, the others to true), so a key the loader failed to read would show up. The exception to
// this pattern is overlay_autocompile_cmd_tcc, whose empty text gives the same empty optional as
// an absent key.
TEST(RuntimeOptions, RuntimeTableFillsEveryField)
{
    GameProject p;
    const RuntimeOptions o = options_of(p,
                                        "[runtime]\n"
                                        "language = \"de\"\n"
                                        "debug_port = 65535\n"
                                        "window_title = \"Test Window\"\n"
                                        "controller = \"DualShock\"\n"
                                        "memcard_dir = \"cards\"\n"
                                        "disc_speed = \"4x\"\n"
                                        "instant_max_per_frame = 4096\n"
                                        "fast_boot = true\n"
                                        "openbios = false\n"
                                        "bios_hle = false\n"
                                        "bios_hle_keep_intro = true\n"
                                        "hide_hidden_mod_features = true\n"
                                        "hle_scheduler = false\n"
                                        "overlay_cache = true\n"
                                        "overlay_capture_history = true\n"
                                        "overlay_capture_persist_dir = \"captures/kept\"\n"
                                        "turbo_loads = false\n"
                                        "offer_turbo_loads = true\n"
                                        "turbo_audio_sink = true\n"
                                        "idle_skip = true\n"
                                        "overlay_autocompile_cmd = \"make overlays\"\n"
                                        "overlay_autocompile_cmd_tcc = \"\"\n"
                                        "overlay_backend = \"tcc\"\n"
                                        "overlay_region_floor = \"80010000\"\n"
                                        "overlay_native_block = [\"80020000\", \"0x80010000\", \"80020000\"]\n");
    // memcard_dir comes back joined to this root, while overlay_capture_persist_dir comes back as
    // the relative text that was written.
    const fs::path root = p.dir.root();
    // Three values differ in form from the text: "DualShock" is folded to lower case, the empty
    // tcc command becomes an empty optional rather than an optional holding "", and the hex
    // strings become numbers with or without 0x. The native block list keeps its order and its
    // repeated 0x80020000; it is neither sorted nor made unique.
    EXPECT_EQ(runtime_keys(o),
              std::make_tuple(std::optional<std::uint16_t>{65535}, "de", std::optional<std::string>{"Test Window"},
                              std::optional<std::string>{"dualshock"}, std::optional<fs::path>{root / "cards"},
                              std::optional<std::string>{"4x"}, std::optional<std::uint32_t>{4096}, true, false, false,
                              true, true, false, true, true, "captures/kept", std::optional<bool>{false},
                              std::optional<bool>{true}, true, true, std::optional<std::string>{"make overlays"},
                              std::optional<std::string>{}, "tcc", std::optional<std::uint32_t>{0x80010000},
                              U32List{0x80020000, 0x80010000, 0x80020000}));
}

// Relative texts are joined to the root and an absolute one replaces it. Path equality is lexical,
// so the case with empty text also fixes the spelling: a result with an added trailing separator
// would not equal `root`.
TEST(RuntimeOptions, MemcardDirResolvesAgainstTheProjectRoot)
{
    GameProject p;
    const fs::path root = p.dir.root();
    struct Case { std::string text; fs::path expected; };
    const Case cases[] = {
        {"cards", root / "cards"},
        {"saves/cards", root / "saves/cards"},
        {"/var/cards", "/var/cards"},
        {"", root},  // the empty text names the root itself
    };
    for (const Case& c : cases) {
        const RuntimeOptions o = options_of(p, "[runtime]\nmemcard_dir = \"" + c.text + "\"\n");
        // ASSERT rather than EXPECT, because the next line dereferences the optional and that is
        // undefined when it is empty.
        ASSERT_TRUE(o.memcard_dir.has_value()) << c.text;
        EXPECT_EQ(*o.memcard_dir, c.expected) << c.text;
    }
}

// Three keys feed one field and the last one read wins: [localization] language, then
// [localization] default, then [runtime] language. The second and third cases hold the same two
// keys in swapped order and both give "es", so the loader's order decides and not the order in the
// file.
TEST(RuntimeOptions, LanguageKeysOverrideInReadingOrder)
{
    GameProject p;
    struct Case { std::string tables; std::string language; };
    const Case cases[] = {
        {"[localization]\nlanguage = \"fr\"\n", "fr"},
        {"[localization]\nlanguage = \"fr\"\ndefault = \"es\"\n", "es"},
        {"[localization]\ndefault = \"es\"\nlanguage = \"fr\"\n", "es"},  // default is read second
        {"[localization]\nlanguage = \"fr\"\ndefault = \"es\"\n[runtime]\nlanguage = \"ja\"\n", "ja"},
    };
    for (const Case& c : cases) EXPECT_EQ(options_of(p, c.tables).language, c.language) << c.tables;
}

// Four entries go in and two come out: the one without a code and the one with an empty code are
// dropped without an error. The entry with code "de" and no label takes its code as the label.
TEST(RuntimeOptions, LanguagesListSkipsEntriesWithoutCode)
{
    GameProject p;
    const RuntimeOptions o = options_of(p,
                                        "[localization]\n"
                                        "languages = [{code = \"en\", label = \"English\"}, {label = \"none\"},\n"
                                        "             {code = \"\"}, {code = \"de\"}]\n");
    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_EQ(o.languages.size(), 2u);
    EXPECT_EQ(language_keys(o.languages[0]), std::make_tuple("en", "English"));
    EXPECT_EQ(language_keys(o.languages[1]), std::make_tuple("de", "de"));

    // A `languages` value that is not an array is ignored, but once it is an array, an element
    // that is not a table is a type error.
    EXPECT_TRUE(options_of(p, "[localization]\nlanguages = \"en\"\n").languages.empty());
    EXPECT_THROW(options_of(p, "[localization]\nlanguages = [\"en\"]\n"), toml::type_error);
}

// A quoted value is read as hex even without a prefix, while a bare one is an ordinary TOML
// integer in whatever base it is written: 8323072 is 0x7F0000. 0x10000 is the lowest floor allowed
// and "A07FFFFF" is the highest, 0x7FFFFF, seen through KSEG1; the stored value keeps that segment
// prefix.
TEST(RuntimeOptions, OverlayRegionFloorForms)
{
    GameProject p;
    struct Case { std::string value; std::uint32_t expected; };
    const Case cases[] = {
        {"\"80010000\"", 0x80010000}, {"0x10000", 0x10000}, {"\"A07FFFFF\"", 0xA07FFFFF}, {"8323072", 0x7F0000},
    };
    for (const Case& c : cases) {
        const RuntimeOptions o = options_of(p, "[runtime]\noverlay_region_floor = " + c.value + "\n");
        EXPECT_EQ(o.overlay_region_floor, std::optional<std::uint32_t>{c.expected}) << c.value;
    }
    // A float is neither of the two accepted forms and is not rounded to an integer.
    EXPECT_THROW(options_of(p, "[runtime]\noverlay_region_floor = 1.5\n"), toml::type_error);
}

// What a run does on another program's disc: interpreted unless the game prefers to stop.
TEST(RuntimeOptions, GameMismatchChoice)
{
    GameProject p;
    EXPECT_EQ(options_of(p, "").game_mismatch, "interpret");
    // The choice is folded to lower case before it is checked and stored, which is also why the
    // refusal of "Crash" below quotes 'crash'.
    EXPECT_EQ(options_of(p, "[runtime]\ngame_mismatch = \"STOP\"\n").game_mismatch, "stop");
    EXPECT_EQ(options_of(p, "[runtime]\ngame_mismatch = \"interpret\"\n").game_mismatch, "interpret");
}

// Messages are compared in full, so wording, key name and the quoted value are all fixed. A table
// that loads without a fault fails its case too, since p.error then returns "<loaded>" instead of
// a message.
TEST(RuntimeOptions, FaultsNameTheTableAndKey)
{
    GameProject p;
    // The offending value follows this prefix. One that fits 32 bits is shown as eight hex digits,
    // so 0xFFFF appears as 0x0000FFFF; 4294967296 and -1 do not fit and are shown in decimal.
    const std::string floor_msg =
        "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
    const std::string persist = "runtime.overlay_capture_persist_dir";
    struct Case { std::string tables; std::string message; };
    const Case cases[] = {
        {"[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ncontroller = \"Analog\"\n",
         "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\ngame_mismatch = \"Crash\"\n", "[runtime] game_mismatch must be 'interpret' or 'stop', got 'crash'"},
        {"[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\ninstant_max_per_frame = 4097\n",
         "[runtime] instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime]\noverlay_capture_persist_dir = \"/abs\"\n", persist + " must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = '\\win'\n", persist + " must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"C:dir\"\n", persist + " must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = '\\:x'\n", persist + " must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"\n", persist + " must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = '..\\b'\n", persist + " must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a/..\"\n", persist + " must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n", persist + " must not contain a NUL byte"},
        {"[runtime]\noverlay_region_floor = 0xFFFF\n", floor_msg + "0x0000FFFF"},
        {"[runtime]\noverlay_region_floor = 0x800000\n", floor_msg + "0x00800000"},
        {"[runtime]\noverlay_region_floor = \"9F800000\"\n", floor_msg + "0x9F800000"},
        {"[runtime]\noverlay_region_floor = 4294967296\n", floor_msg + "4294967296"},
        {"[runtime]\noverlay_region_floor = -1\n", floor_msg + "-1"},
        {"[runtime]\noverlay_region_floor = \"zz\"\n",
         "config field 'runtime.overlay_region_floor': expected hex string, got 'zz' (no hexadecimal digits)"},
        {"[runtime]\noverlay_native_block = [\"80010000\", \"q\"]\n",
         "config field 'runtime.overlay_native_block': expected hex string, got 'q' (no hexadecimal digits)"},
        {"[vostran_timing]\nextra_late = 61\n", "[vostran_timing] extra_late out of range (0..60): 61"},
        {"[vostran_timing]\nextra_early = -1\n", "[vostran_timing] extra_early out of range (0..60): -1"},
        {"[timing]\nguest_cycle_scale = 0\n", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale = 65\n", "[timing] guest_cycle_scale must be 1..64"},
        // The first fault in reading order wins: [runtime] is read before [timing].
        {"[timing]\nguest_cycle_scale = 65\n[runtime]\ndebug_port = 70000\n",
         "[runtime] debug_port out of range (0..65535): 70000"},
    };
    for (const Case& c : cases) EXPECT_EQ(p.error(with(c.tables)), c.message) << c.tables;
}

// The counterpart of the persist faults above. Only a component that is exactly ".." is refused,
// so "..a", "..b" and "a.." are ordinary names. A colon matters as the second character, as in
// "C:dir", but not as the third, as in "ab:c". Empty text is accepted, and each text is stored
// unchanged.
TEST(RuntimeOptions, PersistDirTextsThatStayInside)
{
    GameProject p;
    for (const char* dir : {"", "..a", "a/..b/c", "a..", "cap/kept", "ab:c"}) {
        const std::string tables = std::string("[runtime]\noverlay_capture_persist_dir = \"") + dir + "\"\n";
        EXPECT_EQ(options_of(p, tables).overlay_capture_persist_dir, dir);
    }
}

TEST(RuntimeOptions, WrongTypesAreTheLibrarysErrors)
{
    GameProject p;
    const char* cases[] = {
        "[runtime]\nfast_boot = 1\n",       "[runtime]\ndebug_port = \"80\"\n",
        "[runtime]\nwindow_title = 3\n",    "[timing]\nguest_cycle_scale = 2.0\n",
        "[vostran_timing]\nmode = 1\n",    "[controller]\nlock_mode = \"yes\"\n",
    };
    for (const char* tables : cases) {
        EXPECT_THROW(options_of(p, tables), toml::type_error) << tables;
    }
    // A root key of an option table's name that is not a table.
    for (const char* root_key : {"runtime = 5\n", "vostran_timing = 1\n", "localization = \"en\"\n", "timing = []\n"}) {
        // The key goes in front of the base text because TOML root keys must come before the first
        // table header; placed after it, the key would belong to the base's last table.
        EXPECT_THROW(p.load(root_key + with("")), toml::type_error) << root_key;
    }
}

TEST(RuntimeOptions, TitleTimingTable)
{
    GameProject p;
    // The bare header is enough to turn vostran_timing on; the other fields keep their defaults.
    EXPECT_EQ(timing_keys(options_of(p, "[vostran_timing]\n")), std::make_tuple(true, "stock", 0, 0, 1, false, std::size_t(0)));
    // The mode is folded to lower case, and 0 and 60 are the two ends of the accepted range for
    // the extra values.
    EXPECT_EQ(timing_keys(options_of(p, "[vostran_timing]\nmode = \"Late\"\nextra_early = 0\nextra_late = 60\n")),
              std::make_tuple(true, "late", 0, 60, 1, false, std::size_t(0)));
}

// ---- warm CD routes -----------------------------------------------------------------------

TEST(WarmCdRoutes, LegacyTableThenArrayAccumulate)
{
    GameProject p;
    // The deprecation warning is printed during the load, so the capture has to begin before it
    // and be collected before the checks.
    testing::internal::CaptureStderr();
    const RuntimeOptions o = options_of(p,
                                        "[runtime.warm_cd_route]\n"
                                        "arm_lba = 100\nlbas = [200, 300]\n"
                                        "[[runtime.warm_cd_routes]]\n"
                                        "arm_lba = 100\nlbas = [201]\ninstant_max_per_frame = 4096\n"
                                        "[[runtime.warm_cd_routes]]\n"
                                        "arm_lba = 0\nlbas = [2147483647]\ninstant_max_per_frame = 1\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // Equality on the whole captured text also shows that the warning is printed once and that the
    // array form adds none.
    EXPECT_EQ(err, "korvinale: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    ASSERT_EQ(o.warm_cd_routes.size(), 3u);
    // The legacy table's route comes first in the shared list, ahead of the array's. It sets no
    // instant_max_per_frame and gets 32.
    EXPECT_EQ(route_keys(o.warm_cd_routes[0]), std::make_tuple(100, Ints{200, 300}, 32));
    EXPECT_EQ(route_keys(o.warm_cd_routes[1]), std::make_tuple(100, Ints{201}, 4096));
    // Zero is the lowest LBA accepted and 2147483647, the largest 32-bit signed value, the
    // highest; one more is refused in the Faults test.
    EXPECT_EQ(route_keys(o.warm_cd_routes[2]), std::make_tuple(0, Ints{2147483647}, 1));
}

// Only the arm LBA together with the first LBA identifies a route.
TEST(WarmCdRoutes, RoutesThatDifferInArmOrFirstLbaPass)
{
    // The identifying pairs are 5/10, 5/12 and 6/10. All three routes share 11 as second LBA,
    // which does not make them duplicates.
    GameProject p;
    const RuntimeOptions o = options_of(p,
                                        "[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [10, 11]\n"
                                        "[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [12, 11]\n"
                                        "[[runtime.warm_cd_routes]]\narm_lba = 6\nlbas = [10, 11]\n");
    ASSERT_EQ(o.warm_cd_routes.size(), 3u);
    EXPECT_EQ(route_keys(o.warm_cd_routes[1]), std::make_tuple(5, Ints{12, 11}, 32));
}

TEST(WarmCdRoutes, Faults)
{
    GameProject p;
    // Builds `count` valid routes with arms 0, 1, 2 and so on. The first LBA is 1 in each, so the
    // arm alone keeps them distinct, and with 17 of them the count is the only fault.
    auto routes = [](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
        return out;
    };
    // Becomes "[0, 1, ..., 64]", one entry above the limit of 64; the accepted case at the end of
    // this test is cut from the same text.
    std::string lbas65 = "[";
    for (int i = 0; i < 65; ++i) lbas65 += (i ? ", " : "") + std::to_string(i);
    lbas65 += "]";
    // Entry numbers are zero-based positions in the array and do not count the legacy table. An
    // array route that repeats the legacy one is therefore reported as entry 0.
    const std::string e0 = "[[runtime.warm_cd_routes]] entry 0";
    const std::string legacy = "[runtime.warm_cd_route]";
    struct Case { std::string tables; std::string message; };
    const Case cases[] = {
        {"[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {routes(17), "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\n", e0 + " arm_lba and lbas are required"},
        {"[[runtime.warm_cd_routes]]\nlbas = [1]\n", e0 + " arm_lba and lbas are required"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 2147483648\nlbas = [1]\n", e0 + " arm_lba out of range: 2147483648"},
        {"[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]\n", e0 + " arm_lba out of range: -1"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []\n", e0 + " lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = " + lbas65 + "\n", e0 + " lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1, -5]\n", e0 + " LBA out of range: -5"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 0\n",
         e0 + " instant_max_per_frame out of range (1..4096): 0"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [10, 11]\n"
         "[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [10, 12]\n",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 5 / first LBA 10"},
        {"[runtime.warm_cd_route]\narm_lba = 7\nlbas = [9]\n[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [9, 1]\n",
         e0 + " duplicates route arm 7 / first LBA 9"},
        {"[runtime.warm_cd_route]\nlbas = [9]\n", legacy + " arm_lba and lbas are required"},
    };
    for (const Case& c : cases) {
        // Some cases use the legacy table and print its warning, which the capture keeps out of
        // the test output. The text is discarded, but it must still be fetched in each pass,
        // because gtest allows only one stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(p.error(with(c.tables)), c.message) << c.tables;
        testing::internal::GetCapturedStderr();
    }
    // The limits themselves are accepted: 16 routes here and 64 LBAs below, each one less than a
    // refused case above.
    const RuntimeOptions sixteen = options_of(p, routes(16));
    EXPECT_EQ(sixteen.warm_cd_routes.size(), 16u);
    // The substr starts after the opening bracket and stops just before the last comma, so "[0, 1,
    // ..., 63, 64]" yields "0, 1, ..., 63", which is 64 entries.
    const RuntimeOptions sixty_four =
        options_of(p, "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [" + std::string(lbas65.substr(1, lbas65.rfind(',') - 1)) + "]\n");
    ASSERT_EQ(sixty_four.warm_cd_routes.size(), 1u);
    EXPECT_EQ(sixty_four.warm_cd_routes[0].lbas.size(), 64u);
}

// ---- [timing] and the clock-scale setters -------------------------------------------------

TEST(TimingTable, GatePredicatesAcceptedAndRefused)
{
    // The three predicates cover the defaults, a half-word and a single byte at the top of the
    // range. Addresses may carry a segment prefix and are stored with it. The value is not checked
    // against size or mask: the last one pairs a one-byte read and a zero mask with 0xFFFFFFFF.
    GameProject p;
    const RuntimeOptions o = options_of(p,
                                        "[timing]\nguest_cycle_scale = 64\nguest_cycle_scale_gated = true\n"
                                        "[[timing.guest_cycle_scale_gate]]\naddr = 0xA0100000\nvalue = 3\n"
                                        "[[timing.guest_cycle_scale_gate]]\naddr = 0x80001002\nvalue = 1\nsize = 2\n"
                                        "mask = 0xFFFF\n"
                                        "[[timing.guest_cycle_scale_gate]]\naddr = 0x7FFFFF\nvalue = 0xFFFFFFFF\n"
                                        "size = 1\nmask = 0\n");
    EXPECT_EQ(o.guest_cycle_scale, 64);
    EXPECT_TRUE(o.guest_cycle_scale_gated);
    ASSERT_EQ(o.guest_cycle_scale_gate.size(), 3u);
    // With size and mask left out, the predicate compares a full word: size 4 and mask 0xFFFFFFFF.
    EXPECT_EQ(gate_keys(o.guest_cycle_scale_gate[0]), std::make_tuple(0xA0100000u, 4u, 0xFFFFFFFFu, 3u));
    EXPECT_EQ(gate_keys(o.guest_cycle_scale_gate[1]), std::make_tuple(0x80001002u, 2u, 0xFFFFu, 1u));
    EXPECT_EQ(gate_keys(o.guest_cycle_scale_gate[2]), std::make_tuple(0x7FFFFFu, 1u, 0u, 0xFFFFFFFFu));

    // One table (not an array) counts as one predicate.
    const RuntimeOptions one = options_of(p, "[timing.guest_cycle_scale_gate]\naddr = 0x1000\nvalue = 9\n");
    ASSERT_EQ(one.guest_cycle_scale_gate.size(), 1u);
    EXPECT_EQ(gate_keys(one.guest_cycle_scale_gate[0]), std::make_tuple(0x1000u, 4u, 0xFFFFFFFFu, 9u));
}

TEST(TimingTable, GateFaults)
{
    GameProject p;
    // One message serves three faults: a size other than 1, 2 or 4, an address that is not a
    // multiple of the size, and an address outside main RAM.
    const std::string bad = "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
    std::string nine;
    // Addresses 0, 4, ... 32 are aligned and in range, so the ninth predicate is wrong only by its
    // number.
    for (int i = 0; i < 9; ++i) nine += "[[timing.guest_cycle_scale_gate]]\naddr = " + std::to_string(4 * i) + "\nvalue = 0\n";
    struct Case { std::string tables; std::string message; };
    // 0x1002 is refused without a size because the default of 4 applies; with size 2 the same
    // alignment is accepted. 0x00800000 is the first address past the end at 0x7FFFFF, and
    // 0x1F800000 with size 1 cannot be misaligned, so only its region is at fault.
    const Case cases[] = {
        {"[[timing.guest_cycle_scale_gate]]\naddr = 0x1000\nvalue = 0\nsize = 3\n", bad},
        {"[[timing.guest_cycle_scale_gate]]\naddr = 0x1001\nvalue = 0\nsize = 2\n", bad},
        {"[[timing.guest_cycle_scale_gate]]\naddr = 0x1002\nvalue = 0\n", bad},
        {"[[timing.guest_cycle_scale_gate]]\naddr = 0x00800000\nvalue = 0\n", bad},
        {"[[timing.guest_cycle_scale_gate]]\naddr = 0x1F800000\nvalue = 0\nsize = 1\n", bad},
        {nine, "[timing] guest_cycle_scale_gate: at most 8 predicates"},
        {"[[timing.guest_cycle_scale_gate]]\naddr = 0x1000\nvalue = 0\nmask = -1\n",
         "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
        {"[[timing.guest_cycle_scale_gate]]\naddr = 0x100000000\nvalue = 0\n",
         "[timing] guest_cycle_scale_gate: addr must be 0..0xFFFFFFFF"},
        {"[[timing.guest_cycle_scale_gate]]\naddr = 0\nvalue = 4294967296\n",
         "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(p.error(with("[timing]\n" + c.tables)), c.message) << c.tables;
    // addr and value are required: the library's key-not-found error.
    EXPECT_THROW(options_of(p, "[[timing.guest_cycle_scale_gate]]\naddr = 0x1000\n"), std::out_of_range);
    EXPECT_THROW(options_of(p, "[[timing.guest_cycle_scale_gate]]\nvalue = 1\n"), std::out_of_range);
}

// The clock multiplier and its guards take exactly what the [timing] reader accepts: every
// accepted predicate installs as a guard, and the predicates the reader refuses are ones the
// setter would refuse too.
TEST(TimingTable, ValuesReadAreTheValuesTheClockSettersTake)
{
    GameProject p;
    // Takes both ends of the 1..64 range and two values between them.
    for (int scale : {1, 2, 33, 64}) {
        const RuntimeOptions o = options_of(p, "[timing]\nguest_cycle_scale = " + std::to_string(scale) + "\n");
        // The clock settings are shared state behind free functions, so each pass resets them
        // first; otherwise a multiplier left by the previous pass could be read back.
        timing_clock_reset();
        timing_set_clock_multiplier(std::uint32_t(o.guest_cycle_scale));
        EXPECT_EQ(timing_clock_multiplier(), std::uint32_t(scale));
    }

    struct Gate { std::uint32_t addr; std::uint32_t size; };
    // The list carries no expected verdicts: the test asks only that reader and setter agree on
    // each pair. 0x807FFFFC with size 4 is the last whole word in range, ending at 0x7FFFFF, and
    // size 8 at address 0 is aligned but not an allowed size.
    const Gate gates[] = {
        {0xA0100000, 4}, {0x80001002, 2}, {0x007FFFFF, 1}, {0x00001000, 3}, {0x00001001, 2},
        {0x00001002, 4}, {0x00800000, 4}, {0x807FFFFC, 4}, {0x1F800000, 1}, {0x00000000, 8},
    };
    for (const Gate& g : gates) {
        // The addresses are printed in decimal, so 0xA0100000 becomes 2685403136. That exceeds a
        // signed 32-bit integer but is still valid, as TOML integers have 64 bits.
        const std::string tables = fmt::format("[timing]\nguest_cycle_scale = 2\nguest_cycle_scale_gated = true\n"
                                               "[timing.guest_cycle_scale_gate]\naddr = {}\nvalue = 5\nsize = {}\n"
                                               "mask = 0xFF\n",
                                               g.addr, g.size);
        const std::string err = p.error(with(tables));
        const bool read_ok = err == "<loaded>";
        // The setter is tried right after a reset, with no multiplier or gate set, so its answer
        // depends on this one predicate alone.
        timing_clock_reset();
        bool setter_ok = timing_add_multiplier_guard(g.addr, g.size, 0xFF, 5);
        EXPECT_EQ(read_ok, setter_ok) << std::hex << g.addr << " size " << g.size << ": " << err;
        // A refused predicate has nothing to install, and options_of would throw on the same text.
        if (!read_ok) continue;
        const RuntimeOptions o = options_of(p, tables);
        // Starts over after the trial call, then hands over the values as read: multiplier, gate
        // switch, then each guard, which must be accepted again.
        timing_clock_reset();
        timing_set_clock_multiplier(std::uint32_t(o.guest_cycle_scale));
        timing_enable_multiplier_gate(o.guest_cycle_scale_gated);
        for (const CycleScaleGatePredicate& pr : o.guest_cycle_scale_gate) {
            EXPECT_TRUE(timing_add_multiplier_guard(pr.addr, pr.size, pr.mask, pr.value));
        }
        // The getter reports the configured multiplier even with the gate enabled and a guard
        // installed.
        EXPECT_EQ(timing_clock_multiplier(), 2u);
    }
    // Leaves the shared clock state reset for tests that run later in the same process.
    timing_clock_reset();
}
