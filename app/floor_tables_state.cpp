// Fills save states' and the selfcheck's table of the frame pump (state/host_links.h).
#include "app/floor_tables.h"
#include "app/host_hooks.h"
#include "state/host_links.h"

void floor_tables_install_state()
{
    state_host_links = StateHostLinks{
        host_notify_savestate_result,
        host_notify_savestate_text,
        host_on_savestate_loaded,
        host_on_rollback_restored,
    };
}
