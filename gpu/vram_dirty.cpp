// One bit per VRAM line written since a consumer last took a copy.
#include "gpu/vram_dirty.h"

#include "platform/env.h"

namespace {
uint64_t g_dirty_bits[8];
bool g_dirty_enabled = false;
bool g_dirty_baseline = false;  // the bits are relative to a complete copy
// PSX_NET_VRAM_DIRTY_VERIFY: on when set and its first character is neither the end nor '0'.
EnvSwitch g_verify = {"PSX_NET_VRAM_DIRTY_VERIFY", ENV_ON_WHEN_SET};

void set_all(bool on) {
    for (uint64_t& w : g_dirty_bits) w = on ? ~0ull : 0;
}

void mark_lines(int64_t first, int64_t count) {
    for (int64_t i = 0; i < count; i++) vram_dirty_mark(uint32_t(first + i));
}
}  // namespace

bool vram_dirty_enable(bool on) {
    // Switching on starts with every bit set and no baseline, so all 512 lines count as dirty
    // until vram_dirty_clear records that a complete copy was taken.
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
    // Without tracking or a baseline the bits prove nothing, so the answer is the cautious one;
    // vram_dirty_count likewise reports all 512 lines.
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

// These are the live words, not a snapshot. A disable zeroes them although vram_dirty_any then
// still answers true, so test vram_dirty_enabled() before reading them.
const uint64_t* vram_dirty_bitmap() { return g_dirty_bits; }

bool vram_dirty_verify_enabled() { return platform_env_switch(g_verify); }

void vram_dirty_verify_reload() { platform_env_switch_forget(g_verify); }
