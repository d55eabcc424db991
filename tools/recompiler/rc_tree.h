// The generated tree as a set of files: the declarations header, the translated-code units
// and the tables unit with the image record, the backend descriptor and the code tree.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/recompiler/rc_types.h"

struct RcTreeInput {
    const RcProgram* prog;
    const RcOptions* options;
    const std::vector<uint8_t>* bios;  // the BIOS image as translated (patched)
    bool has_game;
    uint32_t game_load;                // guest address of the game's first byte
    uint32_t game_size;
    std::string game_sha256;           // of the game as read, before patches ("" without a game)
};

// File name -> content of every file of the tree. Throws RcError when the tables cannot hold
// the program (more game rows than the 16-bit index can name).
std::map<std::string, std::string> rc_build_tree(const RcTreeInput& in);

// Translated instructions per code unit that the compiler handles at the Release level in
// bounded time and memory.
constexpr uint32_t k_rc_unit_insns = 30000;
// The number of code units of a tree: options->units when given, else as many as keep each
// unit within k_rc_unit_insns (at least 4).
uint32_t rc_tree_units(const RcProgram& prog, const RcOptions& opt);

// Names of the symbols a tree defines for a symbol prefix (empty: the built-in names).
std::string rc_tree_symbol(const std::string& prefix);
std::string rc_module_symbol(const std::string& prefix);
