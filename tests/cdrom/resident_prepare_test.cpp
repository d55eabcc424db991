// Resident pack preparation over a small disc image read through the mod runtime's disc
// layer: request checks, the key, building with stock and modified files, derive callbacks,
// the cache folder, publication, verification against the disc, refusal of damaged packs,
// memory-only outcomes and pruning, with the counters each outcome adds to.
#include "cdrom/resident_cache.h"
#include "mods/mods.h"
#include "platform/checksum.h"
#include "tests/support/mod_disc_setup.h"

#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>
#include <filesystem>

using namespace fixture;

namespace {

// Seeds 3 and 4 give files of equal length that differ in each byte, which one test uses for a
// digest that cannot match.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 11);
    return v;
}

// A name that is not listed reads as 0, so a counter nothing has added to yet needs no special
// case. Most tests take the value before a call and compare the difference, so earlier totals do
// not matter. The loop also stops at 128 in case the returned count is larger than the arrays.
uint64_t counter(const char* name)
{
    const char* names[128];
    uint64_t totals[128];
    const uint32_t n = mod_counters_read(names, totals, nullptr, 128, nullptr);
    for (uint32_t i = 0; i < n && i < 128; i++)
        if (std::strcmp(names[i], name) == 0) return totals[i];
    return 0;
}

// The SHA-256 of the bytes padded to whole sectors, as lower-case hex.
std::string sector_digest(std::vector<uint8_t> bytes)
{
    // Works on its own copy, so the caller's vector keeps its length: 5000 bytes are hashed as
    // 6144 and 68 as 2048. Expected digests cover whole sectors, padding included.
    bytes.resize((bytes.size() + 2047) / 2048 * 2048, 0);
    uint8_t d[32];
    sha256(bytes.data(), bytes.size(), d);
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += k[b >> 4];
        out += k[b & 15];
    }
    return out;
}

// A mounted disc, a plan fingerprint and a valid request for two files, which each test then
// alters. The request only points at its parts: spec_.entries at entries_, and the entries at the
// text in digest_a_ and digest_b_. An edit to entries_ therefore changes the request at once, and
// the digest strings must stay unchanged while it is in use.
class ResidentPrepare : public ::testing::Test {
protected:
    void SetUp() override
    {
        mod_test_reset();
        // The status list outlives a test, and entry() looks only at its first element, so records
        // of an earlier test must go.
        resident_status_reset();
        a_ = pattern(5000, 3);
        b_ = pattern(68, 9);
        write_disc(false);
        mod_test_use_plan("plan-1");
        digest_a_ = sector_digest(a_);
        digest_b_ = sector_digest(b_);
        // An expected size of 0, as in the second entry, turns the size test off. That entry's
        // path also has a leading slash and lower case, and must still find DATA/B.DAT.
        entries_[0] = {"A.DAT", 5000, digest_a_.c_str()};
        entries_[1] = {"/data/b.dat", 0, digest_b_.c_str()};
        spec_ = {};
        // The record states its own size, and a request with a smaller one is refused.
        spec_.size = sizeof(ResidentSpec);
        spec_.title = "Demo Title";
        spec_.format = "lvl";
        spec_.entries = entries_;
        spec_.count = 2;
    }
    void TearDown() override { mod_test_reset(); }

    // The disc: SYSTEM.CNF, A.DAT and DATA/B.DAT; `shifted` puts another file first, which
    // moves the others to later sectors with the same bytes.
    void write_disc(bool shifted)
    {
        IsoPlan plan;
        plan.files.push_back({"", "SYSTEM.CNF", bytes_of(system_cnf("SLUS_123.45;1"))});
        // The 4096 bytes push A.DAT two sectors on. They also shift file_lbas, which follows the
        // order of this plan: A.DAT is at index 1 without this file and at index 2 with it.
        if (shifted) plan.files.push_back({"", "AAA.DAT", pattern(4096, 1)});
        plan.files.push_back({"", "A.DAT", a_});
        plan.files.push_back({"DATA", "B.DAT", b_});
        write_file(dir_ / "disc.bin", to_raw(build_iso(plan, &layout_), 0, 2));
        disc_path_ = (dir_ / "disc.bin").string();
        mod_test_use_disc(disc_path_.c_str());
    }

    std::string cache() const { return (dir_ / "cache").string(); }
    // Enough for these tests, because preparing again with the same title and format updates the
    // one entry instead of adding another.
    const ResidentStatusEntry* entry() const { return resident_status_at(0); }
    std::vector<std::string> packs_in(const std::string& folder) const
    {
        std::vector<std::string> out;
        std::error_code ec;
        // The error_code form gives an empty list for a folder that does not exist, where the
        // other form would throw. Directory order is not specified, hence the sort.
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir_;
    IsoLayout layout_;
    std::string disc_path_;
    std::vector<uint8_t> a_, b_;
    std::string digest_a_, digest_b_;
    ResidentSpecEntry entries_[2];
    ResidentSpec spec_;
};

} // namespace

TEST_F(ResidentPrepare, InvalidRequestsChangeNothingButTheirCounter)
{
    // Each case spoils one field of a request that is otherwise valid, so the refusal can come
    // only from that field.
    struct Case {
        const char* name;
        void (*change)(ResidentSpec& s, ResidentSpecEntry* e);
    } cases[] = {
        {"title with a full stop", [](ResidentSpec& s, ResidentSpecEntry*) { s.title = "a.b"; }},
        {"title with a slash", [](ResidentSpec& s, ResidentSpecEntry*) { s.title = "a/b"; }},
        {"title with a backslash", [](ResidentSpec& s, ResidentSpecEntry*) { s.title = "a\\b"; }},
        {"title with a colon", [](ResidentSpec& s, ResidentSpecEntry*) { s.title = "c:"; }},
        {"empty title", [](ResidentSpec& s, ResidentSpecEntry*) { s.title = ""; }},
        {"format with a space", [](ResidentSpec& s, ResidentSpecEntry*) { s.format = "a b"; }},
        {"null format", [](ResidentSpec& s, ResidentSpecEntry*) { s.format = nullptr; }},
        {"short record", [](ResidentSpec& s, ResidentSpecEntry*) { s.size = 71; }},
        {"no entries", [](ResidentSpec& s, ResidentSpecEntry*) { s.entries = nullptr; }},
        {"count 0", [](ResidentSpec& s, ResidentSpecEntry*) { s.count = 0; }},
        {"strict 2", [](ResidentSpec& s, ResidentSpecEntry*) { s.strict = 2; }},
        {"empty path", [](ResidentSpec&, ResidentSpecEntry* e) { e[1].path = ""; }},
        {"digest of 63 digits",
         [](ResidentSpec&, ResidentSpecEntry* e) { e[0].expected_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde"; }},
    };
    for (const Case& c : cases) {
        ResidentSpec spec = spec_;
        ResidentSpecEntry entries[2] = {entries_[0], entries_[1]};
        // The copied spec still points at the fixture's entries; without this line a change to
        // `entries` would not reach the request and the fixture's own would be used.
        spec.entries = entries;
        c.change(spec, entries);
        const uint64_t before = counter("resident.invalid_spec");
        EXPECT_EQ(resident_prepare_pack(&spec), nullptr) << c.name;
        EXPECT_EQ(counter("resident.invalid_spec"), before + 1) << c.name;
        // A refused request gets no status entry, so the counter is the only trace of it.
        EXPECT_EQ(resident_status_count(), 0u) << c.name;
    }
    EXPECT_EQ(resident_prepare_pack(nullptr), nullptr);
    EXPECT_EQ(resident_status_count(), 0u);
    // All refusals came before the disc was touched.
    EXPECT_EQ(mod_test_disc_file_reads(), 0u);
}

TEST_F(ResidentPrepare, PublishesThenVerifiesWithoutReadingTheDisc)
{
    // Names the root folder; the pack then goes to a subfolder with the title's name.
    ScopedEnv env("PSX_RESIDENT_CACHE", cache().c_str());
    const uint64_t prepared = counter("resident.prepared"), verified = counter("resident.verified");
    ResidentPack* pack = resident_prepare_pack(&spec_);
    ASSERT_NE(pack, nullptr) << entry()->error;
    EXPECT_EQ(entry()->state, "prepared");
    EXPECT_EQ(entry()->error, "");
    EXPECT_EQ(counter("resident.prepared"), prepared + 1);
    // One read for each entry of the request.
    EXPECT_EQ(mod_test_disc_file_reads(), 2u);

    uint8_t key[32];
    // The key is worked out here from the request and the plan's fingerprint, so the test can
    // foretell the file name. The name takes the first 16 of the 32 key bytes, as 32 hex digits
    // after "lvl-".
    resident_spec_key(spec_, "plan-1", key);
    static const char k[] = "0123456789abcdef";
    std::string name = "lvl-";
    for (int i = 0; i < 16; i++) name += std::string{k[key[i] >> 4], k[key[i] & 15]};
    name += ".pack";
    EXPECT_EQ(entry()->path, cache() + "/Demo Title/" + name);
    // Exactly one file in the folder also means that no temporary one was left beside it.
    EXPECT_EQ(packs_in(cache() + "/Demo Title"), std::vector<std::string>{name});

    // The pack serves the files' sectors by LBA, as the disc holds them.
    EXPECT_EQ(resident_pack_modified_count(pack), 0u);
    // File indices follow the order of the request and not of the disc, where SYSTEM.CNF comes
    // first.
    uint32_t file = 9;
    const uint8_t* a = resident_pack_lba_data(pack, layout_.file_lbas[1], 4096, &file);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(file, 0u);
    EXPECT_EQ(std::memcmp(a, a_.data(), 4096), 0);
    // The third sector of A.DAT holds its last 904 bytes; the rest of the sector is padding and is
    // not compared.
    const uint8_t* a2 = resident_pack_lba_data(pack, layout_.file_lbas[1] + 2, 2048, &file);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(std::memcmp(a2, a_.data() + 4096, 5000 - 4096), 0);
    const uint8_t* b = resident_pack_lba_data(pack, layout_.file_lbas[2], 68, &file);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(file, 1u);
    EXPECT_EQ(std::memcmp(b, b_.data(), 68), 0);

    // The next run finds the published pack and reads nothing from the disc.
    const ResidentPack* second = resident_prepare_pack(&spec_);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(entry()->state, "verified");
    EXPECT_EQ(counter("resident.verified"), verified + 1);
    // Still the 2 reads of the first run: the pack was accepted without reading the files again.
    EXPECT_EQ(mod_test_disc_file_reads(), 2u);
    EXPECT_EQ(resident_status_count(), 1u);
    // The two padded files, 6144 + 2048 bytes. Both are multiples of 16, so there is no gap
    // between the blobs.
    EXPECT_EQ(second->data.size(), 6144u + 2048);
}

TEST_F(ResidentPrepare, APackThatNoLongerMatchesIsRejectedAndRebuilt)
{
    ScopedEnv env("PSX_RESIDENT_CACHE", cache().c_str());
    ASSERT_NE(resident_prepare_pack(&spec_), nullptr);
    const std::string path = entry()->path;

    // The directory now gives other sectors for the same files.
    write_disc(true);
    // The request and the plan are unchanged, so the key and the file name are too, and the old
    // pack is found. It is the LBAs recorded in it that no longer agree with the disc.
    const uint64_t rejected = counter("resident.cache_rejected");
    const ResidentPack* moved = resident_prepare_pack(&spec_);
    ASSERT_NE(moved, nullptr) << entry()->error;
    EXPECT_EQ(entry()->state, "prepared");
    EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);
    // AAA.DAT now holds index 1, so index 2 is A.DAT's new place.
    EXPECT_EQ(resident_pack_file_lba(moved, 0), layout_.file_lbas[2]);
    // Two reads for the first build and two more for the rebuild; rejecting the old pack cost
    // none.
    EXPECT_EQ(mod_test_disc_file_reads(), 4u);

    // A damaged file is refused whole and replaced by a good one.
    std::vector<uint8_t> bytes = read_all(path);
    // The last byte of the file lies in the blob data, so the header and the tables stay intact
    // and only a blob digest can notice the change.
    bytes.back() ^= 1;
    write_file(path, bytes);
    ASSERT_NE(resident_prepare_pack(&spec_), nullptr);
    EXPECT_EQ(entry()->state, "prepared");
    EXPECT_EQ(counter("resident.cache_rejected"), rejected + 2);
    // One more run, to show that the rebuilt pack really replaced the damaged file and was not
    // merely used from memory.
    ASSERT_NE(resident_prepare_pack(&spec_), nullptr);
    EXPECT_EQ(entry()->state, "verified");
    EXPECT_TRUE(no_publish_temporaries(cache() + "/Demo Title"));
}

TEST_F(ResidentPrepare, AFailedPublishLeavesTheOldPackWhole)
{
    ScopedEnv env("PSX_RESIDENT_CACHE", cache().c_str());
    ASSERT_NE(resident_prepare_pack(&spec_), nullptr);
    const std::string path = entry()->path;
    std::vector<uint8_t> damaged = read_all(path);
    // Without the damage the next call would accept the published pack and never try to write.
    damaged.back() ^= 1;
    write_file(path, damaged);

    // The rebuilt pack cannot be written whole: it is used from memory, the file stays as it was.
    const uint64_t write_failed = counter("resident.cache_write_failed");
    PlatformFileSizeLimit previous;
    // The pack is over 8 KB, so a limit of 1000 bytes stops the write part of the way. The limit
    // holds for the whole process and is lifted straight after the call, before an assertion could
    // leave the test with it in force.
    ASSERT_EQ(platform_file_size_limit_set(1000, &previous), 0);
    const ResidentPack* pack = resident_prepare_pack(&spec_);
    platform_file_size_limit_restore(previous);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(resident_pack_file_count(pack), 2u);
    // rfind at position 0 tests for a prefix; the rest of the text names the path.
    EXPECT_EQ(entry()->state.rfind("prepared (memory only: cannot write ", 0), 0u) << entry()->state;
    EXPECT_EQ(counter("resident.cache_write_failed"), write_failed + 1);
    // The file on disk is still the damaged one, byte for byte: the new pack never writes into the
    // published file itself.
    EXPECT_EQ(read_all(path), damaged);
    EXPECT_TRUE(no_publish_temporaries(cache() + "/Demo Title"));
}

TEST_F(ResidentPrepare, TheExpectedSizeIsPartOfTheKey)
{
    ScopedEnv env("PSX_RESIDENT_CACHE", cache().c_str());
    ASSERT_NE(resident_prepare_pack(&spec_), nullptr);
    const std::string first = entry()->path;
    // 0 only turns the size test off and the same bytes are read, yet the pack gets another name.
    // "prepared" and not "verified" shows that the first pack was not taken for this request.
    entries_[0].expected_size = 0;
    ASSERT_NE(resident_prepare_pack(&spec_), nullptr);
    EXPECT_NE(entry()->path, first);
    EXPECT_EQ(entry()->state, "prepared");
    // k1 is made with size 0 and k2 with 5000. k1 is then made again with size 5000 but another
    // fingerprint, so each comparison differs in one input only.
    uint8_t k1[32], k2[32];
    resident_spec_key(spec_, "plan-1", k1);
    entries_[0].expected_size = 5000;
    resident_spec_key(spec_, "plan-1", k2);
    EXPECT_NE(std::memcmp(k1, k2, 32), 0);
    resident_spec_key(spec_, "plan-2", k1);
    EXPECT_NE(std::memcmp(k1, k2, 32), 0);
}

TEST_F(ResidentPrepare, StockAndModifiedFilesInBothModes)
{
    mod_test_use_plan(nullptr);  // memory only: no folder needed
    std::string upper = digest_a_;
    // The cast is needed because toupper is undefined for a negative char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string other = sector_digest(pattern(5000, 4));
    // A.DAT counts as stock when its digest matches and its size matches or is not tested.
    // Otherwise it is modified, which strict mode refuses if a digest was given: 4999 in lenient
    // mode passes with stock 0. With no digest there is nothing to compare, so the file is never
    // stock and passes even in strict mode. Hex digits are compared as text, so upper case does
    // not match.
    struct Case {
        const char* name;
        const char* digest;  // of A.DAT
        uint32_t size;       // expected size of A.DAT
        uint32_t strict;
        bool ok;
        uint32_t stock;
    } cases[] = {
        {"matching", digest_a_.c_str(), 5000, 1, true, 1},
        {"no size test", digest_a_.c_str(), 0, 1, true, 1},
        {"other size", digest_a_.c_str(), 4999, 0, true, 0},
        {"other digest, lenient", other.c_str(), 5000, 0, true, 0},
        {"other digest, strict", other.c_str(), 5000, 1, false, 0},
        {"upper-case digits, strict", upper.c_str(), 5000, 1, false, 0},
        {"no digest, lenient", nullptr, 5000, 0, true, 0},
        {"no digest, strict", nullptr, 5000, 1, true, 0},
    };
    for (const Case& c : cases) {
        entries_[0].expected_sha256 = c.digest;
        entries_[0].expected_size = c.size;
        spec_.strict = c.strict;
        const uint64_t failed = counter("resident.prepare_failed");
        const ResidentPack* pack = resident_prepare_pack(&spec_);
        EXPECT_EQ(pack != nullptr, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(entry()->state, "failed") << c.name;
            EXPECT_EQ(entry()->error, "A.DAT: differs from the original disc") << c.name;
            EXPECT_EQ(counter("resident.prepare_failed"), failed + 1) << c.name;
            continue;
        }
        EXPECT_EQ(entry()->state, "prepared (uncached: no mod plan)") << c.name;
        EXPECT_EQ(entry()->path, "") << c.name;
        EXPECT_EQ(resident_pack_file_is_stock(pack, 0), c.stock) << c.name;
        EXPECT_EQ(resident_pack_file_is_stock(pack, 1), 1u) << c.name;
        // B.DAT stays stock in each case, so the modified count is 1 - 1 = 0 or 1 - 0 = 1 from
        // A.DAT alone.
        EXPECT_EQ(resident_pack_modified_count(pack), 1 - c.stock) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(cache()));
}

namespace {

// Derive callbacks: one blob per file (its first 16 bytes), a failure with and without a
// message, and a blob for the wrong file.
int derive_head(ResidentPackBuilder* b, uint32_t file, const uint8_t* bytes, uint32_t, uint32_t stock, void* user)
{
    // Counts its calls through the user pointer and puts the stock flag into tag byte 4, so the
    // test can see what was passed in. Taking 16 bytes needs no length check, since both files are
    // longer.
    ++*static_cast<int*>(user);
    const uint8_t tag[16] = {'h', 'e', 'a', 'd', uint8_t(stock)};
    return resident_pack_add_derived(b, file, 1, tag, bytes, 16);
}
// Returning 0 without setting an error leaves the text to the caller, which then names the file
// itself.
int derive_fail(ResidentPackBuilder*, uint32_t, const uint8_t*, uint32_t, uint32_t, void*) { return 0; }
int derive_fail_with_text(ResidentPackBuilder* b, uint32_t, const uint8_t*, uint32_t, uint32_t, void*)
{
    b->error = "no levels in this file";
    return 0;
}
// Names the other of the two files. The index is in range, so adding the blob succeeds, and the
// preparation must notice for itself that the record is not for the file being derived.
int derive_other_file(ResidentPackBuilder* b, uint32_t file, const uint8_t* bytes, uint32_t, uint32_t, void*)
{
    return resident_pack_add_derived(b, file == 0 ? 1 : 0, 1, nullptr, bytes, 4);
}

} // namespace

TEST_F(ResidentPrepare, DeriveCallbacks)
{
    // Without a plan nothing is cached, so each call below builds anew and runs its callback.
    mod_test_use_plan(nullptr);
    int calls = 0;
    spec_.derive = derive_head;
    spec_.user = &calls;
    const ResidentPack* pack = resident_prepare_pack(&spec_);
    ASSERT_NE(pack, nullptr) << entry()->error;
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(resident_pack_derived_count(pack), 2u);
    uint32_t file = 9, kind = 9, length = 0;
    uint8_t tag[16];
    // Derived records follow the order of the entries, so index 1 belongs to B.DAT.
    const uint8_t* d = resident_pack_derived_data(pack, 1, &file, &kind, tag, &length);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(file, 1u);
    EXPECT_EQ(length, 16u);
    // The stock flag reached the callback, so the comparison with the expected digest is done
    // before the file is derived.
    EXPECT_EQ(tag[4], 1);
    EXPECT_EQ(std::memcmp(d, b_.data(), 16), 0);

    struct Case {
        ResidentDeriveCallback derive;
        const char* error;
    } cases[] = {
        {derive_fail, "A.DAT: derive failed"},
        {derive_fail_with_text, "no levels in this file"},
        {derive_other_file, "A.DAT: derived blob names another file"},
    };
    for (const Case& c : cases) {
        spec_.derive = c.derive;
        EXPECT_EQ(resident_prepare_pack(&spec_), nullptr) << c.error;
        EXPECT_EQ(entry()->state, "failed");
        // A text set by the callback is passed on as it stands, without the file's path in front.
        EXPECT_EQ(entry()->error, c.error);
        // The first call in this test succeeded, so this also shows that a failure does not leave
        // the earlier pack in the status entry.
        EXPECT_EQ(entry()->pack, nullptr);
    }
}

TEST_F(ResidentPrepare, AFileTheDiscLacksFailsThePreparation)
{
    mod_test_use_plan(nullptr);
    // A.DAT can be read without trouble; one missing file is enough to refuse the whole pack.
    entries_[1].path = "NOPE.DAT";
    EXPECT_EQ(resident_prepare_pack(&spec_), nullptr);
    EXPECT_EQ(entry()->state, "failed");
    EXPECT_EQ(entry()->error, "NOPE.DAT: not found on the disc");
    // The limit of 4096 is below A.DAT's 5000 bytes. The first entry already fails, so it is the
    // one the error names.
    spec_.max_file_bytes = 4096;
    entries_[1].path = "A.DAT";
    EXPECT_EQ(resident_prepare_pack(&spec_), nullptr);
    EXPECT_EQ(entry()->error, "A.DAT: unsupported size 5000");
    // An empty path unmounts the disc. The size limit is still set, but the missing disc is
    // reported.
    mod_test_use_disc("");
    EXPECT_EQ(resident_prepare_pack(&spec_), nullptr);
    EXPECT_EQ(entry()->error, "A.DAT: no disc mounted");
}

TEST_F(ResidentPrepare, TheUserCacheFolderWhenNoFolderIsChosen)
{
    const std::string xdg = (dir_ / "xdg").string();
    // An empty value counts as no choice, just like an unset variable.
    ScopedEnv chosen("PSX_RESIDENT_CACHE", "");
    ScopedEnv cache_home("XDG_CACHE_HOME", xdg.c_str());
    ASSERT_NE(resident_prepare_pack(&spec_), nullptr);
    EXPECT_EQ(entry()->state, "prepared");
    // The default place has one folder more than a chosen one: "seamless" stands between the title
    // and the file name.
    EXPECT_EQ(entry()->path.rfind(xdg + "/Demo Title/seamless/lvl-", 0), 0u) << entry()->path;
    EXPECT_TRUE(std::filesystem::exists(entry()->path));
}

TEST_F(ResidentPrepare, MemoryOnlyWhenTheCacheCannotBeWritten)
{
    // A plain file where a folder is needed makes creation fail for each user, whereas a read-only
    // folder would not stop root.
    write_text(dir_ / "plain", "a file, not a folder");
    const uint64_t write_failed = counter("resident.cache_write_failed");
    {
        ScopedEnv chosen("PSX_RESIDENT_CACHE", (dir_ / "plain").c_str());
        const ResidentPack* pack = resident_prepare_pack(&spec_);
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(resident_pack_file_count(pack), 2u);
        EXPECT_EQ(entry()->state.rfind("prepared (memory only: ", 0), 0u) << entry()->state;
        // The status names the place that failed, so a user can tell which setting to change.
        EXPECT_NE(entry()->state.find((dir_ / "plain").string()), std::string::npos) << entry()->state;
        EXPECT_EQ(entry()->state.back(), ')');
        EXPECT_EQ(counter("resident.cache_write_failed"), write_failed + 1);
    }
    {
        // No folder can be formed: neither variable, and a home that cannot hold one.
        ScopedEnv chosen("PSX_RESIDENT_CACHE", nullptr);
        ScopedEnv cache_home("XDG_CACHE_HOME", nullptr);
        // The home lies below a plain file, so no folder can be made there. With no folder there
        // is no path to report, but the outcome still adds to the write-failed counter, now 2
        // above its start.
        ScopedEnv home("HOME", (dir_ / "plain" / "home").c_str());
        ASSERT_NE(resident_prepare_pack(&spec_), nullptr);
        EXPECT_EQ(entry()->state, "prepared (memory only: no cache directory)");
        EXPECT_EQ(entry()->path, "");
        EXPECT_EQ(counter("resident.cache_write_failed"), write_failed + 2);
    }
}

TEST_F(ResidentPrepare, PruningKeepsTheNewestOlderPacksOfTheFormat)
{
    const std::string folder = cache() + "/Demo Title";
    // The folder is made by hand so that older packs are there before the first publication.
    ASSERT_EQ(platform_make_dirs(folder.c_str(), 0700, nullptr), 0);
    namespace fs = std::filesystem;
    const auto now = fs::file_time_type::clock::now();
    const char* older[] = {"lvl-1.pack", "lvl-2.pack", "lvl-3.pack", "lvl-4.pack", "lvl-b-5.pack"};
    // The ages run from 10 hours for lvl-1.pack down to 6 for lvl-b-5.pack. They are set
    // explicitly because files written this close together could share a time stamp.
    for (int i = 0; i < 5; i++) {
        write_text(fs::path(folder) / older[i], "old");
        fs::last_write_time(fs::path(folder) / older[i], now - std::chrono::hours(10 - i));  // lvl-b-5 newest
    }
    // Neither this name nor the next may be pruned: one has another format's prefix and the other
    // is no .pack file.
    write_text(fs::path(folder) / "other-1.pack", "x");
    write_text(fs::path(folder) / "lvl-9.txt", "x");
    write_text(fs::path(folder) / "lvl-0.pack", "the oldest");
    fs::last_write_time(fs::path(folder) / "lvl-0.pack", now - std::chrono::hours(50));

    ScopedEnv env("PSX_RESIDENT_CACHE", cache().c_str());
    ASSERT_NE(resident_prepare_pack(&spec_), nullptr);  // keep 0 = 3
    const std::string own = fs::path(entry()->path).filename().string();
    // The three newest older packs stay, aged 6, 7 and 8 hours; lvl-2, lvl-1 and lvl-0 go.
    // lvl-b-5.pack also begins with "lvl-" and takes one of the three places, while the pack just
    // published does not count.
    std::vector<std::string> expected = {"lvl-3.pack", "lvl-4.pack", "lvl-9.txt", "lvl-b-5.pack", "other-1.pack", own};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(packs_in(folder), expected);

    spec_.keep = 1;
    // Called directly, with the new pack's path as the one to spare. With keep 1 only
    // lvl-b-5.pack, the newest of the older ones, remains beside it.
    resident_prune_packs(entry()->path, "lvl", spec_.keep);
    expected = {"lvl-9.txt", "lvl-b-5.pack", "other-1.pack", own};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(packs_in(folder), expected);
}
