// A built-in BIOS backend over the hand-written fixture code tree: the descriptor a test
// registers and activates so that bios_dispatch runs the fixture's translated BIOS rows.
#pragma once

#include "core/bios_backend.h"

// Image record of the fixture backend (built-in, the OpenBIOS layout values).
extern const psx_bios_image g_fixture_bios_image;
// The descriptor: gen_bios_dispatch / gen_bios_dispatch_until over the fixture tree's kernel
// tables. The tree itself must be installed (gen_tree_install(&g_fixture_tree)) to run it.
const BiosModule* fixture_bios_module();
