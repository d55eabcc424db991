// The top of guest execution: run_guest_scheduler runs the guest until it finishes or a
// stop is requested. Every event that must abandon the host call chain of guest code (a
// BIOS thread switch under the deterministic scheduler, a resume after a save-state load,
// a stop request) comes back to it by a long jump to its one jump buffer, which resets the
// host-side nesting state before it dispatches again. Emulation thread only.
#pragma once

#include <cstdint>

#include "core/thread.h"

struct CpuContext;

// What the scheduler does after its jump buffer is reached.
enum SchedulerMode : uint32_t {
    k_sched_run = 0,           // guest code is running
    k_sched_switched = 1,      // a thread switch was made: resume the current BIOS thread
    k_sched_resume_at_pc = 2,  // continue at the resume PC
    k_sched_finished = 3,      // guest code returned and nothing is left to run
    k_sched_stopped = 4,       // a stop was requested
    k_sched_fatal_escape = 5,  // structured fatal exit (nothing sets it; still handled)
};

// Runs the guest from the current BIOS thread's resume PC, or from the context's PC when
// there is no valid current thread. Returns when the guest finished or a stop was
// requested. Called once by start-up with the context and its bus callbacks set.
void run_guest_scheduler(CpuContext* ctx);

// Continues the guest at pc with the registers as they are (after a state load). Never
// returns; halts when pc is not resumable or the scheduler is not running.
[[noreturn]] void resume_guest_at(uint32_t pc);

// A thread switch made outside ChangeThread (interrupt delivery under the deterministic
// scheduler): tcb (when non-zero) becomes the current BIOS thread, and the scheduler
// restores it from its BiosTcb and dispatches its resume PC. Never returns; halts when the
// scheduler is not running.
[[noreturn]] void exec_scheduler_switch(CpuContext* ctx, uint32_t tcb);

// Stop request: sets the flag; inside the scheduler long-jumps out (mode STOPPED).
void exec_request_stop();
bool exec_stop_requested();
void exec_clear_stop();

// Set by resume_guest_at; read by interrupt delivery, cleared by the frame pump.
bool exec_resume_pending();
void exec_clear_resume_pending();

// True for the deterministic (setjmp) scheduler, false for the fiber scheduler. The first
// call reads PSX_HLE_SCHEDULER: set and non-empty selects the fiber scheduler when its
// first character is '0' and the deterministic one otherwise; unset or empty keeps the
// default. The answer is kept for the run.
bool hle_scheduler_enabled();
// The default when PSX_HLE_SCHEDULER does not decide (start-up passes the runtime option).
void exec_set_hle_scheduler_default(bool on);
// "HLE (deterministic TCB)" or "LLE (host fibers)".
const char* exec_scheduler_name();

// State for diagnostics and tests.
bool exec_in_scheduler();
SchedulerMode exec_scheduler_mode();
// Under the deterministic scheduler, the BiosTcb that made the last switch (0 = none).
uint32_t exec_return_to_tcb();
void exec_set_return_to_tcb(uint32_t tcb);

// Forgets the cached scheduler choice and clears the run state (a fresh run, tests). Not
// while the scheduler runs.
void exec_scheduler_reset();

// The long jump of a deterministic thread switch: resume PC 0, mode SWITCHED. Only while
// the scheduler runs (checked by the caller).
[[noreturn]] void exec_scheduler_jump_switched();
// Takes a long jump that a guest-thread fiber handed to the main fiber: jumps to the
// scheduler's buffer with the mode already set. On the main fiber only.
[[noreturn]] void exec_scheduler_land();
