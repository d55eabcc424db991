// HD asset root import: the two layouts, Hashes.ini, duplicates, the key digest, links and the
// limits on Hashes.ini.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/asset_root.h"
#include "pack_fixture.h"

namespace fs = std::filesystem;

namespace {

// The buffer starts as "x", so the empty-string check proves that a successful import clears the
// text itself. A failed EXPECT does not stop the test, so callers assert the pointer before using
// it.
std::unique_ptr<AssetRoot> import_ok(const std::string& root)
{
    std::unique_ptr<AssetRoot> out;
    char error[256] = "x";
    EXPECT_TRUE(hd_import_asset_root(root.c_str(), &out, error, sizeof error)) << error;
    EXPECT_STREQ(error, "");
    return out;
}

// Returns the refusal text for the caller to compare. A refused import must also leave the output
// pointer null.
std::string import_error(const std::string& root)
{
    std::unique_ptr<AssetRoot> out;
    char error[256] = "";
    EXPECT_FALSE(hd_import_asset_root(root.c_str(), &out, error, sizeof error));
    EXPECT_EQ(out, nullptr);
    return error;
}

// First half in the high 32 bits, second in the low: key(0xA, 0xFFFFFFFF) is 0x0000000AFFFFFFFF,
// so keys order by the first half, then the second.
uint64_t key(uint32_t a, uint32_t b) { return uint64_t(a) << 32 | b; }

TEST(AssetRoot, RootHoldingTheImagesUsesItsOwnOrItsParentsHashes)
{
    TempFolder t("korv_asset_");
    t.write("pack/imgs/0000ABCD-0.png", "png");
    t.write("pack/imgs/readme.txt", "x");
    // The root itself has no Hashes.ini yet, so the parent's is read. "ABCD-0" meets
    // "0000ABCD-0.png" because both parse to the same numbers.
    t.write("pack/Hashes.ini", "ABCD-0 = from the parent\n");
    std::unique_ptr<AssetRoot> root = import_ok(t / "pack/imgs");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->root_text, t / "pack/imgs");
    EXPECT_EQ(root->replacement_dir_text, t / "pack/imgs");
    ASSERT_EQ(root->asset_entries.size(), 1u);
    const AssetEntry& e = root->asset_entries.at(key(0xABCD, 0));
    EXPECT_EQ(e.path, t / "pack/imgs/0000ABCD-0.png");
    EXPECT_EQ(e.hashes_value, "from the parent");
    EXPECT_EQ(root->hashes_count, 1u);
    EXPECT_EQ(root->tracker.next_id, 1u);
    EXPECT_EQ(root->decode.budget, 64ull << 20);

    // Once the root has its own Hashes.ini, that one wins over the parent's. Lower case and zero
    // padding still give the same key.
    t.write("pack/imgs/Hashes.ini", "# own\n0000abcd-00000000=own value\n");
    root = import_ok(t / "pack/imgs");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->asset_entries.at(key(0xABCD, 0)).hashes_value, "own value");
}

TEST(AssetRoot, HashesLayoutNeedsExactlyOneReplacementFolder)
{
    TempFolder t("korv_asset_");
    // Only key 1-2 survives, and its later line replaces "two words", so hashes_count is 1.
    t.write("pack/Hashes.ini",
            "[Textures]\n"
            "  1-2 \t=  two words  \r\n"
            "3-4=\n"            // empty value: skipped
            "nokey=value\n"     // not H1-H2: skipped
            "5-6\n"             // no "=": skipped
            "1-2=replaced\n"
            "   # comment\n");
    // Four files but two keys: "1-2", "00000001-00000002" and "1-02" all parse to key 1-2.
    t.write("pack/Game-Texture-Replacements/1-2.png", "a");
    t.write("pack/Game-Texture-Replacements/00000001-00000002.PNG", "b");
    t.write("pack/Game-Texture-Replacements/1-02.png", "c");
    t.write("pack/Game-Texture-Replacements/0000000A-FFFFFFFF.png", "d");
    // Nine digits, a third part, an empty half, a non-hex digit and another extension each
    // disqualify a name, so none of these reaches png_count.
    for (const char* ignored : {"123456789-1.png", "1-2-3.png", "-1.png", "1-.png", "g-1.png", "1-2.jpg"})
        t.write(std::string("pack/Game-Texture-Replacements/") + ignored, "x");
    std::unique_ptr<AssetRoot> root = import_ok(t / "pack");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->replacement_dir_text, t / "pack/Game-Texture-Replacements");
    EXPECT_EQ(root->png_count, 4u);
    EXPECT_EQ(root->asset_entries.size(), 2u);
    // Counts keys that have duplicates, not surplus files: key 1-2 has two extra files and still
    // counts once.
    EXPECT_EQ(root->duplicate_count, 1u);
    EXPECT_EQ(root->hashes_count, 1u);
    // "00000001-00000002.PNG" sorts first of the three names of key 1-2.
    const AssetEntry& e = root->asset_entries.at(key(1, 2));
    EXPECT_EQ(e.path, t / "pack/Game-Texture-Replacements/00000001-00000002.PNG");
    EXPECT_EQ(e.duplicate, 1);
    EXPECT_EQ(e.hashes_value, "replaced");
    EXPECT_EQ(root->first_set.count(0xA), 1u);
    EXPECT_EQ(root->first_set.count(1), 1u);

    // FNV-1a over the sorted keys' bytes, least significant first.
    uint32_t h = 0x811C9DC5u;
    // Keys go in ascending order. Key 1-2 feeds the bytes 02 00 00 00 01 00 00 00; paths and
    // Hashes.ini values do not enter the digest.
    for (uint64_t k : {key(1, 2), key(0xA, 0xFFFFFFFF)})
        for (int i = 0; i < 8; ++i) h = (h ^ uint8_t(k >> (8 * i))) * 0x01000193u;
    EXPECT_EQ(root->key_digest, h);

    // The folder suffix matches in any case, so this second folder makes the choice ambiguous and
    // the import fails.
    fs::create_directories(t / "pack/OTHER-TEXTURE-REPLACEMENTS");
    EXPECT_EQ(import_error(t / "pack"), "pack root must contain exactly one *-texture-replacements directory");
}

TEST(AssetRoot, Refusals)
{
    TempFolder t("korv_asset_");
    EXPECT_EQ(import_error(t / "missing"), "HD asset root is not a directory");
    fs::create_directories(t / "empty");
    EXPECT_EQ(import_error(t / "empty"), "no numeric PNGs or Hashes.ini + replacement directory found");
    // Even an empty Hashes.ini selects the pack layout, where no replacement folder gives the same
    // message as two.
    t.write("none/Hashes.ini", "");
    EXPECT_EQ(import_error(t / "none"), "pack root must contain exactly one *-texture-replacements directory");
    t.write("nopng/Hashes.ini", "");
    t.write("nopng/x-texture-replacements/readme.txt", "");
    EXPECT_EQ(import_error(t / "nopng"), "replacement directory has no numeric PNGs");
    {
        ScopedEnv env("KORVINALE_HD_TEXTURE_ROOT", nullptr);
        // An empty root path makes the importer turn to the environment variable.
        EXPECT_EQ(import_error(""), "HD asset root is unset (KORVINALE_HD_TEXTURE_ROOT)");
    }
    {
        t.write("env/1-1.png", "x");
        ScopedEnv env("KORVINALE_HD_TEXTURE_ROOT", (t / "env").c_str());
        std::unique_ptr<AssetRoot> root = import_ok("");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->asset_entries.size(), 1u);
    }
    char error[64] = "";
    // The message concerns the output pointer, not the path "x", so the pointer is checked first.
    EXPECT_FALSE(hd_import_asset_root("x", nullptr, error, sizeof error));
    EXPECT_STREQ(error, "out_pack is null");
}

TEST(AssetRoot, LinksLeadingOutOfTheRootAreNotFollowed)
{
    TempFolder t("korv_asset_");
    t.write("outside/9-9.png", "x");
    t.write("outside/Hashes.ini", "9-9=secret\n");
    t.write("pack/r-texture-replacements/1-1.png", "x");
    fs::create_symlink(t / "outside/9-9.png", t / "pack/r-texture-replacements/9-9.png");
    fs::create_symlink(t / "outside/Hashes.ini", t / "pack/Hashes.ini");
    // A linked Hashes.ini refuses the whole import, while a linked image, as checked below, is
    // merely left out.
    EXPECT_EQ(import_error(t / "pack"), "Hashes.ini lies outside its pack folder");
    fs::remove(t / "pack/Hashes.ini");
    t.write("pack/Hashes.ini", "9-9=value\n");
    std::unique_ptr<AssetRoot> root = import_ok(t / "pack");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->asset_entries.size(), 1u);
    // The 9-9 line in Hashes.ini does not create an entry either; entries come from images.
    EXPECT_EQ(root->asset_entries.count(key(9, 9)), 0u);

    fs::create_directories(t / "linked");
    t.write("linked/Hashes.ini", "");
    fs::create_symlink(t / "outside", t / "linked/z-texture-replacements");
    EXPECT_EQ(import_error(t / "linked"), "replacement directory lies outside the HD asset root");
}

TEST(AssetRoot, HashesIniLimits)
{
    TempFolder t("korv_asset_");
    t.write("pack/r-texture-replacements/1-1.png", "x");
    // Over-long lines are skipped; the rest is read.
    t.write("pack/Hashes.ini", "1-1=" + std::string(5000, 'v') + "\n2-2=short\n");
    std::unique_ptr<AssetRoot> root = import_ok(t / "pack");
    ASSERT_NE(root, nullptr);
    // The key counted is 2-2, which has no image: the count covers the keys read, matched or not.
    EXPECT_EQ(root->hashes_count, 1u);
    EXPECT_EQ(root->asset_entries.at(key(1, 1)).hashes_value, "");

    std::string big;
    big.reserve(k_hd_max_hashes_ini + 16);
    while (big.size() <= k_hd_max_hashes_ini) big += "# padding padding padding padding padding padding\n";
    // The file holds nothing but comments, so its size alone causes the refusal.
    t.write("pack/Hashes.ini", big);
    EXPECT_EQ(import_error(t / "pack"), "Hashes.ini exceeds 16 MiB");

    std::string many;
    char line[32];
    // The inclusive bound writes one distinct key more than the limit. At no more than 10 bytes a
    // line the file stays near 2.6 MB, so the size limit is not what trips.
    for (uint32_t i = 0; i <= k_hd_max_hashes_keys; ++i) {
        std::snprintf(line, sizeof line, "%X-0=v\n", i);
        many += line;
    }
    t.write("pack/Hashes.ini", many);
    EXPECT_EQ(import_error(t / "pack"), "Hashes.ini holds more than 262144 keys");
}

TEST(AssetRoot, HexPairsAndTrimming)
{
    uint32_t a = 0, b = 0;
    EXPECT_TRUE(hd_parse_hex_pair("fFfFfFfF-0", &a, &b));
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(b, 0u);
    // Each half needs one to eight hex digits. A leading sign or space, which strtoul would
    // accept, is refused too.
    for (const char* bad : {"", "1", "1-", "-1", "1-2-3", "123456789-1", "1-g", "+1-1", " 1-1"})
        EXPECT_FALSE(hd_parse_hex_pair(bad, &a, &b)) << bad;
    // The extension is compared without regard to case and must end the name; 0-0 is a valid key.
    EXPECT_TRUE(hd_asset_png_key("/x/0-0.PnG", &a, &b));
    EXPECT_FALSE(hd_asset_png_key("/x/0-0.png.bak", &a, &b));
    // Vertical tab and form feed count as white space at the ends, while inner spaces stay.
    EXPECT_EQ(hd_ini_trim("\v\f a = b \r\n\t"), "a = b");
}

} // namespace
