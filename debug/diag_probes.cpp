// Default slots of the probe table: the machine's own cells.
#include "debug/diag_probes.h"

#include "app/app.h"
#include "debug/pending_links.h"
#include "overlay/overlay.h"

namespace {

// Read from other threads as well (the render thread's presents): the atomic the frame pump writes.
uint64_t read_host_frame_count() { return __atomic_load_n(&host_frame_count, __ATOMIC_RELAXED); }

constexpr DiagProbes k_machine_probes = {
    dbg_link_timing_now,     dbg_link_timing_cycle_counter, read_host_frame_count,     dbg_link_last_store_pc,
    dbg_link_last_func_addr, overlay_inprogress_pc,     dbg_link_istat,
    dbg_link_imask,          dbg_link_interp_active,    dbg_link_irq_in_handler,
    dbg_link_cpu_static_func, dbg_link_cpu_exec_phase,  dbg_link_exec_dispatch_depth,
    dbg_link_ram_base,       dbg_link_ram_size,         dbg_link_ram_mask,
    dbg_link_scratchpad_base, dbg_link_mixed_depth,      dbg_link_mixed_depth_reset,
};

} // namespace

DiagProbes diag_probes = k_machine_probes;

void diag_probes_reset() { diag_probes = k_machine_probes; }
