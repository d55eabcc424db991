// BIOS thread control blocks: validity, the current-thread word, and the register copy into
// and out of a BiosTcb, with the ring of saves and restores that the debug server reads.
#include "core/thread.h"

#include <cstdio>

#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "core/irq.h"
#include "core/trap.h"

namespace {

// Ring of the last 256 saves and restores; s_ctx_seq counts every record ever written.
ThreadContextRecord s_ctx_ring[k_thread_ctx_ring_size];
uint64_t s_ctx_seq = 0;

constexpr uint32_t k_k0 = 26;

void ring_append(CpuContext* ctx, uint8_t kind, uint32_t tcb, uint32_t pc)
{
    // The mask picks the slot, so the ring size must be a power of two; once it is full, the
    // oldest record is overwritten.
    ThreadContextRecord& r = s_ctx_ring[s_ctx_seq & (k_thread_ctx_ring_size - 1)];
    r.seq = uint32_t(s_ctx_seq);
    r.frame = uint32_t(host_frame_count);
    r.kind = kind;
    r.tcb = tcb;
    r.pc = pc;
    r.sp = ctx->gpr[29];
    r.ra = ctx->gpr[31];
    r.sr = ctx->cop0[k_cop0_sr];
    r.epc = ctx->cop0[k_cop0_epc];
    s_ctx_seq++;
}

[[noreturn]] void sentinel_halt(uint32_t tcb, const char* who)
{
    char text[160];
    std::snprintf(text, sizeof text, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  k_exception_sentinel, tcb, who);
    exec_crash_halt(text);
}

// SR with the interrupt-enable/mode stack pushed (as an exception entry does) or popped.
uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0xFu) << 2); }
// Undoes sr_push for the low four bits: 0x401 is saved as 0x404 and comes back as 0x401. Bits 4
// and 5 come back as 0.
uint32_t sr_pop(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xFu); }

} // namespace

// The scheduler halts on a PC refused here. The restore below halts only on the sentinel, so a
// resume PC of 0 is left to this test.
bool is_resumable_pc(uint32_t pc) { return pc != 0 && pc != k_exception_sentinel; }

uint32_t exec_current_tcb(CpuContext* ctx)
{
    // Two steps: the kernel word points to a block whose first word is the current TCB. Without a
    // block the result is 0.
    const uint32_t block = ctx->read32(k_kernel_process_ptr);
    return block ? ctx->read32(block) : 0;
}

void exec_set_current_tcb(CpuContext* ctx, uint32_t tcb)
{
    const uint32_t block = ctx->read32(k_kernel_process_ptr);
    // Without a process block the switch is dropped silently.
    if (block) ctx->write32(block, tcb);
}

bool exec_tcb_valid(CpuContext* ctx, uint32_t tcb)
{
    const uint32_t base = ctx->read32(k_kernel_tcb_base);
    const uint32_t size = ctx->read32(k_kernel_tcb_size);
    if (base == 0 || size == 0) return false;
    // Unsigned, so an address below base wraps to a huge offset and fails the size test. size
    // counts bytes: in a table of four blocks, offset 4 * k_tcb_bytes is already outside.
    const uint32_t off = tcb - base;
    return off < size && off % k_tcb_bytes == 0;
}

uint32_t exec_tcb_status(CpuContext* ctx, uint32_t tcb)
{
    return exec_tcb_valid(ctx, tcb) ? ctx->read32(tcb + k_tcb_status) : 0;
}

void save_context_to_tcb(CpuContext* ctx, uint32_t tcb, uint32_t resume_pc)
{
    // Tested before the first write, so a refused save leaves the block untouched.
    if (resume_pc == k_exception_sentinel) sentinel_halt(tcb, "save_context_to_tcb");
    for (uint32_t n = 1; n < 32; n++) {
        // k0 is left out because the restore overwrites it with the resume PC; its slot in the
        // block keeps the old word.
        if (n != k_k0) ctx->write32(tcb + tcb_reg_offset(n), ctx->gpr[n]);
    }
    ctx->write32(tcb + k_tcb_resume_pc, resume_pc);
    ctx->write32(tcb + k_tcb_hi, ctx->hi);
    ctx->write32(tcb + k_tcb_lo, ctx->lo);
    // Stored pushed because the restore pops it; saving the plain SR would shift the
    // interrupt-enable bits out of place.
    ctx->write32(tcb + k_tcb_sr, sr_push(ctx->cop0[k_cop0_sr]));
    ctx->write32(tcb + k_tcb_cause, ctx->cop0[k_cop0_cause]);
    ring_append(ctx, 0, tcb, resume_pc);
}

void exec_save_current_context(CpuContext* ctx, uint32_t tcb, uint32_t resume_pc)
{
    save_context_to_tcb(ctx, tcb, resume_pc);
}

uint32_t exec_restore_tcb_named(CpuContext* ctx, uint32_t tcb, const char* who)
{
    for (uint32_t n = 1; n < 32; n++) {
        if (n != k_k0) ctx->gpr[n] = ctx->read32(tcb + tcb_reg_offset(n));
    }
    ctx->hi = ctx->read32(tcb + k_tcb_hi);
    ctx->lo = ctx->read32(tcb + k_tcb_lo);
    ctx->cop0[k_cop0_sr] = sr_pop(ctx->read32(tcb + k_tcb_sr));
    ctx->cop0[k_cop0_cause] = ctx->read32(tcb + k_tcb_cause);
    irq_update_cause();
    const uint32_t pc = ctx->read32(tcb + k_tcb_resume_pc);
    // The thread resumes with its own resume PC in k0, not with the k0 it had when it was saved.
    ctx->gpr[k_k0] = pc;
    if (pc == k_exception_sentinel) sentinel_halt(tcb, who);
    ring_append(ctx, 1, tcb, pc);
    return pc;
}

uint32_t restore_context_from_tcb(CpuContext* ctx, uint32_t tcb)
{
    return exec_restore_tcb_named(ctx, tcb, "restore_context_from_tcb");
}

uint32_t exec_tcb_load_all(CpuContext* ctx, uint32_t tcb)
{
    // Unlike the named restore, this takes k0 from the block too, leaves the cause register alone,
    // and neither checks for the sentinel nor adds a ring record.
    for (uint32_t n = 1; n < 32; n++) ctx->gpr[n] = ctx->read32(tcb + tcb_reg_offset(n));
    ctx->hi = ctx->read32(tcb + k_tcb_hi);
    ctx->lo = ctx->read32(tcb + k_tcb_lo);
    ctx->cop0[k_cop0_sr] = sr_pop(ctx->read32(tcb + k_tcb_sr));
    return ctx->read32(tcb + k_tcb_resume_pc);
}

uint32_t exec_thread_ctx_ring_copy(ThreadContextRecord* out, uint32_t max, uint64_t* total)
{
    if (total) *total = s_ctx_seq;
    const uint64_t held = s_ctx_seq < k_thread_ctx_ring_size ? s_ctx_seq : k_thread_ctx_ring_size;
    const uint32_t n = uint32_t(held < max ? held : max);
    // With 300 records written and max 10, n is 10 and first is 290, so slots 34 to 43 are copied.
    const uint64_t first = s_ctx_seq - n;  // the newest n records, oldest first
    for (uint32_t i = 0; i < n; i++) out[i] = s_ctx_ring[(first + i) & (k_thread_ctx_ring_size - 1)];
    return n;
}

void exec_thread_ctx_ring_reset()
{
    s_ctx_seq = 0;
    for (ThreadContextRecord& r : s_ctx_ring) r = ThreadContextRecord{};
}
