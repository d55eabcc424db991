// What the CD-ROM controller's stand-in links to the SPU's CD-audio ring and the save-state
// disc token record (cdrom_links_inert.cpp), for tests.
#pragma once

#include <cstdint>

struct CdromLinkLog {
    uint64_t audio_pushes;
    uint64_t audio_frames;
    uint64_t audio_resets;
    int16_t last_first_left, last_first_right;  // first frame of the latest push
    int32_t disc_token;
};
extern CdromLinkLog g_cdrom_link_log;
