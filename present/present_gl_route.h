// Frame presentation through the OpenGL renderer (the frame pump's present step when the
// OpenGL renderer presents the game window). Emulation thread.
#pragma once

#include <cstdint>

// Start-up's settings of the route: CPU presentation forced, and the FMV filter (0..3).
void host_present_gl_configure(bool force_cpu_present, int32_t fmv_filter);
// The OpenGL renderer presents the game window.
bool host_present_gl_route();
// Presents the guest's visible picture through OpenGL.
void host_present_frame_gl();

// The blank frame is due (the first blank display, or the first after a restore); marks it shown.
bool host_present_blank_due();
// A picture is shown: the blank frame becomes due again at the next blank display.
void host_present_blank_clear();
// The menus' present while the guest is held: the last picture again, the overlays over it.
void host_present_gl_hold();
