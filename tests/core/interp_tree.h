// A translated game image for the interpreter and dispatcher tests: a code tree whose
// translated code region and function entries the test chooses, each entry a recording
// function, and a code image equal to the RAM around them so that the entries are pristine
// until the test changes their code.
#pragma once

#include <cstdint>
#include <initializer_list>

struct CpuContext;

struct TestGameLog {
    uint32_t runs;                        // translated functions run
    uint32_t last_entry;                  // PC of the last one
    uint32_t next_pc;                     // PC field a function leaves
    void (*action)(CpuContext* ctx);      // what a function does to the registers (null: nothing)
};
extern TestGameLog g_test_game;

// Installs a tree with the translated code region [region_low, region_high) (guest
// addresses) and translated functions at the given entries (each 16 bytes of code), and
// registers the current RAM over the region as the code image (an empty region registers
// none). Clears g_test_game.
void test_game_install(uint32_t region_low, uint32_t region_high, std::initializer_list<uint32_t> entries);
// Restores the built-in tree and drops the code image.
void test_game_remove();
