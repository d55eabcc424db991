// The host VBlank callback that start-up registers with the GPU core, and the host
// frame-callback list: functions (registered by builds that embed the runtime, and by test
// builds) that run once per guest frame, in registration order. Emulation thread.
#pragma once

// Appends a function to the frame-callback list (at most 16; more are refused with a line on
// standard error); null is ignored. Safe from static constructors. The list lives until
// process exit.
void host_register_frame_callback(void (*callback)());
// Runs the frame-callback list once, in registration order (step 13 of the frame pump).
void host_run_frame_callbacks();
// Called by the GPU core at every guest VBlank: follows the guest's video standard, then runs
// the host frame pump (frame_pump.h). A headless run never presents and paces only when
// PSX_HEADLESS_PACING asks for it.
void host_vblank_callback();
// Start-up turns this on once host input is up (input_init); from then on every host frame
// drains the event queue and every guest frame samples the pads into the emulated slots.
void host_set_input_active(bool active);
bool host_input_active();
