// Recording bodies of the runtime entries that translated code reaches through gen_link_*
// (traps, the RFE hook and the exception-return hook), until their owners
// land: each records its call and otherwise does nothing.
#include "generated/gen_support.h"

#include <cstring>

GenLinkLog g_gen_link_log;

void gen_link_log_reset() { std::memset(&g_gen_link_log, 0, sizeof g_gen_link_log); }

void gen_link_trap_address_error(CpuContext*, uint32_t address, uint32_t pc)
{
    g_gen_link_log.address_errors++;
    g_gen_link_log.address_error_address = address;
    g_gen_link_log.address_error_pc = pc;
}

void gen_link_trap_break(CpuContext*, uint32_t code, uint32_t pc)
{
    g_gen_link_log.breaks++;
    g_gen_link_log.break_code = code;
    g_gen_link_log.break_pc = pc;
}

void gen_link_trap_overflow(CpuContext* ctx)
{
    g_gen_link_log.overflows++;
    g_gen_link_log.overflow_pc = ctx->pc;
}

void gen_link_rfe_hook() { g_gen_link_log.rfe_hooks++; }

void gen_link_irq_handler_return() { g_gen_link_log.irq_returns++; }
