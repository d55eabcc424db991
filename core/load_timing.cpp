// Load timing: the instruction cycle, read-absorb credits, the memory access and I/O wait
// states of guest loads, and the loads themselves with their RAM fast paths.
#include "core/load_timing.h"

#include <cstdint>

#include "core/bus.h"
#include "core/bus_internal.h"
#include "core/cpu_gates.h"
#include "core/lockstep.h"
#include "core/dma.h"
#include "core/gen_cycles.h"
#include "core/timing.h"
#include "diag/trace.h"
#include "platform/env.h"

namespace {

// Environment switches, read once. The two switches are on unless they start with '0';
// PSX_POLL_PROOF is a decimal cycle count, 0 when unset or not a number, negative
// values read as 0.
EnvSwitch g_mmio_wait = {"PSX_MMIO_WAIT", ENV_ON_UNLESS_ZERO};

bool mmio_wait_on() { return platform_env_switch(g_mmio_wait); }

uint32_t poll_proof_cycles() { return uint32_t(platform_env_number(cpu_poll_proof_number)); }

// Both bounds are inclusive, so the ranges below name their last byte.
inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// Wait states of the device behind a physical address.
uint32_t wait_states(uint32_t p, uint32_t width)
{
    // The RAM wait of 3 is returned before the PSX_MMIO_WAIT test, so turning that switch off
    // zeroes only the I/O waits.
    if (p < 0x800000) return 3;
    if (!in(p, 0x1F801000, 0x1F802FFF) || !mmio_wait_on()) return 0;
    if (in(p, 0x1F801C00, 0x1F801FFF)) return width == 4 ? 36 : 16;
    // The wait grows with the width here: 6 for a byte, 12 for a halfword, 24 for a word.
    if (in(p, 0x1F801800, 0x1F80180F)) return 6 * width;
    if (in(p, 0x1F801000, 0x1F801023) || in(p, 0x1F801040, 0x1F80105F) || in(p, 0x1F801070, 0x1F801077) ||
        in(p, 0x1F801080, 0x1F8010FF) || in(p, 0x1F801100, 0x1F80113F) || in(p, 0x1F801810, 0x1F801817) ||
        in(p, 0x1F801820, 0x1F801827))
        return 1;
    return 0;
}

// Loads that must be seen by the bus (lockstep, captures, watches, DMA) skip the fast path.
inline bool bus_must_see_loads()
{
    return g_timing.replay_active || lockstep_engine_state != k_lockstep_idle || datashard_capture_armed ||
           trace_read_watch_on || dma_context()->depth > 0;
}

} // namespace

EnvSwitch cpu_load_delay_switch = {"PSX_LOAD_DELAY", ENV_ON_UNLESS_ZERO};
EnvNumber cpu_poll_proof_number = {"PSX_POLL_PROOF", ENV_DECIMAL, 0, 0, INT32_MAX};

bool cpu_load_delay_enabled() { return platform_env_switch(cpu_load_delay_switch); }

void cpu_load_switches_reset()
{
    platform_env_switch_forget(cpu_load_delay_switch);
    platform_env_switch_forget(g_mmio_wait);
    platform_env_number_forget(cpu_poll_proof_number);
}

void cpu_add_stall_cycles(uint32_t n)
{
    // At a clock_scale of 0x10000 the count is charged as it is, the same way as in
    // cpu_add_cycles_unscaled.
    if (g_timing.clock_scale != 0x10000) gen_add_cycles_scaled(n);
    else gen_add_cycles_slow(n);
}

void cpu_add_cycles_unscaled(uint32_t n) { gen_add_cycles_slow(n); }

void cpu_mmio_wait(CpuContext* ctx, uint32_t physical, uint32_t width, uint32_t base, uint32_t target)
{
    if (!cpu_load_delay_enabled()) return;
    // The credit selected by absorb_which is dropped and the selection returns to 0 ahead of the
    // range test, so the cost-free range below does this too.
    ctx->read_absorb[ctx->absorb_which] = 0;
    ctx->absorb_which = 0;
    // These addresses cause no stall and leave no credit, but the target is still noted so that
    // the next cpu_load_timing can retire it.
    if (in(physical, 0x1F800000, 0x1F8003FF)) {
        ctx->pending_credit = 0;
        ctx->pending_load_reg = uint8_t(target);
        return;
    }
    const uint32_t wait = wait_states(physical, width);
    ctx->pending_credit = base + wait;
    // A RAM load from cpu_load_timing has base 2 and wait 3: it leaves a credit of 5 and stalls 5
    // cycles, or 7 when last_load_reg is k_no_load_reg, which cpu_load_timing stores when it finds
    // no load pending.
    cpu_add_stall_cycles(base + wait + (ctx->last_load_reg == k_no_load_reg ? 2 : 0));
    ctx->pending_load_reg = uint8_t(target);
    if (physical < 0x800000 && !g_timing.replay_active) {
        // This extra is charged after pending_credit was set, so it does not turn into read-absorb
        // credit.
        if (const uint32_t extra = poll_proof_cycles()) cpu_add_stall_cycles(extra);
    }
}

void cpu_load_timing(CpuContext* ctx, uint32_t addr, uint32_t width, uint32_t target, uint32_t read_mask)
{
    if (!cpu_load_delay_enabled()) return;
    // The reference is bound before absorb_which changes below, so the instruction's own cycle is
    // paid from the credit selected earlier; without credit it costs 1 cycle.
    uint8_t& credit = ctx->read_absorb[ctx->absorb_which];
    if (credit > 0) --credit;
    else gen_add_cycles(1);
    gen_clear_credits(ctx, read_mask & ~1u);
    const uint8_t retired = ctx->pending_load_reg == target ? 0 : ctx->pending_load_reg;
    // Take a pending load of register 8 with credit 5, absorb_which 0 and a new target 9: slot 8
    // gets 5 and absorb_which becomes 8, then cpu_mmio_wait zeroes slot 8 again. With absorb_which
    // at 0 on entry, the credit does not outlive the next load.
    ctx->read_absorb[retired] = uint8_t(ctx->pending_credit);
    ctx->last_load_reg = retired;
    ctx->absorb_which |= retired & 0x1F;
    ctx->pending_load_reg = k_no_load_reg;
    cpu_mmio_wait(ctx, addr & 0x1FFFFFFF, width, 2, target);
}

void cpu_load_timing32(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask)
{
    cpu_load_timing(ctx, addr, 4, target, read_mask);
}

uint32_t cpu_load32_slow(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask)
{
    // The cycles are charged before the access, so the bus read happens with the guest cycle
    // counter already advanced.
    cpu_load_timing(ctx, addr, 4, target, read_mask);
    return bus_read32(addr);
}

uint32_t cpu_load16_slow(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask)
{
    cpu_load_timing(ctx, addr, 2, target, read_mask);
    return bus_read16(addr);
}

uint32_t cpu_load8(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask)
{
    cpu_load_timing(ctx, addr, 1, target, read_mask);
    const uint32_t p = addr & 0x1FFFFFFF;
    // The bound on addr is needed because the mask drops the top three bits: 0xC0001000 would
    // become 0x1000 and be read as RAM.
    if (addr < 0xC0000000u && p < 0x800000 && !bus_must_see_loads())
        return bus_ram_view.base[p & bus_ram_view.mask];
    return bus_read8(addr);
}

uint32_t cpu_load_lwc2(CpuContext* ctx, uint32_t addr)
{
    const uint32_t p = addr & 0x1FFFFFFF;
    // No general register is the target, so the retire step of cpu_load_timing is left out and
    // only the access is charged, with base 1: 4 cycles from RAM, or 6 when last_load_reg is
    // k_no_load_reg.
    cpu_mmio_wait(ctx, p, 4, 1, k_no_load_reg);
    if (addr >= 0xC0000000u || p >= 0x800000 || bus_must_see_loads()) return bus_read32(addr);
    const uint32_t off = p & bus_ram_view.mask;
    // A word running past the end of the RAM view goes to the bus instead: with a size of
    // 0x200000, offset 0x1FFFFE fails this test.
    if (off + 4 <= bus_ram_view.size) return bus_load_le32(bus_ram_view.base + off);
    return bus_read32(addr);
}

uint32_t cpu_load32_untimed(uint32_t addr) { return bus_read32(addr); }
uint32_t cpu_load16_untimed(uint32_t addr) { return bus_read16(addr); }
uint32_t cpu_load8_untimed(uint32_t addr) { return bus_read8(addr); }
