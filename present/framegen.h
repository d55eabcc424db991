// Frame generation ("Smooth motion"): its switches, the rates it paces to, dynamic resolution's
// hold requests, the run's counters and the statistics text of the debug server's "frame_gen"
// command. The emulation thread switches the feature and its method and hands over the rates;
// the render thread plans and shows generated frames and counts what happened through the
// render-thread half below. Values crossing threads are atomics; texts are published with a
// sequence counter; nothing takes a lock. Counters are never reset.
#pragma once

#include <atomic>
#include <cstdint>

// ---- switches and rates (emulation thread) ----

// Enables or disables generation. Takes the GL context when the render thread owns it. Off
// releases every generation GL object (through the hooks below); both reset the recording.
// PSX_FRAME_GEN_FORCE starting with "1" forces generation (read at every call).
void frame_generation(int32_t on);
// 1 selects reprojection, any other value redraw. A change resets the recording; leaving
// reprojection releases its objects.
void frame_generation_method(int32_t method);
bool framegen_enabled();
bool framegen_forced();
bool framegen_method_is_reprojection();
int32_t framegen_method();
// The display refresh, and the guest frame rate when it is above 1 (59.94 until then).
void framegen_set_rates(double refresh_hz, double guest_hz);
double framegen_refresh_hz();
double framegen_guest_hz();
// Dynamic resolution asks generation to stand back: kind 1 "dynres over budget" (ignored with
// reprojection), any other "dynres stepped down"; seconds (0.1 when not positive, at most 0.05
// with reprojection). Ignored while disabled. The hold only ever grows.
void framegen_request_hold(int32_t kind, double seconds);
// Generated frames shown and held real frames shown after a schedule (either pointer may be null).
void framegen_get_frame_counts(uint64_t* generated, uint64_t* real);
// A consistent read of the generated-time total (ns) and its count, and the generated counter;
// answers the total.
uint64_t framegen_get_gen_timing(uint64_t* generated, uint64_t* count, uint64_t* total_ns);
// The share of a real frame's time left to the real frame while generation takes its part.
double framegen_real_budget_factor();
// The statistics as JSON members without braces; the characters written (truncated to size).
int framegen_stats_json(char* buffer, int size);

// ---- GL work of the other frame-generation modules ----

// Switching needs GL work owned by the recording, target and reprojection modules. They
// register their entry points once; a null slot is skipped. All run with the GL context taken.
struct FramegenGlHooks {
    void (*release_targets)();       // the generation targets and the held-real-frame texture
    void (*release_reprojection)();  // everything of the reprojection method
    void (*reset_recording)();       // every list slot incomplete, open slot restarted, records dropped
};
void framegen_set_gl_hooks(const FramegenGlHooks* hooks);
// The hooks in use (never null).
const FramegenGlHooks* framegen_gl_hooks();

// ---- render-thread half: counters ----

// Written by the render thread's record player and present tick, read by the statistics.
struct FramegenCounters {
    std::atomic<uint64_t> generated, real, flips, dups, flushed, not_planned, rejected, ignored_late, ignored_bp;
    std::atomic<uint64_t> np[4];  // not planned: breaker open, behind, held, no room
    std::atomic<uint64_t> reprojected, reproject_fallback, end_ahead, end_bp, end_phase;
    std::atomic<uint32_t> trips_late, trips_backed_up, trips_behind, src_triangles, rp_zn;
    std::atomic<int32_t> last_n, slots, flip_vblanks;
    std::atomic<double> real_cpu_s, real_gpu_s;  // real frames' averages, newest sample weight 0.1
    std::atomic<double> gen_cpu_ms, gen_gpu_ms, match_ms;
    std::atomic<double> rp_ms[3];  // 0, the identity-buffer pass, warp and composite
};
FramegenCounters& framegen_counters();

enum FramegenNotPlanned : int32_t {
    k_framegen_np_breaker = 0,
    k_framegen_np_behind = 1,
    k_framegen_np_held = 2,
    k_framegen_np_no_room = 3,
};
// One planning that scheduled nothing: not_planned and its reason.
void framegen_count_not_planned(FramegenNotPlanned why);

// Reason texts shown by the statistics ("" when none).
enum FramegenTextId : int32_t {
    k_framegen_text_noplan = 0,  // why the latest lists could not be compared
    k_framegen_text_reject = 1,  // why the latest solve was refused
    k_framegen_text_hold = 2,    // the last hold reason the planner took
    k_framegen_text_count = 3,
};
void framegen_set_text(FramegenTextId id, const char* text);
// Copies the text into out (size >= 1); the characters copied.
int framegen_get_text(FramegenTextId id, char* out, int size);

// The latest camera solve and vertex placement, as the statistics report them.
struct FramegenSolveSummary {
    uint32_t prims, views, pairs, inliers;  // pairs and inliers of view 0
    uint32_t place_camera, place_object, place_neighbour, place_unchanged, clamped, guessed;
    int32_t verdict_ok;
    double quat_w;          // view 0's rotation quaternion, w part
    double shift[3];        // view 0's translation
};
void framegen_note_solve(const FramegenSolveSummary* s);

// ---- render-thread half: pacing ----

// The pending hold reason left by framegen_request_hold (null when none); taking it makes it
// the last hold reason of the statistics.
const char* framegen_take_hold_reason();
// Whether a hold request still runs at now_ns (monotonic_ns).
bool framegen_hold_active(uint64_t now_ns);
// At every guest frame boundary (emulation thread, now in seconds): the late detector with the
// guest rate; a late boundary raises the "guest late" flag.
void framegen_note_frame_boundary(double now);
// Takes the "guest late" flag (planner).
bool framegen_take_guest_late();
// A pacing event ("guest late" or "queue backed up"): re-initialises the breaker for the
// current method when that changed, counts trips_late or trips_backed_up, trips the breaker and
// lowers the ceiling with planned_n (the active schedule's count, or last_n when none). The
// breaker's answer (framegen_breaker_trip).
double framegen_pace_trip(double now, const char* reason, int32_t planned_n);
bool framegen_pace_breaker_closed(double now);
// The ceiling, raised for now (initialised to 15 first).
int32_t framegen_pace_ceiling(double now);
// An interval that fell behind: counts trips_behind and lowers the ceiling.
void framegen_pace_behind(double now, int32_t planned_n);
// The estimator (initialised with a 2 s hold, 16 s maximum on first use; its clamp follows the
// method): the cost to plan with, ignoring samples, and one generated frame's measured CPU and
// GPU seconds (the larger is the sample; both are shown and the sample joins the total).
double framegen_pace_estimate(double now, double budget);
void framegen_pace_skip(int32_t k);
void framegen_pace_generated_cost(double cpu_s, double gpu_s, double budget);

// ---- the present path's swap (GL presenter) ----

// After every swap: the swap count and the smoothed swap time (s).
void framegen_publish_swap(uint64_t swaps, double swap_seconds);
double framegen_swap_seconds();

// Back to the state of a fresh start (tests only: counters are never reset in a run).
void framegen_reset_for_tests();
