// Start-up and frame pump: the cells and reports other subsystems read.
#pragma once

#include <cstdint>

#include "core/frame_count.h"

// Writes the stack/RAM usage profile as one JSON object; returns the length (0 or less when
// nothing was written).
int host_ram_usage_json(char* buf, int size);

#include <string>

// The BIOS file for a configured BIOS path: the path itself when a file exists there, otherwise
// a file of the same name key found in its folder or that folder's "bios" sub-folder; the path
// unchanged when nothing better is found.
std::string app_locate_bios_file(const std::string& path);
