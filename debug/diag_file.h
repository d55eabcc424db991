// Text files written by the diagnostics, published atomically: the text goes to
// "<path>.tmp", which replaces path only when every byte was written, so a failed dump never
// destroys the previous file.
#pragma once

#include <cstdio>

struct DiagFile {
    std::FILE* f;
    char tmp_path[4096];
    char path[4096];
    bool failed;  // a write failed; the commit discards the temporary file
};

// Opens the temporary file. Returns false (nothing to close) when it cannot be created or
// the path is too long.
bool diag_file_open(DiagFile* file, const char* path);
// Appends bytes; a failure is remembered for the commit.
void diag_file_write(DiagFile* file, const char* text, size_t length);
void diag_file_puts(DiagFile* file, const char* text);
// Closes the temporary file and moves it over path. Returns false (and removes the
// temporary file) when any write, the close or the move failed.
bool diag_file_commit(DiagFile* file);
