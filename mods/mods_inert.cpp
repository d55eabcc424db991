// The part of the mod runtime not built yet: the hook runtime.
// No plug-in ever runs, so every hook answers "nothing to do"; the hook and texture-bank
// answers can be set by tests (mods_inert.h).
#include "mods/mods.h"
#include "mods/mods_inert.h"
#include "assets/assets.h"
#include "core/bus.h"
#include "mods/mod_extensions.h"
#include "mods/mods_state.h"
#include "present/gte_projection.h"
#include "state/state.h"

// No VBlank callback runs without the hook runtime; the VBlank is counted all the same (the
// counters' frame stamp).
void mod_run_vblank_callbacks() { ++mod_vblank_count; }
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

// ---- Start-up: what plug-ins may have set goes back to neutral, then every plug-in of the
// plan runs its apply callback once with itself current. Hooks are not run by this stand-in,
// so no hook table is built.
void mods_start_plugins()
{
    using namespace KorvinaleV4;
    gte_projection_records_clear();
    bus_set_8mb_ram(false);
    hd_close_pack();
    ModsState& s = mods_state();
    if (!s.mods_loaded || !s.active_plan.valid) return;
    mod_disc_layout_clear();
    s.disc_layout_open = true;
    for (const ModPlanPlugin& plugin : s.active_plan.plugins) {
        const ModPlanPlugin* plugin_before = s.current_plugin;
        CpuContext* cpu_before = s.current_cpu;
        const bool return_before = s.hook_return_requested;
        s.current_plugin = &plugin;
        s.current_cpu = nullptr;
        s.hook_return_requested = false;
        builtin_ext_call_apply(plugin);
        s.current_plugin = plugin_before;
        s.current_cpu = cpu_before;
        s.hook_return_requested = return_before;
    }
    s.disc_layout_open = false;
}

// ---- Mod-owned values: without mod packages no mod ever selects one ----
void mod_widescreen_request_set(int32_t) {}
bool mods_plugins_active() { return false; }
