// The built-in extension registry: per extension id, the callbacks and guest hooks that code
// compiled into the program registers (a mod package's [[plugin]] names an extension, it never
// brings code). Registrations run from static initialisers or tests on one thread; the plan's
// plug-ins refer to the entries by id. The hook lists are declarations only: the hook runtime
// turns them into its tables for the active plan.
#pragma once

#include "mods/mod_plan.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CpuContext;

namespace KorvinaleV4 {

using ModCallback = void (*)();
using ModHookCallback = void (*)(CpuContext* ctx, uint32_t address);
using ModReplaceCallback = int (*)(CpuContext* ctx, uint32_t address);

struct ModFunctionHook {
    uint32_t address = 0;  // as registered
    ModHookCallback before = nullptr;
    ModReplaceCallback replace = nullptr;
};

struct ModHostCallGate {
    uint32_t address = 0;  // physical, 0x0F000000..0x0FFFFFFF, a multiple of 4
    ModHookCallback callback = nullptr;
};

struct ModInstructionHook {
    uint32_t address = 0;  // physical RAM address below 0x00800000, a multiple of 4
    uint32_t expected_word = 0;
    ModHookCallback callback = nullptr;
};

struct BuiltinExtension {
    ModCallback state_restored = nullptr;
    ModCallback apply = nullptr;
    ModCallback vblank = nullptr;
    std::vector<ModFunctionHook> function_hooks;
    std::vector<ModHostCallGate> host_gates;
    std::vector<ModInstructionHook> instruction_hooks;
};

// 1..96 characters of a-z, 0-9, '-', '.', '_', neither first nor last '.'.
bool builtin_ext_valid_id(const std::string& id);
// The id's entry, created empty when missing.
BuiltinExtension& builtin_ext_entry(const std::string& id);

bool builtin_ext_register_apply(const std::string& id, ModCallback callback);
bool builtin_ext_register_vblank(const std::string& id, ModCallback callback);
bool builtin_ext_register_state_restored(const std::string& id, ModCallback callback);
bool builtin_ext_add_function_before(const std::string& id, uint32_t address, ModHookCallback callback);
bool builtin_ext_add_function_replace(const std::string& id, uint32_t address, ModReplaceCallback callback);
bool builtin_ext_add_host_gate(const std::string& id, uint32_t address, ModHookCallback callback);
bool builtin_ext_add_instruction_hook(const std::string& id, uint32_t address, uint32_t expected_word,
                                      ModHookCallback callback);

std::vector<ModFunctionHook> builtin_ext_function_hooks(const ModPlanPlugin& plugin);
std::vector<ModHostCallGate> builtin_ext_host_gates(const ModPlanPlugin& plugin);
std::vector<ModInstructionHook> builtin_ext_instruction_hooks(const ModPlanPlugin& plugin);
void builtin_ext_call_apply(const ModPlanPlugin& plugin);
void builtin_ext_call_vblank(const ModPlanPlugin& plugin);
void builtin_ext_call_state_restored(const ModPlanPlugin& plugin);
void builtin_ext_registry_clear();

}  // namespace KorvinaleV4

// Entry points for extension code: the id as a NUL-terminated string; 1 registered, 0 refused.
extern "C" {
int mod_register_apply(const char* id, void (*callback)());
int mod_register_vblank(const char* id, void (*callback)());
int mod_register_state_restored(const char* id, void (*callback)());
int mod_register_function_before(const char* id, uint32_t address, void (*callback)(CpuContext*, uint32_t));
int mod_register_function_replace(const char* id, uint32_t address, int (*callback)(CpuContext*, uint32_t));
int mod_register_host_gate(const char* id, uint32_t address, void (*callback)(CpuContext*, uint32_t));
int mod_register_instruction_hook(const char* id, uint32_t address, uint32_t expected_word,
                                  void (*callback)(CpuContext*, uint32_t));
}
