// Runtime probes: the boot point of the game.
#pragma once

// True once the game's boot point has been reached.
bool probe_boot_reached();
// Sets the boot-reached flag (state load); returns the previous value.
bool probe_set_boot_reached(bool reached);
