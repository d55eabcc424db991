// The CD-audio input ring: pushes, overflow, pops and its save-state chunk.
#include "spu_fixture.h"

namespace {

using SpuCdRing = SpuTest;

// Interleaved frames with the right side mirroring the left: ramp(10, 100) gives 100, -100 up to
// 109, -109. The left value identifies a frame, so a test can tell from one pop how many were
// dropped. Values wrap after 65536 frames.
std::vector<int16_t> ramp(uint32_t n, int16_t start)
{
    std::vector<int16_t> v(size_t(n) * 2);
    for (uint32_t i = 0; i < n; ++i) {
        v[2 * i] = int16_t(start + int16_t(i));
        v[2 * i + 1] = int16_t(-start - int16_t(i));
    }
    return v;
}

// Takes a whole frame off the ring and discards the right side, so each call also lowers the frame
// count by one.
int16_t pop_left()
{
    int16_t l, r;
    spu_cd_audio_pop(&l, &r, false);
    return l;
}

TEST_F(SpuCdRing, OversizedPushKeepsTheLastFrames)
{
    std::vector<int16_t> big(size_t(k_spu_cd_ring_frames + 1) * 2);
    for (size_t i = 0; i < big.size() / 2; ++i) big[2 * i] = int16_t(i & 0x7FFF);
    spu_cd_audio_push(big.data(), int32_t(k_spu_cd_ring_frames + 1));
    EXPECT_EQ(spu_cd_audio_frames(), k_spu_cd_ring_frames);
    EXPECT_EQ(spu_cd_audio_overflow(), 1u);
    EXPECT_EQ(pop_left(), 1);  // frame 0 was dropped
    // The write index is back at 0: a new frame lands where the oldest was.
    const std::vector<int16_t> one = ramp(1, 7777);
    // The pop above freed one place, so this push fills the ring again.
    spu_cd_audio_push(one.data(), 1);
    EXPECT_EQ(spu_cd_audio_frames(), k_spu_cd_ring_frames);
}

TEST_F(SpuCdRing, FullRingDropsOldest)
{
    const std::vector<int16_t> a = ramp(k_spu_cd_ring_frames - 5, 0);
    spu_cd_audio_push(a.data(), int32_t(k_spu_cd_ring_frames - 5));
    const std::vector<int16_t> b = ramp(10, 100);
    spu_cd_audio_push(b.data(), 10);
    // (size - 5) + 10 is 5 over the size, so the frames with left values 0 to 4 are lost and 5 is
    // the oldest. The pushed total still counts the lost ones.
    EXPECT_EQ(spu_cd_audio_overflow(), 5u);
    EXPECT_EQ(spu_cd_audio_frames(), k_spu_cd_ring_frames);
    EXPECT_EQ(pop_left(), 5);
    EXPECT_EQ(spu_cd_audio_pushed(), uint64_t(k_spu_cd_ring_frames) + 5);
}

TEST_F(SpuCdRing, PushRecordsTapAndEvent)
{
    const std::vector<int16_t> a = {300, -10, 256, 0, 0, 0};
    g_timing.counter += 5;
    spu_cd_audio_push(a.data(), 3);
    // A null pointer or a count of 0 must add nothing to the tap counts checked below.
    spu_cd_audio_push(nullptr, 3);
    spu_cd_audio_push(a.data(), 0);
    AudioTapStats st;
    audio_get_tap_stats(&st);
    EXPECT_EQ(st.frames[AUDIO_TAP_CD_IN], 3u);
    EXPECT_EQ(st.nonzero[AUDIO_TAP_CD_IN], 2u);
    // 300 counts as audible and 256 does not, although both are nonzero.
    EXPECT_EQ(st.audible[AUDIO_TAP_CD_IN], 1u);
    AudioEvent ev;
    ASSERT_EQ(audio_events_read(&ev, 1), 1u);
    EXPECT_EQ(ev.kind, AUDIO_EVENT_CD_PUSH);
    EXPECT_EQ(ev.a, uint32_t(g_timing.counter));
    EXPECT_EQ(ev.b, 3u);
}

TEST_F(SpuCdRing, ChunkRoundTripAndRefusals)
{
    const std::vector<int16_t> a = ramp(10, 50);
    spu_cd_audio_push(a.data(), 10);
    pop_left();
    pop_left();
    // Ten pushed less two popped leaves 8 frames of 4 bytes, after a 4-byte count. The oldest one
    // left is 50 + 2 = 52.
    ASSERT_EQ(spu_cd_audio_state_size(), 8u * 4 + 4);
    std::vector<uint8_t> chunk(spu_cd_audio_state_size());
    spu_cd_audio_save(chunk.data());
    EXPECT_EQ(chunk[0], 8);
    spu_cd_audio_reset();
    EXPECT_EQ(spu_cd_audio_load(chunk.data(), uint32_t(chunk.size())), 1);
    EXPECT_EQ(spu_cd_audio_frames(), 8u);
    EXPECT_EQ(pop_left(), 52);

    const uint8_t one[8] = {1, 0, 0, 0, 0x34, 0x12, 0x78, 0x56};
    EXPECT_EQ(spu_cd_audio_load(one, 8), 1);
    EXPECT_EQ(spu_cd_audio_frames(), 1u);
    // One frame needs exactly 8 bytes, so 12 is refused as too long; 3 cannot even hold the count.
    const uint8_t bad[12] = {1, 0, 0, 0};
    EXPECT_EQ(spu_cd_audio_load(bad, 12), 0);
    EXPECT_EQ(spu_cd_audio_load(bad, 3), 0);
    EXPECT_EQ(spu_cd_audio_load(nullptr, 8), 0);
    const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(spu_cd_audio_load(huge, 4), 0);
    EXPECT_EQ(spu_cd_audio_frames(), 1u);  // refusals changed nothing
    EXPECT_EQ(pop_left(), 0x1234);
}

TEST_F(SpuCdRing, FullChunkThenPushDropsOldestFirst)
{
    std::vector<uint8_t> chunk(size_t(k_spu_cd_ring_frames) * 4 + 4, 0);
    // The count is stored low byte first; its fourth byte stays 0 from the vector's fill.
    chunk[0] = uint8_t(k_spu_cd_ring_frames);
    chunk[1] = uint8_t(k_spu_cd_ring_frames >> 8);
    chunk[2] = uint8_t(k_spu_cd_ring_frames >> 16);
    chunk[4] = 11;  // frame 0
    chunk[8] = 22;  // frame 1
    ASSERT_EQ(spu_cd_audio_load(chunk.data(), uint32_t(chunk.size())), 1);
    const std::vector<int16_t> a = ramp(1, 99);
    spu_cd_audio_push(a.data(), 1);
    EXPECT_EQ(spu_cd_audio_frames(), k_spu_cd_ring_frames);
    // A full load must leave the write position at the oldest frame, so the push replaces 11 and
    // 22 comes out first.
    EXPECT_EQ(pop_left(), 22);
}

} // namespace
