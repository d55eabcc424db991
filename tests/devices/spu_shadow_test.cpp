// The float shadow mix and its tracker.
#include "platform/env.h"
#include "spu_fixture.h"

namespace {

class SpuShadow : public SpuTest {
protected:
    void TearDown() override
    {
        platform_env_set("PSX_AUDIO_SHADOW", nullptr);
        SpuTest::TearDown();
    }

    // Renders n frames, draining the output ring as it goes.
    std::vector<int16_t> render(uint32_t n)
    {
        std::vector<int16_t> all;
        while (n > 0) {
            const uint32_t k = n > 8192 ? 8192 : n;
            advance_frames(k);
            const std::vector<int16_t> part = drain();
            all.insert(all.end(), part.begin(), part.end());
            n -= k;
        }
        return all;
    }

    static void tone_scene()
    {
        uint8_t b[16] = {0x00, 0x07};
        for (int i = 0; i < 7; ++i) b[2 + i] = 0x73;
        for (int i = 7; i < 14; ++i) b[2 + i] = 0x9C;
        std::memcpy(spu_ram() + 0x3000, b, 16);
        enable();
        start_voice(0, 0x3000, 0x0400);
    }

    static ShadowStatus status()
    {
        ShadowStatus s;
        spu_shadow_status(&s);
        return s;
    }
};

TEST_F(SpuShadow, EnvironmentDecides)
{
    struct Case {
        const char* value;
        bool fallback;
        bool on;
    };
    const Case cases[] = {
        {"yes", false, true}, {"1", false, true}, {"True", false, true}, {"on", false, true},
        {"0", true, false},   {"no", true, false}, {"", true, false},    {nullptr, true, true},
        {nullptr, false, false},
    };
    for (const Case& c : cases) {
        platform_env_set("PSX_AUDIO_SHADOW", c.value);
        spu_shadow_set_default(c.fallback);
        EXPECT_EQ(spu_shadow_enabled(), c.on) << (c.value ? c.value : "(unset)") << " " << c.fallback;
    }
    // The decision is cached until the next default is set.
    platform_env_set("PSX_AUDIO_SHADOW", "1");
    EXPECT_FALSE(spu_shadow_enabled());
    spu_shadow_set_default(false);
    EXPECT_TRUE(spu_shadow_enabled());
    spu_shadow_reset();
    EXPECT_EQ(status().ran, 1u);
    EXPECT_FLOAT_EQ(status().gain, 1.0f);
}

TEST_F(SpuShadow, InactiveShadowLeavesCanonicalFrames)
{
    tone_scene();
    const std::vector<int16_t> canonical = render(30000);
    spu_reset();
    spu_run();
    spu_shadow_set_default(true);
    spu_shadow_reset();
    tone_scene();
    const std::vector<int16_t> shadowed = render(30000);
    EXPECT_TRUE(canonical == shadowed);
    EXPECT_EQ(status().active, 0u);
}

TEST_F(SpuShadow, SilenceNeverChangesState)
{
    spu_shadow_set_default(true);
    spu_shadow_reset();
    enable();
    render(200000);
    const ShadowStatus s = status();
    EXPECT_EQ(s.active, 0u);
    EXPECT_EQ(s.degrade_count, 0u);
    EXPECT_FLOAT_EQ(s.correlation, 0.0f);
}

TEST_F(SpuShadow, ActivatesDegradesAndRecovers)
{
    spu_shadow_set_default(true);
    spu_shadow_reset();
    tone_scene();
    // The capture holds the volumes halved, so the shadow starts at a quarter of the level:
    // three windows (65536 frames each) of that steady ratio calibrate the gain, and the next
    // good window activates the shadow.
    render(65536 * 3 + 100);
    ShadowStatus s = status();
    EXPECT_EQ(s.active, 0u);
    EXPECT_NEAR(s.level_ratio, 0.25f, 0.03f);
    EXPECT_NEAR(s.gain, 1.0f / s.level_ratio, 0.1f);
    render(65536);
    s = status();
    ASSERT_EQ(s.active, 1u);
    EXPECT_GT(s.correlation, 0.5f);
    EXPECT_NEAR(s.level_ratio, 1.0f, 0.1f);
    // The shadow's frames now replace the canonical ones: close to them, not equal.
    std::vector<uint8_t> state(spu_state_size());
    spu_save_state(state.data());
    const std::vector<int16_t> smooth = render(4096);
    ASSERT_EQ(spu_load_state(state.data(), uint32_t(state.size())), 1);
    spu_shadow_set_default(false);
    const std::vector<int16_t> plain = render(4096);
    spu_shadow_set_default(true);
    ASSERT_EQ(smooth.size(), plain.size());
    EXPECT_FALSE(smooth == plain);
    // The cubic reads the samples a little ahead of the Gaussian window: the shadow leads the
    // canonical mix by a few frames and otherwise follows it at the same level.
    int64_t level = 0, shadow_level = 0, best = -1;
    for (size_t i = 0; i < plain.size(); ++i) {
        level += std::abs(plain[i]);
        shadow_level += std::abs(smooth[i]);
    }
    for (size_t lag = 0; lag <= 16; ++lag) {
        int64_t diff = 0;
        for (size_t i = 2 * 16; i + 2 * lag < plain.size(); ++i) diff += std::abs(smooth[i] - plain[i + 2 * lag]);
        if (best < 0 || diff < best) best = diff;
    }
    EXPECT_NEAR(double(shadow_level) / double(level), 1.0, 0.1);
    EXPECT_LT(best, level / 5);  // the edges differ in shape (Gaussian vs cubic)

    // Loud CD audio that the shadow does not mix: three bad windows degrade it.
    std::vector<int16_t> cd(size_t(300000) * 2);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = int16_t((i / 2) % 100 < 50 ? 20000 : -20000);
    spu_cd_audio_push(cd.data(), 300000);
    wr(0x1B0, 0x7FFF);
    wr(0x1B2, 0x7FFF);
    enable(k_ctrl_cd);
    testing::internal::CaptureStderr();
    render(65536 * 4);
    const std::string err = testing::internal::GetCapturedStderr();
    s = status();
    EXPECT_EQ(s.active, 0u);
    EXPECT_EQ(s.degrade_count, 1u);
    EXPECT_NE(err.find("[spu_shadow] DEGRADED: reverting to canon SPU mix"), std::string::npos) << err;
    EXPECT_EQ(err.find("DEGRADED", err.find("DEGRADED") + 1), std::string::npos);  // once
    EXPECT_NE(std::string(s.reason).find("level ratio"), std::string::npos);

    // Back to the tone alone: now two good windows are needed.
    spu_cd_audio_reset();
    enable();
    render(65536 * 2 - 2000);
    EXPECT_EQ(status().active, 0u);
    render(65536 + 4000);
    EXPECT_EQ(status().active, 1u);
}

// Each degrade doubles the good windows needed to come back, up to 16. Renders are whole
// windows of 65536 frames from the reset on, so each window is all tone or all CD.
TEST_F(SpuShadow, WindowsNeededDoubleUpToSixteen)
{
    spu_shadow_set_default(true);
    spu_shadow_reset();
    tone_scene();
    constexpr uint32_t k_window = 65536;
    render(k_window * 4);  // three calibration windows and one good one
    ASSERT_EQ(status().active, 1u);
    std::vector<int16_t> cd(size_t(k_window * 3 + 1000) * 2);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = int16_t((i / 2) % 100 < 50 ? 20000 : -20000);
    wr(0x1B0, 0x7FFF);
    wr(0x1B2, 0x7FFF);
    // Counts the windows until the shadow is active again (at most 40).
    auto windows_to_recover = [&]() {
        uint32_t n = 0;
        while (status().active == 0 && n < 40) {
            render(k_window);
            ++n;
        }
        return n;
    };
    for (uint32_t degrade = 1, needed = 2; degrade <= 5; ++degrade, needed = needed * 2 > 16 ? 16 : needed * 2) {
        // Bad windows: CD audio alone, which the shadow does not mix.
        spu_cd_audio_push(cd.data(), int32_t(cd.size() / 2));
        enable(k_ctrl_cd);
        wr(0x18C, 0x0001);
        testing::internal::CaptureStderr();
        render(k_window * 3);
        const std::string err = testing::internal::GetCapturedStderr();
        spu_cd_audio_reset();
        enable();
        wr(0x188, 0x0001);
        ASSERT_EQ(status().degrade_count, degrade) << err;
        ASSERT_EQ(status().active, 0u);
        EXPECT_EQ(windows_to_recover(), needed) << "degrade " << degrade;
    }
}

} // namespace
