// The mouse bridge as start-up sees it. Until the bridge exists, osd_inert.cpp answers: there
// is no mouse state to release, and the shutdowns are only counted. Emulation thread.
#pragma once

#include <cstdint>

// Releases the mouse input state and its callbacks (start-up and teardown).
void mouse_shutdown();
// Shutdowns asked for so far (tests).
uint32_t mouse_inert_shutdowns();
