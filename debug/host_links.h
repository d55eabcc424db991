// What the debug commands call of the frame pump and host bring-up (app/, the floor above the
// debug server). Bring-up fills the table (app/floor_tables_debug.cpp); the commands reach the
// floors below them by direct calls. Every slot is called by a command handler on the
// emulation thread inside the safe point (debug/server/dbg_command.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cdrom/load_accel.h"

struct DebugHostLinks {
    // video_info (cmd_frames.cpp): requested lines, native lines, requested scale,
    // match-display flag, window size and drawable size. Null: all zero.
    void (*video_info_get)(int* requested_lines, int* native_lines, int* requested_scale, int* match_display,
                           int* window_w, int* window_h, int* drawable_w, int* drawable_h);
    // video_info (cmd_frames.cpp): the dynamic-resolution governor's state. Null: off, all zero.
    void (*dynres_info_get)(int* on, int* level, int* lowest, int* highest);
    // dynres_force (cmd_frames.cpp): forces a level (0 releases); -1 when off. Null: off.
    int (*dynres_force)(int level);
    // dynres (cmd_frames.cpp): the governor's JSON fragment, its length or 0. Null: off.
    int (*dynres_json)(char* buf, size_t length);
    // fmv_state (cmd_input.cpp): the FMV-skip settings and the game configuration's path.
    // Null: all zero, no path.
    void (*fmv_state_get)(int* auto_skip, int* no_xa_hold, int* total_table, int* movie_id,
                          const char** config_path);
    // window_resize (cmd_widescreen.cpp): 1, or 0 without a window or out of range. Null: 0.
    int (*window_resize)(int width, int height);
    // debug_key (cmd_widescreen.cpp): the debug key's status text; 1 when it is known. Null: 0.
    int (*debug_key_status)(uint32_t key, char* buf, size_t length);
    // scanline (cmd_widescreen.cpp): the scanline effect's switch and strength. Null get: off,
    // strength unchanged; null set: nothing changes.
    int (*scanlines_get)(float* strength);
    int (*scanlines_set)(int on, float strength);
    // ram_usage (cmd_probes.cpp): the stack/RAM usage profile as one JSON object, its length
    // (0 or less when nothing was written). Null: "{}".
    int (*ram_usage_json)(char* buf, int size);
    // turbo_loads, turbo_audio_sink (cmd_native.cpp): the load-acceleration settings, the
    // frames that ran accelerated and whether this frame runs accelerated. Null: the default
    // (disabled) settings, zero frames, not accelerating.
    void (*load_accel_get)(LoadAccelSettings* settings, uint64_t* accelerated_frames, int* accelerating);
    // turbo_loads, turbo_audio_sink (cmd_native.cpp): the settings the frame pump uses from
    // the next frame on. Null: nothing changes.
    void (*load_accel_set)(const LoadAccelSettings& settings);
};

// The live table (zero until bring-up fills it).
extern DebugHostLinks debug_host_links;
