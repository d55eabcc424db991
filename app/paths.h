// Base directory, port INI and paths. Every file the program reads or writes beside itself is
// found from the base directory (the folder that holds the executable); the port INI
// lumivar-port.ini there is read once at start-up and its keys become environment values
// before anything else reads the environment. The path helpers resolve user-given paths
// relative to the base directory, by searching upward through its ancestors, and, for BIOS
// images, by a name key. Main thread, start-up.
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

// The executable's folder (from /proc/self/exe); else the folder of $APPIMAGE, else the
// folder of argv0 (may be null); else ".". Never empty.
std::filesystem::path app_base_dir(const char* argv0);
// Replaces ini.entries with the lines of the file at path; a missing file leaves them empty.
void app_read_port_ini(PortIni& ini, const std::filesystem::path& path);
// Turns the keys of g_port_ini into environment values (the table in paths.cpp), sets the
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

// path when absolute, else base / path; made absolute against the current directory when
// still relative (throws std::filesystem::filesystem_error when that cannot be done).
std::filesystem::path app_resolve_path(const std::filesystem::path& base, const std::filesystem::path& path);
// Empty for an empty path; else app_resolve_path against app_base_dir(argv0).
std::filesystem::path app_resolve_from_base(const char* argv0, const std::filesystem::path& path);
// The first folder from start upward (start itself, then its ancestors) that holds the
// relative path; empty when none does.
std::filesystem::path app_find_ancestor_with(const std::filesystem::path& start, const std::filesystem::path& rel);
// The absolute path of a configuration file: the name as it stands, else beside the
// executable, else in the nearest ancestor of the executable's folder that holds it. Empty
// when nothing is found (or for an empty name).
std::filesystem::path app_locate_config_file(const char* name, const char* argv0);
