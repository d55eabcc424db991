// The resident pack: blob de-duplication and alignment, the size limit, derived records, the
// LBA lookup, and the ".pack" file's round trip and refusals (from memory and from a file).
#include "cdrom/resident_pack.h"
#include "platform/checksum.h"

#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace fixture;

namespace {

// Equal length and seed give equal bytes, which the pack stores once; another seed changes each
// byte, so such blobs stay apart. pattern(n, 1) begins 1, 14, 27.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13);
    return v;
}

// A pack with the builder that fills it. The builder keeps a pointer to this object's own pack, so
// a copied Built would have a builder that still points at its source; after sample_pack returns,
// the tests read only `pack`. file_count is announced up front and need not equal the number of
// records in pack.files.
struct Built {
    ResidentPack pack;
    ResidentPackBuilder builder;
    explicit Built(uint32_t file_count)
    {
        builder.pack = &pack;
        builder.file_count = file_count;
    }
    // A file record at lba over the given bytes (their length padded to whole sectors).
    void add_file(uint32_t lba, const std::vector<uint8_t>& bytes, uint32_t stock)
    {
        std::vector<uint8_t> padded = bytes;
        // Rounds up to whole sectors: 5000 becomes 7047 / 2048 = 3 sectors, 6144 bytes, while 2048
        // stays 2048. The blob and its digest cover the zero padding too; the record keeps both
        // sizes.
        padded.resize((bytes.size() + 2047) / 2048 * 2048, 0);
        const uint32_t blob = resident_pack_add_blob(&builder, padded.data(), uint32_t(padded.size()));
        pack.files.push_back({lba, uint32_t(bytes.size()), uint32_t(padded.size()), stock, blob});
    }
};

// Turns a label into 32 key bytes; the tests need only a fixed value that the reader can be asked
// for again.
void key_of(const char* text, uint8_t key[32]) { sha256(text, std::strlen(text), key); }

// The head ends with the table digest, and the blob data follows it directly, with no gap.
std::vector<uint8_t> pack_file(const ResidentPack& pack, const uint8_t key[32])
{
    std::vector<uint8_t> out = resident_pack_serialize_head(pack, key);
    out.insert(out.end(), pack.data.begin(), pack.data.end());
    return out;
}

// Two files (one a copy of the other's bytes) and a derived blob, finished.
Built sample_pack()
{
    Built b(3);
    // The LBAs are added out of order, 30, 24, 40, so that a file's index differs from its place
    // on the disc. The second file is the only one not marked stock, which makes the modified
    // count 1.
    b.add_file(30, pattern(5000, 1), 1);
    b.add_file(24, pattern(2048, 2), 0);
    b.add_file(40, pattern(5000, 1), 1);
    // The remaining 13 bytes are zero; a tag is 16 raw bytes, not a terminated string.
    const uint8_t tag[16] = {'l', 'v', 'l'};
    EXPECT_EQ(resident_pack_add_derived(&b.builder, 1, 9, tag, pattern(100, 3).data(), 100), 1);
    // Must follow the last add_file: records are pushed straight into the vector, so what depends
    // on all of them, such as the LBA order, can be set up only now.
    resident_pack_finish(&b.pack);
    return b;
}

// The file's words are little-endian and are put together byte by byte, so neither the host's byte
// order nor the alignment of `at` matters.
uint32_t get_u32(const std::vector<uint8_t>& f, size_t at)
{
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

void set_u32(std::vector<uint8_t>& f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) f[at + i] = uint8_t(v >> (8 * i));
}

// Rewrites the table digest after a test changed the header or the tables.
void redigest(std::vector<uint8_t>& file)
{
    // The counts are read from the file as it now stands, so call this after the damage. For
    // sample_pack the covered part is 64 + 60 + 28 + 144 = 296 bytes, with the digest at 296 and
    // the data from 328. A case that inflates a count must not call it, because the digest would
    // then be written past the vector's end.
    const uint32_t f = get_u32(file, 12), d = get_u32(file, 16), b = get_u32(file, 20);
    const size_t covered = 64 + 20 * size_t(f) + 28 * size_t(d) + 48 * size_t(b);
    sha256(file.data(), covered, file.data() + covered);
}

} // namespace

TEST(ResidentPack, SameBytesTwiceShareOneBlob)
{
    Built b(1);
    const std::vector<uint8_t> bytes = pattern(40, 5);
    const uint32_t first = resident_pack_add_blob(&b.builder, bytes.data(), 40);
    const size_t size = b.pack.data.size();
    EXPECT_EQ(resident_pack_add_blob(&b.builder, bytes.data(), 40), first);
    // An unchanged size shows that a repeated blob adds nothing at all, not even the padding from
    // 40 to 48.
    EXPECT_EQ(b.pack.data.size(), size);
    EXPECT_EQ(b.pack.blobs.size(), 1u);
}

TEST(ResidentPack, BlobsStartAtMultiplesOf16WithZeroGaps)
{
    Built b(1);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    const uint8_t one[1] = {9};
    EXPECT_EQ(resident_pack_add_blob(&b.builder, five, 5), 0u);
    EXPECT_EQ(resident_pack_add_blob(&b.builder, one, 1), 1u);
    // Bytes 0 to 4 hold the first blob and 5 to 15 the gap. Padding goes in front of the next blob
    // and not behind the last one, so the data ends at 17 and not at 32.
    ASSERT_EQ(b.pack.blobs[1].offset, 16u);
    ASSERT_EQ(b.pack.data.size(), 17u);
    for (size_t i = 5; i < 16; i++) EXPECT_EQ(b.pack.data[i], 0) << i;
    EXPECT_EQ(b.pack.data[16], 9);
    uint8_t digest[32];
    sha256(one, 1, digest);
    EXPECT_EQ(std::memcmp(b.pack.blobs[1].sha256, digest, 32), 0);
}

TEST(ResidentPack, TheDataMayEndAtExactly2GiB)
{
    // Only the placement arithmetic runs here, so nothing near 2 GiB is allocated. The start is
    // rounded up to 16 and the end may be 0x80000000 but no more: 0x7FFFFFF0 + 16 just fits, and +
    // 17 does not. From 0x7FFFFFF1 the start rounds to the limit itself, where only an empty blob
    // has room.
    struct Case {
        uint64_t data_size;
        uint32_t length;
        bool fits;
        uint64_t offset;
    } cases[] = {
        {0x7FFFFFF0ull, 16, true, 0x7FFFFFF0ull},
        {0x7FFFFFF0ull, 17, false, 0},
        {0x7FFFFFE1ull, 16, true, 0x7FFFFFF0ull},  // padded up to 16 first
        {0x7FFFFFF1ull, 0, true, 0x80000000ull},
        {0x7FFFFFF1ull, 1, false, 0},
        {0, 0x80000000u, true, 0},
    };
    for (const Case& c : cases) {
        uint64_t offset = 0;
        EXPECT_EQ(resident_pack_blob_place(c.data_size, c.length, &offset), c.fits) << c.data_size << "+" << c.length;
        // A refused placement promises nothing about the offset, so it is compared only on
        // success.
        if (c.fits) {
            EXPECT_EQ(offset, c.offset);
        }
    }
}

TEST(ResidentPack, DerivedRecordsAndTheirRefusals)
{
    Built b(2);
    const uint8_t bytes[3] = {7, 8, 9};
    // File 1 is accepted although no file record exists yet: the index is checked against the
    // builder's file_count of 2. The null tag is stored as 16 zero bytes.
    EXPECT_EQ(resident_pack_add_derived(&b.builder, 1, 4, nullptr, bytes, 3), 1);
    ASSERT_EQ(b.pack.derived.size(), 1u);
    const uint8_t zero[16] = {};
    EXPECT_EQ(std::memcmp(b.pack.derived[0].tag, zero, 16), 0);

    EXPECT_EQ(resident_pack_add_derived(&b.builder, 2, 4, nullptr, bytes, 3), 0);  // file index = count
    EXPECT_EQ(resident_pack_add_derived(nullptr, 0, 4, nullptr, bytes, 3), 0);
    EXPECT_EQ(resident_pack_add_derived(&b.builder, 0, 4, nullptr, nullptr, 3), 0);
    EXPECT_EQ(b.pack.derived.size(), 1u);
    // The refusals came before anything was stored; otherwise a blob that no record names would
    // remain in the pack.
    EXPECT_EQ(b.pack.blobs.size(), 1u);
    EXPECT_EQ(resident_pack_add_derived(&b.builder, 0, 5, nullptr, nullptr, 0), 1);  // an empty blob

    // The 99s are values the record does not hold, so an output that was not written would show
    // up.
    uint32_t file = 99, kind = 99, length = 99;
    uint8_t tag[16];
    const uint8_t* p = resident_pack_derived_data(&b.pack, 0, &file, &kind, tag, &length);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(file, 1u);
    EXPECT_EQ(kind, 4u);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(p, bytes, 3), 0);
    // Index 2 equals the count, since records 0 and 1 exist, and is the first one out of range.
    EXPECT_EQ(resident_pack_derived_data(&b.pack, 2, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(resident_pack_derived_count(&b.pack), 2u);
}

TEST(ResidentPack, AccessorsAnswerNothingForNullPacksAndBadIndices)
{
    const Built b = sample_pack();
    EXPECT_EQ(resident_pack_file_count(nullptr), 0u);
    EXPECT_EQ(resident_pack_file_data(nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(resident_pack_file_data(&b.pack, 3, nullptr, nullptr), nullptr);
    // A bad index answers 0 here, which is also a possible LBA, and 0 for stock, which also means
    // modified. A caller must compare the index with the count first.
    EXPECT_EQ(resident_pack_file_lba(&b.pack, 3), 0u);
    EXPECT_EQ(resident_pack_file_is_stock(&b.pack, 3), 0u);
    EXPECT_EQ(resident_pack_modified_count(nullptr), 0u);
    EXPECT_EQ(resident_pack_lba_data(nullptr, 30, 1, nullptr), nullptr);
    EXPECT_EQ(resident_pack_derived_count(nullptr), 0u);

    EXPECT_EQ(resident_pack_file_count(&b.pack), 3u);
    EXPECT_EQ(resident_pack_modified_count(&b.pack), 1u);
    EXPECT_EQ(resident_pack_file_lba(&b.pack, 1), 24u);
    EXPECT_EQ(resident_pack_file_is_stock(&b.pack, 0), 1u);
    uint32_t size = 0, padded = 0;
    const uint8_t* p = resident_pack_file_data(&b.pack, 0, &size, &padded);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 5000u);
    // The byte size is the file's own length; the padded size is what can be read from the blob,
    // whole sectors up to 6144.
    EXPECT_EQ(padded, 6144u);
    EXPECT_EQ(std::memcmp(p, pattern(5000, 1).data(), 5000), 0);
    EXPECT_EQ(b.pack.blobs.size(), 3u);  // files 0 and 2 share their blob
}

TEST(ResidentPack, LbaLookup)
{
    const Built b = sample_pack();  // files at 24 (1 sector), 30 (3 sectors), 40 (3 sectors)
    uint32_t file = 99;
    EXPECT_EQ(resident_pack_lba_data(&b.pack, 23, 1, &file), nullptr);
    // A lookup that finds nothing leaves the output index as it was.
    EXPECT_EQ(file, 99u);

    // LBA 32 is the last of file 0's three sectors, so 6144 - 4096 = 2048 bytes remain. The limit
    // is the padded size and not the byte size of 5000: the zero padding may be read, but a
    // request for 2049 bytes is refused even though other blobs follow in the data.
    const uint8_t* last = resident_pack_lba_data(&b.pack, 32, 2048, &file);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(file, 0u);
    EXPECT_EQ(last, resident_pack_file_data(&b.pack, 0, nullptr, nullptr) + 2 * 2048);
    EXPECT_EQ(resident_pack_lba_data(&b.pack, 32, 2049, &file), nullptr);
    EXPECT_NE(resident_pack_lba_data(&b.pack, 33, 0, &file), nullptr);  // just past the end, nothing asked
    EXPECT_EQ(resident_pack_lba_data(&b.pack, 34, 0, &file), nullptr);  // beyond the file's bytes
    EXPECT_EQ(resident_pack_lba_data(&b.pack, 24, 2048, &file), resident_pack_file_data(&b.pack, 1, nullptr, nullptr));
    EXPECT_EQ(file, 1u);
    // LBA 41 is the second sector of file 2. Its blob is also file 0's, yet the index must be 2,
    // because the lookup goes by the record's LBA and not by the blob.
    ASSERT_NE(resident_pack_lba_data(&b.pack, 41, 4096, &file), nullptr);
    EXPECT_EQ(file, 2u);

    // Two records at one LBA with different bytes. Either may answer; `file` still holds 2 from
    // the lookup above, so a result below 2 proves that it was written.
    Built same(2);
    same.add_file(50, pattern(10, 1), 1);
    same.add_file(50, pattern(10, 2), 1);
    resident_pack_finish(&same.pack);
    ASSERT_NE(resident_pack_lba_data(&same.pack, 50, 2048, &file), nullptr);
    EXPECT_LT(file, 2u);

    // One file was announced but none added, so the search runs over an empty index.
    Built empty(1);
    resident_pack_finish(&empty.pack);
    EXPECT_EQ(resident_pack_lba_data(&empty.pack, 0, 0, &file), nullptr);
}

TEST(ResidentPackFile, RoundTripFromMemoryAndFromAFile)
{
    const Built b = sample_pack();
    uint8_t key[32];
    key_of("round trip", key);
    const std::vector<uint8_t> file = pack_file(b.pack, key);
    // 96 is the 64-byte header and the 32-byte table digest; a file record takes 20 bytes, a
    // derived one 28 and a blob one 48. The blobs take 6144 + 2048 + 100 = 8292 bytes, so the
    // whole file is 328 + 8292 = 8620.
    ASSERT_EQ(file.size(), 96 + 20 * 3 + 28 * 1 + 48 * 3 + b.pack.data.size());
    EXPECT_EQ(std::memcmp(file.data(), "PSXRES01", 8), 0);

    TempDir dir;
    write_file(dir / "a.pack", file);
    ResidentPack from_memory, from_file;
    std::string reason;
    // The file count and the key describe the pack the caller asks for; a pack that is sound but
    // made for another request is refused too.
    ASSERT_TRUE(resident_pack_parse(file.data(), file.size(), 3, key, &from_memory, &reason)) << reason;
    ASSERT_TRUE(resident_pack_read_file((dir / "a.pack").c_str(), 3, key, &from_file, &reason)) << reason;
    for (const ResidentPack* p : {&from_memory, &from_file}) {
        EXPECT_EQ(p->data, b.pack.data);
        ASSERT_EQ(p->files.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            EXPECT_EQ(p->files[i].lba, b.pack.files[i].lba);
            EXPECT_EQ(p->files[i].byte_size, b.pack.files[i].byte_size);
            EXPECT_EQ(p->files[i].stock, b.pack.files[i].stock);
            EXPECT_EQ(p->files[i].blob, b.pack.files[i].blob);
        }
        ASSERT_EQ(p->derived.size(), 1u);
        EXPECT_EQ(std::memcmp(p->derived[0].tag, b.pack.derived[0].tag, 16), 0);
        // The size above has no term for the LBA index, so each reader must build it again from
        // the file records.
        EXPECT_EQ(p->lba_index, b.pack.lba_index);
        EXPECT_EQ(p->modified_count, 1u);
    }
}

TEST(ResidentPackFile, EveryDamageRefusesTheWholeFile)
{
    const Built b = sample_pack();
    uint8_t key[32];
    key_of("refusals", key);
    const std::vector<uint8_t> good = pack_file(b.pack, key);
    // Starts of the three tables: the files follow the header, 3 * 20 = 60 bytes on come the
    // derived records, and 1 * 28 bytes later the blobs.
    const size_t files_at = 64, derived_at = 64 + 60, blobs_at = 64 + 60 + 28;

    using Damage = std::function<void(std::vector<uint8_t>&)>;
    // Each case breaks one thing and names the check that must catch it. Damage inside the tables
    // calls redigest, or the table digest would refuse the file before the intended check; "table
    // byte" leaves it out to reach just that refusal. The header cases need no new digest, as
    // their own reasons are reported first.
    struct Case {
        const char* name;
        Damage damage;
        uint32_t file_count;  // of the request
        const char* reason;   // null: accepted
    } cases[] = {
        {"untouched", [](std::vector<uint8_t>&) {}, 3, nullptr},
        {"63 bytes", [](std::vector<uint8_t>& f) { f.resize(63); }, 3, "file size out of range"},
        {"one byte more", [](std::vector<uint8_t>& f) { f.push_back(0); }, 3, "file size differs from the header"},
        {"one byte less", [](std::vector<uint8_t>& f) { f.pop_back(); }, 3, "file size differs from the header"},
        {"magic", [](std::vector<uint8_t>& f) { f[7] = '2'; }, 3, "bad magic"},
        {"version", [](std::vector<uint8_t>& f) { f[8] = 2; }, 3, "unsupported version"},
        {"request of 2 files", [](std::vector<uint8_t>&) {}, 2, "file count differs from the request"},
        {"key", [](std::vector<uint8_t>& f) { f[24 + 31] ^= 1; }, 3, "key differs from the request"},
        {"tables past the end",
         [](std::vector<uint8_t>& f) {
             // Raises the blob count from 3 to 65535, whose records alone would take over 3 MB.
             f[20] = 0xFF;
             f[21] = 0xFF;
         },
         3, "tables run past the end of the file"},
        {"table byte", [=](std::vector<uint8_t>& f) { f[files_at] ^= 1; }, 3, "table digest mismatch"},
        {"blob outside the data",
         [=](std::vector<uint8_t>& f) {
             // The length sits 8 bytes into a 48-byte blob record. It grows from 100 to 65535, far
             // beyond the 8292 bytes of data.
             f[blobs_at + 48 * 2 + 8] = 0xFF;  // the last blob's length
             f[blobs_at + 48 * 2 + 9] = 0xFF;
             redigest(f);
         },
         3, "blob outside the data"},
        {"file blob out of range",
         [=](std::vector<uint8_t>& f) {
             // The blob index is the fifth word of a file record; 3 is one past the last of the
             // three blobs.
             f[files_at + 16] = 3;
             redigest(f);
         },
         3, "file record names no blob"},
        {"padded size not whole sectors",
         [=](std::vector<uint8_t>& f) {
             // 6144 is 0x1800, so setting its low byte gives 6145, which is no multiple of 2048.
             f[files_at + 8] = 1;
             redigest(f);
         },
         3, "file record sizes disagree"},
        {"byte size 2048 below padded",
         [=](std::vector<uint8_t>& f) {
             // 4096 bytes need only two sectors, so they do not go with a padded size of three.
             // For 6144 the byte size must lie from 4097 to 6144; the next case tries 6145.
             set_u32(f, files_at + 4, 6144 - 2048);
             redigest(f);
         },
         3, "file record sizes disagree"},
        {"byte size above padded",
         [=](std::vector<uint8_t>& f) {
             set_u32(f, files_at + 4, 6145);
             redigest(f);
         },
         3, "file record sizes disagree"},
        {"derived file out of range",
         [=](std::vector<uint8_t>& f) {
             f[derived_at] = 3;
             redigest(f);
         },
         3, "derived record out of range"},
        {"derived blob out of range",
         [=](std::vector<uint8_t>& f) {
             // The blob index follows the file, the kind and the 16-byte tag, 4 + 4 + 16 = 24
             // bytes into the derived record.
             f[derived_at + 24] = 3;
             redigest(f);
         },
         3, "derived record out of range"},
        {"data byte", [](std::vector<uint8_t>& f) { f.back() ^= 0x40; }, 3, "blob digest mismatch"},
        {"reserved word set",
         [=](std::vector<uint8_t>& f) {
             // The word between a blob's length and its digest is ignored by the readers, so a
             // pack that sets it is still accepted.
             f[blobs_at + 12] = 0x5A;
             redigest(f);
         },
         3, nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::vector<uint8_t> file = good;
        c.damage(file);
        write_file(dir / "x.pack", file);
        ResidentPack from_memory, from_file;
        from_memory.modified_count = from_file.modified_count = 77;  // untouched on refusal
        std::string memory_reason, file_reason;
        const bool memory_ok = resident_pack_parse(file.data(), file.size(), c.file_count, key, &from_memory,
                                                   &memory_reason);
        const bool file_ok = resident_pack_read_file((dir / "x.pack").c_str(), c.file_count, key, &from_file,
                                                     &file_reason);
        if (!c.reason) {
            EXPECT_TRUE(memory_ok) << c.name << ": " << memory_reason;
            EXPECT_TRUE(file_ok) << c.name << ": " << file_reason;
            continue;
        }
        EXPECT_FALSE(memory_ok) << c.name;
        EXPECT_FALSE(file_ok) << c.name;
        // Both readers must give the same reason, so the order of their checks has to stay the
        // same as well.
        EXPECT_EQ(memory_reason, c.reason) << c.name;
        EXPECT_EQ(file_reason, c.reason) << c.name;
        EXPECT_EQ(from_memory.modified_count, 77u) << c.name;
        EXPECT_TRUE(from_file.files.empty()) << c.name;
    }
    ResidentPack none;
    std::string reason;
    EXPECT_FALSE(resident_pack_read_file((dir / "missing.pack").c_str(), 3, key, &none, &reason));
    EXPECT_EQ(reason, "cannot open");
}
