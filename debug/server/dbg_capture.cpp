// Debug PNG writer, wide-frame capture and capture mark (see dbg_capture.h).
#include "debug/server/dbg_capture.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/frame_count.h"
#include "diag/diag_rings.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"
#include "geometry/ws_engine.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "platform/files.h"
#include "present/png_writer.h"

// Saves debug pictures as PNG files and keeps the state of the capture mark. A wide capture checks
// that a widened picture exists, has the renderer draw it into a 32-bit buffer, repacks that to
// RGB and publishes the encoded file. The mark runs such a capture and then freezes the image ring
// and pauses the GPU timeline, so their contents stay near the marked frame.
DbgCaptureMark dbg_capture;

int dbg_write_png(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height)
{
    return host_write_png(file, rgb, width, height);
}

void dbg_png_chunk(FILE* file, const char type[4], const uint8_t* data, uint64_t length)
{
    std::vector<uint8_t> chunk;
    // A PNG chunk stores its length in 32 bits, hence the narrowing.
    host_png_chunk(&chunk, type, data, uint32_t(length));
    std::fwrite(chunk.data(), 1, chunk.size(), file);
}

const char* dbg_publish_png(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> png;
    if (!host_png_encode(&png, rgb, width, height)) return "png encode failed";
    if (platform_publish_file(path, png.data(), png.size(), nullptr) != 0) return "cannot open file";
    return nullptr;
}

const char* dbg_capture_wide_png(const char* path, uint32_t* width_out, uint32_t* height_out)
{
    // The CPU-side VRAM is current between guest instructions, where debug commands run.
    if (!renderer_has_wide_display()) return "active backend has no wide compositor";
    const int32_t extra = ws_native_extra_width();
    if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
    DisplayArea area;
    ws_display_area(&area);
    if (area.disabled || area.width == 0 || area.height == 0) return "display disabled";
    int32_t scale = renderer_get_scale();
    if (scale < 1) scale = 1;
    // A positive wide width brings its own origin; otherwise the picture starts at the display's
    // left edge and is the display width plus the extra. With scale 2, extra 106 and a 320x240
    // display, that gives 852x480.
    const int32_t ww = ws_wide_width();
    const int32_t src_x = ww > 0 ? ws_wide_origin_x() : area.display_x;
    const uint32_t width = uint32_t(scale) * uint32_t(ww > 0 ? ww : extra + area.width);
    const uint32_t height = uint32_t(scale) * uint32_t(area.height);
    std::vector<uint32_t> argb;
    std::vector<uint8_t> rgb;
    // A failed allocation becomes an error text for the caller instead of an exception leaving the
    // command.
    try {
        argb.resize(size_t(width) * height);
        rgb.resize(size_t(width) * height * 3);
    } catch (const std::bad_alloc&) {
        return "alloc failed";
    }
    // The second argument is the row stride in bytes, four per pixel.
    if (renderer_render_wide_display(argb.data(), int32_t(width * 4), src_x, area.display_y, area.height) < 1)
        return "no wide surface for displayed buffer";
    // The top byte is dropped: 0xFF102030 is stored as 10, 20, 30 in hexadecimal.
    for (size_t i = 0; i < argb.size(); ++i) {
        rgb[i * 3] = uint8_t(argb[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(argb[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(argb[i]);
    }
    if (const char* error = dbg_publish_png(path, rgb.data(), width, height)) return error;
    if (width_out) *width_out = width;
    if (height_out) *height_out = height;
    return nullptr;
}

void capture_mark()
{
    if (dbg_capture.frozen) return;
    dbg_capture.mark_frame = host_frame_count;
    dbg_capture.count++;
    const std::string name = "capture_mark_" + std::to_string(dbg_capture.mark_frame) + "_wide.png";
    dbg_capture.result = 0;
    // The file name is recorded before the save, so it is filled in even when result stays 0.
    std::snprintf(dbg_capture.file, sizeof dbg_capture.file, "%s/%s", dbg_output_dir(), name.c_str());
    char path[1024];
    // A null return means the path was accepted and written to the buffer.
    if (!dbg_output_path(name.c_str(), path, sizeof path))
        dbg_capture.result = dbg_capture_wide_png(path, nullptr, nullptr) == nullptr ? 1 : 0;
    // Frozen whether or not the picture was saved.
    dbg_capture.frozen = 1;
    // Freezing comes after the capture, and nothing here lifts it; until the frozen flag is
    // cleared, further marks return at once.
    present_image_ring_freeze(1);
    gpu_timeline_pause(1);
}
