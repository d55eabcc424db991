// Per-line record of VRAM lines written since a consumer last took a copy (512 bits).
#pragma once

#include <cstdint>

bool vram_dirty_enable(bool on);
bool vram_dirty_enabled();
void vram_dirty_mark(uint32_t line);  // callers test vram_dirty_enabled() first
void vram_dirty_mark_rows(uint32_t first, uint32_t count);
void vram_dirty_mark_all();
void vram_dirty_mark_rect(int32_t x, int32_t y, int32_t w, int32_t h);
void vram_dirty_clear();
bool vram_dirty_any();
uint32_t vram_dirty_count();
const uint64_t* vram_dirty_bitmap();
// PSX_NET_VRAM_DIRTY_VERIFY, read once; the reload makes the next call read it again.
bool vram_dirty_verify_enabled();
void vram_dirty_verify_reload();
