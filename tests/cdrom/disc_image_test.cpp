// DiscImage over ISO files, single BINs and CUE sheets: sector contents at given LBAs,
// track tables, gaps, subchannel Q and the refusals of unusable images.
#include "cdrom/disc_image.h"
#include "platform/checksum.h"

#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fixture;

namespace {

// Cuts one 2048-byte sector out of a flat user image as a half-open range, so sector 16 is bytes
// 32768 to 34815. The sector must lie inside the image because nothing here checks the range. Its
// result is the expected side of the read_user comparisons.
std::vector<uint8_t> user_of(const std::vector<uint8_t>& user, uint32_t sector)
{
    return std::vector<uint8_t>(user.begin() + long(sector) * 2048, user.begin() + long(sector + 1) * 2048);
}

// Reads one sector through the image and hands back the buffer even when the read fails, since a
// gtest ASSERT cannot leave a function that returns a value. The 0xCC filler makes a read that
// reports success without writing its bytes show up as a content mismatch, where a zeroed buffer
// could pass for a gap.
std::vector<uint8_t> read_user(DiscImage& img, uint32_t lba)
{
    std::vector<uint8_t> b(2048, 0xCC);
    EXPECT_TRUE(img.read_user_data(lba, b.data())) << "lba " << lba;
    return b;
}

// Raw counterpart of read_user: the whole 2352-byte sector, headers included, with the same 0xCC
// filler. Calling it on a 2048-byte image records a failure, so that refusal is checked by calling
// the image directly.
std::vector<uint8_t> read_raw(DiscImage& img, uint32_t lba)
{
    std::vector<uint8_t> b(2352, 0xCC);
    EXPECT_TRUE(img.read_raw_sector(lba, b.data())) << "lba " << lba;
    return b;
}

// Returns the Q data as the 12 bytes it has in memory, which lets tests compare the whole
// structure with a byte list. This relies on SubchannelQ holding its fields in that byte order
// without padding. The valid flag starts at 0, so the 1 has to come from the call.
std::vector<uint8_t> subq_bytes(DiscImage& img, uint32_t lba)
{
    SubchannelQ q;
    uint8_t valid = 0;
    EXPECT_TRUE(img.read_subchannel_q(lba, &q, &valid));
    EXPECT_EQ(valid, 1);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&q);
    return std::vector<uint8_t>(p, p + 12);
}

// Independent reference: CRC-16/XMODEM complemented, low byte first.
std::vector<uint8_t> with_crc(std::vector<uint8_t> ten)
{
    // The register starts at 0 and takes each byte from its top bit down. The argument is a copy,
    // so the two checksum bytes are appended without touching the caller's list, and the result
    // has the same 12 bytes as subq_bytes.
    uint16_t crc = 0;
    for (uint8_t b : ten) {
        for (int k = 7; k >= 0; --k) {
            // The message bit is compared with the register's top bit before the shift drops it; a
            // difference means the polynomial must be folded in afterwards. Swapping this with the
            // shift would test the wrong register bit.
            const bool bit = ((b >> k) & 1) != ((crc >> 15) & 1);
            crc = uint16_t(crc << 1);
            if (bit) crc ^= 0x1021;
        }
    }
    // The complement comes after all ten bytes have been processed, and it applies to the stored
    // checksum, not to the running register.
    crc = uint16_t(~crc);
    ten.push_back(uint8_t(crc & 0xFF));
    ten.push_back(uint8_t(crc >> 8));
    return ten;
}

// Expected contents of inserted gap sectors, which have no bytes in a track file.
std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

} // namespace

// The expected sectors come from the same in-memory image that is written to disk, so each
// comparison covers the path from file offset to LBA. The default plan has one data track and no
// further files.
TEST(DiscImageIso, UserDataRawRefusalAndSubchannelQ)
{
    TempDir dir;
    IsoLayout lay;
    const std::vector<uint8_t> user = build_iso(IsoPlan{}, &lay);
    write_file(dir / "game.iso", user);

    DiscImage img;
    ASSERT_TRUE(img.open((dir / "game.iso").string()));
    EXPECT_EQ(img.is_open, 1);
    EXPECT_EQ(img.leadout(), user.size() / 2048);
    EXPECT_EQ(img.track_count(), 1);
    EXPECT_EQ(img.track_start(1), 0u);
    EXPECT_EQ(img.track_is_audio(1), 0);
    // Covers the first sector, the volume descriptor at 16, one sector further in, and the last
    // sector. An offset that is wrong by a constant or by a factor fails at one of them.
    for (uint32_t lba : {0u, 16u, 33u, uint32_t(user.size() / 2048 - 1)}) EXPECT_EQ(read_user(img, lba), user_of(user, lba));
    uint8_t raw[2352];
    // A 2048-byte image stores no sync, header or error-correction bytes, so a raw read is refused
    // instead of being filled with made-up ones.
    EXPECT_FALSE(img.read_raw_sector(0, raw));
    uint8_t buf[2048];
    // The lead-out is one past the last sector: with 64 sectors LBA 63 is readable and LBA 64 is
    // not.
    EXPECT_FALSE(img.read_user_data(uint32_t(user.size() / 2048), buf));

    // Spelled out in full, checksum included, so this case does not depend on with_crc. LBA 0 is
    // 150 frames on the absolute clock, hence the 0x02 in the seconds place while the relative
    // time is all zero.
    const std::vector<uint8_t> expect = {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x30, 0x20};
    EXPECT_EQ(subq_bytes(img, 0), expect);
    EXPECT_EQ(img.volume_id, "KORV_TEST");
    // The builder reports where it really placed the root directory, so these two lines check the
    // parsed descriptor without fixed numbers that would break when the layout changes.
    EXPECT_EQ(img.root_directory_lba, lay.root_lba);
    EXPECT_EQ(img.root_directory_size, lay.root_size);
    EXPECT_EQ(img.path, (dir / "game.iso").string());
}

TEST(DiscImageBin, RawMode2Form1UserDataAndRawSectors)
{
    TempDir dir;
    const std::vector<uint8_t> user = build_iso(IsoPlan{});
    const std::vector<uint8_t> raw = to_raw(user, 0, 2);
    write_file(dir / "game.bin", raw);
    DiscImage img;
    ASSERT_TRUE(img.open((dir / "game.bin").string()));
    // Must stop the test on failure, because the next line indexes the first entry.
    ASSERT_EQ(img.files.size(), 1u);
    EXPECT_EQ(img.files[0].raw, 1);
    for (uint32_t lba : {0u, 5u, 16u, 40u}) {
        EXPECT_EQ(read_user(img, lba), user_of(user, lba));
        // The whole stored sector is expected back unchanged, sync and header included. User data
        // and raw reads of the same LBA use different sizes but must agree on the sector: LBA 5
        // begins at byte 11760 of the BIN.
        EXPECT_EQ(read_raw(img, lba), std::vector<uint8_t>(raw.begin() + long(lba) * 2352, raw.begin() + long(lba + 1) * 2352));
    }
    EXPECT_EQ(img.volume_id, "KORV_TEST");
}

TEST(DiscImageBin, UserDataOffsetFollowsEachSectorsModeByte)
{
    // Sector modes alternate inside one file, and the sheet declares the other form: the
    // sector's own mode byte decides where its user data starts.
    TempDir dir;
    const std::vector<uint8_t> user = build_iso(IsoPlan{});
    std::vector<uint8_t> raw;
    for (uint32_t s = 0; s < user.size() / 2048; ++s) {
        // Even sectors become Mode 2 and odd ones Mode 1. User data then starts 24 bytes into an
        // even sector (12 sync, 4 header, 8 subheader) but 16 bytes into an odd one, so one fixed
        // offset for the file would be wrong for half of the sectors.
        std::vector<uint8_t> sec = raw_sector(s, (s % 2) ? 1 : 2, user.data() + size_t(s) * 2048);
        raw.insert(raw.end(), sec.begin(), sec.end());
    }
    write_file(dir / "mixed.bin", raw);
    write_text(dir / "m1.cue", "FILE mixed.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
    write_text(dir / "m2.cue", "FILE mixed.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    // The bare BIN has no declared mode at all, while each sheet is wrong for half of the sectors.
    // The results must be the same for the three ways in.
    for (const char* path : {"mixed.bin", "m1.cue", "m2.cue"}) {
        DiscImage img;
        ASSERT_TRUE(img.open((dir / path).string())) << path;
        // The LBAs come in even and odd neighbours, so both modes are read in each pass. LBA 16
        // holds the volume descriptor in a Mode 2 sector, which the volume_id check below depends
        // on too.
        for (uint32_t lba : {0u, 1u, 16u, 17u, 20u, 21u}) EXPECT_EQ(read_user(img, lba), user_of(user, lba)) << path << " " << lba;
        EXPECT_EQ(img.volume_id, "KORV_TEST") << path;
    }
}

TEST(DiscImageBin, SectorSizeDetection)
{
    TempDir dir;
    // Sync pattern present: raw, even when the size is not a multiple of 2352.
    std::vector<uint8_t> user(2048 * 3, 0x5A);
    std::vector<uint8_t> raw = to_raw(user, 0, 2);
    // Three raw sectors are 7056 bytes; the 100 extra make 7156. The incomplete tail does not
    // count as a sector, so the lead-out stays at 3.
    raw.resize(raw.size() + 100, 0x77);
    write_file(dir / "synced.bin", raw);
    DiscImage img;
    ASSERT_TRUE(img.open((dir / "synced.bin").string()));
    EXPECT_EQ(img.files[0].raw, 1);
    EXPECT_EQ(img.leadout(), 3u);

    // No sync pattern: 2048-byte sectors even when the size is a multiple of 2352.
    write_file(dir / "plain.img", std::vector<uint8_t>(2352 * 2, 0x33));
    ASSERT_TRUE(img.open((dir / "plain.img").string()));
    // This flag is what tells the two readings apart. The file has 4704 bytes, which gives 2 whole
    // sectors at 2048 bytes as well as at 2352, so the lead-out below would be 2 either way.
    EXPECT_EQ(img.files[0].raw, 0);
    EXPECT_EQ(img.leadout(), 2352u * 2 / 2048);

    // Shorter than 12 bytes: raw only when the size is a multiple of 2352.
    write_file(dir / "tiny.bin", std::vector<uint8_t>(10, 0));
    // The handle is a real 10-byte file, but the size is passed as a separate argument. That lets
    // the calls below claim 2352 bytes while there are too few bytes to look for a sync pattern.
    std::FILE* f = std::fopen((dir / "tiny.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Starts at a value that is neither 0 nor 1, so the first check proves that the call wrote the
    // flag. The later calls alternate between 1 and 0 for the same reason.
    uint8_t flag = 9;
    EXPECT_TRUE(disc_detect_sector_size(f, 2352, 0, &flag));
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(disc_detect_sector_size(f, 10, 0, &flag));
    EXPECT_EQ(flag, 0);
    // A third argument of 0 leaves the choice to detection. A declared 2352 or 2048 settles it
    // regardless of the size, which is why the same 10 bytes give 1 here and 0 two lines on. Other
    // declared sizes, such as 2336 or -1, are refused.
    EXPECT_TRUE(disc_detect_sector_size(f, 10, 2352, &flag));
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(disc_detect_sector_size(f, 10, 2048, &flag));
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(disc_detect_sector_size(f, 10, 2336, &flag));
    EXPECT_FALSE(disc_detect_sector_size(f, 10, -1, &flag));
    std::fclose(f);

    write_file(dir / "empty.bin", {});
    // The image still has plain.img open at this point, so the failed open must also drop the
    // earlier one for is_open to become 0.
    EXPECT_FALSE(img.open((dir / "empty.bin").string()));
    EXPECT_EQ(img.is_open, 0);
}

TEST(DiscImageCue, Index00InItsOwnFileAndPregapWithoutBytes)
{
    TempDir dir;
    const std::vector<uint8_t> user = build_iso(IsoPlan{});
    const uint32_t data_sectors = uint32_t(user.size() / 2048);
    write_file(dir / "data.bin", to_raw(user, 0, 2));
    // Seeded sectors can be told apart by position, so a read that lands one sector off is
    // noticed. The same call below rebuilds the expected bytes.
    write_file(dir / "audio.bin", audio_sectors(400, 1));

    write_text(dir / "index00.cue",
               "FILE data.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE audio.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    DiscImage img;
    ASSERT_TRUE(img.open((dir / "index00.cue").string()));
    ASSERT_EQ(img.track_count(), 2);
    // INDEX 01 at 00:02:00 is 2 * 75 = 150 frames into audio.bin. With 64 data sectors the pregap
    // starts at LBA 64 and the track at 214.
    EXPECT_EQ(img.track_start(2), data_sectors + 150);
    EXPECT_EQ(img.track_pregap_start(2), data_sectors);
    EXPECT_EQ(img.track_is_audio(2), 1);
    // The INDEX 00 pregap is part of the 400 file sectors, so it adds nothing: 64 + 400 = 464.
    EXPECT_EQ(img.leadout(), data_sectors + 400);
    EXPECT_EQ(img.files[1].first_lba, data_sectors);
    // The pregap is file bytes: the first sector of audio.bin sits at the pregap start.
    const std::vector<uint8_t> a = audio_sectors(400, 1);
    EXPECT_EQ(read_raw(img, data_sectors), std::vector<uint8_t>(a.begin(), a.begin() + 2352));
    EXPECT_EQ(read_raw(img, data_sectors + 150),
              std::vector<uint8_t>(a.begin() + 150 * 2352, a.begin() + 151 * 2352));

    // Same audio file, but PREGAP asks for a gap that is not in it. INDEX 01 stays at 00:00:00
    // because sheet times count positions inside the file.
    write_text(dir / "pregap.cue",
               "FILE data.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE audio.bin BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
    // Opens over the previous sheet without a close in between; no tracks or files of the first
    // sheet may remain.
    ASSERT_TRUE(img.open((dir / "pregap.cue").string()));
    EXPECT_EQ(img.track_start(2), data_sectors + 150);
    EXPECT_EQ(img.track_pregap_start(2), data_sectors);
    // Start and pregap equal those of the first sheet, but the disc is 150 sectors longer: 64 +
    // 150 + 400 = 614.
    EXPECT_EQ(img.leadout(), data_sectors + 150 + 400);
    // 150 zero sectors that occupy no file bytes, then the file's first sector.
    EXPECT_EQ(read_raw(img, data_sectors), zeros(2352));
    EXPECT_EQ(read_raw(img, data_sectors + 149), zeros(2352));
    // User data reads work inside the gap as well, although a zero sector has no mode byte that
    // could say where its data begins.
    EXPECT_EQ(read_user(img, data_sectors + 10), zeros(2048));
    EXPECT_EQ(read_raw(img, data_sectors + 150), std::vector<uint8_t>(a.begin(), a.begin() + 2352));
    // Track 1 lies before the inserted gap, so its sectors keep their LBAs.
    EXPECT_EQ(read_user(img, 16), user_of(user, 16));
}

TEST(DiscImageCue, TwoTracksInOneFileWithPostgap)
{
    TempDir dir;
    const std::vector<uint8_t> user = build_iso(IsoPlan{});
    const uint32_t ds = uint32_t(user.size() / 2048);
    std::vector<uint8_t> bin = to_raw(user, 0, 2);
    const std::vector<uint8_t> a = audio_sectors(300, 2);
    // Data and audio share one file, so the file's sector count no longer matches disc positions
    // once the sheet inserts a gap between them.
    bin.insert(bin.end(), a.begin(), a.end());
    write_file(dir / "one.bin", bin);
    // Track 2 starts (INDEX 00) right after the data, INDEX 01 two seconds later; track 1
    // has a 10-frame postgap inserted as zero sectors.
    const uint32_t t2 = ds;
    // Turns a frame count into the mm:ss:ff form of a sheet, with 75 frames a second and 4500 a
    // minute. Frame 64 becomes 00:00:64 and frame 214 becomes 00:02:64.
    auto msf = [](uint32_t f) {
        char b[16];
        std::snprintf(b, sizeof b, "%02u:%02u:%02u", f / 4500, (f / 75) % 60, f % 75);
        return std::string(b);
    };
    // The times for track 2 are file positions and leave out the postgap. Adding the 10 frames
    // here as well would shift the track twice.
    write_text(dir / "one.cue", "FILE one.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:10\n"
                                "TRACK 02 AUDIO\nINDEX 00 " + msf(t2) + "\nINDEX 01 " + msf(t2 + 150) + "\n");
    DiscImage img;
    ASSERT_TRUE(img.open((dir / "one.cue").string()));
    EXPECT_EQ(img.track_start(1), 0u);
    // With 64 data sectors the postgap covers LBA 64 to 73, the pregap starts at 74, the track at
    // 224 and the lead-out is 374.
    EXPECT_EQ(img.track_pregap_start(2), ds + 10);
    EXPECT_EQ(img.track_start(2), ds + 10 + 150);
    EXPECT_EQ(img.leadout(), ds + 300 + 10);
    EXPECT_EQ(read_raw(img, ds), zeros(2352));
    // Last sector of the postgap; the next one must already be the first audio sector of the file,
    // so both edges of the gap are covered.
    EXPECT_EQ(read_raw(img, ds + 9), zeros(2352));
    EXPECT_EQ(read_raw(img, ds + 10), std::vector<uint8_t>(a.begin(), a.begin() + 2352));
    EXPECT_EQ(read_user(img, ds - 1), user_of(user, ds - 1));
    // Data, postgap and audio make three extents. The INDEX 00 pregap needs none of its own,
    // because its sectors are file bytes directly followed by the rest of track 2. A file index of
    // -1 marks an extent without file bytes.
    ASSERT_EQ(img.extents.size(), 3u);
    EXPECT_EQ(img.extents[1].file, -1);
}

TEST(DiscImageCue, SubchannelQAcrossTracksAndPregaps)
{
    TempDir dir;
    const std::vector<uint8_t> user = build_iso(IsoPlan{});
    const uint32_t ds = uint32_t(user.size() / 2048);
    write_file(dir / "data.bin", to_raw(user, 0, 2));
    // Long enough for a position more than a minute into the track: the last lookup is LBA 5621,
    // and the disc ends at 64 + 6000 = 6064.
    write_file(dir / "audio.bin", audio_sectors(6000, 3));
    write_text(dir / "d.cue",
               "FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
               "FILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n");
    DiscImage img;
    ASSERT_TRUE(img.open((dir / "d.cue").string()));
    // The hand-written times below are worked out for 64 data sectors. If the default plan grows,
    // this stops the test before they give misleading failures.
    ASSERT_EQ(ds, 64u);
    const uint32_t start2 = ds + 150;

    // In track 2's pregap the previous track is reported, counting on from its start:
    // LBA 84 is relative 00:01:09, absolute 234 frames = 00:03:09.
    EXPECT_EQ(subq_bytes(img, ds + 20), with_crc({0x41, 0x01, 0x01, 0x00, 0x01, 0x09, 0x00, 0x03, 0x09, 0x00}));
    // Track 2's index 01 at LBA 214: relative 00:00:00, absolute 364 frames = 00:04:64.
    EXPECT_EQ(subq_bytes(img, start2), with_crc({0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x64, 0x00}));
    // 4500 + 75 * 12 + 7 frames into track 2: relative 01:12:07.
    const uint32_t lba = start2 + 4500 + 75 * 12 + 7;
    // 214 + 5407 = 5621 is the LBA, and 150 more gives 5771 on the absolute clock, which is
    // 01:16:71.
    const uint32_t abs = lba + 150;
    // The absolute fields are packed as BCD, tens in the high four bits and units in the low four:
    // 71 frames become 0x71, not 0x47.
    std::vector<uint8_t> expect = {0x01, 0x02, 0x01, 0x01, 0x12, 0x07,
                                   uint8_t(((abs / 4500) / 10) << 4 | (abs / 4500) % 10),
                                   uint8_t((((abs / 75) % 60) / 10) << 4 | ((abs / 75) % 60) % 10),
                                   uint8_t(((abs % 75) / 10) << 4 | (abs % 75) % 10), 0x00};
    EXPECT_EQ(subq_bytes(img, lba), with_crc(expect));

    SubchannelQ q;
    uint8_t valid = 0;
    // Both output pointers are required; leaving out either one refuses the call even though the
    // image is open.
    EXPECT_FALSE(img.read_subchannel_q(0, nullptr, &valid));
    EXPECT_FALSE(img.read_subchannel_q(0, &q, nullptr));
    img.close();
    // LBA 0 was valid until the close, so the refusal comes from the closed state.
    EXPECT_FALSE(img.read_subchannel_q(0, &q, &valid));
}

TEST(DiscImageCue, RefusedSheets)
{
    TempDir dir;
    // Four proper raw sectors, so the sheets that name this file are refused for what they say and
    // not for the file's contents.
    write_file(dir / "data.bin", to_raw(std::vector<uint8_t>(2048 * 4, 1), 0, 2));
    struct Case {
        const char* name;
        const char* text;
    };
    // In order: a sector size that is not supported, two sector sizes within one file, a track
    // without a FILE line, a file type other than BINARY, and a second file that is absent. The
    // last one shows that a good first track does not save the sheet.
    const Case cases[] = {
        {"mode2336.cue", "FILE data.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n"},
        {"mixed.cue", "FILE data.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\nINDEX 01 00:00:02\n"},
        {"nofile.cue", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
        {"wave.cue", "FILE data.bin WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"},
        {"missing.cue", "FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE gone.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"},
    };
    for (const Case& c : cases) {
        write_text(dir / c.name, c.text);
        DiscImage img;
        EXPECT_FALSE(img.open((dir / c.name).string())) << c.name;
        EXPECT_EQ(img.is_open, 0) << c.name;
        // In the missing-file case data.bin could be opened before the failure, yet the list must
        // end up empty, so a refusal has to undo the work already done.
        EXPECT_TRUE(img.files.empty()) << c.name;
        EXPECT_EQ(img.leadout(), 0u) << c.name;
    }
    DiscImage img;
    EXPECT_FALSE(img.open((dir / "does-not-exist.bin").string()));
    // A folder, chosen directly or named by a sheet, is no track file.
    fs::create_directory(dir / "folder.bin");
    // On some platforms fopen succeeds on a folder, and only a later read fails, so a successful
    // fopen alone does not prove that there is a track file.
    EXPECT_FALSE(img.open((dir / "folder.bin").string()));
    write_text(dir / "folder.cue", "FILE folder.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    EXPECT_FALSE(img.open((dir / "folder.cue").string()));
    fs::create_directory(dir / "sheet.cue");
    EXPECT_FALSE(img.open((dir / "sheet.cue").string()));
}

TEST(DiscImage, ClosedAndReopenedImages)
{
    TempDir dir;
    write_file(dir / "a.iso", build_iso(IsoPlan{}));
    DiscImage img;
    uint8_t buf[2352];
    // An image that was not opened yet answers queries with 0 and refuses reads, so callers need
    // no check before asking.
    EXPECT_EQ(img.leadout(), 0u);
    EXPECT_FALSE(img.read_user_data(0, buf));
    EXPECT_EQ(img.track_start(1), 0u);
    ASSERT_TRUE(img.open((dir / "a.iso").string()));
    // A track number beyond the last also gives 0, which is the real start of track 1 as well.
    // Callers must therefore check the number against track_count and not read 0 as an error.
    EXPECT_EQ(img.track_start(7), 0u);
    EXPECT_EQ(img.track_pregap_start(7), 0u);
    EXPECT_EQ(img.track_is_audio(7), 0);
    EXPECT_NE(img.find_extent(10), nullptr);
    // Extents cover LBAs up to but not including the lead-out, so a lookup exactly there finds
    // nothing.
    EXPECT_EQ(img.find_extent(img.leadout()), nullptr);
    // A failed re-open leaves the image closed, never half-open.
    EXPECT_FALSE(img.open((dir / "nothing.iso").string()));
    EXPECT_EQ(img.is_open, 0);
    EXPECT_EQ(img.leadout(), 0u);
    // The volume fields were filled by a.iso; a stale name or root address would let a caller read
    // with values from a disc that is gone.
    EXPECT_TRUE(img.volume_id.empty());
    EXPECT_EQ(img.root_directory_lba, 0u);
    EXPECT_FALSE(img.read_user_data(0, buf));
}

TEST(DiscImage, InstancesAreIndependentAndImagesStayUntouched)
{
    TempDir dir;
    const std::vector<uint8_t> user = build_iso(IsoPlan{});
    write_file(dir / "g.bin", to_raw(user, 0, 2));
    // Contents and write time are recorded before any image opens the file. Comparing both also
    // catches a rewrite with identical bytes.
    const std::vector<uint8_t> before = read_all(dir / "g.bin");
    const auto mtime = fs::last_write_time(dir / "g.bin");
    {
        // Two images on the same file read in turn at distant LBAs. A shared file position or
        // sector buffer would hand one of them the other's data.
        DiscImage a, b;
        ASSERT_TRUE(a.open((dir / "g.bin").string()));
        ASSERT_TRUE(b.open((dir / "g.bin").string()));
        EXPECT_EQ(read_user(a, 20), user_of(user, 20));
        EXPECT_EQ(read_user(b, 3), user_of(user, 3));
        EXPECT_EQ(read_user(a, 21), user_of(user, 21));
        // Closing one image must not take away the handle of the other, which reads on from LBA
        // 22.
        b.close();
        EXPECT_EQ(read_user(a, 22), user_of(user, 22));
    }
    // Checked after the inner block, so the destruction of both images is covered as well as their
    // reads.
    EXPECT_EQ(read_all(dir / "g.bin"), before);
    EXPECT_EQ(fs::last_write_time(dir / "g.bin"), mtime);
}

TEST(DiscImage, NoVolumeDescriptorLeavesVolumeFieldsEmpty)
{
    TempDir dir;
    // Twenty sectors reach past LBA 16, so the descriptor position is readable but blank. The
    // missing volume name is thus not caused by a short file.
    write_file(dir / "blank.iso", std::vector<uint8_t>(2048 * 20, 0));
    DiscImage img;
    // A disc without a file system still opens; the volume information is optional.
    ASSERT_TRUE(img.open((dir / "blank.iso").string()));
    EXPECT_TRUE(img.volume_id.empty());
    EXPECT_EQ(img.root_directory_lba, 0u);
    // A direct call reports the failure that open tolerated.
    EXPECT_FALSE(img.scan_volume());
}
