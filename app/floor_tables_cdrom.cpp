// Fills the CD-ROM side's table of the floors above it (cdrom/cdrom_links.h).
#include "app/floor_tables.h"
#include "cdrom/cdrom_links.h"
#include "mods/mod_services.h"
#include "mods/mods.h"
#include "state/savestate.h"

void floor_tables_install_cdrom()
{
    cdrom_links = CdromLinks{
        mod_disc_read_extent_sector, mod_disc_post_read, mod_disc_extra_track_start, mod_disc_lead_out,
        mod_disc_track_count,        mod_disc_track_start, mod_disc_read_added_track, mod_disc_read_file,
        mod_disc_file_extent,        mod_plan_identity,   mod_counter_add,           mod_guest_read8,
        savestate_set_disc_token,
    };
}
