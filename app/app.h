// Start-up and frame pump: the cells and reports other subsystems read.
#pragma once

#include <cstdint>

#include "core/frame_count.h"

// Writes the stack/RAM usage profile as one JSON object; returns the length (0 or less when
// nothing was written).
int host_ram_usage_json(char* buf, int size);
