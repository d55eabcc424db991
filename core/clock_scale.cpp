// The guest cycle scale: instructions charge 1/m of their cycles while devices keep their
// own rates, optionally gated by mods and by predicates over guest RAM.
#include <cstdint>

#include "core/clock.h"
#include "core/mod_links.h"
#include "core/state_check.h"
#include "core/timing.h"

// Module state, emulation thread only.
static uint32_t s_multiplier = 1;        // configured, 1..64
static uint32_t s_effective = 1;         // in force
static bool s_gated;                     // applies only while forced
static bool s_forced;
static MultiplierGuard s_guards[k_multiplier_guard_capacity];
static int s_guard_count;
static bool s_guards_satisfied;
static uint32_t (*s_reader)(uint32_t, uint32_t);

// Gives the 16.16 fixed-point share of a cycle to charge, rounded to nearest: 2 gives 0x8000, and
// 6 gives (65536 + 3) / 6 = 10923 for 10922.67.
static uint32_t scale_for(uint32_t effective) {
    if (effective < 2) return 0x10000;
    uint32_t e = effective > 64 ? 64 : effective;
    return (0x10000 + e / 2) / e;
}

static void set_effective(uint32_t e) {
    // An unchanged multiplier must return early, because the lines below discard the carried
    // fraction, which was accumulated at the old scale.
    if (e == s_effective) return;
    s_effective = e;
    g_timing.clock_scale = scale_for(e);
    g_timing.scale_fraction = 0;
    timing_modes_refresh();
}

// The effective-multiplier rule, applied by every setter.
static void apply_rule() {
    // Forcing only opens the gate and does not override the guards: with multiplier 4, gate on and
    // forced, an unsatisfied guard still gives 1.
    uint32_t e = s_multiplier;
    if (s_gated && !s_forced) {
        e = 1;
    } else if (s_guard_count > 0 && !s_guards_satisfied) {
        e = 1;
    }
    set_effective(e);
}

// The guard reader stays installed. Guard slots need no clearing, since only those below
// s_guard_count are read.
void timing_clock_reset() {
    s_multiplier = 1;
    s_effective = 1;
    s_gated = false;
    s_forced = false;
    s_guard_count = 0;
    s_guards_satisfied = false;
    g_timing.clock_scale = 0x10000;
    g_timing.scale_fraction = 0;
    timing_modes_refresh();
}

void timing_set_clock_multiplier(uint32_t m) {
    if (m == 0) m = 1;
    if (m > 64) m = 64;
    s_multiplier = m;
    apply_rule();
}

void timing_enable_multiplier_gate(bool gated) {
    s_gated = gated;
    apply_rule();
}

void timing_set_guard_reader(uint32_t (*reader)(uint32_t, uint32_t)) { s_reader = reader; }

bool timing_add_multiplier_guard(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
    if (s_guard_count >= k_multiplier_guard_capacity) return false;
    if (size != 1 && size != 2 && size != 4) return false;
    if (address % size != 0) return false;
    // Dropping the top three bits folds the segment mirrors together: 0x80001234 becomes 0x1234.
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys >= 0x800000) return false;
    // Size 4 is handled apart because shifting a 32-bit value by 32 is undefined. Size 2 gives
    // 0xFFFF.
    uint32_t size_mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    MultiplierGuard& g = s_guards[s_guard_count++];
    g.address = phys;
    g.size = size;
    g.mask = mask & size_mask;
    // Value bits outside the mask are dropped, otherwise the masked read could never equal them
    // and the guard would never hold.
    g.expected = value & g.mask;
    s_guards_satisfied = false;
    // Until the next evaluation the guest runs at the unscaled rate.
    s_effective = 1;
    g_timing.clock_scale = 0x10000;
    g_timing.scale_fraction = 0;
    timing_modes_refresh();
    return true;
}

void timing_clear_multiplier_guards() {
    s_guard_count = 0;
    s_guards_satisfied = false;
    apply_rule();
}

void timing_check_multiplier_guards() {
    // Without a reader the guards are never evaluated, so the effective multiplier stays 1 as long
    // as one is registered.
    if (s_guard_count == 0 || !s_reader) return;
    bool satisfied = true;
    for (int i = 0; i < s_guard_count; i++) {
        const MultiplierGuard& g = s_guards[i];
        if ((s_reader(g.address, g.size) & g.mask) != g.expected) {
            satisfied = false;
            break;
        }
    }
    // Only a change of the combined result reaches apply_rule.
    if (satisfied == s_guards_satisfied) return;
    s_guards_satisfied = satisfied;
    apply_rule();
}

int timing_force_multiplier_unchecked(bool forced) {
    s_forced = forced;
    apply_rule();
    return 0;
}

int timing_force_multiplier(bool forced) {
    // A nonzero code from the mod link is handed back and s_forced stays as it was; 0 means that
    // the change was applied.
    int blocked = core_mod_links.writes_blocked();
    if (blocked) return blocked;
    return timing_force_multiplier_unchecked(forced);
}

uint32_t timing_clock_multiplier() { return s_multiplier; }
uint32_t timing_effective_multiplier() { return s_effective; }

void timing_scale_state(ClockScaleState* out) {
    if (!out) return;
    out->fraction = g_timing.scale_fraction & 0xFFFF;
    out->forced = s_forced ? 1 : 0;
    out->guards_satisfied = s_guards_satisfied ? 1 : 0;
}

bool timing_scale_state_check(const ClockScaleState* in, char* why, size_t why_size) {
    StateCheck c(why, why_size);
    if (!in) return c.fail("no clock scale state");
    c.range("fraction", in->fraction, 0, 0xFFFF);
    c.range("forced", in->forced, 0, 1);
    c.range("guards_satisfied", in->guards_satisfied, 0, 1);
    return c.ok;
}

void timing_load_scale_state(const ClockScaleState* in) {
    if (!in) return;
    s_forced = in->forced != 0;
    s_guards_satisfied = in->guards_satisfied != 0;
    apply_rule();
    // The fraction is restored after apply_rule, which may zero it through set_effective. At scale
    // 1.0 there is no remainder to carry, so it becomes 0.
    g_timing.scale_fraction = g_timing.clock_scale == 0x10000 ? 0 : (in->fraction & 0xFFFF);
}

uint32_t timing_scaled_cycles(uint32_t c) {
    if (g_timing.clock_scale == 0x10000) return c;
    // The remainder carries over, so rounding does not accumulate: at multiplier 2, 3 cycles give
    // 98304, which charges 1 and keeps 32768; the next 3 give 131072, which charges 2 and keeps 0.
    // The product needs 64 bits.
    uint64_t v = uint64_t(c) * g_timing.clock_scale + (g_timing.scale_fraction & 0xFFFF);
    g_timing.scale_fraction = uint32_t(v & 0xFFFF);
    return uint32_t(v >> 16);
}
