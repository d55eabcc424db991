// The R3000A's 4 KiB instruction cache: 256 lines of four words; a miss charges the
// refill, a fetch from the uncached segment always costs 4 cycles.
#include <cstring>

#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/timing.h"
#include "platform/env.h"

// Module state, emulation thread only. The entry of the word at address a lives at index
// (a & 0xFFC) / 4 and is valid for a fetch at pc exactly when it equals pc; filled entries
// hold line base | 4w | 2 until the word is fetched.
uint32_t icache_tags[k_icache_entries];
static uint32_t s_saved[k_icache_entries];    // copy taken by icache_save
static uint32_t s_swapped[k_icache_entries];  // live array kept aside by icache_swap
static int s_copy_state;                      // 0 none, 1 saved, 2 swapped
int icache_mode = -1;                          // -1 unread, 0 off, 1 on (also set directly)
// PSX_ICACHE: on unless it starts with '0'.
static EnvSwitch s_env_icache = {"PSX_ICACHE", ENV_ON_UNLESS_ZERO};

static bool enabled() {
    if (icache_mode < 0) icache_mode = platform_env_switch(s_env_icache) ? 1 : 0;
    return icache_mode == 1;
}

// Charges c scaled cycles through the flush-and-add sequence.
static void charge(uint32_t c) {
    uint32_t scaled = timing_scaled_cycles(c);
    if (scaled == 0) return;
    timing_flush_pending();
    timing_add_cycles(scaled);
}

void icache_init() {
    icache_mode = -1;
    platform_env_switch_forget(s_env_icache);
    enabled();
    for (uint32_t i = 0; i < k_icache_entries; i++) icache_tags[i] = 1;
    s_copy_state = 0;
}

bool icache_enabled() { return enabled(); }
void icache_set_enabled(bool on) { icache_mode = on ? 1 : 0; }

static bool cache_model_idle() {
    if (g_timing.replay_active && s_copy_state != 2) return true;
    return !enabled();
}

void icache_fetch(CpuContext* ctx, uint32_t pc) {
    if (cache_model_idle()) return;
    uint32_t index = (pc & 0xFFC) >> 2;
    if (icache_tags[index] == pc) return;
    uint32_t w = ctx->absorb_which <= k_no_load_reg ? ctx->absorb_which : k_no_load_reg;
    ctx->read_absorb[w] = 0;
    ctx->absorb_which = 0;
    if (pc > 0x9FFFFFFF) {
        charge(4);
        return;
    }
    uint32_t base = pc & ~0xFu;
    uint32_t first = (pc & 0xFF0) >> 2;
    uint32_t word = (pc >> 2) & 3;
    for (uint32_t i = 0; i < 4; i++) {
        icache_tags[first + i] = base | (4 * i) | (i >= word ? 0 : 2);
    }
    charge(7 - word);
}

void cpu_fetch_hook(CpuContext* ctx, uint32_t pc) { icache_fetch(ctx, pc); }
void cpu_fetch_hook_overlay(CpuContext* ctx, uint32_t pc) { icache_fetch(ctx, pc); }

void icache_isolated_store(uint32_t cache_control, uint32_t address, uint32_t value) {
    if (cache_model_idle()) return;
    if (!(cache_control & 7) || !(cache_control & 0x800)) return;
    uint32_t v = (cache_control & 4) ? value << (8 * (address & 3)) : 0;
    uint32_t base = address & ~0xFu;
    uint32_t first = (address & 0xFF0) >> 2;
    for (uint32_t i = 0; i < 4; i++) {
        icache_tags[first + i] = base | (4 * i) | ((v >> i) & 1 ? 0 : 2);
    }
}

bool icache_save() {
    if (s_copy_state != 0) return false;
    std::memcpy(s_saved, icache_tags, sizeof icache_tags);
    s_copy_state = 1;
    return true;
}

bool icache_swap() {
    if (s_copy_state != 1) return false;
    std::memcpy(s_swapped, icache_tags, sizeof icache_tags);
    std::memcpy(icache_tags, s_saved, sizeof icache_tags);
    s_copy_state = 2;
    return true;
}

void icache_restore_if_swapped() {
    if (s_copy_state != 2) return;
    std::memcpy(icache_tags, s_swapped, sizeof icache_tags);
    s_copy_state = 0;
}

void icache_restore() {
    if (s_copy_state == 2) std::memcpy(icache_tags, s_swapped, sizeof icache_tags);
    s_copy_state = 0;
}

void icache_tags_save(uint32_t out[k_icache_entries]) { std::memcpy(out, icache_tags, sizeof icache_tags); }
void icache_tags_load(const uint32_t in[k_icache_entries]) { std::memcpy(icache_tags, in, sizeof icache_tags); }
