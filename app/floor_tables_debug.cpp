// Fills the debug commands' table of the frame pump and host bring-up (debug/host_links.h).
#include "app/app.h"
#include "app/fast_forward.h"
#include "app/floor_tables.h"
#include "app/host_hooks.h"
#include "debug/host_links.h"

void floor_tables_install_debug()
{
    debug_host_links = DebugHostLinks{
        host_video_info_get, host_dynres_info_get, host_dynres_force,  host_dynres_json,   host_fmv_state_get,
        host_window_resize,  host_debug_key_status, host_scanlines_get, host_scanlines_set, host_ram_usage_json,
        host_load_accel_status, host_set_load_accel_settings,
    };
}
