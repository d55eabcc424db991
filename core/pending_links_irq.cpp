// Bodies of the forwarding functions declared in pending_links_irq.h. The BIOS dispatch
// runs the built-in backend (the translated BIOS of this build) until the registry lands;
// the dispatcher has no setters for its execution cells yet, so those change nothing.
#include "core/pending_links_irq.h"

#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/gen_tables.h"

void irq_link_bios_dispatch(CpuContext* ctx, uint32_t address) { gen_bios_dispatch(ctx, address); }

uint32_t irq_link_set_interp_active(uint32_t) { return exec_interp_active(); }
void irq_link_set_site_pc(uint32_t) {}
