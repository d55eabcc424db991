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

// ---- save-state notices (called by the save-state code) ----
// Posts "Saved slot %d", "Loaded slot %d", "Save failed slot %d" or "Load failed slot %d"
// (slot + 1) for 2000 ms; a successful load starts the post-load input hold (90 ms at least,
// 700 ms at most). Returns the notice's length.
int host_notify_savestate_result(int is_load, int slot, int ok);
// Posts a save-state text for 3000 ms.
void host_notify_savestate_text(uint32_t ignored_a, uint32_t ignored_b, const char* text);
// The post-load input hold's deadlines in platform milliseconds (0 before any load).
void host_post_load_hold_deadlines(uint64_t* minimum, uint64_t* maximum);

// Re-synchronises the host after a state load: the presentation's blank frame, smoothing and
// FMV blackout, the pacing deadline, the FPS window, the queued sound (dropped at the next
// pump) and the staged VRAM; arms the post-load probe when PSX_POST_LOAD_PROBE asks for it.
void host_on_savestate_loaded();
// The lighter re-synchronisation after a rollback restore: the queued sound and the blackout
// countdown always; the blank frame and blackout arming only when the restore lands in a
// movie (24-bit display, MDEC decoding within the last 8 units, a streaming CD-ROM or XA).
void host_on_rollback_restored();

// ---- settings that menus and the debug server change at run time ----
// Scanlines: stores on, and the strength only when 0..1 (else keeps the stored one, first
// 0.5); hands both to the renderer. Returns on.
int host_scanlines_set(int on, float strength);
// On, with the stored strength in *strength when given.
int host_scanlines_get(float* strength);
// The FMV-skip settings and the game configuration's path ("(null)" without one).
void host_fmv_state_get(int* auto_skip, int* no_xa_hold, int* total_table, int* movie_id, const char** config_path);
// 60 fps smoothing on or off; returns the flag as 0/1.
int host_set_smooth_60fps(int on);
// Texture filter 0..2: stored and handed to the renderer; other values are ignored. The
// stored mode (-1 before any).
void host_set_texture_filter(int mode);
int host_texture_filter_mode();
// Lets binding 0..3 of the gamepad hotkeys fire without the Back button; 0 for other indices.
int host_allow_direct_hotkey(int binding);
uint32_t host_direct_hotkey_mask();
// Forwards to the save-state front.
int host_set_rewind_title_blocked(int blocked);
int host_set_savestates_disabled(int disabled);
// 0 or 1 only: the widescreen engine's UI sizing; else 0.
int host_set_auto_ui_size(int value);
// A rumble request for a controller slot (0 or 1; else 0): small motor on, large motor
// strength (limited to 255), stamped with the host frame; the frame pump holds it for 8
// frames.
struct HostRumbleRequest {
    int small_on;
    int strength;
    int fresh;
    uint64_t frame;
};
int host_rumble_request(int slot, int small_on, int strength);
const HostRumbleRequest* host_rumble_record(int slot);
// What mods may have asked of these hooks: the direct-use mask of the gamepad hotkeys and
// both rumble records go back to their start values (start-up, before the mods choose).
void host_mod_requests_clear();
// Back to the start values (tests).
void host_hooks_reset();
