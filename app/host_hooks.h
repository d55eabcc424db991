// Host hooks that other subsystems and the debug server reach without knowing the frame pump:
// the stack-usage history and its JSON text, window and video queries, the debug-key status and
// the dynamic-resolution queries. (The present ring and the screenshot mailbox live with the
// presentation, present/present.h.) Emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- stack-usage history ----
constexpr uint32_t k_stack_ring_size = 512;
constexpr uint32_t k_stack_sample_stride = 128;
struct StackSample {
    uint32_t frame;
    uint32_t kib;
};
// Records one sample (the frame pump takes one every k_stack_sample_stride frames).
void host_stack_sample(uint32_t frame, uint32_t kib);
uint32_t host_stack_samples_total();
// Clears the history (tests, a fresh run).
void host_stack_reset();
// The history as JSON: the latest sample, the highest KiB, the stride, the count and the last
// min(total, 512) samples oldest first. Samples are added while at least 48 bytes of the buffer
// remain. Returns the text's length, or 0 (with an empty text when the buffer has room for it)
// when the buffer cannot hold the opening part and the closing "]}".
int host_stack_profile_json(char* buf, size_t length);

// ---- window and video ----
// Resizes the window: 1, or 0 without a window or outside 64..16384 in either dimension.
int host_window_resize(int width, int height);
// Optional outputs: requested lines, native lines, requested scale, match-display flag, window
// size and drawable size (0 without a window).
void host_video_info_get(int* requested_lines, int* native_lines, int* requested_scale, int* match_display,
                         int* window_w, int* window_h, int* drawable_w, int* drawable_h);
// Writes "unavailable (debug tools not built)" when a buffer is given; returns 0.
int host_debug_key_status(uint32_t ignored, char* buf, size_t length);

// ---- dynamic resolution (fixed in this runtime: only the OpenGL renderer scales) ----
void host_dynres_info_get(int* on, int* level, int* lowest, int* highest);
// -1: dynamic resolution is off.
int host_dynres_force(int level);
// The governor fragment (no braces): "enabled":0 and the fixed level when off. Length, or 0
// when the buffer is too small.
int host_dynres_json(char* buf, size_t length);
