/*
 * Fills in an active plan by hand in the shared mods state and starts its plug-ins; stopping
 * clears the plan again, together with the sandbox and hook context that a run may have changed.
 */
#include "tests/support/mod_plugins.h"

#include "mods/mod_hooks.h"
#include "mods/mods.h"
#include "mods/mods_state.h"

using namespace KorvinaleV4;

void test_mod_plugins_start(const std::vector<TestPlugin>& plugins)
{
    ModsState& s = mods_state();
    s.active_plan = ModPlan{};
    s.active_plan.valid = true;
    s.active_plan.fingerprint = std::string(64, 'e');
    for (size_t i = 0; i < plugins.size(); ++i) {
        ModPlanPlugin p;
        p.id = plugins[i].extension;
        p.package = "pkg";
        // The index keeps the features apart under one package: two entries give feat0 and feat1.
        p.feature = "feat" + std::to_string(i);
        p.host_output = plugins[i].host_output;
        s.active_plan.plugins.push_back(p);
    }
    s.mods_loaded = true;
    mods_start_plugins();
}

void test_mod_plugins_stop()
{
    ModsState& s = mods_state();
    mod_hook_tables_clear();
    s.active_plan = ModPlan{};
    s.mods_loaded = false;
    s.netplay_sandbox = false;
    const ModHookContext empty{};
    mod_hook_context_restore(&empty);
    s.sandbox_depth = 0;
}
