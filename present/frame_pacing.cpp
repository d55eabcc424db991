// Frame limiter, present schedule and guest-frame phase (see frame_pacing.h).
#include "present/frame_pacing.h"

#include <cmath>

#include "platform/clock.h"

namespace {

uint64_t platform_now() { return platform_time_ns(); }
uint64_t platform_frequency() { return 1000000000ull; }
void platform_sleep(uint32_t ms) { platform_sleep_ns(uint64_t(ms) * 1000000ull); }

constexpr PacerClock k_platform_clock = {platform_now, platform_frequency, platform_sleep};
PacerClock g_clock = k_platform_clock;

// A caller this many periods late starts a fresh cadence instead of catching up.
constexpr uint64_t k_resync_periods = 12;

double clamp01(double v)
{
    if (std::isnan(v)) return 0.0;
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

bool idle(const PresentSchedule* s) { return !s || !(s->present_period > 0.0); }

}  // namespace

void pacer_set_clock(const PacerClock* clock) { g_clock = clock ? *clock : k_platform_clock; }
uint64_t pacer_now() { return g_clock.now(); }
uint64_t pacer_frequency() { return g_clock.frequency(); }
uint64_t pacer_frequency_or_one()
{
    const uint64_t f = g_clock.frequency();
    return f ? f : 1;
}

// Testing now >= deadline first keeps the unsigned subtraction from wrapping. With a nanosecond
// clock and 16.6 ms left, ms truncates to 16 and the answer is 15; with 1.9 ms left it is 0 and
// the caller spins.
uint32_t pacer_sleep_ms_until(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap_ticks)
{
    if (now >= deadline || frequency == 0) return 0;
    uint64_t left = deadline - now;
    if (left > cap_ticks) left = cap_ticks;
    const uint64_t ms = left * 1000 / frequency;
    return ms >= 2 ? uint32_t(ms - 1) : 0;
}

uint64_t pacer_wait_deadline(PacerDeadline* deadline, double period_ms)
{
    const uint64_t frequency = g_clock.frequency();
    // A zero, negative or NaN period gives 0. The deadline test below then holds for a caller
    // already at or past the deadline, which restarts without waiting.
    const double p = period_ms > 0.0 ? period_ms / 1000.0 * double(frequency) : 0.0;
    const uint64_t period = uint64_t(p);
    const uint64_t start = g_clock.now();
    const uint64_t d = deadline->tick;
    // With a 16 ms period the limit is 192 ms. For a deadline at 1000 ms, a call at 1191 keeps the
    // cadence and sets 1016, while a call at 1192 starts over and sets 1208.
    if (d == 0 || start >= d + k_resync_periods * period) {
        deadline->tick = start + period;
        return 0;
    }
    if (start >= d) {
        deadline->tick = d + period;
        return 0;
    }
    uint64_t now = start;
    // The clock is read again after each sleep because a sleep can overrun. The loop ends when
    // under 2 ms remain, or is skipped at frequency 0, and the spin below covers the rest.
    while (now < d && frequency != 0) {
        const uint32_t ms = pacer_sleep_ms_until(now, d, frequency, period);
        if (ms == 0) break;
        g_clock.sleep_ms(ms);
        now = g_clock.now();
    }
    while (now < d) now = g_clock.now();
    // Counted from d and not from now, so an overrun of the sleep or spin does not add up from
    // frame to frame.
    deadline->tick = d + period;
    return now - start;
}

void pacer_schedule_reset(PresentSchedule* s)
{
    if (s) *s = PresentSchedule{};
}

int pacer_schedule_begin(PresentSchedule* s, double now, double frequency, double guest_rate, double present_rate)
{
    return pacer_schedule_start(s, now, frequency, guest_rate, present_rate, 0.0, 1.0);
}

int pacer_schedule_start(PresentSchedule* s, double now, double frequency, double guest_rate, double present_rate,
                         double blend_from, double blend_to)
{
    if (!s) return 0;
    // Both rates must lie in 1 to 1000, the guest rate may not exceed the present rate, and each
    // period must span at least one tick. Anything else clears the schedule, which leaves it idle
    // for the other calls.
    const bool bad = frequency == 0 || !std::isfinite(guest_rate) || !std::isfinite(present_rate) ||
                     guest_rate < 1.0 || present_rate > 1000.0 || guest_rate > 1000.0 || guest_rate > present_rate ||
                     frequency / guest_rate < 1.0 || frequency / present_rate < 1.0;
    if (bad) {
        *s = PresentSchedule{};
        return 0;
    }
    const double guest_ticks = frequency / guest_rate;
    const double present_period = frequency / present_rate;
    const double h = s->frame_end;
    // A new cadence starts when there is no earlier interval, when its end lies more than one
    // guest frame ahead, or when it lies more than four behind. Otherwise the interval begins
    // exactly where the last one ended, so jitter in now leaves no gap, and next_present carries
    // on untouched.
    if (h <= 0.0 || h > now + guest_ticks || now > h + 4.0 * guest_ticks) {
        s->frame_start = now;
        s->frame_end = now + guest_ticks;
        s->next_present = now + present_period;
    } else {
        s->frame_start = h;
        s->frame_end = h + guest_ticks;
    }
    s->schedule_end = s->frame_end;
    s->present_period = present_period;
    s->blend_from = clamp01(blend_from);
    const double to = clamp01(blend_to);
    s->blend_to = to > s->blend_from ? to : s->blend_from;
    if (now >= s->next_present + present_period) {
        // Missed presents are dropped, not replayed: the last slot not after now.
        const double k = std::floor((now - s->next_present) / present_period);
        // With period 8, next_present 100 and now 125, k is 3 and the slot becomes 124.
        s->next_present += k * present_period;
    }
    return 1;
}

int pacer_schedule_next(PresentSchedule* s, double now, uint64_t* out_tick, double* out_blend)
{
    // The half tick of slack keeps a slot meant for the very end from being lost to rounding in
    // the repeated additions. For an interval of 1000 to 1200 with period 100, the slots are 1100
    // (blend 0.5) and 1200 (blend 1.0); 1300 is refused.
    if (idle(s) || s->next_present > s->schedule_end + 0.5) return 0;
    const double t = s->next_present;
    s->next_present += s->present_period;
    // A late present is blended for the time it really happens, but not beyond the interval's end.
    double c = now > t ? now : t;
    if (c > s->schedule_end) c = s->schedule_end;
    const double span = s->schedule_end - s->frame_start;
    const double f = span > 0.0 ? (c - s->frame_start) / span : 1.0;
    if (out_tick) *out_tick = uint64_t(c + 0.5);
    if (out_blend) *out_blend = s->blend_from + (s->blend_to - s->blend_from) * clamp01(f);
    return 1;
}

// Reports a due slot without consuming it; pacer_schedule_advance moves on once the caller has
// used it.
int pacer_schedule_due(PresentSchedule* s, double now, double limit, uint64_t* out_tick)
{
    if (idle(s) || s->next_present <= 0.0) return 0;
    double e = s->next_present + s->present_period;
    if (now >= e && limit >= e) {
        while (now >= e + s->present_period && e + s->present_period <= limit) e += s->present_period;
        s->next_present = e;
    }
    if (now < s->next_present || limit < s->next_present) return 0;
    if (out_tick) *out_tick = uint64_t(s->next_present + 0.5);
    return 1;
}

void pacer_schedule_advance(PresentSchedule* s)
{
    if (!idle(s)) s->next_present += s->present_period;
}

uint64_t pacer_schedule_end(const PresentSchedule* s)
{
    if (idle(s)) return 0;
    return uint64_t(s->schedule_end + 0.5);
}

void pacer_phase_reset(GuestFramePhase* p)
{
    if (p) *p = GuestFramePhase{0, 1, 0};
}

int pacer_phase_changed(int a, int b, int c, int64_t d, int64_t e, int64_t f, int64_t g)
{
    // The pairs are d with f and e with g, not neighbouring arguments.
    return a != 0 || b != 0 || c != 0 || d != f || e != g ? 1 : 0;
}

uint32_t pacer_phase_step(GuestFramePhase* p, int new_guest_frame, double* out_from, double* out_to)
{
    if (!p) {
        if (out_from) *out_from = 0.0;
        if (out_to) *out_to = 1.0;
        return 0;
    }
    if (p->frames_per_guest == 0) p->frames_per_guest = 1;
    if (new_guest_frame) {
        // The count before the first guest frame does not measure a whole one, so the divisor is
        // left alone until the second.
        if (p->guest_frames_seen != 0) {
            const uint32_t n = p->count < 1 ? 1 : p->count;
            p->frames_per_guest = n > 4 ? 4 : n;
        }
        if (p->guest_frames_seen != 0xFFFFFFFFu) ++p->guest_frames_seen;
        p->count = 0;
    }
    const double n = double(p->frames_per_guest);
    // The previous guest frame's length predicts this one's. At two host frames per guest frame
    // the pairs are 0 to 0.5 and 0.5 to 1; if the guest frame lasts longer than predicted, the
    // clamp holds both ends at 1.
    if (out_from) *out_from = clamp01(double(p->count) / n);
    if (out_to) *out_to = clamp01(double(p->count + 1) / n);
    const uint32_t before = p->count;
    if (p->count <= 65534) ++p->count;
    return before;
}

PacerDeadline* host_pacer_deadline()
{
    static PacerDeadline deadline = {0};
    return &deadline;
}
