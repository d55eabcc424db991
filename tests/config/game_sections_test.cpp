// game.toml sections after [game]: [netplay], [recompiler], [video], [data_shards],
// [load_accel.vsync_query] and [[draw_distance.clamp]].
#include "config/game_config.h"

#include "game_config_test_util.h"

#include <gtest/gtest.h>

#include <toml.hpp>

namespace fs = std::filesystem;

namespace {

// The base file with `extra` appended after [recompiler] (so keys in `extra` written before
// any header land in [recompiler]).
std::string with(const std::string& extra)
{
    // kRecompilerBase must come last, because a key without a header in `extra` belongs to the
    // table that was opened before it.
    return std::string(kGameBase) + kRecompilerBase + extra;
}

// The base file with a [netplay] table holding `keys`.
std::string netplay(const std::string& keys)
{
    return with("[netplay]\n" + keys);
}

// Builds the text of a TOML array of hex strings: sites(3, 0x80010000, 4) gives ["80010000",
// "80010004", "80010008"], and a count of 0 gives an empty array.
std::string sites(int count, std::uint32_t first, std::uint32_t step)
{
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        char buf[32];
        // The longest piece is a comma, a blank, two quotes and eight digits, 12 characters in
        // all, so the buffer does not cut it.
        std::snprintf(buf, sizeof buf, "%s\"%08X\"", i ? ", " : "", first + std::uint32_t(i) * step);
        out += buf;
    }
    return out + "]";
}

}  // namespace

TEST(GameNetplay, AbsentTableKeepsDefaults)
{
    GameProject p;
    const GameConfig cfg = p.load(with(""));
    EXPECT_FALSE(cfg.require_cue);
    EXPECT_EQ(cfg.required_tracks, 0);
    // A separate flag is needed because 0 is a lead-out position a file may ask for, so the number
    // alone cannot show that the key is missing.
    EXPECT_FALSE(cfg.has_required_leadout_lba);
    EXPECT_TRUE(cfg.local_viewport.empty());
    EXPECT_TRUE(cfg.local_viewport_width_sites.empty());
    EXPECT_FALSE(cfg.content_negotiation);
}

TEST(GameNetplay, ValuesAreStoredLowerCased)
{
    GameProject p;
    // Mixed case goes in to show which values are folded. The lead-out position is 0 on purpose:
    // it has to count as set.
    const GameConfig cfg = p.load(netplay(
        "content_negotiation = true\nrequire_cue = true\nrequired_tracks = 3\nrequired_leadout_lba = 0\n"
        "required_disc_fp = \"ABC\"\nrequired_disc_fps = [\"D1\", \"\"]\n"
        "local_viewport = \"Vertical_Split\"\nlocal_viewport_aspect = \"16:9\"\n"
        "local_viewport_renderer = \"Projection\"\n"
        "local_viewport_width_sites = [\"80010000\", \"00010004\"]\n"
        "local_viewport_state_addr = \"800F0000\"\nlocal_viewport_state_values = [\"1\", \"2\"]\n"));
    // Fingerprints and viewport words come out in lower case, and the empty fingerprint keeps its
    // place in the list. Addresses are stored as written: 00010004 passes the main-RAM check but
    // is not changed to its 0x80000000 form.
    EXPECT_EQ(netplay_keys(cfg), std::make_tuple(true, true, 3, true, 0, "abc", Strings{"d1", ""}, "vertical_split",
                                                 "16:9", "projection", U32List{0x80010000, 0x00010004}, 0x800F0000u,
                                                 U32List{1, 2}));
}

TEST(GameNetplay, Faults)
{
    GameProject p;
    // These prefixes meet the conditions that are checked earlier, so that a case reaches the rule
    // it is meant to test.
    const std::string vp = "local_viewport = \"vertical_split\"\n";
    const std::string proj = vp + "local_viewport_renderer = \"projection\"\n";
    struct Case { std::string keys; std::string message; };
    // Some rows also fix the order of the checks. An empty renderer is reported as a bad value
    // although local_viewport is missing too, so the value is checked before the dependency. The
    // message shows 'horizontal' for "Horizontal", since it prints the lower-cased value. 00010000
    // and 80010000 count as duplicates because they are one physical address.
    const Case cases[] = {
        {"local_viewport = \"Horizontal\"\n", "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {vp + "local_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {"local_viewport_aspect = \"fixed\"\n", "[netplay] local_viewport_aspect requires local_viewport"},
        {"local_viewport_renderer = \"\"\n",
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {"local_viewport_renderer = \"native_wide\"\n", "[netplay] local_viewport_renderer requires local_viewport"},
        {vp + "local_viewport_renderer = \"native_wide\"\nlocal_viewport_width_sites = [\"80010000\"]\n",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        // 17 sites fail on the count before any address (even bad ones) is examined.
        {proj + "local_viewport_width_sites = " + sites(17, 0x80010002, 4) + "\n",
         "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {proj + "local_viewport_width_sites = [\"80010002\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {proj + "local_viewport_width_sites = [\"80800000\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {proj + "local_viewport_width_sites = [\"00010000\", \"80010000\"]\n",
         "[netplay] duplicate local_viewport_width_sites address"},
        {vp + "local_viewport_state_addr = \"80010000\"\n",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"local_viewport_state_addr = \"80010000\"\nlocal_viewport_state_values = [\"1\"]\n",
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {vp + "local_viewport_state_addr = \"80010000\"\nlocal_viewport_state_values = []\n",
         "[netplay] local_viewport_state_values must not be empty"},
        {"required_tracks = 2147483648\n", "[netplay] required_tracks must be a signed 32-bit integer, got 2147483648"},
        {"required_leadout_lba = -2147483649\n",
         "[netplay] required_leadout_lba must be a signed 32-bit integer, got -2147483649"},
    };
    for (const Case& c : cases) {
        // The trace adds the input keys to a failure, since several rows expect the same message
        // and the message alone would not identify the row.
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(p.error(netplay(c.keys)), c.message);
    }

    // 16 distinct aligned sites pass.
    const GameConfig ok = p.load(netplay(proj + "local_viewport_width_sites = " + sites(16, 0x80010000, 4) + "\n"));
    EXPECT_EQ(ok.local_viewport_width_sites.size(), 16u);
    // The last of the 16 sites is 0x80010000 + 15 * 4 = 0x8001003C, so the full limit is stored
    // and nothing is dropped from the end.
    EXPECT_EQ(ok.local_viewport_width_sites[15], 0x8001003Cu);
}

TEST(GameRecompiler, PathsFlagsAndStem)
{
    GameProject p;
    // config/game.toml lies one folder below the root, so a path resolved against the wrong folder
    // would gain an extra "config" and fail the comparison. The absolute path must come through
    // unchanged.
    const GameConfig cfg = p.load(std::string(kGameBase) +
                                  "[recompiler]\nseeds = \"tools/seeds.txt\"\nbios_thunks = \"/abs/thunks.toml\"\n"
                                  "bios_config = \"cfg/bios.toml\"\nout_dir = \"out\"\nstrict = false\n"
                                  "discovery = \"reachable\"\nout_stem = \"custom\"\n");
    const fs::path root = p.dir.root();
    EXPECT_EQ(recompiler_keys(cfg), std::make_tuple(root / "tools/seeds.txt", fs::path("/abs/thunks.toml"),
                                                    root / "cfg/bios.toml", root / "out", false, "reachable", "custom"));

    const GameConfig only_seeds = p.load(with(""));
    // A missing path stays empty. Joining it to the root regardless would give the project folder
    // itself, which looks like a real setting.
    EXPECT_TRUE(only_seeds.bios_thunks.empty());
    EXPECT_TRUE(only_seeds.bios_config.empty());

    struct Stem { const char* exe; const char* stem; };
    // Without out_stem the name comes from exe: folders go, and so do the endings .EXE and .bin,
    // but .01 is kept as part of the name. The four backslashes are two in the TOML text and one
    // in the parsed value, and it separates folders just as a slash does.
    const Stem stems[] = {{"bin/MAIN.EXE", "MAIN"}, {"game.bin", "game"}, {"dir\\\\SLUS_000.01", "SLUS_000.01"}};
    for (const Stem& s : stems) {
        SCOPED_TRACE(s.exe);
        std::string text = with("");
        // 12 is the length of "bin/MAIN.EXE", so exactly that name is replaced and the quotes
        // around it stay.
        text.replace(text.find("bin/MAIN.EXE"), 12, s.exe);
        EXPECT_EQ(p.load(text).out_stem, s.stem);
    }
}

TEST(GameRecompiler, PatchListAndFaults)
{
    GameProject p;
    const std::string path = p.config_path();
    // The text ends inside the patch table, so a line added after it, such as the note below,
    // still belongs to that patch.
    auto patch = [](const char* id, const char* addr) {
        return std::string("[[recompiler.patch]]\nid = \"") + id + "\"\naddress = \"" + addr +
               "\"\nexpected = \"24020001\"\nreplacement = \"24020002\"\n";
    };
    const GameConfig cfg = p.load(with(patch("a", "80010000") + "note = \"first\"\n" + patch("b", "80010004")));
    ASSERT_EQ(cfg.patch.size(), 2u);
    EXPECT_EQ(patch_keys(cfg.patch[0]), std::make_tuple("a", 0x80010000u, 0x24020001u, 0x24020002u, "first"));
    // The note is optional and reads as empty. The other four keys are required.
    EXPECT_EQ(cfg.patch[1].note, "");

    struct Case { std::string extra; std::string message; };
    // Faults in the file's structure carry the config path in front, while the empty id does not.
    // The last row shows that addresses are compared in physical form: 80010000 and 00010000 are
    // one site, and the message prints that form.
    const Case cases[] = {
        {patch("", "80010000"), "recompiler.patch.id must not be empty"},
        {patch("a", "80010002"), path + ": recompiler patch 'a' address 0x80010002 is not instruction-aligned"},
        // Alignment is checked before the duplicate id.
        {patch("a", "80010000") + patch("a", "80010006"),
         path + ": recompiler patch 'a' address 0x80010006 is not instruction-aligned"},
        // Duplicate id is checked before the duplicate address.
        {patch("a", "80010000") + patch("a", "80010000"), path + ": duplicate [[recompiler.patch]] id 'a'"},
        {patch("a", "80010000") + patch("b", "00010000"),
         path + ": duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        EXPECT_EQ(p.error(with(c.extra)), c.message);
    }

    const std::string bad_hex = p.error(with("[[recompiler.patch]]\nid = \"x\"\naddress = \"80010000\"\n"
                                             "expected = \"q\"\nreplacement = \"0\"\n"));
    // Only the start is compared, because the reason in brackets is not what this test is about.
    // The field name is written out in full, so the faulty key can be found.
    EXPECT_EQ(bad_hex.rfind("config field 'recompiler.patch.expected': expected hex string, got 'q' (", 0), 0u);
    // `replacement` is missing here, and the TOML library's own exception for an absent key
    // reaches the caller.
    EXPECT_THROW(p.load(with("[[recompiler.patch]]\nid = \"x\"\naddress = \"80010000\"\nexpected = \"0\"\n")),
                 std::out_of_range);
    // The bare key lands in [recompiler], where `patch` must be an array of tables. A number and
    // an array of numbers are both type errors.
    EXPECT_THROW(p.load(with("patch = 5\n")), toml::type_error);
    EXPECT_THROW(p.load(with("patch = [1]\n")), toml::type_error);
}

TEST(GameRecompiler, CodeLists)
{
    GameProject p;
    // The sites cover the accepted forms: the 0x80000000 and 0xA0000000 aliases and a plain
    // physical address, 007FFFFC, which is the last aligned word below 8 MiB. The first two are
    // the same physical address and both stay, so this list has no duplicate check.
    GameConfig cfg = p.load(with("mod_instruction_sites = [\"80010000\", \"A0010000\", \"007FFFFC\"]\n"
                                 "mod_function_entry_funcs = [\"80020000\"]\nhot_funcs = [\"80030000\", \"80030100\"]\n"
                                 "load_charge_batch = true\n"
                                 "[data_shards]\nfuncs = [\"80040000\"]\n"
                                 "[video]\noffer_vulkan = true\n"));
    EXPECT_EQ(cfg.mod_instruction_sites, (U32List{0x80010000, 0xA0010000, 0x007FFFFC}));
    EXPECT_EQ(cfg.mod_function_entry_funcs, (U32List{0x80020000}));
    EXPECT_EQ(cfg.hot_funcs, (U32List{0x80030000, 0x80030100}));
    EXPECT_TRUE(cfg.load_charge_batch);
    EXPECT_EQ(cfg.load_charge_batch_funcs, cfg.hot_funcs);  // copied when empty
    EXPECT_EQ(cfg.funcs, (U32List{0x80040000}));
    EXPECT_TRUE(cfg.offer_vulkan);

    // A list of its own takes priority, and hot_funcs is then not copied over it.
    cfg = p.load(with("hot_funcs = [\"80030000\"]\nload_charge_batch = true\nload_charge_batch_funcs = [\"80050000\"]\n"));
    EXPECT_EQ(cfg.load_charge_batch_funcs, (U32List{0x80050000}));
    cfg = p.load(with("load_charge_batch = true\nload_charge_batch_funcs = []\n"));
    // Empty because there is no hot_funcs list to copy from.
    EXPECT_TRUE(cfg.load_charge_batch_funcs.empty());
    cfg = p.load(with("hot_funcs = [\"80030000\"]\n"));
    EXPECT_TRUE(cfg.load_charge_batch_funcs.empty());  // batching off: no copy
    EXPECT_FALSE(cfg.offer_vulkan);

    // The first faulty entry is reported: a bad site before a non-hex one.
    EXPECT_EQ(p.error(with("mod_instruction_sites = [\"80010002\", \"zz\"]\n")),
              "mod instruction site must be aligned main RAM");
    // The same two faults in the opposite order. Each entry is converted and then checked before
    // the next one is looked at, so the first in the list decides the message.
    const std::string hex = p.error(with("mod_instruction_sites = [\"zz\", \"80010002\"]\n"));
    EXPECT_EQ(hex.rfind("config field 'recompiler.mod_instruction_sites': expected hex string, got 'zz' (", 0), 0u);

    // One reason each: C0010000 lies outside the three main-RAM address ranges, 80800000 is the
    // first address past 8 MiB, 80010002 is not a multiple of 4, and A0800000 is past the same end
    // through the other alias.
    const char* const refused[] = {"C0010000", "80800000", "80010002", "A0800000"};
    for (const char* site : refused) {
        SCOPED_TRACE(site);
        EXPECT_EQ(p.error(with(std::string("mod_instruction_sites = [\"") + site + "\"]\n")),
                  "mod instruction site must be aligned main RAM");
    }
}

// The game's guest addresses that generic runtime code watches: none unless named, each list
// bounded by what the runtime keeps, every entry an aligned main-RAM address.
TEST(GameRecompiler, GuestAddresses)
{
    GameProject p;
    GameConfig cfg = p.load(with(""));
    EXPECT_TRUE(cfg.frame_watch.empty());
    // 0 stands for "not set". It cannot be mistaken for a real setting, since address 0 is refused
    // in these lists below.
    EXPECT_EQ(cfg.status_word, 0u);
    EXPECT_TRUE(cfg.netplay_no_vblank.empty());
    EXPECT_TRUE(cfg.ram0_store_guard.empty());
    EXPECT_TRUE(cfg.ram0_store_guard_verified.empty());

    // Two entries in frame_watch and four in ram0_store_guard_verified are as many as those lists
    // take in this test, and they keep the order of the file.
    cfg = p.load(with("[recompiler.guest_addresses]\nframe_watch = [\"80046264\", \"8001A954\"]\n"
                      "status_word = \"80079D44\"\nnetplay_no_vblank = [\"8006CD54\"]\n"
                      "ram0_store_guard = [\"80012434\", \"800125AC\"]\n"
                      "ram0_store_guard_verified = [\"80056EB4\", \"800585E4\", \"80058788\", \"80059C50\"]\n"));
    EXPECT_EQ(cfg.frame_watch, (U32List{0x80046264, 0x8001A954}));
    EXPECT_EQ(cfg.status_word, 0x80079D44u);
    EXPECT_EQ(cfg.netplay_no_vblank, (U32List{0x8006CD54}));
    EXPECT_EQ(cfg.ram0_store_guard, (U32List{0x80012434, 0x800125AC}));
    EXPECT_EQ(cfg.ram0_store_guard_verified, (U32List{0x80056EB4, 0x800585E4, 0x80058788, 0x80059C50}));

    // The first two rows are one entry over their limits of 2 and 4, with valid addresses, so only
    // the count can be at fault. "0" is aligned but still refused. 1F801070 is aligned too, but
    // lies outside main RAM.
    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {"frame_watch = [\"80010000\", \"80010004\", \"80010008\"]",
         "recompiler.guest_addresses.frame_watch takes at most 2 addresses"},
        {"ram0_store_guard = [\"80010000\", \"80010004\", \"80010008\", \"8001000C\", \"80010010\"]",
         "recompiler.guest_addresses.ram0_store_guard takes at most 4 addresses"},
        {"netplay_no_vblank = [\"80010002\"]",
         "recompiler.guest_addresses.netplay_no_vblank must list aligned main RAM addresses"},
        {"ram0_store_guard_verified = [\"0\"]",
         "recompiler.guest_addresses.ram0_store_guard_verified must list aligned main RAM addresses"},
        {"status_word = \"1F801070\"", "recompiler.guest_addresses.status_word must be an aligned main RAM address"},
        {"status_word = \"80800000\"", "recompiler.guest_addresses.status_word must be an aligned main RAM address"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(p.error(with(std::string("[recompiler.guest_addresses]\n") + r.text + "\n")), r.error);
    }
}

TEST(GameVsyncQuery, AllOrNothing)
{
    GameProject p;
    // The five addresses that belong together. The event-horizon keys are added separately,
    // because they are optional and depend on these five.
    const std::string all =
        "[load_accel.vsync_query]\nfunc = \"80010000\"\ncounter_addr = \"80020000\"\ngpustat_ptr_addr = \"80020004\"\n"
        "timer1_ptr_addr = \"80020008\"\ntimer1_cache_addr = \"8002000C\"\n";
    GameConfig cfg = p.load(with(all + "event_horizon_sites = [\"80010010\"]\nevent_horizon_extra_sites = "
                                       "[\"80010020\", \"80010030\"]\nevent_horizon_any = true\n"));
    EXPECT_EQ(vsync_query_keys(cfg), std::make_tuple(0x80010000u, 0x80020000u, 0x80020004u, 0x80020008u, 0x8002000Cu,
                                                     U32List{0x80010010}, U32List{0x80010020, 0x80010030}, true));

    // One of the five is enough to demand the other four. The message names the whole group and
    // not just the missing keys.
    EXPECT_EQ(p.error(with("[load_accel.vsync_query]\nfunc = \"80010000\"\n")),
              p.config_path() +
                  ": [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                  "timer1_cache_addr must be set together");

    // None of the five: the event-horizon keys are not read at all.
    cfg = p.load(with("[load_accel.vsync_query]\nevent_horizon_sites = [\"zz\"]\nevent_horizon_any = 3\n"));
    // The text above holds a non-hex site and a number where a flag belongs. It loads only because
    // neither value is looked at without the five addresses.
    EXPECT_EQ(cfg.func, 0u);
    EXPECT_TRUE(cfg.event_horizon_sites.empty());
    EXPECT_FALSE(cfg.event_horizon_any);

    // The same "zz" is a fault once the five addresses are present, which shows that the keys are
    // read then.
    const std::string bad = p.error(with(all + "event_horizon_sites = [\"zz\"]\n"));
    EXPECT_EQ(bad.rfind("config field 'load_accel.vsync_query.event_horizon_sites': expected hex string", 0), 0u);
}

namespace {

// reg and max are passed as text and written without quotes, so a test can put TOML integers into
// the file that do not fit in an int.
std::string clamp(const char* address, const char* expected, const char* reg, const char* max)
{
    return std::string("[[draw_distance.clamp]]\naddress = \"") + address + "\"\nexpected = \"" + expected +
           "\"\nreg = " + reg + "\nmax = " + max + "\n";
}

}  // namespace

TEST(GameDrawDistanceClamp, EntriesAndFaults)
{
    GameProject p;
    const std::string path = p.config_path();
    // The two max values are the ends of the signed 32-bit range, and both must load.
    GameConfig cfg = p.load(with(clamp("80010000", "24420010", "2", "2147483647") +
                                 clamp("80010004", "00021080", "2", "-2147483648")));
    ASSERT_EQ(cfg.clamp.size(), 2u);
    EXPECT_EQ(clamp_keys(cfg.clamp[0]), std::make_tuple(0x80010000u, 0x24420010u, 2, INT32_MAX));
    EXPECT_EQ(cfg.clamp[1].max, INT32_MIN);

    struct Case { std::string extra; std::string message; };
    const std::string at = path + ": draw-distance clamp at 0x80010000: ";
    // -4294967294 is 2 - 2^32, so its low 32 bits are a valid 2: the range has to be checked
    // before the number is narrowed. The word 0x24420010 passes with reg 2 above and fails with
    // reg 3, so the check depends on which registers the instruction reads. The duplicate is found
    // by physical address, but the message shows the second address as it was written.
    const Case cases[] = {
        {clamp("80010002", "24420010", "2", "1"), path + ": draw-distance clamp address 0x80010002 is not instruction-aligned"},
        {clamp("80010000", "24420010", "2", "1") + clamp("A0010000", "24420010", "2", "1"),
         path + ": duplicate draw-distance clamp address 0xA0010000"},
        {clamp("80010000", "24420010", "0", "1"), at + "reg must be 1..31"},
        {clamp("80010000", "24420010", "32", "1"), at + "reg must be 1..31"},
        {clamp("80010000", "24420010", "-4294967294", "1"), at + "reg must be 1..31"},
        {clamp("80010000", "24420010", "2", "2147483648"), at + "max is not a signed 32-bit value"},
        {clamp("80010000", "24420010", "3", "1"),
         at + "expected 0x24420010 must be an ALU instruction that reads reg 3"},
        {clamp("80010000", "3C020010", "2", "1"),
         at + "expected 0x3C020010 must be an ALU instruction that reads reg 2"},
        {clamp("80010000", "00021080", "1", "1"),
         at + "expected 0x00021080 must be an ALU instruction that reads reg 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        EXPECT_EQ(p.error(with(c.extra)), c.message);
    }
    // max is required. Leaving it out raises the library's missing-key error and does not mean "no
    // limit".
    EXPECT_THROW(p.load(with("[[draw_distance.clamp]]\naddress = \"80010000\"\nexpected = \"24420010\"\nreg = 2\n")),
                 std::out_of_range);
    EXPECT_THROW(p.load(with("[draw_distance]\nclamp = 1\n")), toml::type_error);
}

// Sections are read in a fixed order and the first fault ends the load, so a file with several
// faults reports one at a time. Moving a section's reading step changes which message appears, and
// these two checks would then fail.
TEST(GameSections, EarliestSectionFaultIsReported)
{
    GameProject p;
    // A [netplay] fault and a clamp fault in one file: [netplay] is read first.
    EXPECT_EQ(p.error(with("[netplay]\nlocal_viewport = \"x\"\n" + clamp("80010002", "0", "2", "1"))),
              "[netplay] local_viewport must be \"vertical_split\", got 'x'");
    // A missing [recompiler] is reported even when every other section is valid.
    EXPECT_EQ(p.error(std::string(kGameBase) + "[netplay]\nrequire_cue = true\n"),
              p.config_path() + ": missing [recompiler] block");
}
