// Inert entry points of interrupt delivery and the unknown-dispatch handler (not written yet):
// they record their calls; an unknown target ends the call chain (PC field 0).
#include "core/exec_pending.h"

#include "core/cpu_context.h"
#include "core/irq_delivery.h"
#include "core/trap.h"

ExecPendingLog g_exec_pending_log;

void exec_pending_log_reset() { g_exec_pending_log = ExecPendingLog{}; }

void irq_check(CpuContext*) { g_exec_pending_log.irq_checks++; }

void irq_check_at(CpuContext*, uint32_t pc)
{
    g_exec_pending_log.irq_checks_at++;
    g_exec_pending_log.irq_check_at_pc = pc;
}

void irq_handler_exit_check(CpuContext*) { g_exec_pending_log.handler_exit_checks++; }

void cpu_branch_hook(CpuContext*, uint32_t target)
{
    g_exec_pending_log.branch_hooks++;
    g_exec_pending_log.branch_hook_target = target;
}

void fail_fast_unknown_dispatch(CpuContext* ctx, uint32_t address, uint32_t canonical)
{
    g_exec_pending_log.unknown_dispatches++;
    g_exec_pending_log.unknown_address = address;
    g_exec_pending_log.unknown_canonical = canonical;
    ctx->pc = 0;
}
