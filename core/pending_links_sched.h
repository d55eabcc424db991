// Calls from the guest scheduler and BIOS thread support into neighbours that have not
// landed yet. Each goes through one small forwarding function in pending_links_sched.cpp;
// it becomes a direct call when the neighbour lands.
#pragma once

#include <cstdint>

struct CpuContext;

// BIOS backend: runs guest code at pc through the active backend's dispatch entry.
void sched_link_bios_dispatch(CpuContext* ctx, uint32_t pc);
