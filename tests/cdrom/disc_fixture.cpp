/*
 * Builds the synthetic disc contents that the disc tests read back: ISO 9660 images, raw sectors
 * around them, audio data and the files that hold them. build_iso returns plain 2048-byte sectors,
 * and to_raw wraps each of these through raw_sector into 2352 bytes with an address and mode. Data
 * sectors and audio are filled from formulas of sector number and byte offset, so a test can work
 * out what it should read. The functions keep no state between calls, and the same input gives the
 * same bytes.
 */
#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace fixture {

namespace {

void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void put_be32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * (3 - i)));
}

// ISO 9660 stores such numbers twice, little-endian first, so this takes 8 bytes.
void put_both32(uint8_t* p, uint32_t v)
{
    put_le32(p, v);
    put_be32(p + 4, v);
}

// Tens go into the high four bits, so 45 becomes 0x45. The value must be below 100.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

} // namespace

uint8_t user_marker(uint32_t lba, uint32_t i)
{
    // The first four bytes spell the sector number in little-endian order, so a sector read from
    // the wrong place names itself: sector 300 starts 2C 01 00 00.
    if (i < 4) return uint8_t(lba >> (8 * i));
    return uint8_t(lba * 31 + i * 7 + 1);
}

size_t dir_record(uint8_t* out, uint32_t lba, uint32_t size, bool directory, const std::string& name)
{
    size_t len = 33 + name.size();
    // Records have an even length: "SYSTEM.CNF;1" gives 33 + 12 = 45, rounded up to 46. The length
    // is stored in one byte, so a name can have at most 221 characters.
    if (len & 1) ++len;
    std::memset(out, 0, len);
    out[0] = uint8_t(len);
    put_both32(out + 2, lba);
    put_both32(out + 10, size);
    out[25] = directory ? 0x02 : 0x00;
    out[28] = 1;  // volume sequence number (low byte)
    out[32] = uint8_t(name.size());
    std::memcpy(out + 33, name.data(), name.size());
    return len;
}

std::vector<uint8_t> build_iso(const IsoPlan& plan, IsoLayout* layout)
{
    IsoLayout lay;
    const uint32_t pvd_lba = 16;
    // The sectors are assigned in a fixed order: volume descriptor 16, terminator 17, root 18,
    // then the subdirectory if there is one, then the files in plan order.
    lay.root_lba = 18;
    uint32_t next = 19;
    if (!plan.subdir.empty()) lay.subdir_lba = next++;
    for (const IsoFilePlan& f : plan.files) {
        lay.file_lbas.push_back(next);
        // Sizes are rounded up, so 2049 bytes take two sectors. An empty file still gets a sector,
        // and with it an LBA of its own.
        next += f.data.empty() ? 1 : uint32_t((f.data.size() + 2047) / 2048);
    }
    const uint32_t total = std::max(plan.total_sectors, next);
    std::vector<uint8_t> img(size_t(total) * 2048);
    // The markers go in first and the structures are written over them, so sectors that nothing
    // uses, such as 0 to 15, keep their markers.
    for (uint32_t s = 0; s < total; ++s)
        for (uint32_t i = 0; i < 2048; ++i) img[size_t(s) * 2048 + i] = user_marker(s, i);
    auto sector = [&](uint32_t lba) { return img.data() + size_t(lba) * 2048; };

    // Directories: the root with ".", "..", the subdirectory and the root files; the
    // subdirectory with ".", ".." and its files.
    uint8_t* root = sector(lay.root_lba);
    std::memset(root, 0, 2048);
    size_t off = 0;
    // The names of "." and ".." are the single bytes 0 and 1. The string is built by count because
    // a literal with just a zero byte would come out empty.
    off += dir_record(root + off, lay.root_lba, 2048, true, std::string(1, '\0'));
    off += dir_record(root + off, lay.root_lba, 2048, true, std::string(1, '\1'));
    // The zero size appears just in the root's entry for the subdirectory; the subdirectory's own
    // "." record still says 2048.
    if (!plan.subdir.empty())
        off += dir_record(root + off, lay.subdir_lba, plan.subdir_size_zero ? 0 : 2048, true, plan.subdir);
    if (lay.subdir_lba) {
        uint8_t* sub = sector(lay.subdir_lba);
        std::memset(sub, 0, 2048);
        size_t so = 0;
        so += dir_record(sub + so, lay.subdir_lba, 2048, true, std::string(1, '\0'));
        so += dir_record(sub + so, lay.root_lba, 2048, true, std::string(1, '\1'));
        for (size_t k = 0; k < plan.files.size(); ++k) {
            const IsoFilePlan& f = plan.files[k];
            // A file whose directory is neither empty nor the planned one gets sectors and data,
            // but no directory record.
            if (f.dir != plan.subdir) continue;
            so += dir_record(sub + so, lay.file_lbas[k], uint32_t(f.data.size()), false, f.name + ";1");
        }
    }
    for (size_t k = 0; k < plan.files.size(); ++k) {
        const IsoFilePlan& f = plan.files[k];
        if (!f.dir.empty()) continue;
        off += dir_record(root + off, lay.file_lbas[k], uint32_t(f.data.size()), false, f.name + ";1");
    }
    // The override reaches the root record inside the volume descriptor alone, while the "." entry
    // written above keeps 2048. It has to be settled before the descriptor is built below.
    lay.root_size = plan.root_size_override ? plan.root_size_override : 2048;

    for (size_t k = 0; k < plan.files.size(); ++k) {
        const IsoFilePlan& f = plan.files[k];
        uint8_t* dst = sector(lay.file_lbas[k]);
        const size_t span = f.data.empty() ? 2048 : (f.data.size() + 2047) / 2048 * 2048;
        // The whole span is cleared first, so the tail of the last sector reads as zeros and not
        // as markers.
        std::memset(dst, 0, span);
        if (!f.data.empty()) std::memcpy(dst, f.data.data(), f.data.size());
    }

    uint8_t* pvd = sector(pvd_lba);
    std::memset(pvd, 0, 2048);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 8, ' ', 32);
    std::memset(pvd + 40, ' ', 32);
    // The identifier is cut at 32 bytes, and a shorter one keeps the spaces written above as
    // padding.
    std::memcpy(pvd + 40, plan.volume_id.data(), std::min<size_t>(plan.volume_id.size(), 32));
    put_both32(pvd + 80, total);
    dir_record(pvd + 156, lay.root_lba, lay.root_size, true, std::string(1, '\0'));

    uint8_t* term = sector(pvd_lba + 1);
    std::memset(term, 0, 2048);
    term[0] = 255;
    std::memcpy(term + 1, "CD001", 5);
    term[6] = 1;

    if (layout) *layout = lay;
    return img;
}

std::vector<uint8_t> raw_sector(uint32_t lba, int mode, const uint8_t* user)
{
    std::vector<uint8_t> s(2352, 0);
    s[0] = 0;
    for (int i = 1; i <= 10; ++i) s[size_t(i)] = 0xFF;
    s[11] = 0;
    // Sector addresses count from 150 frames before LBA 0, at 75 frames a second and 4500 a
    // minute. LBA 0 becomes 00:02:00, and LBA 265 becomes 415 frames, 00:05:40.
    const uint32_t abs = lba + 150;
    s[12] = bcd(abs / 4500);
    s[13] = bcd((abs / 75) % 60);
    s[14] = bcd(abs % 75);
    s[15] = uint8_t(mode);
    size_t data = 16;
    if (mode == 2) {
        const uint8_t sub[4] = {0x00, 0x00, 0x08, 0x00};  // file, channel, submode (data), coding
        std::memcpy(&s[16], sub, 4);
        std::memcpy(&s[20], sub, 4);
        // Mode 2 puts two copies of the 4-byte subheader before the data, so user data starts at
        // 24 and not at 16.
        data = 24;
    }
    std::memcpy(&s[data], user, 2048);
    for (size_t i = data + 2048; i < 2352; ++i) s[i] = uint8_t(0xE0 + (i & 0x0F));  // stand-in EDC/ECC
    return s;
}

std::vector<uint8_t> to_raw(const std::vector<uint8_t>& user, uint32_t first_lba, int mode)
{
    std::vector<uint8_t> out;
    // A trailing piece shorter than 2048 bytes is dropped.
    const size_t n = user.size() / 2048;
    out.reserve(n * 2352);
    for (size_t k = 0; k < n; ++k) {
        std::vector<uint8_t> s = raw_sector(first_lba + uint32_t(k), mode, user.data() + k * 2048);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Neighbouring sectors differ by 5 at each offset, so a read that is one sector off does not
// match.
uint8_t audio_byte(uint32_t seed, uint32_t sector, uint32_t i) { return uint8_t(seed * 13 + sector * 5 + i * 3); }

std::vector<uint8_t> audio_sectors(uint32_t count, uint32_t seed)
{
    std::vector<uint8_t> out(size_t(count) * 2352);
    for (uint32_t s = 0; s < count; ++s)
        for (uint32_t i = 0; i < 2352; ++i) out[size_t(s) * 2352 + i] = audio_byte(seed, s, i);
    return out;
}

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed write ends this helper alone; the calling test records the failure and goes on.
    ASSERT_TRUE(o.good()) << p;
}

void write_text(const fs::path& p, const std::string& text) { write_file(p, bytes_of(text)); }

std::vector<uint8_t> read_all(const fs::path& p)
{
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream i(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(i)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string system_cnf(const std::string& boot_name)
{
    return "BOOT = cdrom:\\" + boot_name + "\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
}

} // namespace fixture
