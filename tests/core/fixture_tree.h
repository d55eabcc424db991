// A small hand-written code tree in the form the translator produces: a few BIOS rows (ROM,
// kernel and shell keys, a missing-code stub) and one translated game function with an entry
// row and a resume row. The functions record what ran in g_fixture_log.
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
