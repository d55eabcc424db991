// The mod runtime's table of the netplay session (see netplay_links.h).
#include "mods/netplay_links.h"

ModNetplayLinks mod_netplay_links = {};

const NetplayHostSettings* mod_netplay_host_offer()
{
    static const NetplayHostSettings none = {};
    return mod_netplay_links.host_settings ? mod_netplay_links.host_settings() : &none;
}
