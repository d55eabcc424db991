// Text files written by the diagnostics, published atomically through the platform's
// publisher: the text goes to a temporary file of its own beside path, which is synced and
// replaces path only when every byte was written, so a failed or interrupted dump never
// destroys the previous file. Writes are gathered in a small buffer.
#pragma once

#include <cstddef>

#include "platform/files.h"

struct DiagFile {
    PlatformPublish pub;
    char buf[8192];
    size_t len;
    bool failed;  // a write failed; the commit discards the temporary file
};

// Opens the temporary file. Returns false (nothing to close) when it cannot be created.
bool diag_file_open(DiagFile* file, const char* path);
// Appends bytes; a failure is remembered for the commit.
void diag_file_write(DiagFile* file, const char* text, size_t length);
void diag_file_puts(DiagFile* file, const char* text);
// Writes what is buffered and moves the file over path. Returns false (and removes the
// temporary file) when any write, the flush or the move failed.
bool diag_file_commit(DiagFile* file);
