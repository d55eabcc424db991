// Disc image path resolution: turns the file a player picked (a CUE sheet, the data
// track's BIN, an IMG, ISO or CAR file, a CHD) into the image that should be mounted, so a
// multi-track dump mounts through its complete CUE sheet and keeps its CD audio, and a
// broken sheet still mounts its data track when possible. Never opens the image and never
// fails: an unusable choice comes back with the reason in `message`.
#pragma once

#include <cstdint>
#include <string>

struct DiscMountResult {
    std::string requested_path;  // the chosen path made absolute
    std::string mount_path;      // the image to open
    std::string data_path;       // the file that holds the data track
    uint8_t cue_complete;        // mount_path is a sheet whose every FILE is BINARY and present
    uint8_t cue_substituted;     // a sheet listing the chosen data file is mounted instead of it
    uint8_t data_fallback;       // the chosen sheet is unusable; a data file is mounted instead
    std::string message;         // empty, a substitution note, or why the sheet cannot be mounted
};

DiscMountResult disc_resolve_image_path(const std::string& chosen_path);

// True when the path's final extension (from the last dot of the file name) equals ext
// (including the dot), ignoring letter case.
bool disc_path_has_extension(const std::string& path, const char* ext);

// The absolute form of a path; the path unchanged when already absolute or when that fails.
std::string disc_absolute_path(const std::string& path);

// The sheet is fully usable and one of its FILE entries is the data file.
bool cue_lists_file(const std::string& sheet_path, const std::string& data_path);

// Both exist and are the same file, or their lexically normalised forms are equal.
bool disc_paths_equivalent(const std::string& a, const std::string& b);

// The final file-name component.
std::string disc_path_file_name(const std::string& path);
