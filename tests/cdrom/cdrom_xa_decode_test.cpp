// XA-ADPCM sectors met while reading: decoded, resampled to 44100 Hz and handed to the
// CD-audio input instead of being delivered as data.
#include "cdrom_rig.h"

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_audio_out.h"
#include "cdrom/cdrom_trace.h"
#include "devices/spu_taps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace cdrig;

namespace {

// A BIN whose LBA 20 and 21 are real-time audio sectors of file 1, channel 0 with every
// sample nibble 1 (`nibbles` 0x11; 0x00 makes them silent); sector 20's sound units use
// parameter 0x00 (shift 12), sector 21's 0x0D (range 13: shift 0, not negative). coding is the
// subheader's coding byte.
std::string make_disc(const Temp& t, uint8_t coding, uint8_t nibbles = 0x11)
{
    std::vector<uint8_t> bin;
    for (uint32_t lba = 0; lba < 26; lba++) {
        uint8_t sec[2352];
        if (lba == 20 || lba == 21) {
            uint8_t user[2324] = {};
            for (int g = 0; g < 18; g++) {
                uint8_t* group = user + 128 * g;
                for (int u = 0; u < 16; u++) group[u] = lba == 20 ? 0x00 : 0x0D;
                for (int i = 16; i < 128; i++) group[i] = nibbles;
            }
            const uint8_t sh[4] = {1, 0, 0x64, coding};
            discw::encode_form2(sec, lba, user, sh);
        } else {
            uint8_t user[2048] = {};
            stamp(user, lba);
            const uint8_t sh[4] = {0, 0, 0x08, 0};
            discw::encode_form1(sec, lba, user, sh);
        }
        bin.insert(bin.end(), sec, sec + 2352);
    }
    const std::string name = "xa" + std::to_string(coding) + "_" + std::to_string(nibbles);
    std::FILE* f = std::fopen(t.file(name + ".bin").c_str(), "wb");
    std::fwrite(bin.data(), 1, bin.size(), f);
    std::fclose(f);
    const std::string cue = t.file(name + ".cue");
    const std::string text = "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    f = std::fopen(cue.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return cue;
}

struct XaDecodeCase {
    const char* name;
    uint8_t coding;
    uint64_t frames;  // per sector after resampling
};

class CdromXaDecode : public ::testing::TestWithParam<XaDecodeCase> {
protected:
    Temp tmp;
    void TearDown() override { cdrom_init_with_image(nullptr); }
};

TEST_P(CdromXaDecode, SectorsBecomeAudioFrames)
{
    const XaDecodeCase& c = GetParam();
    reset_clock();
    cdrom_init_with_image(nullptr);
    ASSERT_EQ(cdrom_init(make_disc(tmp, c.coding).c_str()), 1);
    command(0x0E, {0xC0});  // double speed, XA-ADPCM, no filter
    ack();
    command(0x02, {0x00, 0x02, 0x20});
    ack();
    command(0x06);
    ack();
    const uint64_t pushes = g_cdrom_audio_out.audio_pushes;
    const uint64_t frames = g_cdrom_audio_out.audio_frames;
    advance(451584);  // first sector (LBA 20): audio, no INT1
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(g_cdrom_audio_out.audio_pushes, pushes + 1);
    EXPECT_EQ(g_cdrom_audio_out.audio_frames - frames, c.frames);
    // Its xa_audio trace entry: file, channel, coding and the frame count / 32.
    const CdromTraceEntry* ring = nullptr;
    const uint64_t n = cdrom_trace_ring(&ring);
    const CdromTraceEntry* decoded = nullptr;
    for (uint64_t i = n; i-- > 0 && n - i <= k_cdrom_trace_size && !decoded;)
        if (ring[i % k_cdrom_trace_size].kind == 'A') decoded = &ring[i % k_cdrom_trace_size];
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->addr, 20);
    EXPECT_EQ(uint32_t(decoded->val), 1u << 24 | uint32_t(c.coding) << 8 | ((c.frames / 32) & 0xFF));
    EXPECT_EQ(g_cdrom_audio_out.last_first_left, 4096);
    EXPECT_EQ(g_cdrom_audio_out.last_first_right, 4096);
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
    EXPECT_EQ(cdrom_streaming(), 1);
    EXPECT_FALSE(cdrom_load_active());
    advance(225792);  // LBA 21: parameter 0x0D decodes with shift 0
    EXPECT_EQ(g_cdrom_audio_out.last_first_left, 1);
    advance(225792);  // LBA 22: data again
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(stamped_lba(read_data(4).data()), 22u);
    ack();
    command(0x09);  // Pause ends the stream
    ack();
    EXPECT_EQ(cdrom_xa_stream_active(), 0);
}

// A silent XA sector: one zero run over its decoded frames and one over the resampled ones
// (bit 28), each with the sector's LBA, its length (limited to 0x3FFF) and first frame 0.
TEST(CdromXaZeroRuns, SilenceIsReportedBeforeAndAfterResampling)
{
    Temp tmp;
    reset_clock();
    cdrom_init_with_image(nullptr);
    ASSERT_EQ(cdrom_init(make_disc(tmp, 0x01, 0x00).c_str()), 1);
    command(0x0E, {0xC0});
    ack();
    command(0x02, {0x00, 0x02, 0x20});
    ack();
    command(0x06);
    ack();
    const uint64_t before = audio_event_count();
    advance(451584);  // LBA 20
    const uint64_t added = audio_event_count() - before;
    std::vector<AudioEvent> events(size_t(added > 64 ? 64 : added));
    events.resize(audio_events_read(events.data(), uint32_t(events.size())));
    std::vector<uint32_t> zero_runs;
    for (const AudioEvent& e : events)
        if (e.kind == AUDIO_EVENT_XA_ZERO && e.a == 20) zero_runs.push_back(e.b);
    // 2016 stereo frames decoded, 2352 after resampling to 44100 Hz.
    const std::vector<uint32_t> want = {2016u, 2352u | 1u << 28};
    EXPECT_EQ(zero_runs, want);
    cdrom_init_with_image(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codings, CdromXaDecode,
                         ::testing::Values(XaDecodeCase{"Stereo37800", 0x01, 2352},
                                           XaDecodeCase{"Mono18900", 0x04, 9408}),
                         [](const ::testing::TestParamInfo<XaDecodeCase>& i) { return std::string(i.param.name); });

} // namespace
