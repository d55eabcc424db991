// The bring-up of every floor's tables (see floor_tables.h).
#include "app/floor_tables.h"

void app_install_floor_tables()
{
    floor_tables_install_diag();
    floor_tables_install_watchdog();
    floor_tables_install_core();
    floor_tables_install_cdrom();
    floor_tables_install_geometry();
    floor_tables_install_gpu();
    floor_tables_install_present();
    floor_tables_install_present_links();
    floor_tables_install_mods();
    floor_tables_install_render_gl();
    floor_tables_install_overlay();
    floor_tables_install_state();
    floor_tables_install_debug();
}
