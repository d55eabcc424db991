// Buffered, signal-safe output files.
#include "debug/diag_stream.h"

#include <cstdarg>
#include <cstring>

#include "debug/safe_format.h"
#include "platform/files.h"

namespace {

// Bytes gather in the caller's buffer and reach the descriptor only here: when the buffer is full,
// when a formatted text needs more room, or at close. After the first failure the waiting bytes
// are dropped instead of written, and the flag stays set until the next open.
void flush(DiagStream* s)
{
    if (s->len == 0) return;
    if (!s->failed && platform_raw_write(s->fd, s->buf, s->len) != 0) s->failed = true;
    s->len = 0;
}

} // namespace

bool diag_stream_open(DiagStream* s, const char* path, char* buf, size_t cap)
{
    s->buf = buf;
    s->cap = cap;
    s->len = 0;
    s->fd = platform_raw_create(path);
    // A created file with no usable buffer still returns true but starts out failed, so its writes
    // do nothing and the close reports false.
    s->failed = s->fd < 0 || buf == nullptr || cap == 0;
    return s->fd >= 0;
}

void diag_stream_write(DiagStream* s, const char* data, size_t size)
{
    if (s->fd < 0 || s->failed) return;
    while (size > 0) {
        // With a capacity of 8, a 20-byte write flushes twice and leaves 4 bytes waiting.
        if (s->len == s->cap) flush(s);
        if (s->failed) return;
        size_t room = s->cap - s->len;
        size_t n = size < room ? size : room;
        std::memcpy(s->buf + s->len, data, n);
        s->len += n;
        data += n;
        size -= n;
    }
}

void diag_stream_puts(DiagStream* s, const char* text) { diag_stream_write(s, text, std::strlen(text)); }

void diag_stream_printf(DiagStream* s, const char* fmt, ...)
{
    if (s->fd < 0 || s->failed) return;
    // The second attempt runs after a flush, with the whole buffer as room.
    for (int attempt = 0; attempt < 2; ++attempt) {
        size_t room = s->cap - s->len;
        va_list ap;
        va_start(ap, fmt);
        int n = safe_vformat(s->buf + s->len, room, fmt, ap);
        va_end(ap);
        if (n < 0) break;
        if ((size_t)n < room) {
            s->len += (size_t)n;
            return;
        }
        if (s->len == 0) break;  // longer than the whole buffer
        flush(s);
        if (s->failed) return;
    }
    s->failed = true;
}

bool diag_stream_close(DiagStream* s)
{
    if (s->fd < 0) return false;
    flush(s);
    bool ok = !s->failed;
    if (platform_raw_sync_close(s->fd) != 0) ok = false;
    s->fd = -1;
    return ok;
}
