// Writing the active plan's main executable patches into guest RAM: once, when guest execution
// first reaches the executable's entry point (the function-entry probe calls in at every
// dispatch), and again after every save-state load. The plan is applied whole or not at all:
// every guard byte is checked before anything is written, after a load too. A plan refused at
// the entry point stays refused for the run.
#include "mods/mods_state.h"

#include "core/bus.h"
#include "core/code_integrity.h"
#include "mods/mod_extensions.h"
#include "mods/mods.h"

#include <cstdio>
#include <map>
#include <string>

namespace KorvinaleV4 {

namespace {

void print_plan_line(FILE* stream, const char* format, const ModPlan& plan)
{
    std::fprintf(stream, format, plan.fingerprint.c_str());
    std::fflush(stream);
}

// The bytes the plan's main_exe patches write, by guest address (a later entry wins).
std::map<uint32_t, uint8_t> planned_bytes(const ModPlan& plan)
{
    std::map<uint32_t, uint8_t> planned;
    for (const ModPlanPatch& patch : plan.patches) {
        if (patch.target != MOD_TARGET_MAIN_EXE) continue;
        const uint32_t address = uint32_t(patch.address);
        if (patch.fields.empty()) {
            for (size_t i = 0; i < patch.replace.size(); ++i) planned[address + uint32_t(i)] = patch.replace[i];
        } else {
            for (const ModPlanPatchField& f : patch.fields)
                for (size_t j = 0; j < f.bytes.size(); ++j) planned[address + uint32_t(f.offset) + uint32_t(j)] = f.bytes[j];
        }
    }
    return planned;
}

// Whether every guard byte of the plan's main_exe patches is in guest RAM (or, with `planned`,
// the byte the plan writes there); false with the first other address in *at. Holds nothing
// with a destructor: the entry-point check runs on the guest path.
bool guard_holds(const ModPlan& plan, const std::map<uint32_t, uint8_t>* planned, uint32_t* at)
{
    for (const ModPlanPatch& patch : plan.patches) {
        if (patch.target != MOD_TARGET_MAIN_EXE) continue;
        for (size_t i = 0; i < patch.expected.size(); ++i) {
            const uint32_t a = uint32_t(patch.address) + uint32_t(i);
            const uint8_t b = bus_read8(a);
            if (b == patch.expected[i]) continue;
            if (planned) {
                const auto hit = planned->find(a);
                if (hit != planned->end() && hit->second == b) continue;
            }
            *at = a;
            return false;
        }
    }
    return true;
}

// What of the plan still changes the game without its executable patches: its disc patches
// and overlays (unless a disc guard already switched them off), its derived disc and its
// extensions, as a list for a message ("" when nothing).
std::string still_active(const ModsState& s)
{
    const ModPlan& plan = s.active_plan;
    bool disc = !plan.overlays.empty();
    for (const ModPlanPatch& patch : plan.patches) disc = disc || patch.target != MOD_TARGET_MAIN_EXE;
    std::string out;
    auto add = [&](bool on, const char* what) {
        if (!on) return;
        if (!out.empty()) out += ", ";
        out += what;
    };
    add(disc && !s.disc_patches_disabled, "disc patches");
    add(!plan.derived_discs.empty() && !s.derived_disc_path.empty(), "derived disc");
    add(!plan.plugins.empty(), "extensions");
    return out;
}

}  // namespace

void mod_plan_write_patch(const ModPlanPatch& patch)
{
    const uint32_t address = uint32_t(patch.address);
    if (patch.fields.empty()) {
        for (size_t i = 0; i < patch.replace.size(); ++i) bus_host_write8(address + uint32_t(i), patch.replace[i]);
        bus_note_ram_write(address & 0x1FFFFFFFu, uint32_t(patch.replace.size()));
        return;
    }
    for (const ModPlanPatchField& field : patch.fields) {
        const uint32_t at = address + uint32_t(field.offset);
        for (size_t j = 0; j < field.bytes.size(); ++j) bus_host_write8(at + uint32_t(j), field.bytes[j]);
        bus_note_ram_write(at & 0x1FFFFFFFu, uint32_t(field.bytes.size()));
    }
}

}  // namespace KorvinaleV4

using namespace KorvinaleV4;

void mod_plan_apply_at_boot(uint32_t pc)
{
    ModsState& s = mods_state();
    if (!s.mods_loaded || s.plan_applied || s.plan_refused || (pc & 0x1FFFFFFFu) != s.game_entry) return;
    const ModPlan& plan = s.active_plan;
    uint32_t at = 0;
    if (!guard_holds(plan, nullptr, &at)) {
        // Refused for the rest of the run: no state load writes it later either.
        s.plan_refused = true;
        const std::string still = still_active(s);
        std::fprintf(stderr, "korvinale: mod plan %s rejected at 0x%08X (expected-byte guard failed; %s)\n",
                     plan.fingerprint.c_str(), at,
                     still.empty() ? "booting unmodified" : ("executable patches not applied; still active: " + still).c_str());
        std::fflush(stderr);
        return;
    }
    s.plan_applied = true;
    if (plan.patches.empty()) return;
    for (const ModPlanPatch& patch : plan.patches)
        if (patch.target == MOD_TARGET_MAIN_EXE) mod_plan_write_patch(patch);
    print_plan_line(stdout, "korvinale: applied mod plan %s\n", plan);
}

void mod_plan_reapply_after_restore()
{
    ModsState& s = mods_state();
    if (!s.mods_loaded || !s.active_plan.valid || s.netplay_sandbox) return;
    const ModPlan& plan = s.active_plan;
    bool wrote = false;
    if (!s.plan_refused) {
        // The restored RAM must hold the executable the patches were made for (or already carry
        // them), also when they were applied before: a state saved before the executable loaded
        // holds other bytes there.
        uint32_t at = 0;
        const std::map<uint32_t, uint8_t> planned = planned_bytes(plan);
        if (!guard_holds(plan, &planned, &at)) {
            std::fprintf(stderr,
                         "korvinale: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                         "failed)\n",
                         plan.fingerprint.c_str(), at);
            std::fflush(stderr);
            s.plan_applied = false;  // waits for the entry point again
            return;
        }
        for (const ModPlanPatch& patch : plan.patches)
            if (patch.target == MOD_TARGET_MAIN_EXE) {
                mod_plan_write_patch(patch);
                wrote = true;
            }
        s.plan_applied = true;
    }
    for (const ModPlanPlugin& plugin : plan.plugins) {
        s.current_plugin = &plugin;
        builtin_ext_call_state_restored(plugin);
        s.current_plugin = nullptr;
    }
    if (wrote) print_plan_line(stdout, "korvinale: reapplied mod plan %s after savestate restore\n", plan);
}
