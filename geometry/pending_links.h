// Forwarding functions to neighbours that are being written right now; each will call
// the neighbour's real function once it lands.
#pragma once

#include <cstdint>

struct CpuContext;

// Waits until the GTE is free, then marks it busy for cycles (scaled by the CPU clock).
void gte_link_gte_begin(CpuContext* ctx, uint32_t cycles);
// Latency of a GTE command word in guest cycles.
uint32_t gte_link_command_cycles(uint32_t cmd);
// Guest address of the function being run (the key of per-function statistics).
uint32_t gte_link_current_function();
