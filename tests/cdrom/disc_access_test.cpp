// The disc access interface: reads through the mod runtime's sector supply and post-read
// hook, the extra data track, derived layouts and the refusals of short buffers.
#include "cdrom/disc.h"

#include "disc_fixture.h"
#include "mods/mods.h"
#include "mods/mods_state.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fixture;

namespace {

// A two-track raw image: 64 data sectors, then 200 audio sectors.
struct AccessFixture : ::testing::Test {
    TempDir dir;
    std::vector<uint8_t> user;
    std::vector<uint8_t> audio;
    DiscImage* disc = nullptr;

    // SetUp builds the image in a fixed order: the mod state is reset, the files are written, and
    // the cue sheet is opened last because it names both binaries. Track 1 takes LBA 0 to 63 and
    // track 2 takes 64 to 263, so the lead-out that the tests expect is 264.
    void SetUp() override
    {
        // The mod state is shared by the whole process, so it is reset before the open as well as
        // in TearDown. A plan, extent or added track from another test would otherwise change the
        // answers here.
        mod_runtime_reset();
        user = build_iso(IsoPlan{});
        audio = audio_sectors(200, 6);
        write_file(dir / "d.bin", to_raw(user, 0, 2));
        write_file(dir / "a.bin", audio);
        write_text(dir / "g.cue", "FILE d.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                  "FILE a.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
        disc = disc_open((dir / "g.cue").c_str());
        ASSERT_NE(disc, nullptr);
    }
    void TearDown() override
    {
        // The handle may still be null when an assertion in SetUp stopped early; disc_close
        // accepts null, as the null handle test checks.
        disc_close(disc);
        mod_runtime_reset();
    }
    // The mod runtime with an empty mods folder: loaded, no plan, the disc layer off.
    void mod_runtime_reset()
    {
        std::string error;
        // A fatal assertion leaves just this helper, so the calling SetUp or TearDown carries on
        // after a failure here.
        ASSERT_TRUE(mods_load_at_startup((dir / "mods").c_str(), "KORV-TEST", 0x80010000, "", &error)) << error;
    }
    // Installs a plan of disc patches (indexed by sector) and lets the disc layer consult it.
    void install_patches(std::vector<KorvinaleV4::ModPlanPatch> patches)
    {
        // The previous plan is replaced whole, then the index is built from the new patches, and
        // the layer is enabled last. Building the index before the patches are in place would
        // leave the reads with nothing to find.
        KorvinaleV4::ModsState& s = KorvinaleV4::mods_state();
        s.active_plan = KorvinaleV4::ModPlan{};
        s.active_plan.valid = true;
        s.active_plan.fingerprint = std::string(64, 'a');
        s.active_plan.patches = std::move(patches);
        KorvinaleV4::mod_disc_build_index();
        mod_disc_enable();
    }
};

// The address is a byte offset from the start of the disc, counted in the unit of its target: LBA
// * 2048 + offset for user data and LBA * 2352 + offset for raw sectors. The expected bytes are
// what the disc holds before the patch.
KorvinaleV4::ModPlanPatch disc_patch(KorvinaleV4::ModPatchTarget target, uint64_t address, std::vector<uint8_t> expected,
                                     std::vector<uint8_t> replace)
{
    KorvinaleV4::ModPlanPatch p;
    p.target = target;
    p.address = address;
    p.expected = std::move(expected);
    p.replace = std::move(replace);
    return p;
}

// Stored 2336-byte sectors whose subheader copies match, filled with `fill` after them.
std::vector<uint8_t> stored_sectors(uint32_t count, uint8_t fill)
{
    // A stored sector is a raw sector without its first 16 bytes (sync and header): 8 subheader
    // bytes followed by 2328 others. User data therefore starts at offset 8 here, which is offset
    // 24 of the raw sector.
    std::vector<uint8_t> bytes(size_t(count) * 2336, fill);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* s = bytes.data() + size_t(i) * 2336;
        const uint8_t sub[4] = {1, 0, 8, 0};
        std::memcpy(s, sub, 4);
        std::memcpy(s + 4, sub, 4);
    }
    return bytes;
}

} // namespace

TEST(DiscAccessNull, NullHandleAnswers)
{
    uint8_t buf[2352];
    int32_t valid = 0;
    EXPECT_EQ(disc_open(nullptr), nullptr);
    disc_close(nullptr);
    // A null handle still reports one track, while its lead-out and track starts are 0.
    EXPECT_EQ(disc_track_count(nullptr), 1);
    EXPECT_EQ(disc_leadout(nullptr), 0u);
    EXPECT_EQ(disc_track_start(nullptr, 1), 0u);
    EXPECT_EQ(disc_track_pregap_start(nullptr, 1), 0u);
    EXPECT_EQ(disc_track_is_audio(nullptr, 1), 0);
    EXPECT_EQ(disc_read_data_sector(nullptr, 0, buf, 2048), 0);
    EXPECT_EQ(disc_read_raw_sector(nullptr, 0, buf, 2352), 0);
    EXPECT_EQ(disc_read_cdda_sector(nullptr, 0, buf, 2352), 0);
    EXPECT_EQ(disc_read_subq(nullptr, 0, buf, 12, &valid), 0);
}

TEST(DiscAccessOpen, MissingImageGivesNull) { EXPECT_EQ(disc_open("/no/such/disc.cue"), nullptr); }

TEST_F(AccessFixture, ReadsPassThePlansDiscPatches)
{
    // Unpatched first: the layer is off until start-up enables it.
    std::vector<uint8_t> buf(2352 + 16, 0xCC);
    // The buffer is 16 bytes longer than a raw sector and filled with 0xCC, so a write past the
    // requested form of the sector shows up.
    ASSERT_EQ(disc_read_data_sector(disc, 16, buf.data(), 2048), 1);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 2048, user.begin() + 16 * 2048));
    EXPECT_EQ(buf[2048], 0xCC);  // nothing beyond the 2048 bytes

    // Byte 40 of sector 16 is user-data address 32808. Its neighbour at 39 lies outside the patch
    // and must keep the image's value.
    const size_t u = 16 * 2048 + 40;
    // This index counts from the start of the audio file, while the raw patch address counts from
    // the start of the disc. The same byte is 5 * 2352 + 100 = 11860 in the file and 69 * 2352 +
    // 100 = 162388 on the disc.
    const size_t r = 5 * 2352 + 100;
    install_patches({disc_patch(KorvinaleV4::MOD_TARGET_DISC_USER, u, {user[u], user[u + 1]}, {0x4D, 0x4F}),
                     disc_patch(KorvinaleV4::MOD_TARGET_DISC_RAW, uint64_t(64 + 5) * 2352 + 100, {audio[r]}, {0x77})});
    ASSERT_EQ(disc_read_data_sector(disc, 16, buf.data(), 2048), 1);
    EXPECT_EQ(buf[40], 0x4D);
    EXPECT_EQ(buf[41], 0x4F);
    EXPECT_EQ(buf[39], user[u - 1]);

    // A length above 2352 is accepted, but one sector is all that gets written: byte 2352 must
    // still hold 0xCC afterwards.
    ASSERT_EQ(disc_read_raw_sector(disc, 64 + 5, buf.data(), 4000), 1);
    EXPECT_EQ(buf[100], 0x77);
    EXPECT_TRUE(std::equal(buf.begin() + 101, buf.begin() + 2352, audio.begin() + r + 1));
    EXPECT_EQ(buf[2352], 0xCC);

    // Without a replacement track list a CD-DA read is a raw read, patches included.
    std::fill(buf.begin(), buf.end(), 0);
    // The buffer was cleared first, so the patched byte and its neighbours must come from this
    // read and not from the raw read above.
    ASSERT_EQ(disc_read_cdda_sector(disc, 64 + 5, buf.data(), 2352), 1);
    EXPECT_EQ(buf[100], 0x77);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, audio.begin() + 5 * 2352));

    // Each kind of read needs room for its full sector, and one byte less is refused. The last
    // read below uses LBA 264, the first sector after 64 + 200.
    EXPECT_EQ(disc_read_data_sector(disc, 10, buf.data(), 2047), 0);
    EXPECT_EQ(disc_read_raw_sector(disc, 10, buf.data(), 2351), 0);
    EXPECT_EQ(disc_read_cdda_sector(disc, 10, buf.data(), 2351), 0);
    EXPECT_EQ(disc_read_data_sector(disc, 10, nullptr, 2048), 0);
    EXPECT_EQ(disc_read_data_sector(disc, 264, buf.data(), 2048), 0);  // beyond the lead-out
}

TEST_F(AccessFixture, AppendedExtentServesFirst)
{
    // Extents are made only while plug-ins apply: here the layout is opened by hand with a
    // plug-in and its resource, as the plug-in start does.
    KorvinaleV4::ModsState& s = KorvinaleV4::mods_state();
    s.active_plan.valid = true;
    // The package and feature names match those of the resource pushed below, which ties the
    // resource "extra" to this plug-in.
    KorvinaleV4::ModPlanPlugin plugin{"test.ext", "pkg", "feat"};
    auto media = std::make_shared<std::vector<uint8_t>>(stored_sectors(3, 0xA1));
    s.active_plan.resources.push_back({"pkg", "feat", "extra", {}, "file", std::string(64, 'b'), media});
    s.disc_path = dir / "g.cue";
    s.current_plugin = &plugin;
    uint32_t start = 0;
    EXPECT_EQ(mod_disc_append_extent("extra", 0, 3, &start), 0) << "the layout is closed";
    s.disc_layout_open = true;
    // Three sectors from offset 1 would need 1 + 3 * 2336 = 7009 bytes, and the resource holds
    // 7008.
    EXPECT_EQ(mod_disc_append_extent("extra", 1, 3, &start), 0) << "one byte short";
    ASSERT_EQ(mod_disc_append_extent("extra", 0, 3, &start), 1);
    // The layout is closed again before the disc is read, and the plug-in pointer is cleared
    // because it refers to a local of this test.
    s.disc_layout_open = false;
    s.current_plugin = nullptr;
    // The first appended sector lands on the image's lead-out, so the extent covers LBA 264 to
    // 266.
    EXPECT_EQ(start, 264u);
    mod_disc_enable();

    std::vector<uint8_t> buf(2352, 0);
    // LBA 265 is the second stored sector. Its first user byte is the fill value, which shows that
    // the 8 subheader bytes were skipped.
    ASSERT_EQ(disc_read_data_sector(disc, 265, buf.data(), 2048), 1);
    EXPECT_EQ(buf[0], 0xA1);
    EXPECT_EQ(buf[2047], 0xA1);
    ASSERT_EQ(disc_read_raw_sector(disc, 265, buf.data(), 2352), 1);
    // These 16 bytes are absent from the stored sector, so the read has to make them: the sync
    // pattern, the BCD address and mode 2. Byte 16 is then the first stored byte and byte 2351 the
    // last.
    const uint8_t head[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x05, 0x40, 2};
    EXPECT_EQ(std::memcmp(buf.data(), head, 16), 0);  // 265 + 150 = 415 frames = 00:05:40
    EXPECT_EQ(buf[16], 1);
    EXPECT_EQ(buf[2351], 0xA1);
    EXPECT_EQ(disc_leadout(disc), 267u);
    EXPECT_EQ(disc_read_data_sector(disc, 5000, buf.data(), 2048), 0);
}

TEST_F(AccessFixture, TrackQueriesAndSubq)
{
    EXPECT_EQ(disc_track_count(disc), 2);
    EXPECT_EQ(disc_track_start(disc, 2), 64u);
    EXPECT_EQ(disc_track_is_audio(disc, 2), 1);
    EXPECT_EQ(disc_leadout(disc), 264u);
    uint8_t q[12];
    int32_t valid = 0;
    ASSERT_EQ(disc_read_subq(disc, 0, q, 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    // Control 0x41 marks a data track, followed by track 1, index 1, relative time 00:00:00 and a
    // zero byte. The absolute time is 00:02:00 because LBA 0 lies 150 frames in; the last two
    // bytes are the CRC.
    const uint8_t expect[12] = {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x30, 0x20};
    EXPECT_EQ(std::memcmp(q, expect, 12), 0);
    EXPECT_EQ(disc_read_subq(disc, 0, q, 11, &valid), 0);
    EXPECT_EQ(disc_read_subq(disc, 0, nullptr, 12, &valid), 0);
    EXPECT_EQ(disc_read_subq(disc, 0, q, 12, nullptr), 0);
}

TEST_F(AccessFixture, ExtraDataTrack)
{
    KorvinaleV4::ModsState& s = KorvinaleV4::mods_state();
    // The extent below is given a pointer to these bytes, so the vector has to outlive the reads
    // of this test.
    const std::vector<uint8_t> sectors = stored_sectors(100, 0);
    // The extent is placed by hand at LBA 3000, well past the image's lead-out of 264. The disc
    // then ends at 3000 + 100, whatever lies in between.
    s.disc_extents.push_back({3000, 100, sectors.data()});
    s.extra_track_start = 3000;
    mod_disc_enable();
    EXPECT_EQ(disc_track_count(disc), 3);
    EXPECT_EQ(disc_track_start(disc, 3), 3000u);
    EXPECT_EQ(disc_track_pregap_start(disc, 3), 3000u);
    EXPECT_EQ(disc_track_start(disc, 2), 64u);
    EXPECT_EQ(disc_leadout(disc), 3100u);

    uint8_t q[12];
    int32_t valid = 0;
    // Sector 3075 is 75 frames, one second, into the extra track. Its absolute position is 3075 +
    // 150 = 3225 frames, which is 43 * 75.
    ASSERT_EQ(disc_read_subq(disc, 3075, q, 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    // Control 0x41, track 03, index 01, relative 00:01:00, absolute 00:43:00 (3225 frames).
    const uint8_t head[10] = {0x41, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x43, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(q, head, 10), 0);
    // The CRC covers the first ten bytes and is stored low byte first.
    const uint16_t crc = uint16_t(q[10] | q[11] << 8);
    EXPECT_EQ(crc, disc_subq_crc(head));
    // Past the appended data the image answers again (track 2, audio).
    ASSERT_EQ(disc_read_subq(disc, 3100, q, 12, &valid), 1);
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x02);
}

TEST_F(AccessFixture, DerivedLayout)
{
    // Until tracks are added, the layout queries give the same answers as the image.
    EXPECT_EQ(disc_layout_track_count(disc), 2);
    EXPECT_EQ(disc_layout_track_start(disc, 2), 64u);
    EXPECT_EQ(disc_layout_leadout(disc), 264u);

    // Four added tracks: 1000 sectors from memory, then three of the image's audio track.
    KorvinaleV4::ModsState& s = KorvinaleV4::mods_state();
    std::vector<uint8_t> pcm(1000 * 2352, 0x5E);
    s.disc_path = dir / "g.cue";
    s.disc_layout_open = true;
    uint32_t start = 0;
    // The memory extent starts at layout LBA 150 and becomes track 2, so it runs to 1149 and the
    // next track starts at 1150.
    ASSERT_EQ(mod_disc_allocate_extent(1000, 0, pcm.data(), &start), 1);
    EXPECT_EQ(start, 150u);
    KorvinaleV4::ModPlanPlugin plugin{"test.ext", "pkg", "feat"};
    s.current_plugin = &plugin;
    const ModTrackSpec image_tracks[3] = {{nullptr, 0, 0, 2}, {nullptr, 0, 0, 2}, {nullptr, 0, 0, 2}};
    uint32_t starts[3], counts[3];
    const ModTrackSpec with_data_track[2] = {{nullptr, 0, 0, 2}, {nullptr, 0, 0, 1}};
    // The request is refused as a whole: its first entry names a valid audio track, yet no start
    // is reported and the list keeps the one track it had.
    EXPECT_EQ(mod_disc_add_tracks(with_data_track, 2, starts, counts), 0) << "track 1 is data";
    EXPECT_EQ(starts[0], 0u);
    EXPECT_EQ(s.added_tracks.size(), 1u);
    // Three copies of the 200-sector audio track follow the memory extent at 1150, 1350 and 1550,
    // which puts the lead-out at 1750.
    ASSERT_EQ(mod_disc_add_tracks(image_tracks, 3, starts, counts), 1);
    EXPECT_EQ(starts[0], 1150u);
    EXPECT_EQ(counts[2], 200u);
    s.disc_layout_open = false;
    s.current_plugin = nullptr;
    mod_disc_enable();
    // The image's data track stays track 1, and its audio track is replaced by the four added
    // ones: 1 + 4 = 5.
    EXPECT_EQ(disc_layout_track_count(disc), 5);
    EXPECT_EQ(disc_layout_track_start(disc, 1), 0u);
    EXPECT_EQ(disc_layout_track_start(disc, 4), 1350u);
    EXPECT_EQ(disc_layout_track_pregap_start(disc, 4), 1350u);
    EXPECT_EQ(disc_layout_leadout(disc), 1750u);
    EXPECT_EQ(disc_layout_track_is_audio(disc, 1), 0);
    for (int t = 2; t <= 5; ++t) EXPECT_EQ(disc_layout_track_is_audio(disc, t), 1) << t;
    EXPECT_EQ(disc_layout_track_is_audio(disc, 6), 0);

    // CD-DA reads: the added tracks alone decide.
    std::vector<uint8_t> buf(2352, 0);
    ASSERT_EQ(disc_read_cdda_sector(disc, 500, buf.data(), 2352), 1);
    EXPECT_EQ(buf[100], 0x5E);
    // LBA 1353 is three sectors into track 4, so the bytes come from sector 3 of the image's audio
    // file.
    ASSERT_EQ(disc_read_cdda_sector(disc, 1350 + 3, buf.data(), 2352), 1);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), audio.begin() + 3 * 2352));
    // LBA 100 is audio in the image itself but lies before the first added track at 150, so the
    // read is refused and does not fall back to the image.
    EXPECT_EQ(disc_read_cdda_sector(disc, 100, buf.data(), 2352), 0);
}
