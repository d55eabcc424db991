// The runtime links of a translated BIOS module library: the runtime state and entry points
// that its translated code and its inline cycle and load routines reach besides the ones in
// BiosModuleHostTable. A module library links nothing of the runtime; the loader hands it this
// table through the optional export "psx_bios_module_link" before its init export runs, and
// the module copies the pointers it keeps. The layout sizes let a module built against other
// headers refuse the table instead of misreading the state.
#pragma once

#include <cstdint>

struct CpuContext;
struct TimingCore;
struct BusRamView;
struct EnvSwitch;

constexpr uint32_t k_bios_module_links_version = 2;

struct BiosModuleRuntimeLinks {
    uint32_t size;            // sizeof(BiosModuleRuntimeLinks)
    uint32_t version;         // k_bios_module_links_version
    uint32_t context_size;    // sizeof(CpuContext)
    uint32_t timing_size;     // sizeof(TimingCore)
    uint32_t ram_view_size;   // sizeof(BusRamView)
    uint32_t env_switch_size; // sizeof(EnvSwitch)

    // State read and changed by translated code in place.
    TimingCore* timing;                 // the cycle counter, batch and mode flags
    BusRamView* ram_view;               // RAM fast path of loads
    int* lockstep_state;                // lockstep_engine_state (slow loads unless idle)
    int* datashard_armed;               // datashard_capture_armed (slow loads while set)
    EnvSwitch* load_delay_switch;       // PSX_LOAD_DELAY with its cached state
    uint32_t* store_pc;                 // cpu_store_pc
    uint32_t* current_function;         // cpu_current_function
    uint32_t* unwind_pending;           // guest_unwind_pending
    uint64_t* unwind_started;           // run-loop counters the host table does not carry
    uint64_t* unwind_matched;
    int* host_access_depth;             // lockstep_host_access_depth (reads that are no guest loads)

    // Entries of the translated-code protocol.
    void (*cpu_fetch_hook)(CpuContext* ctx, uint32_t pc);
    void (*cpu_branch_hook)(CpuContext* ctx, uint32_t target);
    void (*irq_check)(CpuContext* ctx);
    void (*irq_handler_return)();
    void (*cpu_rfe_hook)();
    int (*handle_syscall)(CpuContext* ctx);
    void (*fail_fast_unknown_dispatch)(CpuContext* ctx, uint32_t address, uint32_t canonical);
    void (*timing_run_due_events)();
    void (*timing_add_cycles)(uint32_t n);
    bool (*cpu_load_delay_enabled)();
    uint32_t (*cpu_load32_slow)(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask);
    uint32_t (*cpu_load16_slow)(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask);
    uint32_t (*cpu_load8)(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask);
    uint32_t (*cpu_load_lwc2)(CpuContext* ctx, uint32_t addr);
    uint32_t (*cpu_mult_cycles)(int32_t operand);
    uint32_t (*cpu_multu_cycles)(uint32_t operand);
    uint64_t (*cpu_muldiv_begin)(CpuContext* ctx, uint32_t cycles);
    void (*cpu_muldiv_wait)(CpuContext* ctx);
    void (*cpu_gte_wait)(CpuContext* ctx);
    void (*cpu_gte_wait_move)(CpuContext* ctx, uint8_t reg);
    uint32_t (*gte_read_data)(const CpuContext* ctx, uint32_t n);
    uint32_t (*gte_read_control)(const CpuContext* ctx, uint32_t n);
    void (*gte_write_data)(CpuContext* ctx, uint32_t n, uint32_t value);
    void (*gte_write_control)(CpuContext* ctx, uint32_t n, uint32_t value);
    void (*gte_command)(CpuContext* ctx, uint32_t cmd);
    void (*pgxp_on_alu)(CpuContext* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
    void (*pgxp_on_load)(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*pgxp_on_store)(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*pgxp_on_muldiv)(CpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b);
    void (*pgxp_on_cop2)(CpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address);
    void (*pgxp_on_swc2_sxy)(uint32_t address, uint32_t n);
};

#define BIOS_MODULE_EXPORT_LINK "psx_bios_module_link"
// 0 refuses the links (the module is not used).
typedef int (*BiosModuleLinkFn)(const BiosModuleRuntimeLinks* links);

// Fills the links with this runtime's state and entry points.
void bios_module_fill_runtime_links(BiosModuleRuntimeLinks* links);
