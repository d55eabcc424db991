// Forwarding calls of the scheduler to neighbours that have not landed yet. See
// pending_links_sched.h. Until the BIOS backend registry lands, dispatch goes to the
// built-in translated BIOS.
#include "core/pending_links_sched.h"

#include "core/gen_tables.h"

void sched_link_bios_dispatch(CpuContext* ctx, uint32_t pc) { gen_bios_dispatch(ctx, pc); }
