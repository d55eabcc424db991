// What the widescreen engine and the precision settings call of the GPU above them: the
// renderer's wide surface, the GPU's precision switches, the command being drawn and the
// display-list prescan's results. Bring-up fills the table
// (app/floor_tables_geometry.cpp); every slot is called on the emulation thread and is never
// null once it has run. What the engine reads of the GPU's picture comes through its signals
// (WsSignals, ws_engine.h), which bring-up registers as well.
#pragma once

#include <cstdint>

#include "geometry/ui_elements.h"

struct WsGpuLinks {
    // ---- The renderer's wide surface (ws_publish_geometry, the layer fix) ----
    // The surface's width and side margin, in pixels.
    void (*wide_configure)(int32_t width, int32_t margin);
    // The wide draw's shift and clip; all zero switches it off.
    void (*wide_set_params)(int32_t enabled, int32_t shift, int32_t clip_left, int32_t clip_right);
    // Draws of the display buffer at VRAM x `id` go to its wide surface.
    void* (*wide_select)(int32_t id);
    // Draws go to VRAM again.
    void (*wide_release)();
    // Fills the side bands of the wide surface `id` (the layer fix's clears).
    void (*wide_fill_sides)(int32_t id, int32_t first_row, int32_t rows, int32_t colour, int32_t sides);

    // ---- The GPU's precision switches (the shadow engine's arming, pgxp_settings.cpp) ----
    bool (*perspective_texturing)();
    void (*set_perspective_texturing)(bool on);
    // Projection correction is on; the vertices it corrected so far into *vertices.
    bool (*projection_correction_status)(uint64_t* vertices);
    // The renderer marks 3D primitives (bloom sources) by their depths: the shadow engine
    // follows the guest's vertices for them.
    bool (*depth_sources)();

    // ---- What the HUD rules (ws_hud.cpp) and the diagnostics (ws_diag.cpp) read ----
    // Words of the GP0 command with this opcode (command word included); -1 polyline, 0 unknown.
    int (*command_length)(uint32_t opcode);
    // The GP0 command being drawn, read in place on every primitive (no call): its words,
    // word 0 the command word, and the RAM address of its first word (0xFFFFFFFF unknown).
    const uint32_t* command_words;
    const uint32_t* command_source;
    // A shaded polygon was drawn this frame.
    bool (*frame_has_shaded_polygon)();
    void (*offscreen_status)(int64_t* reached_frame, int64_t* consecutive_frame, uint32_t* previous);
    // The last prescan's UI elements, their anchor slot and density, and its statistics.
    uint32_t (*ui_count)();
    const UiElement* (*ui_elements)();
    uint16_t (*ui_anchor_rank)();
    bool (*ui_dense)();
    const ListPrescanStats* (*list_stats)();
};

// The live table (zero until bring-up fills it).
extern WsGpuLinks ws_gpu_links;
