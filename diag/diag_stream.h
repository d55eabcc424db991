// A buffered output file for writers that may run in a signal handler (freeze dumps on the
// way down): the caller's static buffer, the safe formatter and the platform's signal-safe
// publish; no allocation, no stdio. The file appears under its name only when every byte was
// written: a failed write, or a process killed on the way, never leaves a half-written file
// that could be taken for a complete one.
#pragma once

#include <cstddef>

struct PlatformRawPublish;

struct DiagStream {
    PlatformRawPublish* pub; // the publish in progress (the caller's static record), null when closed
    char* buf;       // the caller's buffer
    size_t cap;      // its size
    size_t len;      // bytes waiting in it
    bool failed;     // a write or a formatting step failed
};

// Starts publishing path through `pub` (static storage: it is large) and attaches the buffer.
// False when the temporary file cannot be created (the stream is then closed and its writes
// do nothing).
bool diag_stream_open(DiagStream* s, PlatformRawPublish* pub, const char* path, char* buf, size_t cap);
void diag_stream_write(DiagStream* s, const char* data, size_t size);
void diag_stream_puts(DiagStream* s, const char* text);
// Formats with the conversions of diag/safe_format.h; a text longer than the buffer marks
// the stream failed.
void diag_stream_printf(DiagStream* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes what is buffered, flushes the file to disk and moves it into place. True when every
// step (and every earlier write) succeeded; otherwise nothing appears under the name.
bool diag_stream_close(DiagStream* s);
