// The shard cache's names, companion files and manifest grammar, the index a scan builds, the
// ABI preflight and the publication path check.
#include "overlay_fixture.h"

#include <cstdlib>

#include <unistd.h>

#include "overlay/overlay.h"
#include "overlay/overlay_internal.h"
#include "platform/files.h"

namespace overlay_test {
namespace {

// The reader under test takes a path, not a string, so each text goes through a file in the
// temporary folder before it is parsed.
class ManifestTest : public OverlayTest {
protected:
    // Reads text as a manifest: the record count (-1 when rejected), the segment, pair id
    // presence and provenance.
    int read(const std::string& text, uint32_t* segment = nullptr, int32_t* has_pair = nullptr,
             ShardProvenance* provenance = nullptr)
    {
        const std::string path = folder->write("m.ranges", text);
        int32_t count = 0, pair = 0;
        uint64_t id = 0;
        uint32_t seg = 0;
        ShardProvenance prov = 0;
        // The outputs are copied to the caller before the null check, so they are set for a
        // rejected text as well. Only the return value tells rejection (-1) from a manifest with
        // records.
        ShardManifestRecord* r = overlay_read_manifest(path.c_str(), &count, &id, &pair, &prov, &seg);
        if (segment) *segment = seg;
        if (has_pair) *has_pair = pair;
        if (provenance) *provenance = prov;
        if (!r) return -1;
        // The record array belongs to the caller and is released with free(). The tests need only
        // the count, so it goes at once.
        std::free(r);
        return count;
    }
};

TEST_F(ManifestTest, ShardNames)
{
    // An accepted name is two groups of exactly eight hex digits joined by an underscore,
    // optionally a third such group, then .so. Hex digits may be in either case, but the suffix
    // must be lower case. The third group is checked for form yet not returned:
    // 00010000_1234abcd_00000001.so still gives 0x10000 and 0x1234ABCD.
    struct {
        const char* name;
        bool ok;
        uint32_t region, second;
    } cases[] = {
        {"00010000_1234ABCD.so", true, 0x10000, 0x1234ABCD},
        {"00010000_1234abcd_00000001.so", true, 0x10000, 0x1234ABCD},
        {"10000_1234abcd.so", false, 0, 0},
        {"00010000-1234abcd.so", false, 0, 0},
        {"00010000_1234ABCD.SO", false, 0, 0},
        {"00010000_1234ABCD.dll", false, 0, 0},
        {"0001000G_1234ABCD.so", false, 0, 0},
        {"00010000_1234abcd_0000000x.so", false, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t region = 0, second = 0;
        EXPECT_EQ(overlay_parse_shard_name(c.name, &region, &second), c.ok) << c.name;
        // The outputs are compared for accepted names only; nothing is expected of them after a
        // refusal.
        if (!c.ok) continue;
        EXPECT_EQ(region, c.region) << c.name;
        EXPECT_EQ(second, c.second) << c.name;
    }
}

TEST_F(ManifestTest, DirectorySegments)
{
    EXPECT_EQ(overlay_dir_segment("/c/x/SEG-KUSEG/a.so"), k_seg_kuseg);
    EXPECT_EQ(overlay_dir_segment("/c/x/seg-kseg1/a.so"), k_seg_kseg1);
    // An unknown segment directory does not fail. It falls back to KSEG0, as does a path with no
    // segment directory at all.
    EXPECT_EQ(overlay_dir_segment("/c/x/seg-kseg2/a.so"), k_seg_kseg0);
    EXPECT_EQ(overlay_dir_segment("/c/x/seg-kseg0/a.so"), k_seg_kseg0);
    EXPECT_EQ(overlay_dir_segment("/c/x/cg18/a.so"), k_seg_kseg0);
    // Paths compare equal regardless of letter case and of which slash separates the parts.
    EXPECT_TRUE(overlay_path_equal("/A/b\\C.so", "/a/B/c.SO"));
}

// One record at 0x80100000 with n ranges of one word, 8 bytes apart.
std::string record_with_ranges(int n)
{
    // The entry lies in the first range, so the number of ranges is the only thing that can reject
    // the record.
    std::string t = "F 80100000 0\n";
    for (int i = 0; i < n; ++i) {
        char b[32];
        // Each range ends 4 bytes before the next begins, so none overlap. With n = 16 the last
        // one starts at 0x80100078.
        std::snprintf(b, sizeof b, "R %08X 4\n", 0x80100000u + 8u * unsigned(i));
        t += b;
    }
    return t;
}

// Each line of the manifest grammar, accepted or rejecting the whole file.
TEST_F(ManifestTest, GrammarCases)
{
    // The smallest accepted manifest: one entry with its CRC and one 8-byte range holding it. Most
    // cases add a line to it or change one field.
    const std::string f = "F 80100000 0\nR 80100000 8\n";
    // The two characters of the prefix and 126 more make 128, the longest accepted line. The limit
    // holds for comment lines too.
    const std::string line128 = "# " + std::string(126, 'x') + "\n";
    // The prefix and 127 more characters make 129 before the line ending, one too many.
    const std::string line129 = "# " + std::string(127, 'x') + "\r\n";
    // An entry must be a word inside its own ranges: a range of 8 bytes at 80100000 holds the
    // words 80100000 and 80100004, so an entry at 80100008 is refused. The 8 MiB case starts in
    // bounds at 807FFFFC, but its 8 bytes end at 80800004, past 80800000. The NUL case passes its
    // length explicitly, since the string would otherwise stop at the zero byte.
    struct {
        const char* name;
        std::string text;
        int count;  // -1: rejected
    } cases[] = {
        {"plain", f, 1},
        {"comments_and_blank_lines", "# hi\n\n  \t\n" + f + "X ignored\n", 1},
        {"lower_case_hex_and_trailing_blanks", "F 80100000 abc  \nR 80100000 8\t\n", 1},
        {"no_record", "# nothing\n", -1},
        {"range_length_zero", "F 80100000 0\nR 80100000 0\n", -1},
        {"seventeenth_range", record_with_ranges(17), -1},
        {"sixteen_ranges", record_with_ranges(16), 1},
        {"range_before_any_record_ignored", "R 80100000 8\n" + f, 1},
        {"kseg1_entry_without_segment_line", "F A0100000 0\nR 80100000 8\n", -1},
        {"kseg1_with_segment_line", "S A0000000\nF A0100000 0\nR 80100000 8\n", 1},
        {"segment_after_record", f + "S A0000000\n", -1},
        {"two_segment_lines", "S 80000000\nS 80000000\n" + f, -1},
        {"bad_segment", "S 80000004\n" + f, -1},
        {"nine_digits", "F 080100000 0\nR 80100000 8\n", -1},
        {"missing_separator", "F 80100000\nR 80100000 8\n", -1},
        {"trailing_garbage", "F 80100000 0 x\nR 80100000 8\n", -1},
        {"two_pair_lines", f + "P 1\nP 2\n", -1},
        {"pair_of_sixteen_digits", f + "P 0123456789ABCDEF\n", 1},
        {"high_bit_byte", f + "# \xC3\xA9\n", -1},
        {"nul_byte", f + std::string("#\0x\n", 4), -1},
        {"line_of_128", f + line128, 1},
        {"line_of_129_before_cr", f + line129, -1},
        {"entry_at_last_word", "F 80100004 0\nR 80100000 8\n", 1},
        {"entry_past_last_word", "F 80100008 0\nR 80100000 8\n", -1},
        {"entries_differing_in_segment_only",
         "S 00000000\nF 00100000 0\nR 80100000 8\nF 00100000 1\nR 80100000 8\n", -1},
        {"range_beyond_8mb", "F 80100000 0\nR 80100000 8\nF 807FFFFC 0\nR 807FFFFC 8\n", -1},
        {"overlapping_ranges_of_last_record", "F 80100000 0\nR 80100000 8\nR 80100004 8\n", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.text), c.count) << c.name;
}

TEST_F(ManifestTest, SegmentPairAndProvenance)
{
    uint32_t segment = 0;
    int32_t pair = 0;
    ShardProvenance prov = 0;
    // The entry is a KUSEG address while its range stays in KSEG0 form: the segment line governs
    // the entries, not the ranges.
    ASSERT_EQ(read("S 00000000\nF 00100000 0\nR 80100000 8\nP 5\n", &segment, &pair, &prov), 1);
    EXPECT_EQ(segment, k_seg_kuseg);
    EXPECT_EQ(pair, 1);
    EXPECT_EQ(prov, 0);
    const std::string hosted = "# korvinale overlay provenance hosted-v1\n";
    const std::string orphan = "# korvinale overlay provenance orphan-v1\n";
    const std::string other = "# korvinale overlay provenance hosted-v2\n";
    const std::string body = "F 80100000 0\nR 80100000 8\n";
    struct {
        std::string head;
        ShardProvenance want;
    } cases[] = {{hosted, 1}, {orphan, 2}, {other, -1}, {hosted + hosted, -1}, {"", 0}};
    // A provenance line never rejects the manifest here. None gives 0, the two known texts give 1
    // and 2, and an unknown or repeated one gives -1, with the record still read each time.
    for (const auto& c : cases) {
        ASSERT_EQ(read(c.head + body, nullptr, nullptr, &prov), 1) << c.head;
        EXPECT_EQ(prov, c.want) << c.head;
    }
}

TEST_F(ManifestTest, RecordChecks)
{
    ShardManifestRecord r{};
    r.entry = 0x80100000u;
    r.valid = 1;
    r.range_count = 1;
    r.range_start[0] = 0x80100000u;
    r.range_len[0] = 8;
    EXPECT_TRUE(overlay_record_valid(&r));
    // Each check starts from a fresh copy of the valid record and changes one field, so an earlier
    // change cannot be what causes a later refusal.
    ShardManifestRecord bad = r;
    bad.range_start[0] = 0x00100000u;  // ranges are written as KSEG0 addresses
    EXPECT_FALSE(overlay_record_valid(&bad));
    bad = r;
    // The physical address is still 0x00100000, inside the range, so it is the segment bits that
    // make this entry invalid.
    bad.entry = 0xC0100000u;
    EXPECT_FALSE(overlay_record_valid(&bad));
    bad = r;
    // Six bytes is not a whole number of instruction words.
    bad.range_len[0] = 6;
    EXPECT_FALSE(overlay_record_valid(&bad));
    bad = r;
    bad.entry = 0x80900000u;  // beyond 8 MiB
    EXPECT_FALSE(overlay_record_valid(&bad));
    bad = r;
    bad.valid = 0;
    EXPECT_FALSE(overlay_record_valid(&bad));
}

// A scan indexes the shard files of the three directories, ignores other names, reads each
// manifest and refuses one whose segment differs from its directory's.
TEST_F(ManifestTest, ScanIndexesTheCacheTree)
{
    const std::vector<Record> code = stub_code();
    const std::string stub = KORV_STUB_SHARD_GOOD;
    install(stub, shard_dir(), "00100000_00000001.so", manifest_text(code));
    install(stub, shard_dir("tcc"), "00100000_00000002_00000003.so", manifest_text({code[0]}));
    // The records have KSEG0 entries but the directory says KUSEG, so this manifest is refused for
    // its place, not its grammar.
    install(stub, shard_dir("gcc", "seg-kuseg"), "00100000_00000004.so", manifest_text(code));  // KSEG0 records
    install(stub, shard_dir(), "not_a_shard.so", "");
    // The folder helper takes paths relative to the temporary folder, so the folder's own path and
    // the slash after it are cut off.
    folder->write(shard_dir().substr(folder->path.size() + 1) + "/00100000_00000005.so.txt", "x");
    init_runtime();
    // The library whose manifest is refused keeps its index entry; the two other names get none.
    ASSERT_EQ(g_ovl_index_count, 3);
    int found = 0;
    for (int i = 0; i < g_ovl_index_count; ++i) {
        const ShardIndexEntry& e = g_ovl_index[i];
        // Entries are told apart by the second number of the file name, so the test does not
        // depend on the order in which the scan lists files.
        if (e.second == 1) {
            EXPECT_EQ(e.backend, k_backend_gcc);
            EXPECT_EQ(e.segment, k_seg_kseg0);
            EXPECT_EQ(e.manifest_count, 2);
            EXPECT_EQ(e.indexed_count, 2);
            EXPECT_TRUE(e.manifest_ok);
            ++found;
        } else if (e.second == 2) {
            EXPECT_EQ(e.backend, k_backend_tcc);
            EXPECT_EQ(e.manifest_count, 1);
            ++found;
        } else if (e.second == 4) {
            EXPECT_EQ(e.segment, k_seg_kuseg);
            EXPECT_FALSE(e.manifest_ok);
            EXPECT_EQ(e.indexed_count, 0);
            ++found;
        }
    }
    EXPECT_EQ(found, 3);
    EXPECT_EQ(overlay_lazy_manifest_count(), 3);
    EXPECT_TRUE(overlay_has_entry(0x80100000u));
    // Entries are looked up by physical address: 0x00100010 finds the record written as
    // 0x80100010. An address inside a range that is not an entry, such as 0x80100004, is not
    // found.
    EXPECT_TRUE(overlay_has_entry(0x00100010u));
    EXPECT_FALSE(overlay_has_entry(0x80100004u));
    // The marker appears once every library in the directory has passed the preflight. Its name
    // carries the ABI tag, here 0x2001E.
    EXPECT_TRUE(folder->exists(shard_dir().substr(folder->path.size() + 1) + "/.abi_0002001e.ok"));
}

// A directory with a stale library (wrong ABI) gets no marker and keeps the file; the other
// library stays indexed.
TEST_F(ManifestTest, AbiPreflightRejectsStaleLibraries)
{
    const std::vector<Record> code = stub_code();
    install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000001.so", manifest_text(code));
    // The stamp is given the ABI 0x2001F to go with this library, instead of the fixture's usual
    // tag.
    install(KORV_STUB_SHARD_WRONG_ABI, shard_dir(), "00100000_00000002.so", manifest_text(code), 0x2001Fu);
    init_runtime();
    const std::string rel = shard_dir().substr(folder->path.size() + 1);
    EXPECT_FALSE(folder->exists(rel + "/.abi_0002001e.ok"));
    EXPECT_TRUE(folder->exists(rel + "/00100000_00000002.so"));
    ASSERT_EQ(g_ovl_index_count, 1);
    EXPECT_EQ(g_ovl_index[0].second, 1u);
    EXPECT_STREQ(overlay_last_message(),
                 ("abi preflight: rejected 1 stale DLL(s), kept 1 in " + shard_dir()).c_str());
}

// An empty index with shards under another configuration's directory names both directories.
TEST_F(ManifestTest, HashMismatchIsReported)
{
    // Only the gc part of the directory name, the configuration hash, differs from what
    // shard_dir() builds: 00000001 against 12345678.
    const std::string other = root + "/" + k_game_id + "/gcc/linux-x64/cg18_0bea7895_gc00000001_f2";
    install(KORV_STUB_SHARD_GOOD, other, "00100000_00000001.so", manifest_text(stub_code()));
    init_runtime();
    EXPECT_EQ(g_ovl_index_count, 0);
    const std::string msg = overlay_last_message();
    EXPECT_NE(msg.find("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg18_0bea7895_gc12345678_f2 but "
                       "shards exist under gcc/cg18_0bea7895_gc00000001_f2."),
              std::string::npos)
        << msg;
}

TEST_F(ManifestTest, PublicationPaths)
{
    // The libraries are installed after the scan, so the path check has to work for files the
    // index has not seen.
    init_runtime();
    const std::vector<Record> code = stub_code();
    const std::string lib = install(KORV_STUB_SHARD_GOOD, shard_dir(), "00100000_00000001.so", manifest_text(code));
    std::string canonical;
    EXPECT_TRUE(overlay_publication_path_ok(lib.c_str(), &canonical));
    // The file name is 20 characters long (8 + 1 + 8 + 3). Only this tail is compared, because
    // resolving links may change the directories before it.
    EXPECT_EQ(canonical.substr(canonical.size() - 20), "00100000_00000001.so");
    // The name is a valid shard name, so its place outside the cache root is the only ground for
    // refusal.
    const std::string outside = folder->write("00100000_00000001.so", "x");
    EXPECT_FALSE(overlay_publication_path_ok(outside.c_str(), &canonical));
    // The reverse case: the place is right and the name is not.
    const std::string badname = install(KORV_STUB_SHARD_GOOD, shard_dir(), "shard.so", "");
    EXPECT_FALSE(overlay_publication_path_ok(badname.c_str(), &canonical));
    // A link inside the cache to a file outside it resolves outside: refused.
    const std::string link = shard_dir() + "/00100000_00000009.so";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    EXPECT_FALSE(overlay_publication_path_ok(link.c_str(), &canonical));
    EXPECT_FALSE(overlay_publication_path_ok("", &canonical));
}

}  // namespace
}  // namespace overlay_test
