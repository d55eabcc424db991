// Frame generation's pacing rules (see framegen_pace.h).
#include "present/framegen_pace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Bounds the search in framegen_refresh_slots, so a very long frame time costs at most 63
// comparisons.
constexpr int32_t k_max_slots = 64;

}  // namespace

// ---- breaker ----

void framegen_breaker_init(FramegenBreaker* b, int32_t method)
{
    *b = FramegenBreaker{};
    // Both times lie far in the past: the breaker starts closed, and the first trip cannot look
    // like a repeat.
    b->until = k_framegen_never;
    b->last_end = k_framegen_never;
    b->method = method;
    if (method == 1) {
        b->initial_backoff = 0.1;
        b->max_backoff = 1.0;
        b->window = 1.0;
    } else {
        b->initial_backoff = 0.5;
        b->max_backoff = 8.0;
        b->window = 2.0;
    }
}

double framegen_breaker_trip(FramegenBreaker* b, double now, const char* reason)
{
    ++b->trips;
    std::snprintf(b->last_reason, sizeof b->last_reason, "%s", reason ? reason : "");
    // A trip during the back-off is counted but does not extend it, so a burst raises the back-off
    // by one step only.
    if (now < b->until) return b->until;
    // With method 1, a trip at 10.0 s holds until 10.1. Another at 10.5 comes 0.4 s after that
    // end, within the window, so 0.2 s follows, until 10.7. One at 12.0 is 1.3 s later and starts
    // again at 0.1.
    if (b->backoff > 0.0 && now - b->last_end <= b->window) {
        b->backoff = std::min(b->backoff * 2.0, b->max_backoff);
    } else {
        b->backoff = b->initial_backoff;
    }
    b->until = now + b->backoff;
    b->last_end = b->until;
    return b->backoff;
}

bool framegen_breaker_closed(const FramegenBreaker* b, double now) { return b->method < 0 || now >= b->until; }

// ---- estimator ----

void gen_estimator_init(GenTimeEstimator* e, double hold, double max_hold)
{
    *e = GenTimeEstimator{};
    e->over_start = -1.0;
    // initial_hold keeps the starting value, so a probe within budget can undo earlier doublings
    // of hold.
    e->hold = e->initial_hold = hold;
    e->max_hold = max_hold;
    e->initialised = true;
}

// Overlapping requests take the larger count and do not add up.
void gen_estimator_skip(GenTimeEstimator* e, int32_t k) { e->skip = std::max(e->skip, k); }

void gen_estimator_sample(GenTimeEstimator* e, double seconds, double budget)
{
    // The negated test also drops NaN, which would otherwise stay in the average for good.
    if (!(seconds > 0.0)) return;
    // Skipped samples leave a running probe open, so the first warm sample decides it.
    if (e->skip > 0) {
        ++e->cold;
        --e->skip;
        return;
    }
    ++e->samples;
    if (e->probing) {
        // A probe measures afresh: its one sample is the new average, and a probe that is still
        // over budget waits twice as long before the next one.
        e->average = seconds;
        e->probing = false;
        e->hold = budget > 0.0 && seconds > budget ? std::min(e->hold * 2.0, e->max_hold) : e->initial_hold;
    } else {
        double s = seconds;
        // With a 2 ms average, a 20 ms sample counts as 8 ms and the new average is 3.2 ms.
        if (e->clamp && e->average > 0.0) s = std::min(s, 4.0 * e->average);
        e->average = e->average > 0.0 ? 0.2 * s + 0.8 * e->average : s;
    }
    if (!(budget > 0.0) || !(budget < e->average)) e->over_start = -1.0;
}

double gen_estimator_estimate(GenTimeEstimator* e, double now, double budget)
{
    if (!(e->average > 0.0)) return 0.0;
    if (e->probing) {
        // A probe that gets no sample within the hold is dropped, and a full hold must pass before
        // the next one.
        if (now - e->probe_start < e->hold) return e->average;
        e->probing = false;
        e->over_start = now;
    }
    if (budget > 0.0 && e->average > budget) {
        if (e->over_start < 0.0) e->over_start = now;
        if (now - e->over_start >= e->hold) {
            e->probing = true;
            ++e->probes;
            e->probe_start = now;
            // Zero sends framegen_pick_count down its no-estimate branch, which plans one frame at
            // most.
            return 0.0;
        }
        return e->average;
    }
    e->over_start = -1.0;
    return e->average;
}

// ---- ceiling ----

void framegen_ceiling_init(FramegenCeiling* c)
{
    c->ceiling = c->maximum = 15;
    c->last_change = k_framegen_never;
    c->step = 2.0;
    c->initialised = true;
}

void framegen_ceiling_lower(FramegenCeiling* c, int32_t n, double now)
{
    if (n <= 0) return;
    const int32_t m = n >= 3 ? n : 2;
    if (m <= c->ceiling) c->ceiling = m - 1;
    // The wait for recovery restarts even when the ceiling itself did not drop.
    c->last_change = now;
}

int32_t framegen_ceiling_raise(FramegenCeiling* c, double now)
{
    while (c->ceiling < c->maximum && now - c->last_change >= c->step) {
        ++c->ceiling;
        // Advancing by whole steps keeps the remainder: lowered to 4 at 10 s, a call at 15 s gives
        // 6 and leaves last_change at 14. From -1e30, adding a step would be lost to rounding and
        // the loop would run to the maximum.
        c->last_change = c->last_change == k_framegen_never ? now : c->last_change + c->step;
    }
    return c->ceiling;
}

// ---- lateness ----

bool framegen_late_check(FramegenLateDetector* d, double now, double period, double tolerance)
{
    if (!(period > 0.0)) return false;
    if (!d->started) {
        d->started = true;
        d->next = now + period;
        return false;
    }
    // With period 0.02, tolerance 0.005 and next 1.00, a boundary at 1.004 is on time and next
    // becomes 1.02, so jitter does not accumulate. One at 1.03 is then late and next becomes 1.05.
    const bool late = now > d->next + tolerance;
    // Late, or far early (a pause or a changed rate): the expectation starts again from now.
    if (late || now < d->next - period) {
        d->next = now + period;
    } else {
        d->next += period;
    }
    return late;
}

// ---- rates ----

int32_t framegen_refresh_slots(double frame_time, double refresh_hz)
{
    if (!(frame_time > 0.0) || !(refresh_hz > 0.0)) return 0;
    // The limit absorbs slightly long frames: 0.0338 s at 60 Hz spans 2.028 refreshes, but need is
    // about 1.998, giving 2 slots, not 3.
    const double need = k_framegen_phase_limit * frame_time * refresh_hz;
    for (int32_t k = 1; k < k_max_slots; ++k) {
        if (double(k) >= need) return k;
    }
    return k_max_slots;
}

double framegen_locked_rate(double frame_time, double refresh_hz)
{
    if (!(frame_time > 0.0) || !(refresh_hz > 0.0)) return refresh_hz;
    return double(framegen_refresh_slots(frame_time, refresh_hz)) / frame_time;
}

int32_t framegen_pick_count(double frame_time, double locked_rate, double real_cost, double gen_cost,
                            double budget_share, int32_t ceiling)
{
    if (!(locked_rate > 0.0) || !(frame_time > 0.0) || ceiling <= 0) return 0;
    // Rounding recovers the whole slot count from the rate; one slot belongs to the real frame,
    // hence g - 1 below.
    const double g = std::floor(locked_rate * frame_time + 0.5);
    if (g <= 1.0) return 0;
    const double budget = budget_share * frame_time;
    const double left = budget - std::max(real_cost, 0.0);
    if (!(left > 0.0)) return 0;
    if (!(gen_cost > 0.0)) return left >= budget / 3.0 ? 1 : 0;
    // For 0.05 s at 60 Hz, share 0.85, real cost 0.02 and generated cost 0.01, 0.0225 s is left,
    // so two frames fit.
    const double n = std::min({std::floor(left / gen_cost), g - 1.0, double(ceiling)});
    return n < 0.0 ? 0 : int32_t(n);
}

double framegen_gen_interval(double frame_time, double refresh_hz, int32_t n)
{
    if (refresh_hz > 0.0) return 1.0 / refresh_hz;
    if (frame_time > 0.0 && n > 0) return frame_time / double(n + 1);
    return std::max(frame_time, 0.0);
}

double framegen_phase_at(uint64_t elapsed_ns, uint64_t interval_ns, uint64_t period_ns)
{
    if (period_ns == 0) return 0.0;
    const double x = (double(elapsed_ns) + double(interval_ns)) / double(period_ns);
    return x >= k_framegen_phase_limit ? 0.0 : x;
}

uint64_t framegen_next_deadline(uint64_t deadline, uint64_t now, uint64_t interval)
{
    // The order test must precede the unsigned subtraction, which would wrap for a future
    // deadline. With interval 16 and deadline 100, now 105 gives 116, while now 110 gives 126.
    if (deadline != 0 && deadline <= now && double(now - deadline) < double(interval) / 2.0) return deadline + interval;
    return now + interval;
}

double framegen_budget_factor(const FramegenBudgetInputs* in)
{
    if (!in->recording || in->flip_vblanks <= 1 || !(in->frame_time > 0.0) || !(in->refresh_hz > 0.0) ||
        in->slots < 2 || !(in->gen_cost > 0.0)) {
        return 1.0;
    }
    // Each generated frame also pays for a swap: 0.05 s, 3 slots, 0.005 s cost and 0.001 s swap
    // give (0.0425 - 0.012) / 0.05 = 0.61.
    const double f = (k_framegen_budget_share * in->frame_time -
                      (in->gen_cost + in->swap_time) * double(in->slots - 1)) / in->frame_time;
    if (f > 1.0) return 1.0;
    return std::max(f, 0.35);
}
