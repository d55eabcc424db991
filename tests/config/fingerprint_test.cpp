// The configuration fingerprint: its byte layout against a reference fold written out item by
// item, each labelled item changed one at a time, and the changes it must ignore.
#include "config/fingerprint.h"

#include "game_config_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// The reference: the bytes the fold must consume, written out item by item, then FNV-1a'd.
struct Bytes {
    // Collected in the order the fold must consume them. Building the whole sequence first keeps
    // the layout readable in the tests, and hash then runs over it once.
    std::vector<std::uint8_t> b;
    // Appends the characters and a closing zero byte, so that one label cannot run into the bytes
    // after it: "x" becomes 78 00. Returns the object so that calls can be chained.
    Bytes& label(const char* text)
    {
        for (const char* p = text; *p; ++p) b.push_back(std::uint8_t(*p));
        b.push_back(0);
        return *this;
    }
    // Lowest byte first, whatever the byte order of the host: 0x80010000 becomes 00 00 01 80.
    Bytes& word(std::uint32_t w)
    {
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(w >> (8 * i)));
        return *this;
    }
    Bytes& words(std::initializer_list<std::uint32_t> ws)
    {
        for (std::uint32_t w : ws) word(w);
        return *this;
    }
    // An empty list still leaves its label and a zero count. For "cull_a1" that is 7 characters,
    // the closing zero and 4 count bytes, 12 in all.
    Bytes& empty_list(const char* text) { return label(text).word(0); }
    std::uint32_t hash() const
    {
        std::uint32_t h = k_cfg_fingerprint_seed;
        // FNV-1a takes the exclusive or before the multiplication; the other order would be a
        // different hash. The product wraps modulo 2^32, which unsigned arithmetic guarantees.
        for (std::uint8_t x : b) h = (h ^ x) * 16777619u;
        return h;
    }
};

// A record with every list empty (the record's defaults fill the two screen immediates).
GameConfig empty_config()
{
    GameConfig c;
    c.screen_w_imms.clear();
    c.screen_h_imms.clear();
    return c;
}

// Labels of the lists that are folded even when empty, in fold order. The array of list pointers
// in the test with one entry per list has to follow the same order, since both are used with one
// index.
const char* const kAlwaysCullLists[] = {"cull_range",       "cull_a1",          "cull_screen_x",    "cull_slti",
                                        "cull_slti_lower",  "cull_bltz",        "cull_negsub",      "cull_vxrange",
                                        "cull_depth",       "cull_plane_nx",    "cull_xclip_load",  "cull_nclip_keep",
                                        "cull_nclip_exact", "cull_branch_keep", "cull_w_imms",      "cull_h_imms",
                                        "backdrop_x",       "backdrop_unsquash"};

}  // namespace

TEST(Fingerprint, EmptyConfigFoldsTheAlwaysItemsWithZeroCounts)
{
    Bytes r;
    r.empty_list("sprite_tag_funcs").empty_list("mod_function_entry_funcs").empty_list("cull_bias");
    // cull_masked_reject, mod_instruction_sites, cull_bias_lower, cull_bgez,
    // cull_clip_edge_x_load, local_viewport_width and cull_scale do not appear in this sequence:
    // when empty they add nothing, not even a label.
    for (const char* l : kAlwaysCullLists) r.empty_list(l);
    // The flags are a fixed group of five words, so no count comes before them.
    r.label("flags").words({0, 0, 0, 0, 0});
    r.empty_list("signed_x_bounds").empty_list("cull_keep").empty_list("cull_angle");
    r.empty_list("aspect_cone");
    // The aspect cone's own fields follow its site list without a label: 8 single values and 3
    // arrays of 3, which makes 17 words.
    for (int i = 0; i < 17; ++i) r.word(0);
    r.empty_list("instruction_patches");
    // One word for the switch and one for the count of its function list.
    r.label("load_charge_batch").words({0, 0});
    EXPECT_EQ(cfg_fingerprint(empty_config()), r.hash());
}

// One entry in every list, so that every step is folded, with distinct words everywhere.
TEST(Fingerprint, EveryItemFoldsItsWordsInTheirOrder)
{
    GameConfig c = empty_config();
    // Out of order and with a repeat: it must fold as count 2, then 0x80010000 and 0x80010100.
    c.sprite_tag_funcs = {0x80010100, 0x80010000, 0x80010100};
    c.mod_function_entry_funcs = {0x11};
    // The addresses are reduced to physical ones before sorting, so the second entry comes first:
    // 0x11000 is below 0x12000.
    c.masked_reject = {{0x80012000, 0x12, 0x13}, {0x00011000, 0x14, 0x15}};
    c.mod_instruction_sites = {0x16};
    c.bias_sites = {0x17};
    c.bias_lower_sites = {0x18};
    // Each pointer stands at the index of its label in kAlwaysCullLists; a swapped pair would make
    // the two sequences differ.
    U32List* cull[] = {&c.range_sites,      &c.a1_sites,         &c.screen_x_sites,   &c.slti_sites,
                       &c.slti_lower_sites, &c.bltz_sites,       &c.negsub_sites,     &c.vxrange_sites,
                       &c.depth_sites,      &c.plane_nx_sites,   &c.xclip_load_sites, &c.nclip_keep_sites,
                       &c.nclip_exact_sites, &c.branch_keep_sites, &c.screen_w_imms,  &c.screen_h_imms,
                       &c.x_sites,          &c.unsquash_funcs};
    // Every list gets its own value, 0x100 to 0x111, so a list folded under the wrong label
    // changes the hash.
    for (int i = 0; i < 18; ++i) *cull[i] = {std::uint32_t(0x100 + i)};
    c.bgez_sites = {0x19};
    c.clip_edge_x_load_sites = {0x1A};
    c.clip_edge_width = 0;  // the width word comes from screen_w_imms (0x10E)
    c.local_viewport_width_sites = {0x1B};
    c.auto_screen_x = 1;
    c.auto_backdrop = 2;
    c.bg2d.init_func = 0x1C;
    c.guard_pixels = 0x1D;
    c.activation_guard_pixels = 0x1E;
    // Equal addresses, so the second word decides the order: 1 before 2. The keep entries below
    // differ only in their third word.
    c.signed_x_bound = {{0x30, 2}, {0x30, 1}};
    c.keep = {{0x40, 1, 1}, {0x40, 1, 0}};
    c.scale = {{0x50, 0x51, 1, 0x52}};
    c.angle = {{0x60, 0x61}};
    c.aspect_cone.sites = {{0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0}};
    c.aspect_cone.forward_addr = 0x80;
    c.aspect_cone.object_type_offset = 0x81;
    c.aspect_cone.object_reg = 0x82;
    c.aspect_cone.x_reg = 0x83;
    c.aspect_cone.z_reg = 0x84;
    c.aspect_cone.y_reg = 0x85;
    c.aspect_cone.hysteresis_pixels = 0x86;
    c.aspect_cone.queue_reserve = 0x87;
    // Three separate ranges, so that the fold order of the queue arrays shows in the result.
    for (int i = 0; i < 3; ++i) {
        c.aspect_cone.queue_count_addrs[i] = std::uint32_t(0x90 + i);
        c.aspect_cone.queue_capacities[i] = std::uint32_t(0xA0 + i);
        c.aspect_cone.queue_type_masks[i] = std::uint32_t(0xB0 + i);
    }
    // Sorting goes by physical address, which puts "a" at 0x10000 before "b" at 0x10004. The id
    // and the note are not folded.
    c.patch = {{"b", 0x80010004, 2, 3, "note"}, {"a", 0x00010000, 5, 6, ""}};
    c.load_charge_batch = true;
    // Unlike the address lists above, this one is sorted but keeps its repeats, giving count 3
    // with 0x200, 0x300, 0x300.
    c.load_charge_batch_funcs = {0x300, 0x200, 0x300};

    Bytes r;
    r.label("sprite_tag_funcs").words({2, 0x80010000, 0x80010100});
    r.label("mod_function_entry_funcs").words({1, 0x11});
    r.label("cull_masked_reject").words({2, 0x00011000, 0x14, 0x15, 0x00012000, 0x12, 0x13});
    r.label("mod_instruction_sites").words({1, 0x16});
    r.label("cull_bias").words({1, 0x17});
    r.label("cull_bias_lower").words({1, 0x18});
    for (int i = 0; i < 18; ++i) r.label(kAlwaysCullLists[i]).words({1, std::uint32_t(0x100 + i)});
    r.label("cull_bgez").words({1, 0x19});
    // The width comes after the sites and is not part of the count. The value 0x10E is the entry
    // that the loop put into screen_w_imms, index 14.
    r.label("cull_clip_edge_x_load").words({1, 0x1A, 0x10E});
    r.label("local_viewport_width").words({1, 0x1B});
    r.label("flags").words({1, 2, 0x1C, 0x1D, 0x1E});
    // The count is the number of records, not of words: two records of two words each.
    r.label("signed_x_bounds").words({2, 0x30, 1, 0x30, 2});
    r.label("cull_keep").words({2, 0x40, 1, 0, 0x40, 1, 1});
    r.label("cull_scale").words({1, 0x50, 0x51, 1, 0x52});
    r.label("cull_angle").words({1, 0x60, 0x61});
    r.label("aspect_cone").words({1, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0});
    // The queue words go array by array: the three count addresses, then the three capacities,
    // then the three type masks.
    r.words({0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x90, 0x91, 0x92, 0xA0, 0xA1, 0xA2, 0xB0, 0xB1, 0xB2});
    r.label("instruction_patches").words({2, 0x00010000, 5, 6, 0x00010004, 2, 3});
    r.label("load_charge_batch").words({1, 3, 0x200, 0x300, 0x300});
    EXPECT_EQ(cfg_fingerprint(c), r.hash());
}

TEST(Fingerprint, FoldSortsAndDropsRepeats)
{
    // The fold continues from the state it is given, so any start value will do here; it need not
    // be the seed.
    std::uint32_t state = 7;
    cfg_fingerprint_fold(state, "x", {3, 1, 3, 0xFFFFFFFF});
    Bytes r;
    // This looks like the input list but is not: the first 3 is the count after the repeat was
    // dropped, followed by 1, 3 and 0xFFFFFFFF. The largest value stays last because the words are
    // sorted as unsigned.
    r.label("x").words({3, 1, 3, 0xFFFFFFFF});
    // hash always starts from the seed, so the same steps are written out here with the start
    // value 7.
    std::uint32_t expected = 7;
    for (std::uint8_t x : r.b) expected = (expected ^ x) * 16777619u;
    EXPECT_EQ(state, expected);
}

// Each labelled item changed alone gives a value of its own.
TEST(Fingerprint, EachItemChangedAloneChangesTheValue)
{
    using Edit = std::function<void(GameConfig&)>;
    // Each edit touches one item of a default configuration. The value added is mostly 1, so lists
    // that get the same entry can be told apart by their labels alone. An all-zero aspect cone
    // site still counts, because the number of sites changes.
    const std::pair<const char*, Edit> edits[] = {
        {"sprite_tag_funcs", [](GameConfig& c) { c.sprite_tag_funcs.push_back(1); }},
        {"mod_function_entry_funcs", [](GameConfig& c) { c.mod_function_entry_funcs.push_back(1); }},
        {"cull_masked_reject", [](GameConfig& c) { c.masked_reject.push_back({1, 2, 3}); }},
        {"mod_instruction_sites", [](GameConfig& c) { c.mod_instruction_sites.push_back(1); }},
        {"cull_bias", [](GameConfig& c) { c.bias_sites.push_back(1); }},
        {"cull_bias_lower", [](GameConfig& c) { c.bias_lower_sites.push_back(1); }},
        {"cull_range", [](GameConfig& c) { c.range_sites.push_back(1); }},
        {"cull_a1", [](GameConfig& c) { c.a1_sites.push_back(1); }},
        {"cull_screen_x", [](GameConfig& c) { c.screen_x_sites.push_back(1); }},
        {"cull_slti", [](GameConfig& c) { c.slti_sites.push_back(1); }},
        {"cull_slti_lower", [](GameConfig& c) { c.slti_lower_sites.push_back(1); }},
        {"cull_bltz", [](GameConfig& c) { c.bltz_sites.push_back(1); }},
        {"cull_negsub", [](GameConfig& c) { c.negsub_sites.push_back(1); }},
        {"cull_vxrange", [](GameConfig& c) { c.vxrange_sites.push_back(1); }},
        {"cull_depth", [](GameConfig& c) { c.depth_sites.push_back(1); }},
        {"cull_plane_nx", [](GameConfig& c) { c.plane_nx_sites.push_back(1); }},
        {"cull_xclip_load", [](GameConfig& c) { c.xclip_load_sites.push_back(1); }},
        {"cull_nclip_keep", [](GameConfig& c) { c.nclip_keep_sites.push_back(1); }},
        {"cull_nclip_exact", [](GameConfig& c) { c.nclip_exact_sites.push_back(1); }},
        {"cull_branch_keep", [](GameConfig& c) { c.branch_keep_sites.push_back(1); }},
        {"cull_w_imms", [](GameConfig& c) { c.screen_w_imms.push_back(1); }},
        {"cull_h_imms", [](GameConfig& c) { c.screen_h_imms.push_back(1); }},
        {"backdrop_x", [](GameConfig& c) { c.x_sites.push_back(1); }},
        {"backdrop_unsquash", [](GameConfig& c) { c.unsquash_funcs.push_back(1); }},
        {"cull_bgez", [](GameConfig& c) { c.bgez_sites.push_back(1); }},
        {"cull_clip_edge_x_load", [](GameConfig& c) { c.clip_edge_x_load_sites.push_back(1); }},
        {"local_viewport_width", [](GameConfig& c) { c.local_viewport_width_sites.push_back(1); }},
        {"flags auto_screen_x", [](GameConfig& c) { c.auto_screen_x = 1; }},
        {"flags auto_backdrop", [](GameConfig& c) { c.auto_backdrop = 1; }},
        {"flags init_func", [](GameConfig& c) { c.bg2d.init_func = 1; }},
        {"flags guard_pixels", [](GameConfig& c) { c.guard_pixels = 1; }},
        {"flags activation_guard_pixels", [](GameConfig& c) { c.activation_guard_pixels = 1; }},
        {"signed_x_bounds", [](GameConfig& c) { c.signed_x_bound.push_back({1, 2}); }},
        {"cull_keep", [](GameConfig& c) { c.keep.push_back({1, 2, 0}); }},
        {"cull_scale", [](GameConfig& c) { c.scale.push_back({1, 2, 0, 4}); }},
        {"cull_angle", [](GameConfig& c) { c.angle.push_back({1, 2}); }},
        {"aspect_cone site", [](GameConfig& c) { c.aspect_cone.sites.push_back({}); }},
        {"aspect_cone forward_addr", [](GameConfig& c) { c.aspect_cone.forward_addr = 1; }},
        {"aspect_cone queue_type_masks", [](GameConfig& c) { c.aspect_cone.queue_type_masks[2] = 1; }},
        {"instruction_patches", [](GameConfig& c) { c.patch.push_back({"p", 4, 0, 0, ""}); }},
        {"load_charge_batch flag", [](GameConfig& c) { c.load_charge_batch = true; }},
        {"load_charge_batch_funcs", [](GameConfig& c) { c.load_charge_batch_funcs.push_back(1); }},
    };
    const std::uint32_t base = cfg_fingerprint(GameConfig{});
    // Maps each value to the edit that gave it, starting with the unchanged configuration. That
    // compares every edit with all the others as well as with the base.
    std::map<std::uint32_t, std::string> seen{{base, "base"}};
    for (const auto& [name, edit] : edits) {
        GameConfig c;
        edit(c);
        const std::uint32_t v = cfg_fingerprint(c);
        // emplace keeps an entry already present and reports it, so the failure can name both
        // items that collide.
        const auto [it, fresh] = seen.emplace(v, name);
        EXPECT_TRUE(fresh) << name << " gives the same value as " << it->second;
    }
}

TEST(Fingerprint, ChangesItIgnores)
{
    // Built inside a lambda that is called at once, so the base can be const and every variant has
    // to work on a copy.
    const GameConfig base = [] {
        GameConfig c;
        c.bias_sites = {0x80010000, 0x80010010};
        c.patch = {{"one", 0x00010000, 1, 2, "first"}};
        c.masked_reject = {{0x00011000, 1, 2}};
        c.load_charge_batch_funcs = {0x10, 0x20};
        return c;
    }();
    const std::uint32_t v = cfg_fingerprint(base);

    GameConfig reordered = base;
    // The order is reversed and one entry repeated; the fold sorts and drops the repeat, so both
    // lists give the same words.
    reordered.bias_sites = {0x80010010, 0x80010000, 0x80010010};
    EXPECT_EQ(cfg_fingerprint(reordered), v);

    GameConfig renamed = base;
    // The id and the note only describe a patch; the folded words are its address, expected word
    // and replacement.
    renamed.patch[0].id = "other";
    renamed.patch[0].note = "changed";
    EXPECT_EQ(cfg_fingerprint(renamed), v);

    GameConfig kseg0 = base;
    // KSEG0 and KSEG1 forms of addresses that the base holds in KUSEG form. Patches and masked
    // rejects are folded by physical address, so the segment drops out.
    kseg0.patch[0].address = 0x80010000;
    kseg0.masked_reject[0].address = 0xA0011000;
    EXPECT_EQ(cfg_fingerprint(kseg0), v);

    // The address lists themselves are folded as stored: a KSEG0 form is another value.
    GameConfig bias_kuseg = base;
    bias_kuseg.bias_sites = {0x00010000, 0x00010010};
    EXPECT_NE(cfg_fingerprint(bias_kuseg), v);

    GameConfig replaced = base;
    replaced.patch[0].replacement = 3;
    EXPECT_NE(cfg_fingerprint(replaced), v);

    GameConfig repeated = base;
    // Repeats count in this list: the fold sees count 3 with 0x10, 0x10, 0x20 instead of count 2
    // with 0x10, 0x20.
    repeated.load_charge_batch_funcs = {0x20, 0x10, 0x10};
    EXPECT_NE(cfg_fingerprint(repeated), v);
    GameConfig batch_reordered = base;
    batch_reordered.load_charge_batch_funcs = {0x20, 0x10};
    EXPECT_EQ(cfg_fingerprint(batch_reordered), v);

    GameConfig copy = base;
    cfg_fingerprint(copy);
    EXPECT_EQ(copy.bias_sites, base.bias_sites);  // the record's lists stay as they were
}

TEST(Fingerprint, ClipEdgeWidthCountsOnlyWithItsSites)
{
    GameConfig c;
    const std::uint32_t without = cfg_fingerprint(c);
    // The width is folded only after the clip edge sites, and there are none yet.
    c.clip_edge_width = 500;
    EXPECT_EQ(cfg_fingerprint(c), without);

    // With a site present the width becomes part of the value, and a difference of one is enough
    // to change it.
    c.clip_edge_x_load_sites = {0x80010000};
    const std::uint32_t w500 = cfg_fingerprint(c);
    c.clip_edge_width = 501;
    EXPECT_NE(cfg_fingerprint(c), w500);

    // Width 0 takes the first screen width immediate, and 320 without one.
    c.clip_edge_width = 0;
    // The larger immediate stands first on purpose: the width is the first one as stored, 0x150,
    // and not the smallest one of the sorted list, 0x140.
    c.screen_w_imms = {0x150, 0x140};
    const std::uint32_t from_imms = cfg_fingerprint(c);
    // Writing the same width out must give the same value: the fold takes the resulting width and
    // not where it came from.
    c.clip_edge_width = 0x150;
    EXPECT_EQ(cfg_fingerprint(c), from_imms);

    c.screen_w_imms.clear();
    c.clip_edge_width = 0;
    const std::uint32_t from_default = cfg_fingerprint(c);
    c.clip_edge_width = 320;
    EXPECT_EQ(cfg_fingerprint(c), from_default);
}

// Through game.toml: the order and repetition of the lists and the segment of a patch
// address do not change the value.
TEST(Fingerprint, SameForEquivalentGameTomls)
{
    GameProject p;
    // The text is added right after kRecompilerBase, so plain keys fall into the table that base
    // opened last. They must come before any [[recompiler.patch]] header, because in TOML a key
    // belongs to the header above it.
    auto file = [](const std::string& recompiler) {
        return std::string(kGameBase) + kRecompilerBase + recompiler;
    };
    const std::uint32_t a = cfg_fingerprint(p.load(file(
        "mod_function_entry_funcs = [\"80010000\", \"80020000\"]\n"
        "mod_instruction_sites = [\"80010010\", \"80010020\"]\n"
        "[[recompiler.patch]]\nid = \"a\"\naddress = \"80010100\"\nexpected = \"1\"\nreplacement = \"2\"\n")));
    // Compared with the first text, the entry functions are reversed and one is repeated, the
    // sites are swapped, and the patch has another id, a note and a KUSEG address.
    const std::uint32_t b = cfg_fingerprint(p.load(file(
        "mod_function_entry_funcs = [\"80020000\", \"80010000\", \"80020000\"]\n"
        "mod_instruction_sites = [\"80010020\", \"80010010\"]\n"
        "[[recompiler.patch]]\nid = \"b\"\naddress = \"00010100\"\nexpected = \"1\"\nreplacement = \"2\"\n"
        "note = \"kuseg\"\n")));
    EXPECT_EQ(a, b);
    // Here the replacement word is 3 instead of 2. That is a real change to the patch, so it must
    // show although order and segment do not.
    const std::uint32_t c = cfg_fingerprint(p.load(file(
        "mod_function_entry_funcs = [\"80020000\", \"80010000\"]\n"
        "mod_instruction_sites = [\"80010020\", \"80010010\"]\n"
        "[[recompiler.patch]]\nid = \"b\"\naddress = \"00010100\"\nexpected = \"1\"\nreplacement = \"3\"\n")));
    EXPECT_NE(a, c);
}

// The widescreen tables through game.toml: order, repeats, an empty optional list, a segment
// prefix of a masked-reject site and a clip width without clip sites all leave the value alone.
TEST(Fingerprint, SameForEquivalentWidescreenTables)
{
    GameProject p;
    // Opens the cull table last, so that the plain keys passed in belong to it; the masked_reject
    // tables have to follow those keys.
    auto file = [](const std::string& cull_keys) {
        return std::string(kGameBase) + kRecompilerBase + "[widescreen]\n[widescreen.cull]\n" + cull_keys;
    };
    const std::uint32_t a = cfg_fingerprint(p.load(file(
        "bias_sites = [\"80010010\", \"80010000\"]\n"
        "[[widescreen.cull.masked_reject]]\naddress = \"80040000\"\nexpected = \"14400003\"\nreject_mask = \"1\"\n")));
    // The empty bias_lower_sites folds like a missing key, and the width 500 has no clip sites to
    // go with.
    const std::uint32_t b = cfg_fingerprint(p.load(file(
        "bias_sites = [\"80010000\", \"80010010\", \"80010000\"]\nbias_lower_sites = []\nclip_edge_width = 500\n"
        "[[widescreen.cull.masked_reject]]\naddress = \"00040000\"\nexpected = \"14400003\"\nreject_mask = \"1\"\n")));
    EXPECT_EQ(a, b);
    // One entry in bias_lower_sites is enough to bring its label into the fold, even though
    // bias_sites already holds the same address.
    const std::uint32_t c = cfg_fingerprint(p.load(file(
        "bias_sites = [\"80010010\", \"80010000\"]\nbias_lower_sites = [\"80010000\"]\n"
        "[[widescreen.cull.masked_reject]]\naddress = \"80040000\"\nexpected = \"14400003\"\nreject_mask = \"1\"\n")));
    EXPECT_NE(a, c);
    // An empty bias_sites folds like an absent one (the label with a zero count).
    EXPECT_EQ(cfg_fingerprint(p.load(file("bias_sites = []\n"))), cfg_fingerprint(p.load(file(""))));
}
