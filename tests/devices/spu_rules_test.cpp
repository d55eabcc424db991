// The SPU's fixed rules: the Gaussian table, ADPCM decoding, the rate rule of envelopes and
// sweeps, the envelope phases and the noise generator.
#include "spu_fixture.h"

namespace {

TEST(SpuGauss, PublishedEntriesAndShape)
{
    for (int i = 0; i < 16; ++i) EXPECT_EQ(k_spu_gauss[i], -1) << i;
    EXPECT_EQ(k_spu_gauss[16], 0);
    EXPECT_EQ(k_spu_gauss[511], 0x59B3);
    // A rising half-bell: never falling after the leading -1 entries, smooth (second
    // differences of a few units), steepest in the middle.
    int max_slope = 0, max_slope_at = 0;
    for (int i = 16; i < 511; ++i) {
        const int d = k_spu_gauss[i + 1] - k_spu_gauss[i];
        EXPECT_GE(d, 0) << i;
        if (d > max_slope) {
            max_slope = d;
            max_slope_at = i;
        }
        if (i < 510) {
            EXPECT_LE(std::abs((k_spu_gauss[i + 2] - k_spu_gauss[i + 1]) - d), 3) << i;
        }
    }
    EXPECT_GT(max_slope_at, 256);
    EXPECT_LT(max_slope_at, 400);
}

TEST(SpuGauss, FourTapsSumJustUnderUnity)
{
    for (int i = 0; i < 256; ++i) {
        const int sum = k_spu_gauss[255 - i] + k_spu_gauss[511 - i] + k_spu_gauss[256 + i] + k_spu_gauss[i];
        EXPECT_LE(sum, 32767) << i;
        EXPECT_GE(sum, 32600) << i;
        EXPECT_NEAR(sum, 32640, 8) << i;
    }
}

struct AdpcmCase {
    uint8_t header;
    uint8_t nibble;   // repeated through the block
    int16_t s1, s2;   // filter history before the block
    int16_t first;    // first decoded sample
    int16_t second;
};

TEST(SpuAdpcm, FiltersAndShifts)
{
    const AdpcmCase cases[] = {
        {0x00, 0x1, 0, 0, 4096, 4096},          // shift 0, filter 0
        {0x00, 0x8, 0, 0, -32768, -32768},      // -8 << 12
        {0x00, 0x7, 0, 0, 28672, 28672},
        {0x0C, 0x7, 0, 0, 7, 7},                // shift 12
        {0x0D, 0x7, 0, 0, 7, 7},                // shift 13 acts as 12
        {0x0F, 0xF, 0, 0, -1, -1},              // shift 15 acts as 12; nibble -1
        {0x1C, 0x0, 1000, 0, 938, 879},         // filter 1: (60 s1 + 32) >> 6
        {0x2C, 0x0, 1000, 500, 1391, 1687},     // filter 2: (115 s1 - 52 s2 + 32) >> 6
        {0x3C, 0x0, 1000, 500, 1102, 828},      // filter 3: (98 s1 - 55 s2 + 32) >> 6
        {0x4C, 0x0, 1000, 500, 1438, 1804},     // filter 4: (122 s1 - 60 s2 + 32) >> 6
        {0x5C, 0x7, 1000, 500, 7, 7},           // filter nibble 5 decodes as filter 0
        {0xFC, 0x7, 1000, 500, 7, 7},           // filter nibble 15 as well
        {0x40, 0x7, 32000, 0, 32767, 32767},    // the sum is clamped
    };
    for (const AdpcmCase& c : cases) {
        SpuVoice v{};
        v.s1 = c.s1;
        v.s2 = c.s2;
        uint8_t b[16];
        std::memset(b, uint8_t(c.nibble | c.nibble << 4), sizeof b);
        b[0] = c.header;
        b[1] = 0;
        spu_adpcm_decode(&v, b);
        EXPECT_EQ(v.decoded[3], c.first) << std::hex << int(c.header);
        EXPECT_EQ(v.decoded[4], c.second) << std::hex << int(c.header);
        EXPECT_EQ(v.s1, v.decoded[3 + 27]);
        EXPECT_EQ(v.s2, v.decoded[3 + 26]);
    }
}

TEST(SpuAdpcm, LowNibbleFirst)
{
    SpuVoice v{};
    uint8_t b[16] = {0x00, 0x00, 0x21};
    spu_adpcm_decode(&v, b);
    EXPECT_EQ(v.decoded[3], 4096);
    EXPECT_EQ(v.decoded[4], 8192);
    EXPECT_EQ(v.decoded[5], 0);
}

struct RateCase {
    uint32_t rate;
    bool dec, exp;
    int32_t level;
    uint32_t top;
    uint32_t ticks;   // ticks until the first step (0: never within 70000)
    int32_t step;     // level change of that step
};

TEST(SpuRate, StepsAndIncrements)
{
    const RateCase cases[] = {
        {0, false, false, 0, 127, 1, 7 << 11},          // fastest increase
        {3, false, false, 0, 127, 1, 4 << 11},
        {0, true, false, 0x7000, 127, 1, -(8 << 11)},
        {40, false, false, 0, 127, 1, 7 << 1},
        {43, false, false, 0, 127, 1, 4 << 1},
        {44, false, false, 0, 127, 1, 7},                // no shift from 44
        {48, false, false, 0, 127, 2, 7},                // increment 0x4000
        {52, false, false, 0, 127, 4, 7},
        {107, false, false, 0, 127, 32768, 4},           // increment 0x8000 >> 15 = 1
        {108, false, false, 0, 127, 32768, 7},           // increment 0 becomes 1
        {127, false, false, 0, 127, 0, 0},               // the top rate never moves
        {124, true, false, 0x4000, 124, 0, 0},           // release top
        {124, true, false, 0x4000, 127, 32768, -8},      // the same rate elsewhere moves
        {0, false, true, 0x6000, 127, 1, (7 << 11) >> 2},  // exponential above 0x6000: step / 4
        {44, false, true, 0x6000, 127, 4, 7},            // ... or increment / 4
        {41, false, true, 0x6000, 127, 2, (6 << 1) >> 1},  // 40..43: step / 2, increment 0x4000
        {0, false, true, 0x5FFF, 127, 1, 7 << 11},       // below 0x6000 linear
        {0, true, true, 0x4000, 127, 1, (-(8 << 11) * 0x4000) >> 15},
    };
    for (const RateCase& c : cases) {
        int32_t counter = 0, level = c.level;
        uint32_t ticks = 0;
        bool stepped = false;
        while (ticks < 70000 && !stepped) {
            ++ticks;
            stepped = spu_rate_tick(c.rate, c.dec, c.exp, &level, c.top, &counter);
        }
        if (c.ticks == 0) {
            EXPECT_FALSE(stepped) << c.rate;
            EXPECT_EQ(level, c.level) << c.rate;
            continue;
        }
        EXPECT_EQ(ticks, c.ticks) << c.rate;
        EXPECT_EQ(level - c.level, c.step) << c.rate;
        EXPECT_EQ(counter, 0);
    }
}

TEST(SpuEnvelope, PhasesMoveInOrder)
{
    SpuVoice v{};
    v.active = 1;
    uint16_t regs[8] = {};
    // Attack rate 0 linear, decay shift 0, sustain level 3 (0x2000); sustain decreasing rate 0;
    // release rate 0.
    regs[SPU_VREG_ADSR1] = 0x0003;
    regs[SPU_VREG_ADSR2] = 0x4000;
    spu_envelope_step(&v, regs);
    EXPECT_EQ(v.env_level, 7 << 11);
    spu_envelope_step(&v, regs);
    spu_envelope_step(&v, regs);
    EXPECT_EQ(v.env_level, 0x7FFF);  // 3 x 14336 clamps
    EXPECT_EQ(v.env_phase, ADSR_ATTACK);
    spu_envelope_step(&v, regs);     // at 0x7FFF: decay, with a decay step this frame
    EXPECT_EQ(v.env_phase, ADSR_DECAY);
    EXPECT_EQ(v.env_level, 0x7FFF + ((-(8 << 11) * 0x7FFF) >> 15));
    while (v.env_phase == ADSR_DECAY) spu_envelope_step(&v, regs);
    EXPECT_EQ(v.env_phase, ADSR_SUSTAIN);
    EXPECT_LT(v.env_level, 0x2000);
    v.env_phase = ADSR_RELEASE;
    v.env_counter = 0;
    int frames = 0;
    while (v.active && frames < 100) {
        spu_envelope_step(&v, regs);
        ++frames;
    }
    EXPECT_EQ(v.active, 0);
    EXPECT_EQ(v.env_level, 0);
}

TEST(SpuEnvelope, TopRatesNeverMove)
{
    uint16_t regs[8] = {};
    SpuVoice v{};
    v.active = 1;
    regs[SPU_VREG_ADSR1] = 0x7F00;  // attack rate 127, linear
    for (int i = 0; i < 70000; ++i) spu_envelope_step(&v, regs);
    EXPECT_EQ(v.env_level, 0);
    EXPECT_EQ(v.env_phase, ADSR_ATTACK);

    regs[SPU_VREG_ADSR2] = 0x001F;  // release shift 31: rate 124
    v.env_phase = ADSR_RELEASE;
    v.env_level = 0x1000;
    for (int i = 0; i < 70000; ++i) spu_envelope_step(&v, regs);
    EXPECT_EQ(v.env_level, 0x1000);
    EXPECT_EQ(v.active, 1);

    v.env_phase = 7;  // only a loaded state can hold this: no step
    spu_envelope_step(&v, regs);
    EXPECT_EQ(v.env_level, 0x1000);
}

struct SweepCase {
    uint16_t reg;
    int16_t start;
    int16_t after_one;  // level after one step of rate 0
};

TEST(SpuSweep, DirectionsAndPhase)
{
    const SweepCase cases[] = {
        {0x8000, 0, 7 << 11},                // linear increase
        {0xA000, 0x4000, 0x4000 - (8 << 11)},  // linear decrease
        {0xA000, 0x1000, 0},                 // clamped at 0
        {0x8000, 0x7000, 0x7FFF},            // clamped at 0x7FFF
        {0x9000, -0x1000, -(0x1000 + (7 << 11))},  // negative phase: magnitude grows
        {0xE000, 0x4000, 0x4000 + ((-(8 << 11) * 0x4000) >> 15)},  // exponential decrease
    };
    for (const SweepCase& c : cases) {
        SpuVolumeSweep s{c.start, 0};
        spu_sweep_step(c.reg, &s);
        EXPECT_EQ(s.level, c.after_one) << std::hex << c.reg;
    }
    // Rate 127 never moves.
    SpuVolumeSweep s{0x100, 0};
    for (int i = 0; i < 70000; ++i) spu_sweep_step(0x807F, &s);
    EXPECT_EQ(s.level, 0x100);
}

// Advancing a sweep many steps at once lands exactly where as many single steps land: every
// mode, rates around the rule's breaks, levels at both ends, in range and out of it for the
// phase, counters at the ends of their range and past it (as a loaded state may hold).
TEST(SpuSweep, AdvanceMatchesSingleSteps)
{
    const uint16_t rates[] = {0, 1, 3, 20, 32, 39, 40, 43, 44, 47, 48, 60, 75, 96, 126, 127};
    const int16_t levels[] = {0, 5, -5, 0x3000, 0x6000, 0x7FFF, -0x7FFF, -0x8000};
    const int32_t counters[] = {0, 0x1234, 0x7FFF, -1, 0x9000};
    const uint32_t checkpoints[] = {1, 2, 3, 17, 300, 2999};
    uint32_t steps_seen = 0;
    for (uint16_t mode = 0; mode < 8; ++mode)
        for (uint16_t rate : rates)
            for (int16_t level : levels)
                for (int32_t counter : counters) {
                    const uint16_t reg = uint16_t(0x8000 | mode << 12 | rate);
                    SpuVolumeSweep ref{level, counter};
                    uint32_t done = 0;
                    for (uint32_t n : checkpoints) {
                        for (; done < n; ++done) spu_sweep_step(reg, &ref);
                        SpuVolumeSweep fast{level, counter};
                        spu_sweep_advance(reg, &fast, n);
                        ASSERT_EQ(fast.level, ref.level) << std::hex << reg << " " << level << " " << counter << " " << n;
                        ASSERT_EQ(fast.counter, ref.counter) << std::hex << reg << " " << level << " " << counter << " " << n;
                    }
                    steps_seen += ref.level != level;
                }
    EXPECT_GT(steps_seen, 1000u); // the table does move levels, not only counters
    // Slow rates over many steps, in several pieces of odd length.
    for (uint16_t mode = 0; mode < 8; ++mode)
        for (uint16_t rate : {96, 101, 112, 126}) {
            const uint16_t reg = uint16_t(0x8000 | mode << 12 | rate);
            SpuVolumeSweep ref{0x3000, 0x7000}, fast = ref;
            for (uint32_t i = 0; i < 100000; ++i) spu_sweep_step(reg, &ref);
            for (uint32_t piece : {1u, 40000u, 7u, 59992u}) spu_sweep_advance(reg, &fast, piece);
            EXPECT_EQ(fast.level, ref.level) << std::hex << reg;
            EXPECT_EQ(fast.counter, ref.counter) << std::hex << reg;
        }
}

TEST_F(SpuTest, NoiseSequence)
{
    // Noise clock shift 15, step 0: 0x20000 >> 15 = 4 = the decrement, so the generator moves
    // every frame.
    const uint16_t ctrl = 0x3C00;
    const uint16_t expected[] = {0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F,
                                 0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFE, 0x1FFD, 0x3FFA};
    for (uint16_t e : expected) {
        spu_noise_step(ctrl);
        EXPECT_EQ(g_spu.noise_level, e);
    }
    // Shift 0, step 3 (decrement 7): one move per ceil(0x20000 / 7) frames.
    g_spu.noise_timer = 0;
    g_spu.noise_level = 0;
    int moves = 0;
    for (int i = 0; i < 0x20000 / 7 * 3; ++i) {
        const uint16_t before = g_spu.noise_level;
        spu_noise_step(0x0300);
        moves += g_spu.noise_level != before;
    }
    EXPECT_EQ(moves, 3);
}

} // namespace
