// Paths. Every file the program reads or writes beside itself is found from the base directory
// (the folder that holds the executable: platform/base_dir.h); the port INI there is
// input/port_ini.h. The path helpers resolve user-given paths relative to the base directory,
// by searching upward through its ancestors, and, for BIOS images, by a name key. Main thread,
// start-up.
#pragma once

#include <filesystem>

#include "input/port_ini.h"
#include "platform/base_dir.h"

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
