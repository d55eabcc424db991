// The demo build's built-in extension "demo.probe", which the demo-probe package made by
// demo/mkmod.py switches on. It takes part in the demo through every kind of guest hook and
// counts what it saw with the mod counters, which the headless run prints at its end:
//   probe.apply        its apply callback ran at start-up;
//   probe.vblank       guest VBlanks (its VBlank callback);
//   probe.before       entries of frame_setup (a before hook), the first of which calls the
//                      host call gate at 0x8F000000 as a guest function (mod_call_guest);
//   probe.gate         runs of that gate: it returns the sum of its four arguments;
//   probe.call_kept    guest calls that returned the gate's sum with every register kept;
//   probe.replace      lines of text the replace hook on text() took: the main screen's
//                      heading at (8, 8) is not drawn, every other line is;
//   probe.instruction  runs of the instruction hook on frame_setup's second instruction.
// The hooked addresses come from the built demo (demo/mksyms.py).
#include "demo_probe_syms.h"

#include "core/cpu_context.h"
#include "mods/mod_extensions.h"
#include "mods/mod_host_services.h"
#include "mods/mods.h"

#include <cstring>

namespace {

constexpr char k_id[] = "demo.probe";
constexpr uint32_t k_gate = 0x8F000000u;

void on_apply() { mod_counter_add("probe.apply", 1); }
void on_vblank() { mod_counter_add("probe.vblank", 1); }

void on_gate(CpuContext* ctx, uint32_t)
{
    mod_counter_add("probe.gate", 1);
    ctx->gpr[2] = ctx->gpr[4] + ctx->gpr[5] + ctx->gpr[6] + ctx->gpr[7];
}

void before_frame_setup(CpuContext* ctx, uint32_t address)
{
    static bool called = false;
    mod_counter_add("probe.before", 1);
    if (called) return;
    called = true;
    uint32_t kept[35];
    std::memcpy(kept, ctx->gpr, sizeof ctx->gpr);
    kept[32] = ctx->pc;
    kept[33] = ctx->hi;
    kept[34] = ctx->lo;
    const uint32_t sum = mod_call_guest(ctx, k_gate, address, 1, 20, 300, 4000);
    const bool same = std::memcmp(kept, ctx->gpr, sizeof ctx->gpr) == 0 && kept[32] == ctx->pc &&
                      kept[33] == ctx->hi && kept[34] == ctx->lo;
    if (sum == 4321 && same) mod_counter_add("probe.call_kept", 1);
}

int replace_heading(CpuContext* ctx, uint32_t)
{
    if (ctx->gpr[4] != 8 || ctx->gpr[5] != 8) return 0;
    mod_counter_add("probe.replace", 1);
    return 1;
}

void on_instruction(CpuContext*, uint32_t) { mod_counter_add("probe.instruction", 1); }

__attribute__((constructor)) void register_probe()
{
    mod_register_apply(k_id, on_apply);
    mod_register_vblank(k_id, on_vblank);
    mod_register_host_gate(k_id, k_gate, on_gate);
    mod_register_function_before(k_id, DEMO_FRAME_SETUP, before_frame_setup);
    mod_register_function_replace(k_id, DEMO_TEXT, replace_heading);
    mod_register_instruction_hook(k_id, DEMO_FRAME_SETUP + 4, DEMO_FRAME_SETUP_WORD1, on_instruction);
}

}  // namespace
