#include "tests/core/fixture_tree.h"

#include "core/cpu_context.h"
#include "core/gen_cycles.h"
#include "core/irq_delivery.h"
#include "core/trap.h"

FixtureLog g_fixture_log;

namespace {
void note(uint32_t id)
{
    if (g_fixture_log.calls < 16) g_fixture_log.order[g_fixture_log.calls] = id;
    g_fixture_log.calls++;
}

void fx_rom_boot(CpuContext* ctx)
{
    note(k_fx_rom_boot);
    ctx->gpr[2] = 0x11;
    ctx->pc = k_fx_next_pc;
}
void fx_rom_next(CpuContext* ctx)
{
    note(k_fx_rom_next);
    ctx->pc = 0;
}
void fx_kernel_548(CpuContext* ctx)
{
    note(k_fx_kernel_548);
    ctx->pc = 0;
}
void fx_shell(CpuContext* ctx)
{
    note(k_fx_shell);
    ctx->pc = 0;
}
void fx_vector_target(CpuContext* ctx)
{
    note(k_fx_vector_target);
    ctx->pc = ctx->gpr[31];
}
// Returns without naming a successor (the translated form of a return whose caller must
// continue at r31).
void fx_leave_zero(CpuContext* ctx)
{
    note(k_fx_leave_zero);
    ctx->pc = 0;
}
void fx_missing(CpuContext* ctx)
{
    note(k_fx_missing);
    fail_fast_unknown_dispatch(ctx, k_fx_missing_pc, k_fx_missing_pc & 0x1FFFFFFF);
}
void fx_game(CpuContext* ctx)
{
    note(k_fx_game);
    g_fixture_log.game_pc_field = ctx->pc;
    ctx->pc = 0;
}

// Returns to the PC in a0; a nonzero a1 is the stack pointer it leaves.
void fx_return_a0(CpuContext* ctx)
{
    note(k_fx_return_a0);
    if (ctx->gpr[5] != 0) ctx->gpr[29] = ctx->gpr[5];
    ctx->pc = ctx->gpr[4];
}

// Entry and exit of a plain translated function (batch depth, function key, resume key).
uint32_t fx_enter(CpuContext* ctx, uint32_t key)
{
    g_timing.batch_depth++;
    if (key != 0) cpu_current_function = key;
    uint32_t resume = ctx->pc;
    ctx->pc = 0;
    return resume;
}
void fx_leave()
{
    if (g_timing.batch_depth > 0) g_timing.batch_depth--;
    if (g_timing.batch_depth == 0) gen_flush_cycles();
}
// One instruction's step (charges a cycle) with the registers it touches.
void fx_step(CpuContext* ctx, uint32_t mask) { gen_step(ctx, mask); }
void fx_store32(CpuContext* ctx, uint32_t pc, uint32_t address, uint32_t value)
{
    fx_step(ctx, 0);
    cpu_store_pc = pc;
    ctx->write32(address, value);
}
uint32_t fx_ram(CpuContext* ctx, uint32_t physical) { return gen_load32(ctx, 0x80000000u | physical, 8, 0x100); }
// J / JR: flush, branch hook, PC field = target (the caller then leaves).
void fx_jump(CpuContext* ctx, uint32_t target)
{
    gen_flush_cycles();
    cpu_branch_hook(ctx, target);
    ctx->pc = target;
}

// Reset: clear BEV and enable interrupts in SR, install the vector words, enable VBLANK in
// I_MASK, jump to the RAM loop.
void fx_reset(CpuContext* ctx)
{
    fx_enter(ctx, 0x1FC00600);
    note(k_fx_reset);
    fx_step(ctx, 0x100);
    ctx->gpr[8] = (ctx->cop0[k_cop0_sr] & ~0x400000u) | 0x401u;
    fx_step(ctx, 0x100);
    ctx->cop0[k_cop0_sr] = ctx->gpr[8];
    for (uint32_t i = 0; i < 4; i++) fx_store32(ctx, 0xBFC00608 + 4 * i, 0x80000080 + 4 * i, k_fx_vector_words[i]);
    fx_store32(ctx, 0xBFC00618, 0x1F801074, 1);
    fx_jump(ctx, k_fx_loop_pc);
    fx_leave();
}

// The interrupt handler: reads I_STAT, calls the acknowledge routine (its return point is the
// re-entry row), counts the run, clobbers registers, optionally switches the current thread,
// then returns through RFE in the delay slot of jr k0 and the exception-return hook.
void fx_irq_handler(CpuContext* ctx)
{
    uint32_t resume = fx_enter(ctx, 0x1FC00700);
    if (resume == k_fx_handler_resume_pc) {
        note(k_fx_handler_resumed);
    } else {
        note(k_fx_handler);
        fx_step(ctx, 0x4);
        ctx->gpr[2] = ctx->read32(0x1F801070);
        fx_store32(ctx, 0xBFC00704, 0x80000000u | k_fx_irq_seen_stat, ctx->gpr[2]);
        if (fx_ram(ctx, k_fx_irq_reenable) != 0) ctx->cop0[k_cop0_sr] |= 1;  // mtc0: IEc on
        ctx->gpr[31] = k_fx_handler_resume_pc;  // jal ack
        fx_jump(ctx, k_fx_ack_pc);
        fx_leave();
        return;
    }
    uint32_t count = fx_ram(ctx, k_fx_irq_count) + 1;
    fx_store32(ctx, 0xBFC00714, 0x80000000u | k_fx_irq_count, count);
    for (uint32_t r = 1; r < 26; r++) ctx->gpr[r] = k_fx_clobber + r;
    ctx->gpr[28] = k_fx_clobber + 28;
    ctx->gpr[30] = k_fx_clobber + 30;
    ctx->gpr[31] = k_fx_clobber + 31;
    ctx->hi = k_fx_clobber + 0x40;
    ctx->lo = k_fx_clobber + 0x41;
    uint32_t new_tcb = fx_ram(ctx, k_fx_irq_new_tcb);
    if (new_tcb != 0) fx_store32(ctx, 0xBFC00720, ctx->read32(0x108), new_tcb);
    uint32_t ret = fx_ram(ctx, k_fx_irq_return_pc);
    ctx->gpr[26] = ret != 0 ? ret : ctx->cop0[k_cop0_epc];
    bool plain = fx_ram(ctx, k_fx_irq_plain_jump) != 0;
    // jr k0 / rfe
    uint32_t sr = ctx->cop0[k_cop0_sr];
    ctx->cop0[k_cop0_sr] = (sr & ~0xFu) | ((sr >> 2) & 0xF);
    cpu_rfe_hook();
    fx_jump(ctx, ctx->gpr[26]);
    fx_leave();
    if (!plain) irq_handler_return();
}
void fx_handler_reentry(CpuContext* ctx)
{
    ctx->pc = k_fx_handler_resume_pc;
    fx_irq_handler(ctx);
}
void fx_ack(CpuContext* ctx)
{
    fx_enter(ctx, 0x1FC00780);
    note(k_fx_ack);
    uint32_t keep = fx_ram(ctx, k_fx_irq_keep);
    fx_store32(ctx, 0xBFC00780, 0x1F801070, ~(ctx->gpr[2] & ~keep));
    fx_jump(ctx, ctx->gpr[31]);
    fx_leave();
}
// Handler under BEV: counts, acknowledges everything, returns to EPC.
void fx_boot_vector(CpuContext* ctx)
{
    fx_enter(ctx, 0x1FC00180);
    note(k_fx_boot_vector);
    uint32_t count = fx_ram(ctx, k_fx_boot_vector_count) + 1;
    fx_store32(ctx, 0xBFC00184, 0x80000000u | k_fx_boot_vector_count, count);
    fx_store32(ctx, 0xBFC00188, 0x1F801070, 0);
    ctx->gpr[26] = ctx->cop0[k_cop0_epc];
    uint32_t sr = ctx->cop0[k_cop0_sr];
    ctx->cop0[k_cop0_sr] = (sr & ~0xFu) | ((sr >> 2) & 0xF);
    cpu_rfe_hook();
    fx_jump(ctx, ctx->gpr[26]);
    fx_leave();
    irq_handler_return();
}

// Game loop in RAM: s0 counts passes (stored to RAM each pass) until the handler count
// reaches the target, then returns to r31.
void fx_loop(CpuContext* ctx)
{
    fx_enter(ctx, 0);
    cpu_current_function = k_fx_loop_pc;
    note(k_fx_loop);
    for (;;) {
        fx_step(ctx, 0x10000);
        ctx->gpr[16] += 1;
        fx_store32(ctx, k_fx_loop_pc + 4, 0x80000000u | k_fx_loop_s0, ctx->gpr[16]);
        ctx->gpr[8] = fx_ram(ctx, k_fx_irq_count);
        ctx->gpr[9] = fx_ram(ctx, k_fx_loop_until);
        fx_step(ctx, 0x700);
        ctx->gpr[10] = ctx->gpr[8] < ctx->gpr[9] ? 1 : 0;
        fx_step(ctx, 0x400);  // bne t2, zero, loop
        fx_step(ctx, 0);      // delay slot nop
        bool taken = ctx->gpr[10] != 0;
        gen_flush_cycles();
        cpu_branch_hook(ctx, taken ? k_fx_loop_pc : k_fx_loop_pc + 0x18);
        if (!taken) break;
    }
    fx_step(ctx, 0x80000000u);  // jr ra
    fx_step(ctx, 0);
    fx_jump(ctx, ctx->gpr[31]);
    fx_leave();
}

const BiosAddressEntry k_bios[] = {
    {0x548, fx_kernel_548},
    {0x1FC00000, fx_rom_boot},
    {0x1FC00010, fx_rom_next},
    {0x1FC00100, fx_missing},
    {0x1FC00180, fx_boot_vector},
    {0x1FC00300, fx_vector_target},
    {0x1FC00400, fx_leave_zero},
    {0x1FC00500, fx_return_a0},
    {0x1FC00600, fx_reset},
    {0x1FC00700, fx_irq_handler},
    {0x1FC00710, fx_handler_reentry},
    {0x1FC00780, fx_ack},
    {0x1FC0A500, fx_shell},
};
const KernelEntry k_kernel[] = {{0x548, 0x540, 0x560}};
const KernelPatchRange k_patches[] = {{0x27B4, 0x27E4}};

// Index over 0x1179C.. for sixteen words: entry at word 0, resume point at word 2, the loop
// function at word 8.
const GameCodeIndex k_index[16] = {1, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
const GameCodeRow k_rows[] = {
    {k_fx_game_entry, 0, 0, 1, fx_game},
    {k_fx_game_resume, k_fx_game_resume, 0, 1, fx_game},
    {k_fx_loop_pc, 0, 1, 1, fx_loop},
};
const GameCodeRange k_ranges[] = {{k_fx_game_entry, k_fx_game_bytes}, {k_fx_loop_pc, k_fx_loop_bytes}};
} // namespace

const GenCodeTree g_fixture_tree = {
    k_bios, sizeof(k_bios) / sizeof(k_bios[0]),
    k_kernel, 1,
    k_patches, 1,
    k_index, 16, 0x1179C,
    k_rows, 3,
    k_ranges, 2,
    0x10000, 0x46800,
    0x1FC1E4D4, 0x46A0, 0x1FC1DFD4, 0x500, 0x4BA0,
    0x30000, 0x13D44, 0x1FBDA500,
    0x10000, 0x98000,
};
