// Calls from the GPU core into neighbours whose code is still being written elsewhere. Each
// forwards to the neighbour once its public header exists; until then the bodies in
// pending_links.cpp answer as an idle neighbour would.
#pragma once

#include <cstdint>

struct CpuContext;

// Guest machine core.
const CpuContext* gpu_link_cpu_context();
uint64_t gpu_link_frame_counter();
uint32_t gpu_link_irq_branch_hint();
uint32_t gpu_link_irq_last_check_pc();
bool gpu_link_sio_transfer_busy();

// Precision geometry.
void gpu_link_pgxp_arm_shadow_engine(int on);
void gpu_link_pgxp_set_projection_records(int on);

