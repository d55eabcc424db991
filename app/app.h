// Start-up and frame pump: the cells and reports other subsystems read.
#pragma once

#include <cstdint>

// Number of guest frames, incremented once per guest frame by the frame pump.
extern uint64_t host_frame_count;
// Writes the stack/RAM usage profile as one JSON object; returns the length (0 or less when
// nothing was written).
int host_ram_usage_json(char* buf, int size);
