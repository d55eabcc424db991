// The guest scheduler: the top-level loop with its one jump buffer, the modes that long
// jumps set, the landing that puts the host-side nesting state back after a long jump, and
// the choice between the deterministic and the fiber thread scheduler.
#include "core/scheduler.h"

#include <csetjmp>
#include <cstdio>

#include "core/cpu_context.h"
#include "core/cpu_gates.h"
#include "core/dispatch.h"
#include "core/fiber_sched.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/bios_backend.h"
#include "core/mod_links.h"
#include "core/overlay_links.h"
#include "core/state_links.h"
#include "core/trap.h"
#include "core/timing.h"
#include "platform/env.h"

namespace {

// Scheduler state (emulation thread only).
std::jmp_buf s_jump;                 // target of every long jump back into the scheduler
SchedulerMode s_mode = k_sched_run;
uint32_t s_resume_pc = 0;            // target of RESUME_AT_PC; 0 = none
bool s_in_scheduler = false;         // the jump buffer is valid
uint32_t s_return_to_tcb = 0;        // deterministic scheduler: the BiosTcb that switched last
uint32_t s_resume_pending = 0;       // set by resume_guest_at
uint32_t s_stop_requested = 0;       // set by exec_request_stop

// Scheduler choice: cached answer (-1 unread) and the default start-up configures.
int s_hle_cached = -1;
bool s_hle_default = true;
EnvSwitch s_hle_env = {"PSX_HLE_SCHEDULER", ENV_ON_WHEN_SET};

// After a long jump: every host frame of guest code between the jump site and here was
// abandoned, so the nesting state they kept goes back to its outermost values.
void landing_reset()
{
    irq_hold_reset();
    const ModHookContext empty{};
    core_mod_links.hook_context_restore(&empty);
    core_overlay_links.after_longjmp();
    guest_run_depth = 0;
    guest_unwind_pending = 0;
    g_timing.in_catch_up = 0;
    g_timing.batch = 0;
    g_timing.batch_limit = 0;
    g_timing.batch_depth = 0;
    if (g_timing.ext_acc) *g_timing.ext_acc = 0;
    g_timing.ext_acc = nullptr;
    timing_modes_refresh();
    overlay_native_call_depth = 0;
    dispatch_mixed_depth = 0;
    lockstep_func_abandon();
}

// Long jump into the scheduler loop. A long jump never crosses fibers: on a guest-thread
// fiber the jump is handed to the main fiber, which takes it where it waits.
[[noreturn]] void scheduler_long_jump()
{
    fiber_sched_hand_jump_to_main();  // returns only when already on the main fiber
    std::longjmp(s_jump, 1);
}

void dispatch_pc(CpuContext* ctx, uint32_t pc)
{
    ctx->pc = pc;
    s_mode = k_sched_run;
    bios_dispatch(ctx, pc);
}

} // namespace

void run_guest_scheduler(CpuContext* ctx)
{
    s_in_scheduler = true;
    s_mode = k_sched_run;
    for (;;) {
        if (setjmp(s_jump) != 0) landing_reset();

        if (s_mode == k_sched_stopped || s_mode == k_sched_finished) {
            s_in_scheduler = false;
            return;
        }
        if (s_mode == k_sched_fatal_escape) {
            s_in_scheduler = false;
            exec_crash_halt("scheduler: structured FATAL escape");
        }
        if (s_mode == k_sched_resume_at_pc && s_resume_pc != 0) {
            const uint32_t pc = s_resume_pc;
            ctx->pc = pc;
            s_mode = k_sched_run;
            irq_set_hint(pc);
            bios_dispatch(ctx, pc);
        } else {
            uint32_t pc = ctx->pc;
            const uint32_t tcb = exec_current_tcb(ctx);
            if (exec_tcb_valid(ctx, tcb)) {
                pc = restore_context_from_tcb(ctx, tcb);
                if (!is_resumable_pc(pc)) {
                    char text[128];
                    std::snprintf(text, sizeof text, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X",
                                  tcb, pc);
                    exec_crash_halt(text);
                }
            }
            dispatch_pc(ctx, pc);
        }

        // The top-level guest code returned.
        const uint32_t back = s_return_to_tcb;
        if (exec_tcb_valid(ctx, back) && back != exec_current_tcb(ctx)) {
            // The switched-to thread ended: the thread that switched to it resumes.
            s_return_to_tcb = 0;
            exec_set_current_tcb(ctx, back);
            s_mode = k_sched_switched;
            continue;
        }
        uint32_t netplay_pc = 0;
        if (core_state_links.netplay_engine_next_pc(ctx, &netplay_pc) && netplay_pc != 0) {
            s_resume_pc = netplay_pc;
            s_mode = k_sched_resume_at_pc;
            continue;
        }
        s_mode = k_sched_finished;
        s_in_scheduler = false;
        return;
    }
}

void resume_guest_at(uint32_t pc)
{
    char text[128];
    if (!is_resumable_pc(pc)) {
        std::snprintf(text, sizeof text, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        exec_crash_halt(text);
    }
    if (!s_in_scheduler) {
        std::snprintf(text, sizeof text, "savestate restore: resume at 0x%08X outside the guest scheduler", pc);
        exec_crash_halt(text);
    }
    s_resume_pc = pc;
    s_mode = k_sched_resume_at_pc;
    s_resume_pending = 1;
    irq_set_hint(pc);
    scheduler_long_jump();
}

void exec_scheduler_switch(CpuContext* ctx, uint32_t tcb)
{
    if (!s_in_scheduler) exec_crash_halt("scheduler: thread switch outside the guest scheduler");
    if (tcb != 0) exec_set_current_tcb(ctx, tcb);
    exec_scheduler_jump_switched();
}

void exec_scheduler_jump_switched()
{
    s_resume_pc = 0;
    s_mode = k_sched_switched;
    scheduler_long_jump();
}

void exec_scheduler_land() { std::longjmp(s_jump, 1); }

void exec_request_stop()
{
    s_stop_requested = 1;
    if (!s_in_scheduler) return;
    s_resume_pc = 0;
    s_mode = k_sched_stopped;
    scheduler_long_jump();
}

bool exec_stop_requested() { return s_stop_requested != 0; }
void exec_clear_stop() { s_stop_requested = 0; }
bool exec_resume_pending() { return s_resume_pending != 0; }
void exec_clear_resume_pending() { s_resume_pending = 0; }

bool hle_scheduler_enabled()
{
    if (s_hle_cached < 0) {
        if (platform_env_is_set_nonempty(s_hle_env.name)) {
            s_hle_cached = platform_env_switch(s_hle_env) ? 1 : 0;
        } else {
            s_hle_cached = s_hle_default ? 1 : 0;
        }
    }
    return s_hle_cached != 0;
}

void exec_set_hle_scheduler_default(bool on) { s_hle_default = on; }

const char* exec_scheduler_name()
{
    return hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)";
}

bool exec_in_scheduler() { return s_in_scheduler; }
SchedulerMode exec_scheduler_mode() { return s_mode; }
uint32_t exec_return_to_tcb() { return s_return_to_tcb; }
void exec_set_return_to_tcb(uint32_t tcb) { s_return_to_tcb = tcb; }

void exec_scheduler_reset()
{
    s_hle_cached = -1;
    s_hle_default = true;
    platform_env_switch_forget(s_hle_env);
    s_mode = k_sched_run;
    s_resume_pc = 0;
    s_in_scheduler = false;
    s_return_to_tcb = 0;
    s_resume_pending = 0;
    s_stop_requested = 0;
}
