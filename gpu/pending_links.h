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

// OpenGL renderer and render passes (precise vertices of drawn polygons).
bool gpu_link_gl_vertex_depth_enabled();
void gpu_link_gl_set_triangle_oversize(int flag);
bool gpu_link_gl_projected_oversize_available();
// Draws one projected triangle: vertices of eight doubles (X, Y, W, U, V, R, G, B).
void gpu_link_projected_oversize(const double* p0, const double* p1, const double* p2, int32_t texpage,
                                 int32_t clut_x, int32_t clut_y, int32_t raw, int32_t semi_mode, int32_t perspective);
// Selects a texture bank sampled with the CLUT from live VRAM; 1 on success.
int32_t gpu_link_select_texture_bank_live_clut(int32_t bank);
bool gpu_link_pass_current_view();
struct GteVertexIdentity;
void gpu_link_pass_submit_triangle_records(const GteVertexIdentity* records, const int32_t* x, const int32_t* y);
