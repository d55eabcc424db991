// CD-DA play: sectors handed to the CD-audio input once per 451584 cycles, the volume matrix
// and its apply bit, mute, position reports and the stop at a track end with auto-pause.
#include "cdrom_rig.h"

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_audio_out.h"

#include <gtest/gtest.h>

using namespace cdrig;

namespace {

// The mixed disc: data track 0..99, track 2 (pregap 100, start 250, 20 sectors of +1000),
// track 3 (pregap 270, start 420, 10 sectors of -1000), lead-out 430.
struct CdromCdda : ::testing::Test {
    Temp tmp;
    void SetUp() override
    {
        reset_clock();
        cdrom_init_with_image(nullptr);
        ASSERT_EQ(cdrom_init(make_mixed_disc(tmp, "cdda").c_str()), 1);
        set_volume(0x80, 0x00, 0x00, 0x80);
    }
    void TearDown() override
    {
        set_volume(0x80, 0x00, 0x00, 0x80);
        cdrom_init_with_image(nullptr);
    }
    static void set_volume(uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr)
    {
        write_reg(2, 2, ll);
        write_reg(3, 2, lr);
        write_reg(2, 3, rl);
        write_reg(1, 3, rr);
        write_reg(3, 3, 0x20);
    }
    void play(uint8_t mode, uint8_t track)
    {
        command(0x0E, {mode});
        ack();
        command(0x03, {track});
        EXPECT_EQ(response(), std::vector<uint8_t>({0x82}));
        ack();
    }
};

TEST_F(CdromCdda, OneSectorOf588FramesPerSingleSpeedPeriod)
{
    play(0x80, 0x02);  // the double-speed bit does not speed CD-DA up
    const uint64_t pushes = g_cdrom_audio_out.audio_pushes;
    advance(451584 - 1);
    EXPECT_EQ(g_cdrom_audio_out.audio_pushes, pushes);
    const uint64_t frames = g_cdrom_audio_out.audio_frames;
    advance(1);
    EXPECT_EQ(g_cdrom_audio_out.audio_pushes, pushes + 1);
    EXPECT_EQ(g_cdrom_audio_out.audio_frames - frames, 588u);
    EXPECT_EQ(g_cdrom_audio_out.last_first_left, 1000);
    EXPECT_EQ(g_cdrom_audio_out.last_first_right, 1000);
}

TEST_F(CdromCdda, VolumeMatrixAppliesOnlyWithBit5AndMuteStillPushesSilence)
{
    write_reg(2, 2, 0x40);  // staged left-to-left 0.5
    write_reg(3, 3, 0x00);  // bit 5 clear: not applied
    play(0x00, 0x02);
    advance(451584);
    EXPECT_EQ(g_cdrom_audio_out.last_first_left, 1000);
    write_reg(3, 3, 0x20);
    advance(451584);
    EXPECT_EQ(g_cdrom_audio_out.last_first_left, 500);
    EXPECT_EQ(g_cdrom_audio_out.last_first_right, 1000);
    set_volume(0xFF, 0xFF, 0xFF, 0xFF);  // 2 x 1000 x 255/128 on each side
    advance(451584);
    EXPECT_EQ(g_cdrom_audio_out.last_first_left, (1000 * 255 >> 7) * 2);
    command(0x0B);  // Mute
    ack();
    const uint64_t frames = g_cdrom_audio_out.audio_frames;
    advance(451584);
    EXPECT_EQ(g_cdrom_audio_out.audio_frames - frames, 588u);
    EXPECT_EQ(g_cdrom_audio_out.last_first_left, 0);
}

TEST_F(CdromCdda, ReportsGiveRelativeAndAbsoluteTimes)
{
    play(0x04, 0x02);
    // LBA 255 is absolute frame 30 (odd tens: relative time, 0x80 in the seconds byte).
    // CD-DA advances with the timing core's slices, so times hold to within one slice.
    EXPECT_NEAR(double(advance_until_flag(10 * 451584)), 6.0 * 451584, 14112);
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x82, 0x02, 0x01, 0x00, 0x80, 0x05, 0xE8, 0x03}));
    ack();
    // LBA 265 is absolute frame 40 (even tens: absolute time 00:05:40).
    EXPECT_NEAR(double(advance_until_flag(20 * 451584)), 10.0 * 451584, 14112);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x82, 0x02, 0x01, 0x00, 0x05, 0x40, 0xE8, 0x03}));
    ack();
}

TEST_F(CdromCdda, AutoPauseStopsAtTheTrackEndWithInt4)
{
    play(0x02, 0x02);
    EXPECT_NEAR(double(advance_until_flag(40 * 451584)), 20.0 * 451584, 14112);
    EXPECT_EQ(flag(), 4);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x02}));
    ack();
    const uint64_t pushes = g_cdrom_audio_out.audio_pushes;
    advance(2 * 451584);
    EXPECT_EQ(g_cdrom_audio_out.audio_pushes, pushes);
}

TEST_F(CdromCdda, WithoutAutoPausePlayRunsIntoTheNextAudioTrackAndEndsAtTheLeadOut)
{
    play(0x00, 0x02);
    // 20 sectors of track 2, its pregap and 10 of track 3 follow without a stop.
    advance(20 * 451584 + 10);
    EXPECT_EQ(flag(), 0);
    EXPECT_NEAR(double(advance_until_flag(400 * 451584)), (150.0 + 10.0) * 451584 - 10, 14112);
    EXPECT_EQ(flag(), 4);
    EXPECT_EQ(g_cdrom_audio_out.last_first_left, -1000);
    ack();
}

} // namespace
