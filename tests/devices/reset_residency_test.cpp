// The large state blocks that start-up clears (VRAM, sound RAM, the CD-audio input ring): a
// reset makes them read as zero again, as the memset it replaces did, without bringing their
// pages into memory, even after an earlier run wrote every byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/spu.h"
#include "devices/spu_internal.h"
#include "gpu/gpu.h"
#include "platform/memory.h"

namespace {

constexpr long long k_page = 4096;

struct BlockCase {
    const char* name;
    uint8_t* (*base)();
    size_t bytes;
    void (*reset)();
};

uint8_t* vram_base() { return reinterpret_cast<uint8_t*>(gpu_vram()); }
uint8_t* sound_ram_base() { return spu_ram(); }
void reset_gpu() { gpu_reset(1); }

const BlockCase k_blocks[] = {
    {"vram", vram_base, sizeof(VramImage), reset_gpu},
    {"sound ram", sound_ram_base, k_spu_ram_bytes, spu_reset},
};

bool reads_zero(const uint8_t* p, size_t bytes) {
    for (size_t i = 0; i < bytes; i++)
        if (p[i] != 0) return false;
    return true;
}

TEST(ResetResidency, ResetZeroesLargeBlocksWithoutBringingThemIn) {
    for (const BlockCase& c : k_blocks) {
        SCOPED_TRACE(c.name);
        uint8_t* p = c.base();
        ASSERT_GE(c.bytes, size_t(64 * k_page));
        std::memset(p, 0x5A, c.bytes);  // an earlier run wrote every byte
        ASSERT_GE(platform_resident_bytes_in(p, c.bytes), static_cast<long long>(c.bytes));
        c.reset();
        // The partial pages at both ends may stay (checked before the block is read: the
        // residency query counts pages that a read maps).
        EXPECT_LE(platform_resident_bytes_in(p, c.bytes), 2 * k_page);
        EXPECT_TRUE(reads_zero(p, c.bytes));
    }
}

TEST(ResetResidency, CdAudioRingResetEmptiesTheRingAndGivesItsPagesBack) {
    size_t bytes = 0;
    const void* storage = spu_cd_audio_storage(&bytes);
    ASSERT_EQ(bytes, size_t(k_spu_cd_ring_frames) * 4);
    spu_cd_audio_reset();
    // Fill the whole ring (8 seconds of frames) with a pattern, a tenth of a second at a time.
    constexpr uint32_t k_chunk = 4410;
    static_assert(k_spu_cd_ring_frames % k_chunk == 0, "whole chunks fill the ring");
    std::vector<int16_t> frames(size_t(k_chunk) * 2);
    for (size_t i = 0; i < frames.size(); i++) frames[i] = int16_t(i * 7 + 1);
    for (uint32_t n = 0; n < k_spu_cd_ring_frames; n += k_chunk) spu_cd_audio_push(frames.data(), int32_t(k_chunk));
    ASSERT_EQ(spu_cd_audio_frames(), k_spu_cd_ring_frames);
    ASSERT_GE(platform_resident_bytes_in(storage, bytes), static_cast<long long>(bytes));

    spu_cd_audio_reset();
    EXPECT_LE(platform_resident_bytes_in(storage, bytes), 2 * k_page);
    EXPECT_EQ(spu_cd_audio_frames(), 0u);
    EXPECT_EQ(spu_cd_audio_pushed(), 0u);
    int16_t l = 1, r = 1;
    spu_cd_audio_pop(&l, &r, true);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(spu_cd_audio_underflow(), 0u);  // an unfed ring counts no underflow

    // A frame pushed after the reset comes back as it went in.
    const int16_t one[2] = {123, -456};
    spu_cd_audio_push(one, 1);
    spu_cd_audio_pop(&l, &r, true);
    EXPECT_EQ(l, 123);
    EXPECT_EQ(r, -456);
    spu_cd_audio_reset();
}

}  // namespace
