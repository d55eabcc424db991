// The native shard ABI: what a shard library exports and what it receives. A shard library
// translates guest code that the game loads into RAM; the runtime loads it, checks its
// exports against its manifest and hands it the services table before any of its functions
// runs. Shard sources include this header (korv_recompiler writes them); nothing else here
// pulls in runtime code.
#pragma once

#include <cstdint>

#include "core/bios_module_links.h"

struct CpuContext;
struct PgxpHookTable;
struct IrqQuietMemo;

// The value `overlay_abi` must return; it names the slot order of OverlayServices.
constexpr uint32_t k_overlay_abi_tag = 0x2001E;

// The runtime entry points a shard may call, in fixed slot order (52 pointer-sized slots).
// Slots 9, 10, 11, 43 and 46 hold the address of a datum. Slots whose service this build
// does not have stay null.
struct OverlayServices {
    void (*call_guest)(CpuContext* ctx, uint32_t address, uint32_t return_address);   // 0
    void (*irq_check)(CpuContext* ctx);                                                // 1
    void (*irq_check_return)(CpuContext* ctx, uint32_t return_address);               // 2
    void (*add_cycles)(uint32_t cycles);                                               // 3
    void (*gte_command)(CpuContext* ctx, uint32_t cmd);                                // 4
    int (*handle_syscall)(CpuContext* ctx);                                            // 5
    void (*fail_fast_unknown_dispatch)(CpuContext* ctx, uint32_t address, uint32_t canonical);  // 6
    void* reserved7;                                                                   // 7
    void (*irq_handler_return)();                                                      // 8
    uint32_t* unwind_flag;                                                             // 9
    uint64_t* return_mismatch_count;                                                   // 10
    uint64_t* return_resume_count;                                                     // 11
    int32_t (*ws_backdrop_x_value)(int32_t v);                                         // 12
    int32_t (*ws_cull_margin)();                                                       // 13
    void (*ws_record_object_site)();                                                   // 14
    int32_t (*ws_auto_backdrop_value)(int32_t v, bool positive, int32_t extent);       // 15
    void (*report_event)(CpuContext* ctx, int32_t value, int32_t argument);            // 16
    uint32_t (*cpu_load32_slow)(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask);  // 17
    uint32_t (*cpu_load16_slow)(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask);  // 18
    uint32_t (*cpu_load8)(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask);        // 19
    uint32_t (*cpu_load_lwc2)(CpuContext* ctx, uint32_t addr);                         // 20
    void (*cpu_fetch_hook_overlay)(CpuContext* ctx, uint32_t pc);                      // 21
    uint64_t (*cpu_muldiv_begin)(CpuContext* ctx, uint32_t cycles);                    // 22
    void (*cpu_muldiv_wait)(CpuContext* ctx);                                          // 23
    uint32_t (*cpu_mult_cycles)(int32_t operand);                                      // 24
    uint32_t (*cpu_multu_cycles)(uint32_t operand);                                    // 25
    void (*cpu_gte_wait)(CpuContext* ctx);                                             // 26
    void (*cpu_gte_wait_move)(CpuContext* ctx, uint8_t reg);                           // 27
    int (*cpu_block_head_check)(CpuContext* ctx, uint32_t pc, uint32_t n, uint32_t force);  // 28
    uint32_t (*gte_read_data)(const CpuContext* ctx, uint32_t n);                      // 29
    uint32_t (*gte_read_control)(const CpuContext* ctx, uint32_t n);                   // 30
    void (*gte_write_data)(CpuContext* ctx, uint32_t n, uint32_t value);               // 31
    void (*gte_write_control)(CpuContext* ctx, uint32_t n, uint32_t value);            // 32
    void (*cpu_rfe_hook)();                                                            // 33
    int32_t (*ws_scale_x_extent)(int32_t v);                                           // 34
    void (*pgxp_on_swc2_sxy)(uint32_t address, uint32_t n);                            // 35
    int32_t (*ws_depth_site_value)(uint32_t rs, int32_t imm, bool is_unsigned);        // 36
    int32_t (*ws_plane_nx_value)(int32_t v);                                           // 37
    uint32_t (*ws_xclip_load_value)(uint32_t v);                                       // 38
    void (*ws_branch_outcome)();                                                       // 39
    int (*ws_aspect_cone_eval)(uint32_t pc, int vanilla, uint32_t object, int32_t x, int32_t z, int32_t y);  // 40
    void (*ws_widen_angle)();                                                          // 41
    int (*gen_game_entry_pristine)(uint32_t pc);                                       // 42
    const PgxpHookTable* pgxp_hooks;                                                   // 43
    int32_t (*ws_widen_signed_edge)(int32_t imm);                                      // 44
    bool (*mod_hook_run_function_hooks)(CpuContext* ctx, uint32_t pc);                 // 45
    uint32_t* current_insn_pc;                                                         // 46
    void (*ws_condition_and)();                                                        // 47
    void (*ws_branch_keep_outcome)();                                                  // 48
    void (*ws_scale_by_margin)();                                                      // 49
    void (*gte_sign_site)();                                                           // 50
    void (*mod_hook_run_instruction_hooks)(CpuContext* ctx, uint32_t pc, uint32_t insn);  // 51
};
static_assert(sizeof(OverlayServices) == 52 * sizeof(void*), "OverlayServices holds 52 pointer-sized slots");

// Code written by korv_recompiler keeps the translated-code protocol of linked translated
// code: its inline cycle and load routines read and change the runtime's timing core and RAM
// view in place, its inline tests skip the hooks that have nothing to do (the quiet event
// check, a cache line already fetched, the precision hooks while nothing records) as linked
// code does, and it raises the same traps. Those are not services of the table, so such a
// shard also exports `overlay_link`, which the loader calls before `overlay_init` with the
// links below (the runtime links of a BIOS module, the traps and the data of the inline
// tests). A shard without the export uses the services table alone.
constexpr uint32_t k_overlay_links_version = 1;
struct OverlayShardLinks {
    uint32_t size;     // sizeof(OverlayShardLinks)
    uint32_t version;  // k_overlay_links_version
    BiosModuleRuntimeLinks runtime;
    void (*trap_break)(CpuContext* ctx, uint32_t code, uint32_t pc);
    void (*trap_overflow)(CpuContext* ctx);
    void (*trap_address_error)(CpuContext* ctx, uint32_t address, uint32_t pc);
    // The data of the inline tests (named apart from the runtime's globals, which a shard's
    // prelude turns into pointers).
    IrqQuietMemo* quiet_memo;
    uint32_t* istat_cell;
    uint32_t* imask_cell;
    uint32_t* icache_tag_words;  // the instruction cache's tag words
    int* icache_mode_cell;
    bool* pgxp_live_cell;
};

// Exports of a shard library.
#define OVERLAY_EXPORT_ABI "overlay_abi"              // uint32_t (void): k_overlay_abi_tag
#define OVERLAY_EXPORT_PAIR_ID "overlay_pair_id"      // uint64_t (void): exactly when the manifest has "P"
#define OVERLAY_EXPORT_INIT "overlay_init"            // int (const OverlayServices*), result ignored
#define OVERLAY_EXPORT_FLUSH "overlay_flush_cycles"   // void (void)
#define OVERLAY_EXPORT_LINK "overlay_link"            // int (const OverlayShardLinks*), optional; 0 refuses
// One "func_%08X" export per manifest record (its entry with the segment bits): void (CpuContext*).

typedef uint32_t (*OverlayAbiFn)();
typedef uint64_t (*OverlayPairIdFn)();
typedef int (*OverlayInitFn)(const OverlayServices* services);
typedef void (*OverlayFlushFn)();
typedef int (*OverlayLinkFn)(const OverlayShardLinks* links);
typedef void (*OverlayNativeFn)(CpuContext* ctx);
