// The hook runtime: starts the plug-ins of the active plan and runs their code inside guest
// execution. mods_start_plugins turns the hooks the plug-ins' extensions registered into three
// sorted tables (function hooks, host call gates, instruction hooks); the dispatcher, the BIOS
// run loop and the interpreter test a plain counter before calling in, so a run without
// plug-ins pays one comparison per dispatch or instruction. While plug-in code runs, the hook
// context names the plug-in and the CPU context it may touch. In the netplay sandbox (mods
// kept for this player's own view) only the before hooks of host_output plug-ins run, on a
// copy of the context whose reads have no side effects and whose writes are dropped. Game
// filters are function hooks registered by host code; they run after the plug-ins' hooks,
// only during netplay or when PSX_GAME_FILTER_OFFLINE_PROBE is "1". Emulation thread only.
#include "mods/mod_hooks.h"

#include "assets/assets.h"
#include "core/bus.h"
#include "core/store_gate.h"
#include "core/cpu_context.h"
#include "core/timing.h"
#include "diag/diag_rings.h"
#include "geometry/ws_engine.h"
#include "mods/mod_extensions.h"
#include "mods/mods.h"
#include "mods/mods_state.h"
#include "mods/netplay_links.h"
#include "platform/env.h"
#include "present/gte_projection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace KorvinaleV4;


namespace {

struct FunctionEntry {
    uint32_t address;  // physical
    ModHookCallback before;
    ModReplaceCallback replace;
    const ModPlanPlugin* plugin;
};
struct GateEntry {
    uint32_t address;
    ModHookCallback callback;
    const ModPlanPlugin* plugin;
};
struct InstructionEntry {
    uint32_t address;
    uint32_t expected_word;
    ModHookCallback callback;
    const ModPlanPlugin* plugin;
};
struct FilterEntry {
    uint32_t address;
    ModHookCallback before;
    ModReplaceCallback replace;
};

// Built on first use, freed at exit with the process's static objects.
struct HookTables {
    std::vector<FunctionEntry> functions;
    std::vector<GateEntry> gates;
    std::vector<InstructionEntry> instructions;
    std::vector<FilterEntry> filters;
};
HookTables& tables()
{
    static HookTables t;
    return t;
}

constexpr uint32_t k_physical = 0x1FFFFFFFu;
// Launch phases (diag/launch_timings.cpp names them).
constexpr uint32_t k_phase_plugin_activation = 13;
constexpr uint32_t k_phase_plugin_callback = 14;

// The three fields a runner puts back; hook_depth and sandbox_depth are counted explicitly.
struct SavedContext {
    const ModPlanPlugin* plugin;
    CpuContext* cpu;
    bool return_requested;
};
SavedContext enter(ModsState& s, const ModPlanPlugin* plugin, CpuContext* cpu)
{
    const SavedContext saved{s.current_plugin, s.current_cpu, s.hook_return_requested};
    s.current_plugin = plugin;
    s.current_cpu = cpu;
    s.hook_return_requested = false;
    return saved;
}
void leave(ModsState& s, const SavedContext& saved)
{
    s.current_plugin = saved.plugin;
    s.current_cpu = saved.cpu;
    s.hook_return_requested = saved.return_requested;
}

// The sandbox applies outside render passes only: a local-view pass rolls the machine back.
bool sandboxed(const ModsState& s) { return s.netplay_sandbox && !render_pass_active(); }

template <typename T>
typename std::vector<T>::const_iterator first_at(const std::vector<T>& table, uint32_t physical)
{
    return std::lower_bound(table.begin(), table.end(), physical,
                            [](const T& e, uint32_t a) { return e.address < a; });
}

template <typename T>
void sort_by_address(std::vector<T>& table)
{
    std::stable_sort(table.begin(), table.end(), [](const T& a, const T& b) { return a.address < b.address; });
}

void count_update()
{
    const HookTables& t = tables();
    mod_function_hook_count = uint32_t(t.functions.size() + t.filters.size());
}

void sandbox_write32(uint32_t, uint32_t) {}
void sandbox_write16(uint32_t, uint16_t) {}
void sandbox_write8(uint32_t, uint8_t) {}

// The launch phase of one plug-in's apply callback: its package and feature as labels.
void label(char (&out)[64], const std::string& text, uint32_t* truncated)
{
    const size_t n = std::min<size_t>(text.size(), sizeof out - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    if (text.size() > n) *truncated = 1;
}

bool offline_probe()
{
    static const bool on = [] {
        const char* v = platform_env_get("PSX_GAME_FILTER_OFFLINE_PROBE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

}  // namespace

// ---- Tables ----

void mod_hook_count_update() { count_update(); }

void mod_hook_tables_clear()
{
    HookTables& t = tables();
    t.functions.clear();
    t.gates.clear();
    t.instructions.clear();
    mod_host_gates_present = 0;
    mod_instruction_hook_count = 0;
    count_update();
}

static void build_tables(const ModPlan& plan)
{
    HookTables& t = tables();
    for (const ModPlanPlugin& plugin : plan.plugins)
        for (const ModFunctionHook& h : builtin_ext_function_hooks(plugin))
            t.functions.push_back({h.address & k_physical, h.before, h.replace, &plugin});
    sort_by_address(t.functions);
    count_update();
    for (const ModPlanPlugin& plugin : plan.plugins)
        for (const ModHostCallGate& g : builtin_ext_host_gates(plugin))
            t.gates.push_back({g.address & k_physical, g.callback, &plugin});
    sort_by_address(t.gates);
    mod_host_gates_present = int(t.gates.size());
    for (const ModPlanPlugin& plugin : plan.plugins)
        for (const ModInstructionHook& h : builtin_ext_instruction_hooks(plugin))
            t.instructions.push_back({h.address & k_physical, h.expected_word, h.callback, &plugin});
    sort_by_address(t.instructions);
    mod_instruction_hook_count = uint32_t(t.instructions.size());
}

void mods_start_plugins()
{
    LaunchTimingScope activation;
    launch_timing_begin(&activation, k_phase_plugin_activation);
    // What plug-ins may have set goes back to neutral before they choose again.
    gte_projection_records_clear();
    ws_set_mod_override(nullptr);
    bus_use_2mb_ram();
    hd_close_pack();

    ModsState& s = mods_state();
    if (s.mods_loaded && s.active_plan.valid) {
        mod_disc_layout_clear();
        s.extra_track_start = 0;
        s.disc_layout_open = true;
        for (const ModPlanPlugin& plugin : s.active_plan.plugins) {
            LaunchTimingScope scope;
            launch_timing_begin(&scope, k_phase_plugin_callback);
            label(scope.record.package, plugin.package, &scope.record.labels_truncated);
            label(scope.record.feature, plugin.feature, &scope.record.labels_truncated);
            const SavedContext saved = enter(s, &plugin, nullptr);
            builtin_ext_call_apply(plugin);
            leave(s, saved);
            scope.record.ok = 1;
            launch_timing_commit(&scope);
        }
        s.disc_layout_open = false;
        mod_hook_tables_clear();
        if (s.mods_loaded && s.active_plan.valid) build_tables(s.active_plan);
    }
    activation.record.ok = 1;
    launch_timing_commit(&activation);
}

bool mods_plugins_active()
{
    const ModsState& s = mods_state();
    return s.mods_loaded && s.active_plan.valid && !s.active_plan.plugins.empty();
}

bool mods_plan_has_packages()
{
    const ModsState& s = mods_state();
    return s.mods_loaded && s.active_plan.valid && !s.active_plan.packages.empty();
}

// ---- Runners ----

bool mod_hook_run_function_hooks(CpuContext* ctx, uint32_t address)
{
    if (!ctx || mod_function_hook_count == 0) return false;
    ModsState& s = mods_state();
    const uint32_t p = address & k_physical;
    const std::vector<FunctionEntry>& table = tables().functions;
    if (!sandboxed(s)) {
        for (auto it = first_at(table, p); it != table.end() && it->address == p; ++it) {
            const FunctionEntry e = *it;  // a callback may not change the table, but stay safe
            const SavedContext saved = enter(s, e.plugin, ctx);
            ++s.hook_depth;
            if (e.before) {
                e.before(ctx, address);
                if (s.hook_return_requested) {
                    --s.hook_depth;
                    ctx->pc = ctx->gpr[31];
                    leave(s, saved);
                    return true;
                }
            }
            const int handled = e.replace ? e.replace(ctx, address) : 0;
            --s.hook_depth;
            if (handled) {
                ctx->pc = ctx->gpr[31];
                leave(s, saved);
                return true;
            }
            leave(s, saved);
        }
        return mod_game_filters_run(ctx, address) != 0;
    }
    for (auto it = first_at(table, p); it != table.end() && it->address == p; ++it) {
        if (!it->plugin || !it->plugin->host_output || !it->before) continue;
        CpuContext copy = *ctx;
        copy.read32 = mod_sandbox_read32;
        copy.write32 = sandbox_write32;
        copy.read16 = mod_sandbox_read16;
        copy.write16 = sandbox_write16;
        copy.read8 = mod_sandbox_read8;
        copy.write8 = sandbox_write8;
        const SavedContext saved = enter(s, it->plugin, &copy);
        ++s.sandbox_depth;
        bus_store_gate_hold();  // the copy's stores go to its own callbacks
        it->before(&copy, address);
        bus_store_gate_release();
        --s.sandbox_depth;
        leave(s, saved);
    }
    return mod_game_filters_run(ctx, address) != 0;
}

int mod_hook_run_host_gate(CpuContext* ctx, uint32_t address)
{
    if (address > 0xBFFFFFFFu || !ctx || mod_host_gates_present == 0) return 0;
    ModsState& s = mods_state();
    if (sandboxed(s)) return 0;
    const std::vector<GateEntry>& table = tables().gates;
    const uint32_t p = address & k_physical;
    const auto it = first_at(table, p);
    if (it == table.end() || it->address != p) return 0;
    const SavedContext saved = enter(s, it->plugin, ctx);
    it->callback(ctx, address);
    ctx->pc = ctx->gpr[31];
    leave(s, saved);
    return 1;
}

void mod_hook_run_instruction_hooks(CpuContext* ctx, uint32_t pc, uint32_t insn)
{
    if (pc > 0xBFFFFFFFu || !ctx || mod_instruction_hook_count == 0) return;
    ModsState& s = mods_state();
    if (sandboxed(s)) return;
    const std::vector<InstructionEntry>& table = tables().instructions;
    const uint32_t p = pc & k_physical;
    for (auto it = first_at(table, p); it != table.end() && it->address == p; ++it) {
        // The code may have been overwritten since the hook was written for it.
        if (it->expected_word != insn || mod_guest_read32(pc) != insn) continue;
        const SavedContext saved = enter(s, it->plugin, nullptr);
        const uint32_t before = ctx->pc;
        it->callback(ctx, pc);
        if (ctx->pc != before) {
            std::fprintf(stderr, "korvinale: an instruction hook at %08X changed the PC; stopping\n", pc);
            std::abort();
        }
        ctx->gpr[0] = 0;
        leave(s, saved);
    }
}

int mod_hook_request_return(CpuContext* ctx)
{
    ModsState& s = mods_state();
    if (s.sandbox_depth > 0 && s.netplay_sandbox) return 0;
    if (!ctx || ctx != s.current_cpu || !s.current_plugin) return 0;
    s.hook_return_requested = true;
    return 1;
}

void mod_run_vblank_callbacks()
{
    ++mod_vblank_count;
    ModsState& s = mods_state();
    if (!s.mods_loaded || !s.active_plan.valid || s.active_plan.plugins.empty() || s.netplay_sandbox) return;
    for (const ModPlanPlugin& plugin : s.active_plan.plugins) {
        const SavedContext saved = enter(s, &plugin, nullptr);
        builtin_ext_call_vblank(plugin);
        leave(s, saved);
    }
}

// ---- Game filters ----

int mod_game_filter_add(uint32_t address, ModHookCallback before, ModReplaceCallback replace)
{
    if (address == 0 || (!before && !replace)) return 0;
    std::vector<FilterEntry>& table = tables().filters;
    const uint32_t p = address & k_physical;
    for (const FilterEntry& e : table)
        if (e.address == p && e.before == before && e.replace == replace) return 1;
    table.push_back({p, before, replace});
    sort_by_address(table);
    count_update();
    return 1;
}

int mod_game_filter_before(uint32_t address, ModHookCallback before)
{
    return before ? mod_game_filter_add(address, before, nullptr) : 0;
}

int mod_game_filter_replace(uint32_t address, ModReplaceCallback replace)
{
    return replace ? mod_game_filter_add(address, nullptr, replace) : 0;
}

int mod_game_filters_run(CpuContext* ctx, uint32_t address)
{
    const std::vector<FilterEntry>& table = tables().filters;
    if (table.empty()) return 0;
    if (!mod_netplay_session_active() && !offline_probe()) return 0;
    const uint32_t p = address & k_physical;
    // A filter may add filters (mod_game_filter_add sorts the table): the ones at this address
    // are taken first, and a filter added meanwhile runs from the next call on.
    auto it = first_at(table, p);
    if (it == table.end() || it->address != p) return 0;
    std::vector<FilterEntry> due;
    for (; it != table.end() && it->address == p; ++it) due.push_back(*it);
    for (const FilterEntry& e : due) {
        if (e.before) e.before(ctx, address);
        if (e.replace && e.replace(ctx, address)) {
            ctx->pc = ctx->gpr[31];
            return 1;
        }
    }
    return 0;
}

// ---- Hook context ----

bool mod_hook_active() { return mods_state().hook_depth != 0; }

void mod_hook_context_save(ModHookContext* out)
{
    if (!out) return;
    const ModsState& s = mods_state();
    out->hook_depth = s.hook_depth;
    out->current_plugin = s.current_plugin;
    out->current_cpu = s.current_cpu;
    out->hook_return_requested = s.hook_return_requested;
}

void mod_hook_context_restore(const ModHookContext* saved)
{
    if (!saved) return;
    ModsState& s = mods_state();
    s.hook_depth = saved->hook_depth;
    s.current_plugin = saved->current_plugin;
    s.current_cpu = saved->current_cpu;
    s.hook_return_requested = saved->hook_return_requested ? true : false;
}

// ---- Sandbox reads: the side-effect-free peek of RAM, scratchpad and BIOS ROM ----

static uint32_t sandbox_peek_word(uint32_t address)
{
    uint32_t word = 0;
    return bus_peek32(address & ~3u, &word) ? word : 0;
}

uint32_t mod_sandbox_read32(uint32_t address) { return sandbox_peek_word(address); }
uint16_t mod_sandbox_read16(uint32_t address) { return uint16_t(sandbox_peek_word(address) >> (8 * (address & 2))); }
uint8_t mod_sandbox_read8(uint32_t address) { return uint8_t(sandbox_peek_word(address) >> (8 * (address & 3))); }
