// A stand-in machine for diagnostics tests: each probe slot reads a field of g_fake, so a
// test sets the cycle, the execution cells and guest memory it needs.
#pragma once

#include <cstdint>
#include <vector>

#include "diag/diag_probes.h"

struct FakeMachine {
    uint64_t cycle = 0;
    uint64_t cycle_counter = 0;
    uint64_t frame = 0;
    uint32_t last_store_pc = 0;
    uint32_t last_func = 0;
    uint32_t overlay_pc = 0;
    uint32_t istat = 0;
    uint32_t imask = 0;
    int interp = 0;
    int in_handler = 0;
    uint32_t static_func = 0;
    uint32_t phase = 0;
    int dispatch_depth = 0;
    std::vector<uint8_t> ram;         // empty: no RAM
    uint32_t ram_mask = 0;
    std::vector<uint8_t> scratchpad;  // empty: no scratchpad
    int mixed_depth = 0;
    int mixed_depth_resets = 0;       // calls of the reset slot
};

extern FakeMachine g_fake;

// Points every probe slot at g_fake (reset to defaults); restores the machine's probes on
// destruction.
struct FakeMachineScope {
    FakeMachineScope();
    ~FakeMachineScope();
};
