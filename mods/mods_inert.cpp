// The parts of the mod runtime not built yet: the mod services and mod input. The entry hook
// of the widescreen engine is recorded for tests (mods_inert.h) but never run.
#include "mods/mods.h"
#include "mods/mods_inert.h"
#include "core/bus.h"
#include "mods/mod_hooks.h"
#include "mods/mods_state.h"
#include "state/state.h"

#include <cstring>

ModHookInertCalls mod_hook_inert = {};

namespace {
const ModWidescreenServices* s_widescreen_services = nullptr;
}  // namespace

void mod_hook_inert_reset()
{
    mod_hook_inert = ModHookInertCalls{};
    s_widescreen_services = nullptr;
}

// Without a mod runtime no mod code runs: the services are only kept for whoever asks, and
// entry hooks are recorded but never run.
void mod_widescreen_services_install(const ModWidescreenServices* services) { s_widescreen_services = services; }
const ModWidescreenServices* mod_widescreen_services() { return s_widescreen_services; }

int32_t mod_hook_set_entry_hook(void (*hook)(CpuContext* ctx), const uint32_t* functions, int32_t count)
{
    mod_hook_inert.entry_hook = hook;
    mod_hook_inert.entry_hook_count = count > 0 ? count : 0;
    for (int32_t i = 0; i < count && i < 16; i++) mod_hook_inert.entry_hook_functions[i] = functions[i];
    return 0;
}

// The sandbox gate of the mod services: writes are blocked while a sandboxed callback runs.
int mod_writes_blocked()
{
    const KorvinaleV4::ModsState& s = KorvinaleV4::mods_state();
    return s.sandbox_depth > 0 && s.netplay_sandbox ? 1 : 0;
}

// ---- Mod-owned values: without mod packages no mod ever selects one ----
void mod_controller_source_clear() {}
void mod_pad_transform_clear() {}
int32_t mod_policy_resolution_lines() { return 0; }
void mod_policy_clear_resolution_lines() {}
void mod_widescreen_request_set(int32_t) {}

// No mod registers a controller source, so a frame has no answers to forget; the frames are
// counted for tests.
namespace {
uint64_t g_input_frames = 0;
}  // namespace
void mod_input_frame_begin() { ++g_input_frames; }
uint64_t mod_input_frames_begun() { return g_input_frames; }

// ---- Counters: kept without a plan too (the resident cache reports through them) ----
namespace {
const uint32_t k_counter_capacity = 128;
struct InertCounter {
    const char* name;
    uint64_t total;
    uint64_t stamp;  // mod_vblank_count at the last addition
};
InertCounter g_counters[k_counter_capacity];
uint32_t g_counter_count = 0;
uint64_t g_counters_overflow = 0;
}  // namespace

void mod_counter_add(const char* name, uint32_t amount)
{
    if (!name || !*name) return;
    for (uint32_t i = 0; i < g_counter_count; i++) {
        if (g_counters[i].name == name || std::strcmp(g_counters[i].name, name) == 0) {
            g_counters[i].total += amount;
            g_counters[i].stamp = mod_vblank_count;
            return;
        }
    }
    if (g_counter_count == k_counter_capacity) {
        g_counters_overflow += amount;
        return;
    }
    g_counters[g_counter_count++] = {name, amount, mod_vblank_count};
}

uint32_t mod_counters_read(const char** names, uint64_t* totals, uint64_t* stamps, uint32_t capacity,
                           uint64_t* overflow)
{
    for (uint32_t i = 0; i < g_counter_count && i < capacity; i++) {
        if (names) names[i] = g_counters[i].name;
        if (totals) totals[i] = g_counters[i].total;
        if (stamps) stamps[i] = g_counters[i].stamp;
    }
    if (overflow) *overflow = g_counters_overflow;
    return g_counter_count;
}

// Guest reads as mod code makes them (the ordinary bus reads), and the guest VBlank count that
// stamps the counters (the hook runtime's VBlank runner advances it).
uint64_t mod_vblank_count = 0;
uint8_t mod_guest_read8(uint32_t address) { return bus_read8(address); }
uint32_t mod_guest_read32(uint32_t address) { return bus_read32(address); }
