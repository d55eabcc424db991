/*
 * The probe functions read g_fake at call time, so a value a test stores there shows in the very
 * next probe call. FakeMachineScope clears g_fake and swaps the whole probe table in its
 * constructor; its destructor calls diag_probes_reset.
 */
#include "fake_machine.h"

FakeMachine g_fake;

namespace {

uint64_t f_cycle() { return g_fake.cycle; }
uint64_t f_cycle_counter() { return g_fake.cycle_counter; }
uint64_t f_frame() { return g_fake.frame; }
uint32_t f_store_pc() { return g_fake.last_store_pc; }
uint32_t f_func() { return g_fake.last_func; }
uint32_t f_ovl() { return g_fake.overlay_pc; }
uint32_t f_istat() { return g_fake.istat; }
uint32_t f_imask() { return g_fake.imask; }
int f_interp() { return g_fake.interp; }
int f_handler() { return g_fake.in_handler; }
uint32_t f_static() { return g_fake.static_func; }
uint32_t f_phase() { return g_fake.phase; }
int f_depth() { return g_fake.dispatch_depth; }
uint8_t* f_ram() { return g_fake.ram.empty() ? nullptr : g_fake.ram.data(); }
uint32_t f_ram_size() { return (uint32_t)g_fake.ram.size(); }
uint32_t f_ram_mask() { return g_fake.ram_mask; }
uint8_t* f_scratch() { return g_fake.scratchpad.empty() ? nullptr : g_fake.scratchpad.data(); }
int f_mixed() { return g_fake.mixed_depth; }
void f_mixed_reset()
{
    g_fake.mixed_depth = 0;
    ++g_fake.mixed_depth_resets;
}

} // namespace

FakeMachineScope::FakeMachineScope()
{
    // Clears what an earlier scope left behind, because the destructor does not touch g_fake.
    g_fake = FakeMachine{};
    // The CPU registers, the scheduler's periodic slot and the bus's store gate stay the
    // machine's own.
    const DiagProbes machine = diag_probes;
    // The list is positional and must follow the member order of DiagProbes. Two neighbours with
    // the same signature, such as f_istat and f_imask, would swap without a compile error.
    diag_probes = DiagProbes{f_cycle,   f_cycle_counter, f_frame,  f_store_pc, f_func,   f_ovl,
                             f_istat,   f_imask,         f_interp, f_handler,  f_static, f_phase,
                             f_depth,   f_ram,           f_ram_size, f_ram_mask, f_scratch,
                             f_mixed,   f_mixed_reset,   machine.cpu_register, machine.set_periodic,
                             machine.store_watchers_changed};
}

FakeMachineScope::~FakeMachineScope() { diag_probes_reset(); }
