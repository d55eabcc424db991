// Runtime hooks of translated code with their common case inline.
//
// The event check after every branch delay slot (cpu_branch_hook) is quiet almost always: no
// enabled interrupt line is pending and nothing else asks for attention. The interrupt
// delivery keeps a memo of the last check's quiet decision (IrqQuietMemo in core/irq.h);
// while it holds, the same decision is taken here with a few loads and the check is only
// counted. Everything else, including the check that runs the periodic safe-point services,
// goes to cpu_branch_hook. The outcome equals a call of cpu_branch_hook.
#pragma once

#include <cstdint>

#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/timing.h"

// The quiet case of the event check at a branch: true (and counted) when it holds. flushed =
// a gen_run_flush just returned true: the batch is then known to be empty and no external
// accumulator set, so the test reads only the memo and the lines.
static inline __attribute__((always_inline)) bool gen_branch_quiet(const CpuContext* ctx, bool flushed)
{
    IrqQuietMemo& m = irq_quiet_memo;
    const TimingCore& t = g_timing;
    if (__builtin_expect(m.left != 0 && (flushed || (t.batch == 0 && (t.ext_acc == nullptr || *t.ext_acc == 0))) &&
                             (irq_istat & irq_imask & k_irq_lines_mask) == 0 &&
                             (ctx->cop0[12] & ctx->cop0[13] & 0x300u) == 0,
                         1)) {
        m.left--;
        m.taken++;
        return true;
    }
    return false;
}

// The event check at a branch (flushed as for gen_branch_quiet).
static inline __attribute__((always_inline)) void gen_branch_hook_flushed(CpuContext* ctx, uint32_t target,
                                                                          bool flushed)
{
    if (gen_branch_quiet(ctx, flushed)) return;
    cpu_branch_hook(ctx, target);
}

static inline __attribute__((always_inline)) void gen_branch_hook(CpuContext* ctx, uint32_t target)
{
    gen_branch_hook_flushed(ctx, target, false);
}
