// The disc image writer: sector encoding (sync, header, subheader, EDC, ECC parity that
// checks out), and images that the disc reader and its ISO 9660 code read back.
#include "cdrom_rig.h"

#include "cdrom/disc.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_inspect.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace cdrig;

namespace {

// GF(2^8) with the polynomial 0x11D, as the CD's Reed-Solomon codes use.
uint8_t gf_mul2(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1D : 0)); }

// The two syndromes of one codeword (bytes in order, parity last) are zero when the parity
// is right: S0 = XOR of all bytes, S1 = sum of byte_i * alpha^(n-1-i) by Horner's rule.
bool codeword_ok(const std::vector<uint8_t>& w)
{
    uint8_t s0 = 0, s1 = 0;
    for (uint8_t b : w) {
        s0 ^= b;
        s1 = uint8_t(gf_mul2(s1) ^ b);
    }
    return s0 == 0 && s1 == 0;
}

// The P and Q codewords of a sector over bytes 12..2351 (header zeroed for Mode 2). P: 86
// codewords of 24 bytes 86 apart; Q: 52 codewords of 43 bytes stepping 88 bytes through the
// 2236 bytes of header, data and P, wrapping around; each followed by its two parity bytes.
void check_parity(std::vector<uint8_t> sec)
{
    std::memset(sec.data() + 12, 0, 4);
    const uint8_t* d = sec.data() + 12;
    for (int m = 0; m < 86; m++) {
        std::vector<uint8_t> w;
        for (int k = 0; k < 24; k++) w.push_back(d[m + 86 * k]);
        w.push_back(d[2064 + m]);
        w.push_back(d[2150 + m]);
        ASSERT_TRUE(codeword_ok(w)) << "P codeword " << m;
    }
    for (int m = 0; m < 52; m++) {
        std::vector<uint8_t> w;
        int index = (m >> 1) * 86 + (m & 1);
        for (int k = 0; k < 43; k++) {
            w.push_back(d[index]);
            index = (index + 88) % 2236;
        }
        w.push_back(d[2236 + m]);
        w.push_back(d[2288 + m]);
        ASSERT_TRUE(codeword_ok(w)) << "Q codeword " << m;
    }
}

TEST(DiscWriter, Form1SectorHasSyncHeaderEdcAndParity)
{
    uint8_t user[2048];
    for (int i = 0; i < 2048; i++) user[i] = uint8_t(i * 7 + 3);
    const uint8_t sh[4] = {1, 2, 0x08, 0};
    std::vector<uint8_t> sec(2352);
    discw::encode_form1(sec.data(), 4500 - 150 + 75 + 3, user, sh);  // 01:01:03
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(std::memcmp(sec.data(), sync, 12), 0);
    EXPECT_EQ(sec[12], 0x01);
    EXPECT_EQ(sec[13], 0x01);
    EXPECT_EQ(sec[14], 0x03);
    EXPECT_EQ(sec[15], 0x02);
    EXPECT_EQ(std::memcmp(sec.data() + 16, sh, 4), 0);
    EXPECT_EQ(std::memcmp(sec.data() + 20, sh, 4), 0);
    EXPECT_EQ(std::memcmp(sec.data() + 24, user, 2048), 0);
    const uint32_t e = discw::edc(sec.data() + 16, 2056);
    EXPECT_EQ(sec[2072] | sec[2073] << 8 | sec[2074] << 16 | uint32_t(sec[2075]) << 24, e);
    EXPECT_NE(e, 0u);
    check_parity(sec);
    // A damaged byte breaks the parity.
    sec[500] ^= 1;
    std::vector<uint8_t> w;
    const uint8_t* d = sec.data() + 12;
    const int m = (500 - 12) % 86;
    for (int k = 0; k < 24; k++) w.push_back(d[m + 86 * k]);
    w.push_back(d[2064 + m]);
    w.push_back(d[2150 + m]);
    EXPECT_FALSE(codeword_ok(w));
}

TEST(DiscWriter, EdcOfKnownBytes)
{
    // The EDC is a CRC with the reflected polynomial 0xD8018001 and no inversions: a single
    // byte 0x01 gives the table entry for 1.
    const uint8_t one = 1;
    uint32_t e = 1;
    for (int k = 0; k < 8; k++) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0u);
    EXPECT_EQ(discw::edc(&one, 1), e);
    EXPECT_EQ(discw::edc(nullptr, 0), 0u);
}

TEST(DiscWriter, Form2SectorKeepsTheForm2BitAndItsEdc)
{
    uint8_t user[2324];
    for (int i = 0; i < 2324; i++) user[i] = uint8_t(i);
    const uint8_t sh[4] = {1, 0, 0x64, 0x01};
    std::vector<uint8_t> sec(2352);
    discw::encode_form2(sec.data(), 100, user, sh);
    EXPECT_EQ(sec[18], 0x64);
    const uint32_t e = discw::edc(sec.data() + 16, 8 + 2324);
    EXPECT_EQ(sec[2348] | sec[2349] << 8 | sec[2350] << 16 | uint32_t(sec[2351]) << 24, e);
}

struct DiscWriterImages : ::testing::TestWithParam<bool> {
    Temp tmp;
};

TEST_P(DiscWriterImages, ReaderReadsBackFilesAndSystemCnf)
{
    const bool iso = GetParam();
    discw::DiscPlan plan;
    plan.volume_id = "Writer_Test";
    const std::string cnf = discw::system_cnf("SLES_123.45;1");
    plan.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end()), 0});
    std::vector<uint8_t> exe(5000);
    for (size_t i = 0; i < exe.size(); i++) exe[i] = uint8_t(i ^ (i >> 8));
    plan.files.push_back({"SLES_123.45", exe, 0});
    plan.files.push_back({"DATA/BIG.BIN", {}, 3 * 2048 + 17});
    plan.files.push_back({"DATA/EMPTY.BIN", {}, 0});
    // Enough files to spill the root directory into a second sector.
    for (int i = 0; i < 70; i++) plan.files.push_back({"F" + std::to_string(100 + i) + ".TXT", {uint8_t(i)}, 0});
    discw::DiscLayout layout;
    std::string err;
    const std::string path = tmp.file(iso ? "w.iso" : "w.cue");
    ASSERT_TRUE(iso ? discw::write_iso(path, plan, &layout, &err) : discw::write_cue_bin(path, plan, &layout, &err))
        << err;

    DiscImage img;
    ASSERT_TRUE(img.open(path));
    EXPECT_EQ(img.volume_id, "WRITER_TEST");
    EXPECT_EQ(img.track_count(), 1);
    EXPECT_EQ(img.leadout(), layout.data_sectors);
    std::vector<uint8_t> buf(16384);
    uint64_t n = img.read_file("SYSTEM.CNF", buf.data(), buf.size());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + long(n)), cnf);
    n = img.read_file("SLES_123.45", buf.data(), buf.size());
    ASSERT_EQ(n, exe.size());
    EXPECT_EQ(std::memcmp(buf.data(), exe.data(), n), 0);
    n = img.read_file("DATA/BIG.BIN", buf.data(), buf.size());
    ASSERT_EQ(n, 3u * 2048 + 17);
    for (uint64_t i = 0; i < n; i++) ASSERT_EQ(buf[i], discw::pattern_byte(i)) << i;
    EXPECT_EQ(img.file_size("DATA/EMPTY.BIN"), 0u);
    IsoDirEntry e;
    ASSERT_TRUE(img.find_file("F169.TXT", &e));
    EXPECT_EQ(e.lba, layout.file_lba.back());
    EXPECT_EQ(img.list_directory("DATA").size(), 2u);
    if (!iso) {
        std::vector<uint8_t> raw(2352);
        ASSERT_TRUE(img.read_raw_sector(layout.file_lba[0], raw.data()));
        EXPECT_EQ(raw[15], 0x02);
        EXPECT_EQ(raw[18], 0x89);  // SYSTEM.CNF: its only sector ends the file
        check_parity(raw);
    }
    const DiscInspection insp = disc_inspect(path, "", 0, false, false, nullptr);
    EXPECT_EQ(insp.game_id, "SLES-12345");
    EXPECT_EQ(insp.region, "PAL");
}

INSTANTIATE_TEST_SUITE_P(Forms, DiscWriterImages, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Iso" : "CueBin"; });

TEST(DiscWriter, AudioTracksFollowTheDataTrackWithPregaps)
{
    Temp tmp;
    discw::DiscLayout layout;
    const std::string cue = make_mixed_disc(tmp, "mix", &layout);
    DiscImage img;
    ASSERT_TRUE(img.open(cue));
    ASSERT_EQ(img.track_count(), 3);
    EXPECT_FALSE(img.track_is_audio(1));
    EXPECT_TRUE(img.track_is_audio(2));
    EXPECT_EQ(img.track_pregap_start(2), 100u);
    EXPECT_EQ(img.track_start(2), 250u);
    EXPECT_EQ(img.track_start(3), layout.audio_start[1]);
    EXPECT_EQ(layout.audio_start[1], 250u + 20 + 150);
    EXPECT_EQ(img.leadout(), layout.leadout);
    std::vector<uint8_t> raw(2352);
    ASSERT_TRUE(img.read_raw_sector(251, raw.data()));
    EXPECT_EQ(int16_t(raw[0] | raw[1] << 8), 1000);
    ASSERT_TRUE(img.read_raw_sector(layout.audio_start[1], raw.data()));
    EXPECT_EQ(int16_t(raw[0] | raw[1] << 8), -1000);
}

TEST(DiscWriter, RefusesDeepPathsAndAudioInAnIso)
{
    Temp tmp;
    std::string err;
    discw::DiscPlan plan;
    plan.files.push_back({"A/B/C.BIN", {1}, 0});
    EXPECT_FALSE(discw::write_iso(tmp.file("x.iso"), plan, nullptr, &err));
    EXPECT_NE(err.find("one directory level"), std::string::npos);
    discw::DiscPlan audio;
    audio.audio.push_back({});
    EXPECT_FALSE(discw::write_iso(tmp.file("y.iso"), audio, nullptr, &err));
    EXPECT_FALSE(discw::write_cue_bin(tmp.file("nodir/z.cue"), discw::DiscPlan{}, nullptr, &err));
}

} // namespace
