// Interrupt delivery to the guest: the event check at safe points, the nested run of the
// guest handler and the return through RFE.
#pragma once

#include <cstdint>

struct CpuContext;

// Event check: delivers a pending, enabled interrupt to the guest handler.
void irq_check(CpuContext* ctx);
// The event check at a translated entry, unless it already ran at this cycle and PC.
void irq_check_at(CpuContext* ctx, uint32_t pc);
// After each step of a BIOS run loop: ends a handler run that has returned.
void irq_handler_exit_check(CpuContext* ctx);
// At a taken branch to target.
void cpu_branch_hook(CpuContext* ctx, uint32_t target);
