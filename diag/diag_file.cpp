// Atomic publication of diagnostic text files.
#include "diag/diag_file.h"

#include <cstring>

namespace {

// Gathers text in a buffer and hands it to the platform publisher when full or at commit. The
// first failed write sets a flag that stops further writing and makes the commit abort.
void flush(DiagFile* file)
{
    if (file->len != 0 && !file->failed && platform_publish_write(&file->pub, file->buf, file->len) != 0)
        file->failed = true;
    file->len = 0;
}

} // namespace

bool diag_file_open(DiagFile* file, const char* path)
{
    file->len = 0;
    file->failed = false;
    if (platform_publish_begin(&file->pub, path, nullptr) != 0) {
        file->failed = true;
        return false;
    }
    return true;
}

void diag_file_write(DiagFile* file, const char* text, size_t length)
{
    // 10000 bytes into an empty buffer go as 8192, a flush, then 1808, which wait for a later
    // flush.
    while (length > 0 && !file->failed) {
        if (file->len == sizeof file->buf) flush(file);
        size_t n = sizeof file->buf - file->len;
        if (n > length) n = length;
        std::memcpy(file->buf + file->len, text, n);
        file->len += n;
        text += n;
        length -= n;
    }
}

void diag_file_puts(DiagFile* file, const char* text) { diag_file_write(file, text, std::strlen(text)); }

bool diag_file_commit(DiagFile* file)
{
    // Must precede the check, since this last write can fail too.
    flush(file);
    if (file->failed) {
        platform_publish_abort(&file->pub);
        return false;
    }
    return platform_publish_commit(&file->pub, nullptr) == 0;
}
