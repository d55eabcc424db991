// game.toml [widescreen] and its sub-tables: values land in GameConfig, and every form check
// fails with its exact message.
#include "config/game_config.h"

#include "game_config_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The base blocks come first and `extra` last, so `extra` can open tables of its own.
// DefaultsWithoutTableAndWithEmptyTable loads `with("")`, which shows that the base alone is a
// loadable file.
std::string with(const std::string& extra)
{
    return std::string(kGameBase) + kRecompilerBase + extra;
}

// Keys stay in [widescreen] only until the text opens another header, so plain keys have to
// precede any [[widescreen.signed_x_bound]] entry in the same string.
std::string ws(const std::string& keys)
{
    return with("[widescreen]\n" + keys);
}

// The argument may start with plain cull keys or go straight to deeper headers such as
// [[widescreen.cull.keep]]. Plain keys have to come first, because TOML assigns a key to the
// header most recently opened.
std::string cull(const std::string& keys)
{
    return with("[widescreen]\n[widescreen.cull]\n" + keys);
}

// An expected message: "@" stands for the loaded file's path.
std::string msg(const GameProject& p, std::string text)
{
    // Only the first "@" is replaced. A text without one comes back unchanged, which lets messages
    // that carry no path, such as those starting with "config field", sit in the same case lists.
    const std::size_t at = text.find('@');
    if (at != std::string::npos) text.replace(at, 1, p.config_path());
    return text;
}

// One rejected input: `toml` is the complete file text, base blocks included, and `message` is the
// whole expected error, still in the "@" form that msg() expands.
struct ErrorCase {
    std::string toml;
    std::string message;
};

// Compares the whole message, not a part of it, so rewording a loader error breaks the matching
// case here. EXPECT_EQ lets the remaining cases run after a mismatch.
void expect_errors(const GameProject& p, const std::vector<ErrorCase>& cases)
{
    for (const ErrorCase& c : cases) {
        // The cases share one EXPECT_EQ line, so the traced TOML text is what tells a reader which
        // of them failed.
        SCOPED_TRACE(c.toml);
        EXPECT_EQ(p.error(c.toml), msg(p, c.message));
    }
}

// Yields a TOML string with its quotes included, ready to stand after "=" or inside an array:
// 0x40000 becomes "00040000" in quotes. Callers must not add quotes again.
std::string hex(std::uint32_t v)
{
    // Two quotes, eight digits and the terminator need 11 bytes, so a 32-bit value cannot be cut
    // short here.
    char buf[16];
    std::snprintf(buf, sizeof buf, "\"%08X\"", v);
    return buf;
}

// A valid aspect cone with `extra` keys after the cone keys, `sites` as the site entries.
std::string cone(const std::string& cone_keys, const std::string& sites)
{
    // The cone keys must precede the sites: each [[...sites]] header takes over the keys after it,
    // so a cone key written later would belong to the last site.
    return cull("[widescreen.cull.aspect_cone]\n" + cone_keys + sites);
}

// A valid set whose five numbers all differ, so a register stored in the wrong field shows up in
// FullConeLoads. ConeFaults edits this text by substring, so changing a value here means changing
// the matching search strings there.
const std::string kConeKeys =
    "forward_addr = \"80100000\"\nobject_type_offset = 4\nobject_reg = 16\nx_reg = 8\nz_reg = 9\ny_reg = 10\n";
// Held apart from kConeKeys so that a test can slip further cone keys in between. The values meet
// the queue rules: three entries per list, even count addresses, capacities within [1, 32767], and
// masks that share no bit.
const std::string kConeQueues =
    "queue_count_addrs = [\"80100010\", \"80100012\", \"80100014\"]\nqueue_capacities = [8, 16, 32]\n"
    "queue_type_masks = [\"1\", \"2\", \"4\"]\n";

// `extra` adds keys to this one site. It must end in a newline when another site follows, because
// the next header has to start on its own line.
std::string site(const std::string& address, const std::string& expected, const std::string& extra = "")
{
    return "[[widescreen.cull.aspect_cone.sites]]\naddress = \"" + address + "\"\nexpected = \"" + expected + "\"\n" +
           extra;
}

}  // namespace

TEST(GameWidescreen, DefaultsWithoutTableAndWithEmptyTable)
{
    GameProject p;
    // Three ways of saying nothing, namely no table, an empty [widescreen], and an empty
    // [widescreen.cull] below it, must give the same record.
    for (const std::string& text : {with(""), ws(""), cull("")}) {
        SCOPED_TRACE(text);
        const GameConfig c = p.load(text);
        // native_wide and offer start at 1, so a file that leaves the table out still has both on.
        // The other flags checked here start at 0.
        EXPECT_EQ(c.native_wide, 1);
        EXPECT_EQ(c.offer, 1);
        EXPECT_EQ(c.offer_ultrawide, 0);
        EXPECT_EQ(c.adaptive_view, 0);
        EXPECT_TRUE(c.sprite_tag_funcs.empty());
        // Zero doubles as "not set" for this address: Faults shows that an explicit "0" is refused
        // beside sprite_tag_funcs with the same message as a missing key.
        EXPECT_EQ(c.sprite_anchor_addr, 0u);
        EXPECT_EQ(c.auto_ui_anchor, 0);
        EXPECT_EQ(c.auto_ui_size, 0);
        // Zero lies outside the scaled range [100, 400] but is a legal value of its own, so
        // writing 0 by hand equals leaving the key out.
        EXPECT_EQ(c.nw_textured_edge_scale, 0u);
        EXPECT_TRUE(c.signed_x_bound.empty());
        EXPECT_TRUE(c.bias_sites.empty());
        EXPECT_TRUE(c.masked_reject.empty());
        EXPECT_TRUE(c.aspect_cone.sites.empty());
        EXPECT_EQ(c.aspect_cone.forward_addr, 0u);
        // Zero can only mean that the key is absent, since a written clip_edge_width = 0 is
        // refused by the 1..1024 check.
        EXPECT_EQ(c.clip_edge_width, 0u);
        // In decimal these are 320 and 321 for the width, and 224 and 241 for the height. They
        // apply when the list is absent; a list that is present replaces them, even when empty.
        EXPECT_EQ(c.screen_w_imms, (U32List{0x140, 0x141}));
        EXPECT_EQ(c.screen_h_imms, (U32List{0xE0, 0xF1}));
        // The u suffixes keep the tuple comparison unsigned on both sides. The default of 64
        // columns itself satisfies the power-of-two rule that is enforced on a written ring_cols.
        EXPECT_EQ(std::make_tuple(c.bg2d.layer_base, c.bg2d.ring_base, c.bg2d.map_size_addr,
                                  c.bg2d.layer_stride_addr, c.bg2d.ring_cols, c.bg2d.layer_count,
                                  c.bg2d.layer_struct_stride, c.bg2d.packet_cap),
                  std::make_tuple(0u, 0u, 0u, 0u, 64u, 3u, 84u, 1000u));  // the game names its addresses
    }
}

// Where the previous test pins a default, the value written here differs from it (native_wide and
// offer go to false, for instance), so a key that is silently dropped cannot pass.
TEST(GameWidescreen, EveryKeyLandsInTheRecord)
{
    GameProject p;
    // Several keys depend on each other and must stay together: sprite_tag_funcs needs a nonzero
    // sprite_anchor_addr, the gameplay_state keys come as a pair, and the packet bounds come as a
    // pair with lo below hi. The signed_x_bound entries stand last because their headers end the
    // run of [widescreen] keys.
    const GameConfig c = p.load(ws(
        "sprite_tag_funcs = [\"80020000\", \"0x80020100\"]\nsprite_anchor_addr = \"800F0000\"\n"
        "hud_sprt_squash = true\nauto_ui_squash = true\nauto_ui_anchor = \"in_place\"\n"
        "auto_ui_size = \"proportional\"\nfull_2d = true\ngte_game_mode = true\nprecise_nclip = true\n"
        "gameplay_state_addr = \"800A0000\"\ngameplay_state_values = [\"3\", \"7\"]\nnative_wide = false\n"
        "nw_hud_corners = true\nnw_left_hud_packet_lo = \"80100000\"\nnw_left_hud_packet_hi = \"80100100\"\n"
        "nw_backdrop = true\nclear_reveal = true\nnw_flat_backdrop = true\nnw_phase_backdrop = true\n"
        "nw_textured_edges = true\nnw_textured_edge_scale = 250\nnw_full_mirror = true\noffer = false\n"
        "offer_ultrawide = true\nadaptive_view = true\n"
        "[[widescreen.signed_x_bound]]\naddress = \"80030000\"\nexpected = \"3C01FFFF\"\n"
        "[[widescreen.signed_x_bound]]\naddress = \"80030002\"\nexpected = \"2401FEC0\"\n"));
    // One entry was written without "0x" and the other with it; both spellings parse as
    // hexadecimal.
    EXPECT_EQ(c.sprite_tag_funcs, (U32List{0x80020000, 0x80020100}));
    // The two word-valued keys are stored as numbers: "in_place" and "proportional" become 1,
    // while "edges" and "original" become 0.
    EXPECT_EQ(std::make_tuple(c.sprite_anchor_addr, c.hud_sprt_squash, c.auto_ui_squash, c.auto_ui_anchor,
                              c.auto_ui_size, c.full_2d, c.gte_game_mode, c.precise_nclip),
              std::make_tuple(0x800F0000u, std::uint8_t(1), std::uint8_t(1), std::uint8_t(1), std::uint8_t(1),
                              std::uint8_t(1), std::uint8_t(1), std::uint8_t(1)));
    // The address and its values are hex strings too, so "3" and "7" give the same numbers in
    // either base, but "10" would load as 16.
    EXPECT_EQ(c.gameplay_state_addr, 0x800A0000u);
    EXPECT_EQ(c.gameplay_state_values, (U32List{3, 7}));
    EXPECT_EQ(std::make_tuple(c.native_wide, c.nw_hud_corners, c.nw_left_hud_packet_lo, c.nw_left_hud_packet_hi,
                              c.nw_backdrop, c.clear_reveal, c.nw_flat_backdrop, c.nw_phase_backdrop,
                              c.nw_textured_edges, c.nw_textured_edge_scale, c.nw_full_mirror),
              std::make_tuple(std::uint8_t(0), std::uint8_t(1), 0x80100000u, 0x80100100u, std::uint8_t(1),
                              std::uint8_t(1), std::uint8_t(1), std::uint8_t(1), std::uint8_t(1), 250u,
                              std::uint8_t(1)));
    EXPECT_EQ(std::make_tuple(c.offer, c.offer_ultrawide, c.adaptive_view),
              std::make_tuple(std::uint8_t(0), std::uint8_t(1), std::uint8_t(1)));
    // Two entries two bytes apart: no alignment rule, different physical addresses.
    ASSERT_EQ(c.signed_x_bound.size(), 2u);
    // Entries keep file order. 0x3C01FFFF is a LUI into register 1, a form whose immediate is not
    // held to the nonzero rule that ADDIU and ORI have.
    EXPECT_EQ(std::make_tuple(c.signed_x_bound[0].address, c.signed_x_bound[0].expected),
              std::make_tuple(0x80030000u, 0x3C01FFFFu));
    // 0x2401FEC0 is ADDIU with rs = 0, rt = 1 and immediate 0xFEC0, which is -320 as a signed
    // 16-bit value.
    EXPECT_EQ(std::make_tuple(c.signed_x_bound[1].address, c.signed_x_bound[1].expected),
              std::make_tuple(0x80030002u, 0x2401FEC0u));
}

TEST(GameWidescreen, AcceptedForms)
{
    GameProject p;
    // An empty list counts as no functions at all, so it does not bring in the demand for
    // sprite_anchor_addr that a filled list has.
    EXPECT_TRUE(p.load(ws("sprite_tag_funcs = []\n")).sprite_tag_funcs.empty());
    EXPECT_EQ(p.load(ws("auto_ui_anchor = \"edges\"\n")).auto_ui_anchor, 0);
    EXPECT_EQ(p.load(ws("auto_ui_size = \"original\"\n")).auto_ui_size, 0);
    // Zero is the special value outside the range, and 100 and 400 are its inclusive ends. Faults
    // covers the neighbours 99 and 401.
    for (int scale : {0, 100, 400}) {
        EXPECT_EQ(p.load(ws("nw_textured_edge_scale = " + std::to_string(scale) + "\n")).nw_textured_edge_scale,
                  std::uint32_t(scale));
    }
    // LUI, ADDIU rs=0 rt=1 imm=-320, ORI rs=0 rt=1 imm=320.
    for (const char* word : {"3C010000", "2401FEC0", "34010140"}) {
        SCOPED_TRACE(word);
        const GameConfig c =
            p.load(ws(std::string("[[widescreen.signed_x_bound]]\naddress = \"80030000\"\nexpected = \"") + word + "\"\n"));
        // The check is on the entry count: an accepted word must also produce a record, not merely
        // load without an error.
        ASSERT_EQ(c.signed_x_bound.size(), 1u);
    }
}

// Most inputs here break one rule and keep the others, so the message shows which check fired. A
// "0" for gameplay_state_addr still counts as set: with the values missing it gives the "set
// together" error. An empty values list counts as set as well and gets its own message.
TEST(GameWidescreen, Faults)
{
    GameProject p;
    // Both arguments are text, so the address goes into the file exactly as spelled and the
    // duplicate message can be checked against that spelling.
    auto bound = [](const char* address, const char* expected) {
        return std::string("[[widescreen.signed_x_bound]]\naddress = \"") + address + "\"\nexpected = \"" + expected +
               "\"\n";
    };
    // Packet bounds 10 and 10 are refused as empty, and 80000000 against 7FFFFFFF as reversed,
    // which holds only for an unsigned comparison. The refused words are ADDI (20010140), rs = 1
    // (2421FEC0), rt = 0 (2400FEC0) and immediate 0 (24010000). Duplicates are matched by physical
    // address, so 80030000 and 00030000 collide at 0x00030000, and the message prints the second
    // entry as written.
    expect_errors(p, {
        {ws("sprite_tag_funcs = [\"80020000\"]\n"), "@: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {ws("sprite_tag_funcs = [\"80020000\"]\nsprite_anchor_addr = \"0\"\n"),
         "@: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {ws("sprite_tag_funcs = [\"zz\"]\n"),
         "config field 'widescreen.sprite_tag_funcs': expected hex string, got 'zz' (no hexadecimal digits)"},
        {ws("sprite_anchor_addr = \"q\"\n"),
         "config field 'widescreen.sprite_anchor_addr': expected hex string, got 'q' (no hexadecimal digits)"},
        {ws("auto_ui_anchor = \"Edges\"\n"), "@: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
        {ws("auto_ui_size = \"big\"\n"),
         "@: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {ws("gameplay_state_addr = \"0\"\n"),
         "@: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {ws("gameplay_state_values = [\"1\"]\n"),
         "@: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {ws("gameplay_state_addr = \"800A0000\"\ngameplay_state_values = []\n"),
         "@: [widescreen] gameplay_state_values must not be empty"},
        {ws("nw_left_hud_packet_lo = \"10\"\n"),
         "@: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {ws("nw_left_hud_packet_lo = \"10\"\nnw_left_hud_packet_hi = \"10\"\n"),
         "@: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {ws("nw_left_hud_packet_lo = \"80000000\"\nnw_left_hud_packet_hi = \"7FFFFFFF\"\n"),
         "@: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {ws("nw_textured_edge_scale = 99\n"), "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {ws("nw_textured_edge_scale = 401\n"), "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {ws("nw_textured_edge_scale = -5\n"), "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        // Beyond 32 bits: refused instead of wrapping to 100.
        {ws("nw_textured_edge_scale = 4294967396\n"), "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {ws(bound("80030000", "20010140")), "@: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {ws(bound("80030000", "2421FEC0")), "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {ws(bound("80030000", "2400FEC0")), "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {ws(bound("80030000", "24010000")),
         "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {ws(bound("80030000", "3C010000") + bound("00030000", "3C010000")),
         "@: duplicate [[widescreen.signed_x_bound]] address 0x00030000"},
        {ws(bound("A0030004", "3C010000") + bound("80030004", "3C010000")),
         "@: duplicate [[widescreen.signed_x_bound]] address 0x80030004"},
    });
}

TEST(GameWidescreen, WrongTomlTypesAreLibraryErrors)
{
    GameProject p;
    // The inputs are an integer for a boolean, an integer for a hex string, a number for the whole
    // table, and an entry lacking `expected`. "widescreen = 3" goes in front of the base because a
    // bare key placed after it would join the last table opened there.
    for (const std::string& text : {ws("native_wide = 1\n"), ws("sprite_anchor_addr = 0x80000000\n"),
                                    "widescreen = 3\n" + with(""), ws("[[widescreen.signed_x_bound]]\naddress = \"0\"\n")}) {
        SCOPED_TRACE(text);
        const std::string e = p.error(text);
        // "<loaded>" is what error() is compared with to detect text that loaded after all.
        EXPECT_NE(e, "<loaded>");
        // The wording belongs to the TOML library, so it is not pinned. The test only rules out
        // that the message starts like one of the loader's own [widescreen] errors.
        EXPECT_EQ(e.find(p.config_path() + ": [widescreen]"), std::string::npos);
    }
}

TEST(GameWidescreenCull, EverySiteListKindIsKeptAsWritten)
{
    // Index i ties this array to `lists` below, so a new site kind goes into both at the same
    // position.
    static const char* const kKeys[] = {
        "bias_sites", "bias_lower_sites", "range_sites", "a1_sites", "screen_x_sites", "slti_sites",
        "slti_lower_sites", "bltz_sites", "negsub_sites", "vxrange_sites", "depth_sites", "plane_nx_sites",
        "xclip_load_sites", "nclip_keep_sites", "nclip_exact_sites", "branch_keep_sites", "bgez_sites",
        "clip_edge_x_load_sites"};
    GameProject p;
    std::string keys;
    // Each key gets its own base, 0x100 above the previous one, so a list stored in another key's
    // field fails the comparison. The first key writes 80010000 twice, then its alias 00010000,
    // then 80010001.
    std::uint32_t base = 0x80010000;
    for (const char* key : kKeys) {
        // Duplicates, KSEG aliases and odd addresses all load unchanged.
        keys += std::string(key) + " = [" + hex(base) + ", " + hex(base) + ", " + hex(base & 0x1FFFFFFF) + ", " +
                hex(base + 1) + "]\n";
        base += 0x100;
    }
    const GameConfig c = p.load(cull(keys));
    // Pointers into `c`, in the order of kKeys, let one loop compare fields that have different
    // names.
    const U32List* lists[] = {&c.bias_sites, &c.bias_lower_sites, &c.range_sites, &c.a1_sites, &c.screen_x_sites,
                              &c.slti_sites, &c.slti_lower_sites, &c.bltz_sites, &c.negsub_sites, &c.vxrange_sites,
                              &c.depth_sites, &c.plane_nx_sites, &c.xclip_load_sites, &c.nclip_keep_sites,
                              &c.nclip_exact_sites, &c.branch_keep_sites, &c.bgez_sites, &c.clip_edge_x_load_sites};
    // The base has to restart at the value used while writing, so that the loop replays the same
    // sequence of addresses.
    base = 0x80010000;
    for (std::size_t i = 0; i < std::size(lists); ++i) {
        SCOPED_TRACE(kKeys[i]);
        EXPECT_EQ(*lists[i], (U32List{base, base, base & 0x1FFFFFFF, base + 1}));
        base += 0x100;
    }
    // One bad element rejects the whole file, even after a good one. The message names the key and
    // the offending text but not the position in the list.
    EXPECT_EQ(p.error(cull("depth_sites = [\"80010000\", \"x\"]\n")),
              "config field 'widescreen.cull.depth_sites': expected hex string, got 'x' (no hexadecimal digits)");
}

TEST(GameWidescreenCull, ScalarsAndScreenImmediates)
{
    GameProject p;
    // 1024 and 256 are the highest accepted values and 0 is the lowest accepted guard. Together
    // with clip_edge_width = 1 below, they show that the limits are inclusive.
    const GameConfig c = p.load(cull("clip_edge_width = 1024\nguard_pixels = 256\nactivation_guard_pixels = 0\n"
                                     "screen_w_imms = []\nauto_screen_x = true\nauto_backdrop = true\n"));
    EXPECT_EQ(std::make_tuple(c.clip_edge_width, c.guard_pixels, c.activation_guard_pixels, c.auto_screen_x,
                              c.auto_backdrop),
              std::make_tuple(1024u, 256u, 0u, std::uint8_t(1), std::uint8_t(1)));
    EXPECT_TRUE(c.screen_w_imms.empty());  // the default does not come back
    // The two lists default independently: emptying the width list leaves the height list at its
    // default.
    EXPECT_EQ(c.screen_h_imms, (U32List{0xE0, 0xF1}));
    EXPECT_EQ(p.load(cull("clip_edge_width = 1\n")).clip_edge_width, 1u);
    // The entries are hex strings, so "100" means 256. A written list replaces the default instead
    // of extending it, and repeated values are kept.
    const GameConfig one = p.load(cull("screen_w_imms = [\"100\"]\nscreen_h_imms = [\"F0\", \"F0\"]\n"));
    EXPECT_EQ(one.screen_w_imms, (U32List{0x100}));
    EXPECT_EQ(one.screen_h_imms, (U32List{0xF0, 0xF0}));

    // 4294967297 is 2^32 + 1 and would pass as 1 if it were narrowed to 32 bits before the check.
    // Negative numbers fall under the same range message, so -1 does not turn into a large
    // unsigned value.
    expect_errors(p, {
        {cull("clip_edge_width = 0\n"), "@: [widescreen.cull] clip_edge_width must be 1..1024"},
        {cull("clip_edge_width = 1025\n"), "@: [widescreen.cull] clip_edge_width must be 1..1024"},
        {cull("clip_edge_width = 4294967297\n"), "@: [widescreen.cull] clip_edge_width must be 1..1024"},
        {cull("guard_pixels = 257\n"), "@: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {cull("guard_pixels = -1\n"), "@: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {cull("activation_guard_pixels = 300\n"), "@: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        {cull("screen_h_imms = [\"g\"]\n"),
         "config field 'widescreen.cull.screen_h_imms': expected hex string, got 'g' (no hexadecimal digits)"},
    });
}

TEST(GameWidescreenCull, MaskedReject)
{
    GameProject p;
    // `expected` and `mask` are hex text that gets quoted here, while the address goes through
    // hex(), which brings its own quotes.
    auto entry = [](std::uint32_t address, const char* expected, const char* mask) {
        return "[[widescreen.cull.masked_reject]]\naddress = " + hex(address) + "\nexpected = \"" + expected +
               "\"\nreject_mask = \"" + mask + "\"\n";
    };
    // 0x14400003 decodes as BNE with rs = 2, rt = 0 and branch offset 3, that is, a branch taken
    // when register 2 is nonzero.
    const GameConfig c = p.load(cull(entry(0x80040000, "14400003", "1")));
    ASSERT_EQ(c.masked_reject.size(), 1u);
    EXPECT_EQ(std::make_tuple(c.masked_reject[0].address, c.masked_reject[0].expected, c.masked_reject[0].reject_mask),
              std::make_tuple(0x80040000u, 0x14400003u, 1u));

    std::string many;
    // A step of 4 keeps each address aligned and distinct, ending at 0x800403FC, so the count is
    // the only limit being tried. Exactly 256 entries load.
    for (std::uint32_t i = 0; i < 256; ++i) many += entry(0x80040000 + 4 * i, "14400003", "1");
    EXPECT_EQ(p.load(cull(many)).masked_reject.size(), 256u);

    // A single text covers alignment, instruction shape and the zero mask. It has no "@", so msg()
    // passes it through unchanged, and the expected error carries no path.
    const std::string shape = "masked_reject needs aligned BNE reg,zero and nonzero reject_mask";
    // The duplicate case pairs 80040000 with A0040000, both physical 0x00040000; different masks
    // do not make them distinct. In the last case the 257th entry has a fresh, aligned address, so
    // only the count can be at fault.
    expect_errors(p, {
        {cull(entry(0x80040002, "14400003", "1")), shape},  // bit 1 set
        {cull(entry(0x80040000, "14000003", "1")), shape},  // rs 0
        {cull(entry(0x80040000, "14410003", "1")), shape},  // rt 1
        {cull(entry(0x80040000, "14400003", "0")), shape},
        {cull(entry(0x80040000, "10400003", "1")), shape},  // BEQ
        {cull(entry(0x80040000, "14400003", "1") + entry(0xA0040000, "14400003", "2")), "duplicate masked_reject address"},
        {cull(many + entry(0x80050000, "14400003", "1")), "masked_reject supports at most 256 sites"},
    });
}

TEST(GameWidescreenCull, Keep)
{
    GameProject p;
    // `result` is pasted without quotes, so it reaches the loader as a TOML integer and the fault
    // cases can pass 2 or -1.
    auto entry = [](std::uint32_t address, const char* expected, const char* result) {
        return "[[widescreen.cull.keep]]\naddress = " + hex(address) + "\nexpected = \"" + expected +
               "\"\nresult = " + result + "\n";
    };
    // The four words are SLT, SLTI, SLTU and SLTIU in that order, covering each accepted form. The
    // last address, 80040001, is odd on purpose: this table has no alignment rule, and one byte of
    // difference is enough to avoid a duplicate.
    const GameConfig c = p.load(cull(entry(0x80040000, "0043102A", "1") + entry(0x80040004, "28620140", "0") +
                                     entry(0x80040008, "0043102B", "1") + entry(0x80040001, "2C620140", "0")));
    ASSERT_EQ(c.keep.size(), 4u);
    EXPECT_EQ(std::make_tuple(c.keep[0].address, c.keep[0].expected, c.keep[0].result),
              std::make_tuple(0x80040000u, 0x0043102Au, 1u));
    EXPECT_EQ(std::make_tuple(c.keep[3].address, c.keep[3].expected, c.keep[3].result),
              std::make_tuple(0x80040001u, 0x2C620140u, 0u));
    // 00431020 has the same registers as the accepted SLT but function code 0x20 (ADD), so only
    // the operation is wrong. In the duplicate case the second address is an alias with another
    // result; it still collides and is printed as written, 0x00040000.
    expect_errors(p, {
        {cull(entry(0x80040000, "00431020", "1")), "@: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {cull(entry(0x80040000, "0043102A", "2")), "@: [[widescreen.cull.keep]] result must be 0 or 1"},
        {cull(entry(0x80040000, "0043102A", "-1")), "@: [[widescreen.cull.keep]] result must be 0 or 1"},
        {cull(entry(0x80040000, "0043102A", "1") + entry(0x00040000, "0043102A", "0")),
         "@: duplicate [[widescreen.cull.keep]] address 0x00040000"},
    });
}

TEST(GameWidescreenCull, Scale)
{
    GameProject p;
    // `operand` is quoted here and `half` is not, because the file wants a string for the first
    // and an integer for the second.
    auto entry = [](std::uint32_t address, const char* expected, const char* operand, const char* half) {
        return "[[widescreen.cull.scale]]\naddress = " + hex(address) + "\nexpected = \"" + expected +
               "\"\noperand = \"" + operand + "\"\nhalf_extent = " + half + "\n";
    };
    // Half extents 1 and 1024 are the inclusive ends of the range. The second address is only
    // halfword-aligned and is accepted.
    const GameConfig c =
        p.load(cull(entry(0x80040000, "0043102A", "rs", "1") + entry(0x80040002, "0043102B", "rt", "1024")));
    ASSERT_EQ(c.scale.size(), 2u);
    // The operand is stored as a number, "rs" as 0 and "rt" as 1.
    EXPECT_EQ(std::make_tuple(c.scale[0].operand, c.scale[0].half_extent), std::make_tuple(0u, 1u));
    EXPECT_EQ(std::make_tuple(c.scale[1].address, c.scale[1].expected, c.scale[1].operand, c.scale[1].half_extent),
              std::make_tuple(0x80040002u, 0x0043102Bu, 1u, 1024u));
    // The operand match is case-sensitive. The entry with "xx" and half extent 0 breaks two rules
    // and reports the operand, so that check runs first. SLTI is refused although the keep table
    // takes it: its rt field is the destination, not a second compared register.
    expect_errors(p, {
        {cull(entry(0x80040000, "0043102A", "RS", "8")), "@: [[widescreen.cull.scale]] operand must be rs or rt"},
        {cull(entry(0x80040000, "0043102A", "xx", "0")), "@: [[widescreen.cull.scale]] operand must be rs or rt"},
        {cull(entry(0x80040000, "0043102A", "rs", "0")), "@: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {cull(entry(0x80040000, "0043102A", "rs", "1025")), "@: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {cull(entry(0x80040000, "28620140", "rs", "8")), "@: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {cull(entry(0x80040000, "0043102A", "rs", "8") + entry(0xA0040000, "0043102A", "rt", "8")),
         "@: duplicate [[widescreen.cull.scale]] address 0xA0040000"},
    });
}

TEST(GameWidescreenCull, Angle)
{
    GameProject p;
    auto entry = [](std::uint32_t address, const char* expected) {
        return "[[widescreen.cull.angle]]\naddress = " + hex(address) + "\nexpected = \"" + expected + "\"\n";
    };
    // 24050140 is ADDIU and 20050001 is ADDI, both loading register 5 from $zero. The immediates
    // 320, 1 and 1023 (0x3FF) include both ends of the accepted range.
    const GameConfig c = p.load(cull(entry(0x80040000, "24050140") + entry(0x80040004, "20050001") +
                                     entry(0x80040008, "240503FF")));
    ASSERT_EQ(c.angle.size(), 3u);
    EXPECT_EQ(std::make_tuple(c.angle[2].address, c.angle[2].expected), std::make_tuple(0x80040008u, 0x240503FFu));
    const std::string shape = "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]";
    // Unlike signed_x_bound, keep and scale, this table insists on 4-byte alignment, so 80040002
    // fails once its word has passed. Duplicates again go by physical address: A0040000 repeats
    // 80040000, and the message shows the second spelling.
    expect_errors(p, {
        {cull(entry(0x80040000, "24050400")), shape},  // immediate 1024
        {cull(entry(0x80040000, "2405FFFF")), shape},  // immediate -1
        {cull(entry(0x80040000, "24250140")), shape},  // rs 1
        {cull(entry(0x80040000, "34050140")), shape},  // ORI
        // The word is judged before the address.
        {cull(entry(0x80040002, "24050400")), shape},
        {cull(entry(0x80040002, "24050140")), "@: cull-angle address 0x80040002 is not instruction-aligned"},
        {cull(entry(0x80040000, "24050140") + entry(0xA0040000, "24050140")),
         "@: duplicate cull-angle address 0xA0040000"},
    });
}

TEST(GameWidescreenCull, Bg2dBackdropAndDome)
{
    GameProject p;
    // These tables sit beside [widescreen.cull], not under it, so the text is built with with().
    // ring_cols = 1 is the smallest power of two, and layer_count = 4294967295 is the largest
    // 32-bit value. ring_base = "0" is accepted as written.
    const GameConfig c = p.load(with(
        "[widescreen]\n[widescreen.bg2d]\ncount_site = \"80050000\"\nstartcol_site = \"80050004\"\n"
        "startx_site = \"80050008\"\nstream_left_site = \"8005000C\"\nstream_right_site = \"80050010\"\n"
        "bufbase_site = \"80050014\"\ncap_site = \"80050018\"\nlayer_base = \"80060000\"\nring_base = \"0\"\n"
        "ring_cols = 1\nlayer_count = 4294967295\nlayer_struct_stride = 96\npacket_cap = 2000\n"
        "init_func = \"80050100\"\n"
        "[widescreen.backdrop]\nx_sites = [\"80070004\", \"80070000\", \"80070004\"]\n"
        "unsquash_funcs = [\"80070100\"]\n"
        "[widescreen.dome]\ncall_sites = [\"80080008\", \"80080000\", \"80080008\"]\n"));
    const Bg2dConfig& b = c.bg2d;
    // map_size_addr and layer_stride_addr were left out of the text, so they read 0 here, while
    // the keys that were written replace their defaults.
    EXPECT_EQ(std::make_tuple(b.count_site, b.startcol_site, b.startx_site, b.stream_left_site, b.stream_right_site,
                              b.bufbase_site, b.cap_site, b.layer_base, b.ring_base, b.map_size_addr,
                              b.layer_stride_addr, b.ring_cols, b.layer_count, b.layer_struct_stride, b.init_func,
                              b.packet_cap),
              std::make_tuple(0x80050000u, 0x80050004u, 0x80050008u, 0x8005000Cu, 0x80050010u, 0x80050014u,
                              0x80050018u, 0x80060000u, 0u, 0u, 0u, 1u, 4294967295u, 96u,
                              0x80050100u, 2000u));
    // Neither sorting nor removal of repeats takes place: the descending pair and the repeated
    // first address come back in file order. call_sites below behaves the same way.
    EXPECT_EQ(c.x_sites, (U32List{0x80070004, 0x80070000, 0x80070004}));
    EXPECT_EQ(c.unsquash_funcs, (U32List{0x80070100}));
    EXPECT_EQ(c.call_sites, (U32List{0x80080008, 0x80080000, 0x80080008}));

    auto bg2d = [](const std::string& keys) { return with("[widescreen]\n[widescreen.bg2d]\n" + keys); };
    // 48 is 32 + 16, two bits, so it fails the power-of-two rule. Zero gets the "positive" message
    // instead, which shows that the range is checked first. 4294967296 is one past the largest
    // accepted value and would become 0 if cut to 32 bits.
    expect_errors(p, {
        {bg2d("ring_cols = 48\n"), "widescreen.bg2d.ring_cols must be a power of two"},
        {bg2d("ring_cols = 0\n"), "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {bg2d("layer_count = -3\n"), "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
        {bg2d("layer_struct_stride = 4294967296\n"),
         "widescreen.bg2d.layer_struct_stride must be a positive 32-bit integer"},
        {bg2d("packet_cap = 0\n"), "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {bg2d("init_func = \"\"\n"),
         "config field 'widescreen.bg2d.init_func': expected hex string, got '' (no hexadecimal digits)"},
        {with("[widescreen]\n[widescreen.backdrop]\nx_sites = [\"k\"]\n"),
         "config field 'widescreen.backdrop.x_sites': expected hex string, got 'k' (no hexadecimal digits)"},
        {with("[widescreen]\n[widescreen.dome]\ncall_sites = [\"k\"]\n"),
         "config field 'widescreen.dome.call_sites': expected hex string, got 'k' (no hexadecimal digits)"},
    });
}

TEST(GameWidescreenCone, FullConeLoads)
{
    GameProject p;
    // The first site gives only its required keys, the second overrides all the optional ones, and
    // the third gives a string threshold and an integer guard. queue_reserve = 7 is the largest
    // value allowed beside the smallest capacity, 8, since the reserve must stay strictly below
    // each capacity.
    const GameConfig c = p.load(cone(kConeKeys + "hysteresis_pixels = 12\nqueue_reserve = 7\n" + kConeQueues,
                                     site("80090000", "28620200") +
                                         site("80090004", "0043102A",
                                              "cosine_threshold = 700\nobject_reg = 4\nx_reg = 5\nz_reg = 6\n"
                                              "y_reg = 7\nqueue_guard = false\n") +
                                         site("80090008", "28620010", "cosine_threshold = \"9\"\nqueue_guard = 1\n")));
    const AspectCone& a = c.aspect_cone;
    EXPECT_EQ(std::make_tuple(a.forward_addr, a.object_type_offset, a.object_reg, a.x_reg, a.z_reg, a.y_reg,
                              a.hysteresis_pixels, a.queue_reserve),
              std::make_tuple(0x80100000u, 4u, 16u, 8u, 9u, 10u, 12u, 7u));
    // The queue fields are raw three-element storage, so each is copied into a U32List to be
    // compared as a whole.
    EXPECT_EQ((U32List(a.queue_count_addrs, a.queue_count_addrs + 3)), (U32List{0x80100010, 0x80100012, 0x80100014}));
    EXPECT_EQ((U32List(a.queue_capacities, a.queue_capacities + 3)), (U32List{8, 16, 32}));
    EXPECT_EQ((U32List(a.queue_type_masks, a.queue_type_masks + 3)), (U32List{1, 2, 4}));
    // ASSERT, not EXPECT: the checks below index the sites and must not run on a shorter list.
    ASSERT_EQ(a.sites.size(), 3u);
    // Flattens a site into one tuple so that a row compares in a single check. The first site,
    // 0x28620200, is an SLTI with immediate 0x200, which gives the threshold 512.
    auto row = [](const AspectConeSite& s) {
        return std::make_tuple(s.address, s.expected, s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg,
                               s.queue_guard);
    };
    // The SLTI lends its immediate; a site without registers takes the cone's.
    EXPECT_EQ(row(a.sites[0]), std::make_tuple(0x80090000u, 0x28620200u, 512u, 16u, 8u, 9u, 10u, std::uint8_t(1)));
    // An SLT compares two registers and has no immediate to lend, so its threshold of 700 comes
    // from the key. Registers 4 to 7 replace the cone's 16, 8, 9 and 10 for this site only.
    EXPECT_EQ(row(a.sites[1]), std::make_tuple(0x80090004u, 0x0043102Au, 700u, 4u, 5u, 6u, 7u, std::uint8_t(0)));
    // A threshold or guard of another TOML type counts as absent.
    EXPECT_EQ(row(a.sites[2]), std::make_tuple(0x80090008u, 0x28620010u, 16u, 16u, 8u, 9u, 10u, std::uint8_t(1)));

    // hysteresis_pixels and queue_reserve of another TOML type read as 0.
    const GameConfig t = p.load(cone(kConeKeys + "hysteresis_pixels = \"5\"\nqueue_reserve = 1.5\n" + kConeQueues,
                                     site("80090000", "28620200")));
    // A string and a fraction are both tolerated here without an error, unlike native_wide = 1 or
    // an integer address in WrongTomlTypesAreLibraryErrors.
    EXPECT_EQ(std::make_tuple(t.aspect_cone.hysteresis_pixels, t.aspect_cone.queue_reserve), std::make_tuple(0u, 0u));
}

TEST(GameWidescreenCone, ConeFaults)
{
    GameProject p;
    // A valid site for the cases where the fault lies in the cone keys, so the check that demands
    // at least one site is met.
    const std::string one = site("80090000", "28620200");
    // Swaps the first occurrence of `from` in a copy of the valid keys. `from` must really occur
    // there: otherwise find() gives npos and replace() throws std::out_of_range instead of testing
    // anything.
    auto keys = [](const std::string& from, const std::string& to) {
        std::string k = kConeKeys;
        k.replace(k.find(from), from.size(), to);
        return k;
    };
    // The same edit on the queue lists, under the same condition. Brackets and quotes are part of
    // the search strings so that a whole array, or its end, can be replaced.
    auto queues = [](const std::string& from, const std::string& to) {
        std::string k = kConeQueues;
        k.replace(k.find(from), from.size(), to);
        return k;
    };
    const std::string three = "@: [widescreen.cull.aspect_cone] {} must contain exactly three values";
    // Fills only the "{}" with the key name; the "@" stays in place for msg() to expand later.
    auto three_of = [&](const char* key) {
        std::string m = three;
        m.replace(m.find("{}"), 2, key);
        return m;
    };
    // A reserve of 8 against capacities of 8 is refused because equality is not enough. Masks 1, 2
    // and 3 overlap, since 3 contains the bits of both others. An empty `sites` array gives the
    // same error as none at all. 0043102B is SLTU, whose comparison is unsigned. An SLTI with
    // immediate 0 and an SLT without a threshold share one message, as both end up outside [1,
    // 1023]. A bad register is named by its key in a site but only collectively in the cone.
    expect_errors(p, {
        {cone(keys("object_type_offset = 4", "object_type_offset = 65536") + kConeQueues, one),
         "@: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
        {cone(keys("z_reg = 9", "z_reg = 32") + kConeQueues, one),
         "@: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
        {cone(keys("x_reg = 8", "x_reg = -1") + kConeQueues, one),
         "@: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
        {cone(kConeKeys + "hysteresis_pixels = 257\n" + kConeQueues, one),
         "@: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {cone(kConeKeys + "queue_reserve = 300\n" + kConeQueues, one),
         "@: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {cone(keys("80100000", "80100001") + kConeQueues, one),
         "@: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned"},
        {cone(kConeKeys + queues("\"80100014\"]", "\"80100014\", \"0\"]"), one), three_of("queue_count_addrs")},
        {cone(kConeKeys + queues("[8, 16, 32]", "[8, 16, 32, 64]"), one), three_of("queue_capacities")},
        {cone(kConeKeys + queues("[\"1\", \"2\", \"4\"]", "[\"1\", \"2\"]"), one), three_of("queue_type_masks")},
        // The sign is judged before any range.
        {cone(kConeKeys + queues("[8, 16, 32]", "[0, 16, -1]"), one),
         "@: [widescreen.cull.aspect_cone] queue_capacities values must be non-negative"},
        {cone(kConeKeys + queues("\"80100012\"", "\"80100013\""), one),
         "@: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned"},
        {cone(kConeKeys + queues("[8, 16, 32]", "[8, 0, 32]"), one),
         "@: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {cone(kConeKeys + queues("[8, 16, 32]", "[8, 16, 32768]"), one),
         "@: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {cone(kConeKeys + "queue_reserve = 8\n" + queues("[8, 16, 32]", "[8, 8, 8]"), one),
         "@: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
        {cone(kConeKeys + queues("\"4\"]", "\"3\"]"), one),
         "@: [widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {cone(kConeKeys + kConeQueues, ""), "@: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {cone(kConeKeys + kConeQueues + "sites = []\n", ""),
         "@: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {cone(kConeKeys + kConeQueues, site("80090000", "0043102B")),
         "@: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {cone(kConeKeys + kConeQueues, site("80090000", "0043106A")),  // SLT with a shift amount
         "@: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {cone(kConeKeys + kConeQueues, site("80090000", "28620000")),
         "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone(kConeKeys + kConeQueues, site("80090000", "0043102A")),
         "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone(kConeKeys + kConeQueues, site("80090000", "0043102A", "cosine_threshold = 1024\n")),
         "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone(kConeKeys + kConeQueues, site("80090000", "28620200", "x_reg = 32\n")),
         "@: [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
        {cone(kConeKeys + kConeQueues, site("80090002", "28620200")),
         "@: aspect-cone address 0x80090002 is not instruction-aligned"},
        {cone(kConeKeys + kConeQueues, one + site("A0090000", "28620200")),
         "@: duplicate aspect-cone address 0xA0090000"},
        {cone(keys("80100000", "nope") + kConeQueues, one),
         "config field 'widescreen.cull.aspect_cone.forward_addr': expected hex string, got 'nope' (no hexadecimal "
         "digits)"},
    });
    // Masks 0x1, 0x2, 0x4 load (see FullConeLoads); a cone key that is not a table is a library error.
    EXPECT_NE(p.error(cull("aspect_cone = 5\n")), "<loaded>");
}

// Each text holds several faults at once, so the expected message depends on the order of the
// checks. Moving a check in the loader can change which error a user sees first.
TEST(GameWidescreen, EarliestFaultIsReported)
{
    GameProject p;
    // [widescreen] keys come before the cull tables, the cull tables before bg2d.
    EXPECT_EQ(p.error(with("[widescreen]\nauto_ui_size = \"x\"\n[widescreen.cull]\nguard_pixels = 999\n"
                           "[widescreen.bg2d]\nring_cols = 3\n")),
              msg(p, "@: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"x\""));
    // The same text without the auto_ui_size fault: guard_pixels = 999 now surfaces, while
    // ring_cols = 3, not a power of two, stays hidden behind it.
    EXPECT_EQ(p.error(with("[widescreen]\n[widescreen.cull]\nguard_pixels = 999\n[widescreen.bg2d]\nring_cols = 3\n")),
              msg(p, "@: [widescreen.cull] guard_pixels must be in [0, 256]"));
}
