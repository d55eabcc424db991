// The BIOS file a configured path names, found by its name key when the path itself is not
// there. Standard library only: the translator builds it too, for the BIOS profile reader.
#pragma once

#include <filesystem>
#include <string>

// The BIOS file for a configured BIOS path: the path itself when a file exists there, otherwise
// a file of the same name key found in its folder or that folder's "bios" sub-folder; the path
// unchanged when nothing better is found.
std::string cfg_locate_bios_file(const std::string& path);
// The upper-case name key of a BIOS file: the stem's part after its last '-'.
std::string cfg_bios_name_key(const std::filesystem::path& file);
