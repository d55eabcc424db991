// BIOS identity tools: the start decision, folder names, BIOS id text, display names and the
// choice of one BIOS for players who play together.
#include <gtest/gtest.h>

#include "state/bios_identity.h"

namespace {

// Each row feeds six 0/1 flags to the decision and checks its four results one by one, so a wrong
// plan and a wrong warning fail separately.
TEST(BiosIdentity, StartDecision)
{
    struct Case {
        int hle, keep_intro, fast_boot, deliver_anchor, shell_anchor, entry;
        BiosStartDecision want;
    };
    // Kernel calls need `hle` and the DeliverEvent anchor; `hle` without that anchor gives the
    // kernel warning. The boot skip is wanted by `hle` without `keep_intro`, or by `fast_boot`
    // alone, and also needs an entry PC and the shell anchor. Only a missing shell anchor warns:
    // the last row wants the skip through `fast_boot`, knows the entry, lacks the anchor, and gets
    // {0, 0, 0, 1}.
    const Case cases[] = {
        // HLE without the DeliverEvent anchor, intro not kept, entry known, shell anchor: the
        // kernel tier is unavailable and the boot skip on.
        {1, 0, 0, 0, 1, 1, {0, 1, 1, 0}},
        {1, 0, 0, 1, 0, 1, {1, 0, 0, 1}},
        {1, 1, 0, 1, 1, 1, {1, 0, 0, 0}},   // keeping the intro
        {1, 1, 1, 1, 1, 1, {1, 1, 0, 0}},   // ...unless fast boot asks for the skip
        {1, 0, 0, 1, 1, 0, {1, 0, 0, 0}},   // no entry PC: no skip, no warning
        {0, 0, 0, 1, 1, 1, {0, 0, 0, 0}},   // nothing requested: an empty plan
        {0, 0, 0, 0, 0, 1, {0, 0, 0, 0}},
        {0, 0, 1, 0, 0, 1, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const BiosStartDecision d =
            bios_start_decision(c.hle, c.keep_intro, c.fast_boot, c.deliver_anchor, c.shell_anchor, c.entry);
        EXPECT_EQ(d.kernel_calls, c.want.kernel_calls);
        EXPECT_EQ(d.boot_skip, c.want.boot_skip);
        EXPECT_EQ(d.kernel_calls_warning, c.want.kernel_calls_warning);
        EXPECT_EQ(d.boot_skip_warning, c.want.boot_skip_warning);
    }
}

// Each image's states have a folder of their own: the kind and the digest's first 16 digits.
TEST(BiosIdentity, StateFolderCarriesTheImageDigest)
{
    // The leading capital A is the digit that shows the lower-casing.
    const std::string digest = "A3020266a307bb79a2453b0e45321d69786427d8a4b5ad590ece56620b45fbc3";
    const struct {
        int kind;
        const char* sha256;
        const char* want;
    } cases[] = {
        {0, digest.c_str(), "openbios-a3020266a307bb79"},  // lower case whatever the record's case
        {1, digest.c_str(), "scph1001-a3020266a307bb79"},
        {0, "a3020266", "openbios"},                      // no whole digest: the kind alone
        {0, nullptr, "openbios"},
        {0, "g3020266a307bb79a2453b0e45321d69786427d8a4b5ad590ece56620b45fbc3", "openbios"},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so a call that leaves the buffer untouched fails the comparison.
        char out[40] = "x";
        // Falling back to the bare kind still counts as success and returns 1.
        EXPECT_EQ(bios_state_folder(c.kind, c.sha256, out, sizeof out), 1) << c.want;
        EXPECT_STREQ(out, c.want);
    }
    // The full name takes 8 + 1 + 16 characters and a terminator, 26 bytes; eight cannot hold even
    // "openbios" with its terminator.
    char tiny[8];
    EXPECT_EQ(bios_state_folder(0, digest.c_str(), tiny, sizeof tiny), 0);
}

TEST(BiosIdentity, FolderNamesAndIdText)
{
    EXPECT_STREQ(bios_folder_name(0), "openbios");
    EXPECT_STREQ(bios_folder_name(1), "scph1001");
    // An unknown kind gives an empty string, not a null pointer, which EXPECT_STREQ would tell
    // apart.
    EXPECT_STREQ(bios_folder_name(2), "");
    EXPECT_STREQ(bios_folder_name(-1), "");
    char text[16] = "x";
    bios_id_hex(0x12ABCD, text, sizeof text);
    EXPECT_STREQ(text, "0012abcd");
    // Zero means no id, so the digits left by the previous call must be cleared, not replaced by
    // "00000000".
    bios_id_hex(0, text, sizeof text);
    EXPECT_STREQ(text, "");
    bios_id_hex(1, nullptr, 0);  // nothing without a buffer
}

TEST(BiosIdentity, ParseIdText)
{
    struct Case {
        const char* text;
        uint32_t want;
    };
    // Exactly eight hex digits of either case count. Spaces and tabs may lead, but a newline may
    // not; trailing blanks and line ends are dropped. Anything else gives 0, the same value that
    // stands for no id.
    const Case cases[] = {
        {" \t0012abcd\r\n", 0x12ABCD}, {"DEADBEEF", 0xDEADBEEF}, {"deadBEEF ", 0xDEADBEEF},
        {"12abcd", 0},                 {"0012abcd0", 0},         {"0012abcg", 0},
        {"0012 abcd", 0},              {"\n0012abcd", 0},        {"", 0},
        {nullptr, 0},                  {"0012abcd x", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_bios_id_hex(c.text), c.want) << (c.text ? c.text : "(null)");
}

TEST(BiosIdentity, DisplayNames)
{
    char name[32];
    bios_display_name(0x37157331u, name, sizeof name);
    EXPECT_STREQ(name, "SCPH-1001");
    bios_display_name(0xFF3EEB8Cu, name, sizeof name);
    EXPECT_STREQ(name, "SCPH-5500");
    // A CRC without a known model falls back to eight lower-case digits, leading zeros kept.
    bios_display_name(0x00C0FFEEu, name, sizeof name);
    EXPECT_STREQ(name, "BIOS 00c0ffee");
}

// Builds an occupied seat. A `crc` of 0 means no usable dump, so the has-dump flag is derived from
// it: seat(1, 0) becomes {1, 1, 0, 0, 0, 0}.
NetplayBiosSeat seat(uint32_t openbios, uint32_t crc, uint32_t prefer_openbios = 0, uint32_t prefer_dump = 0)
{
    return NetplayBiosSeat{1, openbios, crc != 0, prefer_openbios, crc, prefer_dump};
}

TEST(BiosIdentity, OneBiosForEveryPlayer)
{
    struct Case {
        const char* name;
        std::vector<NetplayBiosSeat> seats;
        NetplayBiosSummary want;
        const char* text;
    };
    // Kind 1 is a dump shared by every present seat, 0 is OpenBIOS or no seats, and 2 is no common
    // BIOS. For kind 2, `first` and `second` are seat indexes: two differing dumps give 0 and 1,
    // while a seat without a dump is named alone, with -1 after it.
    const Case cases[] = {
        {"no seats", {}, {0, 0, -1, -1}, ""},
        {"the same dump", {seat(1, 0x37157331u), seat(1, 0x37157331u)}, {1, 0x37157331u, -1, -1}, ""},
        {"the same dump, both prefer OpenBIOS", {seat(1, 0x37157331u, 1), seat(1, 0x37157331u)}, {0, 0, -1, -1}, ""},
        {"different dumps, both have OpenBIOS", {seat(1, 0x37157331u), seat(1, 0xFF3EEB8Cu)}, {0, 0, -1, -1}, ""},
        {"different dumps, one lacks OpenBIOS",
         {seat(1, 0x37157331u), seat(0, 0xFF3EEB8Cu)},
         {2, 0x37157331u, 0, 1},
         "Players use different BIOS images (SCPH-1001 and SCPH-5500), and not everyone has OpenBIOS. Use the same "
         "BIOS dump."},
        {"a player without a dump",
         {seat(0, 0x37157331u), seat(1, 0)},
         {2, 0x37157331u, 1, -1},
         "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS."},
        {"an absent seat does not count", {seat(1, 0x37157331u), NetplayBiosSeat{}, seat(0, 0x37157331u)},
         {1, 0x37157331u, -1, -1}, ""},
    };
    for (const Case& c : cases) {
        NetplayBiosSummary s;
        netplay_bios_summary(&s, c.seats.data(), int32_t(c.seats.size()));
        EXPECT_EQ(s.kind, c.want.kind) << c.name;
        EXPECT_EQ(s.crc32, c.want.crc32) << c.name;
        EXPECT_EQ(s.first, c.want.first) << c.name;
        EXPECT_EQ(s.second, c.want.second) << c.name;
        char text[200] = "x";
        // The seats are passed again because the summary keeps one CRC, while the message names
        // both models. Kinds 0 and 1 must overwrite the "x" with an empty string.
        netplay_bios_mismatch_text(&s, c.seats.data(), int32_t(c.seats.size()), text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.name;
    }
}

}  // namespace
