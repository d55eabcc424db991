// Wall-clock frame pacing: the frame limiter that holds the guest to its frame rate, the
// present schedule that spaces several presents of one guest frame, and the count of host
// frames within a guest frame. Times are ticks of a performance counter (the platform's
// monotonic clock in nanoseconds unless a test installs a clock of its own). Emulation
// thread; nothing here locks or allocates.
#pragma once

#include <cstdint>

// The tick at which the next frame is due; 0 until the first wait.
struct PacerDeadline {
    uint64_t tick;
};

struct PresentSchedule {
    double frame_end;       // tick at which the current guest frame interval ends
    double next_present;    // tick of the next scheduled present
    double frame_start;     // tick at which the current guest frame interval began
    double schedule_end;    // copy of frame_end, reported as the schedule's end
    double present_period;  // ticks between presents; <= 0 means idle
    double blend_from;      // blend fraction at the start of the interval, 0..1
    double blend_to;        // blend fraction at the end, never below blend_from
};

struct GuestFramePhase {
    uint32_t count;              // host frames since the last new guest frame (saturates at 65535)
    uint32_t frames_per_guest;   // 1..4: host frames the previous guest frame lasted
    uint32_t guest_frames_seen;  // saturates at 0xFFFFFFFF
};

// The clock the limiter reads and sleeps on. Tests install a simulated one.
struct PacerClock {
    uint64_t (*now)();          // performance counter
    uint64_t (*frequency)();    // ticks per second (0 turns sleeping off)
    void (*sleep_ms)(uint32_t ms);
};
// Installs a clock (copied); null restores the platform clock.
void pacer_set_clock(const PacerClock* clock);
uint64_t pacer_now();
uint64_t pacer_frequency();
// The frequency as a divisor: 1 when the clock reports none.
uint64_t pacer_frequency_or_one();

// Whole milliseconds to sleep before spinning to the deadline (never the last millisecond,
// never more than cap_ticks).
uint32_t pacer_sleep_ms_until(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap_ticks);
// Waits until the deadline (sleeping, then spinning) and sets the next one period_ms later.
// The first call and a caller twelve or more periods late start a fresh cadence from now; a
// caller late by less than that does not wait and keeps the cadence, so the next frames
// catch up. Returns the ticks spent waiting.
uint64_t pacer_wait_deadline(PacerDeadline* deadline, double period_ms);

void pacer_schedule_reset(PresentSchedule* s);
int pacer_schedule_begin(PresentSchedule* s, double now, double frequency, double guest_rate, double present_rate);
int pacer_schedule_start(PresentSchedule* s, double now, double frequency, double guest_rate, double present_rate,
                         double blend_from, double blend_to);
int pacer_schedule_next(PresentSchedule* s, double now, uint64_t* out_tick, double* out_blend);
int pacer_schedule_due(PresentSchedule* s, double now, double limit, uint64_t* out_tick);
void pacer_schedule_advance(PresentSchedule* s);
uint64_t pacer_schedule_end(const PresentSchedule* s);

void pacer_phase_reset(GuestFramePhase* p);
// 1 when any of the three change flags is set or either old/new pair differs.
int pacer_phase_changed(int a, int b, int c, int64_t d, int64_t e, int64_t f, int64_t g);
// Steps the phase by one host frame; gives the blend pair of this host frame and returns the
// count before the step.
uint32_t pacer_phase_step(GuestFramePhase* p, int new_guest_frame, double* out_from, double* out_to);

// The one limiter instance the frame pump, fast-forward and load acceleration share, so that
// the limiter keeps one cadence whichever of them waits.
PacerDeadline* host_pacer_deadline();
