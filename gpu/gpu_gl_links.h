// What the GPU core calls of the OpenGL renderer beyond its RendererBackend table (renderer.h):
// the backend's table and state, texture banks, and the per-triangle requests of the precise
// vertices (gpu_precise.cpp). Bring-up fills the table (app/floor_tables_gpu.cpp). Every slot
// is called on the emulation thread; most sit on per-primitive paths, so no slot is tested:
// none is null once bring-up has run. "OpenGL only": called only while the OpenGL backend is
// the one selected.
#pragma once

#include <cstdint>

#include "core/floor_table.h"

struct GteVertexIdentity;
struct RendererBackend;

struct GpuGlLinks {
    // ---- The backend (renderer.cpp) ----
    // The OpenGL table in effect (renderer_select, renderer_reselect); never null.
    const RendererBackend* (*backend_table)();
    // The OpenGL pipeline is initialised and drawing (renderer_gl_active).
    bool (*pipeline_active)();

    // ---- Texture banks (gp0_polygon.cpp, gp0_line_rect.cpp), per banked primitive ----
    // Selects the bank following textured draws sample (0: live VRAM); 1 on success.
    int32_t (*select_texture_bank)(int32_t bank);
    // As select_texture_bank, with palettes still from live VRAM (background layer tiles).
    int32_t (*select_texture_bank_live_clut)(int32_t bank);

    // ---- The precise vertices of each triangle (gpu_precise.cpp) ----
    // Whether the renderer wants sub-pixel positions, perspective weights and depths; asked on
    // every triangle, whatever the renderer.
    int32_t (*precision_active)();
    // Draws mark bloom sources (the renderer's bloom_marking option); OpenGL only.
    bool (*bloom_marking)();
    // A triangle beyond the coordinate limits (flag 1) while native wide is on; OpenGL only.
    void (*count_wide_triangle)(int32_t flag);
    // The render-pass view being drawn (0 the normal picture); OpenGL only.
    int (*pass_current_view)();
    // Queues the triangle's vertex identities and screen positions for the pass's
    // re-projection; OpenGL only, while a pass view is drawn.
    void (*pass_submit_triangle_records)(const GteVertexIdentity* records, const int32_t* x, const int32_t* y);
    // Frame generation records for the render thread; OpenGL only.
    bool (*framegen_on)();
    // Frame generation's 3D sample of the triangle about to be drawn (keys, camera-space
    // positions, projection distances, screen positions); OpenGL only, while framegen_on.
    void (*framegen_emit_sample)(const uint32_t keys[3], const int32_t camera[9], const int32_t h[3],
                                 const int32_t xs[3], const int32_t ys[3]);
    // The projected path of oversize textured triangles can draw now; OpenGL only.
    int32_t (*projected_path_available)();
    // Draws one textured triangle from homogeneous vertices (X, Y, W, U, V, red, green, blue);
    // semi -1 is opaque. OpenGL only, after projected_path_available.
    int32_t (*projected_oversize)(const double record[3][8], int32_t texpage, int32_t clut_x, int32_t clut_y,
                                  int32_t raw, int32_t semi, int32_t perspective);
};

// The live table (zero until bring-up fills it).
extern GpuGlLinks gpu_gl_links KORV_FLOOR_TABLE;
