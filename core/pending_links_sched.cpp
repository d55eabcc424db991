// Forwarding calls of the scheduler to neighbours that have not landed yet. See
// pending_links_sched.h. Until the BIOS backend registry lands, dispatch goes to the
// built-in translated BIOS; until the CPU-core halt lands, halts go straight to fatal_halt.
#include "core/pending_links_sched.h"

#include "core/gen_tables.h"
#include "debug/crash.h"

void sched_link_bios_dispatch(CpuContext* ctx, uint32_t pc) { gen_bios_dispatch(ctx, pc); }

void sched_link_crash_halt(const char* text) { fatal_halt(text); }

void sched_link_irq_hold_reset() {}
void sched_link_irq_set_hint(uint32_t) {}
void sched_link_irq_thread_change_abort() {}
int sched_link_irq_take_fiber_exit(PlatformFiber*) { return 0; }
uint64_t sched_link_irq_handler_runs() { return 0; }
void sched_link_irq_resume_handler(int) {}
