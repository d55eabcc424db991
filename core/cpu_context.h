// The one guest CPU context shared by translated code, the interpreter and the runtime.
// Its first 524 bytes (gpr .. gte_ctrl) are the CPU chunk of a save state, in this order.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuContext {
    uint32_t gpr[32];       // r0..r31; r0 stays 0
    uint32_t pc;            // on entry: 0 or a resume key; on return: next guest PC or 0
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];      // 12 = SR, 13 = Cause, 14 = EPC
    uint32_t gte_data[32];  // GTE data registers 0..31
    uint32_t gte_ctrl[32];  // GTE control registers 0..31

    uint32_t (*read32)(uint32_t address);
    void (*write32)(uint32_t address, uint32_t value);
    uint16_t (*read16)(uint32_t address);
    void (*write16)(uint32_t address, uint16_t value);
    uint8_t (*read8)(uint32_t address);
    void (*write8)(uint32_t address, uint8_t value);

    uint64_t muldiv_busy_until;  // guest cycle at which the multiply/divide unit is free
    uint64_t gte_busy_until;     // guest cycle at which the GTE is free
    uint8_t read_absorb[33];     // per-register read-absorb credit; 32 is the "no register" sink
    uint8_t absorb_which;        // register whose credit the next step consumes
    uint8_t last_load_reg;       // register retired by the last pending-load retirement; 0x20 none
    uint8_t pending_load_reg;    // target of the load in flight; 0x20 none
    uint32_t pending_credit;     // credit the load in flight leaves; low byte used
};

// Size of the CPU chunk of a save state: gpr through gte_ctrl.
constexpr size_t k_cpu_state_chunk_bytes = 524;

static_assert(offsetof(CpuContext, gpr) == 0, "CpuContext layout");
static_assert(offsetof(CpuContext, pc) == 128, "CpuContext layout");
static_assert(offsetof(CpuContext, hi) == 132, "CpuContext layout");
static_assert(offsetof(CpuContext, lo) == 136, "CpuContext layout");
static_assert(offsetof(CpuContext, cop0) == 140, "CpuContext layout");
static_assert(offsetof(CpuContext, gte_data) == 268, "CpuContext layout");
static_assert(offsetof(CpuContext, gte_ctrl) == 396, "CpuContext layout");
static_assert(offsetof(CpuContext, read32) >= k_cpu_state_chunk_bytes, "CpuContext layout");

// COP0 register numbers used by the runtime.
enum : uint32_t {
    k_cop0_sr = 12,
    k_cop0_cause = 13,
    k_cop0_epc = 14,
};

// "No register" value of the load-timing bytes.
constexpr uint8_t k_no_load_reg = 0x20;

// Guest PC of the store instruction whose bus write is in progress; translated code sets it
// right before every write callback and SWC2.
extern uint32_t cpu_store_pc;
// Key of the translated function entered last (diagnostics only).
extern uint32_t cpu_current_function;
