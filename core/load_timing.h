// Load timing: the memory access, I/O wait states and the CPU's load delay of guest loads,
// charged to the guest cycle counter; the entries also perform the load.
#pragma once

#include <cstdint>

#include "core/cpu_context.h"
#include "platform/env.h"

// PSX_LOAD_DELAY switch (default on).
bool cpu_load_delay_enabled();
// The switch with its cached state, and the inline test of hot paths.
extern EnvSwitch cpu_load_delay_switch;
inline bool cpu_load_delay_on()
{
    const int state = cpu_load_delay_switch.state.load(std::memory_order_relaxed);
    return state == ENV_ON || (state == ENV_UNREAD && cpu_load_delay_enabled());
}

// PSX_POLL_PROOF with its cached state; the inline byte load of translated code takes its RAM
// case only when the switch has been read and is 0.
extern EnvNumber cpu_poll_proof_number;
inline bool cpu_poll_proof_known_zero()
{
    return cpu_poll_proof_number.state.load(std::memory_order_relaxed) != ENV_UNREAD &&
           cpu_poll_proof_number.value.load(std::memory_order_relaxed) == 0;
}

uint32_t cpu_load32_slow(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask);
uint32_t cpu_load16_slow(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask);
uint32_t cpu_load8(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask);
uint32_t cpu_load_lwc2(CpuContext* ctx, uint32_t addr);

void cpu_load_timing32(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask);
void cpu_load_timing(CpuContext* ctx, uint32_t addr, uint32_t width, uint32_t target,
                     uint32_t read_mask);
void cpu_mmio_wait(CpuContext* ctx, uint32_t physical, uint32_t width, uint32_t base,
                   uint32_t target);

// Charges n cycles scaled by the clock multiplier / as they are.
void cpu_add_stall_cycles(uint32_t n);
void cpu_add_cycles_unscaled(uint32_t n);

uint32_t cpu_load32_untimed(uint32_t addr);
uint32_t cpu_load16_untimed(uint32_t addr);
uint32_t cpu_load8_untimed(uint32_t addr);


// Forgets the cached switches (PSX_LOAD_DELAY, PSX_MMIO_WAIT, PSX_POLL_PROOF) so that the next
// use reads the environment again.
void cpu_load_switches_reset();
