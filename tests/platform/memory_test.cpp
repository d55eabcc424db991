// platform_zero_memory must act exactly as memset to zero on any block: small ones, blocks that
// start and end inside pages, whole pages, never-touched storage; bytes around the block keep
// their values and the cleared block stays writable.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/memory.h"

namespace {

constexpr size_t k_arena = size_t(4) << 20;
alignas(4096) uint8_t g_arena[k_arena];  // static storage, as the bus and dispatcher use it

struct ZeroCase {
    size_t offset;
    size_t bytes;
};

TEST(PlatformZeroMemory, ClearsExactlyTheBlockLikeMemset)
{
    const ZeroCase cases[] = {
        {0, 1},                               // tiny
        {100, 5000},                          // below the page-replacing size
        {0, size_t(1) << 20},                 // whole pages only
        {1, (size_t(1) << 20) - 2},           // starts and ends inside a page
        {4095, (size_t(2) << 20) + 2},        // one byte before a page to one byte after
        {8192, k_arena - 8192 - 3},           // up to three bytes before the end
    };
    for (const ZeroCase& c : cases) {
        for (size_t i = 0; i < k_arena; i += 997) g_arena[i] = uint8_t(i | 1);
        std::memset(g_arena + c.offset, 0x5A, c.bytes);
        const uint8_t before = c.offset ? g_arena[c.offset - 1] : 0;
        const uint8_t after = g_arena[c.offset + c.bytes];
        platform_zero_memory(g_arena + c.offset, c.bytes);
        const std::vector<uint8_t> zero(c.bytes, 0);
        EXPECT_EQ(std::memcmp(g_arena + c.offset, zero.data(), c.bytes), 0) << c.offset << "+" << c.bytes;
        if (c.offset) {
            EXPECT_EQ(g_arena[c.offset - 1], before) << c.offset;
        }
        EXPECT_EQ(g_arena[c.offset + c.bytes], after) << c.offset + c.bytes;
        // Still ordinary writable memory.
        g_arena[c.offset + c.bytes / 2] = 0xC3;
        EXPECT_EQ(g_arena[c.offset + c.bytes / 2], 0xC3);
    }
}

TEST(PlatformZeroMemory, HeapBlocksAndNothingToDo)
{
    std::vector<uint8_t> block((size_t(1) << 20) + 77, 0xEE);
    platform_zero_memory(block.data() + 3, block.size() - 6);
    EXPECT_EQ(block[2], 0xEE);
    EXPECT_EQ(block[block.size() - 3], 0xEE);
    for (size_t i = 3; i < block.size() - 3; i += 509) EXPECT_EQ(block[i], 0) << i;
    EXPECT_EQ(block[block.size() - 4], 0);
    platform_zero_memory(nullptr, 100);
    platform_zero_memory(block.data(), 0);
    EXPECT_EQ(block[0], 0xEE);
}

TEST(PlatformResidentBytes, GrowsWhenMemoryIsTouched)
{
    const long long before = platform_resident_bytes();
    ASSERT_GT(before, 0);
    constexpr size_t k_block = size_t(64) << 20;
    std::vector<uint8_t> block(k_block);
    std::memset(block.data(), 0x5A, block.size());  // every page becomes resident
    const long long after = platform_resident_bytes();
    EXPECT_GE(after - before, (long long)(k_block / 2)) << before << " -> " << after;
    EXPECT_EQ(block[k_block / 3], 0x5A);
}

// A large ring block reads as zero, takes writes over its whole size (not only the size rounded
// down) without becoming resident before it is written, and each block is a new one.
TEST(PlatformAllocLarge, ZeroedWritableAndResidentOnlyWhereWritten)
{
    EXPECT_EQ(platform_alloc_large(0), nullptr);
    for (const size_t bytes : {size_t(1), size_t(20971520) + 12, size_t(4) << 20}) {
        SCOPED_TRACE(bytes);
        uint8_t* p = static_cast<uint8_t*>(platform_alloc_large(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(platform_resident_bytes_in(p, bytes), 0);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[bytes / 2], 0);
        EXPECT_EQ(p[bytes - 1], 0);
        p[0] = 1;
        p[bytes - 1] = 2;
        EXPECT_GT(platform_resident_bytes_in(p, bytes), 0);
        uint8_t* q = static_cast<uint8_t*>(platform_alloc_large(bytes));
        ASSERT_NE(q, nullptr);
        EXPECT_NE(q, p);
        EXPECT_EQ(q[0], 0);
        EXPECT_EQ(p[bytes - 1], 2);
        platform_free_large(q, bytes);
        platform_free_large(p, bytes);
    }
    platform_free_large(nullptr, 16);  // nothing to do
}

}  // namespace
