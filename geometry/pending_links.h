// Forwarding functions to neighbours that are being written right now; each will call
// the neighbour's real function once it lands.
#pragma once

#include <cstdint>

// Guest address of the function being run (the key of per-function statistics).
uint32_t gte_link_current_function();
