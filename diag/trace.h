// Trace hooks and recorders that the emulation core calls: the per-frame RAM read recorder,
// the dispatch-miss ring, the cycle watch and dirty-break capture, the BIOS-call recorder,
// the dispatch counters, the empty hooks kept for their callers, and the one CPU context
// cell through which diagnostics reach the guest registers.
#pragma once

#include <cstdint>

struct CpuContext;
struct DiagStream;

// ---- Per-frame access recorder ----
// Kinds of recorded accesses; only kind 4 (RAM read) is recorded in this system.
enum : uint8_t { k_access_ramw = 0, k_access_spw = 1, k_access_mmiow = 2, k_access_mmior = 3, k_access_ramr = 4 };
struct FrameAccessRecord {
    uint8_t kind;
    uint32_t addr, value, pc, ra;
    uint64_t cycle;
};
constexpr uint32_t k_frame_access_capacity = 400000;

// Switch the bus read path tests before it calls trace_record_ram_read (0 or 1).
extern uint32_t trace_read_watch_on;
// Arms the recorder for one frame and a physical range [lo, hi); the entries array
// (about 12.8 MB) is allocated on the first arming. Clears count and overflow. Returns 0, or
// -1 (with a message on standard error, nothing armed) when the array cannot be allocated.
int trace_frame_recorder_arm(int64_t frame, uint32_t lo, uint32_t hi);
// Disarms (armed frame -1, watch switch off); the entries stay readable.
void trace_frame_recorder_disarm();
int64_t trace_frame_recorder_frame();
uint32_t trace_frame_recorder_count();
uint32_t trace_frame_recorder_overflow();
// Entry i (below the count), or null.
const FrameAccessRecord* trace_frame_recorder_entry(uint32_t i);
const char* trace_access_kind_name(uint8_t kind);
// Called by the bus for every guest RAM read while the watch switch is on.
void trace_record_ram_read(uint32_t phys, uint32_t value);

// ---- Dispatch-miss ring ----
struct DispatchMissRecord {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1, frame;
};
constexpr uint32_t k_dispatch_miss_capacity = 65536;
constexpr uint32_t k_dispatch_miss_table_slots = 1024;
// Records a dispatch target without code (called by the unknown-dispatch path).
void trace_dispatch_miss_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
inline void dbg_record_dispatch_miss(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1)
{
    trace_dispatch_miss_record(addr, phys, ra, a0, a1);
}
// Copies the slot selected by the low 16 bits of seq.
void trace_dispatch_miss_at(uint64_t seq, DispatchMissRecord* out);
uint64_t trace_dispatch_miss_total();
// Number of distinct physical targets in the table; count of one target (0 when absent).
uint32_t trace_dispatch_miss_unique();
uint64_t trace_dispatch_miss_count_of(uint32_t phys);
// Takes up to max targets with the largest counts out of the table (largest first, the lower
// slot among equals), then empties the table and rebuilds it from the records the ring still
// holds. Returns the number taken.
int trace_dispatch_miss_summary(uint32_t* phys, uint64_t* counts, int max);

// Dispatch tail: no recorder in this system, always empty.
uint64_t trace_dispatch_tail_total();
uint32_t trace_dispatch_tail_at(uint64_t index);
inline uint64_t dispatch_tail_count() { return trace_dispatch_tail_total(); }
inline uint32_t dispatch_tail_entry(uint16_t index) { return trace_dispatch_tail_at(index); }
uint64_t trace_zero_counter();

// ---- Cycle watch and dirty-break capture ----
struct CycWatchHit {
    uint32_t index, pc;
    uint64_t cycles;
};
constexpr uint32_t k_cyc_watch_capacity = 1024;
// Arms the cycle watch: point mode when end is 0, else span mode from anchor to end.
// The capacity is clamped to 1..1024; hits are cleared.
void trace_cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t capacity);
void trace_cyc_watch_disarm();
// Disarms and forgets the anchor, the end, an open span and the hits.
void trace_cyc_watch_clear();
struct CycWatchState {
    uint32_t anchor, anchor_phys, end, end_phys, capacity, hit_count, armed;
};
void trace_cyc_watch_state(CycWatchState* out);
int trace_cyc_watch_armed();
uint32_t trace_cyc_watch_hits(CycWatchHit* out, uint32_t n);
struct DirtyBreakCapture {
    uint32_t armed, lo, hi;
    uint64_t hits;
    uint32_t target, ra, a0, a1, a2, a3, sp, frame;
};
void trace_dirty_break_arm(uint32_t lo, uint32_t hi);
// Disarms; the window, the hit count and the last capture stay readable.
void trace_dirty_break_disarm();
// Back to the initial state (nothing armed, no hits).
void trace_dirty_break_clear();
void trace_dirty_break_get(DirtyBreakCapture* out);
// Checks a guest PC against the cycle watch and the dirty-break capture; returns 1 when the
// capture fired. gpr is the CPU's register file r0..r31 (null: registers read as 0).
int trace_cyc_watch_check(uint32_t pc, const uint32_t* gpr);

// ---- Dirty-block log and dirty-instruction record (no writers in this system) ----
struct DirtyBlockRecord {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
uint64_t trace_dirty_block_total();
void trace_dirty_block_get(DirtyBlockRecord* out);
struct DirtyInsnSlot {
    uint64_t seq;
    uint32_t a, b, frame;
    int32_t code;
};
void trace_dirty_insn_record(uint32_t a, uint32_t b, uint8_t code);
void trace_dirty_insn_get(DirtyInsnSlot* out, uint64_t* total);
void trace_dirty_insn_freeze(int frozen);

// ---- BIOS-call recorder (no caller in this system) ----
struct BiosCallRecord {
    uint64_t seq;
    uint32_t args[8];
    uint32_t func, frame;
    uint8_t in_handler;
};
constexpr uint32_t k_bioscall_capacity = 65536;
constexpr uint32_t k_bioscall_pair_slots = 2048;
void trace_bioscall_record(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                           uint32_t a5, uint32_t a6, uint32_t a7);
uint64_t trace_bioscall_total();
void trace_bioscall_at(uint64_t seq, BiosCallRecord* out);
uint32_t trace_bioscall_distinct();
uint64_t trace_bioscall_pair_count(uint32_t first, uint32_t second);
// Slot `slot` of the count table (k_bioscall_pair_slots): its count (0 = free) and its pair.
uint64_t trace_bioscall_slot(uint32_t slot, uint32_t* first, uint32_t* second);

// ---- Call/return watch ----
// Guest calls whose target lies in [lo, hi) while lo < hi: the interpreter fills the next
// record before the call (registers "_b") and completes it after the return ("_a").
struct CallRetRecord {
    uint64_t cyc;                    // guest cycle counter at the call
    uint32_t f;                      // frame
    uint32_t pc, tgt, path;          // call site, target, how the call was taken
    uint32_t sp_b, ra_b, s0_b, s3_b; // before the call
    uint32_t pc_a, ra_a, sp_a, s0_a, s3_a, v0_a;  // after its return
    uint32_t bail, rfe, esc, in_exc; // what happened in between
    uint32_t dstatic, dblocks, dexc; // translated runs, interpreted blocks, exceptions in between
    uint32_t last_func;
};
constexpr uint32_t k_callret_capacity = 64;
struct CallRetWatch {
    uint32_t lo, hi;
    uint64_t total;
    CallRetRecord ring[k_callret_capacity];
};
extern CallRetWatch callret_watch_cells;
// 1 when hi > lo (the watch records), else 0.
int callret_watch_armed();
// Sets the window and empties the ring.
void callret_watch_set(uint32_t lo, uint32_t hi);
// 1 when target lies in the armed window.
int callret_watch_covers(uint32_t target);
// The next record to fill (slot total modulo 64, zeroed); advances the total.
CallRetRecord* callret_watch_next();

// ---- Dispatch counters: calls per host frame of three guest addresses ----
enum : int {
    k_dispatch_counter_reentry_interp_8001A954 = 0,
    k_dispatch_counter_8001A954 = 1,
    k_dispatch_counter_80046264 = 2,
    k_dispatch_counter_count = 3,
};
// Counts one call of the counter's address in the given host frame.
void trace_dispatch_count_call(int which, uint64_t frame, uint64_t cycle);
void trace_dispatch_counters_reset();
// Writes the three counters as report members; returns the total length.
int trace_dispatch_counters_json(char* buf, int size);
// The dispatcher's running step counter, the baseline its periodic checks measure from,
// and its pass counter; the dispatcher advances them.
extern uint64_t dispatch_step_counter;
extern uint64_t dispatch_progress_baseline;
extern uint32_t dispatch_pass_counter;
// Restarts the dispatcher's periodic strides; called last by timing_reset.
void dispatch_progress_reset();

// ---- Report writers ----
int trace_ce_profile_json(char* buf, int size);
// Freeze-dump sections: each writes a JSON value of at most max records; nothing is
// written when f is null. Safe in signal context (the fatal freeze dump).
void trace_freeze_frame_history(DiagStream* f, uint32_t max);
void trace_freeze_dirty_block(DiagStream* f, uint32_t max);
void trace_freeze_wtrace_all(DiagStream* f, uint32_t max);
void trace_freeze_wtrace(DiagStream* f, uint32_t max);
void trace_freeze_sio_pc_trace(DiagStream* f, uint32_t max);
void trace_freeze_thread_trace(DiagStream* f, uint32_t max);
void trace_freeze_restore_trace(DiagStream* f, uint32_t max);
void trace_freeze_fn_entry(DiagStream* f, uint32_t max);

// ---- Empty hooks: callers and arguments are fixed so a recorder can sit behind them ----
void trace_frame_exit_hook(int kind, uint32_t resume_pc, int reason);
void trace_thread_event_hook(int kind, CpuContext* ctx, uint32_t a, uint32_t b, uint32_t c);
void trace_io_write_hook(uint32_t addr, uint32_t value, uint8_t width);
void trace_io_read_hook(uint32_t addr, uint32_t value, uint8_t width);
void trace_sio_write_hook(uint32_t addr, uint32_t value, uint8_t width);
void trace_function_entry_hook(uint32_t func);
void trace_noop_hook();
void trace_dispatch_hook();
void trace_static_hit_hook(uint32_t key);
void trace_module_hook();

// ---- CPU context cell ----
// The diagnostics keep the one CPU context as an opaque handle for the debug server; they read
// its registers through the probe table (diag_probes.h, cpu_register).
// Registers the one CPU context (once, from main) and starts the checkpoint sampler;
// returns the sampler's result (0 when it runs, 1 when its period is 0).
int trace_set_cpu_context(CpuContext* ctx);
inline int debug_register_context(CpuContext* ctx) { return trace_set_cpu_context(ctx); }
// The registered context, null before registration.
CpuContext* trace_cpu_context();
uint32_t trace_ctx_ra();
uint32_t trace_ctx_sp();

// ---- FMV-quiet switch (PSX_DEBUG_FMV_QUIET) ----
int trace_fmv_quiet_set(int on);
int trace_fmv_quiet_active();

// Records whether netplay content negotiation is on.
void netplay_negotiation_flag_set(int flag);
int netplay_negotiation_flag();

// Environment switch rule shared by the diagnostics: on when set, non-empty and its first
// character is not '0'.
bool diag_env_switch_on(const char* name);
