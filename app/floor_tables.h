// Bring-up of the tables through which a lower floor calls a higher one (docs/architecture.md,
// "Tables between floors"): each lower folder declares its table in a header of its own; the
// functions here fill every one of them with the functions of the floors above, so that no
// lower folder includes a higher one.
//
// Start-up calls app_install_floor_tables first thing. Every program that links the runtime
// (korv_all: the program itself, the test, benchmark and fuzz programs) has it called once
// more before main (floor_tables_at_load.cpp), so that code run without start-up meets the
// same neighbours. Installing twice is harmless; a test that replaced a table puts it back
// with the table's own reset or by installing again. Emulation thread (or before it exists).
#pragma once

void app_install_floor_tables();

// One floor's tables each; app_install_floor_tables calls them lowest floor first.
void floor_tables_install_diag();      // floor_tables_diag.cpp
void floor_tables_install_watchdog();  // watchdog_sources.cpp
void floor_tables_install_core();      // floor_tables_core.cpp
void floor_tables_install_cdrom();     // floor_tables_cdrom.cpp
void floor_tables_install_geometry();  // floor_tables_geometry.cpp
void floor_tables_install_gpu();       // floor_tables_gpu.cpp
void floor_tables_install_present();   // floor_tables_present.cpp
void floor_tables_install_present_links();  // floor_tables_present_links.cpp
void floor_tables_install_mods();      // floor_tables_mods.cpp
void floor_tables_install_render_gl(); // floor_tables_render_gl.cpp
void floor_tables_install_overlay();   // floor_tables_overlay.cpp
void floor_tables_install_state();     // floor_tables_state.cpp
void floor_tables_install_debug();     // floor_tables_debug.cpp
