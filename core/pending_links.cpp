// Forwarding calls to neighbours that have not landed yet; each body is inert. See
// pending_links.h.
#include "core/pending_links.h"

uint32_t pending_gpu_read_status() { return 0; }
uint32_t pending_gpu_read_data() { return 0; }
void pending_gpu_write_gp0(uint32_t) {}
void pending_gpu_write_gp1(uint32_t) {}
void pending_gpu_set_gp0_source(uint32_t) {}

void pending_pgxp_invalidate_word(uint32_t) {}

void pending_trace_thread_ring_store_watch(uint32_t, uint32_t, uint32_t) {}
void pending_card_write_log_record(uint32_t, uint32_t, uint8_t) {}
