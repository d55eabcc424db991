// Buffered, signal-safe output files.
#include "diag/diag_stream.h"

#include <cstdarg>
#include <cstring>

#include "diag/safe_format.h"
#include "platform/files.h"

namespace {

// Gathers output in the caller's buffer and passes it on to the publish in pieces of at most the
// buffer's size. Opening sets every field, so it comes first; a null pub then marks a closed
// stream. The failed flag stays set once raised: later writes do nothing, and closing aborts the
// publish instead of committing it.
void flush(DiagStream* s)
{
    if (s->len == 0) return;
    if (!s->failed && platform_raw_publish_write(s->pub, s->buf, s->len) != 0) s->failed = true;
    s->len = 0;
}

} // namespace

bool diag_stream_open(DiagStream* s, PlatformRawPublish* pub, const char* path, char* buf, size_t cap)
{
    s->buf = buf;
    s->cap = cap;
    s->len = 0;
    s->pub = platform_raw_publish_begin(pub, path) == 0 ? pub : nullptr;
    // A missing or empty buffer marks the stream failed but keeps pub, so closing still aborts the
    // publish that was begun.
    s->failed = s->pub == nullptr || buf == nullptr || cap == 0;
    return s->pub != nullptr;
}

void diag_stream_write(DiagStream* s, const char* data, size_t size)
{
    if (s->pub == nullptr || s->failed) return;
    while (size > 0) {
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
    if (s->pub == nullptr || s->failed) return;
    // A text that does not fit behind the waiting bytes is formatted again after a flush. It must
    // be shorter than the room, because the terminator needs a byte too.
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
    if (s->pub == nullptr) return false;
    flush(s);
    bool ok;
    if (s->failed) {
        platform_raw_publish_abort(s->pub);
        ok = false;
    } else {
        ok = platform_raw_publish_commit(s->pub, true) == 0;
    }
    s->pub = nullptr;
    return ok;
}
