// The table through which the diagnostics read the state of the running machine (cycle,
// execution cells, interrupt registers, guest memory, the CPU registers) and reach the bus and
// the scheduler. Every recorder and report reads through it, so that a test can stand in for
// the machine by replacing single slots. Bring-up installs the machine's own functions
// (app/floor_tables_diag.cpp) before anything records; from then on every slot points at a
// function. Reads may come from any thread, a fault handler included, unless a slot says
// otherwise.
#pragma once

#include <cstdint>

// Register numbers of the cpu_register slot beyond r0..r31.
enum : uint32_t {
    k_diag_reg_pc = 32,
    k_diag_reg_hi = 33,
    k_diag_reg_lo = 34,
    k_diag_reg_sr = 35,     // COP0 12
    k_diag_reg_cause = 36,  // COP0 13
    k_diag_reg_epc = 37,    // COP0 14
};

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
    // A register of the CPU context published with trace_set_cpu_context: r0..r31, then the
    // k_diag_reg_* numbers; 0 without a context or for another number.
    uint32_t (*cpu_register)(uint32_t index);
    // The scheduler's periodic slot: callback(cycle, periods) every `period` cycles from now
    // on (the checkpoint ring's sampling). Emulation thread.
    void (*set_periodic)(uint32_t period, void (*callback)(uint64_t cycle, uint32_t periods));
    // A store watcher of the diagnostics was armed or disarmed (the card write log, the thread
    // ring): the bus recomputes the gate of its store path. Emulation thread.
    void (*store_watchers_changed)();
};

// The live table.
extern DiagProbes diag_probes;
// Bring-up: the machine's own probes (copied), which also become the live table.
void diag_probes_install(const DiagProbes* machine);
// Puts every slot back to the installed machine probes.
void diag_probes_reset();

// The registers of the CPU context published with trace_set_cpu_context, read through the
// cpu_register slot. Without a context: false, and every field 0.
struct DiagCpuRegisters {
    uint32_t gpr[32];
    uint32_t pc, hi, lo, sr, cause, epc;
};
bool diag_read_cpu_registers(DiagCpuRegisters* out);
