// Calls into neighbours whose code is still being written (the GPU's registers, the precision
// shadow, two diagnostics rings). Each forwards to the named neighbour function once it
// exists; until then the bodies in pending_links.cpp do nothing.
#pragma once

#include <cstdint>

// GPU.
uint32_t pending_gpu_read_status();
uint32_t pending_gpu_read_data();
void pending_gpu_write_gp0(uint32_t value);
void pending_gpu_write_gp1(uint32_t value);
void pending_gpu_set_gp0_source(uint32_t source);

// Precision shadow.
void pending_pgxp_invalidate_word(uint32_t physical);

// Diagnostics (declared in debug/diag_rings.h, not defined yet).
void pending_trace_thread_ring_store_watch(uint32_t offset, uint32_t width, uint32_t pc);
void pending_card_write_log_record(uint32_t offset, uint32_t value, uint8_t width);
