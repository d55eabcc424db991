// Forwarding functions to the guest machine core. Timing, interrupts, the bus and the
// store/function cells are real; the dispatcher and interpreter are not built yet, so their
// cells answer as a machine where nothing is interpreted or nested.
#include "debug/pending_links.h"

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/timing.h"

uint64_t dbg_link_timing_now() { return timing_now(); }
uint64_t dbg_link_timing_cycle_counter() { return g_timing.counter; }
uint32_t dbg_link_istat() { return irq_stat_value(); }
uint32_t dbg_link_imask() { return irq_mask_value(); }
int dbg_link_irq_in_handler() { return irq_in_handler() ? 1 : 0; }
uint32_t dbg_link_last_store_pc() { return cpu_store_pc; }
uint32_t dbg_link_last_func_addr() { return cpu_current_function; }
int dbg_link_interp_active() { return 0; }
uint32_t dbg_link_cpu_static_func() { return 0; }
uint32_t dbg_link_cpu_exec_phase() { return 0; }
int dbg_link_exec_dispatch_depth() { return 0; }
uint8_t* dbg_link_ram_base() { return bus_ram_base(); }
uint32_t dbg_link_ram_size() { return bus_ram_base() ? bus_ram_size() : 0; }
uint32_t dbg_link_ram_mask() { return bus_ram_mask(); }
uint8_t* dbg_link_scratchpad_base() { return bus_scratchpad_base(); }
void dbg_link_set_checkpoint(uint32_t period, void (*callback)(uint64_t, uint32_t))
{
    timing_set_periodic(period, callback);
}

void dbg_link_interp_stop(DbgInterpStop* out)
{
    if (out) *out = DbgInterpStop{};
}

uint64_t dbg_link_segment_miss_total() { return 0; }
uint32_t dbg_link_segment_miss_unique() { return 0; }
int dbg_link_top_segment_misses(uint32_t*, uint32_t*, uint64_t*, uint8_t*, int) { return 0; }
