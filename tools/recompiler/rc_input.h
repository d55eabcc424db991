// Inputs of a translation: the BIOS image, the game (a PS-X EXE, directly or named by
// game.toml through the configuration loader), seeds, and the instruction patches.
#pragma once

#include <string>
#include <vector>

#include "tools/recompiler/rc_types.h"

struct RcInputs {
    std::vector<uint8_t> bios;  // 512 KiB image, patched
    std::vector<uint8_t> game;  // the EXE's code and data, patched
    std::string game_sha256;    // of the code and data as read, before the patches (hex)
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
// output folder unless one is given, strictness unless --non-strict was given, discovery
// mode, patches, the BIOS profile, the thunks file, the game's output stem and the mod hook
// lists).
void rc_apply_game_config(const std::string& path, RcOptions* opt);
// Of function entries found in tables (call vectors, aliases, install slots, thunks), those
// that are code of a region; the others become warnings "<what> 0x... is not code ...".
std::vector<uint32_t> rc_usable_entries(const RcProgram& prog, const RcBiosLayout& layout,
                                        const std::vector<uint32_t>& candidates, const std::string& what,
                                        std::vector<std::string>* warnings);
// Sets the stems of the function maps written beside the tree: the profile's and game.toml's
// out_stem, else the BIOS image's and the EXE's file names without .bin/.exe ("bios", "game"
// when such a name cannot name a file). A configured stem that is no plain file name throws,
// as do two configured stems that are equal; a stem taken from a file name that equals the
// other one gets "_bios" or "_game" appended.
void rc_output_stems(RcOptions* opt, bool has_game);
// Every input file the run has read (BIOS image, game.toml, EXE, profile, seeds, thunks and
// options files), once each in the order first read: a build that translates at build time
// depends on them.
void rc_note_input(const std::string& path);
const std::vector<std::string>& rc_inputs();
// The path made absolute and lexically normal (the path itself when that fails).
std::string rc_absolute_path(const std::string& path);
// Writes a make-style dependency file: "target: input input ..." with blanks, '#', '$' and
// backslashes escaped. Published whole; throws RcError when it cannot be written.
void rc_write_depfile(const std::string& path, const std::string& target);

// Seeds file: hex addresses separated by white space or commas; '#' starts a comment.
std::vector<uint32_t> rc_read_seeds_file(const std::string& path);
// Parses a hex number ("0x" optional); throws RcError naming what for a bad text.
uint32_t rc_parse_hex(const std::string& text, const std::string& what);

// Checks the expected word of every patch and writes its replacement into the image that
// holds the address. A patch outside both images, or whose expected word differs, throws.
void rc_apply_patches(const RcOptions& opt, RcInputs* in);

// The code regions of the inputs (ROM, kernel copy, shell copy, game).
void rc_make_regions(const RcOptions& opt, const RcInputs& in, RcProgram* prog);
