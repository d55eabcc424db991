// What the GPU core calls of the floors above it, apart from the OpenGL renderer
// (gpu_gl_links.h) and the texture packs (gpu_pack_links.h): the guest CPU context, the mod
// runtime and the netplay session. Bring-up fills the table (app/floor_tables_gpu.cpp); the
// GPU reaches the floors below it (the core's frame count and interrupt hints, the serial port,
// precision geometry) by direct calls. Every slot is called on the emulation thread.
#pragma once

#include <cstdint>

#include "core/floor_table.h"

struct CpuContext;

struct GpuLinks {
    // The guest CPU's registers, read by the VRAM upload and read-back records of the GPU
    // diagnostics (gpu_diag.cpp) to stamp the guest's stack and argument registers. Null slot
    // (or a null answer): the records carry no registers.
    const CpuContext* (*guest_context)();

    // ---- The mod runtime ----
    // The polygon intake (gp0_polygon.cpp), on every shaded textured triangle: the texture bank
    // a mod-registered packet at packet_addr carries (words: the command, count words), 0 for
    // none. A per-primitive path: never null once bring-up has run.
    uint32_t (*mod_polygon_texture_bank)(uint32_t packet_addr, const uint32_t* words, int32_t count);
    // The same intake, for a packet that carries a bank: its sub-pixel positions and weights;
    // 1 when all are valid. Never null once bring-up has run.
    int32_t (*mod_region_read_htp1)(uint32_t packet_addr, float* weights3, float* positions6);
    // The VBlank handler (gpu_vblank.cpp), once a field: the plug-ins' VBlank callbacks.
    // Null: no mod runtime.
    void (*mod_run_vblank_callbacks)();

    // ---- The netplay session ----
    // The VBlank handler and the host VBlank's delivery (gpu_vblank.cpp), once a field: a
    // session runs (the host frame work then waits for a safe point). Null: no session.
    bool (*netplay_active)();
    // The delivery during a session, without an interrupt hint: the guest PC the session
    // stands at (checked against the game's no-VBlank ranges). Null: unknown (0).
    uint32_t (*netplay_current_pc)();
};

// The live table (zero until bring-up fills it).
extern GpuLinks gpu_links KORV_FLOOR_TABLE;
