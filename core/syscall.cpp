// SYSCALL: EnterCriticalSection and ExitCriticalSection on SR, ChangeThread under the two
// thread schedulers (a switch they refuse returns to the caller; inside an interrupt
// handler the legacy restore), and the guest exception entry for every other function code.
#include "core/syscall.h"

#include <cstdio>

#include "core/cpu_context.h"
#include "core/fiber_sched.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/bios_backend.h"
#include "core/overlay_links.h"
#include "core/trap.h"
#include "core/scheduler.h"
#include "core/thread.h"
#include "diag/diag_rings.h"

namespace {

constexpr uint32_t k_sr_iec = 0x1;          // current interrupt enable
constexpr uint32_t k_sr_im2 = 0x400;        // mask bit of the hardware interrupt line
constexpr uint32_t k_sr_bev = 0x400000;     // exception vectors in ROM
constexpr uint32_t k_exception_vector = 0x80000080;
constexpr uint32_t k_rom_exception_vector = 0xBFC00180;
constexpr uint32_t k_excode_syscall = 8;
constexpr uint32_t k_thread_ring_switch = 3;  // thread-switch ring kind of a ChangeThread

uint32_t read_guest_word(void* c, uint32_t address) { return static_cast<CpuContext*>(c)->read32(address); }

// RFE's effect: the interrupt-enable/mode stack pops; bits 4 and 5 stay.
int plain_exception_return(CpuContext* ctx)
{
    const uint32_t sr = ctx->cop0[k_cop0_sr];
    ctx->cop0[k_cop0_sr] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    ctx->pc = ctx->cop0[k_cop0_epc];
    return 1;
}

// The deterministic scheduler's switch: save the outgoing thread, make the target current
// and long-jump to the scheduler, which restores the target and runs it.
[[noreturn]] void hle_change_thread(CpuContext* ctx, uint32_t from, uint32_t to)
{
    if (!exec_in_scheduler()) exec_crash_halt("ChangeThread: the guest scheduler is not running");
    if (exec_tcb_status(ctx, from) == k_tcb_in_use) save_context_to_tcb(ctx, from, ctx->gpr[31]);
    exec_set_current_tcb(ctx, to);
    exec_set_return_to_tcb(from);
    if (trace_thread_ring_enabled()) {
        trace_thread_ring_record(k_thread_ring_switch, ctx->pc, ctx->gpr[31], ctx->gpr[29], to, read_guest_word,
                                 ctx);
    }
    exec_scheduler_jump_switched();
}

int change_thread(CpuContext* ctx)
{
    const uint32_t to = ctx->gpr[5];
    if (irq_in_handler()) {
        if (ctx->read32(k_kernel_process_ptr) != 0) return exec_legacy_thread_restore(ctx);
        return plain_exception_return(ctx);
    }
    const bool hle = hle_scheduler_enabled();
    if (!hle) core_overlay_links.datashard_poison_thread();
    const uint32_t from = exec_current_tcb(ctx);
    if (!exec_tcb_valid(ctx, from) || !exec_tcb_valid(ctx, to)) return exec_change_thread_refused(ctx);
    if (hle && exec_tcb_status(ctx, to) != k_tcb_in_use) return exec_change_thread_refused(ctx);
    if (from == to) {
        ctx->pc = 0;
        return 0;
    }
    if (core_overlay_links.shadow_note_exception()) return 1;
    if (hle) hle_change_thread(ctx, from, to);
    return fiber_change_thread(ctx, from, to);
}

} // namespace

int exec_change_thread_refused(CpuContext* ctx)
{
    ctx->pc = 0;
    return 0;
}

int exec_legacy_thread_restore(CpuContext* ctx)
{
    const uint32_t block = ctx->read32(k_kernel_process_ptr);
    const uint32_t tcb = block ? ctx->read32(block) : 0;
    if (tcb == 0) return plain_exception_return(ctx);
    ctx->pc = exec_tcb_load_all(ctx, tcb);
    if (irq_in_handler()) irq_thread_change_abort();
    return 1;
}

int handle_syscall(CpuContext* ctx)
{
    const uint32_t code = ctx->gpr[4];
    uint32_t& sr = ctx->cop0[k_cop0_sr];
    switch (code) {
    case k_sys_enter_critical:
        ctx->gpr[2] = sr & k_sr_iec;
        sr &= ~k_sr_iec;
        ctx->pc = 0;
        return 0;
    case k_sys_exit_critical:
        sr |= k_sr_iec | k_sr_im2;
        ctx->pc = 0;
        return 0;
    case k_sys_change_thread:
        return change_thread(ctx);
    default:
        break;
    }
    if (ctx->read32(k_exception_vector) == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "SYSCALL %u with no handler @ PC=0x%08X", code, ctx->pc);
        exec_crash_halt(text);
    }
    ctx->cop0[k_cop0_epc] = ctx->pc;
    uint32_t& cause = ctx->cop0[k_cop0_cause];
    cause = (cause & 0xFFFFFF83u) | (k_excode_syscall << 2);
    sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    const uint32_t vector = (sr & k_sr_bev) ? k_rom_exception_vector : k_exception_vector;
    ctx->pc = vector;
    bios_dispatch(ctx, vector);
    return 1;
}
