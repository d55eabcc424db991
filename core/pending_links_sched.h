// Calls from the guest scheduler and BIOS thread support into neighbours that have not
// landed yet (BIOS backend dispatch, interrupt delivery, the CPU-core halt). Each goes
// through one small forwarding function in pending_links_sched.cpp; they become direct
// calls as the neighbours land.
#pragma once

#include <cstdint>

struct CpuContext;
struct PlatformFiber;

// BIOS backend: runs guest code at pc through the active backend's dispatch entry.
void sched_link_bios_dispatch(CpuContext* ctx, uint32_t pc);

// CPU-core halt: writes the one-line text to psx_crash.txt and ends the process.
[[noreturn]] void sched_link_crash_halt(const char* text);

// Interrupt delivery.
void sched_link_irq_hold_reset();        // safe-point hold depth back to 0
void sched_link_irq_set_hint(uint32_t pc);  // branch hint and last-check PC
// A native thread change inside a handler: exit kind 2, RFE hook disarmed, nested handler
// run aborted. Does not return once delivery exists.
void sched_link_irq_thread_change_abort();
// When delivery left a handler-exit status for the fiber that runs nested handlers and
// self is that fiber: takes and clears the status (non-zero), else 0.
int sched_link_irq_take_fiber_exit(PlatformFiber* self);
// Number of nested handler runs started (told to the overlay shadow check).
uint64_t sched_link_irq_handler_runs();
// Long jump back into the event check's nested handler run with status (1 abort,
// 2 return). Does not return once delivery exists.
void sched_link_irq_resume_handler(int status);
