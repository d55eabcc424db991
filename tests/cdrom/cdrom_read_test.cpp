// Read scheduling: sector timing at single and double speed and under the speed settings,
// INT1 deferral and loss, whole-sector buffers, and the XA filter over a generated image that
// mixes data and real-time audio sectors.
#include "cdrom_rig.h"

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_audio_out.h"
#include "cdrom/disc_image.h"
#include "core/timing.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace cdrig;

namespace {

struct CdromRead : ::testing::Test {
    Temp tmp;
    discw::DiscLayout layout;
    void SetUp() override
    {
        reset_clock();
        cdrom_init_with_image(nullptr);
        ASSERT_EQ(cdrom_init(make_data_disc(tmp, "r", 200, false, &layout).c_str()), 1);
    }
    void TearDown() override
    {
        cdrom_set_read_speed_divisor(1);
        cdrom_apply_read_speed_divisor();
        cdrom_set_instant_max_per_frame(32);
        cdrom_init_with_image(nullptr);
    }
    uint32_t data_lba() const { return layout.file_lba[1]; }
    void setloc(uint32_t lba)
    {
        const uint32_t a = lba + 150;
        auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
        command(0x02, {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)});
        ack();
    }
    // Starts ReadN at data_lba with the mode byte; returns the cycle of the command.
    uint64_t start(uint8_t mode)
    {
        command(0x0E, {mode});
        ack();
        setloc(data_lba());
        const uint64_t t = now();
        command(0x06);
        ack();
        return t;
    }
    // Waits for the next INT1 and returns the cycle it was posted at.
    uint64_t next_int1()
    {
        advance_until_flag(10000000);
        EXPECT_EQ(flag(), 1);
        return now();
    }
    uint32_t take_sector()
    {
        const std::vector<uint8_t> d = read_data(4);
        ack();
        return stamped_lba(d.data());
    }
};

struct TimingCase {
    const char* name;
    uint8_t mode;
    int32_t divisor;  // applied at once
    int32_t budget;
    uint64_t first;
    uint64_t period;
};

class CdromReadTiming : public CdromRead, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(CdromReadTiming, FirstSectorAndPeriod)
{
    const TimingCase& c = GetParam();
    cdrom_set_instant_max_per_frame(c.budget);
    cdrom_set_read_speed_divisor(c.divisor);
    cdrom_apply_read_speed_divisor();
    const uint64_t t0 = start(c.mode);
    const uint64_t t1 = next_int1();
    EXPECT_EQ(t1 - t0, c.first);
    EXPECT_EQ(take_sector(), data_lba());
    const uint64_t t2 = next_int1();
    EXPECT_EQ(t2 - t1, c.period);
    EXPECT_EQ(take_sector(), data_lba() + 1);
    const uint64_t t3 = next_int1();
    EXPECT_EQ(t3 - t2, c.period);
    EXPECT_EQ(take_sector(), data_lba() + 2);
}

INSTANTIATE_TEST_SUITE_P(Speeds, CdromReadTiming,
                         ::testing::Values(TimingCase{"Single", 0x00, 1, 32, 903168, 451584},
                                           TimingCase{"Double", 0x80, 1, 32, 451584, 225792},
                                           TimingCase{"Divisor2", 0x80, 2, 32, 225792, 112896},
                                           TimingCase{"Divisor4Single", 0x00, 4, 32, 225792, 112896},
                                           TimingCase{"Instant32", 0x80, 0, 32, 17640, 17640},
                                           TimingCase{"Instant4096Floor", 0x80, 0, 4096, 500, 500},
                                           // XA filtering keeps console timing whatever the divisor.
                                           TimingCase{"XaFilterIgnoresDivisor", 0x88, 4, 32, 451584, 225792}),
                         [](const ::testing::TestParamInfo<TimingCase>& i) { return std::string(i.param.name); });

TEST_F(CdromRead, LateReadShortensTheNextDelayByAtMostOnePeriod)
{
    const uint64_t t0 = start(0x80);
    // One tick 100 cycles past the due time: the next sector comes 100 cycles sooner.
    g_timing.counter += 451584 + 100;
    cdrom_tick(451584 + 100);
    ASSERT_EQ(flag(), 1);
    take_sector();
    EXPECT_EQ(next_int1() - t0, 451584u + 225792u);
    take_sector();
    // More than a whole period late: a full period follows.
    const uint64_t t = now();
    g_timing.counter += 3 * 225792;
    cdrom_tick(3 * 225792);
    ASSERT_EQ(flag(), 1);
    take_sector();
    EXPECT_EQ(next_int1() - t, 3u * 225792 + 225792);
}

TEST_F(CdromRead, UnacknowledgedInt1DefersTheNextAndCountsALoss)
{
    CdromCounters before;
    cdrom_get_counters(&before);
    start(0x80);
    next_int1();  // INT1 for data_lba, left unacknowledged
    advance(2 * 225792);  // two more sectors arrive meanwhile
    CdromCounters mid;
    cdrom_get_counters(&mid);
    EXPECT_EQ(mid.int1_pended - before.int1_pended, 2u);
    EXPECT_EQ(mid.int1_lost - before.int1_lost, 1u);
    ack();
    EXPECT_EQ(flag(), 0);
    advance(499);
    EXPECT_EQ(flag(), 0);
    advance(1);
    EXPECT_EQ(flag(), 1);  // 500 cycles after the acknowledge
    EXPECT_EQ(take_sector(), data_lba() + 2);  // only the newest buffer is announced
}

TEST_F(CdromRead, WholeSectorModeGivesTheRawSectorFromItsHeader)
{
    start(0xA0);
    next_int1();
    EXPECT_EQ(cdrom_dma_block_words(), 585u);
    const std::vector<uint8_t> d = read_data(2340);
    uint8_t m, s, f;
    discw::header_msf(data_lba(), &m, &s, &f);
    EXPECT_EQ(d[0], m);
    EXPECT_EQ(d[1], s);
    EXPECT_EQ(d[2], f);
    EXPECT_EQ(d[3], 0x02);
    EXPECT_EQ(stamped_lba(d.data() + 12), data_lba());
}

TEST_F(CdromRead, IsoImageWholeSectorModeBuilds2060ByteBuffers)
{
    cdrom_init_with_image(nullptr);
    ASSERT_EQ(cdrom_init(make_data_disc(tmp, "iso", 200, true).c_str()), 1);
    start(0xA0);
    next_int1();
    EXPECT_EQ(cdrom_dma_block_words(), (2060u + 3) / 4);
    const std::vector<uint8_t> d = read_data(16);
    EXPECT_EQ(d[3], 0x02);
    EXPECT_EQ(stamped_lba(d.data() + 12), data_lba());
}

TEST_F(CdromRead, SetlocAndReadNWhileReadingRestartsAtTheNewTarget)
{
    start(0x80);
    next_int1();
    take_sector();
    setloc(data_lba() + 10);
    const uint64_t t = now();
    command(0x06);
    ack();
    EXPECT_EQ(next_int1() - t, 451584u);
    EXPECT_EQ(take_sector(), data_lba() + 10);
}

// ---- XA filter ----

enum Kind : uint8_t { data_f1, audio_ch0, audio_ch1, audio_ch0_eof };

struct XaDisc {
    std::string cue;
    std::vector<Kind> kinds;
};

// A BIN of raw sectors: 20 plain sectors, then the pattern below; every data sector carries
// its LBA stamp; audio sectors are real-time Form 2 ADPCM, stereo 37800 Hz.
XaDisc make_xa_disc(const Temp& t)
{
    XaDisc x;
    x.kinds = {data_f1, audio_ch0, audio_ch1, data_f1, audio_ch0, audio_ch1, data_f1, audio_ch0_eof, data_f1};
    std::vector<uint8_t> bin;
    const uint32_t lead = 20;
    const uint32_t total = lead + uint32_t(x.kinds.size()) + 4;
    for (uint32_t lba = 0; lba < total; lba++) {
        uint8_t sec[2352];
        const uint32_t k = lba - lead;
        if (lba >= lead && k < x.kinds.size() && x.kinds[k] != data_f1) {
            uint8_t user[2324];
            for (int i = 0; i < 2324; i++) user[i] = uint8_t(i * 13 + lba);
            const uint8_t ch = x.kinds[k] == audio_ch1 ? 1 : 0;
            const uint8_t sub = x.kinds[k] == audio_ch0_eof ? 0xE4 : 0x64;
            const uint8_t sh[4] = {1, ch, sub, 0x01};
            discw::encode_form2(sec, lba, user, sh);
        } else {
            uint8_t user[2048] = {};
            stamp(user, lba);
            const uint8_t sh[4] = {1, 0, 0x08, 0};
            discw::encode_form1(sec, lba, user, sh);
        }
        bin.insert(bin.end(), sec, sec + 2352);
    }
    const std::string binp = t.file("xa.bin");
    std::FILE* f = std::fopen(binp.c_str(), "wb");
    std::fwrite(bin.data(), 1, bin.size(), f);
    std::fclose(f);
    x.cue = t.file("xa.cue");
    const std::string text = "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    f = std::fopen(x.cue.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return x;
}

struct XaCase {
    const char* name;
    uint8_t mode;
    uint8_t file, channel;
    std::vector<uint32_t> delivered;  // pattern indexes delivered as data, in order
    uint32_t decoded;                 // audio sectors sent to the SPU
    bool end_int4;                    // the EOF sector posts INT4
};

class CdromXaFilter : public ::testing::TestWithParam<XaCase> {
protected:
    Temp tmp;
    void TearDown() override { cdrom_init_with_image(nullptr); }
};

TEST_P(CdromXaFilter, DataAndAudioSectors)
{
    const XaCase& c = GetParam();
    reset_clock();
    const XaDisc x = make_xa_disc(tmp);
    cdrom_init_with_image(nullptr);
    ASSERT_EQ(cdrom_init(x.cue.c_str()), 1);
    command(0x0E, {c.mode});
    ack();
    command(0x0D, {c.file, c.channel});
    ack();
    command(0x02, {0x00, 0x02, 0x20});  // LBA 20
    ack();
    const uint64_t pushes = g_cdrom_audio_out.audio_pushes;
    const uint64_t frames = g_cdrom_audio_out.audio_frames;
    command(0x06);
    ack();
    std::vector<uint32_t> got;
    bool int4 = false;
    // Read past the pattern, taking each INT1's sector.
    for (int i = 0; i < 20; i++) {
        advance_until_flag(2000000);
        const uint8_t f = flag();
        if (f == 1) {
            const std::vector<uint8_t> d = read_data(4);
            const uint32_t lba = stamped_lba(d.data());
            if (lba >= 20 && lba < 20 + x.kinds.size()) got.push_back(lba - 20);
            else if (lba == 0xFFFFFFFFu) got.push_back(1000 + i);  // an audio sector delivered as data
        } else if (f == 4) {
            int4 = true;
        }
        ack();
        if (cdrom_last_lba() >= int32_t(20 + x.kinds.size())) break;
    }
    EXPECT_EQ(got, c.delivered);
    EXPECT_EQ(g_cdrom_audio_out.audio_pushes - pushes, c.decoded);
    if (c.decoded > 0) {
        EXPECT_EQ((g_cdrom_audio_out.audio_frames - frames) / c.decoded, 2352u);
    }
    EXPECT_EQ(int4, c.end_int4);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CdromXaFilter,
    ::testing::Values(
        // No XA handling: audio sectors arrive as data (their user bytes carry no stamp); the
        // end-of-file sector is announced with INT4 instead of INT1.
        XaCase{"PlainRead", 0x80, 0, 0, {0, 1001, 1002, 3, 1004, 1005, 6, 8}, 0, true},
        // Filter bit without ADPCM: real-time audio is withheld, data passes.
        XaCase{"FilterOnly", 0x88, 1, 0, {0, 3, 6, 8}, 0, true},
        // ADPCM with the filter on channel 0: channel 0 is decoded, channel 1 skipped.
        XaCase{"AdpcmFilterChannel0", 0xC8, 1, 0, {0, 3, 6, 8}, 3, true},
        // ADPCM with the filter on channel 1: the channel-0 end of file does not end the stream.
        XaCase{"AdpcmFilterChannel1", 0xC8, 1, 1, {0, 3, 6, 8}, 2, false},
        // ADPCM without the filter: every audio sector is decoded.
        XaCase{"AdpcmNoFilter", 0xC0, 0, 0, {0, 3, 6, 8}, 5, true}),
    [](const ::testing::TestParamInfo<XaCase>& i) { return std::string(i.param.name); });

} // namespace
