// The port INI: lumivar-port.ini beside the executable, read once at start-up; its keys become
// environment values before anything else reads the environment, and the settings pages edit
// and save it. Main thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The port settings file: its path and its key=value lines in byte-wise key order, stored
// exactly as they stand in the file (no trimming, no case folding) but for the CRs of the
// line end.
struct PortIni {
    std::filesystem::path path;
    std::map<std::string, std::string> entries;
};

// The one PortIni of the run (empty until app_read_port_ini fills it).
extern PortIni g_port_ini;

// Replaces ini.entries with the lines of the file at path; a missing file leaves them empty.
void app_read_port_ini(PortIni& ini, const std::filesystem::path& path);
// Turns the keys of g_port_ini into environment values (the table in port_ini.cpp), sets the
// post-processing preset of "style" and the default fill value "1".
void app_apply_port_ini_env();
// The key's value as a decimal number in -1..32767; def for an absent, empty, non-numeric or
// out-of-range value.
int app_port_ini_int(const PortIni& ini, const std::string& key, int def);
// The key start-up reads the full-screen mode from.
extern const char k_port_ini_fullscreen_key[];
// The keys of the INI that are not read anywhere (misspelt ones, "fill " with a blank before
// the "="), in key order: not one of the environment table's, "style", the full-screen key,
// or a player key the host input reads (input_port_setting_known).
std::vector<std::string> app_port_ini_unknown_keys(const PortIni& ini);
