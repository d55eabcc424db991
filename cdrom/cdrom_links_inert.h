// What the CD-ROM controller's stand-in link to the save-state disc token records
// (cdrom_links_inert.cpp), for tests.
#pragma once

#include <cstdint>

struct CdromLinkLog {
    int32_t disc_token;
};
extern CdromLinkLog g_cdrom_link_log;
