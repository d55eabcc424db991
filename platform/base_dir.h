// The program's base directory: the folder that holds the executable, from which every file the
// program reads or writes beside itself is found. Main thread, start-up (and any thread after).
#pragma once

#include <filesystem>

// The executable's folder (from /proc/self/exe); else the folder of $APPIMAGE, else the
// folder of argv0 (may be null); else ".". Never empty.
std::filesystem::path app_base_dir(const char* argv0);
