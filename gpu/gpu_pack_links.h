// What the GPU's renderer dispatch (renderer.cpp) and VRAM transfers (vram_transfer.cpp) call
// of the texture packs and the text translation (assets/): the HD texture hooks around every
// VRAM change and textured draw, and the translation's VRAM patches. Bring-up fills the table
// (app/floor_tables_gpu.cpp). Every slot is called on the emulation thread; the two gates sit
// on every drawn primitive, so no slot is tested: none is null once bring-up has run.
#pragma once

#include <cstdint>

#include "core/floor_table.h"
#include "gpu/hd_texel_rect.h"

struct VramImage;

struct GpuPackLinks {
    // The gates, on every primitive, upload and copy: a pack session replaces or dumps
    // textures (hooks_active), or dumps them (dump_active). The hooks below run only then.
    bool (*hooks_active)();
    bool (*dump_active)();
    // renderer_init: the VRAM image the hooks read.
    void (*on_renderer_init)(VramImage* vram);
    // A textured draw of the software renderer (the OpenGL one reports through its table's
    // texture_dump_event): page word, palette, sampled texels, texture window, semi flag.
    void (*on_textured_draw)(int32_t texpage, int32_t clut_x, int32_t clut_y, HdTexelRect rect,
                             uint32_t texture_window, int32_t semi_enabled);
    // A VRAM-to-VRAM copy, around the backend's copy.
    void (*on_vram_copy_begin)(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
    void (*on_vram_copy_end)();
    // A CPU-to-VRAM upload begins, and its pixels once written.
    void (*on_upload_begin)(int32_t x, int32_t y, int32_t w, int32_t h);
    void (*on_vram_upload)(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
    // A region of VRAM was drawn, filled or poked.
    void (*on_vram_write)(int32_t x, int32_t y, int32_t w, int32_t h);
    // The text translation, after every CPU-to-VRAM transfer (vram_transfer.cpp): patches the
    // translated glyphs into the rectangle.
    void (*xlate_patch_vram)(int32_t x, int32_t y, int32_t w, int32_t h);
};

// The live table (zero until bring-up fills it).
extern GpuPackLinks gpu_pack_links KORV_FLOOR_TABLE;
