// BIOS threads in guest RAM: the thread control blocks (BiosTcb) that the guest kernel
// keeps, the current-thread word, and the copy of the guest registers into and out of a
// BiosTcb. Guest memory is reached only through the context's read32/write32 callbacks.
#pragma once

#include <cstdint>

struct CpuContext;

// The guest address that marks "no usable resume PC"; never saved into, restored from or
// resumed from a BiosTcb.
constexpr uint32_t k_exception_sentinel = 0x80000048;

// Kernel anchors: word 0x108 holds the process block (its first word is the current
// BiosTcb); words 0x110 and 0x114 hold the base and the byte size of the BiosTcb table.
constexpr uint32_t k_kernel_process_ptr = 0x108;
constexpr uint32_t k_kernel_tcb_base = 0x110;
constexpr uint32_t k_kernel_tcb_size = 0x114;

// BiosTcb: 192 bytes of little-endian words in guest RAM. Register n lives at +8 + 4n
// (r1 at +12 .. r31 at +132); the k0 slot (+112) is skipped by save and restore.
constexpr uint32_t k_tcb_bytes = 192;
constexpr uint32_t k_tcb_status = 0;
constexpr uint32_t k_tcb_resume_pc = 136;
constexpr uint32_t k_tcb_hi = 140;
constexpr uint32_t k_tcb_lo = 144;
constexpr uint32_t k_tcb_sr = 148;
constexpr uint32_t k_tcb_cause = 152;
constexpr uint32_t k_tcb_in_use = 0x4000;
constexpr uint32_t k_tcb_free = 0x1000;
constexpr uint32_t tcb_reg_offset(uint32_t n) { return 8 + 4 * n; }

// pc is neither 0 nor the exception sentinel.
bool is_resumable_pc(uint32_t pc);

// The current BiosTcb (0 when word 0x108 is 0); writing it is skipped when word 0x108 is 0.
uint32_t exec_current_tcb(CpuContext* ctx);
void exec_set_current_tcb(CpuContext* ctx, uint32_t tcb);
// True when tcb lies on a 192-byte boundary inside the kernel's BiosTcb table.
bool exec_tcb_valid(CpuContext* ctx, uint32_t tcb);
// The status word of a valid BiosTcb, else 0.
uint32_t exec_tcb_status(CpuContext* ctx, uint32_t tcb);

// Saves r1..r31 (not k0), HI, LO, SR (with the interrupt-enable/mode stack pushed) and
// Cause into tcb with resume_pc as its resume PC. A resume PC equal to the exception
// sentinel halts the run.
void save_context_to_tcb(CpuContext* ctx, uint32_t tcb, uint32_t resume_pc);
// The same operation under the name interrupt delivery uses.
void exec_save_current_context(CpuContext* ctx, uint32_t tcb, uint32_t resume_pc);
// Loads r1..r31 (not k0), HI, LO, SR (stack popped) and Cause from tcb, recomputes the
// pending-interrupt bit of Cause and sets k0 to the stored resume PC, which it returns.
// A stored resume PC equal to the sentinel halts the run.
uint32_t restore_context_from_tcb(CpuContext* ctx, uint32_t tcb);
// restore_context_from_tcb with the caller's name in the sentinel halt message.
uint32_t exec_restore_tcb_named(CpuContext* ctx, uint32_t tcb, const char* who);

// The register copy of the legacy thread restore: r1..r31 including k0, HI, LO, SR
// (stack popped); returns the stored resume PC. No checks, no ring record.
uint32_t exec_tcb_load_all(CpuContext* ctx, uint32_t tcb);

// One save or restore of a BiosTcb, kept in a ring of 256 records for the debug server.
struct ThreadContextRecord {
    uint32_t seq;    // sequence number (low 32 bits)
    uint32_t frame;  // host frame counter at the time
    uint8_t kind;    // 0 save, 1 restore
    uint32_t tcb;
    uint32_t pc;     // resume PC saved or restored
    uint32_t sp;     // r29
    uint32_t ra;     // r31
    uint32_t sr;
    uint32_t epc;
};
constexpr uint32_t k_thread_ctx_ring_size = 256;
// Copies up to max records, oldest first, into out; returns the count. *total (may be
// null) receives the number of records ever written.
uint32_t exec_thread_ctx_ring_copy(ThreadContextRecord* out, uint32_t max, uint64_t* total);
// Empties the ring (a fresh run, tests).
void exec_thread_ctx_ring_reset();
