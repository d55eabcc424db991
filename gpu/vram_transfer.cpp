// VRAM transfer commands: fill (02h), VRAM-to-VRAM copy (80h), CPU-to-VRAM (A0h) with its pixel
// stream, and the start of VRAM-to-CPU (C0h), whose words GPUREAD serves.
#include <algorithm>
#include <cstring>

#include "gpu/gpu_internal.h"
#include "gpu/gpu_pack_links.h"
#include "gpu/vram_dirty.h"
#include "diag/diag_rings.h"
#include "geometry/widescreen.h"

namespace {
// Receives the finished upload rectangle, w pixels per row.
uint16_t g_staging[k_vram_width * k_vram_height];

// Writes one stream pixel at the transfer cursor and advances it; false once the last row is
// complete (the transfer has then ended).
bool stream_pixel(uint16_t pixel) {
    // The VRAM position wraps at both edges, while the column and row cursor stays relative to the
    // rectangle.
    int32_t x = (g_regs.vram_write_x + g_regs.vram_write_col) & (k_vram_width - 1);
    int32_t y = (g_regs.vram_write_y + g_regs.vram_write_row) & (k_vram_height - 1);
    // With check_mask_bit set, a stored pixel whose bit 15 is set is kept and its line is not
    // marked. The cursor still advances below, so later stream pixels stay aligned.
    if (!(g_regs.check_mask_bit && (renderer_vram_read(x, y) & 0x8000))) {
        g_vram.px[y][x] = g_regs.set_mask_bit ? uint16_t(pixel | 0x8000) : pixel;
        if (vram_dirty_enabled()) vram_dirty_mark(uint32_t(y));
    }
    if (++g_regs.vram_write_col >= g_regs.vram_write_w) {
        g_regs.vram_write_col = 0;
        if (++g_regs.vram_write_row >= g_regs.vram_write_h) {
            // The finish runs inside this call, so the transfer state is already reset when the
            // caller sees false.
            gpu_finish_vram_write();
            return false;
        }
    }
    return true;
}
}  // namespace

void gpu_cmd_fill() {
    const uint32_t* buf = g_regs.gp0_cmd_buf;
    int32_t x = int32_t(buf[1] & 0x3F0);
    int32_t y = int32_t((buf[1] >> 16) & 0x1FF);
    // The width rounds up to a multiple of 16: 1 gives 16, 1023 gives 1024 and 0 stays 0. Unlike
    // in the copy and the transfers, zero does not mean full size here.
    int32_t w = int32_t(((buf[2] & 0x3FF) + 15) & ~15u);
    int32_t h = int32_t((buf[2] >> 16) & 0x1FF);
    int32_t colour = gpu_color_to_15(buf[0]);
    renderer_fill(x, y, w, h, colour);
    gpu_timeline_record(9, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w));
    if (ws_native_wide_now() &&
        gpu_is_recent_display_start(uint32_t(x)))
        renderer_wide_clear(x, y, h, colour);
}

void gpu_cmd_copy() {
    const uint32_t* buf = g_regs.gp0_cmd_buf;
    int32_t sx = int32_t(buf[1] & 0x3FF), sy = int32_t((buf[1] >> 16) & 0x1FF);
    int32_t dx = int32_t(buf[2] & 0x3FF), dy = int32_t((buf[2] >> 16) & 0x1FF);
    int32_t w = int32_t(buf[3] & 0x3FF), h = int32_t((buf[3] >> 16) & 0x1FF);
    // A zero field means the full VRAM dimension, which the 10-bit width and 9-bit height fields
    // cannot hold.
    if (w == 0) w = k_vram_width;
    if (h == 0) h = k_vram_height;
    renderer_copy(sx, sy, dx, dy, w, h);
}

void gpu_cmd_upload_start() {
    const uint32_t* buf = g_regs.gp0_cmd_buf;
    uint32_t w = buf[2] & 0x3FF, h = (buf[2] >> 16) & 0x1FF;
    g_regs.vram_write_x = uint16_t(buf[1] & 0x3FF);
    g_regs.vram_write_y = uint16_t((buf[1] >> 16) & 0x1FF);
    g_regs.vram_write_w = uint16_t(w == 0 ? k_vram_width : w);
    g_regs.vram_write_h = uint16_t(h == 0 ? k_vram_height : h);
    renderer_upload_begin(g_regs.vram_write_x, g_regs.vram_write_y, g_regs.vram_write_w,
                          g_regs.vram_write_h);
    gpu_diag_upload_begin(g_regs.vram_write_x, g_regs.vram_write_y, g_regs.vram_write_w,
                          g_regs.vram_write_h);
    g_regs.vram_write_col = 0;
    g_regs.vram_write_row = 0;
    // Each word carries two pixels, so an odd total rounds up: a 3 by 1 upload takes 2 words, and
    // the upper half of the second is ignored.
    g_regs.vram_write_remaining = (uint32_t(g_regs.vram_write_w) * g_regs.vram_write_h + 1) / 2;
    g_regs.gp0_state = 2;
}

void gpu_stream_word(uint32_t word) {
    gpu_diag_upload_word(word);
    // False means the finish has already zeroed vram_write_remaining. Returning at once drops a
    // padding halfword and keeps the countdown below from starting at zero.
    if (!stream_pixel(uint16_t(word & 0xFFFF))) return;
    if (!stream_pixel(uint16_t(word >> 16))) return;
    if (--g_regs.vram_write_remaining == 0) gpu_finish_vram_write();
}

void gpu_finish_vram_write() {
    int32_t x = g_regs.vram_write_x, y = g_regs.vram_write_y;
    int32_t w = g_regs.vram_write_w, h = g_regs.vram_write_h;
    // Rows are read back from VRAM instead of being collected from the stream, so the staging copy
    // holds the mask-bit results: pixels that were kept and a forced bit 15.
    for (int32_t i = 0; i < h; i++) {
        const uint16_t* row = g_vram.px[(y + i) & (k_vram_height - 1)];
        uint16_t* out = g_staging + size_t(i) * size_t(w);
        // For x = 1000 and w = 64, 24 columns come from the end of the row and the other 40 from
        // its start.
        int32_t first = std::min(w, k_vram_width - x);  // columns before the wrap
        std::memcpy(out, row + x, size_t(first) * 2);
        if (first < w) std::memcpy(out + first, row, size_t(w - first) * 2);
    }
    renderer_upload_finish(x, y, w, h, g_staging);
    // The extent can only grow here, and only for uploads at least 256 wide while display_depth is
    // set and no mode-change frames are pending. The edge is capped at the VRAM width even when
    // the upload wraps.
    if (g_regs.display_depth && w >= 256 && g_regs.rgb24_mode_change_frames == 0) {
        uint32_t edge = uint32_t(std::min(x + w, k_vram_width));
        if (edge > g_regs.rgb24_extent) g_regs.rgb24_extent = edge;
    }
    if (w >= k_vram_width && h >= k_vram_height) vram_dirty_mark_all();
    g_regs.gp0_state = 0;
    g_regs.vram_write_remaining = 0;
    gpu_pack_links.xlate_patch_vram(x, y, w, h);
}

void gpu_cmd_read_start() {
    const uint32_t* buf = g_regs.gp0_cmd_buf;
    uint32_t w = buf[2] & 0x3FF, h = (buf[2] >> 16) & 0x1FF;
    g_regs.vram_read_x = uint16_t(buf[1] & 0x3FF);
    g_regs.vram_read_y = uint16_t((buf[1] >> 16) & 0x1FF);
    g_regs.vram_read_w = uint16_t(w == 0 ? k_vram_width : w);
    g_regs.vram_read_h = uint16_t(h == 0 ? k_vram_height : h);
    gpu_diag_read_begin(g_regs.vram_read_x, g_regs.vram_read_y, g_regs.vram_read_w,
                        g_regs.vram_read_h);
    // No pixel is read yet; the cursor is put at the top left and vram_read_active marks the read
    // as open.
    g_regs.vram_read_col = 0;
    g_regs.vram_read_row = 0;
    g_regs.vram_read_active = 1;
}

// Drops a transfer in progress without running gpu_finish_vram_write, so a half-streamed upload is
// not handed to renderer_upload_finish. gp0_state is not touched here.
void gpu_transfer_reset() {
    g_regs.vram_write_x = g_regs.vram_write_y = g_regs.vram_write_w = g_regs.vram_write_h = 0;
    g_regs.vram_write_col = g_regs.vram_write_row = 0;
    g_regs.vram_write_remaining = 0;
    g_regs.vram_read_active = 0;
    g_regs.vram_read_x = g_regs.vram_read_y = g_regs.vram_read_w = g_regs.vram_read_h = 0;
    g_regs.vram_read_col = g_regs.vram_read_row = 0;
}
