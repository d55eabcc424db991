// The rate rule shared by envelopes and volume sweeps, and the envelope and sweep steps, inline
// for the mixer's voice loop. Only devices/spu*.cpp include this header.
#pragma once

#include <cstdint>

#include "devices/spu_internal.h"

// Step and counter increment of one rate, before the level-dependent adjustments. Table 0:
// increasing; 1: decreasing; 2: exponential increase at a level of 0x6000 or more. An
// increment of 0 is already raised to 1 except at rate 127 (the release top, rate 124, is
// handled by the caller).
struct SpuRateParams {
    int32_t step;
    int32_t inc;
};

struct SpuRateTable {
    SpuRateParams p[3][128];
};

constexpr SpuRateTable spu_make_rate_table()
{
    SpuRateTable t{};
    for (uint32_t table = 0; table < 3; ++table) {
        for (uint32_t rate = 0; rate < 128; ++rate) {
            const uint32_t shift = rate >> 2;
            const bool dec = table == 1;
            int32_t step = dec ? -8 + int32_t(rate & 3) : 7 - int32_t(rate & 3);
            if (rate < 44) step *= 1 << (11 - shift);
            int32_t inc = rate < 48 ? 0x8000 : 0x8000 >> (shift - 11);
            if (table == 2) {
                if (rate < 40) step >>= 2;
                else if (rate >= 44) inc >>= 2;
                else {
                    step >>= 1;
                    inc = 0x4000;
                }
            }
            if (inc == 0 && rate != 127) inc = 1;
            t.p[table][rate] = SpuRateParams{step, inc};
        }
    }
    return t;
}

inline constexpr SpuRateTable k_spu_rates = spu_make_rate_table();

// One tick of the rate rule: true when the counter stepped, with level moved by the step (not
// clamped). release_top: rate 124 is the top of this user (it never moves).
inline bool spu_rate_tick_inline(uint32_t rate, bool decreasing, bool exponential, int32_t& level,
                                 bool release_top, int32_t& counter)
{
    const uint32_t table = decreasing ? 1 : (exponential && level >= 0x6000 ? 2 : 0);
    const SpuRateParams& p = k_spu_rates.p[table][rate];
    const int32_t inc = release_top && rate == 124 ? 0 : p.inc;
    counter += inc;
    if (!(counter & 0x8000)) return false;
    counter = 0;
    int32_t step = p.step;
    if (decreasing && exponential) step = (step * level) >> 15;
    level += step;
    return true;
}

// One envelope step on the envelope's fields; returns false when the voice stopped (release
// reached level 0).
__attribute__((always_inline)) inline bool spu_envelope_tick(uint16_t adsr1, uint16_t adsr2, int32_t& level,
                                                             int32_t& counter, uint8_t& phase)
{
    switch (phase) {
    case ADSR_ATTACK:
        if (level != 0x7FFF) {
            spu_rate_tick_inline((adsr1 >> 8) & 0x7F, false, (adsr1 & 0x8000) != 0, level, false, counter);
            if (level > 0x7FFF) level = 0x7FFF;
            return true;
        }
        phase = ADSR_DECAY;
        [[fallthrough]];
    case ADSR_DECAY:
        spu_rate_tick_inline(((adsr1 >> 4) & 0xF) * 4, true, true, level, false, counter);
        if (level < 0) level = 0;
        if (uint32_t(level) < ((adsr1 & 0xFu) + 1) * 0x800) phase = ADSR_SUSTAIN;
        return true;
    case ADSR_SUSTAIN:
        if (spu_rate_tick_inline((adsr2 >> 6) & 0x7F, (adsr2 & 0x4000) != 0, (adsr2 & 0x8000) != 0, level, false,
                                 counter))
            level = level < 0 ? 0 : (level > 0x7FFF ? 0x7FFF : level);
        return true;
    case ADSR_RELEASE:
        spu_rate_tick_inline((adsr2 & 0x1F) * 4, true, (adsr2 & 0x20) != 0, level, true, counter);
        if (level < 0) level = 0;
        return level != 0;
    default: return true;
    }
}

// The counter increment of the envelope's next tick while that tick cannot change anything but
// the counter, so that a caller may add it alone and run spu_envelope_tick only when the
// counter would step: false when the next tick must run in full (attack at its top, a release
// at level 0).
inline bool spu_envelope_quiet_inc(uint16_t adsr1, uint16_t adsr2, int32_t level, uint8_t phase, int32_t* inc)
{
    switch (phase) {
    case ADSR_ATTACK: {
        if (level == 0x7FFF) return false;
        const bool high = (adsr1 & 0x8000) && level >= 0x6000;
        *inc = k_spu_rates.p[high ? 2 : 0][(adsr1 >> 8) & 0x7F].inc;
        return true;
    }
    case ADSR_DECAY: *inc = k_spu_rates.p[1][((adsr1 >> 4) & 0xF) * 4].inc; return true;
    case ADSR_SUSTAIN: {
        const uint32_t rate = (adsr2 >> 6) & 0x7F;
        const bool dec = (adsr2 & 0x4000) != 0;
        const bool high = !dec && (adsr2 & 0x8000) && level >= 0x6000;
        *inc = k_spu_rates.p[dec ? 1 : (high ? 2 : 0)][rate].inc;
        return true;
    }
    case ADSR_RELEASE: {
        if (level == 0) return false;
        const uint32_t rate = (adsr2 & 0x1F) * 4;
        *inc = rate == 124 ? 0 : k_spu_rates.p[1][rate].inc;
        return true;
    }
    default: *inc = 0; return true;
    }
}

__attribute__((always_inline)) inline void spu_envelope_step_inline(SpuVoice& v, const uint16_t* regs)
{
    int32_t level = uint16_t(v.env_level);
    const bool sounding = spu_envelope_tick(regs[SPU_VREG_ADSR1], regs[SPU_VREG_ADSR2], level, v.env_counter,
                                            v.env_phase);
    v.env_level = int16_t(level);
    if (!sounding) v.active = 0;
}

inline void spu_sweep_step_inline(uint16_t reg, SpuVolumeSweep& sweep)
{
    const bool exponential = (reg & 0x4000) != 0, decreasing = (reg & 0x2000) != 0;
    const bool negative = (reg & 0x1000) != 0;
    int32_t cur = negative ? -int32_t(sweep.level) : sweep.level;
    cur = cur < 0 ? 0 : (cur > 0x7FFF ? 0x7FFF : cur);
    if (!spu_rate_tick_inline(reg & 0x7F, decreasing, exponential, cur, false, sweep.counter)) return;
    cur = cur < 0 ? 0 : (cur > 0x7FFF ? 0x7FFF : cur);
    sweep.level = int16_t(negative ? -cur : cur);
}

// Ticks from now (at most limit) over which a volume sweep's level holds: every tick only adds
// to the counter, or a step would leave the level as it is (a sweep at its end, or a rate that
// never moves), in which case the level holds for good. 0 for a counter outside its usual range
// 0..0x7FFF (a loaded state may hold one), which is left to the per-tick rule.
inline uint32_t spu_sweep_hold(uint16_t reg, const SpuVolumeSweep& sweep, uint32_t limit, int32_t* inc)
{
    const int32_t counter = sweep.counter;
    if (counter < 0 || counter > 0x7FFF) return 0;
    const bool exponential = (reg & 0x4000) != 0, decreasing = (reg & 0x2000) != 0;
    const bool negative = (reg & 0x1000) != 0;
    int32_t cur = negative ? -int32_t(sweep.level) : sweep.level;
    cur = cur < 0 ? 0 : (cur > 0x7FFF ? 0x7FFF : cur);
    const SpuRateParams& p = k_spu_rates.p[decreasing ? 1 : (exponential && cur >= 0x6000 ? 2 : 0)][reg & 0x7F];
    *inc = p.inc;
    if (p.inc == 0) return limit;
    int32_t step = p.step;
    if (decreasing && exponential) step = (step * cur) >> 15;
    int32_t next = cur + step;
    next = next < 0 ? 0 : (next > 0x7FFF ? 0x7FFF : next);
    if (int16_t(negative ? -next : next) == sweep.level) return limit;
    const uint32_t q = uint32_t(0x7FFF - counter) / uint32_t(p.inc);
    return q < limit ? q : limit;
}

// n ticks of a sweep whose level holds over them (see spu_sweep_hold, which gave inc): only the
// counter moves, to 0 at each tick that reaches bit 15 and on by inc from there.
inline void spu_sweep_skip(SpuVolumeSweep& sweep, uint32_t n, int32_t inc)
{
    if (inc <= 0 || n == 0) return;
    const uint32_t first = uint32_t(0x7FFF - sweep.counter) / uint32_t(inc); // quiet ticks before a step
    if (n <= first) {
        sweep.counter += int32_t(n) * inc;
        return;
    }
    const uint32_t period = 0x7FFFu / uint32_t(inc) + 1; // from 0: quiet ticks, then the step to 0
    sweep.counter = int32_t((n - first - 1) % period) * inc;
}

// n ticks of a sweep: the stretches over which its level holds at once, the other ticks one by
// one.
inline void spu_sweep_run(uint16_t reg, SpuVolumeSweep& sweep, uint32_t n)
{
    while (n > 0) {
        int32_t inc = 0;
        const uint32_t hold = spu_sweep_hold(reg, sweep, n, &inc);
        if (hold == 0) {
            spu_sweep_step_inline(reg, sweep);
            --n;
        } else {
            spu_sweep_skip(sweep, hold, inc);
            n -= hold;
        }
    }
}
