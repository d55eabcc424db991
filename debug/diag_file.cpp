// Atomic publication of diagnostic text files.
#include "debug/diag_file.h"

#include <cstring>

bool diag_file_open(DiagFile* file, const char* path)
{
    file->f = nullptr;
    file->failed = false;
    size_t n = std::strlen(path);
    // The 5 bytes are ".tmp" and its terminator, so the longest path accepted has 4091 characters.
    if (n == 0 || n + 5 > sizeof(file->tmp_path)) return false;
    std::memcpy(file->path, path, n + 1);
    std::memcpy(file->tmp_path, path, n);
    std::memcpy(file->tmp_path + n, ".tmp", 5);
    file->f = std::fopen(file->tmp_path, "wb");
    return file->f != nullptr;
}

void diag_file_write(DiagFile* file, const char* text, size_t length)
{
    // After one failure the remaining text is skipped, since the commit discards the file anyway.
    if (length == 0 || file->failed) return;
    if (std::fwrite(text, 1, length, file->f) != length) file->failed = true;
}

void diag_file_puts(DiagFile* file, const char* text) { diag_file_write(file, text, std::strlen(text)); }

bool diag_file_commit(DiagFile* file)
{
    bool ok = !file->failed;
    // Closing flushes buffered bytes, so a full disk may show only here; it must precede the
    // rename.
    if (std::fclose(file->f) != 0) ok = false;
    file->f = nullptr;
    if (ok && std::rename(file->tmp_path, file->path) != 0) ok = false;
    if (!ok) std::remove(file->tmp_path);
    return ok;
}
