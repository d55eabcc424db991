// Function discovery: from seeds and the control flow of the code (call and jump targets,
// jump tables, address constants, and in whole-image mode every code pointer found in the
// images), the translated functions with their instructions, block heads and resume points.
#pragma once

#include "tools/recompiler/rc_types.h"

struct DecodedInsn;
// A conditional branch whose condition always holds (b, bal and their forms): no fall-through.
bool rc_branch_always_taken(const DecodedInsn& d);

// Canonical table key of a guest address under the layout (RAM mirrors folded, the ROM image
// of the kernel keyed by its RAM address, the RAM copy of the shell keyed by its ROM source).
uint32_t rc_canonical_key(const RcBiosLayout& layout, uint32_t address);

// The region whose code runs at key, and the run address of that key; null when none.
const RcRegion* rc_region_of_key(const RcProgram& prog, uint32_t key, uint32_t* run_address);

// The game's region, or null.
const RcRegion* rc_game_region(const RcProgram& prog);

// The region and run address of a guest address, on the preferred side first when the game's
// RAM overlaps a BIOS copy window; key receives the function key (canonical for BIOS code,
// the KSEG0 guest PC for game code). Null when no region holds the address.
const RcRegion* rc_locate(const RcProgram& prog, const RcBiosLayout& layout, uint32_t address, uint32_t prefer,
                          uint32_t* run_address, uint32_t* key);

// The instruction word at a run address of a region.
uint32_t rc_word(const RcRegion* region, uint32_t run_address);

// Finds every function from the entries (guest addresses). Throws RcError in strict mode for
// an entry that is misaligned or lies outside every region; otherwise it becomes a warning.
void rc_discover(RcProgram* prog, const RcBiosLayout& layout, const std::vector<uint32_t>& entries,
                 bool whole_image, bool strict);
