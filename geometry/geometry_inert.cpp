// Inert stand-ins of the precision-geometry engine (precise shadows, the precise-vertex
// cache, vertex identity) and of the widescreen engine, until those are built: nothing is
// armed, nothing is recorded, and widescreen never suppresses or widens anything.
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"

// ---- Precision geometry ----

bool pgxp_native_suspended() { return false; }
bool pgxp_shadow_engine_active() { return false; }
uint32_t pgxp_vertex_batch_depth() { return 0; }
void pgxp_vertex_batch_reset() {}
bool pgxp_cpu_hooks_live = false;  // the inert engine never records
void pgxp_on_alu(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void pgxp_on_load(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_on_store(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_on_muldiv(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void pgxp_on_cop2(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_on_sxy_write(uint32_t, uint32_t) {}
void pgxp_copy_sxy_to_memory(uint32_t, uint32_t) {}
void pgxp_after_gte_command(uint32_t) {}
void pgxp_after_mvmva(const PgxpMvmvaReport*) {}
void pgxp_push_screen_vertex(int32_t, int32_t, uint16_t, uint32_t) {}
void pgxp_attach_projection(const float*) {}
bool pgxp_preserve_test(int32_t, int32_t, uint32_t) { return false; }
void pgxp_cache_record(int32_t, int32_t, uint32_t) {}
uint32_t pgxp_cache_generation() { return 1; }
bool pgxp_preserve_projection() { return false; }
bool pgxp_projection_records() { return false; }
bool pgxp_geometry_correction_enabled() { return false; }
bool pgxp_culling() { return false; }
bool pgxp_precise_winding(uint32_t, uint32_t, uint32_t, int64_t*) { return false; }
bool pgxp_screen_vertex_shadow_bound(uint32_t, uint32_t, bool, int32_t*, int32_t*) { return false; }
bool gte_vertex_identity_enabled() { return false; }
void gte_record_vertex_identity(const CpuContext*, uint32_t, uint32_t, int16_t, int16_t, int16_t) {}

// ---- Widescreen engine ----

bool ws_frame_suppressed() { return false; }
void ws_note_gte_projections(uint32_t) {}
bool ws_cull_margin_active() { return false; }
int32_t ws_hud_classify() { return 0; }
