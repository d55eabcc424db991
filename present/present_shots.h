// Present screenshots: the finished window picture (overlays included) written as a PNG file,
// one picture per request or, with PSX_PRESENT_SHOT_BURST, a series of consecutive frames kept
// in memory and written at the burst's end. Both renderers call the screenshot step once per
// present, after the overlays and before the swap, with a reader of their own window picture.
// Also the VR desktop mirror switch (PSX_VR_DESKTOP_MIRROR). The thread that presents owns the
// burst state; the staged request goes through the present mailbox (present.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the whole W x H window picture as RGB bytes (3 a pixel, rows packed) into dst, rows in
// the reader's own order (see present_shot_step); false when it cannot.
using PresentShotReader = bool (*)(void* user, uint8_t* dst, int width, int height);

// ---- settings (pure parsers, and the values read once from the environment) ----

// PSX_PRESENT_SHOT_BURST's text: atoi clamped to 0..240 (0: single shots; null, text and
// negative numbers too).
int present_shot_burst_parse(const char* text);
// PSX_PRESENT_SHOT_GENERATED's text: on when set, non-empty and not starting with "0".
bool present_shot_generated_parse(const char* text);
// PSX_VR_DESKTOP_MIRROR's text: 0 off ("0..."), 2 both eyes ("sbs", "both", "2"), 3 the right
// eye ("right", "3", "r"), else 1 the left eye (also unset or empty).
int present_vr_mirror_parse(const char* text);

// The mirror mode, read once.
int present_vr_mirror_mode();
// The mode is not 0 and the VR interface reports a running session (never without a runtime).
bool present_vr_mirror_ready();

// The name of burst frame `index`: "<base>_<index 2 digits>_<kind>_f<frame>.png"; the length
// written (snprintf's result), the text cut to size.
int present_shot_burst_name(char* out, size_t size, const char* base, int index, char kind, uint64_t frame);

// ---- the screenshot step ----

// The frame being presented is a generated one (set by the presenter around its finish call).
void present_shot_set_generated(bool generated);
// Runs once per present with the drawable's size. bottom_up: the reader gives the bottom row
// first (OpenGL's read-back); frame_number: the render thread's replayed guest frame, 0
// outside render-thread mode. Serves a staged request (present_shot_take) and reports the
// outcome with host_present_shot_done; files are published atomically.
void present_shot_step(int width, int height, bool bottom_up, PresentShotReader read, void* user,
                       uint64_t frame_number);
// Frames held by the running burst (0 when none runs).
int present_shot_burst_count();
// Forgets the settings read and drops a running burst (tests, shutdown).
void present_shots_reset();
