// Calls from interrupt delivery and the traps into neighbours that are still being written:
// the guest scheduler (BIOS threads, its jump buffer) and the BIOS backend registry. Each
// goes through one small forwarding function in pending_links_irq.cpp; they become direct
// calls as the neighbours land.
#pragma once

#include <cstdint>

struct CpuContext;

// BIOS backend registry: runs guest code at address through the active backend.
void irq_link_bios_dispatch(CpuContext* ctx, uint32_t address);

// Scheduler.
bool irq_link_hle_scheduler_enabled();    // the setjmp scheduler is in use
bool irq_link_resume_pending();           // resume_guest_at ran and the frame pump has not cleared it
bool irq_link_is_resumable_pc(uint32_t pc);  // neither 0 nor the exception sentinel
uint32_t irq_link_current_tcb(CpuContext* ctx);  // 0 when the kernel's process block is not set up
void irq_link_set_current_tcb(CpuContext* ctx, uint32_t tcb);
uint32_t irq_link_tcb_status(CpuContext* ctx, uint32_t tcb);  // 0 for an invalid TCB
void irq_link_save_current_context(CpuContext* ctx, uint32_t tcb, uint32_t resume_pc);
// Scheduler mode SWITCHED with tcb current, then a long jump into the scheduler loop. Does
// not return once the scheduler exists.
void irq_link_scheduler_switch(CpuContext* ctx, uint32_t tcb);

// What the stand-in bodies answer and record, so tests can drive delivery before the
// scheduler exists.
struct IrqLinkLog {
    bool hle_scheduler;       // answer of irq_link_hle_scheduler_enabled
    bool resume_pending;      // answer of irq_link_resume_pending
    uint32_t switches;        // irq_link_scheduler_switch calls
    uint32_t switch_tcb;
    uint32_t saves;           // irq_link_save_current_context calls
    uint32_t save_tcb;
    uint32_t save_pc;
    // Called by irq_link_scheduler_switch when set (a test's stand-in for the scheduler's
    // long jump; it must not return).
    void (*switch_action)(CpuContext* ctx, uint32_t tcb);
};
extern IrqLinkLog g_irq_link_log;
void irq_link_log_reset();

// Dispatcher cells that delivery saves and replaces around a handler run.
uint32_t irq_link_set_interp_active(uint32_t value);  // returns the previous value
void irq_link_set_site_pc(uint32_t pc);
