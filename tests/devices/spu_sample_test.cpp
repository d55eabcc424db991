// Replacement sample voices and the sample bank.
#include "spu_fixture.h"

namespace {

using SpuSample = SpuTest;

// These tests drive the replacement side of the SPU: a bank of ADPCM samples numbered from slot 1,
// and 24 extra voices that play them beside the 24 hardware ones. A slot reaches the mix either by
// spu_sample_assign, which diverts a hardware voice's next key-on, or by spu_sample_play, which
// starts an extra voice from eight voice registers like these. Sound appears only once
// advance_frames has moved the clock, and drain then returns interleaved left and right values, so
// out[2 * n] is the left sample of frame n.
const uint16_t k_params[8] = {0x3FFF, 0x3FFF, 0x1000, 0x0000, 0x000F, 0x0000, 0x0000, 0x0000};

// Builds a square wave of 28 samples a block. Header 0x00 means shift 0 and no filter, so nibble 7
// decodes to 7 << 12 = 28672 and nibble 9 to -28672, 14 samples of each. Only the last block
// carries last_flags.
std::vector<uint8_t> tone(size_t blocks, uint8_t last_flags)
{
    std::vector<uint8_t> s(blocks * 16, 0x77);
    for (size_t b = 0; b < blocks; ++b) {
        s[16 * b] = 0x00;
        s[16 * b + 1] = b + 1 == blocks ? last_flags : 0;
        for (int i = 9; i < 16; ++i) s[16 * b + i] = 0x99;
    }
    return s;
}

TEST_F(SpuSample, RegisterRefusals)
{
    // 0x80010 bytes is one 16-byte block above the largest accepted size, 0x80000, so one buffer
    // serves both sides of the limit.
    std::vector<uint8_t> d(0x80010, 0);
    EXPECT_EQ(spu_sample_register(1, d.data(), 17), 0);
    EXPECT_EQ(spu_sample_register(1, d.data(), 0), 0);
    EXPECT_EQ(spu_sample_register(1, d.data(), 0x80010), 0);
    // Bank slots run from 1 to 31. Slot 0 cannot be filled, because a bank_slot of 0 means that
    // the voice reads sound RAM.
    EXPECT_EQ(spu_sample_register(0, d.data(), 32), 0);
    EXPECT_EQ(spu_sample_register(32, d.data(), 32), 0);
    EXPECT_EQ(spu_sample_register(1, nullptr, 32), 0);
    EXPECT_EQ(spu_sample_register(5, d.data(), 32), 1);
    EXPECT_EQ(spu_sample_register(5, d.data(), 32), 1);  // the same bytes again
    d[3] = 1;
    EXPECT_EQ(spu_sample_register(5, d.data(), 32), 0);  // different bytes
    // A filled slot also refuses another length, so its contents stay fixed until a reset.
    EXPECT_EQ(spu_sample_register(5, d.data(), 48), 0);
    EXPECT_EQ(spu_sample_register(6, d.data(), 0x80000), 1);
    EXPECT_EQ(spu_sample_assign(24, 5), 0);
    EXPECT_EQ(spu_sample_assign(0, 7), 0);   // empty slot
    EXPECT_EQ(spu_sample_assign(0, 32), 0);
    EXPECT_EQ(spu_sample_play(24, 5, k_params, 0), 0);
    EXPECT_EQ(spu_sample_play(0, 7, k_params, 0), 0);
    // Mode is a two-bit value, so 4 is the first one refused; the tests below use bit 0 for noise
    // and bit 1 for reverb.
    EXPECT_EQ(spu_sample_play(0, 5, k_params, 4), 0);
    EXPECT_EQ(spu_sample_play(0, 5, nullptr, 0), 0);
    EXPECT_FALSE(spu_replacement_in_use());
    EXPECT_EQ(spu_sample_set_volume(24, 0, 0), 0);
}

TEST_F(SpuSample, AssignCoversOneKeyOn)
{
    const std::vector<uint8_t> s = tone(2, 0x03);
    ASSERT_EQ(spu_sample_register(4, s.data(), uint32_t(s.size())), 1);
    ASSERT_EQ(spu_sample_assign(2, 4), 1);
    enable();
    start_voice(2, 0x0000, 0x1000);  // sound RAM is silent at 0
    EXPECT_EQ(g_spu.voices[2].bank_slot, 4);
    advance_frames(20);
    std::vector<int16_t> out = drain();
    // At pitch 0x1000 a voice uses one sample a frame, so frame 10 falls in the first, positive
    // half of the square.
    EXPECT_NE(out[2 * 10], 0);
    start_voice(2, 0x0000, 0x1000);  // no new assignment: sound RAM again
    EXPECT_EQ(g_spu.voices[2].bank_slot, 0);
    ASSERT_EQ(spu_sample_assign(2, 4), 1);
    // Slot 0 is valid here although it can never be registered: it withdraws the pending
    // assignment.
    ASSERT_EQ(spu_sample_assign(2, 0), 1);  // cancelled
    start_voice(2, 0x0000, 0x1000);
    EXPECT_EQ(g_spu.voices[2].bank_slot, 0);
}

TEST_F(SpuSample, PlayMixesBesideHardwareVoices)
{
    const std::vector<uint8_t> s = tone(4, 0x03);
    ASSERT_EQ(spu_sample_register(1, s.data(), uint32_t(s.size())), 1);
    enable();
    // Empties the event ring so that the single event read below can only come from this play
    // call.
    spu_events_clear();
    ASSERT_EQ(spu_sample_play(3, 1, k_params, 0), 1);
    EXPECT_TRUE(spu_replacement_in_use());
    EXPECT_EQ(g_spu.key_on_count, 1u);
    SpuEvent ev;
    ASSERT_EQ(spu_events_read(&ev, 1), 1u);
    EXPECT_EQ(ev.kind, SPU_EVENT_KEYON);
    // Extra voices follow the 24 hardware ones in g_spu.voices and in events, so extra voice 3 is
    // 24 + 3 = 27. The sample calls and the active mask still count from 0.
    EXPECT_EQ(ev.voice, 27);
    advance_frames(30);
    std::vector<int16_t> out = drain();
    EXPECT_GT(out[2 * 10], 20000);
    EXPECT_EQ(spu_sample_voices_active(), 1u << 3);
    EXPECT_EQ(g_spu.endx, 0u);  // replacement voices never set ENDX

    ASSERT_EQ(spu_sample_set_volume(3, 0x1000, 0x0000), 1);
    advance_frames(10);
    out = drain();
    // The odd index is the right channel, which must go silent at once while the left keeps
    // sounding at the new volume.
    EXPECT_EQ(out[2 * 5 + 1], 0);
    EXPECT_NE(out[2 * 5], 0);

    spu_sample_key_off(1u << 3);
    // Key-off changes the phase inside the call, before any frame is rendered.
    EXPECT_EQ(g_spu.voices[27].env_phase, ADSR_RELEASE);
    advance_frames(10);  // release rate 0: gone within a few frames
    EXPECT_EQ(spu_sample_voices_active(), 0u);
}

TEST_F(SpuSample, ReverbModeFeedsTheReverbInput)
{
    const std::vector<uint8_t> s = tone(4, 0x03);
    ASSERT_EQ(spu_sample_register(1, s.data(), uint32_t(s.size())), 1);
    enable();
    ASSERT_EQ(spu_sample_play(0, 1, k_params, 0), 1);
    advance_frames(20);
    EXPECT_EQ(g_spu.reverb_in_l, 0);
    // Playing again on a voice that is still active restarts it with the new mode; no key-off is
    // needed first.
    ASSERT_EQ(spu_sample_play(0, 1, k_params, 2), 1);
    advance_frames(20);
    EXPECT_NE(g_spu.reverb_in_l, 0);
}

TEST_F(SpuSample, NoiseModePlaysNoise)
{
    const std::vector<uint8_t> s = tone(4, 0x03);
    ASSERT_EQ(spu_sample_register(1, s.data(), uint32_t(s.size())), 1);
    // 0x3C00 sets the noise shift field of the control register to 15, its fastest clock, so the
    // register changes from frame to frame.
    enable(0x3C00);
    ASSERT_EQ(spu_sample_play(0, 1, k_params, 1), 1);
    advance_frames(20);
    const std::vector<int16_t> out = drain();
    // The noise register runs 1, 3, 7, ...: the output follows it, not the square.
    EXPECT_LT(std::abs(out[2 * 4]), 100);
    EXPECT_NE(out[2 * 19], out[2 * 18]);
}

TEST_F(SpuSample, StartPastTheSamplePlaysSilenceThenStops)
{
    const std::vector<uint8_t> s = tone(2, 0x03);
    ASSERT_EQ(spu_sample_register(1, s.data(), uint32_t(s.size())), 1);
    enable();
    uint16_t params[8];
    std::memcpy(params, k_params, sizeof params);
    params[SPU_VREG_START] = 0x0010;  // byte 0x80, past 32 bytes
    ASSERT_EQ(spu_sample_play(0, 1, params, 0), 1);
    // 28 frames at pitch 0x1000 use up exactly one block. The voice stays active for that silent
    // block and stops on frame 29, when it needs the next one.
    advance_frames(28);
    EXPECT_EQ(spu_sample_voices_active(), 1u);
    for (int16_t x : drain()) EXPECT_EQ(x, 0);
    advance_frames(1);
    EXPECT_EQ(spu_sample_voices_active(), 0u);
}

TEST_F(SpuSample, ResetEmptiesTheBank)
{
    const std::vector<uint8_t> s = tone(1, 0x01);
    ASSERT_EQ(spu_sample_register(1, s.data(), 16), 1);
    spu_reset();
    EXPECT_EQ(spu_sample_assign(0, 1), 0);
    std::vector<uint8_t> other = tone(1, 0x03);
    // The two tones differ only in their flag byte, so this would be refused if slot 1 still held
    // the old bytes.
    EXPECT_EQ(spu_sample_register(1, other.data(), 16), 1);
}

} // namespace
