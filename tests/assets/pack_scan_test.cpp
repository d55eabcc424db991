// The texture-pack root scan: a pack folder written by the test (replacement images, sub-folders,
// duplicates, names that are no keys, a config.yaml with options and aliases) scanned into the
// replacement index; the root's forms; links that lead out of the pack; the limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "pack_fixture.h"

namespace fs = std::filesystem;

namespace {

// A valid page key with its extension. The page index files it under the first hash, 0xAB, in the
// node of the 16 x 16 rectangle at 0, 0.
const std::string k_page_name = "texpage-P4-00000000000000AB-00000000000000CD-64x256-0-0-16x16-P0-15.png";

// An index's entry for a key text (fails the test when absent).
const ReplacementEntry& entry_for(const PackRoot& pack, const std::string& key_text)
{
    // Static, so the returned reference stays valid when the key is absent; the failed check is
    // already recorded by then.
    static const ReplacementEntry none{};
    const auto it = pack.key_index.find(key_text);
    EXPECT_NE(it, pack.key_index.end()) << key_text;
    return it == pack.key_index.end() ? none : pack.entries[it->second];
}

// Cuts at the first dot, which is enough because the key texts contain none. A name without a dot
// comes back whole.
std::string stem(const std::string& name) { return name.substr(0, name.find('.')); }

// One pack holds every kind of accepted and refused item, so the expected counts, order and
// warnings below depend on each other: a file or config line added here changes several of them.
TEST(PackScan, IndexesFilesSubfoldersDuplicatesAndAliases)
{
    TempFolder t("korv_pack_");
    const std::string a = c16_key_name(0xAAAA0000);
    t.write("pack/replacements/a/" + a, pack_png(16, 16));
    t.write("pack/replacements/b/" + a, pack_png(16, 16));                                     // same key
    // "texupload-C16-" is 14 characters long, so this rewrites the 16 hash digits in lower case.
    // It is still the same key, the third file to claim it.
    t.write("pack/replacements/" + c16_key_name(0xaaaa0000).replace(14, 16, "00000000aaaa0000"), pack_png(16, 16));
    t.write("pack/replacements/deep/er/" + k_page_name, pack_png(16, 16));
    t.write("pack/replacements/Texupload-C16-0000000000000001-16x16-0-0-16x16.png", "x");    // not a candidate
    t.write("pack/replacements/notes.txt", "x");
    // A key name with an image extension that is not supported gets a warning, while notes.txt
    // above is passed over silently.
    t.write("pack/replacements/" + c16_key_name(0xBB, ".bmp"), "x");
    t.write("pack/replacements/vram-write-C16-0000000000000001-16x16-0-0-16x16.png", "x");
    t.write("pack/replacements/texupload-garbage.png", "x");

    const std::string alias1 = stem(c16_key_name(0x1));
    // Differs from k_page_name only in the rectangle, which starts at u 16 instead of 0, so it
    // must get an index node of its own.
    const std::string alias2 = "texpage-P4-00000000000000AB-00000000000000CD-64x256-16-0-16x16-P0-15";
    // Some lines test order as well as syntax. The second alias names a key that files already
    // hold, so it changes nothing. The "|" alias takes its path from the deeper line below it.
    // DumpC16Textures at the left margin ends the alias section, so the indented line after it is
    // an unsupported nested option, not an alias.
    t.write("pack/config.yaml",
            "# texture pack options\n"
            "DumpTexturePages: Yes\n"
            "DumpTextureWidthThreshold: 8   # narrower textures too\n"
            "MaxHashCacheEntries: 10000\n"
            "MaxHashCacheVRAMUsageMB: 500\n"
            "MaxReplacementCacheVRAMUsage: 3\n"
            "ConvertCopiesToWrites: 'true'\n"
            "dumptexturepages: true\n"
            "Aliases:\n"
            "  " + alias1 + ": a/" + a + "\n"
            "  " + stem(a) + ".png: b/" + a + "\n"
            "  " + alias2 + ": |\n"
            "      deep/er/" + k_page_name + "\n"
            "  not-a-key: a/" + a + "\n"
            "  " + stem(c16_key_name(0x2)) + ": ../outside.png\n"
            "  " + stem(c16_key_name(0x3)) + ": missing/none.png\n"
            "DumpC16Textures: on\n"
            "  " + stem(c16_key_name(0x4)) + ": a/" + a + "\n");

    PackRootPtr pack = scan_ok(t / "pack");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->root_path, t / "pack");
    EXPECT_EQ(pack->replacements_dir, t / "pack/replacements");
    EXPECT_EQ(pack->dumps_dir, t / "pack/dumps");

    // Files first (in path order), then the aliases.
    ASSERT_EQ(pack->entries.size(), 4u);
    const ReplacementEntry& first = entry_for(*pack, stem(a));
    EXPECT_EQ(first.path, t / "pack/replacements/a/" + a);  // the path that sorts first keeps the key
    EXPECT_EQ(first.ambiguous, 1);
    // Counts keys, not files: three files and an alias claim this key, yet it adds one.
    EXPECT_EQ(pack->ambiguous_count, 1u);
    EXPECT_EQ(entry_for(*pack, stem(k_page_name)).path, t / "pack/replacements/deep/er/" + k_page_name);
    EXPECT_EQ(entry_for(*pack, alias1).path, t / "pack/replacements/a/" + a);
    // The alias leads to the same file as the ambiguous key, but ambiguity belongs to the key and
    // is not passed on.
    EXPECT_EQ(entry_for(*pack, alias1).ambiguous, 0);
    EXPECT_EQ(entry_for(*pack, alias2).path, t / "pack/replacements/deep/er/" + k_page_name);

    // Every entry sits in exactly one index of its format.
    const auto& uploads = pack->upload_index[k_hd_format_c16];
    ASSERT_EQ(uploads.count(0xAAAA0000), 1u);
    // The indexes hold positions in `entries`, the same numbers as key_index, so entries must not
    // be reordered after the scan.
    EXPECT_EQ(uploads.at(0xAAAA0000), std::vector<uint32_t>{pack->key_index.at(stem(a))});
    EXPECT_EQ(uploads.at(0x1), std::vector<uint32_t>{pack->key_index.at(alias1)});
    const auto& pages = pack->page_index[k_hd_format_p4];
    ASSERT_EQ(pages.size(), 2u);  // two rectangles: u 0 and u 16
    // The rectangle is packed into one integer. With u and v at 0 only the two sizes remain: 16 <<
    // 16 | 16 = 0x100010.
    const PageIndexNode& node = pages.at(uint64_t(16) << 16 | 16);
    EXPECT_EQ(node.width, 16u);
    EXPECT_EQ(node.by_hash.at(0xAB), std::vector<uint32_t>{pack->key_index.at(stem(k_page_name))});

    // File warnings come first, in path order (the .bmp, the garbage name, vram-write), then those
    // of config.yaml in line order. Option names match by exact case, which is why
    // dumptexturepages is reported.
    EXPECT_EQ(pack->warning_text,
              "unsupported replacement image format; "
              "invalid or unsupported replacement filename; invalid or unsupported replacement filename; "
              "unsupported config.yaml option: dumptexturepages; "
              "invalid alias key; unsupported alias path; alias target missing; "
              "unsupported nested config.yaml option: " + stem(c16_key_name(0x4)));
    // One for each message above; "Texupload" with a capital T and notes.txt are not counted, as
    // they are no candidates.
    EXPECT_EQ(pack->ignored_count, 8u);

    EXPECT_EQ(pack->bool_options[k_hd_opt_dump_texture_pages], 1);
    EXPECT_EQ(pack->bool_options[k_hd_opt_convert_copies_to_writes], 1);
    EXPECT_EQ(pack->bool_options[k_hd_opt_dump_c16_textures], 1);
    EXPECT_EQ(pack->int_options[k_hd_opt_dump_texture_width_threshold], 8);
    // Not set in the config, so this is the default.
    EXPECT_EQ(pack->int_options[k_hd_opt_dump_texture_height_threshold], 16);
    // The config asks for 10,000 entries and 500 MB; both are cut to a ceiling without a warning.
    // The 3 MB for decoded images lies below its own ceiling and is kept.
    EXPECT_EQ(pack->hash_cache_entries, 4096u);
    EXPECT_EQ(pack->snapshot_budget, 64ull << 20);
    EXPECT_EQ(pack->decode_budget, 3ull << 20);
}

TEST(PackScan, RootForms)
{
    TempFolder t("korv_pack_");
    t.write("p/Replacements/" + c16_key_name(5), pack_png(16, 16));
    // A root named "replacements" in any letter case is the replacement folder of its parent.
    PackRootPtr pack = scan_ok(t / "p/Replacements/");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->root_path, t / "p");
    EXPECT_EQ(pack->replacements_dir, t / "p/Replacements");
    EXPECT_EQ(pack->dumps_dir, t / "p/dumps");
    EXPECT_EQ(pack->entries.size(), 1u);

    // A missing root is an empty pack; "replacements" as a file or missing adds nothing.
    pack = scan_ok(t / "missing/pack");
    ASSERT_NE(pack, nullptr);
    EXPECT_TRUE(pack->entries.empty());
    t.write("q/replacements", "not a folder");
    pack = scan_ok(t / "q");
    ASSERT_NE(pack, nullptr);
    EXPECT_TRUE(pack->entries.empty());
    // A plain file named "replacements" is passed over without a warning.
    EXPECT_EQ(pack->ignored_count, 0u);

    t.write("file", "x");
    EXPECT_EQ(scan_error(t / "file"), "texture pack root is not a directory");
    EXPECT_EQ(scan_error(""), "texture pack root is unset");
    // The old text shows that the buffer is written even when the output pointer is null. Its 8
    // bytes hold seven letters and the terminator.
    char error[8] = "keep";
    EXPECT_FALSE(hd_scan_pack_root("x", nullptr, error, sizeof error));
    EXPECT_STREQ(error, "texture");  // cut to the buffer
}

TEST(PackScan, LinksAreFollowedOnlyInsideThePack)
{
    TempFolder t("korv_pack_");
    const std::string inside = c16_key_name(0x10), outside = c16_key_name(0x11);
    t.write("pack/replacements/real/" + inside, pack_png(16, 16));
    t.write("elsewhere/" + outside, pack_png(16, 16));
    t.write("elsewhere/config.yaml", "DumpC16Textures: 1\n");
    // The link has a key name of its own, 0x12, so the one real file yields two entries.
    fs::create_symlink(t / "pack/replacements/real/" + inside, t / "pack/replacements/" + c16_key_name(0x12));
    fs::create_symlink(t / "elsewhere/" + outside, t / "pack/replacements/" + outside);
    fs::create_symlink(t / "elsewhere", t / "pack/replacements/linked-folder");  // never entered
    fs::create_symlink(t / "elsewhere/config.yaml", t / "pack/config.yaml");

    PackRootPtr pack = scan_ok(t / "pack");
    ASSERT_NE(pack, nullptr);
    ASSERT_EQ(pack->entries.size(), 2u);
    // A link inside the pack is indexed under its own name, with the file it leads to.
    EXPECT_EQ(entry_for(*pack, stem(c16_key_name(0x12))).path, t / "pack/replacements/real/" + inside);
    EXPECT_EQ(pack->key_index.count(stem(outside)), 0u);
    // The file and the config are reported; the linked folder is skipped without a message.
    EXPECT_EQ(pack->warning_text, "replacement file lies outside the pack root; config.yaml lies outside the pack root");
    // The config behind the link turns this option on, so 0 shows that it was not read.
    EXPECT_EQ(pack->bool_options[k_hd_opt_dump_c16_textures], 0);

    // An alias through a link that leads out of the pack.
    t.write("pack2/replacements/ok/" + inside, pack_png(16, 16));
    fs::create_directories(t / "pack2/replacements/out");
    // The folder "out" is real and only the file in it is a link, so the alias text looks harmless
    // and the check has to follow the link. As img.png is no key name, the file scan adds no
    // warning of its own.
    fs::create_symlink(t / "elsewhere/" + outside, t / "pack2/replacements/out/img.png");
    t.write("pack2/config.yaml", "Aliases:\n  " + stem(c16_key_name(0x20)) + ": out/img.png\n");
    pack = scan_ok(t / "pack2");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->warning_text, "alias target lies outside the pack root");
    EXPECT_EQ(pack->entries.size(), 1u);

    // A "replacements" folder that is a link out of the pack is not read.
    fs::create_directories(t / "pack3");
    // The folder it leads to holds a file with a valid key name, so reading it would show up as an
    // entry.
    fs::create_symlink(t / "elsewhere", t / "pack3/replacements");
    pack = scan_ok(t / "pack3");
    ASSERT_NE(pack, nullptr);
    EXPECT_TRUE(pack->entries.empty());
    EXPECT_EQ(pack->warning_text, "replacement folder lies outside the pack root");
}

TEST(PackScan, NestingLimit)
{
    TempFolder t("korv_pack_");
    std::string dir = "pack/replacements";
    for (int depth = 1; depth <= 16; ++depth) dir += "/d" + std::to_string(depth);
    // d16's entries are at depth 16: a file there is indexed with a warning; d16 itself (depth 15)
    // is entered; a folder at depth 16 is not.
    t.write(dir + "/" + c16_key_name(0x16), pack_png(16, 16));
    t.write(dir + "/d17/" + c16_key_name(0x17), pack_png(16, 16));
    PackRootPtr pack = scan_ok(t / "pack");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->entries.size(), 1u);
    EXPECT_EQ(pack->key_index.count(stem(c16_key_name(0x16))), 1u);
    // One warning is for the file at depth 16, which is kept, and one for the folder d17, which is
    // not entered.
    EXPECT_EQ(pack->warning_text, "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
}

TEST(PackScan, WarningTextStopsGrowingButCountingGoesOn)
{
    TempFolder t("korv_pack_");
    for (int i = 0; i < 60; ++i) t.write("pack/replacements/texupload-bad" + std::to_string(i) + ".png", "x");
    PackRootPtr pack = scan_ok(t / "pack");
    ASSERT_NE(pack, nullptr);
    // Counting does not depend on the room left in the text.
    EXPECT_EQ(pack->ignored_count, 60u);
    EXPECT_GT(pack->warning_text.size(), 2047u);
    // A message is added whole while the text is still short enough, so the last one may
    // overshoot. Each is 43 characters plus a separator of 2: 45 messages give 2,023, the 46th
    // gives 2,068, and then the text stays as it is.
    EXPECT_LT(pack->warning_text.size(), 2047u + 64);
    const size_t before = pack->warning_text.size();
    hd_pack_warn(pack.get(), "one more");
    EXPECT_EQ(pack->warning_text.size(), before);
    EXPECT_EQ(pack->ignored_count, 61u);
}

TEST(PackScan, EntryLimit)
{
    // Built by hand instead of by a scan, so it needs the init call here and the destroy call at
    // the end.
    PackRoot pack;
    hd_pack_root_init(&pack);
    ReplacementKey key{};
    ASSERT_TRUE(hd_parse_texture_name(c16_key_name(0).c_str(), &key));
    for (uint32_t i = 0; i < k_hd_max_entries; ++i) {
        // Only the hash changes, which is enough to make each key new. Added in this order, the
        // key with hash n sits at index n.
        key.texel_hash = i;
        hd_pack_add_entry(&pack, key, "p");
    }
    key.texel_hash = k_hd_max_entries;
    try {
        hd_pack_add_entry(&pack, key, "p");
        // Reached only when the call above did not throw.
        ADD_FAILURE() << "no limit";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "texture replacement entry limit (262144) exceeded");
    }
    // An existing key is still only marked ambiguous.
    key.texel_hash = 7;
    // A duplicate needs no new entry, so it works even when the table is full; entry 7 is the one
    // with hash 7.
    hd_pack_add_entry(&pack, key, "q");
    EXPECT_EQ(pack.entries[7].ambiguous, 1);
    EXPECT_EQ(pack.entries.size(), size_t(k_hd_max_entries));
    hd_pack_root_destroy(&pack);
}

// A whole config.yaml and the exact warning text expected from it, with messages joined by "; ".
// An empty text means that no warning is allowed.
struct ConfigCase {
    const char* text;
    const char* warnings;
};

TEST(PackConfig, LinesOptionsAndWarnings)
{
    // Pairs worth keeping together: a comment after a plain value is dropped, but after a quoted
    // one the boolean is refused; 65536 is one above the largest threshold, which is accepted
    // further down; an option at the left margin ends the alias section. Alias paths must be
    // relative, stay in the folder and have a supported image extension. CRLF line ends are
    // accepted.
    const ConfigCase cases[] = {
        {"DumpC16Textures: YES\nReducePaletteRange: off\n", ""},
        {"DumpC16Textures: 'true'\n", ""},
        {"DumpC16Textures: true # on\n", ""},
        {"DumpC16Textures: 'true' # on\n", "invalid config.yaml boolean: DumpC16Textures"},
        {"DumpTextureWidthThreshold: 65536\n", "invalid config.yaml integer: DumpTextureWidthThreshold"},
        {"MaxHashCacheEntries: -1\n", "invalid config.yaml cache limit: MaxHashCacheEntries"},
        {"MaxHashCacheVRAMUsageMB: 8MB\n", "invalid config.yaml cache limit: MaxHashCacheVRAMUsageMB"},
        {"just words\n", "unsupported config.yaml syntax"},
        {"  Nested: 1\n", "unsupported nested config.yaml option: Nested"},
        {"Aliases:\nDumpC16Textures: 1\n  X: y.png\n", "unsupported nested config.yaml option: X"},
        {"Aliases: ignored\n  " "texupload-C16-0000000000000001-16x16-0-0-16x16: |\n", "unsupported alias block"},
        {"Aliases:\n  texupload-C16-0000000000000001-16x16-0-0-16x16: >-\n  DumpC16Textures: 1\n",
         // The line indented less is read on its own: still inside the block, as an alias.
         "unsupported alias block; invalid alias key"},
        {"Aliases:\n  texupload-C16-0000000000000001-16x16-0-0-16x16.bmp: a.png\n", "invalid alias key"},
        {"Aliases:\n  texupload-C16-0000000000000001-16x16-0-0-16x16: C:/a.png\n", "unsupported alias path"},
        {"Aliases:\n  texupload-C16-0000000000000001-16x16-0-0-16x16: //server/a.png\n", "unsupported alias path"},
        {"Aliases:\n  texupload-C16-0000000000000001-16x16-0-0-16x16: /abs/a.png\n", "unsupported alias path"},
        {"Aliases:\n  texupload-C16-0000000000000001-16x16-0-0-16x16: a/../../b.png\n", "unsupported alias path"},
        {"Aliases:\n  texupload-C16-0000000000000001-16x16-0-0-16x16: a.gif\n", "unsupported alias path"},
        {"Aliases:\n  texupload-C16-0000000000000001-16x16-0-0-16x16: nowhere/a.png\n", "alias target missing"},
        {"#   comment: only\n\n   \nDumpC16Textures: 1\r\n", ""},
    };
    for (const ConfigCase& c : cases) {
        // A fresh folder for each case keeps one config from affecting the next.
        TempFolder t("korv_pack_");
        t.write("pack/config.yaml", c.text);
        PackRootPtr pack = scan_ok(t / "pack");
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(pack->warning_text, c.warnings) << c.text;
    }

    TempFolder t("korv_pack_");
    // The limits themselves are valid: 65535 is the top of the range, and 0 is stored as 0 rather
    // than replaced by a default.
    t.write("pack/config.yaml", "DumpC16Textures: yes\nReducePaletteRange: 0\nDumpTextureWidthThreshold: 65535\n"
                                "MaxHashCacheEntries: 0\nMaxReplacementCacheVRAMUsage: 0\n");
    PackRootPtr pack = scan_ok(t / "pack");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->bool_options[k_hd_opt_dump_c16_textures], 1);
    EXPECT_EQ(pack->bool_options[k_hd_opt_reduce_palette_range], 0);
    EXPECT_EQ(pack->int_options[k_hd_opt_dump_texture_width_threshold], 65535);
    EXPECT_EQ(pack->hash_cache_entries, 0u);
    EXPECT_EQ(pack->decode_budget, 0u);
}

TEST(PackConfig, SizeLimit)
{
    TempFolder t("korv_pack_");
    std::string text = "DumpC16Textures: 1\n";
    // The option line has 19 characters, so 1,048,557 follow. They form one very long comment
    // line, which is not reported as oversized.
    text += std::string((1u << 20) - text.size(), '#');  // exactly 1 MiB: read
    t.write("a/config.yaml", text);
    PackRootPtr pack = scan_ok(t / "a");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->bool_options[k_hd_opt_dump_c16_textures], 1);
    EXPECT_EQ(pack->ignored_count, 0u);

    // One byte more and the whole file is refused, including the valid option on its first line.
    t.write("b/config.yaml", text + "#");
    pack = scan_ok(t / "b");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->bool_options[k_hd_opt_dump_c16_textures], 0);
    EXPECT_EQ(pack->warning_text, "config.yaml exceeds 1 MiB");

    // A folder named config.yaml gives the same warning as a file that is too large.
    fs::create_directories(t / "c/config.yaml");
    pack = scan_ok(t / "c");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->warning_text, "config.yaml exceeds 1 MiB");

    // A single line that is too long is dropped with a warning; the option after it is there to
    // check that reading goes on.
    t.write("d/config.yaml", "DumpC16Textures: " + std::string(5000, '1') + "\nReducePaletteRange: 0\n");
    pack = scan_ok(t / "d");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->warning_text, "oversized config.yaml line");
    EXPECT_EQ(pack->bool_options[k_hd_opt_reduce_palette_range], 0);
}

TEST(PackConfig, ScalarsAndRootedPaths)
{
    // Blanks and line ends go from both sides, but those between words stay.
    EXPECT_EQ(hd_yaml_trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(hd_yaml_trim(" \t\r\n"), "");
    // Outer blanks are trimmed before the quotes are removed. What stands inside is kept as it is,
    // and a "#" there starts no comment.
    EXPECT_EQ(hd_yaml_scalar(" \" a # b \" "), " a # b ");
    EXPECT_EQ(hd_yaml_scalar("'x'"), "x");
    // A single quote character has no partner, so it is kept as text.
    EXPECT_EQ(hd_yaml_scalar("'"), "'");
    EXPECT_EQ(hd_yaml_scalar("value # comment"), "value");
    // A "#" starts a comment only after a blank.
    EXPECT_EQ(hd_yaml_scalar("value#not a comment"), "value#not a comment");
    EXPECT_TRUE(path_is_rooted("C:\\x"));
    EXPECT_TRUE(path_is_rooted("c:/x"));
    EXPECT_TRUE(path_is_rooted("\\\\server\\share"));
    // Both kinds of slash count, also when mixed.
    EXPECT_TRUE(path_is_rooted("/\\server"));
    // A drive letter needs a slash after the colon to count as rooted.
    EXPECT_FALSE(path_is_rooted("C:x"));
    // One leading slash is not rooted for this function, yet the alias /abs/a.png above is
    // refused. The alias check therefore has a rule beyond this function, and both must stay.
    EXPECT_FALSE(path_is_rooted("/x"));
    EXPECT_FALSE(path_is_rooted("x/y"));
}

} // namespace
