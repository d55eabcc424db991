// Inert stand-ins of the widescreen engine until it is built: it never suppresses or widens
// anything, and the shadow engine is armed for the precision features alone.
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_diag.h"

bool ws_frame_suppressed() { return false; }
void ws_note_gte_projections(uint32_t) {}
bool ws_cull_margin_active() { return false; }
int32_t ws_hud_classify() { return 0; }

void ws_reevaluate_shadow_engine() {
    uint64_t vertices = 0;
    pgxp_arm_shadow_engine(pgxp_geometry_correction_enabled() || gpu_perspective_texturing() ||
                           gpu_projection_correction_status(&vertices));
}
