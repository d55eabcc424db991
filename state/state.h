// Save states, the rollback selfcheck and the netplay front: what other subsystems ask of them.
#pragma once

#include <cstdint>

#include "config/title_profile.h"
#include "state/bios_identity.h"
#include "state/netplay.h"
#include "state/netplay_iface.h"
#include "state/savestate.h"
#include "state/selfcheck.h"

struct CpuContext;
// Safe-point service of the event check: a pending save-state save or load (a load long-jumps
// into the scheduler). The event check then calls netplay_safe_point, the selfcheck's
// selfcheck_snapshot_at_edge and rewind_capture_point in that order.
void savestate_service_requests(CpuContext* ctx, uint32_t pc);

// Writes the boot save state the first time the guest reaches the game's entry, when armed
// (boot_state_arm_capture in state_format.h).
void boot_state_capture_at_entry(CpuContext* ctx);
// Captures made so far (each armed capture fires once, whatever its outcome).
uint32_t boot_state_captures();
