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
// Applies a level (clamped to 1..ceiling): false when unavailable or nothing changed.
bool dynres_set_level(int level);
void dynres_get_status(DynresStatus* out);
void dynres_get_timing(uint64_t out[k_dynres_timing_count]);
void dynres_get_frame_counters(uint64_t out[k_dynres_counter_count]);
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
