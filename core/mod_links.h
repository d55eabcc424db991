// What the guest machine core calls of the mod runtime (mods/): the hook runners behind the
// gates of cpu_gates.h, the hook context that code switching guest execution saves and
// restores, the plan's entry-point step and the netplay sandbox's write block. Bring-up fills
// the table (app/floor_tables_core.cpp); every slot is called on the emulation thread and is
// never null once it has run.
#pragma once

#include <cstdint>

#include "core/floor_table.h"

struct CpuContext;

// What code that switches or rolls back guest execution saves and restores of the mod hook
// state: the hook nesting depth, the plug-in whose code runs, the CPU context handed to it and
// a before hook's return request. A zero-filled record is the empty context.
namespace KorvinaleV4 {
struct ModPlanPlugin;
}
struct ModHookContext {
    int32_t hook_depth;                                 // function-hook callbacks running (nested)
    const KorvinaleV4::ModPlanPlugin* current_plugin;  // null outside plug-in code
    CpuContext* current_cpu;                            // null outside hooks that get a context
    bool hook_return_requested;
};

struct CoreModLinks {
    // The dispatcher, while mod_function_hook_count is nonzero: runs the before and replace
    // hooks of a dispatched guest function; true when a replace hook took the call. The
    // native overlay hands this slot and the next to its code (overlay/overlay_runtime.cpp).
    bool (*run_function_hooks)(CpuContext* ctx, uint32_t pc);
    // The interpreter, while mod_instruction_hook_count is nonzero: the hooks of one
    // instruction.
    void (*run_instruction_hooks)(CpuContext* ctx, uint32_t pc, uint32_t insn);
    // Run loops and BIOS modules, while mod_host_gates_present is set: the host call gate at
    // the guest address; 1 when one ran (the PC field then holds the next PC).
    int (*run_host_gate)(CpuContext* ctx, uint32_t address);
    // True while a mod hook callback runs (no safe-point action then).
    bool (*hook_active)();
    // Interrupt delivery and the scheduler around a switch of guest execution, and a render
    // pass's checkpoint (present/render_pass.cpp).
    void (*hook_context_save)(ModHookContext* out);
    void (*hook_context_restore)(const ModHookContext* saved);
    // The boot probe at the game's entry point: applies the active plan.
    void (*plan_apply_at_boot)(uint32_t pc);
    // Non-zero while a sandboxed hook runs during netplay (the clock scale ignores guest
    // writes then; so does the presentation's value tracker, present/interp_track.cpp).
    int (*writes_blocked)();
};

// The live table (filled at bring-up).
extern CoreModLinks core_mod_links KORV_FLOOR_TABLE;
