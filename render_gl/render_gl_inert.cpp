// Stand-in until the OpenGL renderer exists: no OpenGL table, so selecting it falls back to
// software; only the live texture bank can be selected.
#include "render_gl/render_gl.h"

const RendererBackend* gl_backend_table() { return nullptr; }
bool gl_pipeline_active() { return false; }
int32_t select_texture_bank(int32_t bank) { return bank == 0 ? 1 : 0; }

// Nothing was created, so nothing is released.
void gl_shutdown() {}
