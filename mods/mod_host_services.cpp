// Guest calls, RAM writes, sound and GPU uploads for built-in extension code (see
// mod_host_services.h). Each service that changes the machine refuses while the netplay
// sandbox blocks writes; all of them check their ranges before touching anything.
#include "mods/mod_host_services.h"

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "mods/mod_hooks.h"
#include "mods/mods.h"

#include <cstring>

namespace {

// The registers a guest call puts back.
struct SavedRegisters {
    // Saved and put back with memcpy over sizeof this array, so its length and element type must
    // stay the same as those of the context's gpr.
    uint32_t gpr[32];
    uint32_t pc, hi, lo;
};

// The context's timing fields that a call within its budget gives back.
struct SavedTiming {
    uint64_t muldiv_busy_until;
    uint64_t gte_busy_until;
    uint8_t read_absorb[33];
    uint8_t absorb_which;
    uint8_t last_load_reg;
    uint8_t pending_load_reg;
    uint32_t pending_credit;
};

// Takes the same fields that restore_timing puts back. A field added to SavedTiming has to be
// added to both, or a call within its budget would load an unset value into the context.
SavedTiming save_timing(const CpuContext* ctx)
{
    SavedTiming t;
    t.muldiv_busy_until = ctx->muldiv_busy_until;
    t.gte_busy_until = ctx->gte_busy_until;
    std::memcpy(t.read_absorb, ctx->read_absorb, sizeof t.read_absorb);
    t.absorb_which = ctx->absorb_which;
    t.last_load_reg = ctx->last_load_reg;
    t.pending_load_reg = ctx->pending_load_reg;
    t.pending_credit = ctx->pending_credit;
    return t;
}

void restore_timing(CpuContext* ctx, const SavedTiming& t)
{
    ctx->muldiv_busy_until = t.muldiv_busy_until;
    ctx->gte_busy_until = t.gte_busy_until;
    std::memcpy(ctx->read_absorb, t.read_absorb, sizeof t.read_absorb);
    ctx->absorb_which = t.absorb_which;
    ctx->last_load_reg = t.last_load_reg;
    ctx->pending_load_reg = t.pending_load_reg;
    ctx->pending_credit = t.pending_credit;
}

// length bytes of guest RAM from address: below 0xC0000000 and inside RAM.
bool ram_range_ok(uint32_t address, uint64_t length)
{
    // Tested before masking: 0xC0001000 would otherwise mask down to 0x1000 and pass as RAM. The
    // mask lets 0x80001000 and 0xA0001000 through as the same physical address.
    if (address >= 0xC0000000u) return false;
    const uint32_t p = address & 0x1FFFFFFFu;
    const uint32_t size = bus_ram_size();
    // The order matters: p < size keeps the subtraction from wrapping. With 0x200000 bytes of RAM,
    // p = 0x1FFFFC accepts a length of 4 and refuses 5. A length of 0 still needs an address
    // inside RAM.
    return p < size && uint64_t(size - p) >= length;
}

}  // namespace

// ---- Guest calls ----

uint32_t mod_call_guest(CpuContext* ctx, uint32_t function, uint32_t return_to, uint32_t a0, uint32_t a1,
                        uint32_t a2, uint32_t a3)
{
    // A refusal looks the same as a guest function that returned 0.
    if (!ctx || mod_writes_blocked()) return 0;
    SavedRegisters saved;
    std::memcpy(saved.gpr, ctx->gpr, sizeof saved.gpr);
    saved.pc = ctx->pc;
    saved.hi = ctx->hi;
    saved.lo = ctx->lo;
    ctx->gpr[4] = a0;
    ctx->gpr[5] = a1;
    ctx->gpr[6] = a2;
    ctx->gpr[7] = a3;
    // The guest's return jump lands on the address at which the dispatch below stops. Registers
    // not set here, the stack pointer included, keep the caller's values.
    ctx->gpr[31] = return_to;
    // Held until the saved registers are back, so the pop comes after the last restore.
    irq_hold_push();
    bios_dispatch_until(ctx, function, return_to);
    // Read before the restore, which overwrites gpr[2].
    const uint32_t v0 = ctx->gpr[2];
    std::memcpy(ctx->gpr, saved.gpr, sizeof saved.gpr);
    ctx->pc = saved.pc;
    ctx->hi = saved.hi;
    ctx->lo = saved.lo;
    irq_hold_pop();
    return v0;
}

uint32_t mod_call_guest_timed(CpuContext* ctx, uint32_t function, uint32_t return_to, uint32_t a0, uint32_t a1,
                              uint32_t a2, uint32_t a3, uint64_t budget, int* exceeded, uint64_t* elapsed)
{
    // Cleared ahead of the refusals, so both outputs are defined on every path. Either pointer may
    // be null.
    if (exceeded) *exceeded = 0;
    if (elapsed) *elapsed = 0;
    if (!ctx || mod_writes_blocked()) return 0;
    const SavedTiming timing = save_timing(ctx);
    SchedulerCheckpoint rec{};
    // A begin that fails gets no matching end; the call then runs untimed and the timing snapshot
    // is dropped.
    if (!timing_run_to_cycle_begin(&rec, budget)) return mod_call_guest(ctx, function, return_to, a0, a1, a2, a3);
    const uint32_t v0 = mod_call_guest(ctx, function, return_to, a0, a1, a2, a3);
    // Read while the run-to-cycle mode is still on, before the end call closes it.
    const uint64_t spent = timing_run_to_cycle_elapsed();
    const bool within = timing_run_to_cycle_end(&rec);
    if (elapsed) *elapsed = spent;
    // Registers are already back in both cases. Beyond the budget the timing fields stay as the
    // call left them, in step with the time that stays.
    if (within) restore_timing(ctx, timing);
    else if (exceeded) *exceeded = 1;
    return v0;
}

uint32_t mod_call_guest_budget(CpuContext* ctx, uint32_t function, uint32_t return_to, uint32_t a0, uint32_t a1,
                               uint32_t a2, uint32_t a3, uint64_t budget, int* exceeded)
{
    return mod_call_guest_timed(ctx, function, return_to, a0, a1, a2, a3, budget, exceeded, nullptr);
}

// ---- RAM ----

int mod_dma_write(uint32_t address, const void* data, uint32_t length, int32_t sector)
{
    if (mod_writes_blocked()) return 0;
    // Range checks are left to dma_inject_ram_write; a false result becomes 0.
    return dma_inject_ram_write(address, static_cast<const uint8_t*>(data), length, sector) ? 1 : 0;
}

int mod_write_guest_ram(uint32_t address, const void* data, uint32_t length)
{
    // Null data is accepted only with length 0, which writes nothing and returns 1 if the address
    // is in RAM.
    if (mod_writes_blocked() || (!data && length) || !ram_range_ok(address, length)) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t i = 0;
    // For address 0x80010003 and length 10 this writes 1 byte, the next loop 2 words and the last
    // loop 1 byte.
    for (; i < length && ((address + i) & 3); ++i) bus_host_write8(address + i, bytes[i]);
    // Words are assembled low byte first, so bytes 11 22 33 44 become 0x44332211 whatever the
    // host's byte order or the alignment of data.
    for (; i + 4 <= length; i += 4)
        bus_host_write32(address + i, uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                                          uint32_t(bytes[i + 3]) << 24);
    for (; i < length; ++i) bus_host_write8(address + i, bytes[i]);
    return 1;
}

// ---- Sound ----

int mod_spu_sample_register(uint32_t slot, const void* data, uint32_t size)
{
    return mod_writes_blocked() ? 0 : spu_sample_register(slot, data, size);
}

int mod_spu_sample_assign(uint32_t slot, uint32_t voice)
{
    // The SPU call takes the voice first, this service the slot. Both are uint32_t, so a mix-up
    // would compile.
    return mod_writes_blocked() ? 0 : spu_sample_assign(voice, slot);
}

int mod_spu_sample_play(uint32_t voice, uint32_t slot, const uint16_t params[8], uint32_t mode)
{
    return mod_writes_blocked() ? 0 : spu_sample_play(voice, slot, params, mode);
}

void mod_spu_sample_key_on(uint32_t mask)
{
    // One bit for each of the 24 voices; higher bits are dropped.
    if (!mod_writes_blocked()) spu_sample_key_on(mask & 0xFFFFFFu);
}

void mod_spu_sample_key_off(uint32_t mask)
{
    if (!mod_writes_blocked()) spu_sample_key_off(mask & 0xFFFFFFu);
}

int mod_spu_sample_set_volume(uint32_t voice, uint16_t left, uint16_t right)
{
    return mod_writes_blocked() ? 0 : spu_sample_set_volume(voice, left, right);
}

uint32_t mod_spu_sample_voices_active() { return spu_sample_voices_active(); }

int mod_upload_spu_ram(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int stop)
{
    // The SPU address must be a multiple of 8 because the transfer register counts in units of 8
    // bytes: 0x1010 is written as 0x202.
    if (mod_writes_blocked() || (guest_address & 3) || (spu_address & 7) || spu_address > 0x7FFFFu ||
        bytes > 0x80000u || (bytes & 3) || !ram_range_ok(guest_address, bytes))
        return 0;
    spu_write_register(0x1F801DA6u, spu_address / 8);
    // With bits 4 and 5 cleared, adding 0x20 cannot carry, and the same value serves to switch the
    // transfer off at the end: 0xC010 gives 0xC000, then 0xC020.
    const uint32_t control = spu_control_register() & ~0x30u;
    spu_write_register(0x1F801DAAu, control + 0x20u);  // transfer mode 2: DMA write
    for (uint32_t i = 0; i < bytes; i += 4) spu_dma_write_word(mod_guest_read32(guest_address + i));
    if (stop) spu_write_register(0x1F801DAAu, control);
    return 1;
}

// ---- GPU ----

int mod_gpu_upload_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address)
{
    if (mod_writes_blocked() || (guest_address & 3) || guest_address > 0xBFFFFFFFu || x >= 1024 || width < 1 ||
        width > 1024 || y >= 512 || height < 1 || height > 512)
        return 0;
    // Two 16-bit pixels per word, rounded up: a 3 x 3 image takes 5 words, so 20 bytes must lie in
    // RAM. The limits above keep the product within 32 bits.
    const uint32_t words = (width * height + 1) / 2;
    if (!ram_range_ok(guest_address, uint64_t(words) * 4)) return 0;
    gpu_set_gp0_source(guest_address);
    gpu_write_gp1(0x04000000u);  // DMA off
    gpu_write_gp0(0x01000000u);  // clear the texture cache
    gpu_write_gp0(0xA0000000u);  // copy a rectangle to VRAM
    gpu_write_gp0(x | y << 16);
    gpu_write_gp0(width | height << 16);
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t at = guest_address + 4 * i;
        // Set again for each word, so the source address follows the data; the command words
        // before it carry the image's start.
        gpu_set_gp0_source(at);
        gpu_write_gp0(mod_guest_read32(at));
    }
    // An image of 30 pixels or fewer, such as 5 x 6, leaves the DMA direction off as set above.
    if (width * height > 30) gpu_write_gp1(0x04000002u);  // DMA direction: CPU to GP0
    return 1;
}
