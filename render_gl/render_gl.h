// OpenGL renderer: the entry points the GPU core uses to select it.
#pragma once

#include <cstdint>

struct RendererBackend;

// The OpenGL table in effect (front while the render thread runs, else back); null when the
// OpenGL renderer is not available in this build.
const RendererBackend* gl_backend_table();
// The OpenGL renderer is initialised and drawing on the GPU.
bool gl_pipeline_active();
// Selects the texture bank that following textured draws sample (0 = live VRAM); 1 on success.
int32_t select_texture_bank(int32_t bank);
// Releases the OpenGL renderer's objects and context (after guest execution ended).
void gl_shutdown();
