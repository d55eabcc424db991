// The guest dispatcher: the general entry for a guest address that the generated BIOS run
// loop cannot serve itself. It chooses between translated game code, native overlay
// shards, mod function hooks and the MIPS interpreter, keeps interpreting for as long as
// control stays in code that must be interpreted, and hands back to translated code.
#pragma once

#include <atomic>
#include <cstdint>

struct CpuContext;

// Nesting state shared with the generated run loops and BIOS module libraries (which see
// these cells' addresses). Emulation thread only.
extern uint32_t guest_run_depth;       // generated BIOS run loops active
extern uint32_t guest_unwind_pending;  // nested host frames return until the guest state matches

// Handles target: true when something ran and the PC field holds the next PC (0 = the
// call chain ended); false when nothing can run there (the caller reports an unknown
// dispatch target). return_pc: the PC at which a bounded dispatch stops, 0 for none.
bool dispatch_address(CpuContext* ctx, uint32_t target, uint32_t return_pc);

// Runs from start until the PC equals end, with at most budget interpreted instructions.
// False on failure, with the outcome record filled.
bool dispatch_run_range(CpuContext* ctx, uint32_t start, uint32_t end, uint64_t budget);
void dispatch_range_get(uint32_t* start, uint32_t* end);
void dispatch_range_set(uint32_t start, uint32_t end);
// True while a range run is active and the physical address lies in it.
bool dispatch_range_contains(uint32_t physical);
struct DispatchRangeOutcome {
    uint32_t outcome;      // 1 PC became 0, 2 left the range, 3 unwinding, 4 budget spent,
                           // 5 a dispatch failed, 6 refused, 7 a callee returned elsewhere
    uint32_t stop_pc;
    uint32_t start;
    uint32_t end;
    uint32_t r31;
    uint32_t returned_pc;  // outcome 7 only
    uint64_t instructions;
};
void dispatch_range_stats(DispatchRangeOutcome* out);

// The guest word at address, read straight from the host copy of guest memory: RAM
// through the mirror, the scratchpad and the BIOS ROM. False (and *word = 0) for any other
// address: nothing outside guest memory is ever read.
bool dispatch_fetch_code_word(uint32_t address, uint32_t* word);
// The same, returning 0 for an address outside guest memory.
uint32_t dispatch_read_code_word(uint32_t address);

// Reads PSX_PRECISE_SLICE (and its companions) once; called by start-up.
void slice_config();
bool slice_enabled();
bool dispatch_in_precise_slice();
// Translated code's block-head check while the precise slice is on: 0 = run the block
// normally; 1 = the block ran here and the PC field holds where to continue.
int cpu_block_head_check(CpuContext* ctx, uint32_t block_pc, uint32_t block_instructions, uint32_t force);

// Runs translated game code for target nested in interpreted code, unless the host stack
// is too deep (then the PC field = target and an unwind is requested). False when target
// is not a pristine translated entry.
bool dispatch_mixed_owner_guard(CpuContext* ctx, uint32_t target);

// The event check at a PC that interpretation has reached: true when the caller must stop
// (unwinding, or the check moved the flow), false with the PC field = pc otherwise.
bool dispatch_check_irq(CpuContext* ctx, uint32_t pc, uint32_t site_kind);
// Runs the event check (irq_check) at pc with the given site kind, which interrupt delivery
// reads through dispatch_event_site; the previous site is restored afterwards. The
// interpreter's own checks (nested-call returns, SR writes) go through here as well.
void dispatch_run_event_check(CpuContext* ctx, uint32_t pc, uint32_t site_kind);
// The event-check site that interpretation hands to interrupt delivery.
void dispatch_event_site(uint32_t* pc, uint32_t* kind);
// Sets the site PC (interrupt delivery clears it around a handler run and puts it back).
void dispatch_site_pc_set(uint32_t pc);
// Site {PC, kind} of the last event check run by the dispatcher or the interpreter (0, 0
// after dispatch_reset). Diagnostics.
void dispatch_last_event_check(uint32_t* pc, uint32_t* kind);
// Takes the interpreted-instruction counter as the count at the last event check (timing
// reset after a state load).
void dispatch_rebase_check_count();

uint32_t exec_interp_active();
// Sets the interpreted-execution flag and returns the previous value (interrupt delivery
// clears it around a handler run and before a thread switch).
uint32_t exec_interp_active_set(uint32_t value);
uint32_t exec_phase();
// Sets the phase word and returns the previous one (the interpreter's nested BIOS calls).
uint32_t exec_phase_set(uint32_t phase);

// Counters read by the debug server and the watchdog from other threads.
struct DispatchCounters {
    std::atomic<uint64_t> blocks;            // interpreted entries in kernel, high or modified code
    std::atomic<uint64_t> aborts;            // mid-block aborts
    std::atomic<uint64_t> guard_yields;      // dispatches cut by the instruction guard
    std::atomic<uint64_t> handoffs;          // hand-backs to native or translated code
    std::atomic<uint64_t> no_next_pc;        // dispatches that ended with PC 0
    std::atomic<uint64_t> redirects;         // returns redirected by an interrupt
    std::atomic<uint64_t> sentinels;         // dispatches of the exception sentinel
    std::atomic<uint64_t> pc_fixups;         // event checks that left the PC field 0
    std::atomic<uint64_t> compiled_depth;    // translated runs nested in the dispatcher
    std::atomic<uint64_t> slices;            // precise slices fired
    std::atomic<uint64_t> slice_irqs;        // interrupts taken inside slices
    std::atomic<uint64_t> interp_insns;      // instructions completed by interpreted dispatches
};
extern DispatchCounters g_dispatch_counters;

// The nesting depth of translated runs inside dispatches (mixed interpreted and translated
// frames): raised and lowered around each run, never below 0. A long jump out of nested runs
// leaves it raised: the scheduler's landing and the crossing probe (at each new frame it
// sees) set it back to 0. Emulation thread.
extern int dispatch_mixed_depth;

// The abort record of the last mid-block abort.
struct DispatchAbortRecord {
    uint32_t entry, entry_r31, entry_r29;
    uint64_t steps;
    uint32_t last_pc, last_insn;
    const char* reason;
};
void dispatch_last_abort(DispatchAbortRecord* out);

// One entry of the entry profile (open addressing over 262144 entries).
struct DispatchProfileEntry {
    uint32_t pc;             // physical, 0 = empty
    uint32_t last_r31;
    uint64_t entries;
    uint64_t instructions;
    uint64_t fresh_entries;  // not a re-dispatch of the last mismatch PC
    uint32_t capture_tag;    // the overlay capture store's tag at the last fresh entry
    uint8_t capture_byte;    // and the byte that came with it
};
// The entry for a physical PC, or null.
const DispatchProfileEntry* dispatch_profile_find(uint32_t physical);
// The whole table in slot order (*count entries; an entry with pc 0 is unused).
const DispatchProfileEntry* dispatch_profile_table(uint32_t* count);

// Recursion limit (PSX_RECURSION_LIMIT, read once; default 256, at least 32). The guard also
// halts, with the same message, where the running stack nears its end before the limit is
// reached: a limit is only as deep as the stack holds.
uint32_t dispatch_recursion_limit();
// The recursion guard ends the run through fatal_halt; tests put a recorder in its place
// (null restores fatal_halt).
void dispatch_set_halt_hook(void (*hook)(const char* reason));

// Clears the dispatcher's state (tests and a fresh run); environment switches are re-read.
void dispatch_reset();

// Site kinds of the event check.
enum : uint32_t {
    k_site_after_jump = 1,
    k_site_bounded_return = 2,
    k_site_hand_back = 3,
    k_site_guard = 4,
    k_site_nested_return = 5,
    k_site_long_dispatch = 6,
    k_site_precise_slice = 7,
};

// Longest run of one dispatch before it yields.
constexpr uint64_t k_dispatch_instruction_guard = 1000000;
