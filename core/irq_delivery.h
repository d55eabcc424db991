// Interrupt delivery to the guest. Translated code cannot be interrupted between
// instructions, so pending interrupts are taken at event checks: after every branch of
// translated code, at dispatcher entries and at a few runtime points. Delivery runs the
// guest's exception handler nested on the host stack inside a setjmp; the handler's return
// long-jumps back into the event check, which puts the interrupted registers back so the
// translated function simply continues. A handler that changed the guest thread ends with
// an immediate or deferred thread switch through the scheduler. Emulation thread only.
#pragma once

#include <cstdint>

#include "core/thread.h"

struct CpuContext;
struct PlatformFiber;

// ---- Guest-code entries ----
// Event check: brings time and the devices up to date and delivers a pending, enabled
// interrupt.
void irq_check(CpuContext* ctx);
// After every branch or jump of translated code: the event check with target as the hint.
void cpu_branch_hook(CpuContext* ctx, uint32_t target);
// The same at a translated entry, unless the check already ran at this cycle and PC.
void irq_check_at(CpuContext* ctx, uint32_t pc);
// Last check ran at the current cycle and at pc (compared on the low 29 bits).
bool irq_checked_here(uint32_t pc);
// After RFE: inside a delivered handler, the next dispatch ends the nested run.
void cpu_rfe_hook();
// At each dispatch: ends the nested handler run once RFE has been executed (long jump).
void irq_handler_exit_check(CpuContext* ctx);
// From the BIOS's return-from-exception code, the PC field set to the return target: leaves
// the nested handler run (long jump). Nothing outside a handler.
void irq_handler_return();
// Aborts the nested handler run (the sentinel PC was reached, or a native thread change in
// SYSCALL). Returns only when no handler run is on the stack.
void irq_abort_to_frame();
// ChangeThread's legacy restore inside a handler: exit kind 2, RFE disarmed, run aborted.
void irq_thread_change_abort();
// The fiber scheduler, when a switch comes back to self: the handler exit (1 abort,
// 2 return) that another fiber left for self when self runs the nested handler, taken and
// cleared; 0 when none.
int irq_take_fiber_exit(PlatformFiber* self);
// Long jump back into the nested handler run with that status (1 or 2); returns only when
// no run is on the stack.
void irq_resume_handler(int status);

// Whether an interrupt would be delivered now (native overlay interrupt checks).
bool irq_deliverable(CpuContext* ctx);

// ---- Safe points and the hold ----
// Whether a thread switch or state load may happen at pc (save-state service, debugger).
bool irq_switch_allowed_at(uint32_t pc);
bool irq_switch_allowed();
// Sections (mod services) during which no safe-point action is taken.
uint32_t irq_hold_push();
uint32_t irq_hold_pop();  // never below 0; returns the new depth
void irq_hold_reset();
uint32_t irq_hold_depth();
void irq_hold_set(uint32_t depth);

// Branch hint and last-check PC (the scheduler and resume_guest_at); 0 or unaligned pc is
// ignored. irq_clear_hint also forgets the last-check cycle.
void irq_set_hint(uint32_t pc);
void irq_clear_hint();

// ---- Accessors ----
uint32_t irq_last_check_pc();
uint32_t irq_branch_hint();
uint32_t irq_check_site_kind();
uint32_t irq_check_site_pc();
uint64_t irq_last_check_cycle();
uint64_t irq_check_count();
uint64_t irq_quiet_check_count();
uint64_t irq_handler_runs();
uint32_t irq_nesting_depth();
// RFE ran inside the handler run (the next dispatch ends it), and how the run is ending:
// 0 none, 1 RFE, 2 native thread change, 3 unknown interrupted PC.
bool irq_rfe_armed();
uint32_t irq_handler_exit_kind();
// Last decision: 0 nothing pending, 0x100 delivered, 0x201 blocked inside a handler,
// 0x202 cooldown, 0x203 SR.IEc clear, 0x204 line masked in SR.
uint32_t irq_event_state();
// Cycle before which no new delivery is made; 0 = none.
uint64_t irq_cooldown_until();
// A deferred thread switch: pending flag, from and to TCBs.
bool irq_switch_pending(uint32_t* from, uint32_t* to);
void irq_vblank_state(uint32_t* frame_cycles, uint32_t* in_handler);

struct IrqStats {
    uint64_t checks;                  // counted checks (short and full)
    uint64_t full_checks_since_vblank;
    uint32_t in_handler;
    uint64_t cooldown_left;           // cycles left in the cooldown
    uint64_t handler_entries;
    uint64_t blocked_in_handler;
};
void irq_stats(IrqStats* out);
struct IrqDeliveryStats {             // outcomes of irq_deliverable
    uint64_t switch_pending, deliverable, nothing_pending, masked_by_sr, cooldown, in_handler;
};
void irq_delivery_stats(IrqDeliveryStats* out);
struct IrqEventStats {
    uint64_t decisions;               // checks that reached the decision
    uint64_t sr_quick_exits;          // quick exits with SR masking
    uint64_t quiet_exits;
    uint64_t counted_checks;
    uint64_t decision_entries;        // decisions with something pending
    uint64_t deliveries;
    uint64_t vblank_deliveries;
    uint64_t cdrom_deliveries;
};
void irq_event_stats(IrqEventStats* out);
// All deliveries and the VBLANK deliveries so far, read without changing anything (any thread:
// the watchdog's samples).
void irq_delivery_counts(uint64_t* total, uint64_t* vblank);
// Handler runs and cycles per line of I_STAT & I_MASK at entry; bucket 11 = none pending.
void irq_line_stats(uint64_t runs[12], uint64_t cycles[12]);

// One record per delivery, in a ring of 4096.
struct IrqContextRecord {
    uint64_t sequence;
    uint64_t cycle_entry;
    uint32_t host_frame;
    uint32_t istat, imask, sr;
    uint32_t guest_status_word;  // the game's status word (GameAddresses::status_word), 0 when none
    uint32_t cdrom_dma_active;
    uint32_t vblank_pending;
    uint32_t dma_activity;
    uint32_t hint_pc, epc, exit_pc, exit_kind;
    uint32_t same_thread, restored;
    uint32_t r2_exit, r2_entry, r3_exit, r3_entry, r31_exit, r31_entry;
    uint32_t returns;
    uint32_t r29_entry;
    uint32_t site_kind;
    uint64_t cycle_exit;
};
constexpr uint32_t k_irq_context_ring = 4096;
// Deliveries recorded so far, and the record of a sequence number (null when overwritten or
// not yet written).
uint64_t irq_context_total();
const IrqContextRecord* irq_context_at(uint64_t sequence);
// Prints the newest record with VBLANK pending to standard error; nothing when none.
void irq_ring_dump(const char* label);
// FNV-1a over the frame accumulator, the last serial activity cycle and the in-handler byte.
uint64_t irq_timing_hash(uint64_t seed);

// PSX_DEFER_SWITCH, cached: on unless set with a first character "0".
bool irq_defer_switch_enabled();

// Delivery state reset (called by irq_reset and irq_reset_for_load). Tests re-read the
// environment switches after irq_delivery_env_forget.
void irq_delivery_reset();
void irq_delivery_reset_for_load();
void irq_delivery_env_forget();
