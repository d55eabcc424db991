// The code tree of a build without translated code: the BIOS image layout with empty tables.
// The translator replaces this unit with the tables of the translated BIOS and game.
#include "core/bios_backend.h"
#include "core/game_addresses.h"
#include "core/gen_tables.h"

uint32_t gen_recompiled_code_present = 0;

// No game: none of the game-specific guest addresses is watched.
const GameAddresses gen_builtin_game_addresses = {};

// No game translated: nothing to compare a disc's program with.
const GenGameImage gen_builtin_game_image = {0, 0, ""};

// No translated BIOS: no built-in backend.
const BiosModule* const gen_builtin_bios_modules[1] = {nullptr};
const uint32_t gen_builtin_bios_module_count = 0;
const char* const gen_builtin_bios_origin = nullptr;

const GenCodeTree gen_builtin_tree = {
    nullptr, 0,           // BIOS addresses
    nullptr, 0,           // kernel entries
    nullptr, 0,           // kernel patch ranges
    nullptr, 0, 0x1179C,  // game index: entries, base
    nullptr, 0,           // game rows
    nullptr, 0,           // game ranges
    0x10000, 0x46800,     // game code region
    0x1FC1E4D4, 0x46A0, 0x1FC1DFD4, 0x500, 0x4BA0,  // kernel ROM copy and keys
    0x30000, 0x13D44, 0x1FBDA500,                   // shell RAM copy
    0x10000, 0x98000,                               // game image bottom, translated code top
};
