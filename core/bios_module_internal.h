// Helpers shared by the BIOS backend, module and builder files.
#pragma once

#include <cstddef>

// Writes a formatted message into an error buffer of length bytes (cut to length - 1
// characters); nothing for a null buffer or length 0.
void bios_error(char* error, size_t length, const char* format, ...) __attribute__((format(printf, 3, 4)));
// True when path names an existing regular file (links followed).
bool bios_is_regular_file(const char* path);
