// Donor media: plain files and cartridge ROMs checked by size and SHA-256, the ROM in its
// canonical byte order whatever order it was dumped in.
#include <gtest/gtest.h>

#include "mods/mod_checks.h"
#include "mods/mod_donor_media.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace KorvinaleV4;

namespace {

// Writes a donor file into the shared temp folder and returns its path, which the caller removes.
// The process id separates parallel runs; within a test the same name is reused, so one file must
// be finished with before the next is written.
fs::path write_donor(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const fs::path p = fs::temp_directory_path() / ("korv_donor_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

// A 64-byte big-endian ROM image.
std::vector<uint8_t> rom_big_endian()
{
    std::vector<uint8_t> rom(64);
    // The first four bytes tell the dump order: 80 37 12 40 is the canonical one.
    rom[0] = 0x80, rom[1] = 0x37, rom[2] = 0x12, rom[3] = 0x40;
    // Neighbouring bytes differ (byte 4 is 21, byte 5 is 26), so a wrong swap changes the digest.
    for (size_t i = 4; i < rom.size(); ++i) rom[i] = uint8_t(i * 5 + 1);
    return rom;
}

}  // namespace

TEST(DonorMedia, RomByteOrdersVerifyAgainstOneDigest)
{
    const std::vector<uint8_t> big = rom_big_endian();
    std::vector<uint8_t> swapped = big, little = big;
    // Swapping pairs turns 80 37 12 40 into 37 80 40 12. The loop below reverses whole words,
    // giving 40 12 37 80.
    for (size_t i = 0; i < big.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    for (size_t i = 0; i < big.size(); i += 4) {
        std::swap(little[i], little[i + 3]);
        std::swap(little[i + 1], little[i + 2]);
    }
    // Taken from the canonical order alone, so the other two dumps match just if they are
    // reordered before hashing.
    const std::string digest = mod_sha256_hex(big);
    for (const auto& bytes : {big, swapped, little}) {
        const fs::path p = write_donor("rom.z64", bytes);
        std::shared_ptr<const std::vector<uint8_t>> media;
        std::string error;
        EXPECT_TRUE(mod_verify_donor_media(p, "n64-rom", 64, digest, media, &error)) << error;
        ASSERT_TRUE(media);
        EXPECT_EQ(*media, big);
        fs::remove(p);
    }
}

TEST(DonorMedia, Refusals)
{
    std::vector<uint8_t> odd(63, 1);
    std::vector<uint8_t> unmarked = rom_big_endian();
    // The header now starts 12 37 12 40, which fits none of the three orders.
    unmarked[0] = 0x12;
    // Well formed but matching none of the files, so a case gets past the digest's format check
    // and fails on what its name says. The unknown format has this wrong digest too, yet the
    // format is what gets reported.
    const std::string any = std::string(64, 'a');
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* format;
        uint64_t size;
        std::string sha;
        const char* message;
    } cases[] = {
        {"size 0", {1}, "file", 0, any, "invalid donor size or SHA-256"},
        {"upper-case digest", {1}, "file", 1, std::string(64, 'A'), "invalid donor size or SHA-256"},
        {"longer than declared", {1, 2}, "file", 1, any, "donor file size does not match"},
        {"63-byte ROM", odd, "n64-rom", 63, any, "invalid N64 ROM size"},
        {"unknown byte order", unmarked, "n64-rom", 64, any, "unrecognized N64 ROM byte order"},
        {"other digest", {1}, "file", 1, any, "donor SHA-256 does not match"},
        {"unknown format", {1}, "cartridge", 1, any, "unsupported donor media format"},
    };
    for (const auto& c : cases) {
        const fs::path p = write_donor("refused.bin", c.bytes);
        std::shared_ptr<const std::vector<uint8_t>> media;
        std::string error;
        EXPECT_FALSE(mod_verify_donor_media(p, c.format, c.size, c.sha, media, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_FALSE(media) << c.name;
        fs::remove(p);
    }
}
