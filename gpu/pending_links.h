// Calls from the GPU core into neighbours whose code is still being written elsewhere. Each
// forwards to the neighbour once its public header exists; until then the bodies in
// pending_links.cpp answer as an idle neighbour would.
#pragma once

#include <cstdint>

struct CpuContext;

// Guest machine core.
void gpu_link_irq_raise(int line);
int gpu_link_vblank_set_pal(int pal);
uint32_t gpu_link_exec_phase_swap(uint32_t phase);  // sets the phase marker, returns the old one
uint32_t gpu_link_bus_read32(uint32_t address);
uint32_t gpu_link_bus_ram_size();
const CpuContext* gpu_link_cpu_context();
uint32_t gpu_link_current_function();
uint64_t gpu_link_frame_counter();
bool gpu_link_irq_in_handler();
uint32_t gpu_link_irq_branch_hint();
uint32_t gpu_link_irq_last_check_pc();
bool gpu_link_sio_transfer_busy();

// Diagnostics.
void gpu_link_event_ring_record(uint16_t kind, uint8_t aux, uint32_t detail);
void gpu_link_timeline_record(uint32_t kind, uint32_t a, uint32_t b);

// Widescreen engine and precision geometry.
void gpu_link_ws_publish_geometry();
bool gpu_link_ws_native_wide();        // widescreen mode is native wide
bool gpu_link_ws_frame_suppressed();
bool gpu_link_ws_clear_reveal();
int32_t gpu_link_ws_half_width();      // half width of the local-viewport layout, 0 when none
// Local-viewport state word: false when none is configured.
bool gpu_link_ws_local_viewport_state(uint32_t* address, const uint32_t** values, int* count);
void gpu_link_pgxp_arm_shadow_engine(int on);
bool gpu_link_pgxp_geometry_correction_enabled();
bool gpu_link_ws_precise_nclip();
void gpu_link_pgxp_set_projection_records(int on);
