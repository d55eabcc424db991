// The guest machine of tests/guestrun run two ways for the module tests: by the interpreter
// harness (the reference), and through run_guest_scheduler with a BIOS backend active and no
// translated game code (the program runs in the interpreter, the BIOS in the backend).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BiosModule;
struct GenCodeTree;

// What a run leaves that the guest programs' expectations look at.
struct ModuleRunOutcome {
    bool finished = false;               // the BIOS wrote its FINISHED marker
    std::string error;                   // why a run could not start or finish
    std::string tty;
    std::vector<uint32_t> results;       // the result block
    std::vector<uint32_t> kernel_state;  // the kernel state words
    uint32_t vram_crc = 0;               // CRC-32 of VRAM at the end
    uint64_t static_hits = 0;            // BIOS table hits during the run
    std::vector<std::string> trace;      // recorded bus operations, "R4 ADDRESS=VALUE" (W for writes)
};

// The interpreter harness's run of program (a file of the guest build folder) on rom.
ModuleRunOutcome module_machine_interpreted(const std::string& rom, const std::string& program);
// The same program through run_guest_scheduler with backend active.
ModuleRunOutcome module_machine_scheduled(const std::string& rom, const std::string& program,
                                          const BiosModule* backend);
// The same scheduled run with tree installed (null: the build's own) and every bus access
// recorded as lockstep records a native run; the outcome's trace holds the first operations.
ModuleRunOutcome module_machine_recorded(const std::string& rom, const std::string& program,
                                         const BiosModule* backend, const GenCodeTree* tree);
