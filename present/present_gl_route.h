// Frame presentation through the OpenGL renderer (the frame pump's present step when the
// OpenGL renderer presents the game window). Emulation thread.
#pragma once

#include <cstdint>

struct DisplayArea;

// Start-up's settings of the route: CPU presentation forced, and the FMV filter (0..3).
void host_present_gl_configure(bool force_cpu_present, int32_t fmv_filter);
// The OpenGL renderer presents the game window.
bool host_present_gl_route();
// Presents the guest's visible picture through OpenGL.
void host_present_frame_gl();

// The opening of a frame both present routes share: reads the display area into *a and steps
// the 24-bit FMV blackout. An empty or disabled area is recorded, the route's blank picture is
// shown through show_blank when due (the first blank display, or the first after a restore),
// and false ends the frame there; otherwise the blank becomes due again and true goes on.
bool host_present_open_frame(DisplayArea* a, void (*show_blank)());
// The menus' present while the guest is held: the last picture again, the overlays over it.
void host_present_gl_hold();
