// What the mod runtime asks of the netplay session (state/, the floor above the mods): whether
// a session runs and the settings the host offered. Bring-up fills the table
// (app/floor_tables_mods.cpp); mods/ reaches the floors below it by direct calls. Both slots
// are called on the emulation thread; mod_netplay_session_active and mod_netplay_host_offer
// give each slot's null answer.
#pragma once

#include "core/floor_table.h"
#include "mods/netplay_host_settings.h"

struct ModNetplayLinks {
    // A session runs: the game filters at every filtered guest call (mod_hooks.cpp) and the
    // widescreen policy's split view (mod_policy.cpp). Null: no session.
    bool (*session_active)();
    // The host's offered settings (never null when the slot is filled): a session's mod plan
    // and the title profile's settings check (mod_netplay_host.cpp, mod_netplay_title.cpp).
    // Null: an empty offer (not valid, no mods).
    const NetplayHostSettings* (*host_settings)();
};

// The live table (zero until bring-up fills it).
extern ModNetplayLinks mod_netplay_links KORV_FLOOR_TABLE;

inline bool mod_netplay_session_active()
{
    return mod_netplay_links.session_active && mod_netplay_links.session_active();
}

// The host's offer, or the empty one while the slot is null.
const NetplayHostSettings* mod_netplay_host_offer();
