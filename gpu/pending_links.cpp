// The GPU core's calls into its neighbours, each forwarding to the neighbour (see pending_links.h).
#include "gpu/pending_links.h"

#include "app/guest_run.h"
#include "core/frame_count.h"
#include "core/irq_delivery.h"
#include "devices/sio.h"
#include "geometry/pgxp.h"

// Forwards GPU core calls to the guest machine and the precision geometry, keeping no state of its
// own.
const CpuContext* gpu_link_cpu_context() { return app_guest_context(); }
// The relaxed load gives an untorn count but orders no other memory access around it.
uint64_t gpu_link_frame_counter() { return __atomic_load_n(&host_frame_count, __ATOMIC_RELAXED); }
uint32_t gpu_link_irq_branch_hint() { return irq_branch_hint(); }
uint32_t gpu_link_irq_last_check_pc() { return irq_last_check_pc(); }
bool gpu_link_sio_transfer_busy() { return sio_transfer_busy(); }

// Any nonzero value turns it on.
void gpu_link_pgxp_arm_shadow_engine(int on) { pgxp_arm_shadow_engine(on != 0); }
void gpu_link_pgxp_set_projection_records(int on) { pgxp_set_projection_records(on != 0); }

