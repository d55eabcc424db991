// What the native overlay loader asks of the netplay front (state/, a floor above it).
// Bring-up fills the table (app/floor_tables_overlay.cpp). Emulation thread; a null slot means
// the service is absent and the loader takes the answer named at the slot.
#pragma once

struct OverlayStateLinks {
    // overlay_loader.cpp (the background shard scan and a shard's publication) and
    // overlay_ondemand.cpp (a shard load on demand): a netplay rollback is re-running frames,
    // during which no shard may load or publish (non-zero). Null: never.
    int (*netplay_is_resimulating)();
};

// The live table (zero until bring-up fills it).
extern OverlayStateLinks overlay_state_links;

// The answer of netplay_is_resimulating (false while the slot is empty).
inline bool overlay_netplay_resimulating()
{
    return overlay_state_links.netplay_is_resimulating && overlay_state_links.netplay_is_resimulating() != 0;
}
