// The on-screen overlay's notices that other subsystems post. Until the overlay compositor
// exists, osd_inert.cpp keeps the latest notice (and prints it on standard error) so that a
// notice is never lost silently. Emulation thread.
#pragma once

#include <cstdint>

// Shows text (at most 255 bytes kept) for ms milliseconds.
void osd_toast(const char* text, uint32_t ms);

// The status line (the FPS readout; at most 95 bytes kept); "" clears it.
void osd_set_status_text(const char* text);
const char* osd_status_text();

// Advances the notices' clock (SDL ticks in ms); the frame pump calls it once per frame.
void osd_tick(uint64_t now_ms);

// The latest notice posted and the number posted so far (tests), and the last tick.
struct OsdInertToast {
    char text[256];
    uint32_t ms;
    uint32_t count;
    uint64_t last_tick_ms;
    uint64_t ticks;
};
const OsdInertToast* osd_inert_last_toast();
// Forgets the notices and ticks (tests).
void osd_inert_reset();
