// The guest frame number: the frame pump adds one per guest frame (emulation thread); every
// subsystem that stamps a record with its frame reads it. Zero before the first frame.
#pragma once

#include <cstdint>

extern uint64_t host_frame_count;
