// Forwarding calls to neighbours that have not landed yet; each body is inert. See
// pending_links.h.
#include "core/pending_links.h"

namespace {
// Stand-in storage for the interrupt controller's status and mask words.
uint32_t g_pending_istat = 0;
uint32_t g_pending_imask = 0;
} // namespace

void pending_timing_sync() {}
int pending_render_pass_active() { return 0; }
void pending_gen_add_cycles(uint32_t) {}
void pending_gen_add_cycles_slow(uint32_t) {}
void pending_gen_add_cycles_scaled(uint32_t) {}
uint32_t pending_clock_scale() { return 0x10000; }

uint32_t* pending_irq_stat_cell() { return &g_pending_istat; }
uint32_t* pending_irq_mask_cell() { return &g_pending_imask; }
bool pending_irq_in_handler() { return false; }
void pending_irq_update_cause() {}

uint32_t pending_dma_depth() { return 0; }
uint32_t pending_dma_channel() { return 0; }
uint32_t pending_dma_address() { return 0; }
uint32_t pending_dma_word_count() { return 0; }
uint32_t pending_dma_source_pc() { return 0; }
uint32_t pending_dma_read_reg(uint32_t) { return 0; }
void pending_dma_write_reg(uint32_t, uint32_t, uint32_t) {}

uint32_t pending_timers_read(uint32_t) { return 0; }
void pending_timers_write(uint32_t, uint32_t) {}

void pending_icache_isolated_store(uint32_t, uint32_t, uint32_t) {}

uint32_t pending_gpu_read_status() { return 0; }
uint32_t pending_gpu_read_data() { return 0; }
void pending_gpu_write_gp0(uint32_t) {}
void pending_gpu_write_gp1(uint32_t) {}
void pending_gpu_set_gp0_source(uint32_t) {}

void pending_pgxp_invalidate_word(uint32_t) {}

void pending_trace_thread_ring_store_watch(uint32_t, uint32_t, uint32_t) {}
void pending_card_write_log_record(uint32_t, uint32_t, uint8_t) {}
