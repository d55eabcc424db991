// Guest BIOS threads on host fibers: the table of 32 thread fibers, ChangeThread under the
// fiber scheduler, the start routine of a thread fiber and the fiber wrappers.
#include "core/fiber_sched.h"

#include "core/cpu_context.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/bios_backend.h"
#include "core/overlay_links.h"
#include "core/trap.h"
#include "core/scheduler.h"
#include "core/syscall.h"
#include "core/thread.h"
#include "platform/env.h"
#include "platform/fiber.h"

namespace {

// Runs guest BIOS threads on separate host fibers that share one guest context.
// fiber_change_thread records the outgoing fiber in the slot table, saves its registers if its TCB
// is in use, finds or creates the incoming fiber and switches; the code after the switch runs only
// when a later switch comes back. A new fiber starts in thread_fiber_entry, which runs the
// thread's code and then goes to the fiber that last switched to it.
BiosThreadFiber s_slots[k_fiber_slots];
PlatformFiber* s_main_fiber = nullptr;  // the host thread, converted on the first switch
bool s_jump_to_scheduler = false;       // a guest-thread fiber handed a long jump to the main fiber

// PSX_FIBER_STACK_KB, read once (0 = unread).
size_t s_stack_bytes = 0;
constexpr int64_t k_stack_kb_default = 1024;
constexpr int64_t k_stack_kb_min = 256;
constexpr int64_t k_stack_kb_max = int64_t(PLATFORM_FIBER_STACK_MAX >> 10);

void fiber_start(void* param) { thread_fiber_entry(static_cast<BiosThreadFiber*>(param)); }

// Called on a fiber that another fiber switched back to.
void after_switch_back()
{
    // Only the main fiber takes the jump. The flag is cleared first so that it cannot fire again
    // on a later switch.
    if (s_jump_to_scheduler && psx_fiber_current() == s_main_fiber) {
        s_jump_to_scheduler = false;
        exec_scheduler_land();
    }
}

} // namespace

PlatformFiber* psx_fiber_convert_thread() { return platform_fiber_convert_thread(); }
PlatformFiber* psx_fiber_current() { return platform_fiber_current(); }
PlatformFiber* psx_fiber_create(size_t stack_bytes, void (*start)(void*), void* param)
{
    return platform_fiber_create(stack_bytes, start, param);
}
void psx_fiber_delete(PlatformFiber* fiber)
{
    if (fiber) platform_fiber_delete(fiber);
}
void psx_fiber_switch(PlatformFiber* to)
{
    // Noted first, since control leaves this fiber in the next call.
    lockstep_note_thread_switch();
    platform_fiber_switch(to);
}

BiosThreadFiber* exec_fiber_slot_find(uint32_t tcb)
{
    for (BiosThreadFiber& r : s_slots) {
        if (r.in_use && r.tcb == tcb) return &r;
    }
    return nullptr;
}

BiosThreadFiber* exec_fiber_slot_alloc()
{
    for (BiosThreadFiber& r : s_slots) {
        if (!r.in_use) {
            r = BiosThreadFiber{};
            r.in_use = 1;
            return &r;
        }
    }
    exec_crash_halt("BIOS thread fiber table full");
}

const BiosThreadFiber* exec_fiber_slot(uint32_t i) { return i < k_fiber_slots ? &s_slots[i] : nullptr; }
PlatformFiber* exec_main_fiber() { return s_main_fiber; }

size_t exec_fiber_stack_bytes()
{
    // Zero can mean unread because the lower clamp keeps a computed size above it. A setting of
    // 100 becomes 256 KiB, or 262144 bytes.
    if (s_stack_bytes == 0) {
        int64_t kb = k_stack_kb_default;
        const char* text = platform_env_get("PSX_FIBER_STACK_KB");
        if (text && text[0]) {
            kb = 0;  // a set value without digits reads as 0
            platform_parse_i64(text, ENV_DECIMAL, &kb);
        }
        if (kb < k_stack_kb_min) kb = k_stack_kb_min;
        if (kb > k_stack_kb_max) kb = k_stack_kb_max;
        s_stack_bytes = size_t(kb) << 10;
    }
    return s_stack_bytes;
}

int fiber_change_thread(CpuContext* ctx, uint32_t from, uint32_t to)
{
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber) exec_crash_halt("psx_fiber_convert_thread failed");
    }
    PlatformFiber* const self = psx_fiber_current();

    // The outgoing record is brought up to date before the target is tested, so it stays updated
    // even when the switch is refused.
    BiosThreadFiber* out = exec_fiber_slot_find(from);
    if (!out) out = exec_fiber_slot_alloc();
    out->tcb = from;
    out->fiber = self;
    out->context = ctx;
    out->in_use = 1;
    out->owned = self != s_main_fiber;
    out->retired = 0;
    bool saved = false;
    const uint32_t from_status = exec_tcb_status(ctx, from);
    if (from_status == k_tcb_in_use) {
        save_context_to_tcb(ctx, from, ctx->gpr[31]);
        saved = true;
    } else if (from_status == k_tcb_free) {
        // Nothing was saved for a free thread. Retiring the record makes a later switch to this
        // TCB build a new fiber instead of re-entering the old call chain.
        out->retired = 1;
    }
    if (exec_tcb_status(ctx, to) != k_tcb_in_use) return exec_change_thread_refused(ctx);

    BiosThreadFiber* in = exec_fiber_slot_find(to);
    if (!in || !in->fiber || in->retired) {
        if (in && in->retired) {
            // A fiber must not be deleted while it is running, hence the test against self.
            if (in->owned && in->fiber != self) psx_fiber_delete(in->fiber);
        } else if (!in) {
            in = exec_fiber_slot_alloc();
        }
        in->tcb = to;
        in->context = ctx;
        in->return_fiber = nullptr;
        in->return_tcb = 0;
        in->owned = 1;
        in->retired = 0;
        in->fiber = psx_fiber_create(exec_fiber_stack_bytes(), fiber_start, in);
        if (!in->fiber) exec_crash_halt("psx_fiber_create failed for BIOS thread");
    }
    // Set on every switch, not only at creation: if thread 1 starts thread 2 and thread 3 later
    // switches to thread 2, thread 2 returns to thread 3.
    in->return_fiber = out->fiber;
    in->return_tcb = from;
    exec_set_current_tcb(ctx, to);
    restore_context_from_tcb(ctx, to);
    psx_fiber_switch(in->fiber);

    // Some later switch came back to this thread.
    after_switch_back();
    // Other threads have used the same context meanwhile, so this thread's registers are loaded
    // again from its TCB. Without a save on the way out there is no fresh copy, and the load is
    // skipped.
    if (saved && exec_tcb_valid(ctx, from)) {
        exec_set_current_tcb(ctx, from);
        restore_context_from_tcb(ctx, from);
    }
    const int exit_status = irq_take_fiber_exit(self);
    if (exit_status != 0) {
        core_overlay_links.shadow_exception_hook(irq_handler_runs());
        irq_resume_handler(exit_status);
    }
    ctx->pc = 0;
    return 0;
}

void thread_fiber_entry(BiosThreadFiber* record)
{
    CpuContext* const ctx = record->context;
    exec_set_current_tcb(ctx, record->tcb);
    const uint32_t pc = exec_restore_tcb_named(ctx, record->tcb, "thread_fiber_entry dispatch");
    if (pc != 0) {
        ctx->pc = pc;
        bios_dispatch(ctx, pc);
    }
    // Marked before leaving, because the running fiber cannot delete itself; a later switch to the
    // same TCB or fiber_sched_reset does that.
    record->retired = 1;
    if (record->return_fiber) {
        if (exec_tcb_valid(ctx, record->return_tcb)) {
            exec_set_current_tcb(ctx, record->return_tcb);
            restore_context_from_tcb(ctx, record->return_tcb);
        }
        psx_fiber_switch(record->return_fiber);
    }
    exec_crash_halt("BIOS thread fiber returned with no scheduler target");
}

void fiber_sched_hand_jump_to_main()
{
    PlatformFiber* const self = psx_fiber_current();
    if (!s_main_fiber || !self || self == s_main_fiber) return;
    // Set before the switch, because the main fiber resumes into after_switch_back and reads it
    // there.
    s_jump_to_scheduler = true;
    psx_fiber_switch(s_main_fiber);
    exec_crash_halt("scheduler: long jump handed to the main fiber was not taken");
}

void fiber_sched_reset()
{
    PlatformFiber* const self = psx_fiber_current();
    for (BiosThreadFiber& r : s_slots) {
        if (r.in_use && r.owned && r.fiber && r.fiber != self && r.fiber != s_main_fiber) psx_fiber_delete(r.fiber);
        r = BiosThreadFiber{};
    }
    // The conversion is undone only on the main fiber, after the other fibers are deleted; called
    // from another fiber, s_main_fiber is kept.
    if (s_main_fiber && self == s_main_fiber) {
        platform_fiber_convert_back();
        s_main_fiber = nullptr;
    }
    s_jump_to_scheduler = false;
    s_stack_bytes = 0;
}
