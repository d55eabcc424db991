// Dynamic-resolution governors (see dynres_governor.h).
#include "present/dynres_governor.h"

#include <algorithm>

namespace {
// Lies far enough in the past that "now - time" exceeds the relapse, spacing and reset limits, so
// the age tests need no separate flag for "has not happened".
constexpr double k_never = -1e9;
// Summed periods can end a rounding error short of the limit. Without this slack a window of 30
// frames at 1/60 s could need a 31st to reach 0.5 s.
constexpr double k_window_epsilon = 1e-9;
// Weight of a new measurement in the running step cost: an estimate of 0.004 s and a measured
// 0.014 s give 0.007 s.
constexpr double k_step_cost_rate = 0.3;

const char* const k_reason_start = "start";
const char* const k_reason_forced = "forced";
const char* const k_reason_released = "force released";
const char* const k_reason_gap = "gap";
const char* const k_reason_headroom = "headroom";
const char* const k_reason_undo = "undo";

int clamp_level(int level, int lo, int hi) { return std::min(std::max(level, lo), hi); }

// Splits the load into a share that follows the pixel area and a remainder that stays fixed. With
// share 0.8 and load 0.9, going from level 10 to 8 gives ratio 0.64, factor 0.64 * 0.8 + 0.2 =
// 0.712 and a load of about 0.64.
double predict(double share, double load, int a, int b)
{
    if (a <= 0 || b <= 0) return load;
    const double ratio = double(b) * b / (double(a) * a);
    return load * (ratio * share + (1.0 - share));
}

void blocks_init(DynresBlocks* b, double down_initial, double up_initial)
{
    for (int i = 0; i < k_dynres_level_slots; ++i) {
        b->up_time[i] = k_never;
        b->up_blocked_until[i] = 0.0;
        b->up_backoff[i] = up_initial;
    }
    b->down_blocked_until = 0.0;
    b->down_backoff = down_initial;
    // Makes the first failure count as long past, so it uses the initial back-off.
    b->last_failure = k_never;
}

// A failed down step: down steps are blocked for a back-off that doubles up to the maximum, and
// starts again from the initial value when the previous failure is long past.
void block_down_steps(DynresBlocks* b, double now, double initial, double maximum, double reset)
{
    // With the load defaults, failures that each come within 300 s of the one before block for 30,
    // 60, 120 s and so on. A longer quiet time brings the block back to 30 s.
    const double backoff = now - b->last_failure > reset ? initial : b->down_backoff;
    b->down_blocked_until = now + backoff;
    b->down_backoff = std::min(2.0 * backoff, maximum);
    b->last_failure = now;
}

// A down step out of `level`: when the up step into it was recent, up steps into it are blocked
// with a doubling back-off. Returns whether it relapsed.
bool note_down_from(DynresBlocks* b, int level, double now, double relapse_window, double up_max)
{
    bool relapsed = false;
    // With a 10 s window and a 10 s back-off, an up step into the level at 100 and a down step at
    // 106 block the level until 116, and the next relapse costs 20 s.
    if (now - b->up_time[level] < relapse_window) {
        b->up_blocked_until[level] = now + b->up_backoff[level];
        b->up_backoff[level] = std::min(2.0 * b->up_backoff[level], up_max);
        relapsed = true;
    }
    // Cleared even without a relapse, so one up step is counted against the level at most once.
    b->up_time[level] = k_never;
    return relapsed;
}

// Long enough at a level since the up step into it: its up back-off starts over.
void forget_up_block(DynresBlocks* b, int level, double now, double forget, double initial)
{
    // A level with no recorded up step holds k_never, so the test passes at once and its back-off
    // returns to the initial value.
    if (now - b->up_time[level] >= forget) {
        b->up_backoff[level] = initial;
        b->up_time[level] = k_never;
    }
}

double up_blocked_left(const DynresBlocks* b, int level, double now)
{
    // Keeps a level from the caller inside the slot array; a level out of range reads as not
    // blocked.
    if (level < 0 || level > k_dynres_max_level) return 0.0;
    return std::max(0.0, b->up_blocked_until[level] - now);
}

// The judged step failed: it was a down step that removed less than no_effect x the predicted
// reduction.
bool step_failed(const DynresEvaluation* e, double load_now, double no_effect)
{
    const double predicted_drop = e->load_before - e->predicted;
    // With load 0.95 before, 0.75 predicted and a factor of 0.3, the step must remove at least
    // 0.06: a load of 0.90 fails, 0.88 passes. Up steps and steps with no predicted drop cannot
    // fail.
    return e->was_down && predicted_drop > 0.0 && predicted_drop * no_effect > e->load_before - load_now;
}

// Learns the area share from the effect of a judged step.
void learn_share(double* share, const DynresEvaluation* e, double load_now, double rate)
{
    // Equal levels would make the area change zero and the division below invalid; a tiny starting
    // load would turn noise into a large ratio. The negated comparison also rejects NaN.
    if (!(e->load_before > 0.05) || e->from == e->to) return;
    const double area = double(e->to) * e->to / (double(e->from) * e->from) - 1.0;
    // From level 10 to 8 the area changes by -0.36. A load going from 0.9 to 0.7 changes by about
    // -0.22, which suggests a share of 0.62; at rate 0.3 a share of 0.8 then moves to about 0.745.
    // The clamp limits what a single odd window can teach.
    const double r = std::min(std::max((load_now / e->load_before - 1.0) / area, 0.1), 0.95);
    *share += (r - *share) * rate;
}

// The reason of the decision made at `now`, reported by *_decision for that instant only.
template <typename Governor>
void note_reason(Governor* g, const char* reason, double now)
{
    // Stores the pointer, not the text, so the reason must outlive the governor; the callers here
    // pass string literals.
    g->last_reason = reason;
    g->last_reason_time = now;
}

// Holds judging until now + seconds; never shortens a hold already longer.
template <typename Governor>
void extend_hold(Governor* g, double now, double seconds)
{
    g->hold_until = std::max(g->hold_until, now + std::max(0.0, seconds));
}

template <typename Governor>
double hold_left(const Governor* g, double now)
{
    return std::max(0.0, g->hold_until - now);
}

template <typename Governor>
double down_blocked_left(const Governor* g, double now)
{
    return std::max(0.0, g->blocks.down_blocked_until - now);
}

template <typename Governor>
const char* decision_at(const Governor* g, double now)
{
    // The times are compared exactly, so the caller must pass the very `now` it gave to the call
    // that made the decision.
    return g->last_reason && g->last_reason_time == now ? g->last_reason : "";
}

// ---- load governor ----

void load_clear_window(DynresLoadGovernor* g)
{
    g->win_period = g->win_busy = g->win_frame_time = 0.0;
    g->win_frames = g->win_late = 0;
}

// After a level change or a dropped window: headroom and the previous window's load start over.
void load_restart_headroom(DynresLoadGovernor* g)
{
    g->headroom = 0.0;
    g->headroom_ready = 0;
    // A load of -1 cannot exceed a non-negative busy_load_two, so the two-window busy test never
    // pairs windows from either side of a level change.
    g->previous_load = -1.0;
}

void load_drop_window(DynresLoadGovernor* g)
{
    if (g->win_frames > 0) ++g->held_windows;
    load_clear_window(g);
    load_restart_headroom(g);
    // The step goes unjudged, since its before and after loads are no longer comparable. An undo
    // already scheduled stays in place.
    g->eval.pending = 0;
}

// A step to target: evaluated by the window after the settling one; the headroom and the
// previous window's load start over.
void load_take_step(DynresLoadGovernor* g, double now, int target, const char* reason)
{
    const bool up = target > g->level;
    // Must be filled in before the level changes: `from`, the load before and the prediction all
    // refer to the level being left.
    g->eval = DynresEvaluation{1, g->level, target, 0, up ? 0 : 1, g->load,
                               predict(g->scaled_share, g->load, g->level, target), 0.0};
    g->level = target;
    g->last_step_time = now;
    g->last_step_up = up ? 1 : 0;
    load_restart_headroom(g);
    note_reason(g, reason, now);
}

// Down to the highest level predicted at or under down_target (the floor when none is).
void load_step_down(DynresLoadGovernor* g, double now, const char* reason)
{
    const DynresLoadTuning& t = g->tuning;
    // With share 0.6, load 0.95 and down_target 0.8 at level 10, level 9 is predicted at 0.84 and
    // level 8 at 0.74, so the step lands on 8. The loop stops above the floor because the floor is
    // the fallback. The caller must ensure that the level is above the floor.
    int target = g->floor;
    for (int i = g->level - 1; i > g->floor; --i) {
        if (predict(g->scaled_share, g->load, g->level, i) <= t.down_target) {
            target = i;
            break;
        }
    }
    // Needs the level being left, so it has to run before load_take_step.
    if (note_down_from(&g->blocks, g->level, now, t.relapse_window, t.up_block_max)) ++g->relapses;
    g->last_down_time = now;
    ++g->downs;
    load_take_step(g, now, target, reason);
}

void load_step_up(DynresLoadGovernor* g, double now)
{
    // Records the entry time for the new level, which note_down_from later uses to recognise a
    // relapse. The caller has checked that the level is under the ceiling, which keeps the index
    // in range.
    g->blocks.up_time[g->level + 1] = now;
    ++g->ups;
    load_take_step(g, now, g->level + 1, k_reason_headroom);
}

// Judges the step under evaluation; returns true on its settling window.
bool load_judge_step(DynresLoadGovernor* g, double now)
{
    const DynresLoadTuning& t = g->tuning;
    if (!g->eval.pending) return false;
    // The first window after a step is not judged: an up step is taken in mid-window without
    // clearing the sums, so that window can still hold frames from the old level.
    if (++g->eval.windows_since == 1) return true;
    g->eval.pending = 0;
    if (step_failed(&g->eval, g->load, t.no_effect_factor)) {
        block_down_steps(&g->blocks, now, t.down_block_initial, t.down_block_max, t.down_block_reset);
        // Only schedules the undo; load_end_window carries it out at the first window end at or
        // after undo_time.
        g->undo_level = g->eval.from;
        g->undo_time = now + t.undo_delay;
        note_reason(g, "down step did not lower the load (not resolution-bound)", now);
    } else {
        learn_share(&g->scaled_share, &g->eval, g->load, t.share_rate);
    }
    return false;
}

void load_end_window(DynresLoadGovernor* g, double now)
{
    const DynresLoadTuning& t = g->tuning;
    const double window_period = g->win_period;
    // Cannot divide by zero, since only samples with a positive period are added. 0.45 s busy in a
    // 0.5 s window is a load of 0.9.
    g->load = g->win_busy / g->win_period;
    g->vblank_hz = g->win_frame_time > 0.0 ? g->win_frames / g->win_frame_time : 0.0;
    g->late = g->win_late;
    g->has_result = 1;
    ++g->windows;
    load_clear_window(g);

    // Has to follow the update of g->load, which it judges, and precede the undo check, because it
    // may schedule the undo.
    const bool settling = load_judge_step(g, now);
    bool undo_waiting = false;
    if (g->undo_level != 0) {
        if (now < g->undo_time) {
            undo_waiting = true;
        } else {
            const int target = clamp_level(g->undo_level, g->floor, g->ceiling);
            g->undo_level = 0;
            if (target != g->level) {
                // Set directly rather than through load_take_step: an undo starts no evaluation
                // and records no up time, so leaving this level again is not taken as a relapse
                // because of the undo.
                g->level = target;
                ++g->undos;
                g->last_step_time = now;
                g->last_step_up = 1;
                load_restart_headroom(g);
                note_reason(g, k_reason_undo, now);
                return;
            }
        }
    }
    forget_up_block(&g->blocks, g->level, now, t.up_block_forget, t.up_block_initial);
    // Read before it is overwritten. A settling window stores its load too, so it can be the first
    // of the two busy windows.
    const double previous = g->previous_load;
    g->previous_load = g->load;
    // While an undo is waiting, neither the busy test nor the headroom test runs, so no other step
    // can be taken before it.
    if (settling || undo_waiting) return;

    // With the defaults, a load of 0.91 is busy only with two or more late frames, while two
    // windows in a row at 0.93 are busy without any.
    const bool busy = (g->load >= t.busy_load && g->late >= t.busy_late) ||
                      (g->load > t.busy_load_two && previous > t.busy_load_two);
    if (busy) {
        g->headroom = 0.0;
        g->headroom_ready = 0;
        // The spacing between down steps is waived when the window has many late frames; the block
        // after a failed step is not.
        if (g->level > g->floor && now >= g->blocks.down_blocked_until &&
            (now - g->last_down_time >= t.down_spacing || g->late >= t.down_spacing_late))
            load_step_down(g, now, g->late < t.busy_late ? "busy for two windows" : "busy with late frames");
        return;
    }
    if (g->level >= g->ceiling || g->late > 0) {
        g->headroom = 0.0;
    } else if (predict(g->scaled_share, g->load, g->level, g->level + 1) <= t.headroom_load) {
        // Headroom must be unbroken: with the defaults it takes six half-second windows in a row,
        // and a single late frame starts the count again.
        g->headroom += window_period;
    } else {
        g->headroom = 0.0;
    }
    const double spacing = g->last_step_up ? t.up_spacing_after_up : t.up_spacing_after_down;
    // Only sets a flag; the step itself waits in dynres_load_governor_step for a frame with enough
    // idle time. Testing the ceiling first keeps the level + 1 index inside the slots.
    g->headroom_ready = g->level < g->ceiling && g->headroom >= t.headroom_needed - k_window_epsilon &&
                        now - g->last_step_time >= spacing && now >= g->blocks.up_blocked_until[g->level + 1];
}

// ---- cost governor ----

void cost_clear_window(DynresCostGovernor* g)
{
    g->win_period = g->win_interval = g->win_cost = g->win_backpressure = g->win_generation = 0.0;
    g->win_guest_frames = g->win_frames = 0;
}

// Leaves headroom, over_count and the step under evaluation alone; callers that need them gone
// clear them as well.
void cost_drop_window(DynresCostGovernor* g)
{
    if (g->win_guest_frames > 0) ++g->held_windows;
    cost_clear_window(g);
}

// A forced level or a hold: the open window, the headroom and the step under evaluation go.
void cost_drop_window_and_step(DynresCostGovernor* g)
{
    cost_drop_window(g);
    g->headroom = 0.0;
    g->eval.pending = 0;
}

void cost_clear_judging(DynresCostGovernor* g)
{
    // Breaks the run of over-budget windows, so a soft down step has to collect over_windows
    // again.
    g->over_count = 0;
    g->headroom = 0.0;
    g->eval.pending = 0;
}

void cost_apply_step(DynresCostGovernor* g, double now, int target, const char* reason)
{
    const DynresCostTuning& t = g->tuning;
    const bool down = target < g->level;
    // Captured before the level changes. The back-pressure share is kept so that cost_judge_step
    // can tell whether the step emptied a full ring.
    g->eval = DynresEvaluation{1, g->level, target, 0, down ? 1 : 0, g->load,
                               predict(g->scaled_share, g->load, g->level, target), g->bp_share};
    if (down) {
        if (note_down_from(&g->blocks, g->level, now, t.relapse_window, t.up_block_max)) ++g->relapses;
        g->last_down_time = now;
        ++g->downs;
    } else {
        g->blocks.up_time[target] = now;
        ++g->ups;
    }
    g->level = target;
    g->last_step_time = now;
    // The next soft down step has to be earned by new over-budget windows, not by those that led
    // to this one.
    g->over_count = 0;
    g->headroom = 0.0;
    note_reason(g, reason, now);
}

enum class Judged { none, settling, undone };

// Judges the step under evaluation. Two failed down steps in a row undo to the level before
// them and block down steps.
Judged cost_judge_step(DynresCostGovernor* g, double now)
{
    const DynresCostTuning& t = g->tuning;
    if (!g->eval.pending) return Judged::none;
    if (++g->eval.windows_since == 1) return Judged::settling;
    g->eval.pending = 0;
    bool failed = step_failed(&g->eval, g->load, t.no_effect_factor);
    // A step taken with the ring full that emptied it did its job whatever the load says.
    if (failed && g->eval.bp_before >= t.queue_full_share && g->bp_share < t.idle_queue_share) failed = false;
    if (!failed) {
        // A down step that worked clears the strike; an up step leaves it standing.
        if (g->eval.was_down) g->strike = 0;
        learn_share(&g->scaled_share, &g->eval, g->load, t.share_rate);
        return Judged::none;
    }
    // Fast descent relies on the area prediction, which this step has just contradicted.
    g->descent_armed = 0;
    // The first failure keeps the lower level and only remembers where the step began.
    if (!g->strike) {
        g->strike = 1;
        g->strike_level = g->eval.from;
        g->strike_time = now;
        note_reason(g, "down step removed less than predicted (one strike)", now);
        return Judged::none;
    }
    g->strike = 0;
    block_down_steps(&g->blocks, now, t.down_block_initial, t.down_block_max, t.down_block_reset);
    // If 12 to 11 and then 11 to 10 both fail, the strike level 12 wins over `from` 11 and the
    // level returns to 12. The maximum also covers a second step that began above the first.
    const int target = clamp_level(std::max(g->strike_level, g->eval.from), g->floor, g->ceiling);
    if (target != g->level) {
        g->level = target;
        ++g->undos;
        g->last_step_time = now;
    }
    g->over_count = 0;
    g->headroom = 0.0;
    note_reason(g, "two down steps did not lower the cost: undone, down steps blocked", now);
    return Judged::undone;
}

void cost_over_budget(DynresCostGovernor* g, double now)
{
    const DynresCostTuning& t = g->tuning;
    ++g->over_count;
    g->headroom = 0.0;
    const bool queue_full = g->bp_share >= t.queue_full_share;
    const bool hard = queue_full || g->load >= t.hard_load;
    if (g->level <= g->floor) {
        note_reason(g, "over budget at the floor", now);
        return;
    }
    // over_count keeps growing during the block, so a step can follow in the first over-budget
    // window after it ends.
    if (now < g->blocks.down_blocked_until) return;
    if (!hard && g->over_count < t.over_windows) return;
    const char* reason = hard ? "render cost over the interval" : "render cost over budget";
    if (queue_full) reason = "queue full (render thread behind)";
    int target = g->level - 1;
    if (g->descent_armed) {
        // A full queue alone, with the load under hard_load and too few windows over budget, moves
        // down one level only, even while descent is armed.
        if (g->load >= t.hard_load || g->over_count >= t.over_windows) {
            target = dynres_cost_governor_descent_target(g, g->load, g->level);
            if (target < g->level - 1) {
                ++g->fast_downs;
                reason = "fast descent (predicted from area)";
            }
        }
        // Marks the descent as begun even when the step was a single level; the first later window
        // judged within budget then disarms it.
        g->descent_used = 1;
    }
    cost_apply_step(g, now, target, reason);
}

void cost_end_window(DynresCostGovernor* g, double now)
{
    const DynresCostTuning& t = g->tuning;
    const double period = g->win_period, interval = g->win_interval, cost = g->win_cost;
    const double backpressure = g->win_backpressure, generation = g->win_generation;
    const int32_t guest_frames = g->win_guest_frames, frames = g->win_frames;
    // The sums are copied out and cleared first, so every return below leaves a fresh window.
    cost_clear_window(g);
    ++g->windows;
    // Too few measured frames give no reliable mean: with factor 0.5 and 15 guest frames, 7
    // rendered frames are too few and 8 are enough. This also guards the divisions by `frames`
    // below.
    if (frames <= 0 || t.thin_factor * guest_frames > frames) {
        ++g->thin_windows;
        cost_clear_judging(g);
        return;
    }
    const double mean_period = period / guest_frames;
    const double per_frame = cost / frames;
    // Cost per rendered frame over the nominal period: 15 frames costing 0.2 s at a period of 1/60
    // s give 13.3 ms against 16.7 ms, a load of 0.8.
    g->load = per_frame / mean_period;
    g->load_without_generation = ((cost - generation) / frames) / mean_period;
    g->bp_share = interval > 0.0 ? backpressure / interval : 0.0;
    g->guest_hz = interval > 0.0 ? guest_frames / interval : 0.0;
    g->has_result = 1;

    if (g->descent_armed) {
        // The time limit starts here, at the first window that is not thin, rather than when
        // descent was armed.
        if (g->descent_deadline == 0.0) {
            g->descent_deadline = now + t.descent_time;
        } else if (now > g->descent_deadline) {
            g->descent_armed = 0;
        }
    }
    const double mean_interval = interval / guest_frames;
    // The guest itself runs slow while the renderer keeps up. With a 16.7 ms period, a 20 ms
    // interval and 17 ms of cost, 0.9 * 20 = 18 exceeds 17, so the window is guest-bound and is
    // not treated as over budget despite a load above 1.
    g->guest_bound = g->bp_share < t.idle_queue_share && mean_interval > t.guest_slow_factor * mean_period &&
                     t.guest_cost_factor * mean_interval > per_frame;
    if (g->guest_bound) ++g->guest_bound_windows;

    const Judged judged = cost_judge_step(g, now);
    // The load was measured at the level just undone, so it must not drive another decision.
    if (judged == Judged::undone) return;
    // Runs after the judging, so a second failure found in this window still meets the strike.
    if (g->strike && now - g->strike_time > t.strike_expiry) g->strike = 0;
    forget_up_block(&g->blocks, g->level, now, t.up_block_forget, t.up_block_initial);
    if (judged == Judged::settling) return;

    g->over = !g->guest_bound && (g->bp_share >= t.queue_full_share || g->load >= 1.0 - t.budget_margin);
    if (g->over) {
        cost_over_budget(g, now);
        return;
    }
    g->over_count = 0;
    if (g->descent_used) {
        g->descent_armed = 0;
        g->descent_used = 0;
    }
    if (g->guest_bound) note_reason(g, "guest-bound (no step)", now);
    if (g->level >= g->ceiling) {
        g->headroom = 0.0;
        return;
    }
    // Any real back-pressure resets the headroom, even when the predicted load is low enough.
    if (g->bp_share < t.idle_queue_share &&
        predict(g->scaled_share, g->load, g->level, g->level + 1) <= t.headroom_load) {
        g->headroom += period;
    } else {
        g->headroom = 0.0;
    }
    if (g->headroom >= t.headroom_needed - k_window_epsilon && now - g->last_step_time >= t.up_spacing &&
        now >= g->blocks.up_blocked_until[g->level + 1]) {
        // Once there is room to go up, the descent is over. Unlike the load governor, this one
        // steps up at the window end without waiting for an idle frame.
        g->descent_armed = 0;
        cost_apply_step(g, now, g->level + 1, k_reason_headroom);
    }
}

// The start state both governors share: zeroed, the tuning, the clamped bounds, the starting
// share and no blocks.
template <typename Governor, typename Tuning>
void init_governor(Governor* g, const Tuning& tuning, int floor, int ceiling, int start)
{
    *g = Governor{};
    g->tuning = tuning;
    // The order matters: the floor is clamped against the ceiling, and the level against both.
    g->ceiling = clamp_level(ceiling, 1, k_dynres_max_level);
    g->floor = clamp_level(floor, 1, g->ceiling);
    g->level = clamp_level(start, g->floor, g->ceiling);
    g->last_step_time = g->last_down_time = k_never;
    g->last_reason = k_reason_start;
    g->scaled_share = tuning.initial_share;
    blocks_init(&g->blocks, tuning.down_block_initial, tuning.up_block_initial);
}

template <typename Governor>
void set_forced(Governor* g, int level)
{
    if (level >= 1) {
        // The clamped level is at least 1, so a forced governor always has a nonzero `forced`,
        // which the step functions test.
        g->forced = g->level = clamp_level(level, g->floor, g->ceiling);
        // Dated k_never because no `now` is passed in, so the decision functions do not report it
        // for a current time.
        note_reason(g, k_reason_forced, k_never);
    } else {
        // The level stays where it was forced; judging resumes from there.
        g->forced = 0;
        note_reason(g, k_reason_released, k_never);
    }
}
} // namespace

// ---- load governor ----

DynresLoadTuning dynres_load_governor_defaults()
{
    // The values are matched to the fields by position, so adding or moving a field in
    // DynresLoadTuning requires the same change here.
    return DynresLoadTuning{0.5,  1.1,  4.0,  1.0,  0.9,  2,    0.92, 0.8,  2.0,  6,    0.3,  1.0,  30.0,
                            480.0, 300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

const char* dynres_load_governor_init(DynresLoadGovernor* g, const DynresLoadTuning* tuning, int floor, int ceiling,
                                      int start)
{
    init_governor(g, tuning ? *tuning : dynres_load_governor_defaults(), floor, ceiling, start);
    // The zeroed record would otherwise claim a previous window with load 0.
    g->previous_load = -1.0;
    g->step_cost = g->tuning.initial_step_cost;
    return k_reason_start;
}

int dynres_load_governor_force(DynresLoadGovernor* g, int level)
{
    set_forced(g, level);
    load_drop_window(g);
    // An undo left from before would otherwise move the level once the force is released.
    g->undo_level = 0;
    return g->level;
}

void dynres_load_governor_hold(DynresLoadGovernor* g, double now, double seconds)
{
    extend_hold(g, now, seconds);
    load_drop_window(g);
}

int dynres_load_governor_step(DynresLoadGovernor* g, double now, const DynresLoadSample* s)
{
    const DynresLoadTuning& t = g->tuning;
    // The negated test also rejects a NaN period. Frames seen while forced are not added to any
    // window.
    if (g->forced || !s || !(s->period > 0.0)) return g->level;
    if (s->hold || now < g->hold_until) {
        // A sample marked as hold resets the judging each time; a timed hold only does so when a
        // window is open.
        if (s->hold || g->win_frames > 0) load_drop_window(g);
        return g->level;
    }
    if (s->frame_time > t.gap_factor * s->period) {
        dynres_load_governor_hold(g, now, t.gap_hold);
        note_reason(g, k_reason_gap, now);
        return g->level;
    }
    const double busy = std::max(0.0, s->busy);
    // The level change must fit into the idle part of this frame: with a 16.7 ms period, 12 ms
    // busy leaves 4.7 ms, enough for a 4 ms step cost.
    if (g->headroom_ready && s->period - busy >= g->step_cost && g->level < g->ceiling) {
        load_step_up(g, now);
        return g->level;
    }
    g->win_period += s->period;
    g->win_busy += busy;
    g->win_frame_time += s->frame_time;
    ++g->win_frames;
    if (s->frame_time > t.late_factor * s->period) ++g->win_late;
    if (g->win_period >= t.window - k_window_epsilon) load_end_window(g, now);
    return g->level;
}

void dynres_load_governor_note_step_cost(DynresLoadGovernor* g, double seconds)
{
    if (seconds > 0.0) g->step_cost += k_step_cost_rate * (seconds - g->step_cost);
}

double dynres_load_governor_up_blocked(const DynresLoadGovernor* g, int level, double now)
{
    return up_blocked_left(&g->blocks, level, now);
}

double dynres_load_governor_predict(const DynresLoadGovernor* g, double load, int a, int b)
{
    return predict(g->scaled_share, load, a, b);
}

// ---- cost governor ----

DynresCostTuning dynres_cost_governor_defaults()
{
    // Matched by position to DynresCostTuning, like the load defaults.
    return DynresCostTuning{0.25, 0.15, 2,    1.0,  0.05, 0.01, 1.03, 0.9,  0.7, 3.0, 2.0, 0.3, 20.0, 320.0,
                            300.0, 2.0, 10.0, 10.0, 160.0, 60.0, 0.8, 0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

const char* dynres_cost_governor_init(DynresCostGovernor* g, const DynresCostTuning* tuning, int floor, int ceiling,
                                      int start)
{
    init_governor(g, tuning ? *tuning : dynres_cost_governor_defaults(), floor, ceiling, start);
    // Descent is armed from the start, with a zero deadline that the first evaluated window
    // replaces.
    g->descent_armed = g->tuning.descent_time > 0.0;
    return k_reason_start;
}

int dynres_cost_governor_force(DynresCostGovernor* g, int level)
{
    set_forced(g, level);
    cost_drop_window_and_step(g);
    return g->level;
}

void dynres_cost_governor_hold(DynresCostGovernor* g, double now, double seconds)
{
    extend_hold(g, now, seconds);
    cost_drop_window_and_step(g);
}

void dynres_cost_governor_arm_descent(DynresCostGovernor* g)
{
    if (!(g->tuning.descent_time > 0.0)) return;
    g->descent_armed = 1;
    g->descent_used = 0;
    g->descent_deadline = 0.0;
}

int dynres_cost_governor_step(DynresCostGovernor* g, double now, const DynresCostSample* s)
{
    const DynresCostTuning& t = g->tuning;
    if (g->forced || !s || !(s->period > 0.0)) return g->level;
    if (s->hold || now < g->hold_until) {
        if (s->hold || g->win_guest_frames > 0) {
            cost_drop_window(g);
            cost_clear_judging(g);
        }
        return g->level;
    }
    // Time blocked on the ring is taken off first, so a long wait for the render thread counts as
    // back-pressure and not as a gap.
    if (s->interval - std::max(0.0, s->backpressure) > t.gap_factor * s->period) {
        extend_hold(g, now, t.gap_hold);
        // Unlike a hold, a gap keeps the headroom, the over-budget count and the step under
        // evaluation.
        cost_drop_window(g);
        note_reason(g, k_reason_gap, now);
        return g->level;
    }
    g->win_period += s->period;
    g->win_interval += s->interval;
    ++g->win_guest_frames;
    // A sample without measured frames still counts as a guest frame above, so many of them make
    // the window thin.
    if (s->frames > 0 && s->cost >= 0.0) {
        g->win_frames += s->frames;
        g->win_cost += s->cost;
        // Limited to the sample's cost, so the load without generation cannot become negative.
        g->win_generation += std::min(s->cost, std::max(0.0, s->generation_cost));
    }
    if (s->backpressure > 0.0) g->win_backpressure += s->backpressure;
    if (g->win_period >= t.window - k_window_epsilon) cost_end_window(g, now);
    return g->level;
}

double dynres_cost_governor_up_blocked(const DynresCostGovernor* g, int level, double now)
{
    return up_blocked_left(&g->blocks, level, now);
}

double dynres_cost_governor_predict(const DynresCostGovernor* g, double load, int a, int b)
{
    return predict(g->scaled_share, load, a, b);
}

int dynres_cost_governor_descent_target(const DynresCostGovernor* g, double load, int level)
{
    // Scales the whole load by area and ignores scaled_share. With load 1.5 at level 20 and a
    // limit of 0.78, level 15 gives 0.84 and level 14 gives 0.735, so 14 is returned.
    for (int i = level - 1; i > g->floor; --i)
        if (g->tuning.descent_load >= double(i) * i * load / (double(level) * level)) return i;
    return g->floor;
}

bool dynres_cost_governor_over_budget(const DynresCostGovernor* g)
{
    // A step resets over_count, so this turns false right after one until another window is over
    // budget. A full queue with the load under budget does not count here.
    return g->over_count > 0 && g->load >= 1.0 - g->tuning.budget_margin;
}

double dynres_load_governor_hold_left(const DynresLoadGovernor* g, double now) { return hold_left(g, now); }
double dynres_cost_governor_hold_left(const DynresCostGovernor* g, double now) { return hold_left(g, now); }
double dynres_load_governor_down_blocked(const DynresLoadGovernor* g, double now) { return down_blocked_left(g, now); }
double dynres_cost_governor_down_blocked(const DynresCostGovernor* g, double now) { return down_blocked_left(g, now); }
const char* dynres_load_governor_decision(const DynresLoadGovernor* g, double now) { return decision_at(g, now); }
const char* dynres_cost_governor_decision(const DynresCostGovernor* g, double now) { return decision_at(g, now); }
