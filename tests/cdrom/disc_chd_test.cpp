// CHD images through a recording in-memory container backend: track layout from CHT2 and
// CHTR metadata, pregaps, frame padding, hunk caching, audio byte order and refusals.
#include "cdrom/chd_file.h"
#include "cdrom/disc_chd.h"

#include "cdrom/disc_inspect.h"
#include "platform/checksum.h"
#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fixture;

namespace {

// One in-memory CHD: metadata texts per tag and the frames of every hunk.
struct FakeChd {
    std::vector<std::string> cht2;
    std::vector<std::string> chtr;
    // Four frames of 2448 bytes make one hunk, so frame f is found in hunk f / 4.
    uint32_t hunk_bytes = 2448 * 4;
    std::vector<uint8_t> frames;   // 2448 bytes per frame, hunks back to back
    int32_t metadata_error = 0;    // non-zero: returned for index metadata_error_index
    uint32_t metadata_error_index = 0;
    int32_t fail_hunk = -1;        // this hunk fails to decode...
    int32_t fail_times = 1;        // ...this many times (-1: always)
    uint32_t hunk_reads = 0;
    bool closed = false;
};

// The open callback gets nothing but a path, so the container it should hand out is passed through
// this global. The test keeps ownership of the object.
FakeChd* g_fake = nullptr;

int32_t fake_open(const char*, void** h)
{
    *h = g_fake;
    return g_fake ? CHD_OK : 1;
}

uint32_t fake_hunk_bytes(void* h) { return static_cast<FakeChd*>(h)->hunk_bytes; }

// The forced error is checked before the tag is looked at, so it applies to both lists at that
// index. Running past the end of a list returns the not-found code, which is how a reader learns
// that the entries are over.
int32_t fake_get_metadata(void* h, uint32_t tag, uint32_t index, char* out, uint32_t out_len)
{
    FakeChd* f = static_cast<FakeChd*>(h);
    if (f->metadata_error && index == f->metadata_error_index) return f->metadata_error;
    const std::vector<std::string>& list = tag == CDROM_TRACK_METADATA2_TAG ? f->cht2 : f->chtr;
    if (index >= list.size()) return CHD_ERR_METADATA_NOT_FOUND;
    // The copy is zero-terminated as long as the text is shorter than out_len, which the test
    // texts have to respect.
    std::strncpy(out, list[index].c_str(), out_len);
    return CHD_OK;
}

int32_t fake_read_hunk(void* h, uint32_t hunk, uint8_t* dst)
{
    FakeChd* f = static_cast<FakeChd*>(h);
    // The count goes up before a failure is decided, so failed reads are included in it.
    ++f->hunk_reads;
    if (int32_t(hunk) == f->fail_hunk && f->fail_times != 0) {
        // A positive count runs down to 0, after which the hunk decodes normally; -1 is never
        // decremented and so fails each time.
        if (f->fail_times > 0) --f->fail_times;
        return 7;
    }
    const size_t off = size_t(hunk) * f->hunk_bytes;
    // A container without enough frame bytes answers with an error here, so tests that look at the
    // layout alone can leave the frames empty.
    if (off + f->hunk_bytes > f->frames.size()) return 8;
    std::memcpy(dst, f->frames.data() + off, f->hunk_bytes);
    return CHD_OK;
}

void fake_close(void* h) { static_cast<FakeChd*>(h)->closed = true; }

const ChdFileOps k_fake_ops = {fake_open, fake_hunk_bytes, fake_get_metadata, fake_read_hunk, fake_close,
                               nullptr, nullptr};

// PREGAP and PGTYPE work together: a type starting with V says the pregap's sectors are part of
// FRAMES, while any other type used here leaves them out of the stored data.
std::string cht2(int track, const char* type, int frames, int pregap = 0, const char* pgtype = "MODE1")
{
    return "TRACK:" + std::to_string(track) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
           " PREGAP:" + std::to_string(pregap) + " PGTYPE:" + pgtype + " PGSUB:NONE POSTGAP:0";
}

// Byte i of CHD frame f (the stored, big-endian form for audio).
uint8_t frame_byte(uint32_t f, uint32_t i) { return uint8_t(f * 7 + i * 13 + (i >> 8)); }

struct ChdFixture : ::testing::Test {
    TempDir dir;
    FakeChd fake;
    std::string path;

    void SetUp() override
    {
        // A real file is written under this path, but the fake backend ignores both its name and
        // its contents.
        path = (dir / "game.chd").string();
        write_text(path, "stand-in: the container is served by the fake backend");
        g_fake = &fake;
        disc_chd_set_ops(&k_fake_ops);
    }
    void TearDown() override
    {
        // The backend table is shared by the process, so the real one is put back for the tests
        // that follow.
        disc_chd_set_ops(chd_file_ops());
        g_fake = nullptr;
    }
    // Fills frames 0..n-1 with frame_byte, padded to whole hunks.
    void fill_frames(uint32_t n)
    {
        const uint32_t per = fake.hunk_bytes / 2448;
        // The division rounds up to whole hunks, since fake_read_hunk refuses a partial one. With
        // 2006 frames and 4 per hunk this gives 502 hunks, 2008 frames, and the last two stay
        // zero.
        const uint32_t hunks = (n + per - 1) / per;
        fake.frames.assign(size_t(hunks) * fake.hunk_bytes, 0);
        for (uint32_t f = 0; f < n; ++f)
            for (uint32_t i = 0; i < 2448; ++i) fake.frames[size_t(f) * 2448 + i] = frame_byte(f, i);
    }
    // The position is a CHD frame, not an LBA; the two differ once padding or an unstored pregap
    // comes before it. Call this after fill_frames, which sizes the storage and would overwrite
    // the sector.
    void put_sector(uint32_t frame, const std::vector<uint8_t>& sector)
    {
        std::memcpy(fake.frames.data() + size_t(frame) * 2448, sector.data(), sector.size());
    }
};

} // namespace

TEST_F(ChdFixture, TracksPaddedToFourFramesAndAudioByteSwapped)
{
    fake.cht2 = {cht2(1, "MODE2_RAW", 1001), cht2(2, "AUDIO", 1002)};
    // Track 1 has 1001 frames but occupies 1004 in the container, as the next track starts on a
    // multiple of four. The padding has no LBA: track 2 starts at LBA 1001 and frame 1004, and the
    // lead-out is 1001 + 1002 = 2003.
    fill_frames(1004 + 1002);
    DiscImage img;
    ASSERT_TRUE(img.open(path));
    EXPECT_NE(img.chd, nullptr);
    EXPECT_EQ(img.path, path);
    ASSERT_EQ(img.track_count(), 2);
    EXPECT_EQ(img.track_start(1), 0u);
    EXPECT_EQ(img.track_start(2), 1001u);
    EXPECT_EQ(img.track_pregap_start(2), 1001u);
    EXPECT_EQ(img.track_is_audio(2), 1);
    EXPECT_EQ(img.leadout(), 2003u);
    ASSERT_EQ(img.chd->extents.size(), 2u);
    EXPECT_EQ(img.chd->extents[0].first_frame, 0u);
    EXPECT_EQ(img.chd->extents[1].first_frame, 1004u);

    uint8_t raw[2352];
    ASSERT_TRUE(img.read_raw_sector(1000, raw));
    for (uint32_t i = 0; i < 2352; ++i) ASSERT_EQ(raw[i], frame_byte(1000, i)) << i;
    // Track 2's first sector is frame 1004, its 16-bit words swapped to little-endian.
    ASSERT_TRUE(img.read_raw_sector(1001, raw));
    // Flipping the lowest bit of the index pairs byte 0 with 1, 2 with 3 and so on, which is the
    // 16-bit swap.
    for (uint32_t i = 0; i < 2352; ++i) ASSERT_EQ(raw[i], frame_byte(1004, i ^ 1)) << i;
    // An audio sector's user data starts at 24 (its byte 15 is no mode byte).
    uint8_t user[2048];
    ASSERT_TRUE(img.read_user_data(1001, user));
    // Byte 15 is stored byte 14 of frame 1004, which is 42. These checks keep the test meaningful:
    // a 1 or 2 there could be taken for a sector mode.
    ASSERT_NE(raw[15], 1);
    ASSERT_NE(raw[15], 2);
    EXPECT_EQ(std::memcmp(user, raw + 24, 2048), 0);
    EXPECT_FALSE(img.read_raw_sector(2003, raw));

    // The start value 99 shows that the mode was really written by the call.
    uint32_t mode = 99;
    ASSERT_TRUE(img.chd->read_frame(1001, raw, &mode));
    EXPECT_EQ(mode, uint32_t(DiscTrackMode::AUDIO));
    img.close();
    EXPECT_TRUE(fake.closed);
    EXPECT_EQ(img.chd, nullptr);
}

TEST_F(ChdFixture, PregapStoredInTheFramesOrAsZeros)
{
    fake.cht2 = {cht2(1, "MODE1_RAW", 300), cht2(2, "AUDIO", 1000, 150, "VAUDIO")};
    // The pregap is inside the 1000 frames here, so 300 + 1000 frames are all the container needs.
    fill_frames(300 + 1000);
    DiscImage img;
    ASSERT_TRUE(img.open(path));
    EXPECT_EQ(img.track_pregap_start(2), 300u);
    EXPECT_EQ(img.track_start(2), 450u);
    EXPECT_EQ(img.leadout(), 1300u);  // the cursor advances by FRAMES only
    uint8_t raw[2352];
    ASSERT_TRUE(img.read_raw_sector(300, raw));
    // LBA 300 reads frame 300 directly, and its first byte is stored byte 1 because of the audio
    // swap. No padding comes in between, as 300 is already a multiple of four.
    EXPECT_EQ(raw[0], frame_byte(300, 1));

    fake.cht2 = {cht2(1, "MODE1_RAW", 300), cht2(2, "AUDIO", 1000, 150, "MODE1")};
    // The same object is opened again over the earlier image, so the old layout must not show
    // through.
    ASSERT_TRUE(img.open(path));
    EXPECT_EQ(img.track_pregap_start(2), 300u);
    EXPECT_EQ(img.track_start(2), 450u);
    EXPECT_EQ(img.leadout(), 1450u);  // PREGAP + FRAMES
    ASSERT_TRUE(img.read_raw_sector(300, raw));
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 2352), std::vector<uint8_t>(2352, 0));
    ASSERT_TRUE(img.read_raw_sector(449, raw));
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 2352), std::vector<uint8_t>(2352, 0));
    // The 150 pregap sectors at LBA 300 to 449 use no frames, so LBA 450 is the one that reads
    // frame 300.
    ASSERT_TRUE(img.read_raw_sector(450, raw));
    EXPECT_EQ(raw[0], frame_byte(300, 1));

    // A V pregap longer than the track starts the track at its end.
    fake.cht2 = {cht2(1, "AUDIO", 100, 150, "V")};
    fill_frames(100);
    ASSERT_TRUE(img.open(path));
    // The start is held to 100, the length of the track, instead of the 150 that the pregap asks
    // for.
    EXPECT_EQ(img.track_start(1), 100u);
}

TEST_F(ChdFixture, OldMetadataTagAndUserDataByModeByte)
{
    // With no entry under the newer tag, the older one is read. Its texts carry no pregap fields,
    // so track 2 starts right after the 40 sectors of track 1.
    fake.chtr = {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:40", "TRACK:2 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:8"};
    fake.cht2 = {};
    fill_frames(40 + 8);
    const std::vector<uint8_t> user = build_iso(IsoPlan{});  // 64 sectors; the first 40 used
    for (uint32_t s = 0; s < 40; ++s) put_sector(s, raw_sector(s, 1, user.data() + size_t(s) * 2048));
    // Sector 40 gets the user data of ISO sector 50, so data fetched by the wrong number would not
    // match. In mode 2 the data starts at byte 24, in mode 1 at byte 16.
    put_sector(40, raw_sector(40, 2, user.data() + 50 * 2048));
    DiscImage img;
    ASSERT_TRUE(img.open(path));
    EXPECT_EQ(img.track_start(2), 40u);
    uint8_t buf[2048];
    ASSERT_TRUE(img.read_user_data(16, buf));
    EXPECT_EQ(std::memcmp(buf, user.data() + 16 * 2048, 2048), 0);
    ASSERT_TRUE(img.read_user_data(40, buf));
    EXPECT_EQ(std::memcmp(buf, user.data() + 50 * 2048, 2048), 0);
    EXPECT_EQ(img.volume_id, "KORV_TEST");
    EXPECT_NE(img.root_directory_lba, 0u);
}

TEST_F(ChdFixture, OneHunkCachedAndFailedHunkRetried)
{
    fake.cht2 = {cht2(1, "MODE2_RAW", 16)};
    fill_frames(16);
    DiscImage img;
    ASSERT_TRUE(img.open(path));
    const uint32_t after_open = fake.hunk_reads;  // the volume scan reads LBA 16, which is missing
    uint8_t raw[2352];
    ASSERT_TRUE(img.read_raw_sector(0, raw));
    // LBA 0 and 3 share hunk 0, so the second read is served from the cache and the count rises by
    // one.
    ASSERT_TRUE(img.read_raw_sector(3, raw));
    EXPECT_EQ(fake.hunk_reads, after_open + 1);
    fake.fail_hunk = 1;
    EXPECT_FALSE(img.read_raw_sector(4, raw));
    // A failed decode must leave no hunk marked as cached, or the next read would return bytes
    // that were never filled in. LBA 5 is in the same hunk 1 and decodes it afresh, giving one
    // good, one failed and one repeated read.
    EXPECT_EQ(img.chd->cached_hunk, -1);
    ASSERT_TRUE(img.read_raw_sector(5, raw));
    EXPECT_EQ(raw[0], frame_byte(5, 0));
    EXPECT_EQ(fake.hunk_reads, after_open + 3);
}

TEST_F(ChdFixture, RefusedContainers)
{
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*set)(FakeChd&);
    };
    const Case cases[] = {
        {"hunk size 0", [](FakeChd& f) { f.hunk_bytes = 0; }},
        {"hunk size not a multiple of 2448", [](FakeChd& f) { f.hunk_bytes = 2352 * 4; }},
        {"track out of sequence", [](FakeChd& f) { f.cht2 = {cht2(1, "MODE1", 10), cht2(3, "AUDIO", 10)}; }},
        {"frames 0", [](FakeChd& f) { f.cht2 = {cht2(1, "MODE1", 0)}; }},
        {"lower-case type", [](FakeChd& f) { f.cht2 = {cht2(1, "mode1", 10)}; }},
        {"unknown type", [](FakeChd& f) { f.cht2 = {cht2(1, "MODE3", 10)}; }},
        {"unparsable entry", [](FakeChd& f) { f.cht2 = {"TRACK:1 TYPE:MODE1 FRAMES:10"}; }},
        {"unparsable old entry", [](FakeChd& f) { f.cht2 = {}, f.chtr = {"TRACK:1 TYPE:MODE1"}; }},
        {"metadata error", [](FakeChd& f) { f.metadata_error = 5, f.metadata_error_index = 1; }},
        {"no tracks", [](FakeChd& f) { f.cht2 = {}; }},
    };
    // Each case starts from a new container that would open and then spoils one aspect of it, so a
    // refusal can be traced to that aspect.
    for (const Case& c : cases) {
        FakeChd f;
        f.cht2 = {cht2(1, "MODE1", 10), cht2(2, "AUDIO", 10)};
        f.frames.assign(2448 * 40, 0);
        c.set(f);
        g_fake = &f;
        // The image is declared after the container, so it is destroyed first, while the object
        // behind its handle still exists.
        DiscImage img;
        EXPECT_FALSE(img.open(path)) << c.what;
        EXPECT_EQ(img.is_open, 0) << c.what;
        EXPECT_EQ(img.chd, nullptr) << c.what;
        EXPECT_EQ(img.leadout(), 0u) << c.what;
        if (f.hunk_bytes != 0) {
            EXPECT_TRUE(f.closed) << c.what;
        }
    }
    // The baseline itself opens.
    FakeChd ok;
    ok.cht2 = {cht2(1, "MODE1", 10), cht2(2, "AUDIO", 10)};
    g_fake = &ok;
    DiscImage img;
    EXPECT_TRUE(img.open(path));
    EXPECT_EQ(img.track_count(), 2);
}

TEST_F(ChdFixture, Track99EndsTheList)
{
    // The hundredth entry is well formed but is not taken in. Each track has 4 frames and needs no
    // padding, so the lead-out is 99 * 4 = 396.
    for (int t = 1; t <= 100; ++t) fake.cht2.push_back(cht2(t, "AUDIO", 4));
    DiscImage img;
    ASSERT_TRUE(img.open(path));
    EXPECT_EQ(img.track_count(), 99);
    EXPECT_EQ(img.leadout(), 99u * 4);
}

TEST_F(ChdFixture, NoBackendMeansNoChd)
{
    fake.cht2 = {cht2(1, "MODE1", 10)};
    // Clearing the table removes the fake as well, so the valid metadata above cannot be reached.
    disc_chd_set_ops(nullptr);
    DiscImage img;
    EXPECT_FALSE(img.open(path));
    DiscInspection r = disc_inspect(path, "", 0, false, false, nullptr);
    EXPECT_EQ(r.toc_ok, 0);
    EXPECT_EQ(r.opened, 0);
    EXPECT_EQ(r.error, "Could not open or decode the CHD disc image.");
    disc_chd_set_ops(chd_file_ops());
}

TEST_F(ChdFixture, InspectionOfAChd)
{
    IsoPlan plan;
    plan.files.push_back({"", "SYSTEM.CNF", bytes_of(system_cnf("SLPM_861.23;1"))});
    const std::vector<uint8_t> user = build_iso(plan);
    const uint32_t n = uint32_t(user.size() / 2048);
    fake.cht2 = {cht2(1, "MODE2_RAW", int(n)), cht2(2, "AUDIO", 20, 150, "MODE1")};
    // The data track is rounded up to a multiple of four frames and the 20 audio frames follow.
    // The 150 pregap sectors are not stored, yet they count towards the lead-out.
    fill_frames((n + 3) / 4 * 4 + 20);
    for (uint32_t s = 0; s < n; ++s) put_sector(s, raw_sector(s, 2, user.data() + size_t(s) * 2048));

    DiscInspection r = disc_inspect(path, "SLPM-86123", 0, false, true, nullptr);
    EXPECT_EQ(r.toc_ok, 1);
    EXPECT_EQ(r.tracks, 2);
    EXPECT_EQ(r.lead_out, n + 150 + 20);
    EXPECT_EQ(r.opened, 1);
    EXPECT_EQ(r.iso_found, 1);
    EXPECT_EQ(r.game_id, "SLPM-86123");
    EXPECT_EQ(r.region, "NTSC-J");
    EXPECT_EQ(r.id_matched, 1);
    EXPECT_EQ(r.crc_done, 1);
    // The CRC covers every raw sector up to the lead-out, gaps included.
    DiscImage img;
    ASSERT_TRUE(img.open(path));
    // The running value starts with all bits set and is inverted in the comparison below, the
    // usual form of CRC-32.
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t raw[2352];
    for (uint32_t lba = 0; lba < img.leadout(); ++lba) {
        ASSERT_TRUE(img.read_raw_sector(lba, raw));
        crc = crc32_update(crc, raw, sizeof raw);
    }
    EXPECT_EQ(r.data_crc, ~crc);
    EXPECT_EQ(r.error, "");

    // A hunk of the audio track that never decodes: the ID scan and then the CRC pass stop
    // there, and the later problem's text is the one kept.
    fake.fail_hunk = int32_t(((n + 3) / 4 * 4 + 4) / 4);
    fake.fail_times = -1;
    DiscInspection bad = disc_inspect(path, "", 0, false, true, nullptr);
    EXPECT_EQ(bad.crc_done, 0);
    EXPECT_EQ(bad.error, "The CHD opened, but a raw sector could not be decoded.");
    EXPECT_EQ(bad.game_id, "SLPM-86123");  // read from SYSTEM.CNF by the TOC mount
}
