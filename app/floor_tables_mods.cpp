// Fills the mod runtime's table of the netplay session (mods/netplay_links.h).
#include "app/floor_tables.h"
#include "mods/netplay_links.h"
#include "state/netplay_iface.h"

void floor_tables_install_mods()
{
    mod_netplay_links = ModNetplayLinks{
        netplay_is_active,
        netplay_host_settings,
    };
}
