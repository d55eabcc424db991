// The parts of the mod runtime not built yet: the hook runtime, the mod services and mod input.
// No plug-in ever runs, so every hook answers "nothing to do"; the hook and texture-bank
// answers can be set by tests (mods_inert.h).
#include "mods/mods.h"
#include "mods/mods_inert.h"
#include "core/bus.h"
#include "present/gte_projection.h"
#include "state/state.h"

#include <cstring>

void mod_run_vblank_callbacks() {}
uint32_t mod_polygon_texture_bank(uint32_t, const uint32_t*, int32_t) { return 0; }
int32_t mod_region_read_htp1(uint32_t, float*, float*) { return 0; }

ModBankInertAnswers mod_bank_inert = {};
bool mod_texture_bank_lookup(uint32_t id, const uint16_t** pixels, int32_t* width, int32_t* height)
{
    ++mod_bank_inert.lookups;
    return mod_bank_inert.lookup ? mod_bank_inert.lookup(id, pixels, width, height) : false;
}

void mod_hook_context_save(ModHookContext* out)
{
    if (out) *out = ModHookContext{};
}
void mod_hook_context_restore(const ModHookContext*) {}
bool mod_hook_active() { return false; }

int mod_host_gates_present = 0;
ModHookInertCalls mod_hook_inert = {};

namespace {
const ModWidescreenServices* s_widescreen_services = nullptr;
}

void mod_hook_inert_reset()
{
    mod_host_gates_present = 0;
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

int mod_hook_run_host_gate(CpuContext* ctx, uint32_t address)
{
    ++mod_hook_inert.host_gate_calls;
    mod_hook_inert.last_host_gate_address = address;
    return mod_hook_inert.run_host_gate ? mod_hook_inert.run_host_gate(ctx, address) : 0;
}

void mod_hook_run_instruction_hooks(CpuContext* ctx, uint32_t pc, uint32_t insn)
{
    mod_hook_inert.instruction_hook_calls++;
    mod_hook_inert.last_pc = pc;
    mod_hook_inert.last_insn = insn;
    if (mod_hook_inert.on_instruction) mod_hook_inert.on_instruction(ctx, pc, insn);
}

uint32_t mod_function_hook_count = 0;
uint32_t mod_instruction_hook_count = 0;
bool mod_hook_run_function_hooks(CpuContext*, uint32_t) { return false; }
int mod_writes_blocked() { return 0; }

// ---- Start-up: no plug-in to start; the GTE projection records are emptied all the same,
// as a start does ----
void mods_start_plugins() { gte_projection_records_clear(); }

// ---- Mod-owned values: without mod packages no mod ever selects one ----
void mod_controller_source_clear() {}
void mod_pad_transform_clear() {}
int32_t mod_policy_resolution_lines() { return 0; }
void mod_policy_clear_resolution_lines() {}
void mod_widescreen_request_set(int32_t) {}
bool mods_plugins_active() { return false; }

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
    uint64_t stamp;  // no VBlank count without the mod runtime: 0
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
            return;
        }
    }
    if (g_counter_count == k_counter_capacity) {
        g_counters_overflow += amount;
        return;
    }
    g_counters[g_counter_count++] = {name, amount, 0};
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

uint8_t mod_guest_read8(uint32_t address) { return bus_read8(address); }
