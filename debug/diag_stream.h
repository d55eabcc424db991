// A buffered output file for writers that may run in a signal handler (freeze dumps on the
// way down): the caller's static buffer, the safe formatter and plain descriptor writes; no
// allocation, no stdio. A failed write is remembered, and the close reports it, so that a
// half-written file can be removed instead of being taken for a complete one.
#pragma once

#include <cstddef>

struct DiagStream {
    int fd;          // -1 when not open
    char* buf;       // the caller's buffer
    size_t cap;      // its size
    size_t len;      // bytes waiting in it
    bool failed;     // a write or a formatting step failed
};

// Creates (or truncates) path and attaches the buffer. False when the file cannot be
// created (the stream is then closed and its writes do nothing).
bool diag_stream_open(DiagStream* s, const char* path, char* buf, size_t cap);
void diag_stream_write(DiagStream* s, const char* data, size_t size);
void diag_stream_puts(DiagStream* s, const char* text);
// Formats with the conversions of debug/safe_format.h; a text longer than the buffer marks
// the stream failed.
void diag_stream_printf(DiagStream* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes what is buffered, flushes the file to disk and closes it. True when every step
// (and every earlier write) succeeded.
bool diag_stream_close(DiagStream* s);
