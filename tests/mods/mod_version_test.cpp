// Package ids, semantic versions, their order, version ranges and channels.
#include "mods/mod_package.h"

#include <gtest/gtest.h>

#include <string>

using namespace KorvinaleV4;

// The rows fix the edges of the rule: 1 to 96 characters, lower case only, no dot at either end
// though dots may repeat inside, and no spaces, slashes or bytes beyond ASCII.
TEST(ModId, FollowsTheIdentifierRule)
{
    struct Row {
        std::string text;
        bool valid;
    };
    const Row rows[] = {
        {"a", true},          {"my-mod.v2_x", true}, {"a..b", true},  {"-x", true},
        {std::string(96, 'a'), true},               {"", false},     {"My-Mod", false},
        {".x", false},        {"x.", false},         {std::string(97, 'a'), false},
        {"has space", false}, {"caf\xc3\xa9", false}, {"a/b", false},
    };
    for (const Row& r : rows) EXPECT_EQ(mod_is_valid_id(r.text), r.valid) << '"' << r.text << '"';
}

TEST(ModSemver, ParsesVersionTexts)
{
    struct Row {
        const char* text;
        bool valid;
        int64_t major, minor, patch;
        const char* prerelease;
    };
    // Exactly three numbers are needed, each within int64_t: 9223372036854775807 passes and one
    // more fails. One trailing dot is tolerated, two are not. A "+" is accepted only inside the
    // pre-release text, which keeps it: "1.2.3-rc.1+build.5" yields "rc.1+build.5", while
    // "1.2.3+build" is invalid.
    const Row rows[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"0.0.0", true, 0, 0, 0, ""},
        {"01.2.3", true, 1, 2, 3, ""},
        {"1.2.3-rc.1+build.5", true, 1, 2, 3, "rc.1+build.5"},
        {"1.2.3.", true, 1, 2, 3, ""},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3-a-b", true, 1, 2, 3, "a-b"},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3+build", false, 0, 0, 0, ""},
        {"1.-2.3", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"1.2.3 ", false, 0, 0, 0, ""},
        {"1.2.3..", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},
        {"99999999999999999999.0.0", false, 0, 0, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const SemanticVersion v = mod_parse_semver(r.text);
        EXPECT_EQ(v.valid, r.valid);
        // The numbers of an invalid version are not part of the contract, so the zeros in those
        // rows are only fillers.
        if (!r.valid) continue;
        EXPECT_EQ(v.major, r.major);
        EXPECT_EQ(v.minor, r.minor);
        EXPECT_EQ(v.patch, r.patch);
        EXPECT_EQ(v.prerelease, r.prerelease);
    }
}

TEST(ModSemver, ComparesVersions)
{
    struct Row {
        const char* a;
        const char* b;
        int order;  // -1, 0, 1
    };
    // Two valid versions compare by their numbers, then by pre-release. If either text is invalid,
    // both are compared as plain text: "1.0" is a prefix of "1.0.0" and so comes first.
    const Row rows[] = {
        {"1.2.3", "1.2.3", 0},
        {"1.2.3.", "1.2.3", 0},            // the tolerated trailing dot
        {"1.2.3-", "1.2.3", 0},            // a lone hyphen: empty pre-release
        {"01.2.3", "1.2.3", 0},
        {"1.2.3-beta", "1.2.3", -1},       // a pre-release before its release
        {"1.10.0", "1.9.0", 1},            // numbers, not text
        {"2.0.0", "10.0.0", -1},
        {"1.2.3-rc.10", "1.2.3-rc.2", -1}, // pre-releases byte by byte, not split at dots
        {"1.2.3-rc", "1.2.3-rc.1", -1},    // a proper prefix first
        {"1.2.3-\xff", "1.2.3-a", 1},      // unsigned bytes
        {"abc", "1.0.0", 1},               // an invalid text: text order
        {"1.0", "1.0.0", -1},
        {"1.2.3.4", "1.2.3", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        const int c = mod_compare_versions(r.a, r.b);
        // Only the sign of the result counts. A result of 7 becomes 1 - 0 = 1 and a result of -7
        // becomes 0 - 1 = -1.
        EXPECT_EQ((c > 0) - (c < 0), r.order);
        // Swapping the arguments must flip the sign, otherwise sorting versions with this function
        // would be unreliable.
        const int back = mod_compare_versions(r.b, r.a);
        EXPECT_EQ((back > 0) - (back < 0), -r.order);
    }
}

TEST(ModSemver, MatchesVersionRanges)
{
    struct Row {
        const char* version;
        const char* range;
        bool matches;
    };
    // A caret range takes versions from its base up to, but not including, the next major:
    // "^1.2.0" accepts 1.9.9 and refuses 2.0.0. A caret with an invalid base matches nothing, not
    // even the same text. In the rows with a space after ">=" the bound begins with byte 0x20, so
    // "!" (0x21) lies above it and 0x1f below.
    const Row rows[] = {
        {"1.2.3", "", true},
        {"anything", "*", true},
        {"1.2.3", "**", false},
        {"**", "**", true},
        {"1.2.3", "1.2.3", true},
        {"01.2.3", "1.2.3", false},        // exact text, not value
        {"1.2.0", "^1.2.0", true},
        {"1.9.9", "^1.2.0", true},
        {"1.1.9", "^1.2.0", false},
        {"2.0.0", "^1.2.0", false},
        {"0.9.0", "^0.2.0", true},         // major 0 is not special
        {"1.0.0", "^x", false},
        {"x", "^x", false},
        {"1.0.0", ">=1.0.0", true},
        {"0.9.9", ">=1.0.0", false},
        {"1.0.0", "<=1.0.0", true},
        {"1.0.1", "<=1.0.0", false},
        {"1.0.1", ">1.0.0", true},
        {"1.0.0", ">1.0.0", false},
        {"1.0.0-rc", "<1.0.0", true},
        {"1.0.0", "<1.0.0", false},
        {"1.0.0", ">= 1.0.0", true},       // " 1.0.0" is no version: text order, "1" after " "
        {"0.0.1", ">= 1.0.0", true},
        {"!", ">= 1.0.0", true},
        {"\x1f", ">= 1.0.0", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(mod_version_matches(r.version, r.range), r.matches) << r.version << " in " << r.range;
    }
}

TEST(ModChannel, NamesAndParsesTheThreeChannels)
{
    const ModChannel all[] = {MOD_CHANNEL_STABLE, MOD_CHANNEL_EXPERIMENTAL, MOD_CHANNEL_DEVELOPER};
    for (ModChannel c : all) {
        // Each name must parse back to the channel it came from, so the two functions have to
        // change together.
        ModChannel back = MOD_CHANNEL_STABLE;
        ASSERT_TRUE(mod_parse_channel(mod_channel_name(c), &back));
        EXPECT_EQ(back, c);
    }
    EXPECT_STREQ(mod_channel_name(MOD_CHANNEL_DEVELOPER), "developer");
    // Starts at a value none of the refused names could stand for, so the last check shows that a
    // failed parse leaves the output alone. Names are case-sensitive.
    ModChannel out = MOD_CHANNEL_DEVELOPER;
    EXPECT_FALSE(mod_parse_channel("Stable", &out));
    EXPECT_FALSE(mod_parse_channel("beta", &out));
    EXPECT_FALSE(mod_parse_channel("", &out));
    EXPECT_EQ(out, MOD_CHANNEL_DEVELOPER);
}
