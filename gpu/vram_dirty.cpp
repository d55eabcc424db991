// One bit per VRAM line written since a consumer last took a copy.
#include <cstdlib>

#include "gpu/vram_dirty.h"

namespace {
uint64_t g_dirty_bits[8];
bool g_dirty_enabled = false;
bool g_dirty_baseline = false;  // the bits are relative to a complete copy
int g_verify = -1;              // PSX_NET_VRAM_DIRTY_VERIFY: -1 unread, 0 off, 1 on

void set_all(bool on) {
    for (uint64_t& w : g_dirty_bits) w = on ? ~0ull : 0;
}

void mark_lines(int64_t first, int64_t count) {
    for (int64_t i = 0; i < count; i++) vram_dirty_mark(uint32_t(first + i));
}
}  // namespace

bool vram_dirty_enable(bool on) {
    set_all(on);
    g_dirty_enabled = on;
    g_dirty_baseline = !on;
    return on;
}

bool vram_dirty_enabled() { return g_dirty_enabled; }

void vram_dirty_mark(uint32_t line) {
    line &= 511;
    g_dirty_bits[line >> 6] |= 1ull << (line & 63);
}

void vram_dirty_mark_rows(uint32_t first, uint32_t count) {
    if (count == 0 || !g_dirty_enabled) return;
    if (count >= 512) {
        set_all(true);
        g_dirty_baseline = false;
        return;
    }
    mark_lines(first, count);
}

void vram_dirty_mark_all() {
    if (!g_dirty_enabled) return;
    set_all(true);
    g_dirty_baseline = false;
}

void vram_dirty_mark_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    (void)x;
    if (w <= 0 || h <= 0 || !g_dirty_enabled) return;
    if (h >= 512) {
        set_all(true);
        g_dirty_baseline = false;
        return;
    }
    mark_lines(uint32_t(y) & 511, h);
}

void vram_dirty_clear() {
    if (!g_dirty_enabled) return;
    set_all(false);
    g_dirty_baseline = true;
}

bool vram_dirty_any() {
    if (!g_dirty_enabled || !g_dirty_baseline) return true;
    for (uint64_t w : g_dirty_bits)
        if (w) return true;
    return false;
}

uint32_t vram_dirty_count() {
    if (!g_dirty_enabled || !g_dirty_baseline) return 512;
    uint32_t n = 0;
    for (uint64_t w : g_dirty_bits) n += uint32_t(__builtin_popcountll(w));
    return n;
}

const uint64_t* vram_dirty_bitmap() { return g_dirty_bits; }

bool vram_dirty_verify_enabled() {
    if (g_verify < 0) {
        const char* v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        g_verify = (v && v[0] != '\0' && v[0] != '0') ? 1 : 0;
    }
    return g_verify == 1;
}

void vram_dirty_verify_reload() { g_verify = -1; }
