// Idle answers for neighbours that have not landed yet (see pending_links.h).
#include "gpu/pending_links.h"

void gpu_link_irq_raise(int) {}
int gpu_link_vblank_set_pal(int) { return 0; }
uint32_t gpu_link_exec_phase_swap(uint32_t) { return 0; }
uint32_t gpu_link_bus_read32(uint32_t) { return 0; }
uint32_t gpu_link_bus_ram_size() { return 0; }
const CpuContext* gpu_link_cpu_context() { return nullptr; }
uint32_t gpu_link_current_function() { return 0; }
uint64_t gpu_link_frame_counter() { return 0; }
bool gpu_link_irq_in_handler() { return false; }
uint32_t gpu_link_irq_branch_hint() { return 0; }
uint32_t gpu_link_irq_last_check_pc() { return 0; }
bool gpu_link_sio_transfer_busy() { return false; }

void gpu_link_event_ring_record(uint16_t, uint8_t, uint32_t) {}
void gpu_link_timeline_record(uint32_t, uint32_t, uint32_t) {}

void gpu_link_ws_publish_geometry() {}
bool gpu_link_ws_native_wide() { return false; }
bool gpu_link_ws_frame_suppressed() { return false; }
bool gpu_link_ws_clear_reveal() { return false; }
int32_t gpu_link_ws_half_width() { return 0; }
bool gpu_link_ws_local_viewport_state(uint32_t*, const uint32_t**, int*) { return false; }
void gpu_link_pgxp_arm_shadow_engine(int) {}
bool gpu_link_pgxp_geometry_correction_enabled() { return false; }
bool gpu_link_ws_precise_nclip() { return false; }
void gpu_link_pgxp_set_projection_records(int) {}
