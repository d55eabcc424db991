// A small hand-written code tree in the form the translator produces: a few BIOS rows (ROM,
// kernel and shell keys, a missing-code stub), a reset routine that clears BEV, installs the
// exception vector words at 0x80000080, enables VBLANK and jumps to a loop in RAM, an
// interrupt handler with a re-entry row, and translated game functions with their ranges.
// The functions record what ran in g_fixture_log.
#pragma once

#include <cstdint>

#include "core/gen_tables.h"

struct FixtureLog {
    uint32_t calls;
    uint32_t order[16];  // fixture function ids in call order
    uint32_t game_pc_field;  // PC field the game function saw on entry
};
extern FixtureLog g_fixture_log;
extern const GenCodeTree g_fixture_tree;

// Fixture function ids.
enum : uint32_t {
    k_fx_rom_boot = 1,
    k_fx_rom_next,
    k_fx_kernel_548,
    k_fx_shell,
    k_fx_vector_target,
    k_fx_leave_zero,
    k_fx_missing,
    k_fx_game,
    k_fx_return_a0,
    k_fx_reset,
    k_fx_handler,
    k_fx_handler_resumed,
    k_fx_ack,
    k_fx_boot_vector,
    k_fx_loop,
};

// Guest addresses of the fixture rows.
constexpr uint32_t k_fx_boot_pc = 0xBFC00000;
constexpr uint32_t k_fx_next_pc = 0xBFC00010;
constexpr uint32_t k_fx_vector_target_pc = 0xBFC00300;
constexpr uint32_t k_fx_leave_zero_pc = 0xBFC00400;
constexpr uint32_t k_fx_missing_pc = 0xBFC00100;
constexpr uint32_t k_fx_return_a0_pc = 0xBFC00500;
constexpr uint32_t k_fx_game_entry = 0x8001179C;
constexpr uint32_t k_fx_game_resume = 0x800117A4;
constexpr uint32_t k_fx_game_bytes = 0x20;

// Interrupt milestone rows.
constexpr uint32_t k_fx_reset_pc = 0xBFC00600;          // clear BEV, vector, I_MASK, jump to the loop
constexpr uint32_t k_fx_handler_pc = 0xBFC00700;        // the handler the vector words lead to
constexpr uint32_t k_fx_handler_resume_pc = 0xBFC00710; // re-entry row: return point of its call
constexpr uint32_t k_fx_ack_pc = 0xBFC00780;            // acknowledges I_STAT, returns to r31
constexpr uint32_t k_fx_boot_vector_pc = 0xBFC00180;    // handler under BEV
constexpr uint32_t k_fx_loop_pc = 0x800117BC;           // translated game loop in RAM
constexpr uint32_t k_fx_loop_bytes = 0x20;

// The vector words the reset routine installs at 0x80000080:
// lui k0, 0xBFC0 / addiu k0, k0, 0x0700 / jr k0 / nop.
constexpr uint32_t k_fx_vector_words[4] = {0x3C1ABFC0, 0x275A0700, 0x03400008, 0};

// Guest RAM cells (physical) through which tests steer and observe the handler and the loop.
constexpr uint32_t k_fx_irq_count = 0x200;      // handler runs
constexpr uint32_t k_fx_irq_seen_stat = 0x204;  // I_STAT the handler read
constexpr uint32_t k_fx_irq_plain_jump = 0x208; // non-zero: return by a plain jump (no return hook)
constexpr uint32_t k_fx_irq_new_tcb = 0x20C;    // non-zero: the handler makes this TCB current
constexpr uint32_t k_fx_irq_return_pc = 0x210;  // non-zero: the handler returns here, not to EPC
constexpr uint32_t k_fx_loop_until = 0x214;     // the loop runs until the handler count reaches it
constexpr uint32_t k_fx_boot_vector_count = 0x218;
constexpr uint32_t k_fx_loop_s0 = 0x21C;        // the loop's iteration count, stored each pass
constexpr uint32_t k_fx_irq_keep = 0x220;       // I_STAT bits the handler leaves pending (0: acks all)
constexpr uint32_t k_fx_irq_reenable = 0x224;   // non-zero: the handler enables interrupts before its call

// Values the handler leaves in registers it does not own (the runtime must restore them).
constexpr uint32_t k_fx_clobber = 0xDEAD0000;
