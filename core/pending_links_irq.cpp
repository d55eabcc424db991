// Bodies of the forwarding functions declared in pending_links_irq.h. The BIOS dispatch
// runs the built-in backend (the translated BIOS of this build). The scheduler calls are
// stand-ins: the kernel's current-thread and TCB words are read and written in guest memory
// exactly as the scheduler will; everything else only records the call.
#include "core/pending_links_irq.h"

#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/gen_tables.h"

IrqLinkLog g_irq_link_log;

void irq_link_log_reset() { g_irq_link_log = IrqLinkLog{}; }

namespace {
constexpr uint32_t k_sentinel = 0x80000048;
constexpr uint32_t k_tcb_bytes = 192;
}  // namespace

void irq_link_bios_dispatch(CpuContext* ctx, uint32_t address) { gen_bios_dispatch(ctx, address); }

bool irq_link_hle_scheduler_enabled() { return g_irq_link_log.hle_scheduler; }
bool irq_link_resume_pending() { return g_irq_link_log.resume_pending; }
bool irq_link_is_resumable_pc(uint32_t pc) { return pc != 0 && pc != k_sentinel; }

uint32_t irq_link_current_tcb(CpuContext* ctx)
{
    uint32_t block = ctx->read32(0x108);
    return block != 0 ? ctx->read32(block) : 0;
}

void irq_link_set_current_tcb(CpuContext* ctx, uint32_t tcb)
{
    uint32_t block = ctx->read32(0x108);
    if (block != 0) ctx->write32(block, tcb);
}

uint32_t irq_link_tcb_status(CpuContext* ctx, uint32_t tcb)
{
    uint32_t base = ctx->read32(0x110), size = ctx->read32(0x114);
    if (base == 0 || size == 0 || tcb - base >= size || (tcb - base) % k_tcb_bytes != 0) return 0;
    return ctx->read32(tcb);
}

void irq_link_save_current_context(CpuContext*, uint32_t tcb, uint32_t resume_pc)
{
    g_irq_link_log.saves++;
    g_irq_link_log.save_tcb = tcb;
    g_irq_link_log.save_pc = resume_pc;
}

void irq_link_scheduler_switch(CpuContext* ctx, uint32_t tcb)
{
    g_irq_link_log.switches++;
    g_irq_link_log.switch_tcb = tcb;
    if (g_irq_link_log.switch_action) g_irq_link_log.switch_action(ctx, tcb);
}

// The dispatcher has no setters for these cells yet: nothing changes.
uint32_t irq_link_set_interp_active(uint32_t) { return exec_interp_active(); }
void irq_link_set_site_pc(uint32_t) {}
