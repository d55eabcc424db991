// The two dynamic-resolution governors: they choose the OpenGL renderer's internal scale (the
// level, 1..32) from per-frame timings. The load governor judges the emulation thread's busy
// share of each frame period (renderer on the emulation thread); the cost governor judges the
// render thread's measured cost against a budget of the period. Exactly one is in charge at a
// time. Both are pure state machines over plain records: samples are summed into windows of
// nominal frame time, each complete window is evaluated once, a step is followed by a settling
// window and judged by the next one against the prediction of an area model (a share of the
// load scales with level squared), and up steps into levels that had to be left soon after are
// blocked with a doubling back-off. They never touch the renderer: the caller applies the level
// they return. Times are seconds on the caller's monotonic clock, passed as `now`.
#pragma once

#include <cstdint>

constexpr int k_dynres_max_level = 32;
constexpr int k_dynres_level_slots = k_dynres_max_level + 1;  // indexed by the level itself

// ---- shared parts of both records ----

// Per-level up-step blocking and the down-step block after failed down steps.
struct DynresBlocks {
    double up_time[k_dynres_level_slots];          // time of the up step into the level (-1e9: none)
    double up_blocked_until[k_dynres_level_slots];
    double up_backoff[k_dynres_level_slots];       // the block the next relapse gives
    double down_blocked_until;
    double down_backoff;                           // the block the next failed down step gives
    double last_failure;                           // time of the last failed down step
};

// The step under evaluation: one settling window, then a judging window.
struct DynresEvaluation {
    int32_t pending, from, to, windows_since, was_down;
    double load_before, predicted, bp_before;
};

// ---- load governor ----

struct DynresLoadTuning {
    double window;             // window length in summed nominal periods (s)
    double late_factor;        // a frame is late above late_factor x period
    double gap_factor;         // a frame above gap_factor x period is a gap
    double gap_hold;           // hold after a gap (s)
    double busy_load;          // busy at this load with busy_late late frames
    int32_t busy_late;
    double busy_load_two;      // busy when two consecutive windows are above this
    double down_target;        // a down step lands on the highest level predicted at or under this
    double down_spacing;       // minimum seconds between down steps ...
    int32_t down_spacing_late; // ... unless the window had this many late frames
    double no_effect_factor;   // a down step failed when it removed less than this share of the prediction
    double undo_delay;         // seconds until a failed down step is undone
    double down_block_initial, down_block_max, down_block_reset;
    double headroom_load;      // predicted load at level + 1 at or under which headroom accumulates
    double headroom_needed;    // accumulated headroom seconds for an up step
    double up_spacing_after_up, up_spacing_after_down;
    double relapse_window;     // a down step this soon after the up step into the level relapsed
    double up_block_initial, up_block_max, up_block_forget;
    double initial_share, share_rate;
    double initial_step_cost;  // first estimate of one level change's duration (s)
};

struct DynresLoadSample {
    double period;      // nominal frame period (s)
    double frame_time;  // measured seconds since the previous frame
    double busy;        // the busy part of the frame (frame time minus waits and level changes)
    int32_t hold;       // not representative: not judged
};

struct DynresLoadGovernor {
    DynresLoadTuning tuning;
    int32_t floor, ceiling, level, forced;  // forced 0: not forced
    double scaled_share;
    // the open window
    double win_period, win_busy, win_frame_time;
    int32_t win_frames, win_late;
    // the last window
    double load, vblank_hz;
    int32_t late, has_result;
    double previous_load;  // -1: none
    double hold_until;
    double headroom;
    int32_t headroom_ready;
    double last_step_time, last_down_time;
    int32_t last_step_up;
    DynresBlocks blocks;
    DynresEvaluation eval;
    int32_t undo_level;  // 0: no undo scheduled
    double undo_time;
    double step_cost;    // estimated duration of one level change (s)
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* last_reason;
    double last_reason_time;
};

DynresLoadTuning dynres_load_governor_defaults();
// Zeroes the record, takes the tuning (null: the defaults), clamps ceiling to 1..32, floor to
// 1..ceiling and the level to floor..ceiling. Returns "start".
const char* dynres_load_governor_init(DynresLoadGovernor* g, const DynresLoadTuning* tuning, int floor, int ceiling,
                                      int start);
// level >= 1 forces the level (clamped); <= 0 releases it. Drops the open window, headroom, the
// pending evaluation and a pending undo. Returns the level.
int dynres_load_governor_force(DynresLoadGovernor* g, int level);
// Holds judging until now + seconds (never shortens a hold); drops the open window.
void dynres_load_governor_hold(DynresLoadGovernor* g, double now, double seconds);
// Feeds one guest frame; returns the level wanted now.
int dynres_load_governor_step(DynresLoadGovernor* g, double now, const DynresLoadSample* sample);
// Feeds the measured duration of a level change that took effect (ignored when <= 0).
void dynres_load_governor_note_step_cost(DynresLoadGovernor* g, double seconds);
// Seconds left of the up-step block of a level (0 above 32).
double dynres_load_governor_up_blocked(const DynresLoadGovernor* g, int level, double now);
// The area model: the load at level b from the load at level a (unchanged when a level <= 0).
double dynres_load_governor_predict(const DynresLoadGovernor* g, double load, int a, int b);

// ---- cost governor ----

struct DynresCostTuning {
    double window;            // window length in summed nominal periods (s)
    double budget_margin;     // budget = 1 - budget_margin of the period
    int32_t over_windows;     // consecutive over-budget windows for a soft down step
    double hard_load;         // load at which one window steps down
    double queue_full_share;  // back-pressure share at which the ring counts as full
    double idle_queue_share;  // back-pressure share under which guest-bound and headroom are judged
    double guest_slow_factor, guest_cost_factor;
    double headroom_load, headroom_needed, up_spacing;
    double no_effect_factor;
    double down_block_initial, down_block_max, down_block_reset;
    double strike_expiry;     // a single strike is forgotten after this (s)
    double relapse_window, up_block_initial, up_block_max, up_block_forget;
    double initial_share, share_rate;
    double gap_factor, gap_hold;
    double thin_factor;       // fewer rendered frames than thin_factor x guest frames: thin window
    double descent_time;      // fast descent stays armed this long after its first window (0: off)
    double descent_load;      // fast descent lands on the highest level predicted at or under this
};

struct DynresCostSample {
    double period;           // nominal frame period (s)
    double interval;         // measured seconds since the previous sample
    int32_t frames;          // frames the render thread finished measuring since then
    double cost;             // their render cost (s), generated frames included
    double backpressure;     // seconds the emulation thread was blocked on the render ring
    int32_t hold;            // not representative: not judged
    double generation_cost;  // the generated-frame part of cost
};

struct DynresCostGovernor {
    DynresCostTuning tuning;
    int32_t floor, ceiling, level, forced;
    double scaled_share;
    // the open window
    double win_period, win_interval, win_cost, win_backpressure, win_generation;
    int32_t win_guest_frames, win_frames;
    // the last window
    double load, load_without_generation, bp_share, guest_hz;
    int32_t has_result, guest_bound, over;
    int32_t over_count;  // consecutive over-budget windows
    double headroom;
    double hold_until;
    double last_step_time, last_down_time;
    DynresBlocks blocks;
    DynresEvaluation eval;
    int32_t strike, strike_level;
    double strike_time;
    int32_t descent_armed, descent_used;
    double descent_deadline;  // 0: not yet set
    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char* last_reason;
    double last_reason_time;
};

DynresCostTuning dynres_cost_governor_defaults();
const char* dynres_cost_governor_init(DynresCostGovernor* g, const DynresCostTuning* tuning, int floor, int ceiling,
                                      int start);
int dynres_cost_governor_force(DynresCostGovernor* g, int level);
void dynres_cost_governor_hold(DynresCostGovernor* g, double now, double seconds);
// Arms fast descent (when descent_time > 0); its deadline starts at the next evaluated window.
// Called after a save-state load, game entry and a window resize.
void dynres_cost_governor_arm_descent(DynresCostGovernor* g);
int dynres_cost_governor_step(DynresCostGovernor* g, double now, const DynresCostSample* sample);
double dynres_cost_governor_up_blocked(const DynresCostGovernor* g, int level, double now);
double dynres_cost_governor_predict(const DynresCostGovernor* g, double load, int a, int b);
// The fast-descent target: the highest level below `level` whose predicted load is at or
// under descent_load; the floor when none is.
int dynres_cost_governor_descent_target(const DynresCostGovernor* g, double load, int level);
// Over budget now: the last window was over and its load reached the budget.
bool dynres_cost_governor_over_budget(const DynresCostGovernor* g);

// ---- status for the caller (both governors) ----
// Seconds left of the hold and of the down-step block (0 when past).
double dynres_load_governor_hold_left(const DynresLoadGovernor* g, double now);
double dynres_cost_governor_hold_left(const DynresCostGovernor* g, double now);
double dynres_load_governor_down_blocked(const DynresLoadGovernor* g, double now);
double dynres_cost_governor_down_blocked(const DynresCostGovernor* g, double now);
// The decision text when the last decision was made at exactly `now`, else "".
const char* dynres_load_governor_decision(const DynresLoadGovernor* g, double now);
const char* dynres_cost_governor_decision(const DynresCostGovernor* g, double now);
