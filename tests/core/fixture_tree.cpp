#include "tests/core/fixture_tree.h"

#include "core/cpu_context.h"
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

const BiosAddressEntry k_bios[] = {
    {0x548, fx_kernel_548},
    {0x1FC00000, fx_rom_boot},
    {0x1FC00010, fx_rom_next},
    {0x1FC00100, fx_missing},
    {0x1FC00300, fx_vector_target},
    {0x1FC00400, fx_leave_zero},
    {0x1FC00500, fx_return_a0},
    {0x1FC0A500, fx_shell},
};
const KernelEntry k_kernel[] = {{0x548, 0x540, 0x560}};
const KernelPatchRange k_patches[] = {{0x27B4, 0x27E4}};

// Index over 0x1179C.. for eight words: entry at word 0, resume point at word 2.
const GameCodeIndex k_index[8] = {1, 0, 2, 0, 0, 0, 0, 0};
const GameCodeRow k_rows[] = {
    {k_fx_game_entry, 0, 0, 1, fx_game},
    {k_fx_game_resume, k_fx_game_resume, 0, 1, fx_game},
};
const GameCodeRange k_ranges[] = {{k_fx_game_entry, k_fx_game_bytes}};
} // namespace

const GenCodeTree g_fixture_tree = {
    k_bios, sizeof(k_bios) / sizeof(k_bios[0]),
    k_kernel, 1,
    k_patches, 1,
    k_index, 8, 0x1179C,
    k_rows, 2,
    k_ranges, 1,
    0x10000, 0x46800,
    0x1FC1E4D4, 0x46A0, 0x1FC1DFD4, 0x500, 0x4BA0,
    0x30000, 0x13D44, 0x1FBDA500,
};
