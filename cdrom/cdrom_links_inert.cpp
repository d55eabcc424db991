// Calls from the CD-ROM controller into neighbours that do not offer them yet: the SPU's
// CD-audio input ring and the save-state disc token. Until they exist the calls are counted
// here (so tests can observe them) and have no other effect.
#include "cdrom/cdrom_links_inert.h"

#include "cdrom/cdrom_internal.h"

CdromLinkLog g_cdrom_link_log;

void cd_link_spu_cd_audio_push(const int16_t* frames, int32_t count)
{
    if (frames && count > 0) {
        g_cdrom_link_log.last_first_left = frames[0];
        g_cdrom_link_log.last_first_right = frames[1];
    }
    g_cdrom_link_log.audio_pushes++;
    g_cdrom_link_log.audio_frames += uint64_t(count > 0 ? count : 0);
}

void cd_link_spu_cd_audio_reset() { g_cdrom_link_log.audio_resets++; }

void cd_link_savestate_set_disc_token(int32_t token) { g_cdrom_link_log.disc_token = token; }
