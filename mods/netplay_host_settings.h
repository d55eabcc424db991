// The host's netplay settings as the lobby offers them: the aspect, the mode, the content
// fingerprint and the host's mod plan, which the mod runtime follows in a session
// (mod_netplay_host.cpp, mod_netplay_title.cpp). The session front (state/netplay_iface.h)
// hands the record out; mods/netplay_links.h is how the mod runtime asks for it.
#pragma once

#include <cstdint>

// One package of a host's mod plan; each text is NUL-terminated inside its width. An empty
// package marks an entry every step skips; an empty version keeps this machine's choice.
struct NetplayModEntry {
    char package[96];
    char version[96];
    char features[392];  // "feature[=option~value+...],..." (see mods/mod_netplay.h)
};

// The host's netplay settings received from the lobby. This runtime's front never fills it:
// the record stays zero-filled (not valid) unless a test installs one.
struct NetplayHostSettings {
    int32_t aspect_width, aspect_height;
    int32_t mode;
    int32_t valid;         // non-zero when the host has offered its settings
    char fingerprint[65];  // the host's content fingerprint (64 lowercase hex digits), or ""
    int32_t mod_count;     // used entries of mods (at most 12); 0 or less: no mods
    NetplayModEntry mods[12];
};
