// The runtime links handed to translated BIOS module libraries (see bios_module_links.h).
#include "core/bios_module_links.h"

#include <cstring>

#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/cpu_gates.h"
#include "core/dispatch.h"
#include "core/gen_tables.h"
#include "core/gte_links.h"
#include "core/irq_delivery.h"
#include "core/load_timing.h"
#include "core/lockstep.h"
#include "core/syscall.h"
#include "core/timing.h"
#include "core/trap.h"
#include "platform/env.h"

// Records addresses of runtime state and entry points without copying the state. link_runtime
// calls it with a stack object, so the table itself is gone after the module's link export
// returns, while the addresses in it stay usable.
void bios_module_fill_runtime_links(BiosModuleRuntimeLinks* l)
{
    // A field added to the struct but not assigned below reaches modules as null.
    std::memset(l, 0, sizeof *l);
    l->size = sizeof(BiosModuleRuntimeLinks);
    l->version = k_bios_module_links_version;
    // Sizes come from this build's headers. If CpuContext grew by 4 bytes, context_size would grow
    // with it, and a module compiled against the old layout could notice before touching the
    // state.
    l->context_size = sizeof(CpuContext);
    l->timing_size = sizeof(TimingCore);
    l->ram_view_size = sizeof(BusRamView);
    l->env_switch_size = sizeof(EnvSwitch);

    l->timing = &g_timing;
    l->ram_view = &bus_ram_view;
    l->lockstep_state = &lockstep_engine_state;
    l->datashard_armed = &datashard_capture_armed;
    l->load_delay_switch = &cpu_load_delay_switch;
    l->store_pc = &cpu_store_pc;
    l->current_function = &cpu_current_function;
    l->unwind_pending = &guest_unwind_pending;
    // Only the started and matched counters go through here; the resumed counter travels in
    // BiosModuleHostTable.
    l->unwind_started = &gen_unwind_started;
    l->unwind_matched = &gen_unwind_matched;
    l->host_access_depth = &lockstep_host_access_depth;

    l->cpu_fetch_hook = cpu_fetch_hook;
    l->cpu_branch_hook = cpu_branch_hook;
    l->irq_check = irq_check;
    l->irq_handler_return = irq_handler_return;
    l->cpu_rfe_hook = cpu_rfe_hook;
    l->handle_syscall = handle_syscall;
    l->fail_fast_unknown_dispatch = fail_fast_unknown_dispatch;
    l->timing_run_due_events = timing_run_due_events;
    l->timing_add_cycles = timing_add_cycles;
    l->cpu_load_delay_enabled = cpu_load_delay_enabled;
    l->cpu_load32_slow = cpu_load32_slow;
    l->cpu_load16_slow = cpu_load16_slow;
    l->cpu_load8 = cpu_load8;
    l->cpu_load_lwc2 = cpu_load_lwc2;
    l->cpu_mult_cycles = cpu_mult_cycles;
    l->cpu_multu_cycles = cpu_multu_cycles;
    l->cpu_muldiv_begin = cpu_muldiv_begin;
    l->cpu_muldiv_wait = cpu_muldiv_wait;
    l->cpu_gte_wait = cpu_gte_wait;
    l->cpu_gte_wait_move = cpu_gte_wait_move;
    // The GTE and PGXP entries are read out of core_gte_links at this moment, so that table must
    // be filled in before a module is linked. Later changes to it don't reach the module.
    l->gte_read_data = core_gte_links.read_data;
    l->gte_read_control = core_gte_links.read_control;
    l->gte_write_data = core_gte_links.write_data;
    l->gte_write_control = core_gte_links.write_control;
    l->gte_command = core_gte_links.command;
    l->pgxp_on_alu = core_gte_links.pgxp_on_alu;
    l->pgxp_on_load = core_gte_links.pgxp_on_load;
    l->pgxp_on_store = core_gte_links.pgxp_on_store;
    l->pgxp_on_muldiv = core_gte_links.pgxp_on_muldiv;
    l->pgxp_on_cop2 = core_gte_links.pgxp_on_cop2;
    // The source field has a shorter name than the slot it fills.
    l->pgxp_on_swc2_sxy = core_gte_links.swc2_sxy;
}
