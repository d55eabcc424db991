// The save-state image: a round trip restores the whole machine, compression, and every kind
// of damaged image refused before anything is applied (the machine stays as it was).
#include "state_fixture.h"

#include <cstdlib>
#include <functional>

#include "core/bus.h"
#include "core/clock.h"
#include "core/host_window.h"
#include "core/vblank.h"
#include "gpu/gpu_state.h"
#include "state/state_digest.h"
#include "platform/files.h"
#include "state/state_format.h"

namespace {

// Where each chunk of an image sits.
struct ChunkAt {
    // Encoding 0 is a payload stored as it is. Encoding 1 is a 4-byte raw length followed by a
    // zlib stream, which is why the damage cases below skip 16 + 4 bytes to reach the stream.
    uint32_t id, encoding;
    size_t header;  // offset of the 16-byte chunk header
    // Payload bytes as stored, without the header: the next chunk header sits at header + 16 +
    // length.
    uint64_t length;
};

// Copies with memcpy because chunk offsets need not be multiples of four. There is no range check,
// so at + 4 must lie within the image.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Overwrites a field in place, so the image keeps its size. The header fields are magic at 0,
// version at 4, BIOS id at 8, entry at 12, codegen hash at 16, ABI tag at 20, codegen version at
// 24, chunk count at 28 and layout word at 32.
void set_u32(std::vector<uint8_t>* b, size_t at, uint32_t v) { std::memcpy(b->data() + at, &v, 4); }
void set_u64(std::vector<uint8_t>* b, size_t at, uint64_t v) { std::memcpy(b->data() + at, &v, 8); }

// Walks the chunks from the end of the 36-byte image header, for the count stored at offset 28 or
// until no further chunk header fits. Lengths are taken as they stand, so this is for well-formed
// images of at least 32 bytes.
std::vector<ChunkAt> chunks_of(const std::vector<uint8_t>& image)
{
    std::vector<ChunkAt> out;
    size_t at = 36;
    for (uint32_t i = 0; i < u32_at(image, 28) && at + 16 <= image.size(); ++i) {
        uint64_t len;
        std::memcpy(&len, image.data() + at + 8, 8);
        out.push_back({u32_at(image, at), u32_at(image, at + 4), at, len});
        // A 48-byte payload whose header is at 36 puts the next header at 36 + 16 + 48 = 100.
        at += 16 + len;
    }
    return out;
}

// A missing id marks the test as failed but does not stop it; the zeroed result then points at
// offset 0.
ChunkAt find_chunk(const std::vector<uint8_t>& image, uint32_t id)
{
    for (const ChunkAt& c : chunks_of(image))
        if (c.id == id) return c;
    ADD_FAILURE() << "no chunk " << id;
    return {};
}

// The image with chunk `id` replaced by a raw payload.
std::vector<uint8_t> with_chunk(const std::vector<uint8_t>& image, uint32_t id, const std::vector<uint8_t>& payload,
                                uint32_t new_id = 0)
{
    // One chunk takes the place of one, so the count at offset 28 stays right. The tail is copied
    // from behind the old payload, found by its old length, which lets the new payload have any
    // size.
    const ChunkAt c = find_chunk(image, id);
    std::vector<uint8_t> out(image.begin(), image.begin() + long(c.header));
    std::vector<uint8_t> head(16);
    // A new_id of 0 keeps the id. Another value renames the chunk, so that a required one goes
    // missing or an id appears twice.
    std::memcpy(head.data(), &(new_id ? new_id : id), 4);
    // Encoding 0 even where the replaced chunk was compressed, since the payload handed in is raw.
    std::memset(head.data() + 4, 0, 4);
    const uint64_t n = payload.size();
    std::memcpy(head.data() + 8, &n, 8);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), image.begin() + long(c.header + 16 + c.length), image.end());
    return out;
}

// The image without chunk `id` (the chunk count follows).
std::vector<uint8_t> without_chunk(const std::vector<uint8_t>& image, uint32_t id)
{
    const ChunkAt c = find_chunk(image, id);
    std::vector<uint8_t> out(image.begin(), image.begin() + long(c.header));
    out.insert(out.end(), image.begin() + long(c.header + 16 + c.length), image.end());
    // With the old count a reader would look for one more header past the end and report
    // truncation, not the missing chunk.
    set_u32(&out, 28, u32_at(image, 28) - 1);
    return out;
}

// The raw payload of a chunk of a raw image.
std::vector<uint8_t> payload_of(const std::vector<uint8_t>& image, uint32_t id)
{
    // Nothing is inflated here: on a compressed image this would return the length word and the
    // zlib stream instead of the data.
    const ChunkAt c = find_chunk(image, id);
    return std::vector<uint8_t>(image.begin() + long(c.header + 16), image.begin() + long(c.header + 16 + c.length));
}

// Passes the fixed test identity, so a BIOS or entry mismatch can only come from an edited image.
int load(CpuContext* ctx, const std::vector<uint8_t>& image, StateLoadResult* r = nullptr)
{
    return state_load_image(image.data(), image.size(), k_test_bios_id, k_test_entry, ctx, r);
}

using StateFormat = StateMachineTest;

TEST_F(StateFormat, RoundTripRestoresEveryPartOfTheMachine)
{
    // The compressed image is the one loaded back; the raw one is kept for the byte comparison at
    // the end, so both encodings have to describe the same machine.
    const std::vector<uint8_t> saved = compressed();
    const std::vector<uint8_t> before = snapshot();
    StateDigestRecord want;
    state_digest_record(&ctx, &want);
    const CpuContext ctx_before = ctx;

    fill(99);  // RAM, VRAM, sound RAM, registers, interrupt mask, the clock
    StateDigestRecord changed;
    state_digest_record(&ctx, &changed);
    char labels[128];
    // Shows that the second fill really changed the machine. Without this the equality checks
    // after the load could pass on a load that did nothing.
    EXPECT_GT(state_digest_compare(&want, &changed, labels, sizeof labels), 0);
    EXPECT_NE(std::string(labels).find("ram"), std::string::npos) << labels;
    EXPECT_NE(std::string(labels).find("av"), std::string::npos) << labels;

    StateLoadResult r;
    ASSERT_EQ(load(&ctx, saved, &r), 1) << r.reason;
    // Only the leading part of the context that the CPU chunk covers is compared; fields behind it
    // are not part of the saved state.
    EXPECT_EQ(std::memcmp(&ctx, &ctx_before, k_cpu_state_chunk_bytes), 0);
    StateDigestRecord got;
    state_digest_record(&ctx, &got);
    EXPECT_EQ(state_digest_compare(&want, &got, labels, sizeof labels), 0) << labels;
    {
        const std::vector<uint8_t> now = snapshot();
        // Compares inside EXPECT_TRUE so that a failure prints the ids of the differing chunks and
        // not megabytes of bytes.
        EXPECT_TRUE(now == before) << "the loaded machine differs from the saved one: " << differing_chunks(before, now);
    }
}

TEST_F(StateFormat, LargePayloadsAreCompressedAndSmallOnesRaw)
{
    const std::vector<uint8_t> image = compressed();
    ASSERT_GE(image.size(), 36u);
    EXPECT_EQ(u32_at(image, 0), k_state_magic);
    EXPECT_EQ(u32_at(image, 4), 9u);
    EXPECT_EQ(u32_at(image, 8), k_test_bios_id);
    EXPECT_EQ(u32_at(image, 12), k_test_entry);
    EXPECT_EQ(u32_at(image, 32), state_layout_word());
    const std::vector<ChunkAt> chunks = chunks_of(image);
    // chunks_of stops early when a header does not fit, so equal counts show that the header's
    // count matches the chunks really present.
    EXPECT_EQ(chunks.size(), size_t(u32_at(image, 28)));
    std::vector<uint32_t> order;
    for (const ChunkAt& c : chunks) {
        order.push_back(c.id);
        // Ids that appear in neither this list nor the checks below, such as 1 or 3, may use
        // either encoding without failing the test.
        const bool always_raw = c.id == 4 || c.id == 5 || c.id == 6 || c.id == 18 || c.id == 19 || c.id == 20;
        if (always_raw || c.id == 12) {
            EXPECT_EQ(c.encoding, 0u) << "chunk " << c.id;
        }
        if (c.id == 2 || c.id == 8 || c.id == 10) {
            EXPECT_EQ(c.encoding, 1u) << "chunk " << c.id;
        }
    }
    // The order is part of the check: 14 comes after 16, and 21 before 20. These are 19 chunks,
    // which is why a count raised by one is reported as truncated at chunk 20 in the damage cases.
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20}));
    for (const ChunkAt& c : chunks_of(snapshot())) EXPECT_EQ(c.encoding, 0u) << "raw mode, chunk " << c.id;
}

TEST_F(StateFormat, FileIsPublishedWholeAndLoadsBack)
{
    const std::string path = dir.file("slot.pst");
    const std::vector<uint8_t> before = snapshot();
    ASSERT_EQ(state_write_file(&ctx, k_test_bios_id, k_test_entry, path.c_str()), 1);
    EXPECT_TRUE(no_publish_temporaries(dir.path));
    // Changes the machine after the write, so the final comparison can only hold if the load
    // restored it.
    fill(7);
    ASSERT_EQ(state_load_file(path.c_str(), k_test_bios_id, k_test_entry, &ctx, nullptr), 1);
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(StateFormat, FailedWriteKeepsThePreviousFile)
{
    const std::string path = dir.file("slot.pst");
    ASSERT_EQ(state_write_file(&ctx, k_test_bios_id, k_test_entry, path.c_str()), 1);
    const std::string previous = dir.read("slot.pst");
    fill(8);
    PlatformFileSizeLimit old;
    ASSERT_EQ(platform_file_size_limit_set(64 * 1024, &old), 0);
    // The result is kept in a variable so that the size limit is lifted before any check or file
    // read runs.
    const int ok = state_write_file(&ctx, k_test_bios_id, k_test_entry, path.c_str());
    platform_file_size_limit_restore(old);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(dir.read("slot.pst") == previous) << "the previous state must survive a failed write";
    EXPECT_TRUE(no_publish_temporaries(dir.path));
}

// Each damage is refused with a reason before anything is applied.
TEST_F(StateFormat, DamagedImagesAreRefusedAndChangeNothing)
{
    const std::vector<uint8_t> good = compressed();
    const std::vector<uint8_t> raw = snapshot();
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        const char* reason;
    };
    // Each image is built by its lambda only when its turn comes; the lambdas refer to good and
    // raw, which must outlive the loop. The reason is matched as a substring, so it may be just
    // the telling part of the message. 35 bytes is one short of the header, while 36 bytes is a
    // whole header with no chunk 1 behind it.
    const Case cases[] = {
        {"empty", [] { return std::vector<uint8_t>(); }, "missing_or_truncated"},
        {"35 bytes", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 35); }, "missing_or_truncated"},
        {"header only", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 36); }, "truncated at chunk 1"},
        {"cut in the last chunk", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 3); }, "runs past the end"},
        {"cut in the RAM chunk",
         [&] { return std::vector<uint8_t>(good.begin(), good.begin() + long(find_chunk(good, 2).header + 40)); },
         "runs past the end"},
        {"magic and version",
         [&] {
             // Two wrong fields at once: the reason has to list both, separated by a comma.
             auto b = good;
             set_u32(&b, 0, 0x12345678);
             set_u32(&b, 4, 10);
             return b;
         },
         "magic=12345678(want 50535842),version=10(want 7..9)"},
        {"another game", [&] { auto b = good; set_u32(&b, 12, 0x80020000); return b; }, "entry=80020000(want 80010000)"},
        {"another BIOS", [&] { auto b = good; set_u32(&b, 8, 0xDEADBEEF); return b; }, "bios=DEADBEEF(want 1234ABCD)"},
        {"another build", [&] { auto b = good; set_u32(&b, 24, 17); return b; }, "codegen_ver=17(want 18)"},
        {"8 MiB state",
         [&] { auto b = good; set_u32(&b, 32, u32_at(good, 32) ^ k_state_layout_ram_term); return b; },
         "main_ram=8MiB(want 2MiB)"},
        {"other memory layout", [&] { auto b = good; set_u32(&b, 32, 0x11111111); return b; },
         "enhancement_memory_layout_or_execution_profile"},
        {"no chunks", [&] { auto b = good; set_u32(&b, 28, 0); return b; }, "chunk_count=0"},
        {"257 chunks", [&] { auto b = good; set_u32(&b, 28, 257); return b; }, "chunk_count=257"},
        {"more chunks than there are", [&] { auto b = good; set_u32(&b, 28, u32_at(good, 28) + 1); return b; },
         "truncated at chunk 20"},
        {"unknown encoding", [&] { auto b = good; set_u32(&b, find_chunk(good, 3).header + 4, 2); return b; },
         "chunk 3 encoding 2"},
        {"wrong raw length",
         [&] { auto b = good; set_u32(&b, find_chunk(good, 2).header + 16, (2u << 20) + 4); return b; },
         "chunk 2 does not inflate"},
        {"broken zlib stream",
         [&] {
             auto b = good;
             const ChunkAt c = find_chunk(good, 8);
             // Starts 100 bytes into the stream, behind the chunk header and the raw length. XOR
             // with a nonzero value changes all 64 bytes, while the stored lengths stay right, so
             // only inflating can notice the damage.
             for (size_t i = 0; i < 64; ++i) b[c.header + 16 + 4 + 100 + i] ^= 0x5A;
             return b;
         },
         "chunk 8 does not inflate"},
        {"payload length past the end",
         [&] { auto b = good; set_u64(&b, find_chunk(good, 5).header + 8, 1ull << 40); return b; },
         "chunk 5 payload"},
        {"timers of the wrong size", [&] { return with_chunk(good, 5, std::vector<uint8_t>(47)); },
         "chunk 5 size 47 (want 48)"},
        {"GPU registers of the wrong size", [&] { return with_chunk(good, 7, std::vector<uint8_t>(100)); },
         "chunk 7 size 100 (want 288)"},
        {"serial port of an unknown size", [&] { return with_chunk(good, 13, std::vector<uint8_t>(500)); },
         "chunk 13 of 500 bytes refused by its device"},
        {"CD audio count beyond its bytes", [&] { return with_chunk(good, 21, {5, 0, 0, 0, 1, 2, 3, 4}); },
         "chunk 21 of 8 bytes refused by its device"},
        {"entry flag not 0 or 1", [&] { return with_chunk(good, 18, {2, 0, 0, 0}); }, "no entry flag"},
        {"RAM chunk renamed to an unknown id",
         [&] { return with_chunk(good, 2, payload_of(raw, 2), 40); }, "chunk 2 missing"},
        {"two entry flags",
         [&] {
             // Chunk 14 becomes a second 18. That also leaves 14 missing, but the duplicate is
             // what must be reported.
             auto b = with_chunk(good, 14, {1, 0, 0, 0}, 18);
             return b;
         },
         "two chunks 18"},
        {"version 9 without the entry flag", [&] { return without_chunk(good, 18); }, "chunk 18 missing"},
        {"RAM of another size", [&] { return with_chunk(good, 2, std::vector<uint8_t>(8u << 20)); },
         "chunk 2 size 8388608 (want 2097152)"},
    };
    // Taken once for all cases: a case that changed the machine would fail its own comparison and,
    // unless undone, those after it.
    const std::vector<uint8_t> before = snapshot();
    for (const Case& c : cases) {
        const std::vector<uint8_t> image = c.make();
        StateLoadResult r;
        EXPECT_EQ(load(&ctx, image, &r), 0) << c.name;
        EXPECT_EQ(r.applied_any, 0) << c.name;
        EXPECT_NE(std::string(r.reason).find(c.reason), std::string::npos) << c.name << ": " << r.reason;
        char why[256];
        // The check without a context has to reach the same verdict as the load.
        EXPECT_EQ(state_validate(image.data(), image.size(), k_test_bios_id, k_test_entry, why, sizeof why), 0) << c.name;
        EXPECT_TRUE(snapshot() == before) << c.name << " changed the machine";
    }
}

TEST_F(StateFormat, OlderFormsAndOptionalChunksStillLoad)
{
    const std::vector<uint8_t> raw = snapshot();
    // An 8-byte chunk 4 (older states) loads and sets the VBLANK cycle count to 0.
    std::vector<uint8_t> irq8 = payload_of(raw, 4);
    irq8.resize(8);
    // A nonzero value first, so that reading 0 after the load shows that the load reset it.
    vblank_set_frame_cycles(1234);
    ASSERT_EQ(load(&ctx, with_chunk(raw, 4, irq8)), 1);
    EXPECT_EQ(vblank_frame_cycles(), 0u);
    // Version 8 without the entry flag loads; an unknown chunk 22 is skipped.
    std::vector<uint8_t> v8 = without_chunk(raw, 18);
    // Only the version differs from the refused case above: version 9 needs chunk 18, version 8
    // does not.
    set_u32(&v8, 4, 8);
    EXPECT_EQ(load(&ctx, v8), 1);
    EXPECT_EQ(load(&ctx, with_chunk(raw, 14, payload_of(raw, 14), 22)), 0) << "chunk 14 is required";
    std::vector<uint8_t> extra = raw;
    // Id 22, encoding 0, an 8-byte length of 3 and the payload 1, 2, 3: 19 bytes in all.
    const std::vector<uint8_t> head = {22, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
    extra.insert(extra.end(), head.begin(), head.end());
    set_u32(&extra, 28, u32_at(raw, 28) + 1);
    EXPECT_EQ(load(&ctx, extra), 1);
    // Without chunk 16 the instruction-cache tags stay as they are.
    uint32_t tags[k_icache_entries];
    // A different value in each entry, so a cleared, shifted or partly overwritten table would
    // show.
    for (uint32_t i = 0; i < k_icache_entries; ++i) tags[i] = 0xA0000000u + i;
    icache_tags_load(tags);
    ASSERT_EQ(load(&ctx, without_chunk(raw, 16)), 1);
    uint32_t after[k_icache_entries];
    icache_tags_save(after);
    EXPECT_EQ(std::memcmp(tags, after, sizeof tags), 0);
}

TEST_F(StateFormat, HeaderCheckNamesEveryMismatch)
{
    std::vector<uint8_t> image = compressed();
    char reason[256];
    EXPECT_EQ(boot_state_check(image.data(), image.size(), k_test_bios_id, k_test_entry, reason, sizeof reason), 1);
    // The buffer starts uninitialised, so a passing check must itself write the empty string.
    EXPECT_STREQ(reason, "");
    set_u32(&image, 8, 1);
    set_u32(&image, 16, 2);
    set_u32(&image, 20, 3);
    EXPECT_EQ(boot_state_check(image.data(), image.size(), k_test_bios_id, k_test_entry, reason, sizeof reason), 0);
    // The mismatches come in the order of their header offsets, 8, 16 and 20; the ABI tag is
    // printed in decimal and the other two in hex.
    EXPECT_STREQ(reason, "bios=00000001(want 1234ABCD),codegen_hash=00000002(want 0BEA7895),abi_tag=3(want 131102)");
    // The verdict does not depend on a reason buffer; a short one keeps the reasons that fit.
    EXPECT_EQ(boot_state_check(image.data(), image.size(), k_test_bios_id, k_test_entry, nullptr, 0), 0);
    // The first reason is 28 characters, 29 bytes with its terminator. The second does not fit in
    // what is left and is dropped whole, together with its comma.
    char small[30];
    EXPECT_EQ(boot_state_check(image.data(), image.size(), k_test_bios_id, k_test_entry, small, sizeof small), 0);
    EXPECT_STREQ(small, "bios=00000001(want 1234ABCD)");
}

TEST_F(StateFormat, ShortFileIsRefusedWithItsSize)
{
    // One byte less than the 36-byte header.
    const std::string path = dir.write("short.pst", std::string(35, 'x'));
    StateLoadResult r;
    EXPECT_EQ(state_load_file(path.c_str(), k_test_bios_id, k_test_entry, &ctx, &r), 0);
    EXPECT_EQ(std::string(r.reason), "bad size 35 for " + path);
    EXPECT_EQ(state_load_file(dir.file("none.pst").c_str(), k_test_bios_id, k_test_entry, &ctx, &r), 0);
    EXPECT_EQ(std::string(r.reason), "missing " + dir.file("none.pst"));
}

TEST_F(StateFormat, LoadWithoutContextIsRefused)
{
    // The image itself is good, so the null context is the only ground for refusal.
    const std::vector<uint8_t> image = compressed();
    StateLoadResult r;
    EXPECT_EQ(state_load_image(image.data(), image.size(), k_test_bios_id, k_test_entry, nullptr, &r), 0);
    EXPECT_EQ(r.applied_any, 0);
}

}  // namespace
