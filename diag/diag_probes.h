// The table through which the diagnostics read the state of the running machine (cycle,
// execution cells, interrupt registers, guest memory). Every recorder and report reads
// through it, so that a test can stand in for the machine by replacing single slots.
#pragma once

#include <cstdint>

struct DiagProbes {
    uint64_t (*timing_now)();             // current guest cycle
    uint64_t (*timing_cycle_counter)();   // cycle counter without the cycles batched but not applied
    uint64_t (*host_frame_count)();       // guest frames since start
    uint32_t (*last_store_pc)();          // PC of the latest guest store
    uint32_t (*last_func_addr)();         // function most recently entered through dispatch
    uint32_t (*overlay_inprogress_pc)();  // native overlay function executing, 0 when none
    uint32_t (*istat)();                  // interrupt controller I_STAT
    uint32_t (*imask)();                  // interrupt controller I_MASK
    int (*interp_active)();               // non-zero while the interpreter runs guest code
    int (*irq_in_handler)();              // non-zero inside a guest interrupt handler
    uint32_t (*cpu_static_func)();        // translated function executing (physical)
    uint32_t (*cpu_exec_phase)();         // execution phase 0..4
    int (*exec_dispatch_depth)();         // nesting depth of guest dispatch
    uint8_t* (*ram_base)();               // guest RAM, null when none
    uint32_t (*ram_size)();               // guest RAM size in bytes
    uint32_t (*ram_mask)();               // guest RAM mirror mask
    uint8_t* (*scratchpad_base)();        // 1 KiB scratchpad, null when none
    int (*mixed_depth)();                 // nesting depth of mixed interpreted/translated frames
    void (*mixed_depth_reset)();          // sets that depth to 0 (the probe, at each new frame)
};

// The live table; slots always point at a function.
extern DiagProbes diag_probes;
// Puts every slot back to the machine's own functions.
void diag_probes_reset();
