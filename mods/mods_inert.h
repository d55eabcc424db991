// What the parts of the mod runtime still inert (mods_inert.cpp) record for tests.
#pragma once

#include <cstdint>

// mod_hook_set_entry_hook: the last hook handed over and its functions (the first 16 kept).
struct CpuContext;
struct ModHookInertCalls {
    void (*entry_hook)(CpuContext* ctx);
    uint32_t entry_hook_functions[16];
    int32_t entry_hook_count;
};
extern ModHookInertCalls mod_hook_inert;

// No entry hook recorded, no widescreen services installed.
void mod_hook_inert_reset();
