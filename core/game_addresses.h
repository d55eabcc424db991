// Guest addresses of the one game this build runs that generic runtime code watches or
// guards. They come with the translated image: the translator reads them from game.toml's
// [recompiler.guest_addresses] table and writes them into the built-in tree's unit. Every
// entry is 0 (off) unless the game names it, so a build without them (or another game) runs
// none of these game-specific paths.
#pragma once

#include <cstdint>

struct GameAddresses {
    // Functions whose dispatches are counted per host frame (debug counters); the second is
    // also counted at the mixed-owner guard.
    uint32_t frame_watch[2];
    // A guest word recorded with each interrupt context and whose 32-bit stores the bus keeps
    // in its store ring (debug command d44_ring).
    uint32_t status_word;
    // Guest PCs inside which netplay holds back the host frame work and a lone VBLANK.
    uint32_t netplay_no_vblank[2];
    // Game store PCs whose 32-bit stores to RAM word 0 are dropped; the second list only
    // while the code there is still the translated image.
    uint32_t ram0_store_guard[4];
    uint32_t ram0_store_guard_verified[4];
};

// The record of this build (generated unit; all zero when built without translated code).
extern const GameAddresses gen_builtin_game_addresses;

// The record in use: the built-in one unless another was installed (tests).
extern const GameAddresses* game_addresses;
// RAM offset of status_word under a 2 MiB mirror, or k_game_no_offset when it is off; kept
// for the bus's store path.
constexpr uint32_t k_game_no_offset = 0xFFFFFFFFu;
extern uint32_t game_status_word_offset;

// Bring-up registers the built-in record (the core never names the generated unit's symbols
// itself); it becomes the record in use. Null: nothing watched.
void game_addresses_register_builtin(const GameAddresses* record);
// Installs a record; null restores the built-in one.
void game_addresses_install(const GameAddresses* record);
// Whether pc is one of a non-zero list's entries.
bool game_address_listed(const uint32_t* list, uint32_t count, uint32_t pc);
