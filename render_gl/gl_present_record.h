// The overlays a present draws over its picture, and their transport in render-thread mode.
// The overlay owners (the on-screen notices, the save-state menu, the settings dialogs, the
// rewind strip and the two further provider slots) keep their pictures on the emulation thread.
// A present that the emulation thread records for the render thread carries copies of them in
// its payload, so the render thread draws them from the record and never reads the owners'
// buffers, which may change right after the call.
//
// Payload of RenderOp::present_oversize (31) and present_oversize_wide (32), little-endian
// 32-bit words:
//   0       an overlay takes keyboard input (0/1)
//   1       image flags: bit i = image i follows
//   2..5    widths of images 0..3 (provider A, provider B, rewind strip, save-state menu)
//   6..9    heights of images 0..3
//   10      rewind strip slide (f32)
//   11..18  the present call's arguments, zero after the last
//   19      argument count (at most 8)
//   20..23  only when bit 4 or 5 is set: width and height of image 4 (the notices), width and
//           height of image 5 (a settings dialog)
// then, in image order, width x height 32-bit ARGB pixels of every flagged image.
#pragma once

#include <cstdint>

enum PresentOverlayKind : int32_t {
    k_overlay_a = 0,
    k_overlay_b = 1,
    k_overlay_rewind = 2,
    k_overlay_menu = 3,
    k_overlay_notices = 4,
    k_overlay_dialog = 5,
    k_overlay_kinds = 6,
};

struct PresentOverlayImage {
    const uint32_t* pixels;
    int32_t width, height;
};

struct PresentOverlays {
    int32_t menu_wants_input;
    float slide;
    PresentOverlayImage image[k_overlay_kinds];
};

constexpr uint32_t k_present_header_bytes = 80;
constexpr uint32_t k_present_sizes_bytes = 16;  // words 20..23
constexpr int32_t k_present_max_args = 8;

// A present record as read back: the call's arguments and the overlays pointing into it.
struct PresentRecordView {
    int32_t args[k_present_max_args];
    int32_t count;
    PresentOverlays overlays;
};

// An image is carried when its pixels are set and both sizes are positive.
bool present_overlay_shown(const PresentOverlayImage& image);
// Emulation thread: the overlays as their owners show them now.
void present_overlays_gather(PresentOverlays* out);
// The overlays a present draws: on the render thread those of the record being presented (none
// outside it); on any other thread those the owners show now.
void present_overlays_current(PresentOverlays* out);
// The render thread presents from a record's overlays until the end call.
void present_overlays_replay_begin(const PresentOverlays& overlays);
void present_overlays_replay_end();

// The payload bytes of a record carrying these overlays.
uint32_t present_record_bytes(const PresentOverlays& overlays);
// Writes the payload into dst (present_record_bytes bytes): header, then the pixels.
void present_record_write(uint8_t* dst, const PresentOverlays& overlays, const int32_t* args, int32_t count);
// Reads a payload; false when it is shorter than its header says or the header is malformed.
bool present_record_read(const uint8_t* payload, uint32_t bytes, PresentRecordView* out);

// Render-thread mode, emulation thread: records a present (opcode 31 with the six arguments
// of present_oversize, 32 with the four of present_oversize_wide) with the overlays shown now;
// false when the caller does not record or no record could be reserved (the caller then
// presents itself).
bool gl_record_present(int32_t opcode, int32_t count, const int32_t* args);
// Render thread: presents a recorded present with its overlays; the present's answer (false
// for a malformed payload).
bool glrt_replay_present_oversize(int32_t opcode, const uint8_t* payload, uint32_t bytes);
