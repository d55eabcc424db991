// The shared package checks: integers, option values, the ordered_integer rule, URLs, package
// paths, bounded file reads, digest text, hex texts and encodings.
#include "mods/mod_checks.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace KorvinaleV4;
namespace fs = std::filesystem;

namespace {

// Every option is placed in the feature "main", which the lookups and constraints below ask for.
// The label differs from the id, so a message shows which of the two it used. Nothing is checked
// here, so a test can pass a step of 0.
ModOption integer_option(const std::string& id, int64_t min, int64_t max, int64_t step, const std::string& def)
{
    ModOption o;
    o.feature = "main";
    o.id = id;
    o.label = id + " label";
    o.type = MOD_OPTION_INTEGER;
    o.min = min;
    o.max = max;
    o.step = step;
    o.default_value = def;
    return o;
}

}  // namespace

// Canonical means the one spelling that printing the number would give. "007", "+5" and "-0" have
// a clear value and are still refused.
TEST(ModChecks, ParsesCanonicalIntegersOnly)
{
    struct Row {
        const char* text;
        bool ok;
        int64_t value;
    };
    // The accepted limits are the two ends of the signed 64-bit range, and 9223372036854775808 is
    // one above the top. The value column counts only for accepted rows.
    const Row rows[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-7", true, -7},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"007", false, 0},
        {"+5", false, 0},
        {"-0", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5.0", false, 0},
        {"", false, 0},
        {"-", false, 0},
    };
    for (const Row& r : rows) {
        // The start value matches none of the rows, so a parser that reports success without
        // storing a result is caught.
        int64_t v = 12345;
        EXPECT_EQ(mod_parse_integer(r.text, &v), r.ok) << '"' << r.text << '"';
        if (r.ok) {
            EXPECT_EQ(v, r.value);
        }
    }
}

TEST(ModChecks, OptionAcceptsOnlySelectableValues)
{
    const ModOption grid = integer_option("grid", 0, 10, 5, "0");
    for (const char* v : {"0", "5", "10"}) EXPECT_TRUE(mod_option_accepts(grid, v)) << v;
    // Each text fails for its own reason: 3 lies between steps, 15 is on a step but above the
    // maximum, -5 is below the minimum, and "05" and "+5" are other spellings of a selectable 5.
    for (const char* v : {"3", "15", "05", "+5", "-5", "five"}) EXPECT_FALSE(mod_option_accepts(grid, v)) << v;
    // A step of 0 makes nothing selectable, not even the minimum. The check must refuse it before
    // it divides by the step.
    const ModOption no_step = integer_option("none", 0, 10, 0, "0");
    EXPECT_FALSE(mod_option_accepts(no_step, "0"));
    // The whole 64-bit range without overflow.
    const ModOption wide = integer_option("wide", INT64_MIN, INT64_MAX, 2, "0");
    // The distance from the minimum is 2^64 - 2, which is even and so a multiple of the step 2. It
    // does not fit in a signed 64-bit integer, so the subtraction has to be done unsigned or in a
    // wider type. The next value up is at an odd distance and fails.
    EXPECT_TRUE(mod_option_accepts(wide, "9223372036854775806"));
    EXPECT_FALSE(mod_option_accepts(wide, "9223372036854775807"));

    ModOption flag;
    flag.type = MOD_OPTION_BOOLEAN;
    EXPECT_TRUE(mod_option_accepts(flag, "true"));
    EXPECT_TRUE(mod_option_accepts(flag, "false"));
    EXPECT_FALSE(mod_option_accepts(flag, "True"));
    EXPECT_FALSE(mod_option_accepts(flag, "1"));

    ModOption choice;
    choice.type = MOD_OPTION_CHOICE;
    // Each pair is a value followed by its label. Only the value can be selected, which is why
    // "Ultra" is refused below.
    choice.choices = {{"wide", "Wide"}, {"ultra", "Ultra"}};
    EXPECT_TRUE(mod_option_accepts(choice, "ultra"));
    EXPECT_FALSE(mod_option_accepts(choice, "Ultra"));
    EXPECT_FALSE(mod_option_accepts(choice, ""));
}

TEST(ModChecks, FindsTheFirstFeatureAndOption)
{
    std::vector<ModFeature> features(2);
    features[0].id = "a";
    features[1].id = "b";
    // The result points at the element inside the caller's vector, so it lasts only as long as the
    // vector is not reallocated.
    EXPECT_EQ(mod_find_feature(features, "b"), &features[1]);
    EXPECT_EQ(mod_find_feature(features, "c"), nullptr);
    // Both options have the id "x". The feature is part of the key, so each lookup has to find its
    // own entry.
    std::vector<ModOption> options = {integer_option("x", 0, 1, 1, "0"), integer_option("x", 0, 2, 1, "0")};
    options[1].feature = "other";
    EXPECT_EQ(mod_find_option(options, "main", "x"), &options[0]);
    EXPECT_EQ(mod_find_option(options, "other", "x"), &options[1]);
    EXPECT_EQ(mod_find_option(options, "main", "y"), nullptr);
}

TEST(ModChecks, OrderedIntegerConstraintTestsAdjacentPairs)
{
    ModPackage package;
    package.options = {integer_option("a", 0, 10, 1, "3"), integer_option("b", 0, 10, 1, "5"),
                       integer_option("c", 0, 10, 1, "5")};
    ModConstraint c;
    c.feature = "main";
    c.kind = MOD_CONSTRAINT_ORDERED_INTEGER;
    c.options = {"a", "b", "c"};
    std::map<std::string, std::string> values = {{"a", "3"}, {"b", "5"}, {"c", "5"}};
    // The map is captured by reference, so later changes to values reach the constraint without a
    // new lookup. An id that is not in the map gives an empty string.
    const ModOptionLookup lookup = [&](const std::string& id) { return values[id]; };
    std::string why = "untouched";
    // No direction has been set yet, so this shows the default: 3 <= 5 <= 5 holds, and equal
    // neighbours are allowed. On success the reason text is left alone.
    EXPECT_TRUE(mod_ordered_integer_holds(package, c, lookup, &why));
    EXPECT_EQ(why, "untouched");

    c.direction = MOD_DIRECTION_NONINCREASING;
    // The first pair already fails, since 3 is not at least 5. The message uses the labels, not
    // the ids.
    EXPECT_FALSE(mod_ordered_integer_holds(package, c, lookup, &why));
    EXPECT_EQ(why, "a label must be greater than or equal to b label");

    c.direction = MOD_DIRECTION_NONDECREASING;
    values["c"] = "4";
    // The first pair, 3 and 5, still holds, and the second fails because 5 is greater than 4. The
    // message names the pair that broke the rule.
    EXPECT_FALSE(mod_ordered_integer_holds(package, c, lookup, &why));
    EXPECT_EQ(why, "b label must be less than or equal to c label");
    EXPECT_FALSE(mod_ordered_integer_holds(package, c, lookup, nullptr));

    // "5.0" is no canonical integer, so the constraint fails with a reason of its own instead of
    // being compared as 5.
    values["c"] = "5.0";
    EXPECT_FALSE(mod_ordered_integer_holds(package, c, lookup, &why));
    EXPECT_EQ(why, "constraint references a non-integer value");

    // An option without a declaration is named by its id.
    c.options = {"a", "ghost"};
    // The value comes from the lookup and not from the package's options, so an undeclared id can
    // still be compared: 3 <= 1 fails.
    values["ghost"] = "1";
    EXPECT_FALSE(mod_ordered_integer_holds(package, c, lookup, &why));
    EXPECT_EQ(why, "a label must be less than or equal to ghost");

    c.options = {"a"};
    // A single option has no neighbour to compare with, so the rule holds.
    EXPECT_TRUE(mod_ordered_integer_holds(package, c, lookup, nullptr));
    c.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
    // The same one-option list now fails because the constraint is of another kind, which this
    // check does not accept.
    EXPECT_FALSE(mod_ordered_integer_holds(package, c, lookup, nullptr));
}

TEST(ModChecks, HttpUrlsByPrefix)
{
    EXPECT_TRUE(mod_is_http_url("https://example.org"));
    EXPECT_TRUE(mod_is_http_url("http://example.org"));
    // Only the prefix is tested, so an address with no host passes. Callers must not take a true
    // result as proof of a complete URL.
    EXPECT_TRUE(mod_is_http_url("https://"));
    EXPECT_FALSE(mod_is_http_url("HTTPS://example.org"));
    EXPECT_FALSE(mod_is_http_url("ftp://example.org"));
    EXPECT_FALSE(mod_is_http_url("http:/example.org"));
    EXPECT_FALSE(mod_is_http_url(""));
}

TEST(ModChecks, SafeRelativePaths)
{
    // A ".." is allowed as long as the path never climbs above its start and still ends in a name:
    // "a/../b" goes down one, up one, and ends at b. A length of 512 is the longest accepted.
    for (const std::string& p : std::vector<std::string>{"media/track01.bin", "a/b", "a//b", "a/../b", "./a", "a\\b", "a/./b",
                                std::string(512, 'x')}) {
        EXPECT_TRUE(mod_is_safe_relative_path(p)) << p;
    }
    // "a/../../b" is refused because its second ".." climbs above the start, and "a/.." because it
    // ends on no name. A leading separator, a drive prefix and a trailing separator are refused
    // with either kind of slash.
    for (const std::string& p : std::vector<std::string>{"", "/abs", "\\abs", "C:x", "c:", "a/..", "../b", "a/../../b", "a/", "a\\", ".",
                                "..", "a/./", "..\\b", std::string(513, 'x')}) {
        EXPECT_FALSE(mod_is_safe_relative_path(p)) << p;
    }
}

TEST(ModChecks, PackagePathsUseEitherSeparator)
{
    // On POSIX systems a backslash is an ordinary file name character, so it has to be converted
    // explicitly for a manifest to mean the same on each platform.
    EXPECT_EQ(mod_package_path("/pkg", "media\\a.bin"), fs::path("/pkg/media/a.bin"));
    // The "." and ".." parts are folded in the text alone, so the folder x does not have to exist.
    EXPECT_EQ(mod_package_path("/pkg", "./x/../a.bin"), fs::path("/pkg/a.bin"));
}

TEST(ModChecks, LinksMayNotLeadOutOfThePackage)
{
    TempFolder dir("korv-mods-");
    const fs::path pkg = fs::path(dir.path) / "pkg";
    fs::create_directories(pkg / "media");
    dir.write("outside.bin", "x");
    dir.write("pkg/media/inside.bin", "x");
    fs::create_symlink(fs::path(dir.path) / "outside.bin", pkg / "media" / "escape.bin");
    fs::create_symlink("inside.bin", pkg / "media" / "alias.bin");
    // The target is resolved from media, so "up" leads to the package folder itself.
    fs::create_symlink("..", pkg / "media" / "up");
    EXPECT_TRUE(mod_path_stays_inside(pkg, pkg / "media" / "inside.bin"));
    EXPECT_TRUE(mod_path_stays_inside(pkg, pkg / "media" / "alias.bin"));
    // A missing file counts as inside. This check answers only where a path leads, and whether the
    // file exists is left to whoever opens it.
    EXPECT_TRUE(mod_path_stays_inside(pkg, pkg / "media" / "missing.bin"));
    EXPECT_FALSE(mod_path_stays_inside(pkg, pkg / "media" / "escape.bin"));
    // Folded as text this would be media/outside.bin, inside the package. On disk "up" leads to
    // pkg and the ".." after it to the folder above, where outside.bin lies, so links must be
    // followed before ".." is applied.
    EXPECT_FALSE(mod_path_stays_inside(pkg, pkg / "media" / "up" / ".." / "outside.bin"));
    // The name pkg2 begins with the same letters as pkg, so comparing the paths as plain text
    // prefixes would wrongly accept it.
    EXPECT_FALSE(mod_path_stays_inside(pkg, fs::path(dir.path) / "pkg2" / "x"));
}

TEST(ModChecks, ReadsWholeFilesUpToTheLimit)
{
    TempFolder dir("korv-mods-");
    // The byte already in the buffer shows that a read replaces the contents and does not append
    // to them.
    std::vector<uint8_t> bytes = {9};
    std::string why;
    EXPECT_TRUE(mod_read_file_limited(dir.write("three.bin", "abc"), bytes, &why));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    // An empty file is a successful read with no bytes, so callers must go by the return value and
    // not by the size.
    EXPECT_TRUE(mod_read_file_limited(dir.write("empty.bin", ""), bytes, &why));
    EXPECT_TRUE(bytes.empty());

    const std::string missing = dir / "missing.bin";
    EXPECT_FALSE(mod_read_file_limited(missing, bytes, &why));
    EXPECT_EQ(why, "cannot open " + missing);
    EXPECT_FALSE(mod_read_file_limited(dir.path, bytes, &why));  // a folder is no file
    EXPECT_EQ(why, "cannot open " + dir.path);
    EXPECT_FALSE(mod_read_file_limited(missing, bytes, nullptr));

    // A sparse file one byte over the limit is refused from its size, before anything is
    // allocated or read. (A file at the limit itself takes the ordinary path above; reading
    // 256 MiB here would cost the suite seconds and a quarter of a gigabyte.)
    const std::string over = dir.write("over.bin", "");
    fs::resize_file(over, MOD_FILE_LIMIT + 1);
    // A fresh vector is needed because the earlier one may still own memory from its reads. Its
    // capacity stays 0 only if nothing was allocated for the refused file.
    std::vector<uint8_t> untouched;
    EXPECT_FALSE(mod_read_file_limited(over, untouched, &why));
    EXPECT_EQ(why, "archive is too large");
    EXPECT_EQ(untouched.capacity(), 0u);
}

TEST(ModChecks, Sha256TextIsLowercaseHex)
{
    EXPECT_EQ(mod_sha256_hex(std::vector<uint8_t>{}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The explicit length of 3 leaves the literal's terminating zero out of the digest.
    EXPECT_EQ(mod_sha256_hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(mod_is_lower_sha256(mod_sha256_hex("abc", 3)));
    EXPECT_FALSE(mod_is_lower_sha256(std::string(64, 'A')));
    EXPECT_FALSE(mod_is_lower_sha256(std::string(63, 'a')));
    EXPECT_FALSE(mod_is_lower_sha256(std::string(65, 'a')));
    // This text and the next are 64 characters long, so only the test of each character can refuse
    // them. The letter g is the first one past the hex digits.
    EXPECT_FALSE(mod_is_lower_sha256(std::string(63, 'a') + " "));
    EXPECT_FALSE(mod_is_lower_sha256(std::string(63, 'a') + "g"));
}

TEST(ModChecks, HexTextToBytes)
{
    std::vector<uint8_t> out;
    ASSERT_TRUE(mod_parse_hex_bytes("de AD_be\tEF", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    // Separators are skipped before digits are paired, so the 0 and the 1 on either side of the
    // line break form the single byte 0x01.
    ASSERT_TRUE(mod_parse_hex_bytes("0\n1\r\v\f", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x01}));
    // Text made only of separators is valid and gives no bytes. The byte left from the call before
    // has to be cleared.
    ASSERT_TRUE(mod_parse_hex_bytes("__", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(mod_parse_hex_bytes("0xdead", out));
    // Three digits leave the last one without a partner, which is an error and not a padded byte.
    EXPECT_FALSE(mod_parse_hex_bytes("abc", out));
    EXPECT_FALSE(mod_parse_hex_bytes("zz", out));
    EXPECT_FALSE(mod_parse_hex_bytes("a-b0", out));
}

TEST(ModChecks, EncodingsByExactName)
{
    struct Row {
        const char* name;
        ModPatchEncoding encoding;
        size_t width;
        uint64_t max;
    };
    // Width is the number of bytes written and max the largest value that fits. They differ for
    // mips_lui_ori_u32, which takes eight bytes but carries only a 32-bit value.
    const Row rows[] = {
        {"u8", MOD_ENCODING_U8, 1, 255},
        {"u16le", MOD_ENCODING_U16LE, 2, 65535},
        {"u32le", MOD_ENCODING_U32LE, 4, 4294967295u},
        {"mips_lui_ori_u32", MOD_ENCODING_MIPS_LUI_ORI_U32, 8, 4294967295u},
    };
    for (const Row& r : rows) {
        ModPatchEncoding e = MOD_ENCODING_U8;
        ASSERT_TRUE(mod_parse_encoding(r.name, &e)) << r.name;
        EXPECT_EQ(e, r.encoding);
        EXPECT_EQ(mod_encoding_width(e), r.width);
        EXPECT_EQ(mod_encoding_max(e), r.max);
    }
    ModPatchEncoding e = MOD_ENCODING_U8;
    // Names have to match exactly: case counts, and "u16" without its byte order is not taken as
    // u16le.
    for (const char* bad : {"U8", "u16", "u16be", "u24", ""}) EXPECT_FALSE(mod_parse_encoding(bad, &e)) << bad;
}
