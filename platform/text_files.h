// Whole-file reads and the small file operations of settings writers that keep a backup:
// plain writes of a temporary file, renames and removals.
#pragma once

#include <cstddef>
#include <string>

enum PlatformReadResult {
    PLATFORM_READ_OK = 0,
    PLATFORM_READ_MISSING = 1,      // no such file
    PLATFORM_READ_FAILED = -1,      // exists but cannot be opened or read
};

// Reads the whole file into *out (replacing it).
PlatformReadResult platform_read_file(const char* path, std::string* out);
// True when something exists at path (links followed).
bool platform_path_exists(const char* path);
// Creates or truncates path (never through a link there), writes the bytes and flushes
// them to disk. 0 on success, -1 on failure (the file may remain, partly written).
int platform_write_file_synced(const char* path, const void* data, size_t size);
// rename(2): replaces `to` atomically on one volume. 0 on success, -1 on failure.
int platform_rename(const char* from, const char* to);
// Removes a file. 0 on success, -1 on failure (also when it does not exist).
int platform_remove(const char* path);
// link(2): a second name for an existing file. 0 on success, -1 on failure (also where the
// file system has no hard links).
int platform_hard_link(const char* from, const char* to);
// Renames `from` to `to` only when nothing exists at `to` (never replacing it, atomically):
// 0 renamed, 1 `to` already exists (nothing changed), -1 another failure.
int platform_rename_no_replace(const char* from, const char* to);
