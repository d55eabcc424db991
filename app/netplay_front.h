// The netplay front's bring-up side: the per-frame admission wait of a session, the local pad
// it hands to the engine, the presentation of a session and the two routines that end a run in
// order. It reads the host's settings, window and presentation, the controls and the debug
// server, so it lives with start-up; the records and rules below it are state/netplay.h's.
// No session starts in this runtime, so the wait returns at once. Emulation thread.
#pragma once

#include <cstdint>

#include "state/netplay.h"

// ---- pads ----
// The local pad of a port: 1 with the record filled when the port has an input source, else 0
// with released buttons, centred sticks and type 0.
int netplay_sample_pad(int port, NetplayPadRecord* out);
// The local record the frame sync hands to the engine: the given word with nothing else
// pressed, or (negative word) the sampled pad of the local port, falling back to the other
// port, normalised (released in a headless run or without input). With a netplay input
// plug-in in the mod plan, the local player's pad transform rewrites it.
NetplayPadRecord netplay_local_pad(int32_t input_word);

// ---- the session's frame ----
// Once per host VBlank in a session: waits until the engine admits the frame (pumping host
// events, ending the match on a fault). A negative word samples the local pad. Returns at once
// when no session is active, which is always the case in this runtime. Returns 0.
int32_t netplay_frame_sync(int32_t input_word);
// Ends the program with a fault code: the user text (when the code has one), runtime_shutdown,
// exit status 0.
[[noreturn]] void netplay_exit_with_reason(const char* code);
// The admission timing totals (PSX_NETPLAY_TIMING): milliseconds between syncs and waiting in
// them, and the counts.
struct NetplaySyncTiming {
    double between_ms, in_sync_ms;
    uint64_t between_count, in_sync_count;
};
NetplaySyncTiming netplay_sync_timing();

// ---- ending the run ----
// A netplay fault or a quit during a session: release the mouse, shut the engine and rewind,
// flush the cards, stop the overlay services, close audio, free the present buffers, close the
// controllers, stop the debug server. Failures of a step are ignored.
void runtime_shutdown();
// The end of main (and of a run stopped while waiting for the peer): the same services, then
// the OpenGL renderer and the presentation objects, CPU authority back to software, the
// guest's stop request cleared. Returns the lobby shutdown's answer (-1: no lobby).
int32_t runtime_final_teardown();

// ---- what the front calls, as a table (tests replace it) ----
// The front's session-side calls: the real entry points by default.
struct NetplayFrontCalls {
    void (*exit_process)(int status);
    void (*runtime_shutdown)();
    uint32_t (*ticks_ms)();
    void (*sleep_ms)(uint32_t ms);
};
void netplay_front_set_calls(const NetplayFrontCalls* calls);  // null restores the real ones
// Forgets the cached switches and the admission bookkeeping (tests).
void netplay_front_reset();


// ---- presentation of a session ----
// Sets up the presentation of a session (no caller in this runtime): software authority at 1x,
// presented by OpenGL (dual raster) or by the SDL software path.
void netplay_present_setup();
// Creates the software present path: 0, or -1 without a window or when a resource failed
// (the frame pump retries while the path is not ready).
int netplay_sw_present_init();
bool netplay_sw_present_ready();
// Dual raster is active, the OpenGL present was requested, software-only present is off and the
// OpenGL renderer has dual authority.
bool netplay_dual_raster_ready();
// Destroys the presentation objects of a session and resets its flags (final teardown).
void netplay_present_teardown();
// The scale the software present path sizes its texture and staging buffer with (tests).
int netplay_sw_present_scale();
