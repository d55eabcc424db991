// Calls into neighbours whose code is still being written (timing, interrupts, DMA, the
// instruction cache, the GPU, the precision shadow, two diagnostics rings). Each forwards to
// the named neighbour function once it exists; until then the bodies in pending_links.cpp do
// nothing.
#pragma once

#include <cstdint>

// Timing and scheduler.
void pending_timing_sync();
int pending_render_pass_active();
void pending_gen_add_cycles(uint32_t n);         // charge like translated code
void pending_gen_add_cycles_slow(uint32_t n);    // fold the batch, add unbatched
void pending_gen_add_cycles_scaled(uint32_t n);  // through the clock scale
uint32_t pending_clock_scale();                  // 16.16; 0x10000 = 1.0

// Interrupt controller.
uint32_t* pending_irq_stat_cell();
uint32_t* pending_irq_mask_cell();
bool pending_irq_in_handler();
void pending_irq_update_cause();

// DMA controller.
uint32_t pending_dma_depth();
uint32_t pending_dma_channel();
uint32_t pending_dma_address();
uint32_t pending_dma_word_count();
uint32_t pending_dma_source_pc();
uint32_t pending_dma_read_reg(uint32_t addr);
void pending_dma_write_reg(uint32_t addr, uint32_t value, uint32_t mask);

// Root counters.
uint32_t pending_timers_read(uint32_t addr);
void pending_timers_write(uint32_t addr, uint32_t value);

// Instruction cache.
void pending_icache_isolated_store(uint32_t cache_control, uint32_t addr, uint32_t value);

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
