// Calls from interrupt delivery into neighbours that are still being written: the BIOS
// backend registry and the dispatcher's execution cells. Each
// goes through one small forwarding function in pending_links_irq.cpp; they become direct
// calls as the neighbours land.
#pragma once

#include <cstdint>

struct CpuContext;

// BIOS backend registry: runs guest code at address through the active backend.
void irq_link_bios_dispatch(CpuContext* ctx, uint32_t address);

// Dispatcher cells that delivery saves and replaces around a handler run.
uint32_t irq_link_set_interp_active(uint32_t value);  // returns the previous value
void irq_link_set_site_pc(uint32_t pc);
