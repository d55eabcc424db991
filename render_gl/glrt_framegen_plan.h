// Frame-generation planning at a present record (render thread): the decisions the executor's
// present step takes once per guest picture, as plain functions over plain records so that
// each rule is tested on its own. Whether the present is stale, which picture it shows and
// whether that is a new one, whether the last two display lists can be compared, the camera
// solve between them with its base list and the motion check, and the schedule of the
// generated pictures. The counters these decisions feed and the pacing that sizes a cycle
// (estimator, back-off, cadence) belong to the frame-generation pacing module; the callers
// count and ask it. No GL.
#pragma once

#include <cstddef>
#include <cstdint>

struct DisplayList;

// What a present remembers of the presents before it.
struct FramegenPresentMemory {
    int32_t last_present_skipped;   // the previous present record was dropped as stale
    int32_t last_present_recorded;  // the previous present went through the generation bookkeeping
    int32_t last_present_x, last_present_y;
    int32_t present_repeats;        // presents since the last one that showed a new buffer
    int32_t flip_vblanks;           // 1 to 4: guest frames one picture covers
};
// A fresh start: nothing recorded, one guest frame per picture.
void framegen_present_memory_reset(FramegenPresentMemory* m);

// A present is stale when the render thread is two frames behind, unless the previous one was
// already dropped (two presents in a row are never both dropped).
bool framegen_present_stale(int64_t frames_in_flight, int32_t last_present_skipped);

// The displayed rectangle {x, y, width, height} of a present record's arguments (args[0] is
// argument 1). Opcode 31: arguments 1 to 4. Opcode 32: arguments 1 and 2, the native-wide
// width less both margins (320 when that is not positive), argument 3.
void framegen_present_key(uint16_t opcode, const int32_t* args, int32_t wide_width, int32_t wide_margin,
                          int32_t key[4]);

// What the present of a key is, after the repeat bookkeeping.
enum FramegenPresentKind : int32_t {
    k_fg_present_flip = 0,         // a new guest picture: flip_vblanks and the remembered key set
    k_fg_present_dup_consumed = 1, // the same buffer again while generation is pending: no present
    k_fg_present_dup_shown = 2,    // the same buffer again: presented normally, nothing planned
};
// Counts the present among the repeats and tells whether it shows the same buffer as the
// remembered present (a dup) or a new picture. A flip sets flip_vblanks (the repeats since the
// last flip, at most 4, or 1 after an unrecorded present) and remembers the key.
FramegenPresentKind framegen_present_repeat(FramegenPresentMemory* m, const int32_t key[4], bool pending);

// The newer list shows another buffer than the present's: the plan is refused with this text.
extern const char k_fg_noplan_other_buffer[];  // "newer list is another buffer"
bool framegen_newer_is_other_buffer(const DisplayList* newer, const int32_t key[4]);

// The present tick is live: a generated picture was shown less than half a second ago.
bool framegen_tick_live(uint64_t last_generated_present_ns, uint64_t now_ns);

// What a pacing report turns into.
enum FramegenPaceDecision : int32_t {
    k_fg_pace_none = 0,     // nothing to note
    k_fg_pace_skip = 1,     // a skip reason for the back-off
    k_fg_pace_ignored = 2,  // counted as ignored
};
extern const char k_fg_skip_guest_late[];     // "guest late"
extern const char k_fg_skip_queue_backed_up[];  // "queue backed up"
// A guest-lateness report: a skip while the tick is live, unless the reprojection method's
// last generated picture took less than 3 ms of CPU time.
FramegenPaceDecision framegen_late_decision(bool late, bool live, bool reprojection, double last_gen_cpu_ms);
// Producer pressure: `blocked_s` more seconds of emulation-thread waiting than at the previous
// present. More than a quarter of the picture's frames is a skip while live; any other
// positive growth is ignored.
FramegenPaceDecision framegen_pressure_decision(double blocked_s, int32_t flip_vblanks, double guest_hz, bool live);

// The guest frame rate the plan uses: 59.94 while the rate is not above 1.
double framegen_plan_rate(double guest_hz);
// The time one picture covers: flip_vblanks / rate (seconds).
double framegen_plan_interval(int32_t flip_vblanks, double guest_hz);
// The time left to generation in that interval: 0.85 of it less the guest frames' CPU time and
// two swaps.
double framegen_plan_budget(double interval, int32_t flip_vblanks, double smoothed_cpu_s, double swap_s);

// Whether the two newest lists can be compared. Writes the refusal (or "") into why, cut to
// why_size (the present state keeps k_fg_why_bytes): "older list invalid", "newer list invalid", "display size changed %dx%d@%d,%d ->
// %dx%d@%d,%d" (width, height, x, y of the older, then the newer), "wide width changed", "no
// scale". Null lists are invalid.
constexpr size_t k_fg_why_bytes = 96;
bool framegen_lists_comparable(const DisplayList* older, const DisplayList* newer, char* why, size_t why_size);

// Forced generation fills every host refresh of the interval but the guest picture's own.
int32_t framegen_forced_count(int32_t refreshes);
// Why nothing was planned, the first that applies: 0 the back-off refused, 1 the present is
// stale, 2 a dynamic-resolution hold-off runs, 3 no room.
int32_t framegen_not_planned_reason(bool backoff_refused, bool stale, bool held);

// The camera solve of a plan between the list slots `older` and `newer`, into g_fg_solution.
struct FramegenPlanSolve {
    int32_t accepted;       // the plan goes on (a usable solution, or forced)
    int32_t solved;         // the solution is usable
    int32_t out_of_memory;  // a buffer could not be had: planning ends for this picture
    int32_t base;           // the list slot the generated pictures redraw
    int32_t base_is_older;  // that list is the older one (phases run backwards)
    const char* reason;     // why the solution was refused (null when solved)
};
extern const char k_fg_reject_through_geometry[];  // "camera passes through geometry"
// Solves with the render thread's defaults, accepting partial solutions and excluding small
// views with the reprojection method. Redraw: newer list first and older second (base: older),
// and when that fails or the view with the most keyed vertices has no positive translation
// depth, older first and newer second (base: newer). Reprojection: minimum inlier ratio 0.3,
// older first only. A wide base list widens each view spanning its whole width by the margin
// on both sides. A solution whose motion at 1 / (planned + 1) pushes vertices through the
// near limit is refused. Forced planning goes on without a solution.
FramegenPlanSolve framegen_plan_solve(int32_t older, int32_t newer, bool reprojection, int32_t planned, bool forced);

// The schedule of one generation cycle, read by the present tick.
struct FramegenSchedule {
    int32_t pending;              // a cycle runs
    int32_t older, newer;         // its lists
    int32_t base_is_older;
    int32_t planned;              // pictures to generate
    int32_t next_index;           // the next one, from 1
    uint64_t base_ns, interval_ns, step_ns;
    uint64_t next_present_ns;
    uint64_t producer_waits;      // the emulation thread's waits at planning
};
// Starts a cycle at base_ns (the present's arrival). The next present time stays where it is
// when it already lies within one step after the base, else it becomes the base.
void framegen_schedule_start(FramegenSchedule* s, int32_t older, int32_t newer, int32_t base_is_older,
                             int32_t planned, uint64_t base_ns, uint64_t interval_ns, uint64_t step_ns,
                             uint64_t producer_waits);
// Generated pictures of the cycle not shown yet.
bool framegen_schedule_left(const FramegenSchedule* s);
