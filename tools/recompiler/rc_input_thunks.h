// BIOS-call thunks of the game (game.toml's bios_thunks): short routines that load constants
// and jump to a fixed address, usually a BIOS call vector with the function number in a
// register. The translator makes each listed thunk a function, seeds what it jumps to (through
// the profile's call vector tables down to the BIOS function) and lists them in the game's map.
#pragma once

#include <string>
#include <vector>

#include "tools/recompiler/rc_types.h"

struct RcThunk {
    uint32_t address;     // the thunk's entry
    uint32_t target;      // where it jumps
    uint32_t function;    // the vector table's entry for its function number; 0 when none
    int vector_index;     // function number through a call vector; -1 when not a vector call
};

// Decodes every address of the thunks file (hex addresses, '#' comments) in the images: at
// most eight instructions that set registers to constants (ADDIU/ORI from r0, LUI with ORI or
// ADDIU) and end in J or in JR of a constant register, delay slot included. An address that is
// no such thunk throws RcError in strict mode and is a warning otherwise.
std::vector<RcThunk> rc_read_thunks(const RcProgram& prog, const RcOptions& opt, const std::vector<uint8_t>& bios,
                                    std::vector<std::string>* warnings);
