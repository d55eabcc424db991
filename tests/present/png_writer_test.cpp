// The screenshot PNG writer: its byte layout, and a round trip through a PNG decoder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "present/png_writer.h"
#include "tests/support/temp_env.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Offsets of the IDAT data (after the 8-byte signature and the 25-byte IHDR chunk).
constexpr size_t k_idat = 8 + 25;

std::vector<uint8_t> image(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 3);
    return rgb;
}

} // namespace

TEST(PngWriter, OnePixelImageLayout)
{
    const uint8_t px[3] = {0x12, 0x34, 0x56};
    std::vector<uint8_t> png;
    ASSERT_TRUE(host_png_encode(&png, px, 1, 1));
    const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    ASSERT_EQ(0, std::memcmp(png.data(), sig, 8));
    EXPECT_EQ(be32(&png[8]), 13u);
    EXPECT_EQ(0, std::memcmp(&png[12], "IHDR", 4));
    EXPECT_EQ(be32(&png[16]), 1u);
    EXPECT_EQ(be32(&png[20]), 1u);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 2);
    EXPECT_EQ(png[26], 0);
    EXPECT_EQ(png[27], 0);
    EXPECT_EQ(png[28], 0);
    // zlib: 2 header bytes, one stored block of 4 bytes (filter byte and one pixel), Adler-32.
    const uint32_t idat_len = be32(&png[k_idat]);
    EXPECT_EQ(idat_len, 2u + 5u + 4u + 4u);
    const uint8_t* z = &png[k_idat + 8];
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    EXPECT_EQ(z[2], 0x01);  // BFINAL, stored
    EXPECT_EQ(z[3] | z[4] << 8, 4);
    EXPECT_EQ(z[5] | z[6] << 8, 0xFFFB);
    const uint8_t raw[4] = {0, 0x12, 0x34, 0x56};
    EXPECT_EQ(0, std::memcmp(z + 7, raw, 4));
    EXPECT_EQ(be32(z + 11), host_png_adler32(raw, 4));
    // The IEND chunk closes the file with its well-known CRC.
    ASSERT_EQ(png.size(), k_idat + 12 + idat_len + 12);
    const uint8_t* iend = &png[png.size() - 12];
    EXPECT_EQ(be32(iend), 0u);
    EXPECT_EQ(0, std::memcmp(iend + 4, "IEND", 4));
    EXPECT_EQ(be32(iend + 8), 0xAE426082u);
}

TEST(PngWriter, StoredBlocksSplitAt65535Bytes)
{
    // Raw size = height x (3 x width + 1).
    const struct {
        uint32_t w, h;
        uint32_t raw_size;
        int blocks;
        uint32_t last_len;
    } cases[] = {{28, 771, 65535, 1, 65535}, {21845, 1, 65536, 2, 1}, {43693, 1, 65535 * 2 + 10, 3, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw_size);
        ASSERT_EQ(c.h * (3 * c.w + 1), c.raw_size);
        const std::vector<uint8_t> rgb = image(c.w, c.h);
        std::vector<uint8_t> png;
        ASSERT_TRUE(host_png_encode(&png, rgb.data(), c.w, c.h));
        const uint8_t* z = &png[k_idat + 8 + 2];
        uint32_t total = 0;
        for (int b = 0; b < c.blocks; ++b) {
            const uint32_t len = z[1] | z[2] << 8;
            const uint32_t nlen = z[3] | z[4] << 8;
            EXPECT_EQ(z[0], b + 1 == c.blocks ? 1 : 0) << "block " << b;
            EXPECT_EQ(nlen, (~len) & 0xFFFF);
            if (b + 1 == c.blocks) {
                EXPECT_EQ(len, c.last_len);
            } else {
                EXPECT_EQ(len, 65535u);
            }
            total += len;
            z += 5 + len;
        }
        EXPECT_EQ(total, c.raw_size);
        EXPECT_EQ(be32(&png[k_idat]), 2u + 5u * c.blocks + c.raw_size + 4u);
    }
}

TEST(PngWriter, ChecksumsMatchKnownValues)
{
    const uint8_t text[] = "123456789";
    EXPECT_EQ(~host_png_crc32(0xFFFFFFFFu, text, 9), 0xCBF43926u);
    const uint8_t wiki[] = "Wikipedia";
    EXPECT_EQ(host_png_adler32(wiki, 9), 0x11E60398u);
    // Long runs reduce the sums in chunks; compare with a reduction after every byte.
    std::vector<uint8_t> big(100000, 0xFF);
    uint32_t s1 = 1, s2 = 0;
    for (uint8_t b : big) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    EXPECT_EQ(host_png_adler32(big.data(), big.size()), s2 << 16 | s1);
}

TEST(PngWriter, DecoderReadsItBackBitExact)
{
    const struct {
        uint32_t w, h;
    } sizes[] = {{1, 1}, {3, 2}, {640, 480}, {257, 131}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const std::vector<uint8_t> rgb = image(s.w, s.h);
        std::vector<uint8_t> png;
        ASSERT_TRUE(host_png_encode(&png, rgb.data(), s.w, s.h));
        int w = 0, h = 0, n = 0;
        uint8_t* back = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 3);
        ASSERT_NE(back, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, int(s.w));
        EXPECT_EQ(h, int(s.h));
        EXPECT_EQ(n, 3);
        EXPECT_EQ(0, std::memcmp(back, rgb.data(), rgb.size()));
        stbi_image_free(back);
    }
}

TEST(PngWriter, EmptyImageIsRefused)
{
    std::vector<uint8_t> png;
    const uint8_t px[3] = {};
    EXPECT_FALSE(host_png_encode(&png, px, 0, 1));
    EXPECT_FALSE(host_png_encode(&png, px, 1, 0));
    EXPECT_FALSE(host_png_encode(&png, nullptr, 1, 1));
    EXPECT_TRUE(png.empty());
}

TEST(PngWriter, FileWriteReportsFailedWrites)
{
    const uint8_t px[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(host_write_png(f, px, 2, 2), 1);
    std::fclose(f);
    // /dev/full accepts the open but fails every write that reaches it.
    FILE* full = std::fopen("/dev/full", "wb");
    if (full) {
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_EQ(host_write_png(full, px, 2, 2), 0);
        std::fclose(full);
    }
}

// Every name in `dir`, hidden ones too.
static std::vector<std::string> folder_names(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PngWriter, PublishLeavesNoPartialFile)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("png_publish_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "shot.png").string();
    const std::vector<uint8_t> rgb = image(4, 4);
    ASSERT_EQ(host_publish_png(path.c_str(), rgb.data(), 4, 4), 1);
    int w = 0, h = 0, n = 0;
    uint8_t* back = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(0, std::memcmp(back, rgb.data(), rgb.size()));
    stbi_image_free(back);
    const auto before = fs::file_size(path);
    const std::vector<std::string> only_shot = {"shot.png"};
    EXPECT_EQ(folder_names(dir), only_shot);
    // A failed screenshot (an empty image, a write that fails part way, a folder that cannot
    // be written) reports 0 and leaves the earlier file as it was, with nothing beside it:
    // whatever name the writer's temporary file had, the folder holds only the shot.
    EXPECT_EQ(host_publish_png(path.c_str(), rgb.data(), 0, 4), 0);
    EXPECT_EQ(fs::file_size(path), before);
    const std::vector<uint8_t> big = image(64, 64);
    {
        ScopedFileSizeLimit limit(40);  // every PNG is longer: the write fails part way
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(host_publish_png(path.c_str(), big.data(), 64, 64), 0);
    }
    EXPECT_EQ(fs::file_size(path), before);
    EXPECT_EQ(folder_names(dir), only_shot);
    EXPECT_TRUE(no_publish_temporaries(dir.string()));
    const std::string missing = (dir / "no" / "such" / "shot.png").string();
    EXPECT_EQ(host_publish_png(missing.c_str(), rgb.data(), 4, 4), 0);
    EXPECT_FALSE(fs::exists(missing));
    if (::geteuid() != 0) {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(host_publish_png(path.c_str(), rgb.data(), 2, 2), 0);
        fs::permissions(dir, fs::perms::owner_all);
        EXPECT_EQ(fs::file_size(path), before);
    }
    EXPECT_EQ(folder_names(dir), only_shot);
    fs::remove_all(dir);
}
