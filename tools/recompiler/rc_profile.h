// A BIOS profile as the translator's description of the BIOS image: where the image and its
// seeds are, how the BIOS copies code into RAM and how that code is keyed, the kernel RAM the
// BIOS changes after copying, the call vectors, aliases and the addresses the runtime's BIOS
// shortcuts need. Command-line options that describe the same things must agree with it.
#pragma once

#include <string>
#include <vector>

#include "tools/recompiler/rc_types.h"

// Reads the profile named by opt->bios_profile into the options. Where the files are (--bios,
// --out) the command line wins; everything that describes the image (copies, patch ranges,
// event return, image id) must match what the command line gave, otherwise RcError names
// both values. Throws RcError for a profile that cannot be read or that the translator cannot
// follow (more than one copy of a kind, a copy outside the image, a RAM-keyed copy that is not
// kernel code).
void rc_apply_bios_profile(RcOptions* opt);

// Checks the image against the profile's digest, when the profile gives one.
void rc_check_bios_digest(const RcOptions& opt, const std::vector<uint8_t>& bios);

// The function entries named by the call vectors' tables in the image (zero words skipped).
std::vector<uint32_t> rc_vector_entries(const RcOptions& opt, const std::vector<uint8_t>& bios);

// The guest address at which the code of a BIOS table key runs under the layout.
uint32_t rc_key_address(const RcBiosLayout& layout, uint32_t key);
