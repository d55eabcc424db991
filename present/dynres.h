// Dynamic resolution: the switch that enables it, the level change's front (the OpenGL
// renderer re-creates its surfaces at the new level), its statistics, the timing counters that
// feed the governors (dynres_governor.h) and the on-screen notices of the render-thread
// governor. Emulation thread unless noted.
#pragma once

#include <cstdint>

struct DynresStatus {
    int32_t level;    // current level; 0 when the OpenGL pipeline is not active
    int32_t ceiling;  // while requested and the pipeline is active, else 0
    int32_t pending;  // the level applied at the end of the next present (0 none)
    uint64_t steps, deferred, refused;
    int32_t last_from, last_to;
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    int32_t rects;
    uint64_t hr_reallocs, wide_reallocs;
};

// The render thread's frame timing: frames measured, render cost (per frame the larger of CPU
// and GPU time), CPU, GPU (ns), frames with a GPU measurement, GPU measurements dropped.
enum DynresFrameTimingIndex { k_dynres_timing_frames, k_dynres_timing_cost_ns, k_dynres_timing_cpu_ns,
                              k_dynres_timing_gpu_ns, k_dynres_timing_gpu_frames, k_dynres_timing_dropped,
                              k_dynres_timing_count };
// The present path's counters (performance-counter ticks, then counts): pacer wait, render-pass
// cost, present work, present hand-off (swap), presents, swaps.
enum DynresFrameCounterIndex { k_dynres_counter_pacer, k_dynres_counter_pass, k_dynres_counter_present,
                               k_dynres_counter_swap, k_dynres_counter_presents, k_dynres_counter_swaps,
                               k_dynres_counter_count };

// Enables (on != 0) or disables the feature. Without an active OpenGL pipeline returns the
// request; turning on returns the ceiling (0: the scale is fixed here); turning off with a
// ceiling returns the renderer to it at the next present and returns the ceiling.
int set_dynamic_resolution(int on);
// The highest level while requested and the OpenGL pipeline is active, else 0.
int dynres_ceiling();
// Whether dynamic resolution was asked for (the render thread then times its frames).
bool dynres_requested();
// Applies a level (clamped to 1..ceiling): false when unavailable or nothing changed. With the
// render thread owning the context the level is posted to it (true).
bool dynres_set_level(int level);
// Render-thread mode, emulation thread: hands the level to the render thread as a ring record
// (true; one record per distinct level). False when the caller must change the level itself:
// not in that mode, a 24-bit display (the context is taken, reason "depth24") or a full ring
// (the context is taken, reason "dyn_step").
bool dynres_post_level(int level);
// The level change on the thread that holds the GL context (clamped to 1..ceiling): true when
// the level is now in force. Refused (counted) without a ceiling, pipeline or context, or with
// high-resolution windows; deferred (counted, applied after the next present) while a render
// pass is open.
bool dynres_resize_surfaces(int level);
// The render thread replays a posted level with the display area of the request: display off
// flag, then x, y, width and height.
void dynres_replay_level(int level, const int32_t display[5]);
// Keeps a level for the end of the next present instead of changing now (0 when it equals the
// current one); false when unavailable.
bool dynres_defer_level(int level);
// The end of a present: a pending level (a deferred change, or the return to the ceiling after
// disabling) is applied now, on the thread that holds the GL context.
void dynres_apply_pending();
void dynres_get_status(DynresStatus* out);
void dynres_get_timing(uint64_t out[k_dynres_timing_count]);
// The present path's counters (DynresPresentTiming), in the order of DynresFrameCounterIndex.
void dynres_get_present_timing(uint64_t out[k_dynres_counter_count]);
// The same snapshot under the name the frame pump's links use.
void dynres_get_frame_counters(uint64_t out[k_dynres_counter_count]);
// The present path feeds DynresPresentTiming: adds `amount` (performance-counter ticks for the
// times, a count for presents and swaps) to one counter, only while dynamic resolution is
// requested. Any thread.
void dynres_present_timing_add(int counter, uint64_t amount);
// GPU time of measured frames, read together: nanoseconds, frames, dropped measurements.
void dynres_read_gpu_counters(uint64_t* gpu_ns, uint64_t* gpu_frames, uint64_t* dropped);
// The render thread took (on) or gave back the OpenGL context: the status reports the last
// level posted to it while on.
void dynres_set_render_thread_mode(int on);
// Notices of the render-thread governor: kind 0 "dynres stepped down", 1 "dynres over
// budget", shown for `seconds`; other kinds are ignored.
void dynres_post_notice(int kind, double seconds);
// Back to the start state (tests, a fresh run).
void dynres_reset();
