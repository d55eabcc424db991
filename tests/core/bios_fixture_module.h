// A built-in BIOS backend over the hand-written fixture code tree: the descriptor a test
// registers and activates so that bios_dispatch runs the fixture's translated BIOS rows.
// Its entries record each call before running the tree, so tests can see that guest code was
// entered through the active backend, and with which dispatcher state.
#pragma once

#include <cstdint>

#include "core/bios_backend.h"

// One entry into the fixture backend.
struct FixtureBackendCall {
    uint32_t address;
    uint32_t return_pc;      // 0 for dispatch
    uint32_t interp_active;  // exec_interp_active() at the entry
    uint32_t site_pc;        // the dispatcher's event-check site PC at the entry
};
struct FixtureBackendLog {
    uint32_t count;              // every entry, also those past the array
    FixtureBackendCall calls[16];
};
extern FixtureBackendLog g_fixture_backend_log;

// Image record of the fixture backend (built-in, the OpenBIOS layout values).
extern const psx_bios_image g_fixture_bios_image;
// The descriptor: recording entries over gen_bios_dispatch / gen_bios_dispatch_until and the
// fixture tree's kernel tables. The tree itself must be installed (gen_tree_install) to run.
// Each call clears the log.
const BiosModule* fixture_bios_module();
