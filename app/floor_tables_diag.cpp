// The diagnostics' tables (diag/): the machine probes every recorder reads, the debug server's
// turn at the safe point, and what the crash handlers and the last-run report read of the
// dispatcher, the native code loader, netplay and the stack profile.
#include "app/floor_tables.h"

#include "app/app.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/frame_count.h"
#include "core/irq.h"
#include "core/probe.h"
#include "core/store_gate.h"
#include "core/timing.h"
#include "debug/dbg_server.h"
#include "diag/crash_links.h"
#include "diag/diag_probes.h"
#include "diag/safe_point.h"
#include "diag/trace.h"
#include "overlay/overlay.h"
#include "state/netplay_iface.h"

namespace {

// ---- The machine probes ----

uint64_t probe_timing_now() { return timing_now(); }
uint64_t probe_cycle_counter() { return g_timing.counter; }
// Read from other threads as well (the render thread's presents): the atomic the frame pump writes.
uint64_t probe_host_frame_count() { return __atomic_load_n(&host_frame_count, __ATOMIC_RELAXED); }
uint32_t probe_last_store_pc() { return cpu_store_pc; }
uint32_t probe_last_func_addr() { return cpu_current_function; }
uint32_t probe_istat() { return irq_stat_value(); }
uint32_t probe_imask() { return irq_mask_value(); }
int probe_interp_active() { return exec_interp_active() ? 1 : 0; }
int probe_irq_in_handler() { return irq_in_handler() ? 1 : 0; }
// Translated code does not store the function it executes: 0.
uint32_t probe_cpu_static_func() { return 0; }
uint32_t probe_cpu_exec_phase() { return exec_phase(); }
int probe_dispatch_depth() { return int(__atomic_load_n(&guest_run_depth, __ATOMIC_RELAXED)); }
uint8_t* probe_ram_base() { return bus_ram_base(); }
uint32_t probe_ram_size() { return bus_ram_base() ? bus_ram_size() : 0; }
uint32_t probe_ram_mask() { return bus_ram_mask(); }
uint8_t* probe_scratchpad_base() { return bus_scratchpad_base(); }
int probe_mixed_depth() { return dispatch_mixed_depth; }
void probe_mixed_depth_reset() { dispatch_mixed_depth = 0; }

uint32_t probe_cpu_register(uint32_t index)
{
    const CpuContext* c = trace_cpu_context();
    if (!c) return 0;
    if (index < 32) return c->gpr[index];
    switch (index) {
    case k_diag_reg_pc: return c->pc;
    case k_diag_reg_hi: return c->hi;
    case k_diag_reg_lo: return c->lo;
    case k_diag_reg_sr: return c->cop0[k_cop0_sr];
    case k_diag_reg_cause: return c->cop0[k_cop0_cause];
    case k_diag_reg_epc: return c->cop0[k_cop0_epc];
    default: return 0;
    }
}

constexpr DiagProbes k_machine_probes = {
    probe_timing_now,      probe_cycle_counter,      probe_host_frame_count, probe_last_store_pc,
    probe_last_func_addr,  overlay_inprogress_pc,    probe_istat,            probe_imask,
    probe_interp_active,   probe_irq_in_handler,     probe_cpu_static_func,  probe_cpu_exec_phase,
    probe_dispatch_depth,  probe_ram_base,           probe_ram_size,         probe_ram_mask,
    probe_scratchpad_base, probe_mixed_depth,        probe_mixed_depth_reset, probe_cpu_register,
    timing_set_periodic,   bus_store_gate_refresh,
};

constexpr DiagSafePointHooks k_safe_point = {dbg_serve_safe_point};

// ---- The crash handlers and the report ----

int crash_debug_server_open(int* port)
{
    int open = 0;
    dbg_server_info(&open, port, nullptr);
    return open;
}

void crash_interp_stop(CrashInterpStop* out)
{
    DispatchAbortRecord a{};
    dispatch_last_abort(&a);
    out->midblock_count = g_dispatch_counters.aborts.load(std::memory_order_relaxed);
    out->pc = a.last_pc;
    out->insn = a.last_insn;
    out->block_entry = a.entry;
    out->entry_ra = a.entry_r31;
    out->entry_sp = a.entry_r29;
    out->insns_into_block = uint32_t(a.steps);
    out->reason = a.reason;
}

void crash_native_loader(CrashNativeLoader* out)
{
    out->inprogress = overlay_inprogress_pc();
    out->load_freeze = overlay_load_freeze();
    out->resimulating = netplay_is_resimulating();
    overlay_loader_info(&out->active, &out->valid_count, &out->regions_checked, nullptr, 0, nullptr, 0, nullptr, 0,
                        nullptr, &out->last_crc, &out->last_file_found);
    out->registered = overlay_registered_count();
    overlay_loader_counters(nullptr, &out->loads, &out->invalidations, &out->revalidations, nullptr, &out->disp_native,
                            &out->disp_interp, &out->stale_blocked, nullptr, nullptr, nullptr);
}

constexpr CrashLinks k_crash_links = {
    crash_debug_server_open,  overlay_autocompile_degraded_reason, crash_interp_stop,
    crash_native_loader,      host_ram_usage_json,                 probe_segment_miss_total,
    probe_segment_miss_unique, probe_top_segment_misses_owned,
};

} // namespace

void floor_tables_install_diag()
{
    diag_probes_install(&k_machine_probes);
    diag_safe_point_install(&k_safe_point);
    crash_links_install(&k_crash_links);
}
