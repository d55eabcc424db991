// Answers of the inert mod runtime (mods_inert.cpp) until the real one lands. Every answer
// defaults to "no active plan"; tests of the callers set them and read the recorded calls.
#pragma once

#include <cstdint>

struct ModDiscInertAnswers {
    uint32_t extra_track_start;     // mod_disc_extra_track_start
    uint32_t appended_end;          // end LBA of appended data; mod_disc_lead_out answers the larger
    int track_count;                // mod_disc_track_count
    uint32_t track_starts[100];     // mod_disc_track_start by index (0 = layout lead-out)
    const char* private_disc;       // mods_private_disc's path (null: none)
    // Disc file reads: the image they open (null: the disc start-up resolved the plan for),
    // and the plan identity (null: no plan in force, "").
    const char* disc_path;
    const char* plan_identity;
    uint32_t file_reads;            // recorded mod_disc_read_file calls
    // Optional behaviours; null answers 0.
    int (*read_extent_sector)(uint32_t lba, int32_t raw, uint8_t* buffer, uint32_t length);
    int (*read_added_track)(uint32_t lba, uint8_t* buffer, uint32_t length, uint32_t* mapped_lba);
    // Recorded calls.
    uint32_t post_read_calls;
    uint32_t last_post_read_lba;
    int32_t last_post_read_raw;
    uint32_t last_post_read_length;
};

extern ModDiscInertAnswers mod_disc_inert;

// Back to "no active plan" with no recorded calls.
void mod_disc_inert_reset();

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
