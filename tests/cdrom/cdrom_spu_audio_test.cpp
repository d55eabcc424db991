// CD audio from a disc of our own reaches the SPU's output: CD-DA played from a track and
// XA-ADPCM sectors met while reading go through the controller, the SPU's CD-audio input
// ring and its mixer.
#include "cdrom_rig.h"

#include "cdrom/cdrom.h"
#include "core/timing.h"
#include "devices/spu.h"
#include "tests/support/bounded_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace cdrig;

namespace {

const uint32_t k_spu = 0x1F801C00;

struct CdromSpuAudio : ::testing::Test {
    Temp tmp;
    void SetUp() override
    {
        reset_clock();
        cdrom_init_with_image(nullptr);
        spu_set_sample_callback(nullptr);
        spu_reset();
        spu_run();
        // SPU on with CD audio enabled, full main and CD volume.
        spu_write_register(k_spu + 0x180, 0x3FFF);
        spu_write_register(k_spu + 0x182, 0x3FFF);
        spu_write_register(k_spu + 0x1B0, 0x7FFF);
        spu_write_register(k_spu + 0x1B2, 0x7FFF);
        spu_write_register(k_spu + 0x1AA, 0x8001);
    }
    void TearDown() override
    {
        cdrom_init_with_image(nullptr);
        spu_reset();
        timing_init();
    }
    // CD volume matrix: straight through at unity.
    static void unity_matrix()
    {
        write_reg(2, 2, 0x80);
        write_reg(3, 2, 0x00);
        write_reg(2, 3, 0x00);
        write_reg(1, 3, 0x80);
        write_reg(3, 3, 0x20);
    }
    // Catches the SPU up and returns every output frame it made since the last call.
    static std::vector<int16_t> spu_out()
    {
        spu_run();
        std::vector<int16_t> out(size_t(spu_output_available()) * 2);
        spu_output_pull(out.data(), uint32_t(out.size() / 2));
        return out;
    }
    // Largest left and right sample of a block of output.
    static void peaks(const std::vector<int16_t>& v, int* l, int* r)
    {
        *l = *r = 0;
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            if (v[i] > *l) *l = v[i];
            if (v[i + 1] > *r) *r = v[i + 1];
        }
    }
};

TEST_F(CdromSpuAudio, CddaTrackIsHeardAtTheSpuOutput)
{
    ASSERT_EQ(cdrom_init(make_mixed_disc(tmp, "mix").c_str()), 1);
    unity_matrix();
    spu_out();  // discard the silence made so far
    const uint64_t fed = spu_cd_audio_pushed();
    command(0x0E, {0x00});
    ack();
    command(0x03, {0x02});  // track 2: samples of +1000 on both sides
    ack();
    advance(451584 * 4);
    EXPECT_GE(spu_cd_audio_pushed() - fed, 588u * 3);
    std::vector<int16_t> out = spu_out();
    ASSERT_FALSE(out.empty());
    int l = 0, r = 0;
    peaks(out, &l, &r);
    // 1000 through the CD volume (0x7FFF) and the main volume (0x3FFF fixed = 0x7FFE).
    EXPECT_GE(l, 990);
    EXPECT_LE(l, 1000);
    EXPECT_EQ(l, r);
}

TEST_F(CdromSpuAudio, CddaFromAChdImageIsHeardAtTheSpuOutput)
{
    // The same disc converted by chdman: audio comes out of the CHD big-endian and is swapped.
    const std::string cue = make_mixed_disc(tmp, "mixchd");
    const std::string chd = tmp.file("mixchd.chd");
    ASSERT_EQ(test_system("chdman createcd -f -i '" + cue + "' -o '" + chd + "' >/dev/null 2>&1"), 0);
    ASSERT_EQ(cdrom_init(chd.c_str()), 1);
    unity_matrix();
    spu_out();
    command(0x0E, {0x00});
    ack();
    command(0x03, {0x03});  // track 3: samples of -1000 on both sides
    ack();
    advance(451584 * 4);
    std::vector<int16_t> out = spu_out();
    ASSERT_FALSE(out.empty());
    int low = 0;
    for (int16_t v : out) low = v < low ? v : low;
    EXPECT_LE(low, -990);
    EXPECT_GE(low, -1000);
}

TEST_F(CdromSpuAudio, CdAudioOffInTheSpuMixesNothing)
{
    ASSERT_EQ(cdrom_init(make_mixed_disc(tmp, "mix").c_str()), 1);
    unity_matrix();
    spu_write_register(k_spu + 0x1AA, 0x8000);  // CD audio disabled
    spu_out();
    command(0x03, {0x02});
    ack();
    advance(451584 * 3);
    int l = 0, r = 0;
    peaks(spu_out(), &l, &r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    EXPECT_GT(spu_cd_audio_pushed(), 0u);
}

// LBA 20..23 are real-time XA audio sectors (file 1, channel 0, stereo 37800 Hz) whose sound
// units decode to 4096 on the left and 0 on the right; the rest are data.
std::string make_xa_disc(const Temp& t)
{
    std::vector<uint8_t> bin;
    for (uint32_t lba = 0; lba < 30; lba++) {
        uint8_t sec[2352];
        if (lba >= 20 && lba < 24) {
            uint8_t user[2324] = {};
            for (int g = 0; g < 18; g++) {
                uint8_t* group = user + 128 * g;
                for (int u = 0; u < 16; u++) group[u] = 0x00;  // shift 12, filter 0
                // Even units (left) nibble 1, odd units (right) nibble 0.
                for (int i = 16; i < 128; i++) group[i] = 0x01;
            }
            const uint8_t sh[4] = {1, 0, 0x64, 0x01};
            discw::encode_form2(sec, lba, user, sh);
        } else {
            uint8_t user[2048] = {};
            stamp(user, lba);
            const uint8_t sh[4] = {0, 0, 0x08, 0};
            discw::encode_form1(sec, lba, user, sh);
        }
        bin.insert(bin.end(), sec, sec + 2352);
    }
    std::FILE* f = std::fopen(t.file("xa.bin").c_str(), "wb");
    std::fwrite(bin.data(), 1, bin.size(), f);
    std::fclose(f);
    const std::string cue = t.file("xa.cue");
    const std::string text = "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    f = std::fopen(cue.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return cue;
}

TEST_F(CdromSpuAudio, XaSectorsAreHeardAtTheSpuOutput)
{
    ASSERT_EQ(cdrom_init(make_xa_disc(tmp).c_str()), 1);
    unity_matrix();
    spu_out();
    const uint64_t fed = spu_cd_audio_pushed();
    command(0x0E, {0xC0});  // double speed, XA-ADPCM
    ack();
    command(0x02, {0x00, 0x02, 0x20});  // 00:02:20 = LBA 20
    ack();
    command(0x06);
    ack();
    advance(451584 * 4);
    EXPECT_GT(spu_cd_audio_pushed() - fed, 0u);
    std::vector<int16_t> out = spu_out();
    int l = 0, r = 0;
    peaks(out, &l, &r);
    EXPECT_GE(l, 4000);
    EXPECT_LE(l, 4096);
    EXPECT_EQ(r, 0);
}

} // namespace
