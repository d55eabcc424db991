/*
 * Checks the CRC-32 and SHA-256 functions against published digests, against a slow bitwise
 * reference, and against themselves when the same bytes arrive in different pieces. Test bytes
 * come from pattern(), which is fixed, so digests of its output can be written into the tables;
 * hex() turns a binary digest into text, so a mismatch prints readably. The file tests write to
 * temp_path() names and compare sha256_file with a digest already established in memory. The tests
 * share no state and can run in any order.
 */
#include "platform/checksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// High nibble first, so the byte 0xe3 becomes "e3" and the 32 bytes give the 64 lowercase digits
// used in the tables.
std::string hex(const uint8_t d[32])
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Byte i depends on i alone, so a shorter pattern is a prefix of a longer one. It starts 3, 10, 17
// and wraps at 256: i = 37 gives 262, stored as 6. Changing the formula invalidates the digests in
// BlockBoundaryLengthsOneShotAndStreamed.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
    return v;
}

// A name in the temporary folder that is unique to this test process: other test runs on
// the same machine may use the same folder at the same time.
std::string temp_path(const char* name)
{
    // Static, so the random number is drawn once and a given name yields the same path throughout
    // the process.
    static const std::string run = std::to_string(std::random_device{}()) + "_";
    return std::string(::testing::TempDir()) + run + name;
}

} // namespace

TEST(Crc32, PublishedCheckValueAndEmptyInput)
{
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32("", 0), 0u);
    // The update works on the bare register: with no bytes it returns its input unchanged, with no
    // inversion added.
    EXPECT_EQ(crc32_update(0x12345678u, "", 0), 0x12345678u);
    EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

TEST(Crc32, ChainedUpdatesEqualOneShotAtEverySplit)
{
    std::vector<uint8_t> data = pattern(1000);
    uint32_t whole = crc32(data.data(), data.size());
    // 0 and 1000 leave one of the two calls empty; 7, 8 and 9 fall just around an eight-byte step,
    // so the second call starts unaligned with it.
    for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(500), size_t(999), size_t(1000)}) {
        // The caller supplies the all-ones start value and the final complement here, both of
        // which crc32 does itself.
        uint32_t reg = crc32_update(0xFFFFFFFFu, data.data(), split);
        reg = crc32_update(reg, data.data() + split, data.size() - split);
        EXPECT_EQ(~reg, whole) << "split at " << split;
    }
}

TEST(Crc32, SlicedPathMatchesBytewiseReference)
{
    // Bit-by-bit reference over lengths that exercise the 8-byte loop and every tail length.
    std::vector<uint8_t> data = pattern(77);
    for (size_t len = 0; len <= data.size(); ++len) {
        uint32_t reg = 0xFFFFFFFFu;
        for (size_t i = 0; i < len; ++i) {
            reg ^= data[i];
            // Reflected form: the lowest bit leaves first and decides whether the polynomial is
            // mixed in. A register of 2 becomes 1, and 1 becomes 0xEDB88320.
            for (int k = 0; k < 8; ++k) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
        }
        EXPECT_EQ(crc32(data.data(), len), ~reg) << "length " << len;
    }
}

TEST(Sha256, Fips180Vectors)
{
    struct Case { std::string input; const char* digest; };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    for (const Case& c : cases) {
        uint8_t d[32];
        sha256(c.input.data(), c.input.size(), d);
        EXPECT_EQ(hex(d), c.digest) << "input length " << c.input.size();
    }
}

TEST(Sha256, MillionA)
{
    // 1000000 is 15625 * 64, so the message ends on a block boundary and the padding fills a block
    // of its own.
    std::string a(1000000, 'a');
    uint8_t d[32];
    sha256(a.data(), a.size(), d);
    EXPECT_EQ(hex(d), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, BlockBoundaryLengthsOneShotAndStreamed)
{
    struct Case { size_t length; const char* digest; };
    // Padding needs at least 9 bytes, a marker and an 8-byte length. 55 + 9 = 64 still fits one
    // block, while 56 spills into a second; 63, 64 and 65 surround the block size itself.
    const Case cases[] = {
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = pattern(c.length);
        uint8_t d[32];
        sha256(data.data(), data.size(), d);
        EXPECT_EQ(hex(d), c.digest) << "one-shot length " << c.length;

        // Fed one byte at a time, so the partial-block path carries everything.
        Sha256Context ctx;
        sha256_init(&ctx);
        for (uint8_t b : data) sha256_update(&ctx, &b, 1);
        // A block is consumed as soon as it is full: length 64 leaves 0 bytes waiting, and 65
        // leaves 1.
        EXPECT_EQ(ctx.buffered, c.length % 64);
        sha256_final(&ctx, d);
        EXPECT_EQ(hex(d), c.digest) << "streamed length " << c.length;
    }
}

TEST(Sha256, FinalLeavesContextUsable)
{
    Sha256Context ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, "ab", 2);
    uint8_t first[32], second[32];
    // Finishing must keep the padding out of the running state. The second call therefore repeats
    // the digest of "ab", and adding "c" afterwards gives the digest of "abc".
    sha256_final(&ctx, first);
    sha256_final(&ctx, second);
    EXPECT_EQ(hex(first), hex(second));
    sha256_update(&ctx, "c", 1);
    sha256_final(&ctx, first);
    EXPECT_EQ(hex(first), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256File, ResultsForMissingEmptyAndLargeFiles)
{
    uint8_t d[32];
    // The result is 0 for success, 1 for a file that cannot be opened and 2 for a failed read.
    EXPECT_EQ(sha256_file(temp_path("korv_no_such_file.bin").c_str(), d), 1);

    std::string empty = temp_path("korv_sha_empty.bin");
    FILE* f = std::fopen(empty.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(sha256_file(empty.c_str(), d), 0);
    EXPECT_EQ(hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Larger than the 1 MiB read buffer, so the file is hashed over several reads.
    std::vector<uint8_t> data = pattern(1048576 * 2 + 123);
    std::string big = temp_path("korv_sha_big.bin");
    f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    // Closing flushes stdio's buffer; without it the hash could miss the end of the file.
    std::fclose(f);
    uint8_t expect[32];
    // The in-memory hash is the reference, so no literal digest is needed for these 2097275 bytes,
    // two full buffers and 123 more.
    sha256(data.data(), data.size(), expect);
    ASSERT_EQ(sha256_file(big.c_str(), d), 0);
    EXPECT_EQ(hex(d), hex(expect));

    // A directory opens but cannot be read: a read failure.
    EXPECT_EQ(sha256_file(::testing::TempDir().c_str(), d), 2);
    std::remove(empty.c_str());
    std::remove(big.c_str());
}
