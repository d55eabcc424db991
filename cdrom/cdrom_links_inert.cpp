// Calls from the CD-ROM controller into neighbours that do not offer them yet: the save-state
// disc token. Until it exists the call is recorded here (so tests can observe it) and has no
// other effect.
#include "cdrom/cdrom_links_inert.h"

#include "cdrom/cdrom_internal.h"

CdromLinkLog g_cdrom_link_log;

void cd_link_savestate_set_disc_token(int32_t token) { g_cdrom_link_log.disc_token = token; }
