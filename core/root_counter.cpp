// Root counters: ticks from the CPU clock, the dot clock (timer 0), the line clock
// (timer 1) or the eighth clock (timer 2); interrupts on target and on wrap, in pulse or
// toggle form, once or repeatedly.
#include "core/root_counter.h"

#include "core/irq.h"
#include "core/state_check.h"
#include "diag/event_ring.h"
#include "core/vblank.h"

enum : uint32_t {
    k_mode_reset_on_target = 1u << 3,
    k_mode_irq_on_target = 1u << 4,
    k_mode_irq_on_wrap = 1u << 5,
    k_mode_repeat = 1u << 6,
    k_mode_toggle = 1u << 7,
    k_mode_clock_01 = 1u << 8,
    k_mode_clock_2 = 1u << 9,
    // Active low: a set bit means no interrupt is being signalled.
    k_mode_irq_inactive = 1u << 10,
    // This flag and the wrap flag accumulate until the mode register is read or written.
    k_mode_target_reached = 1u << 11,
    k_mode_wrap_reached = 1u << 12,
};
constexpr uint32_t k_ev_src_timer0 = 0x18;

struct RootCounter {
    uint16_t counter;
    uint16_t target;
    uint32_t mode;
    // Phase of the toggle form, 0 or 1; a mode write sets it back to 0.
    uint32_t toggle;
};

// Module state, emulation thread only.
static RootCounter s_timers[3];
// Cycles already counted towards the next tick; below the tick length, so no cycle is lost between
// advances.
static uint32_t s_remainder[3];
// Counts target and wrap events with their interrupt enabled, including toggle events that raise
// nothing.
static uint64_t s_irq_events[3];

// Cycles per tick of timer i in its current mode.
static uint32_t tick_cycles(int i) {
    uint32_t mode = s_timers[i].mode;
    if (i == 0 && (mode & k_mode_clock_01)) return 5;
    if (i == 1 && (mode & k_mode_clock_01)) {
        uint32_t line = vblank_line_cycles();
        // A zero line length would divide by zero in ticks_for.
        return line ? line : 1;
    }
    if (i == 2 && (mode & k_mode_clock_2)) return 8;
    return 1;
}

static uint32_t ticks_for(int i, uint32_t n) {
    uint32_t per = tick_cycles(i);
    if (per == 1) return n;
    // The 64-bit sum cannot overflow. On the eighth clock, a remainder of 5 plus 20 cycles makes
    // 25: 3 ticks, with 1 cycle carried over.
    uint64_t total = uint64_t(s_remainder[i]) + n;
    s_remainder[i] = uint32_t(total % per);
    return uint32_t(total / per);
}

static void irq_event(int i) {
    RootCounter& t = s_timers[i];
    s_irq_events[i]++;
    if (!(t.mode & k_mode_toggle)) {
        // In pulse form the inactive bit is low only for the duration of irq_raise.
        t.mode &= ~k_mode_irq_inactive;
        irq_raise(k_irq_timer0 + uint32_t(i), uint32_t(i));
        t.mode |= k_mode_irq_inactive;
    } else {
        // The first event after a mode write turns the phase to 1 and raises the interrupt; the
        // second only restores the inactive bit. An interrupt therefore comes at every other
        // event.
        t.toggle ^= 1;
        if (t.toggle) {
            t.mode &= ~k_mode_irq_inactive;
            irq_raise(k_irq_timer0 + uint32_t(i), uint32_t(i));
        } else {
            t.mode |= k_mode_irq_inactive;
        }
    }
    if (!(t.mode & k_mode_repeat)) {
        // A one-shot timer drops both enables after its first event, so it stays silent until the
        // mode is written again.
        t.mode &= ~(k_mode_irq_on_target | k_mode_irq_on_wrap | k_mode_repeat);
    }
    event_ring_record(EventKind::DEQ, uint8_t(k_ev_src_timer0 + uint32_t(i)), t.counter);
}

static uint32_t distance_to_target(const RootCounter& t) {
    // Ticks modulo 0x10000: from 0xFFF0 to target 0x0010 is 0x20. A counter already on its target
    // has a full lap to go, so the result is 1 to 0x10000 and the loop in advance_one always
    // progresses.
    uint32_t d = (uint32_t(t.target) - t.counter) & 0xFFFF;
    return d ? d : 0x10000;
}

static void advance_one(int i, uint32_t n) {
    RootCounter& t = s_timers[i];
    uint32_t ticks = ticks_for(i, n);
    // Each step stops at the nearest of target, wrap and end, so events happen in order. From
    // 0xFFFE with target 2 and 10 ticks, it steps 2 to the wrap, then 2 to the target, then
    // handles the other 6.
    while (ticks > 0) {
        uint32_t d = distance_to_target(t);
        uint32_t w = 0x10000 - t.counter;
        uint32_t s = ticks;
        if (d < s) s = d;
        if (w < s) s = w;
        // Kept wider than the counter so that the wrap test below still sees 0x10000 after the
        // counter has become 0.
        uint32_t reached = uint32_t(t.counter) + s;
        t.counter = uint16_t(reached);
        if (s == d) {
            uint32_t flags = t.mode;
            t.mode |= k_mode_target_reached;
            if (flags & k_mode_irq_on_target) irq_event(i);
            // The reset takes no tick of its own: with target 100 the counter goes from 99 to 0, a
            // period of 100 ticks.
            if (t.mode & k_mode_reset_on_target) t.counter = 0;
        }
        if (reached >= 0x10000) {
            // The mode is read again because target and wrap can fall on the same step, with
            // target 0. A one-shot target event has then already cleared the wrap enable, so just
            // one event fires.
            uint32_t flags = t.mode;
            t.mode |= k_mode_wrap_reached;
            if (flags & k_mode_irq_on_wrap) irq_event(i);
        }
        ticks -= s;
    }
}

void timers_advance(uint32_t n) {
    if (n == 0) return;
    for (int i = 0; i < 3; i++) advance_one(i, n);
}

// Bits 4 to 6 of the mask select timers 0 to 2; 0xFFFFFFFF means none of them has an event ahead.
// The distance is to the next event, even one that only flips the toggle back.
uint32_t timers_cycles_to_next(uint32_t line_mask) {
    uint32_t best = 0xFFFFFFFF;
    for (int i = 0; i < 3; i++) {
        const RootCounter& t = s_timers[i];
        if (!(line_mask & (0x10u << i))) continue;
        if (!(t.mode & (k_mode_irq_on_target | k_mode_irq_on_wrap))) continue;
        // One more than the longest possible distance, so whichever event is enabled replaces it.
        uint64_t ticks = 0x10001;
        if (t.mode & k_mode_irq_on_target) ticks = distance_to_target(t);
        if (t.mode & k_mode_irq_on_wrap) {
            uint64_t w = 0x10000 - t.counter;
            if (w < ticks) ticks = w;
        }
        uint64_t cycles = ticks * tick_cycles(i);
        // Cycles already in the prescaler count: 3 ticks of the eighth clock with a remainder of 5
        // are 24 - 5 = 19 cycles away.
        cycles = cycles > s_remainder[i] ? cycles - s_remainder[i] : 0;
        if (cycles < best) best = uint32_t(cycles);
    }
    return best;
}

// Index and register offset of a timer address; false outside the timer window.
static bool decode(uint32_t address, int* index, uint32_t* offset) {
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys < 0x1F801100 || phys > 0x1F80112F) return false;
    *index = int((phys >> 4) & 3);
    *offset = phys & 0xF;
    return true;
}

uint32_t timers_read(uint32_t address) {
    int i;
    uint32_t off;
    if (!decode(address, &i, &off)) return 0;
    RootCounter& t = s_timers[i];
    switch (off) {
    case 0: return t.counter;
    case 4: {
        // The value returned still shows the reached flags; the read clears them for the next one.
        uint32_t mode = t.mode;
        t.mode &= ~(k_mode_target_reached | k_mode_wrap_reached);
        return mode;
    }
    case 8: return t.target;
    default: return 0;
    }
}

void timers_write(uint32_t address, uint32_t value) {
    int i;
    uint32_t off;
    if (!decode(address, &i, &off)) return;
    RootCounter& t = s_timers[i];
    switch (off) {
    case 0: t.counter = uint16_t(value); break;
    case 4:
        // Bits 0 to 9 come from the guest, the reached flags clear and the interrupt goes
        // inactive. Counter, toggle phase and prescaler restart too, so the first tick has its
        // full length.
        t.mode = (value & 0x3FF) | k_mode_irq_inactive;
        t.counter = 0;
        t.toggle = 0;
        s_remainder[i] = 0;
        event_ring_record(EventKind::ENQ, uint8_t(k_ev_src_timer0 + uint32_t(i)), t.target);
        break;
    case 8: t.target = uint16_t(value); break;
    default: break;
    }
}

void timers_reset() {
    for (int i = 0; i < 3; i++) {
        s_timers[i] = RootCounter{};
        s_remainder[i] = 0;
        s_irq_events[i] = 0;
    }
}

void timers_save_state(RootCounterState* out) {
    if (!out) return;
    for (int i = 0; i < 3; i++) {
        out->counter[i] = s_timers[i].counter;
        out->target[i] = s_timers[i].target;
        out->mode[i] = s_timers[i].mode;
        out->toggle[i] = s_timers[i].toggle;
        out->remainder[i] = s_remainder[i];
    }
}

// The largest prescaler remainder a timer can hold in its mode: one less than the cycles of
// its tick. The line clock's tick follows the video standard, which a state may change after
// the timers' chunk is applied, so the longer line of the two counts.
static uint32_t remainder_limit(int i, uint32_t mode) {
    if (i == 0 && (mode & k_mode_clock_01)) return 5 - 1;
    if (i == 1 && (mode & k_mode_clock_01))
        return (k_vblank_pal_line > k_vblank_ntsc_line ? k_vblank_pal_line : k_vblank_ntsc_line) - 1;
    if (i == 2 && (mode & k_mode_clock_2)) return 8 - 1;
    return 0;
}

bool timers_state_check(const RootCounterState* in, char* why, size_t why_size) {
    StateCheck c(why, why_size);
    if (!in) return c.fail("no timers");
    for (int i = 0; i < 3 && c.ok; i++) {
        c.at("timer", i);
        // Bits 0..9 as written, 10..12 the interrupt and reached flags.
        c.range("mode", in->mode[i], 0, 0x1FFF);
        c.range("toggle", in->toggle[i], 0, 1);
        // A remainder of a whole tick or more would turn the next advance into more ticks
        // than the cycles it covers.
        c.range("remainder", in->remainder[i], 0, remainder_limit(i, in->mode[i]));
    }
    return c.ok;
}

bool timers_load_state(const RootCounterState* in) {
    // The whole image is checked before the first field is copied, so a refusal cannot leave the
    // timers half loaded.
    if (!timers_state_check(in)) return false;
    for (int i = 0; i < 3; i++) {
        s_timers[i].counter = in->counter[i];
        s_timers[i].target = in->target[i];
        s_timers[i].mode = in->mode[i];
        s_timers[i].toggle = in->toggle[i] & 1;
        s_remainder[i] = in->remainder[i];
    }
    return true;
}

void timers_get(uint32_t index, uint16_t* counter, uint16_t* target, uint32_t* mode, uint64_t* irq_events) {
    if (index > 2) return;
    if (counter) *counter = s_timers[index].counter;
    if (target) *target = s_timers[index].target;
    if (mode) *mode = s_timers[index].mode;
    if (irq_events) *irq_events = s_irq_events[index];
}
