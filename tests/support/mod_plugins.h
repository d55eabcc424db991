// Plug-ins of a test plan: installs a valid active plan whose plug-ins name the given built-in
// extension ids (registered by the test) and starts them as start-up does, so the hook runtime
// builds its tables from them; and takes them away again.
#pragma once

#include <string>
#include <vector>

struct TestPlugin {
    std::string extension;
    bool host_output = false;
};

// mods_loaded set, a valid plan with one plug-in per entry (package "pkg", feature "feat<i>"),
// then mods_start_plugins.
void test_mod_plugins_start(const std::vector<TestPlugin>& plugins);
// No plan, empty hook tables, no sandbox, an empty hook context, mods_loaded cleared.
void test_mod_plugins_stop();
