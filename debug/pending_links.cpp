// Forwarding functions to the guest machine core, which is being built alongside the
// diagnostics. Until its cells exist these answer as a machine that has not started:
// cycle 0, no RAM, nothing executing.
#include "debug/pending_links.h"

uint64_t dbg_link_timing_now() { return 0; }
uint64_t dbg_link_timing_cycle_counter() { return 0; }
uint32_t dbg_link_istat() { return 0; }
uint32_t dbg_link_imask() { return 0; }
int dbg_link_irq_in_handler() { return 0; }
uint32_t dbg_link_last_store_pc() { return 0; }
uint32_t dbg_link_last_func_addr() { return 0; }
int dbg_link_interp_active() { return 0; }
uint32_t dbg_link_cpu_static_func() { return 0; }
uint32_t dbg_link_cpu_exec_phase() { return 0; }
int dbg_link_exec_dispatch_depth() { return 0; }
uint8_t* dbg_link_ram_base() { return nullptr; }
uint32_t dbg_link_ram_size() { return 0; }
uint32_t dbg_link_ram_mask() { return 0; }
uint8_t* dbg_link_scratchpad_base() { return nullptr; }
void dbg_link_set_checkpoint(uint32_t period, void (*callback)(uint64_t, uint32_t))
{
    (void)period;
    (void)callback;
}

void dbg_link_interp_stop(DbgInterpStop* out)
{
    if (out) *out = DbgInterpStop{};
}

uint64_t dbg_link_segment_miss_total() { return 0; }
uint32_t dbg_link_segment_miss_unique() { return 0; }
int dbg_link_top_segment_misses(uint32_t*, uint32_t*, uint64_t*, uint8_t*, int) { return 0; }
