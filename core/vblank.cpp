// VBLANK, the video standard and the SPU sample tick.
#include "core/vblank.h"

#include "core/clock.h"
#include "core/irq.h"
#include "diag/event_ring.h"
#include "core/timing.h"
#include "platform/env.h"

// Event-ring kinds and sources used here.
constexpr uint32_t k_ev_src_vblank = 16;

// Module state, emulation thread only.
static uint32_t s_accumulator;                  // guest cycles since the last VBLANK
static uint32_t s_frame_length = k_vblank_ntsc_frame;
static uint32_t s_line_length = k_vblank_ntsc_line;
static uint32_t s_lines_per_frame = k_vblank_ntsc_lines;
static int s_pal;
static uint64_t s_standard_changes;
static uint64_t s_vblank_count;
static uint32_t s_serial_seen;                  // last seen exchanged-byte count
static uint64_t s_serial_activity;              // cycle at which it last changed
// Shared by vblank_run, once per frame raised, and spu_tick_run, at sample boundaries; while it is
// null the sample tick is off too.
static void (*s_hook)();                        // guest VBlank hook (host audio pump)
static int s_sample_events = -1;                // -1 unread, 0 off, 1 on (also set directly)
// PSX_SPU_SAMPLE_EVENTS turns the sample events off only when it is exactly "0".
static EnvSwitch s_env_sample_events = {"PSX_SPU_SAMPLE_EVENTS", ENV_ON_UNLESS_EXACTLY_ZERO};
static SpuTickStats s_tick;

void vblank_run() {
    uint32_t seen = timing_devices()->sio_trace_count();
    // Runs before the handler check, so serial activity seen while a handler runs still restarts
    // the card hold below. Comparing for inequality also catches a count that went backwards.
    if (seen != s_serial_seen) {
        s_serial_seen = seen;
        s_serial_activity = timing_now();
    }
    // The accumulator is left alone here, so frames that fall due during a handler are raised by a
    // later call.
    if (irq_in_handler()) return;
    // One pass per frame owed: with the NTSC length, 1200000 accumulated cycles raise two frames
    // and leave 71040.
    while (s_accumulator >= s_frame_length) {
        if (timing_devices()->sio_card_active()) {
            uint64_t now = timing_now();
            uint64_t since = now > s_serial_activity ? now - s_serial_activity : 0;
            // For NTSC the hold ends 5644800 cycles after the last serial change. Returning before
            // the subtraction keeps the frame due, so the next call tries again.
            if (since < uint64_t(10) * s_frame_length) return;
        }
        // Subtracting instead of clearing carries the overshoot into the next frame, so late calls
        // do not make the frame rate drift.
        s_accumulator -= s_frame_length;
        irq_clear_full_checks_since_vblank();
        uint64_t now = timing_now();
        event_ring_record(EventKind::DEQ, uint8_t(k_ev_src_vblank), uint32_t(now));
        event_ring_record(EventKind::ENQ, uint8_t(k_ev_src_vblank), uint32_t(now + s_frame_length));
        irq_raise(k_irq_vblank, 0);
        s_vblank_count++;
        event_ring_record(EventKind::ISTAT_RAISE, uint8_t(0), 0);
        timing_devices()->gpu_vblank();
        timing_check_multiplier_guards();
        if (s_hook) s_hook();
    }
}

void vblank_advance(uint32_t n) {
    uint64_t sum = uint64_t(s_accumulator) + n;
    // Saturates, because a wrapped sum would look like a nearly fresh frame and lose the ones
    // owed.
    s_accumulator = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sum);
    vblank_run();
}

uint32_t vblank_cycles_to_next() {
    return s_accumulator >= s_frame_length ? 0 : s_frame_length - s_accumulator;
}

uint32_t vblank_frame_cycles() { return s_accumulator; }
void vblank_set_frame_cycles(uint32_t cycles) { s_accumulator = cycles; }

int vblank_set_pal(int pal) {
    int want = pal != 0;
    if (want == s_pal) return 0;
    s_pal = want;
    // The accumulator is not rescaled: 600000 cycles gathered under PAL are already a due frame
    // once NTSC is selected, raised by the next vblank_run.
    s_frame_length = want ? k_vblank_pal_frame : k_vblank_ntsc_frame;
    s_line_length = want ? k_vblank_pal_line : k_vblank_ntsc_line;
    s_lines_per_frame = want ? k_vblank_pal_lines : k_vblank_ntsc_lines;
    s_standard_changes++;
    return 1;
}

int vblank_is_pal() { return s_pal; }
uint64_t vblank_standard_changes() { return s_standard_changes; }
uint32_t vblank_frame_length() { return s_frame_length; }
uint32_t vblank_line_cycles() { return s_line_length; }
uint32_t vblank_lines_per_frame() { return s_lines_per_frame; }
uint64_t vblank_count() { return s_vblank_count; }
void vblank_set_audio_pump(void (*hook)()) { s_hook = hook; }
uint64_t vblank_serial_activity_cycle() { return s_serial_activity; }

void vblank_take_serial_baseline() {
    s_serial_seen = timing_devices()->sio_trace_count();
    // Counts as activity now, so the card hold measures its ten frames from here and not from a
    // cycle before the reset or load.
    s_serial_activity = timing_now();
}

void vblank_reset_counts() {
    s_accumulator = 0;
    s_vblank_count = 0;
    vblank_take_serial_baseline();
}

static bool sample_events_on() {
    // The environment is consulted at the first use only; a value set by spu_tick_set_enabled
    // beforehand means it is not read here.
    if (s_sample_events < 0) {
        s_sample_events = platform_env_switch(s_env_sample_events) ? 1 : 0;
    }
    return s_sample_events == 1;
}

void spu_tick_set_enabled(bool on) { s_sample_events = on ? 1 : 0; }

uint32_t spu_tick_cycles_to_next() {
    // The checks below return at the first refusal, so a query adds to at most one refused
    // counter.
    s_tick.queries++;
    if (!sample_events_on()) {
        s_tick.refused_switch++;
        return 0xFFFFFFFF;
    }
    if (!s_hook) {
        s_tick.refused_hook++;
        return 0xFFFFFFFF;
    }
    if (!(timing_devices()->spu_control() & 0x40)) {
        s_tick.refused_control++;
        return 0xFFFFFFFF;
    }
    // On a boundary the phase is 0 and the answer 768, never 0, so the distance always lies ahead.
    // At cycle 1000 the phase is 232 and the distance 536.
    uint32_t phase = uint32_t(timing_now() % k_spu_sample_cycles);
    s_tick.last_phase = phase;
    s_tick.last_distance = k_spu_sample_cycles - phase;
    return k_spu_sample_cycles - phase;
}

void spu_tick_run() {
    s_tick.runs++;
    if (!sample_events_on() || !s_hook) return;
    uint16_t control = timing_devices()->spu_control();
    uint64_t raw = g_timing.counter;
    uint64_t now = timing_now();
    if (control & 0x40) s_tick.last_phase = uint32_t(raw % k_spu_sample_cycles);
    // The raw counter feeds only the statistics; the pump below depends on timing_now() alone, and
    // boundary_hits_off_time counts where the two disagree.
    if (raw % k_spu_sample_cycles == 0) {
        s_tick.boundary_hits++;
        if (now % k_spu_sample_cycles != 0) s_tick.boundary_hits_off_time++;
    }
    if ((control & 0x40) && now % k_spu_sample_cycles == 0) {
        s_tick.pumps++;
        s_hook();
    }
}

void spu_tick_stats(SpuTickStats* out) {
    if (out) *out = s_tick;
}
