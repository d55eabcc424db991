// Frame generation's pacing rules: the objects that decide how many in-between frames fit into
// the time a real frame leaves over, and when generation must back off. Pure logic over plain
// records; no GL, no clock, no globals: times are seconds (or nanoseconds where named) on the
// caller's monotonic clock, passed in. The render thread owns the single instances of these
// records (present/framegen.h), so nothing here takes a lock.
#pragma once

#include <cstdint>

// A time before every other (s): when a breaker or a ceiling was never set.
constexpr double k_framegen_never = -1e30;
// The share of a real frame's time that generation may plan into.
constexpr double k_framegen_budget_share = 0.85;
// A generated frame closer than this share of the period to the real one is not worth showing.
constexpr double k_framegen_phase_limit = 0.985;

// ---- breaker: refuses generation for a doubling back-off after the game or the queue fell
// behind ----

struct FramegenBreaker {
    double until;          // closed from this time on (-1e30 at first)
    double backoff;        // the last back-off (s); 0 before the first trip
    double last_end;       // end of the last trip's back-off (-1e30 at first)
    double initial_backoff, max_backoff;
    double window;         // a trip within this long after the last back-off ended doubles it
    uint32_t trips;
    int32_t method;        // the generation method it was set up for; -1 never
    char last_reason[32];
};

// Sets the breaker up for a method: reprojection (1) 0.1 s initial, 1 s maximum, 1 s window;
// any other (redraw) 0.5 s, 8 s, 2 s. Trips and the reason start over.
void framegen_breaker_init(FramegenBreaker* b, int32_t method);
// Counts a trip and keeps its reason. While still tripped: nothing else changes and the answer
// is the time the breaker closes. Otherwise the back-off doubles (up to the maximum) when the
// last one was positive and ended at most a window ago, else restarts at the initial value; the
// breaker stays open until now + back-off, and the answer is the new back-off.
double framegen_breaker_trip(FramegenBreaker* b, double now, const char* reason);
// now >= until (a breaker that was never set up is closed).
bool framegen_breaker_closed(const FramegenBreaker* b, double now);

// ---- generation-time estimator ----

struct GenTimeEstimator {
    double average;         // seconds; 0 = no estimate yet
    uint32_t samples, cold, probes;
    int32_t skip;           // samples still to ignore (objects were just re-created)
    bool probing;
    double over_start;      // when the average went over budget (-1 = not over)
    double probe_start;
    double hold, initial_hold, max_hold;
    bool clamp;             // reprojection: one sample counts at most 4 x the average
    bool initialised;
};

void gen_estimator_init(GenTimeEstimator* e, double hold, double max_hold);
// Ignore at least the next k samples (cold caches after re-created objects).
void gen_estimator_skip(GenTimeEstimator* e, int32_t k);
// One generated frame's cost (the larger of its CPU and GPU time, s) against the budget.
void gen_estimator_sample(GenTimeEstimator* e, double seconds, double budget);
// The cost to plan with: 0 without an average, and 0 when a probe starts because the average
// has been over budget for the hold (the planner then allows one frame to re-measure).
double gen_estimator_estimate(GenTimeEstimator* e, double now, double budget);

// ---- ceiling on generated frames per real frame ----

struct FramegenCeiling {
    int32_t ceiling, maximum;
    double last_change;     // -1e30 at first
    double step;            // one frame back per step of seconds
    bool initialised;
};

// ceiling and maximum 15, step 2 s.
void framegen_ceiling_init(FramegenCeiling* c);
// A trip while n frames were planned: the ceiling drops to max(n, 2) - 1 when that is lower.
void framegen_ceiling_lower(FramegenCeiling* c, int32_t n, double now);
// Gives back one frame per step elapsed since the last change; the ceiling after that.
int32_t framegen_ceiling_raise(FramegenCeiling* c, double now);

// ---- guest lateness at frame boundaries ----

struct FramegenLateDetector {
    double next;            // expected time of the next boundary
    bool started;
};

// Called at every guest frame boundary: true when this boundary came more than tolerance after
// its expected time. A period that is not positive answers false.
bool framegen_late_check(FramegenLateDetector* d, double now, double period, double tolerance);

// ---- rate rules ----

// Display refreshes in one real frame: the smallest k in 1..63 with k >= 0.985 x frame time x
// refresh, else 64; 0 when either input is not positive.
int32_t framegen_refresh_slots(double frame_time, double refresh_hz);
// The rate the real frames lock to on this display: slots / frame time (the refresh itself when
// either input is not positive).
double framegen_locked_rate(double frame_time, double refresh_hz);
// Generated frames that fit into one real frame: real_cost and gen_cost in seconds (gen_cost 0:
// no estimate), budget_share of the frame time is available, at most ceiling.
int32_t framegen_pick_count(double frame_time, double locked_rate, double real_cost, double gen_cost,
                            double budget_share, int32_t ceiling);
// Time between generated frames (s).
double framegen_gen_interval(double frame_time, double refresh_hz, int32_t n);
// Phase of the frame shown interval_ns after elapsed_ns into the real period (0 = don't).
double framegen_phase_at(uint64_t elapsed_ns, uint64_t interval_ns, uint64_t period_ns);
// The deadline after `deadline` (0 = none): one interval later while the schedule keeps up,
// else one interval from now.
uint64_t framegen_next_deadline(uint64_t deadline, uint64_t now, uint64_t interval);

// The inputs of the real frames' budget factor.
struct FramegenBudgetInputs {
    bool recording;         // generation on with the renderer recording its lists
    int32_t flip_vblanks;
    double frame_time, refresh_hz;
    int32_t slots;
    double gen_cost, swap_time;  // seconds
};
// The share of a real frame's time left to the real frame when generation takes its part:
// 1.0 unless it applies, never below 0.35.
double framegen_budget_factor(const FramegenBudgetInputs* in);
