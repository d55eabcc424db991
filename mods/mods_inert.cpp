// What no mod runtime part owns yet: the entry hook of the widescreen engine is recorded for
// tests (mods_inert.h) but never run, the widescreen services are kept for whoever asks, and no
// mod ever requests a widescreen mode.
#include "mods/mods.h"
#include "mods/mods_inert.h"

ModHookInertCalls mod_hook_inert = {};

namespace {
const ModWidescreenServices* s_widescreen_services = nullptr;
}  // namespace

void mod_hook_inert_reset()
{
    mod_hook_inert = ModHookInertCalls{};
    s_widescreen_services = nullptr;
}

void mod_widescreen_services_install(const ModWidescreenServices* services) { s_widescreen_services = services; }
const ModWidescreenServices* mod_widescreen_services() { return s_widescreen_services; }

int32_t mod_hook_set_entry_hook(void (*hook)(CpuContext* ctx), const uint32_t* functions, int32_t count)
{
    mod_hook_inert.entry_hook = hook;
    mod_hook_inert.entry_hook_count = count > 0 ? count : 0;
    for (int32_t i = 0; i < count && i < 16; i++) mod_hook_inert.entry_hook_functions[i] = functions[i];
    return 0;
}

// ---- Mod-owned values: no mod of this title selects one ----
void mod_widescreen_request_set(int32_t) {}
