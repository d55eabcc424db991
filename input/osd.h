// The on-screen notices other subsystems post: short toasts and the persistent status line
// (the FPS readout). Both are drawn by the overlay compositor (osd_compose.h) as one picture
// over the game; every toast is also written to standard error, so a headless run keeps it.
// Emulation thread.
#pragma once

#include <cstdint>

// Shows text (at most 255 bytes kept) for ms milliseconds of osd_tick time.
void osd_toast(const char* text, uint32_t ms);

// The status line (at most 95 bytes kept); "" or null clears it.
void osd_set_status_text(const char* text);
const char* osd_status_text();

// Advances the notices' clock (SDL ticks in ms); the frame pump calls it once per frame.
void osd_tick(uint64_t now_ms);

// The latest toast, the toasts posted so far and the clock (tests and diagnostics).
struct OsdToastInfo {
    char text[256];
    uint32_t ms;
    uint32_t count;
    uint64_t shown_ms;      // osd_tick time at which it appeared
    uint64_t last_tick_ms;
    uint64_t ticks;
};
const OsdToastInfo* osd_last_toast();
// The latest toast is still on screen at the last tick.
bool osd_toast_visible();
// The notices' picture: 640 x 480 ARGB, transparent but for the toast and the status line;
// false (null, 0, 0) when neither is shown.
bool osd_render_notices(const uint32_t** pixels, int32_t* width, int32_t* height);
// Forgets the notices and the clock (tests).
void osd_reset();
