// What the settings pages share (settings_pages.cpp, controller_page.cpp). Emulation thread.
#pragma once

#include <string>

// Sets a key of the port settings (g_port_ini).
void settings_put(const char* key, const std::string& value);
// Writes the port settings file; false when it could not be written (or has no path).
bool settings_save();
// settings_save, showing the failure text when it fails.
void settings_save_quietly();
// The failure text of a save, in a box.
void settings_report_failed_save();
