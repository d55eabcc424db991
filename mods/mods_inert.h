// Answers of the parts of the mod runtime still inert (mods_inert.cpp). Every answer defaults
// to "no plug-in"; tests of the callers set them and read the recorded calls.
#pragma once

#include <cstdint>

// Calls of the inert instruction-hook runner, recorded for tests; on_instruction (when set)
// sees each call with the context as it is before the instruction. Host call gates: a test
// sets mod_host_gates_present and run_host_gate, then reads the gate calls.
struct CpuContext;
struct ModHookInertCalls {
    uint32_t instruction_hook_calls;
    uint32_t last_pc;
    uint32_t last_insn;
    void (*on_instruction)(CpuContext* ctx, uint32_t pc, uint32_t insn);
    int (*run_host_gate)(CpuContext* ctx, uint32_t address);  // null answers 0
    uint32_t host_gate_calls;
    uint32_t last_host_gate_address;
    // mod_hook_set_entry_hook: the last hook handed over and its functions (the first 16 kept).
    void (*entry_hook)(CpuContext* ctx);
    uint32_t entry_hook_functions[16];
    int32_t entry_hook_count;
};
extern ModHookInertCalls mod_hook_inert;

// No gate registered, no answers, no recorded calls, no widescreen services installed.
void mod_hook_inert_reset();

// Texture banks of the inert runtime: none, unless a test sets `lookup` (counted calls).
struct ModBankInertAnswers {
    bool (*lookup)(uint32_t id, const uint16_t** pixels, int32_t* width, int32_t* height);
    uint32_t lookups;
};
extern ModBankInertAnswers mod_bank_inert;
