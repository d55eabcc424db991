// The disc access interface: reads through the mod runtime's sector supply and post-read
// hook, the extra data track, derived layouts and the refusals of short buffers.
#include "cdrom/disc.h"

#include "disc_fixture.h"
#include "mods/mods_inert.h"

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

    void SetUp() override
    {
        mod_disc_inert_reset();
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
        disc_close(disc);
        mod_disc_inert_reset();
    }
};

int serve_lba_70(uint32_t lba, int32_t raw, uint8_t* buffer, uint32_t length)
{
    if (lba != 70) return 0;
    std::memset(buffer, raw ? 0xA2 : 0xA1, raw ? 2352 : 2048);
    return 1;
}

int added_tracks(uint32_t lba, uint8_t* buffer, uint32_t length, uint32_t* mapped)
{
    if (lba == 500) {
        std::memset(buffer, 0x5E, 2352);
        return 1;
    }
    if (lba == 600) {
        *mapped = 64 + 3;  // the source image's audio sector 3
        return 2;
    }
    return 0;
}

} // namespace

TEST(DiscAccessNull, NullHandleAnswers)
{
    uint8_t buf[2352];
    int32_t valid = 0;
    EXPECT_EQ(disc_open(nullptr), nullptr);
    disc_close(nullptr);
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

TEST_F(AccessFixture, ReadsAndHookCalls)
{
    std::vector<uint8_t> buf(2352 + 16, 0xCC);
    ASSERT_EQ(disc_read_data_sector(disc, 16, buf.data(), 2048), 1);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 2048, user.begin() + 16 * 2048));
    EXPECT_EQ(buf[2048], 0xCC);  // nothing beyond the 2048 bytes
    EXPECT_EQ(mod_disc_inert.post_read_calls, 1u);
    EXPECT_EQ(mod_disc_inert.last_post_read_lba, 16u);
    EXPECT_EQ(mod_disc_inert.last_post_read_raw, 0);
    EXPECT_EQ(mod_disc_inert.last_post_read_length, 2048u);

    ASSERT_EQ(disc_read_raw_sector(disc, 64 + 5, buf.data(), 4000), 1);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 2352, audio.begin() + 5 * 2352));
    EXPECT_EQ(buf[2352], 0xCC);
    EXPECT_EQ(mod_disc_inert.last_post_read_raw, 1);
    EXPECT_EQ(mod_disc_inert.last_post_read_length, 2352u);

    std::fill(buf.begin(), buf.end(), 0);
    ASSERT_EQ(disc_read_cdda_sector(disc, 64 + 7, buf.data(), 2352), 1);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 2352, audio.begin() + 7 * 2352));

    const uint32_t calls = mod_disc_inert.post_read_calls;
    EXPECT_EQ(disc_read_data_sector(disc, 10, buf.data(), 2047), 0);
    EXPECT_EQ(disc_read_raw_sector(disc, 10, buf.data(), 2351), 0);
    EXPECT_EQ(disc_read_cdda_sector(disc, 10, buf.data(), 2351), 0);
    EXPECT_EQ(disc_read_data_sector(disc, 10, nullptr, 2048), 0);
    EXPECT_EQ(disc_read_data_sector(disc, 264, buf.data(), 2048), 0);  // beyond the lead-out
    EXPECT_EQ(mod_disc_inert.post_read_calls, calls);
}

TEST_F(AccessFixture, SectorSupplyServesFirst)
{
    mod_disc_inert.read_extent_sector = serve_lba_70;
    std::vector<uint8_t> buf(2352, 0);
    ASSERT_EQ(disc_read_data_sector(disc, 70, buf.data(), 2048), 1);
    EXPECT_EQ(buf[0], 0xA1);
    EXPECT_EQ(buf[2047], 0xA1);
    ASSERT_EQ(disc_read_raw_sector(disc, 70, buf.data(), 2352), 1);
    EXPECT_EQ(buf[2351], 0xA2);
    EXPECT_EQ(mod_disc_inert.last_post_read_lba, 70u);
    // Beyond the image and not served: refused.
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
    const uint8_t expect[12] = {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x30, 0x20};
    EXPECT_EQ(std::memcmp(q, expect, 12), 0);
    EXPECT_EQ(disc_read_subq(disc, 0, q, 11, &valid), 0);
    EXPECT_EQ(disc_read_subq(disc, 0, nullptr, 12, &valid), 0);
    EXPECT_EQ(disc_read_subq(disc, 0, q, 12, nullptr), 0);
}

TEST_F(AccessFixture, ExtraDataTrack)
{
    mod_disc_inert.extra_track_start = 3000;
    mod_disc_inert.appended_end = 3100;
    EXPECT_EQ(disc_track_count(disc), 3);
    EXPECT_EQ(disc_track_start(disc, 3), 3000u);
    EXPECT_EQ(disc_track_pregap_start(disc, 3), 3000u);
    EXPECT_EQ(disc_track_start(disc, 2), 64u);
    EXPECT_EQ(disc_leadout(disc), 3100u);

    uint8_t q[12];
    int32_t valid = 0;
    ASSERT_EQ(disc_read_subq(disc, 3075, q, 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    // Control 0x41, track 03, index 01, relative 00:01:00, absolute 00:43:00 (3225 frames).
    const uint8_t head[10] = {0x41, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x43, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(q, head, 10), 0);
    const uint16_t crc = uint16_t(q[10] | q[11] << 8);
    EXPECT_EQ(crc, disc_subq_crc(head));
    // Past the appended data the image answers again (track 2, audio).
    ASSERT_EQ(disc_read_subq(disc, 3100, q, 12, &valid), 1);
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x02);
}

TEST_F(AccessFixture, DerivedLayout)
{
    EXPECT_EQ(disc_layout_track_count(disc), 2);
    EXPECT_EQ(disc_layout_track_start(disc, 2), 64u);
    EXPECT_EQ(disc_layout_leadout(disc), 264u);

    mod_disc_inert.track_count = 5;
    mod_disc_inert.track_starts[0] = 9000;
    for (int i = 2; i <= 5; ++i) mod_disc_inert.track_starts[i] = uint32_t(1000 * i);
    EXPECT_EQ(disc_layout_track_count(disc), 5);
    EXPECT_EQ(disc_layout_track_start(disc, 1), 0u);
    EXPECT_EQ(disc_layout_track_start(disc, 4), 4000u);
    EXPECT_EQ(disc_layout_track_pregap_start(disc, 4), 4000u);
    EXPECT_EQ(disc_layout_leadout(disc), 9000u);
    EXPECT_EQ(disc_layout_track_is_audio(disc, 1), 0);
    for (int t = 2; t <= 5; ++t) EXPECT_EQ(disc_layout_track_is_audio(disc, t), 1) << t;
    EXPECT_EQ(disc_layout_track_is_audio(disc, 6), 0);

    // CD-DA reads: the added-track hook alone decides, and no post-read hook runs.
    mod_disc_inert.read_added_track = added_tracks;
    std::vector<uint8_t> buf(2352, 0);
    ASSERT_EQ(disc_read_cdda_sector(disc, 500, buf.data(), 2352), 1);
    EXPECT_EQ(buf[100], 0x5E);
    ASSERT_EQ(disc_read_cdda_sector(disc, 600, buf.data(), 2352), 1);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), audio.begin() + 3 * 2352));
    EXPECT_EQ(disc_read_cdda_sector(disc, 64 + 3, buf.data(), 2352), 0);
    EXPECT_EQ(mod_disc_inert.post_read_calls, 0u);
}
