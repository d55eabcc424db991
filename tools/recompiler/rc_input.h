// Inputs of a translation: the BIOS image, the game (a PS-X EXE, directly or named by
// game.toml through the configuration loader), seeds, and the instruction patches.
#pragma once

#include <string>
#include <vector>

#include "tools/recompiler/rc_types.h"

struct RcInputs {
    std::vector<uint8_t> bios;  // 512 KiB image, patched
    std::vector<uint8_t> game;  // the EXE's code and data, patched
    uint32_t game_load = 0;     // guest address of game[0]
    uint32_t game_entry = 0;
    bool has_game = false;
};

constexpr uint32_t k_rc_bios_size = 0x80000;

// Reads the BIOS image; it must be exactly 524,288 bytes.
void rc_load_bios(const std::string& path, std::vector<uint8_t>* out);
// Reads and checks a PS-X EXE.
void rc_load_exe(const std::string& path, RcInputs* in);
// Reads game.toml through the configuration loader into the options (game EXE, seeds,
// output folder unless one is given, strictness, discovery mode, patches).
void rc_apply_game_config(const std::string& path, RcOptions* opt);
// Seeds file: hex addresses separated by white space or commas; '#' starts a comment.
std::vector<uint32_t> rc_read_seeds_file(const std::string& path);
// Parses a hex number ("0x" optional); throws RcError naming what for a bad text.
uint32_t rc_parse_hex(const std::string& text, const std::string& what);

// Checks the expected word of every patch and writes its replacement into the image that
// holds the address. A patch outside both images, or whose expected word differs, throws.
void rc_apply_patches(const RcOptions& opt, RcInputs* in);

// The code regions of the inputs (ROM, kernel copy, shell copy, game).
void rc_make_regions(const RcOptions& opt, const RcInputs& in, RcProgram* prog);
