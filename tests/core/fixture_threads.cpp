#include "tests/core/fixture_threads.h"

#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/scheduler.h"
#include "core/syscall.h"
#include "core/thread.h"

ThreadsLog g_threads_log;

namespace {

void note(CpuContext* ctx, uint32_t id)
{
    volatile uint32_t marker = id;  // its address tells which host stack runs the function
    if (g_threads_log.count < 16) {
        ThreadsStep& s = g_threads_log.steps[g_threads_log.count];
        s.id = id;
        s.r16 = ctx->gpr[16];
        s.r29 = ctx->gpr[29];
        s.tcb = exec_current_tcb(ctx);
        s.stack = uintptr_t(&marker);
    }
    g_threads_log.count++;
}

// The translated form of "li a0, 3; move a1, target; jal ChangeThread-stub" reduced to its
// SYSCALL: the return address is the function's next row; a SYSCALL that moved control
// leaves at once, otherwise the code goes on at the return address.
void change_thread(CpuContext* ctx, uint32_t syscall_pc, uint32_t target, uint32_t return_pc)
{
    ctx->gpr[4] = k_sys_change_thread;
    ctx->gpr[5] = target;
    ctx->gpr[31] = return_pc;
    ctx->pc = syscall_pc;
    const int moved = handle_syscall(ctx);
    if (g_threads_log.syscall_count < 8) g_threads_log.syscall_results[g_threads_log.syscall_count] = moved;
    g_threads_log.syscall_count++;
    if (moved) return;
    ctx->pc = return_pc;
}

void tcb_word(CpuContext* ctx, uint32_t tcb, uint32_t offset, uint32_t value) { ctx->write32(tcb + offset, value); }

// Anchors in guest RAM, A current and in use, B in use starting at b_entry.
void lay_out_threads(CpuContext* ctx, uint32_t b_entry)
{
    ctx->write32(k_kernel_process_ptr, k_tx_process_block);
    ctx->write32(k_tx_process_block, k_tx_tcb_a);
    ctx->write32(k_kernel_tcb_base, k_tx_tcb_base);
    ctx->write32(k_kernel_tcb_size, 2 * k_tcb_bytes);
    tcb_word(ctx, k_tx_tcb_a, k_tcb_status, k_tcb_in_use);
    tcb_word(ctx, k_tx_tcb_b, k_tcb_status, k_tcb_in_use);
    tcb_word(ctx, k_tx_tcb_b, k_tcb_resume_pc, b_entry);
    tcb_word(ctx, k_tx_tcb_b, tcb_reg_offset(16), k_tx_b_s0);
    tcb_word(ctx, k_tx_tcb_b, tcb_reg_offset(29), k_tx_b_sp);
    tcb_word(ctx, k_tx_tcb_b, k_tcb_sr, 0x40C);
    ctx->gpr[16] = k_tx_a_s0;
}

void tx_boot(CpuContext* ctx)
{
    note(ctx, k_tx_boot);
    lay_out_threads(ctx, k_tx_thread_b_pc);
    change_thread(ctx, k_tx_boot_pc + 0x10, k_tx_tcb_b, k_tx_main_after_pc);
}

void tx_main_after(CpuContext* ctx)
{
    note(ctx, k_tx_main_after);
    ctx->pc = 0;  // thread A's top-level code ends here
}

void tx_thread_b(CpuContext* ctx)
{
    note(ctx, k_tx_thread_b);
    ctx->gpr[16] = k_tx_b_s0_later;
    change_thread(ctx, k_tx_thread_b_pc + 8, k_tx_tcb_a, k_tx_b_after_pc);
}

void tx_b_after(CpuContext* ctx)
{
    note(ctx, k_tx_b_after);
    ctx->pc = 0;
}

void tx_free_boot(CpuContext* ctx)
{
    note(ctx, k_tx_free_boot);
    lay_out_threads(ctx, k_tx_free_b1_pc);
    change_thread(ctx, k_tx_free_boot_pc + 0x10, k_tx_tcb_b, k_tx_free_boot_pc + 0x30);
}
void tx_free_b1(CpuContext* ctx)
{
    note(ctx, k_tx_free_b1);
    ctx->gpr[16] = 0xDEAD;  // must not reach B's TCB: a free thread is not saved
    tcb_word(ctx, k_tx_tcb_b, k_tcb_status, k_tcb_free);
    change_thread(ctx, k_tx_free_b1_pc + 8, k_tx_tcb_a, k_tx_free_b1_pc + 0x10);
}
void tx_free_b1_after(CpuContext* ctx)
{
    note(ctx, k_tx_free_b1_after);
    ctx->pc = 0;
}
void tx_free_a2(CpuContext* ctx)
{
    note(ctx, k_tx_free_a2);
    tcb_word(ctx, k_tx_tcb_b, k_tcb_status, k_tcb_in_use);
    tcb_word(ctx, k_tx_tcb_b, k_tcb_resume_pc, k_tx_free_b2_pc);
    change_thread(ctx, k_tx_free_boot_pc + 0x38, k_tx_tcb_b, k_tx_free_boot_pc + 0x40);
}
void tx_free_b2(CpuContext* ctx)
{
    note(ctx, k_tx_free_b2);
    ctx->pc = 0;
}
void tx_free_a3(CpuContext* ctx)
{
    note(ctx, k_tx_free_a3);
    ctx->pc = 0;
}

// Switches to B the way interrupt delivery does when a handler changed the thread.
void tx_deliver(CpuContext* ctx)
{
    note(ctx, k_tx_deliver);
    lay_out_threads(ctx, k_tx_free_b2_pc);
    exec_scheduler_switch(ctx, k_tx_tcb_b);
}

void tx_vb_boot(CpuContext* ctx)
{
    note(ctx, k_tx_vb_boot);
    lay_out_threads(ctx, k_tx_vb_b_pc);
    for (uint32_t i = 0; i < 4; i++) ctx->write32(0x80000080 + 4 * i, k_tx_vector_words[i]);
    change_thread(ctx, k_tx_vb_boot_pc + 0x10, k_tx_tcb_b, k_tx_main_after_pc);
}
void tx_vb_b(CpuContext* ctx)
{
    note(ctx, k_tx_vb_b);
    ctx->cop0[k_cop0_sr] |= 0x401;  // interrupts enabled, hardware line unmasked
    irq_set_mask_value(1);
    irq_raise(k_irq_vblank, 0);
    // A branch that stays inside this function: the event check after it delivers VBLANK,
    // and the function goes on with its registers as they were.
    cpu_branch_hook(ctx, k_tx_vb_branch_target);
    note(ctx, k_tx_vb_b_resumed);
    change_thread(ctx, k_tx_vb_b_pc + 0x28, k_tx_tcb_a, k_tx_b_after_pc);
}
void tx_vb_handler(CpuContext* ctx)
{
    note(ctx, k_tx_vb_handler);
    ctx->gpr[16] = k_tx_vb_handler_s0;
    ctx->gpr[2] = 0x2222;
    ctx->write32(0x1F801070, ~1u);  // acknowledge VBLANK in I_STAT
    const uint32_t sr = ctx->cop0[k_cop0_sr];
    ctx->cop0[k_cop0_sr] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);  // rfe
    cpu_rfe_hook();
    ctx->pc = ctx->cop0[k_cop0_epc];  // jr k0
}

void tx_stop_boot(CpuContext* ctx)
{
    note(ctx, k_tx_stop_boot);
    lay_out_threads(ctx, k_tx_stop_b_pc);
    change_thread(ctx, k_tx_stop_boot_pc + 0x10, k_tx_tcb_b, k_tx_main_after_pc);
}
void tx_stop_b(CpuContext* ctx)
{
    note(ctx, k_tx_stop_b);
    exec_request_stop();
    note(ctx, k_tx_stop_b_after);
    ctx->pc = 0;
}

void record_vector(CpuContext* ctx)
{
    g_threads_log.vector_epc = ctx->cop0[k_cop0_epc];
    g_threads_log.vector_cause = ctx->cop0[k_cop0_cause];
    g_threads_log.vector_sr = ctx->cop0[k_cop0_sr];
    ctx->pc = 0;
}
void tx_vector(CpuContext* ctx)
{
    note(ctx, k_tx_vector);
    record_vector(ctx);
}
void tx_rom_vector(CpuContext* ctx)
{
    note(ctx, k_tx_rom_vector);
    record_vector(ctx);
}

const BiosAddressEntry k_bios[] = {
    {0x80, tx_vector},
    {0x1FC00000, tx_boot},
    {0x1FC00030, tx_main_after},
    {0x1FC00180, tx_rom_vector},
    {0x1FC00200, tx_thread_b},
    {0x1FC00210, tx_b_after},
    {0x1FC00600, tx_vb_handler},
    {0x1FC00800, tx_free_boot},
    {0x1FC00830, tx_free_a2},
    {0x1FC00840, tx_free_a3},
    {0x1FC00900, tx_free_b1},
    {0x1FC00910, tx_free_b1_after},
    {0x1FC00A00, tx_free_b2},
    {0x1FC00B00, tx_stop_boot},
    {0x1FC00C00, tx_deliver},
    {0x1FC00D00, tx_vb_boot},
    {0x1FC00E00, tx_vb_b},
    {0x1FC00F00, tx_stop_b},
};

} // namespace

const GenCodeTree g_threads_tree = {
    k_bios, sizeof(k_bios) / sizeof(k_bios[0]),
    nullptr, 0,
    nullptr, 0,
    nullptr, 0, 0x1179C,
    nullptr, 0,
    nullptr, 0,
    0x10000, 0x46800,
    0x1FC1E4D4, 0x46A0, 0x1FC1DFD4, 0x500, 0x4BA0,
    0x30000, 0x13D44, 0x1FBDA500,
    0x10000, 0x98000,
};
