// The SPU's sample engine: the cadence, the output ring, block ends, CD audio, the capture
// buffers and a scripted scene checked against the arithmetic it must produce.
#include <cmath>

#include "platform/checksum.h"
#include "spu_fixture.h"
#include "spu_reverb_preset.h"

namespace {

class SpuMix : public SpuTest {
protected:
    static std::vector<int16_t> render_scene();
};

int s_callback_calls;
int s_callback_result;
int counting_callback()
{
    ++s_callback_calls;
    return s_callback_result;
}

TEST_F(SpuMix, Cadence)
{
    advance_cycles(767);
    EXPECT_EQ(spu_output_available(), 0u);
    advance_cycles(1);
    EXPECT_EQ(spu_output_available(), 1u);
    drain();

    // 770 cycles: one frame and 2 carried; 766 more complete the next frame.
    advance_cycles(770);
    EXPECT_EQ(spu_output_available(), 1u);
    advance_cycles(766);
    EXPECT_EQ(spu_output_available(), 2u);
    drain();

    // 5000 frames at once: passes of 2048, 2048 and 904 (the shadow capture counts the last).
    spu_shadow_set_default(true);
    s_callback_calls = 0;
    s_callback_result = 0;
    spu_set_sample_callback(counting_callback);
    wr(0x1AA, k_ctrl_enable);
    const uint64_t frames_before = g_spu.frames_total;
    advance_frames(5000);
    EXPECT_EQ(spu_output_available(), 5000u);
    EXPECT_EQ(g_spu.frames_total - frames_before, 5000u);
    EXPECT_EQ(spu_shadow_captured(), 904u);
    EXPECT_EQ(s_callback_calls, 1);  // once per call, not per pass
    EXPECT_EQ(g_timing.counter - g_spu.last_cycle, 0u);
}

TEST_F(SpuMix, ClockBackwardsRestartsCadence)
{
    advance_frames(3);
    drain();
    g_timing.counter -= 10000;
    spu_run();
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(g_spu.last_cycle, g_timing.counter);
    advance_cycles(768);
    EXPECT_EQ(spu_output_available(), 1u);
}

TEST_F(SpuMix, SampleCallbackHoldsOutputBack)
{
    s_callback_result = 1;
    spu_set_sample_callback(counting_callback);
    advance_frames(10);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(audio_tap_frames(AUDIO_TAP_SPU_OUT), 10u);  // produced and observed
    s_callback_result = 0;
    advance_frames(10);
    EXPECT_EQ(spu_output_available(), 10u);
}

TEST_F(SpuMix, NestedRunReturns)
{
    g_spu.running = true;
    advance_frames(4);
    EXPECT_EQ(spu_output_available(), 0u);
    g_spu.running = false;
    spu_run();
    EXPECT_EQ(spu_output_available(), 4u);
}

TEST_F(SpuMix, OutputRingDropsOldest)
{
    advance_frames(k_spu_output_frames);
    EXPECT_EQ(spu_output_available(), k_spu_output_frames);
    EXPECT_EQ(spu_output_drops(), 0u);
    advance_frames(1);
    EXPECT_EQ(spu_output_available(), k_spu_output_frames);
    EXPECT_EQ(spu_output_drops(), 1u);
    spu_output_skip(100);
    EXPECT_EQ(spu_output_available(), k_spu_output_frames - 100);
    int16_t f[4];
    EXPECT_EQ(spu_output_pull(f, 2), 2u);
    spu_output_reset();
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(spu_output_drops(), 1u);
}

TEST_F(SpuMix, DisabledSpuIsSilentAndKeepsCdRing)
{
    std::vector<int16_t> cd(2 * 100, 1000);
    spu_cd_audio_push(cd.data(), 100);
    wr(0x1B0, 0x7FFF);
    wr(0x1B2, 0x7FFF);
    wr(0x1AA, k_ctrl_cd);  // CD on, SPU off
    advance_frames(50);
    EXPECT_EQ(spu_output_available(), 50u);
    EXPECT_EQ(spu_cd_audio_frames(), 100u);
    for (int16_t s : drain()) EXPECT_EQ(s, 0);
    EXPECT_EQ(audio_tap_frames(AUDIO_TAP_VOICES), 0u);

    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    wr(0x1AA, k_ctrl_enable | k_ctrl_cd);
    advance_frames(10);
    EXPECT_EQ(spu_cd_audio_frames(), 90u);
    const std::vector<int16_t> out = drain();
    // 1000 x 0x7FFF >> 15 = 999, then x 0x7FFE >> 15 = 998.
    for (int16_t s : out) EXPECT_EQ(s, 998);
    EXPECT_EQ(audio_tap_frames(AUDIO_TAP_VOICES), 10u);
}

TEST_F(SpuMix, CdUnderflowCountsOnlyAfterFeeding)
{
    enable(k_ctrl_cd);
    advance_frames(5);
    EXPECT_EQ(spu_cd_audio_underflow(), 0u);
    std::vector<int16_t> cd(2 * 4, 5);
    spu_cd_audio_push(cd.data(), 4);
    advance_frames(5);
    EXPECT_EQ(spu_cd_audio_underflow(), 1u);
    wr(0x1AA, k_ctrl_enable);  // CD off: an empty ring counts nothing
    advance_frames(5);
    EXPECT_EQ(spu_cd_audio_underflow(), 1u);
}

TEST_F(SpuMix, CaptureBuffersHoldCdAndVoices)
{
    std::vector<int16_t> cd = {100, -200, 300, -400};
    spu_cd_audio_push(cd.data(), 2);
    enable();
    advance_frames(2);
    auto at = [](uint32_t a) { return int16_t(spu_ram()[a] | spu_ram()[a + 1] << 8); };
    EXPECT_EQ(at(0x000), 100);  // before volume, even with CD audio off
    EXPECT_EQ(at(0x400), -200);
    EXPECT_EQ(at(0x002), 300);
    EXPECT_EQ(at(0x402), -400);
    EXPECT_EQ(g_spu.capture_pos, 4u);
    // Capture writes are sound RAM accesses: the IRQ address test sees them.
    wr(0x1A4, 0x0080 + 0);  // 0x400
    wr(0x1AA, k_ctrl_enable | k_ctrl_irq);
    irq_set_stat_value(0);
    g_spu.capture_pos = 0;
    advance_frames(1);
    EXPECT_EQ((irq_stat_value() >> 9) & 1, 1u);
}

// Sound RAM layout of the scene: a square wave of 28 samples (14 high, 14 low) in one block
// that loops on itself.
constexpr uint32_t k_square = 0x1000;
constexpr int16_t k_square_high = 28672;  // nibble 7 << 12

void put_square(uint32_t addr, uint8_t flags)
{
    uint8_t b[16] = {0x00, flags};
    for (int i = 0; i < 7; ++i) b[2 + i] = 0x77;
    for (int i = 7; i < 14; ++i) b[2 + i] = 0x99;  // -7
    std::memcpy(spu_ram() + addr, b, 16);
}

int zero_crossings(const std::vector<int16_t>& out, size_t from, int side)
{
    int n = 0;
    for (size_t i = from + 1; i < out.size() / 2; ++i)
        n += (out[2 * (i - 1) + side] < 0) != (out[2 * i + side] < 0);
    return n;
}

TEST_F(SpuMix, SquareToneFrequencyAndLevel)
{
    struct Case {
        uint16_t pitch;
        int period;  // frames per cycle
    };
    for (const Case c : {Case{0x1000, 28}, Case{0x2000, 14}, Case{0x0800, 56}}) {
        spu_reset();
        spu_run();
        put_square(k_square, 0x07);  // loop start, loop end, repeat
        enable();
        start_voice(0, k_square, c.pitch);
        advance_frames(20 * size_t(c.period) + 10);
        const std::vector<int16_t> out = drain();
        // Two zero crossings per cycle once the attack is over.
        EXPECT_EQ(zero_crossings(out, 10, 0), 40) << c.pitch;
        // The plateau: 28672 x (taps sum 32638..32641) >> 15, x envelope 0x7FFF >> 15, x voice
        // volume 0x7FFE >> 15, x main volume 0x7FFE >> 15.
        int peak = 0;
        for (size_t i = 20; i < out.size(); ++i) peak = std::max(peak, std::abs(int(out[i])));
        const double expected = k_square_high * (32640.0 / 32768) * (32767.0 / 32768) * (32766.0 / 32768) *
                                (32766.0 / 32768);
        EXPECT_NEAR(peak, expected, 8) << c.pitch;
        EXPECT_EQ(out[2 * 30], out[2 * 30 + 1]);  // both sides alike
        // The loop-start flag wrote the repeat register, and the block end set ENDX.
        EXPECT_EQ(rd(0x00E), k_square / 8);
        EXPECT_EQ(rd(0x19C) & 1, 1);
    }
}

TEST_F(SpuMix, AttackSlope)
{
    put_square(k_square, 0x07);
    enable();
    // Attack rate 40 linear: +14 per frame; rate 52: +7 every 4 frames.
    start_voice(0, k_square, 0x1000, 0x280F, 0x0000);
    start_voice(2, k_square, 0x1000, 0x340F, 0x0000);
    for (int n = 1; n <= 300; ++n) {
        advance_frames(1);
        ASSERT_EQ(voice_level(0), 14 * n) << n;
        ASSERT_EQ(voice_level(2), 7 * (n / 4)) << n;
    }
    // The output follows the envelope: a frame at the plateau of the square carries
    // x * level >> 15 (times the volumes).
    drain();
    advance_frames(1);
    const std::vector<int16_t> out = drain();
    // The frame mixes the levels before its own envelope step.
    const double level0 = 14 * 300, level2 = 7 * (300 / 4);
    EXPECT_NEAR(std::abs(out[0]), (k_square_high * 0.996 * (level0 + level2) / 32768) * 0.9999, 6);
}

// Every flags value of a block: what the fetch of the block after it does.
TEST_F(SpuMix, BlockFlagsTable)
{
    struct Case {
        uint8_t flags;
        bool active_after;   // the voice still sounds after the next fetch
        uint8_t event;       // event of that fetch (0: none)
        bool endx;           // ENDX set by the block
        bool repeat_reg;     // the block's address went into the repeat register
    };
    const Case cases[] = {
        {0x00, true, 0, false, false},
        {0x01, false, SPU_EVENT_END_STOP, true, false},
        {0x02, true, 0, false, false},
        {0x03, true, SPU_EVENT_END_LOOP, true, false},
        {0x04, true, 0, false, true},
        {0x05, false, SPU_EVENT_END_STOP, true, true},
        {0x06, true, 0, false, true},
        {0x07, true, SPU_EVENT_END_LOOP, true, true},
    };
    for (const Case& c : cases) {
        spu_reset();
        spu_run();
        put_square(k_square, c.flags);
        put_square(k_square + 16, 0x00);
        put_square(0x3000, 0x00);
        enable();
        voice_wr(2, SPU_VREG_REPEAT, 0x3000 / 8);
        start_voice(2, k_square, 0x1000);
        voice_wr(2, SPU_VREG_REPEAT, 0x3000 / 8);
        spu_events_clear();
        advance_frames(28);
        EXPECT_EQ((rd(0x19C) >> 2) & 1, c.endx ? 1 : 0) << int(c.flags);
        EXPECT_EQ(rd(2 * 16 + 0xE), c.repeat_reg ? k_square / 8 : 0x3000 / 8) << int(c.flags);
        advance_frames(1);
        EXPECT_EQ(g_spu.voices[2].active != 0, c.active_after) << int(c.flags);
        SpuEvent ev;
        const uint32_t n = spu_events_read(&ev, 1);
        EXPECT_EQ(n ? ev.kind : 0, c.event) << int(c.flags);
        if (c.event) {
            EXPECT_EQ(ev.addr, c.repeat_reg ? k_square : 0x3000u) << int(c.flags);
        }
        // Where the voice went on: past the block, or back to the repeat address.
        if (c.active_after) {
            const uint32_t next = (c.flags & 1) ? (c.repeat_reg ? k_square : 0x3000u) + 16 : k_square + 32;
            EXPECT_EQ(g_spu.voices[2].cur_addr, next) << int(c.flags);
        }
    }
}

TEST_F(SpuMix, LoopEndWithoutRepeatStops)
{
    put_square(k_square, 0x01);  // loop end, no repeat
    put_square(k_square + 16, 0x00);
    enable();
    spu_events_clear();
    start_voice(4, k_square, 0x1000);
    advance_frames(28);  // the 28 samples of the block
    EXPECT_EQ(g_spu.voices[4].active, 1);
    EXPECT_EQ(rd(0x19C) & 0x10, 0x10);
    advance_frames(1);   // the next fetch ends the voice in this frame
    EXPECT_EQ(g_spu.voices[4].active, 0);
    SpuEvent ev[4];
    ASSERT_EQ(spu_events_read(ev, 4), 2u);
    EXPECT_EQ(ev[1].kind, SPU_EVENT_END_STOP);
    EXPECT_EQ(ev[1].voice, 4);
}

TEST_F(SpuMix, LoopEndWithRepeatJumps)
{
    put_square(k_square, 0x02);          // repeat without end: plays on
    put_square(k_square + 16, 0x03);     // loop end, repeat: jumps to the repeat address
    enable();
    voice_wr(6, SPU_VREG_REPEAT, uint16_t((k_square + 0x100) / 8));
    put_square(k_square + 0x100, 0x00);
    spu_events_clear();
    start_voice(6, k_square, 0x1000);
    voice_wr(6, SPU_VREG_REPEAT, uint16_t((k_square + 0x100) / 8));
    advance_frames(57);
    EXPECT_EQ(g_spu.voices[6].active, 1);
    EXPECT_EQ(g_spu.voices[6].cur_addr, k_square + 0x110);
    SpuEvent ev[4];
    ASSERT_EQ(spu_events_read(ev, 4), 2u);
    EXPECT_EQ(ev[1].kind, SPU_EVENT_END_LOOP);
    EXPECT_EQ(ev[1].addr, k_square + 0x100);
}

TEST_F(SpuMix, PitchIsMaskedTo14Bits)
{
    put_square(k_square, 0x07);
    enable();
    start_voice(0, k_square, 0x4000);
    advance_frames(100);
    EXPECT_EQ(g_spu.voices[0].index, 0);  // pitch 0 never moves past the first sample
    EXPECT_EQ(g_spu.voices[0].pitch_counter, 0u);
}

TEST_F(SpuMix, InvertedVolumeAndNoise)
{
    put_square(k_square, 0x07);
    enable();
    start_voice(0, k_square, 0x1000, 0x000F, 0x0000, 0x4000);  // -32768
    advance_frames(10);
    std::vector<int16_t> out = drain();
    EXPECT_LT(out[2 * 8], 0);  // the high half of the square comes out negative

    // Voice 0 plays noise, with the noise clock at its fastest from the start (a slow clock
    // loads a long timer at its first step).
    spu_reset();
    spu_run();
    put_square(k_square, 0x07);
    enable(0x3C00);
    wr(0x194, 0x0001);
    start_voice(0, k_square, 0x1000);
    advance_frames(40);
    out = drain();
    int changes = 0;
    for (size_t i = 1; i < out.size() / 2; ++i) changes += out[2 * i] != out[2 * i - 2];
    EXPECT_GT(changes, 30);
}

std::vector<int16_t> SpuMix::render_scene()
{
    // Eight voices at several pitches with sweeps, reverb and CD audio for 8192 frames.
    put_square(k_square, 0x07);
    put_square(k_square + 0x20, 0x06);
    for (int i = 0; i < 2; ++i) {
        uint8_t b[16] = {uint8_t(0x12 + i * 0x10), 0x00};
        for (int j = 2; j < 16; ++j) b[j] = uint8_t(0x1F * j + i);
        std::memcpy(spu_ram() + k_square + 0x30 + 16 * i, b, 16);
    }
    spu_ram()[k_square + 0x41] = 0x03;
    spu_write_reverb_preset(0x8000, 0x8000);
    wr(0x1A2, 0xE000);
    wr(0x184, 0x3000);
    wr(0x186, 0x3000);
    wr(0x198, 0x00FF);
    wr(0x1B0, 0x4000);
    wr(0x1B2, 0x2000);
    enable(k_ctrl_reverb | k_ctrl_cd | 0x1200);
    std::vector<int16_t> cd(2 * 4000);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = int16_t((i * 37) % 2000 - 1000);
    spu_cd_audio_push(cd.data(), 4000);
    for (uint32_t v = 0; v < 8; ++v) {
        const uint32_t addr = v < 4 ? k_square : (v < 6 ? k_square + 0x20 : k_square + 0x30);
        start_voice(v, addr, uint16_t(0x0600 + v * 0x180), uint16_t(0x3A8A + v), uint16_t(0x1FC4 + v * 3),
                    uint16_t(v & 1 ? 0xC010 + v : 0x1800 + v * 0x100));
    }
    wr(0x194, 0x0080);
    advance_frames(3000);
    wr(0x18C, 0x000F);
    advance_frames(5192);
    const std::vector<int16_t> out = drain();
    return out;
}

// The scene mixed voice by voice (the normal order) and frame by frame gives the same samples,
// and a stored hash guards them against unnoticed changes.
TEST_F(SpuMix, SceneRegressionHash)
{
    const std::vector<int16_t> out = render_scene();
    ASSERT_EQ(out.size(), 2u * 8192);
    int peak = 0, silent = 0;
    for (size_t i = 0; i < out.size(); i += 2) {
        peak = std::max({peak, std::abs(int(out[i])), std::abs(int(out[i + 1]))});
        silent += out[i] == 0 && out[i + 1] == 0;
    }
    EXPECT_GT(peak, 2000);
    EXPECT_LT(silent, 100);
    EXPECT_NE(g_spu.reverb_out_l, 0);
    // The stored hash guards the whole mix against unnoticed changes.
    EXPECT_EQ(crc32(out.data(), out.size() * 2), 0xDB8067E3u);

    spu_reset();
    spu_run();
    spu_mix_force_frame_order(true);
    const std::vector<int16_t> framewise = render_scene();
    spu_mix_force_frame_order(false);
    EXPECT_TRUE(out == framewise);
}

// A voice that plays the capture buffer reads, in each frame, what the earlier frames of the
// same pass wrote there: such a pass runs frame by frame.
TEST_F(SpuMix, VoiceReadingTheCaptureBufferSeesEarlierFrames)
{
    std::vector<int16_t> cd(2 * 3000);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = int16_t(((i / 2) % 50) * 600 - 15000);
    auto run = [&](bool force) {
        spu_reset();
        spu_run();
        spu_mix_force_frame_order(force);
        spu_cd_audio_push(cd.data(), 3000);
        enable(k_ctrl_cd);
        // Raw PCM in the capture buffer read as ADPCM blocks: whatever it decodes to, it must
        // be the same in both orders.
        start_voice(5, 0x0000, 0x3000);
        voice_wr(5, SPU_VREG_REPEAT, 0);
        advance_frames(2000);
        spu_mix_force_frame_order(false);
        return drain();
    };
    const std::vector<int16_t> framewise = run(true);
    const std::vector<int16_t> automatic = run(false);
    EXPECT_TRUE(framewise == automatic);
}

} // namespace
