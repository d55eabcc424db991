// What the OpenGL renderer calls of the texture packs (assets/) and of the mods' texture banks
// (mods/), both on floors above it: the pack session's counts and VRAM tracking, and the banks'
// texels and draw-time switch. Bring-up fills the table (app/floor_tables_render_gl.cpp). The
// textured-primitive path calls through it, so it is a floor table (a direct call). Every slot
// is called on the emulation thread (the render thread's front table carries the VRAM events
// over to it); a null slot means the service is absent and the renderer keeps the default
// named at the slot.
#pragma once

#include <cstdint>

#include "core/floor_table.h"

struct GlTextureLinks {
    // ---- Texture packs ----
    // gl_textured.cpp, per textured primitive drawn with a replacement texture: counts it.
    // Null: not counted.
    void (*count_applied_draw)();
    // gl_textured.cpp: a replacement texture created (evicted 0) or dropped (non-zero).
    // Null: not counted.
    void (*count_gl_texture)(int evicted);
    // glrt_framegen_replay.cpp, around the replay of a recorded frame's draws for a generated
    // frame: the pack's lookups then author no dumps. Null: nothing to tell.
    void (*set_replay_active)(int flag);
    // glrt_mode.cpp, whenever the CPU image the renderer draws into changes: the image the
    // pack's hooks read (1024 x 512 words; null: none). Null: the pack keeps its own.
    void (*set_vram)(const uint16_t* vram);
    // gl_vram.cpp, the back table's texture-dump events (the renderer interface's
    // texture_dump_event): an upload begins, an upload is done (pixels null: read them from
    // VRAM), a VRAM copy begins (source, then destination, then size) and ends, and any other
    // write. Null: the event is dropped.
    void (*upload_begin)(int32_t x, int32_t y, int32_t w, int32_t h);
    void (*vram_upload)(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
    void (*copy_begin)(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
    void (*copy_end)();
    void (*vram_write)(int32_t x, int32_t y, int32_t w, int32_t h);

    // ---- Mod texture banks ----
    // gl_readback.cpp, when a bank is first selected: its texels (15-bit VRAM words) and
    // size; false when there is no such bank. Null: no bank exists.
    bool (*bank_lookup)(uint32_t id, const uint16_t** pixels, int32_t* width, int32_t* height);
    // gl_textured.cpp, per semi-transparent textured primitive: whether triangles of a bank
    // may be batched (see mod_texture_mode_switch in mods/mod_host_services.h). Null: never.
    bool (*texture_mode_switch)(bool renderer_flag, uint32_t bank, uint32_t texture_mode);
};

// The live table (zero until bring-up fills it).
extern GlTextureLinks gl_texture_links KORV_FLOOR_TABLE;
