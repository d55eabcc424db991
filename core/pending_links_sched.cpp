// Forwarding calls of the scheduler to neighbours that have not landed yet. See
// pending_links_sched.h. Until the BIOS backend registry lands, dispatch goes to the
// built-in translated BIOS; interrupt delivery and the crash halt are called directly.
#include "core/pending_links_sched.h"

#include "core/gen_tables.h"
#include "core/irq_delivery.h"
#include "core/trap.h"

void sched_link_bios_dispatch(CpuContext* ctx, uint32_t pc) { gen_bios_dispatch(ctx, pc); }

void sched_link_crash_halt(const char* text) { exec_crash_halt(text); }

void sched_link_irq_hold_reset() { irq_hold_reset(); }
void sched_link_irq_set_hint(uint32_t pc) { irq_set_hint(pc); }
void sched_link_irq_thread_change_abort() { irq_thread_change_abort(); }
int sched_link_irq_take_fiber_exit(PlatformFiber* self) { return irq_take_fiber_exit(self); }
uint64_t sched_link_irq_handler_runs() { return irq_handler_runs(); }
void sched_link_irq_resume_handler(int status) { irq_resume_handler(status); }
