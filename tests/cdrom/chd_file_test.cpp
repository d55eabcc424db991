// Our CHD reader against files made by chdman from CUE/BIN images of our own: one CHD per
// codec chdman writes, each compared sector by sector with its BIN; zstd hunks from a small
// writer of our own; corrupt files refused with a message.
#include "cdrom_rig.h"

#include "cdrom/cd_sector.h"
#include "cdrom/cdrom.h"
#include "cdrom/chd_file.h"
#include "cdrom/disc_chd.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_inspect.h"
#include "platform/checksum.h"
#include "tests/support/bounded_run.h"
#include "tests/support/disc_writer.h"

#include <gtest/gtest.h>

#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds small discs, stores them as CHD files and checks that the reader gives back the same
// sectors as the plain image, which serves as the reference throughout. Conversions come from
// chdman where it can write the format, and otherwise from two writers here that lay out version 5
// and version 4 files byte by byte. The refusal tests copy a good file, spoil one part and look
// for a word of the reason in the error text. Later tests take CHDs through inspection and the
// emulated controller, and the last compares rebuilt cooked sectors with the disc writer's own.
std::vector<uint8_t> load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void save(const std::string& path, const std::vector<uint8_t>& b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// CHD stores its numbers high byte first. The casts come before the shifts because a byte promoted
// to int and shifted by 24 could reach the sign bit.
uint32_t get_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t get_be64(const uint8_t* p) { return uint64_t(get_be32(p)) << 32 | get_be32(p + 4); }
void put_be32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void put_be64(uint8_t* p, uint64_t v)
{
    put_be32(p, uint32_t(v >> 32));
    put_be32(p + 4, uint32_t(v));
}

// One disc for every CHD of the suite: a data track with files, then two CD-DA tracks.
struct ChdSuite : ::testing::Test {
    // These statics are shared with the fixtures derived from this one. Each derived suite runs
    // the set-up and tear-down again, so the disc is rebuilt for it and no path outlives its
    // suite.
    static fs::path dir;
    static std::string cue;
    static discw::DiscLayout layout;

    static void SetUpTestSuite()
    {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir = fs::temp_directory_path() / ("korv_chd_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        discw::DiscPlan plan;
        plan.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(), 0});
        const std::string cnf = discw::system_cnf("SLUS_012.34;1");
        plan.files[0].data.assign(cnf.begin(), cnf.end());
        plan.files.push_back({"DATA/BIG.BIN", {}, 300000});
        plan.min_sectors = 260;
        discw::AudioTrack a, b;
        // A CD sector holds 588 stereo frames (2352 / 4), so this track fills exactly 37 sectors.
        // The products pass the 16-bit range and wrap, and the two channels differ, so a swap of
        // channels would show.
        for (int i = 0; i < 588 * 37; ++i) {
            a.pcm.push_back(int16_t(i * 7));
            a.pcm.push_back(int16_t(-i * 3));
        }
        // The extra 100 frames end this track part-way through a sector, which exercises padding.
        // The samples have unequal high and low bytes, so audio left in the wrong byte order
        // cannot match.
        for (int i = 0; i < 588 * 11 + 100; ++i) {
            b.pcm.push_back(int16_t(0x1234));
            b.pcm.push_back(int16_t(i & 0xFF00));
        }
        plan.audio = {a, b};
        cue = (dir / "disc.cue").string();
        std::string error;
        ASSERT_TRUE(discw::write_cue_bin(cue, plan, &layout, &error)) << error;
    }
    static void TearDownTestSuite()
    {
        // The error_code overload keeps a failed removal from throwing out of the tear-down.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Makes a CHD of the suite's disc with chdman and the given codec list.
    static std::string make_chd(const std::string& codecs)
    {
        const std::string out = (dir / ("disc_" + codecs + ".chd")).string();
        // The file name carries the codec list, so tests of one suite asking for the same list
        // share a single conversion.
        if (fs::exists(out)) return out;
        const std::string cmd = "chdman createcd -f -i '" + cue + "' -o '" + out + "' -c " + codecs + " >/dev/null 2>&1";
        // An empty path is how failure reaches the callers, which check for it before opening
        // anything.
        if (test_system(cmd) != 0) return std::string();
        return out;
    }
    // The whole CHD file must read like the BIN: same tracks, same raw sectors.
    static void expect_same_as_bin(const std::string& chd)
    {
        DiscImage bin, img;
        ASSERT_TRUE(bin.open(cue));
        ASSERT_TRUE(img.open(chd)) << disc_chd_last_error();
        // Track count and lead-out come first because they bound the loops below.
        ASSERT_EQ(img.track_count(), bin.track_count());
        EXPECT_EQ(img.leadout(), bin.leadout());
        for (int t = 1; t <= bin.track_count(); ++t) {
            EXPECT_EQ(img.track_start(t), bin.track_start(t)) << t;
            EXPECT_EQ(img.track_pregap_start(t), bin.track_pregap_start(t)) << t;
            EXPECT_EQ(img.track_is_audio(t), bin.track_is_audio(t)) << t;
        }
        EXPECT_EQ(img.volume_id, "KORVINALE");
        uint8_t a[2352], b[2352];
        uint32_t mismatches = 0;
        for (uint32_t lba = 0; lba < bin.leadout(); ++lba) {
            ASSERT_TRUE(bin.read_raw_sector(lba, a));
            ASSERT_TRUE(img.read_raw_sector(lba, b)) << "lba " << lba << ": " << disc_chd_last_error();
            // The counter rises for each mismatch, but a message is printed just for the first
            // three, raw and user data together. Ten bad raw sectors thus give three messages and
            // a final count of 10.
            if (std::memcmp(a, b, sizeof a) != 0 && mismatches++ < 3) ADD_FAILURE() << "raw sector " << lba;
            // Past the data track the sectors are CD-DA, which has no user-data area to compare.
            if (lba < layout.data_sectors) {
                ASSERT_TRUE(bin.read_user_data(lba, a));
                ASSERT_TRUE(img.read_user_data(lba, b));
                if (std::memcmp(a, b, 2048) != 0 && mismatches++ < 3) ADD_FAILURE() << "user data " << lba;
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
};
fs::path ChdSuite::dir;
std::string ChdSuite::cue;
discw::DiscLayout ChdSuite::layout;

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one from ChdSuite.
struct ChdmanCodec : ChdSuite, ::testing::WithParamInterface<const char*> {};

TEST_P(ChdmanCodec, EverySectorMatchesTheBin)
{
    const std::string chd = make_chd(GetParam());
    ASSERT_FALSE(chd.empty()) << "chdman failed for " << GetParam();
    expect_same_as_bin(chd);
}

// "none" covers an uncompressed file, and the last entry offers several codecs at once, so hunks
// of one file may differ in codec.
INSTANTIATE_TEST_SUITE_P(Codecs, ChdmanCodec, ::testing::Values("cdzl", "cdlz", "cdfl", "none", "cdlz,cdzl,cdfl"));

} // namespace

namespace {

// ---- a small CHD writer of our own, for the zstd CD codec chdman cannot write ----

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    // Writes the low n bits of v, highest first, opening a zero byte whenever the last one is
    // full. Putting 4 in four bits twice gives 0100 0100, the single byte 0x44.
    void put(uint32_t v, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0;) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

std::vector<uint8_t> zstd_of(const uint8_t* p, size_t n)
{
    std::vector<uint8_t> out(ZSTD_compressBound(n));
    // The buffer starts at the worst-case size, so the compressor cannot run out of room, and is
    // then cut to the length actually produced.
    out.resize(ZSTD_compress(out.data(), out.size(), p, n, 3));
    return out;
}

// The start of a CHD header of `length` bytes, zeroed past its tag, length and version.
std::vector<uint8_t> chd_header(uint32_t length, uint32_t version)
{
    std::vector<uint8_t> file(length, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be32(&file[8], length);
    put_be32(&file[12], version);
    return file;
}

// Appends the metadata entry of one MODE2_RAW track of `sectors` frames (the entry's header,
// then its text) and points the header's metadata offset, at byte meta_field, at it.
void append_track_metadata(std::vector<uint8_t>* file, size_t meta_field, uint32_t sectors)
{
    char meta[160];
    // The + 1 counts the terminating NUL, which is stored as part of the entry.
    const int len = std::snprintf(meta, sizeof meta,
                                  "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:%u PREGAP:0 PGTYPE:MODE1 PGSUB:NONE "
                                  "POSTGAP:0",
                                  unsigned(sectors)) + 1;
    // Must run before the inserts: the current file size is the offset at which the entry will
    // begin.
    put_be64(&(*file)[meta_field], file->size());
    std::vector<uint8_t> mh(16, 0);
    put_be32(&mh[0], CDROM_TRACK_METADATA2_TAG);
    // The top byte holds the flags and the low 24 bits the length. Bytes 8 to 15 stay zero, which
    // marks the end of the metadata chain.
    put_be32(&mh[4], uint32_t(len) | 0x01000000u);
    file->insert(file->end(), mh.begin(), mh.end());
    file->insert(file->end(), meta, meta + len);
}

// A version 5 CHD of raw sectors in one MODE2_RAW track, every hunk coded with cdzs.
// Frames of Mode 2 Form 1 sectors are stored with sync and ECC removed and their ECC bit set.
// last_hunk_extra: bytes added to the last hunk's length in the map (a truncated hunk).
std::vector<uint8_t> write_cdzs_chd(const std::vector<uint8_t>& bin, uint32_t last_hunk_extra = 0)
{
    const uint32_t sectors = uint32_t(bin.size() / 2352);
    // A frame is 2352 sector bytes plus 96 of subcode, so a hunk is 19584 bytes.
    const uint32_t frames_per_hunk = 8, hunk_bytes = 2448 * frames_per_hunk;
    // Tracks are padded to a multiple of four frames. For 61 sectors that gives 64 frames and 8
    // hunks; for 20 it gives 20 frames and 3 hunks, the last one partly empty.
    const uint32_t frames = (sectors + 3) / 4 * 4;
    const uint32_t hunks = (frames + frames_per_hunk - 1) / frames_per_hunk;
    std::vector<uint8_t> file = chd_header(124, 5);
    put_be32(&file[16], k_chd_codec_cdzs);
    put_be64(&file[32], uint64_t(hunks) * hunk_bytes);
    put_be32(&file[56], hunk_bytes);
    put_be32(&file[60], 2448);
    // Metadata right after the header.
    append_track_metadata(&file, 48, sectors);
    // Hunks.
    const uint64_t first = file.size();
    std::vector<uint32_t> lengths;
    std::vector<uint16_t> crcs;
    for (uint32_t h = 0; h < hunks; ++h) {
        // raw is the hunk as a reader must return it, with each sector followed by its subcode.
        // secs and sub hold the same bytes as two separate streams, which is how the codec
        // compresses them. Frames past the track stay zero in the sector part.
        std::vector<uint8_t> raw(hunk_bytes, 0), secs(frames_per_hunk * 2352, 0), sub(frames_per_hunk * 96, 0);
        uint8_t ecc = 0;
        for (uint32_t i = 0; i < frames_per_hunk; ++i) {
            const uint32_t s = h * frames_per_hunk + i;
            uint8_t* sec = &secs[size_t(i) * 2352];
            if (s < sectors) std::memcpy(sec, &bin[size_t(s) * 2352], 2352);
            // A pattern that depends on both frame and position lets a test tell a misplaced
            // subcode block: frame 9 starts with 9 and ends with 104.
            for (uint32_t k = 0; k < 96; ++k) sub[i * 96 + k] = uint8_t(s + k);
            // Copied before the sync and ECC are wiped below, so raw, and the CRC taken from it,
            // describe the complete sector.
            std::memcpy(&raw[size_t(i) * 2448], sec, 2352);
            std::memcpy(&raw[size_t(i) * 2448 + 2352], &sub[i * 96], 96);
            // Byte 15 is the sector mode and bit 0x20 of the submode byte marks Form 2, which has
            // no ECC to regenerate.
            const bool form1 = s < sectors && sec[15] == 2 && !(sec[18] & 0x20);
            if (form1) {
                // One bit per frame, lowest first, so eight frames fit one byte. Frame 9 is the
                // second of hunk 1 and sets 0x02.
                ecc |= uint8_t(1u << i);
                std::memset(sec, 0, 12);
                // The parity runs from 0x81C (2076) to the end of the sector: 2076 + 276 = 2352.
                std::memset(sec + 0x81C, 0, 276);
            }
        }
        // The CRC is over the decoded hunk, so it also fails if the reader rebuilds sync or ECC
        // wrongly.
        crcs.push_back(chd_crc16(raw.data(), raw.size()));
        const std::vector<uint8_t> a = zstd_of(secs.data(), secs.size()), b = zstd_of(sub.data(), sub.size());
        // The hunk begins with the ECC bits and the two-byte length of the sector stream. The
        // subcode stream has no length of its own and takes what remains.
        std::vector<uint8_t> packed = {ecc, uint8_t(a.size() >> 8), uint8_t(a.size())};
        packed.insert(packed.end(), a.begin(), a.end());
        packed.insert(packed.end(), b.begin(), b.end());
        // Just the recorded length grows; no bytes are added to the file to match it.
        lengths.push_back(uint32_t(packed.size()) + (h + 1 == hunks ? last_hunk_extra : 0));
        file.insert(file.end(), packed.begin(), packed.end());
    }
    // The map: every symbol coded in 4 bits (symbol i = code i), no runs.
    BitWriter bw;
    // Sixteen codes of four bits fill the code space exactly, so canonical numbering gives each
    // symbol its own value as its code.
    for (int i = 0; i < 16; ++i) bw.put(4, 4);
    // Symbol 0 selects the first codec slot of the header. The types of all hunks precede the
    // lengths and CRCs, hence the separate loop below.
    for (uint32_t h = 0; h < hunks; ++h) bw.put(0, 4);
    std::vector<uint8_t> raw_map;
    uint64_t at = first;
    for (uint32_t h = 0; h < hunks; ++h) {
        bw.put(lengths[h], 24);
        bw.put(crcs[h], 16);
        // The expanded entry: type, 24-bit length, 48-bit offset and 16-bit CRC. It is not written
        // to the file; it feeds the map checksum, which a reader verifies after expanding the map
        // itself.
        const uint8_t e[12] = {0, uint8_t(lengths[h] >> 16), uint8_t(lengths[h] >> 8), uint8_t(lengths[h]),
                               uint8_t(at >> 40), uint8_t(at >> 32), uint8_t(at >> 24), uint8_t(at >> 16),
                               uint8_t(at >> 8), uint8_t(at), uint8_t(crcs[h] >> 8), uint8_t(crcs[h])};
        raw_map.insert(raw_map.end(), e, e + 12);
        // Offsets are not in the packed map. A reader finds them as done here, by adding up
        // lengths from the first hunk's offset.
        at += lengths[h];
    }
    // The map goes last, so its offset is known just now and is filled into the header afterwards.
    put_be64(&file[40], file.size());
    std::vector<uint8_t> head(16, 0);
    put_be32(&head[0], uint32_t(bw.bytes.size()));
    for (int k = 0; k < 6; ++k) head[4 + k] = uint8_t(first >> (40 - 8 * k));
    const uint16_t crc = chd_crc16(raw_map.data(), raw_map.size());
    head[10] = uint8_t(crc >> 8);
    head[11] = uint8_t(crc);
    // The bit width of each length field, which must agree with the 24 used when packing them.
    head[12] = 24;
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), bw.bytes.begin(), bw.bytes.end());
    return file;
}

std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& in)
{
    z_stream z{};
    // Negative window bits give a bare deflate stream without zlib's header and trailer, the form
    // CHD hunks use.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // One call is enough because deflateBound sized the output for the whole input.
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A version 4 CHD of raw sectors in one MODE2_RAW track: hunks of four frames, deflated,
// the second stored plain; two extra hunks past the track, a "mini" hunk of a repeated
// 8-byte value and a copy of hunk 0. flags: header flags word (1 = needs a parent).
std::vector<uint8_t> write_v4_chd(const std::vector<uint8_t>& bin, uint32_t flags = 0)
{
    const uint32_t sectors = uint32_t(bin.size() / 2352);
    const uint32_t hunk_bytes = 2448 * 4;
    // For 61 sectors there are 16 data hunks and 18 in all.
    const uint32_t data_hunks = (sectors + 3) / 4, hunks = data_hunks + 2;
    std::vector<uint8_t> file = chd_header(108, 4);
    put_be32(&file[16], flags);
    put_be32(&file[20], 1);  // zlib
    put_be32(&file[24], hunks);
    put_be64(&file[28], uint64_t(hunks) * hunk_bytes);
    put_be32(&file[44], hunk_bytes);
    const size_t map_at = file.size();
    // Room for the whole map is reserved before any hunk is appended, so hunk offsets already lie
    // past it.
    file.resize(map_at + size_t(hunks) * 16, 0);
    for (uint32_t h = 0; h < hunks; ++h) {
        uint8_t* e = &file[map_at + size_t(h) * 16];
        if (h == data_hunks) {  // mini
            std::vector<uint8_t> pattern(hunk_bytes);
            for (uint32_t i = 0; i < hunk_bytes; ++i) pattern[i] = uint8_t(i % 8 + 1);
            // A mini hunk has no data in the file: the eight bytes to repeat sit in the entry's
            // offset field. The CRC is still that of the expanded hunk.
            put_be64(e, 0x0102030405060708ull);
            put_be32(e + 8, crc32(pattern.data(), pattern.size()));
            e[15] = 3;
            continue;
        }
        if (h == data_hunks + 1) {  // self
            // For a self reference the offset field holds a hunk number, here 0, not a file
            // position.
            put_be64(e, 0);
            e[15] = 4;
            continue;
        }
        std::vector<uint8_t> raw(hunk_bytes, 0);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t s = h * 4 + i;
            if (s < sectors) std::memcpy(&raw[size_t(i) * 2448], &bin[size_t(s) * 2352], 2352);
        }
        const std::vector<uint8_t> packed = h == 1 ? raw : raw_deflate(raw);
        const uint64_t at = file.size();
        file.insert(file.end(), packed.begin(), packed.end());
        // The insert may have moved the vector's storage, so the entry pointer taken at the top of
        // the loop has to be taken again.
        e = &file[map_at + size_t(h) * 16];
        put_be64(e, at);
        put_be32(e + 8, crc32(raw.data(), raw.size()));
        // The length is split: its low 16 bits high byte first, then bits 16 to 23. The plain
        // hunk's 9792 bytes (0x2640) are stored as 26 40 00.
        e[12] = uint8_t(packed.size() >> 8);
        e[13] = uint8_t(packed.size());
        e[14] = uint8_t(packed.size() >> 16);
        e[15] = h == 1 ? 2 : 1;
    }
    // The track claims just the real sectors, although 18 hunks have room for 72 frames. A reader
    // that took the lead-out from the hunk count would get it wrong for a 61-sector disc.
    append_track_metadata(&file, 36, sectors);
    return file;
}

struct ChdZstd : ::testing::Test {
    fs::path dir;
    std::string cue, chd;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("korv_chdzs_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        discw::DiscPlan plan;
        const std::string cnf = discw::system_cnf("SLUS_012.34;1");
        plan.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end()), 0});
        plan.files.push_back({"A.BIN", {}, 40000});
        plan.min_sectors = 61;  // not a multiple of the hunk's frames
        cue = (dir / "zs.cue").string();
        discw::DiscLayout layout;
        std::string error;
        ASSERT_TRUE(discw::write_cue_bin(cue, plan, &layout, &error)) << error;
        chd = (dir / "zs.chd").string();
        save(chd, write_cdzs_chd(load((dir / "zs.bin").string())));
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Opens the image at `path` in *img and checks every raw sector against the BIN's.
    void expect_raw_sectors_like_bin(const std::string& path, DiscImage* img)
    {
        // A fatal assertion leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well. Unlike the suite's comparison, it ends at the first differing sector.
        DiscImage bin;
        ASSERT_TRUE(bin.open(cue));
        ASSERT_TRUE(img->open(path)) << disc_chd_last_error();
        ASSERT_EQ(img->leadout(), bin.leadout());
        uint8_t a[2352], b[2352];
        for (uint32_t lba = 0; lba < bin.leadout(); ++lba) {
            ASSERT_TRUE(bin.read_raw_sector(lba, a));
            ASSERT_TRUE(img->read_raw_sector(lba, b)) << disc_chd_last_error();
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "lba " << lba;
        }
    }
};

TEST_F(ChdZstd, ZstdHunksWithEccRegenerationMatchTheBin)
{
    DiscImage img;
    ASSERT_NO_FATAL_FAILURE(expect_raw_sectors_like_bin(chd, &img));
    EXPECT_EQ(img.volume_id, "KORVINALE");
    // The subcode stream decoded too: frame 9's 96 bytes follow its sector in the hunk.
    std::string error;
    const std::vector<uint8_t> bytes = load(chd);
    ChdFile* f = chd_file_open_memory(bytes.data(), bytes.size(), &error);
    ASSERT_NE(f, nullptr) << error;
    std::vector<uint8_t> hunk(chd_file_hunk_bytes(f));
    ASSERT_EQ(chd_file_read_hunk(f, 1, hunk.data(), &error), CHD_OK) << error;
    // Frame 9 is at index 1 of hunk 1, so it starts at 2448 and its subcode 2352 bytes later. The
    // writer's pattern is frame number plus position.
    EXPECT_EQ(hunk[2448 + 2352], 9);
    EXPECT_EQ(hunk[2448 + 2352 + 95], 9 + 95);
    chd_file_close(f);
}

TEST_F(ChdZstd, Version4FilesReadLikeTheBin)
{
    const std::string v4 = (dir / "v4.chd").string();
    save(v4, write_v4_chd(load((dir / "zs.bin").string())));
    DiscImage img;
    ASSERT_NO_FATAL_FAILURE(expect_raw_sectors_like_bin(v4, &img));
    std::string error;
    const std::vector<uint8_t> bytes = load(v4);
    ChdFile* f = chd_file_open_memory(bytes.data(), bytes.size(), &error);
    ASSERT_NE(f, nullptr) << error;
    const uint32_t n = chd_file_hunk_count(f);
    std::vector<uint8_t> h(chd_file_hunk_bytes(f)), h0(h.size());
    // Hunk n - 2 is the mini hunk. Byte 8 being 1 again shows that the eight-byte value repeats.
    ASSERT_EQ(chd_file_read_hunk(f, n - 2, h.data(), &error), CHD_OK) << error;
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[7], 8);
    EXPECT_EQ(h[8], 1);
    ASSERT_EQ(chd_file_read_hunk(f, n - 1, h.data(), &error), CHD_OK) << error;
    ASSERT_EQ(chd_file_read_hunk(f, 0, h0.data(), &error), CHD_OK) << error;
    EXPECT_EQ(h, h0);
    chd_file_close(f);
    // A version 4 image that needs a parent is refused.
    const std::vector<uint8_t> delta = write_v4_chd(load((dir / "zs.bin").string()), 1);
    // The same disc with the parent flag set, so the flag alone accounts for the refusal.
    f = chd_file_open_memory(delta.data(), delta.size(), &error);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(error.find("parent"), std::string::npos) << error;
}

// ---- refusals ----

struct ChdCorrupt : ChdSuite {
    std::vector<uint8_t> good;
    void SetUp() override
    {
        const std::string chd = make_chd("cdzl");
        ASSERT_FALSE(chd.empty());
        good = load(chd);
        // A version 5 header is 124 bytes long, and the tests index fields in it directly.
        ASSERT_GT(good.size(), 124u);
    }
    // Opens bytes from memory; returns the error ("" when it opened).
    static std::string open_error(const std::vector<uint8_t>& b)
    {
        std::string error;
        ChdFile* f = chd_file_open_memory(b.data(), b.size(), &error);
        if (f) {
            chd_file_close(f);
            return "";
        }
        // An empty message would be indistinguishable from success to the callers.
        EXPECT_FALSE(error.empty());
        return error;
    }
};

TEST_F(ChdCorrupt, TheGoodFileOpens) { EXPECT_EQ(open_error(good), ""); }

TEST_F(ChdCorrupt, HeaderAndMapFaultsAreRefusedWithAMessage)
{
    const uint64_t map = get_be64(&good[40]);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        const char* message;
    };
    // Each case spoils one field. Map byte 10 is in the stored checksum, and header byte 110 lies
    // in the parent SHA-1 (bytes 104 to 123), where a nonzero value means a parent is needed. The
    // version 4 case keeps the 124-byte length, while that version's header has 108.
    const Case cases[] = {
        {"bad map CRC", [&](std::vector<uint8_t>& b) { b[map + 10] ^= 0x55; }, "checksum"},
        {"parent", [](std::vector<uint8_t>& b) { b[110] = 0x42; }, "parent"},
        {"map offset past the end", [](std::vector<uint8_t>& b) { put_be64(&b[40], b.size() + 100); }, "outside"},
        {"meta offset past the end", [](std::vector<uint8_t>& b) { put_be64(&b[48], uint64_t(1) << 40); }, "outside"},
        {"map length past the end", [&](std::vector<uint8_t>& b) { put_be32(&b[map], 0x7FFFFFFF); }, "past the end"},
        {"version 6", [](std::vector<uint8_t>& b) { put_be32(&b[12], 6); }, "version 6"},
        {"version 4 header length", [](std::vector<uint8_t>& b) { put_be32(&b[12], 4); }, "wrong length"},
        {"unknown codec", [](std::vector<uint8_t>& b) { put_be32(&b[16], 0x61766863); }, "avhc"},
        {"zero hunk size", [](std::vector<uint8_t>& b) { put_be32(&b[56], 0); }, "hunk size"},
        {"huge image", [](std::vector<uint8_t>& b) { put_be64(&b[32], uint64_t(1) << 50); }, "image size"},
        {"not a CHD", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "not a CHD"},
        {"truncated header", [](std::vector<uint8_t>& b) { b.resize(60); }, "truncated"},
    };
    for (const Case& c : cases) {
        // Starts from the good bytes each time so that faults do not add up.
        std::vector<uint8_t> b = good;
        c.spoil(b);
        const std::string e = open_error(b);
        EXPECT_NE(e.find(c.message), std::string::npos) << c.what << ": " << e;
    }
}

TEST_F(ChdCorrupt, TruncatedFilesAndHunksAreRefused)
{
    // A file cut short loses its map.
    std::vector<uint8_t> b(good.begin(), good.begin() + long(good.size() / 2));
    // The header still gives the old map offset, which now lies beyond the shortened data.
    EXPECT_NE(open_error(b).find("outside the file"), std::string::npos);
    // A hunk whose bytes run past the end of the file.
    std::vector<uint8_t> bin(2352 * 20, 0);
    // With just the sync set, the mode byte is 0, so no frame is treated as Form 1 and no ECC bit
    // is set.
    for (uint32_t s = 0; s < 20; ++s) std::memcpy(&bin[size_t(s) * 2352], k_cd_sync, 12);
    // The control: the same writer's file opens, so the refusal below comes from the added length
    // alone.
    EXPECT_EQ(open_error(write_cdzs_chd(bin)), "");
    EXPECT_NE(open_error(write_cdzs_chd(bin, 100000)).find("past the end of the file"), std::string::npos);
}

TEST_F(ChdCorrupt, ACorruptHunkFailsItsReadWithAMessage)
{
    std::string error;
    std::vector<uint8_t> b = good;
    ChdFile* f = chd_file_open_memory(good.data(), good.size(), &error);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> hunk(chd_file_hunk_bytes(f));
    // Find hunk 0's bytes: decode it, then spoil the file at the map's first data offset.
    ASSERT_EQ(chd_file_read_hunk(f, 0, hunk.data(), &error), CHD_OK);
    chd_file_close(f);
    const uint64_t map = get_be64(&good[40]);
    // Bytes 4 to 9 of the map header are the 48-bit offset of the first hunk's data.
    const uint64_t first = uint64_t(good[map + 4]) << 40 | uint64_t(good[map + 5]) << 32 | get_be32(&good[map + 6]);
    // Skips the hunk's leading bytes so that the damage falls in the compressed stream.
    for (int i = 8; i < 40; ++i) b[size_t(first) + size_t(i)] ^= 0xA5;
    f = chd_file_open_memory(b.data(), b.size(), &error);
    // Opening still succeeds because the header and map are intact; the damage shows when the hunk
    // is decoded.
    ASSERT_NE(f, nullptr) << error;
    EXPECT_NE(chd_file_read_hunk(f, 0, hunk.data(), &error), CHD_OK);
    EXPECT_FALSE(error.empty());
    // The hunk count is one past the last valid index.
    EXPECT_NE(chd_file_read_hunk(f, chd_file_hunk_count(f), hunk.data(), &error), CHD_OK);
    chd_file_close(f);
}

TEST_F(ChdCorrupt, DiscImageAndInspectionRefuseACorruptChdWithTheReason)
{
    std::vector<uint8_t> b = good;
    b[110] = 1;  // parent SHA-1
    const std::string path = (dir / "parent.chd").string();
    save(path, b);
    DiscImage img;
    EXPECT_FALSE(img.open(path));
    EXPECT_NE(disc_chd_last_error().find("parent"), std::string::npos);
    const DiscInspection r = disc_inspect(path, "", 0, false, false, nullptr);
    EXPECT_EQ(r.toc_ok, 0);
    EXPECT_EQ(r.accepted, 0);
    // rfind with position 0 can match at the start alone, so this tests for a prefix. The reader's
    // own reason must appear in the same text.
    EXPECT_EQ(r.error.rfind("Could not open or decode the CHD disc image.", 0), 0u);
    EXPECT_NE(r.error.find("parent"), std::string::npos);
}

TEST_F(ChdSuite, InspectionOfAChdmanImage)
{
    const std::string chd = make_chd("cdlz,cdzl,cdfl");
    ASSERT_FALSE(chd.empty());
    // The CUE/BIN supplies the CRC handed to the second inspection and the fingerprint compared
    // below, so the expected values come from the disc itself.
    const DiscInspection c = disc_inspect(cue, "SLUS-01234", 0, false, true, nullptr);
    const DiscInspection r = disc_inspect(chd, "SLUS-01234", c.data_crc, true, true, nullptr);
    EXPECT_EQ(r.toc_ok, 1);
    EXPECT_EQ(r.accepted, 1);
    EXPECT_EQ(r.opened, 1);
    EXPECT_EQ(r.tracks, 3);
    EXPECT_EQ(r.toc_fingerprint, c.toc_fingerprint);
    EXPECT_EQ(r.game_id, "SLUS-01234");
    EXPECT_EQ(r.crc_done, 1);
    EXPECT_EQ(r.error, "");
}

} // namespace

namespace {

// A cooked MODE1/2048 track: chdman keeps 2048 bytes at the start of each frame. User data
// comes from there, and a raw read gives a whole rebuilt Mode 1 sector, never the frame.
TEST_F(ChdSuite, CookedMode1TrackGivesUserDataAndRebuiltRawSectors)
{
    discw::DiscPlan plan;
    const std::string cnf = discw::system_cnf("SLUS_012.34;1");
    plan.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end()), 0});
    plan.files.push_back({"B.BIN", {}, 600000});
    plan.min_sectors = 400;
    const std::string iso = (dir / "cooked.iso").string();
    discw::DiscLayout l;
    std::string error;
    ASSERT_TRUE(discw::write_iso(iso, plan, &l, &error)) << error;
    const std::string cooked_cue = (dir / "cooked.cue").string();
    {
        // The inner scope closes the stream, so the cue sheet is on disk before chdman reads it.
        std::ofstream c(cooked_cue);
        c << "FILE \"cooked.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    }
    const std::string chd = (dir / "cooked.chd").string();
    ASSERT_EQ(test_system("chdman createcd -f -i '" + cooked_cue + "' -o '" + chd + "' >/dev/null 2>&1"), 0);

    DiscImage plain, img;
    ASSERT_TRUE(plain.open(iso));
    ASSERT_TRUE(img.open(chd)) << disc_chd_last_error();
    EXPECT_EQ(img.leadout(), plain.leadout());
    EXPECT_EQ(img.volume_id, "KORVINALE");
    uint8_t a[2352], b[2352];
    for (uint32_t lba = 0; lba < plain.leadout(); ++lba) {
        ASSERT_TRUE(plain.read_user_data(lba, a));
        ASSERT_TRUE(img.read_user_data(lba, b));
        ASSERT_EQ(std::memcmp(a, b, 2048), 0) << "lba " << lba;
        ASSERT_TRUE(img.read_raw_sector(lba, b));
        ASSERT_EQ(std::memcmp(b, k_cd_sync, 12), 0);
        const uint32_t abs = lba + 150;
        // The sector header is the absolute address in BCD, then mode 1. LBA 400 becomes 550 and
        // gives 00 07 25 01.
        const uint8_t msf[4] = {uint8_t(abs / 4500 / 10 * 16 + abs / 4500 % 10),
                                uint8_t(abs / 75 % 60 / 10 * 16 + abs / 75 % 60 % 10),
                                uint8_t(abs % 75 / 10 * 16 + abs % 75 % 10), 1};
        ASSERT_EQ(std::memcmp(b + 12, msf, 4), 0);
        ASSERT_EQ(std::memcmp(b + 16, a, 2048), 0);
        // The checksum is stored low byte first at 2064, right after the 16 header bytes and 2048
        // data bytes it covers.
        const uint32_t edc = uint32_t(b[2064]) | uint32_t(b[2065]) << 8 | uint32_t(b[2066]) << 16 |
                             uint32_t(b[2067]) << 24;
        ASSERT_EQ(edc, cd_sector_edc(b, 2064));
        uint8_t check[2352];
        std::memcpy(check, b, sizeof check);
        // Generating the parity again over a copy must change nothing, which shows that the
        // rebuilt sector already held the right ECC.
        cd_sector_ecc_generate(check, false);
        ASSERT_EQ(std::memcmp(check, b, sizeof check), 0);
    }

    // The controller reads the volume descriptor of the mounted CHD like the ISO's.
    cdrig::reset_clock();
    ASSERT_EQ(cdrom_init(chd.c_str()), 1);
    cdrig::command(0x02, {0x00, 0x02, 0x16});  // LBA 16
    cdrig::ack();
    cdrig::command(0x06);
    cdrig::ack();
    cdrig::advance_until_flag(4000000);
    ASSERT_EQ(cdrig::flag(), 1);
    const std::vector<uint8_t> pvd = cdrig::read_data(6);
    EXPECT_EQ(pvd, std::vector<uint8_t>({1, 'C', 'D', '0', '0', '1'}));
    // Unmounts the CHD so that the controller does not keep it past this test, whose directory the
    // suite's tear-down deletes.
    cdrom_init_with_image(nullptr);
}

// Cooked sectors of the other modes: Form 1 and 2336-byte frames rebuilt like a drive's.
TEST(CdSector, CookedModesRebuildToTheWritersSectors)
{
    uint8_t user[2336];
    for (int i = 0; i < 2336; ++i) user[i] = uint8_t(i * 13 + 1);
    uint8_t mine[2352], theirs[2352];
    const uint8_t sh[4] = {0, 0, 0x08, 0};
    discw::encode_form1(theirs, 1234, user, sh);
    ASSERT_TRUE(cd_sector_from_cooked(1234, uint32_t(DiscTrackMode::MODE2_FORM1), user, mine));
    EXPECT_EQ(std::memcmp(mine, theirs, 2352), 0);
    // A 2336-byte frame keeps its own subheader and everything after it.
    ASSERT_TRUE(cd_sector_from_cooked(77, uint32_t(DiscTrackMode::MODE2_FORM_MIX), theirs + 16, mine));
    // The frame came from LBA 1234 but is rebuilt for 77, so the header must be new: 77 + 150 =
    // 227, or 00:03:02. The rest can match because Form 1's EDC and ECC do not depend on the
    // header address.
    discw::encode_form1(theirs, 77, user, sh);
    EXPECT_EQ(std::memcmp(mine, theirs, 2352), 0);
    // Raw and audio frames are already full sectors, so there is nothing to rebuild and the call
    // reports failure.
    EXPECT_FALSE(cd_sector_from_cooked(0, uint32_t(DiscTrackMode::MODE2_RAW), user, mine));
    EXPECT_FALSE(cd_sector_from_cooked(0, uint32_t(DiscTrackMode::AUDIO), user, mine));
}

} // namespace
