// Debug pictures: the PNG writer the debug commands use (RGB, stored deflate blocks, no
// compression library), the wide-frame capture of the current widened picture, and the
// capture mark, which saves one such picture and freezes the diagnostic rings around an
// interesting moment.
#pragma once

#include <cstdint>
#include <cstdio>

struct DbgCaptureMark {
    uint8_t frozen;       // the rings are frozen (the frame tick stops feeding the display ring)
    uint64_t mark_frame;  // host frame of the last mark
    uint32_t count;       // marks taken
    char file[512];       // the last mark's picture (its path in the output folder)
    int result;           // 1 when that picture was saved
};
extern DbgCaptureMark dbg_capture;

// Writes packed 24-bit RGB pixels (rows top to bottom) as a PNG stream to an open binary
// file; 1 when the file shows no error afterwards, 0 on a failed allocation or write. The
// file is not closed.
int dbg_write_png(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height);
// Writes one chunk: big-endian length, type, data, CRC-32 over type and data.
void dbg_png_chunk(FILE* file, const char type[4], const uint8_t* data, uint64_t length);
// Encodes and publishes a PNG file at path (written whole under a temporary name, then moved
// into place). Null on success, else "png encode failed" or "cannot open file".
const char* dbg_publish_png(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height);

// Renders the widened picture through the renderer backend and saves it at path. Null on
// success (the size through the optional pointers), else the error text.
const char* dbg_capture_wide_png(const char* path, uint32_t* width, uint32_t* height);
// Saves the mark picture once ("capture_mark_<frame>_wide.png" in the output folder) and
// freezes the rings; a second mark while frozen does nothing.
void capture_mark();
