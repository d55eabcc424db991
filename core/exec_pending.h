// Interrupt delivery and the unknown-dispatch handler are not written yet: their entry points
// (core/irq_delivery.h, core/trap.h) have inert bodies in exec_pending.cpp that only record
// the calls, so the BIOS run loop can be driven and observed.
#pragma once

#include <cstdint>

struct ExecPendingLog {
    uint32_t irq_checks;
    uint32_t irq_checks_at;
    uint32_t irq_check_at_pc;
    uint32_t handler_exit_checks;
    uint32_t branch_hooks;
    uint32_t branch_hook_target;
    uint32_t unknown_dispatches;
    uint32_t unknown_address;
    uint32_t unknown_canonical;
};
extern ExecPendingLog g_exec_pending_log;
void exec_pending_log_reset();
