// GP0 environment commands (E1h, E3h-E5h) and the GP1 control port.
#include "geometry/widescreen.h"
#include "gpu/gpu_internal.h"
#include "core/vblank.h"
#include "diag/diag_rings.h"

namespace {
// Recent distinct display start columns (GP1(05h)), oldest first. Lives for the whole run.
uint32_t g_display_starts[4];
// Slots below this count are valid. It stops at four, after which new columns shift the array
// instead.
int g_display_start_count = 0;

// Display size remembered by the split-screen test (cleared by a GPU reset).
uint16_t g_split_test_width = 0;
uint16_t g_split_test_height = 0;

// Shifting left by 21 puts bit 10 in the sign position and drops everything above it; the signed
// shift back copies it down. So 0x3FF stays 1023, 0x400 becomes -1024 and 0x7FF becomes -1.
int32_t sign_extend_11(uint32_t v) { return int32_t(v << 21) >> 21; }

// A column already listed returns early and keeps its place, so the order is that of first
// arrival, not of latest use.
void note_display_start(uint32_t column) {
    for (int i = 0; i < g_display_start_count; i++)
        if (g_display_starts[i] == column) return;
    if (g_display_start_count < 4) {
        g_display_starts[g_display_start_count++] = column;
        return;
    }
    // The list is full, so the oldest entry falls out: {0, 320, 640, 16} with 512 added becomes
    // {320, 640, 16, 512}.
    for (int i = 0; i < 3; i++) g_display_starts[i] = g_display_starts[i + 1];
    g_display_starts[3] = column;
}

// Runs after either corner command, so between the two the area pairs one new corner with one old
// one and may be inverted; the split test skips such an area.
void draw_area_changed() {
    gpu_split_screen_test();
    renderer_set_draw_area(g_regs.draw_area_left, g_regs.draw_area_top, g_regs.draw_area_right,
                           g_regs.draw_area_bottom);
    ws_publish_geometry();
}

// Bit 0 set means off. The sides are filled only on the change from on to off, which is why the
// register is stored last: the test needs its old value.
void gp1_display_enable(uint32_t word) {
    uint32_t off = word & 1;
    if (off && !g_regs.display_disabled && ws_clear_reveal() && (ws_mode() == k_ws_native_wide)) {
        for (int i = 0; i < g_display_start_count; i++)
            renderer_wide_fill_sides(int32_t(g_display_starts[i]), 0, 512, 0, 3);
    }
    g_regs.display_disabled = off;
}

void gp1_vertical_range(uint32_t word) {
    uint32_t y1 = word & 0x3FF;
    uint32_t y2 = (word >> 10) & 0x3FF;
    // An empty or inverted range counts as height 0. In 24-bit mode that differs from the
    // remembered height and restarts the extent, yet it is not itself remembered, so returning to
    // the earlier height is no further change.
    uint32_t h = y2 > y1 ? y2 - y1 : 0;
    if (g_regs.display_depth && g_regs.last_v_display_height != 0 &&
        h != g_regs.last_v_display_height) {
        g_regs.rgb24_extent = 0;
        g_regs.rgb24_mode_change_frames = 3;
    }
    g_regs.v_display_y1 = y1;
    g_regs.v_display_y2 = y2;
    if (y2 > y1) g_regs.last_v_display_height = h;
}

void gp1_display_mode(uint32_t word) {
    uint32_t depth = (word >> 4) & 1;
    // Must precede the store of the new depth below, or the comparison would never see a change.
    if (depth != g_regs.display_depth) g_regs.rgb24_extent = 0;
    g_regs.hres1 = word & 3;
    g_regs.vres = (word >> 2) & 1;
    g_regs.video_mode = (word >> 3) & 1;
    g_regs.display_depth = depth;
    g_regs.vertical_interlace = (word >> 5) & 1;
    g_regs.hres2 = (word >> 6) & 1;
    g_regs.reverse_flag = (word >> 7) & 1;
    if (!g_regs.vertical_interlace) g_regs.interlace_field = 0;
    vblank_set_pal(int(g_regs.video_mode));
}

// Loads the latch with the item chosen by the low four bits; an index without a case leaves the
// previous value in place.
void gp1_info(uint32_t word) {
    switch (word & 0xF) {
    case 2: g_regs.gpuread_latch = g_regs.texture_window_value; break;
    case 3:
        g_regs.gpuread_latch = uint32_t(g_regs.draw_area_top) << 10 | uint32_t(g_regs.draw_area_left);
        break;
    case 4:
        g_regs.gpuread_latch =
            uint32_t(g_regs.draw_area_bottom) << 10 | uint32_t(g_regs.draw_area_right);
        break;
    case 5:
        // Packs the signed offsets back into two 11-bit fields, the reverse of the sign extension:
        // x = -1 gives 0x7FF and y = -1 gives 0x3FF800.
        g_regs.gpuread_latch = (uint32_t(g_regs.draw_offset_x) & 0x7FF) |
                               ((uint32_t(g_regs.draw_offset_y) << 11) & 0x3FF800);
        break;
    case 7: g_regs.gpuread_latch = 2; break;
    case 8: g_regs.gpuread_latch = 0; break;
    default: break;
    }
}
}  // namespace

void gpu_set_draw_mode() {
    uint32_t w = g_regs.gp0_cmd_buf[0];
    // The fields in bits 0-8 are also overwritten by the page field of textured polygons, so they
    // last only until the next one; the fields from bit 9 up are not touched by it.
    g_regs.texpage_x = w & 0xF;
    g_regs.texpage_y = (w >> 4) & 1;
    g_regs.semi_transparency = (w >> 5) & 3;
    g_regs.texpage_colors = (w >> 7) & 3;
    g_regs.dither_enabled = (w >> 9) & 1;
    g_regs.draw_to_display = (w >> 10) & 1;
    g_regs.texture_disable = (w >> 11) & 1;
    g_regs.rect_flip_x = (w >> 12) & 1;
    g_regs.rect_flip_y = (w >> 13) & 1;
    renderer_set_dither(int32_t(g_regs.dither_enabled));
}

void gpu_set_draw_area_top_left() {
    uint32_t w = g_regs.gp0_cmd_buf[0];
    g_regs.draw_area_left = int32_t(w & 0x3FF);
    g_regs.draw_area_top = int32_t((w >> 10) & 0x3FF);
    draw_area_changed();
    gpu_timeline_record(3, uint32_t(g_regs.draw_area_left), uint32_t(g_regs.draw_area_top));
}

void gpu_set_draw_area_bottom_right() {
    uint32_t w = g_regs.gp0_cmd_buf[0];
    g_regs.draw_area_right = int32_t(w & 0x3FF);
    g_regs.draw_area_bottom = int32_t((w >> 10) & 0x3FF);
    draw_area_changed();
}

void gpu_set_draw_offset() {
    uint32_t w = g_regs.gp0_cmd_buf[0];
    g_regs.draw_offset_x = sign_extend_11(w & 0x7FF);
    g_regs.draw_offset_y = sign_extend_11((w >> 11) & 0x7FF);
    gpu_field_note_offset(g_regs.draw_offset_y);
    renderer_set_draw_offset(g_regs.draw_offset_x, g_regs.draw_offset_y);
}

// Marks whether draw areas matching the left and right halves of the picture have been seen. The
// early returns leave the marks and the remembered size as they were.
void gpu_split_screen_test() {
    DisplayArea a;
    ws_display_area(&a);
    if (a.disabled || a.depth24) return;
    if (a.width < 256 || (a.width & 1) || a.height < 128) return;
    if (a.display_x < 0 || a.display_y < 0 || a.display_x + a.width > k_vram_width ||
        a.display_y + a.height > k_vram_height)
        return;
    int32_t l = g_regs.draw_area_left, r = g_regs.draw_area_right;
    if (!(r > l && g_regs.draw_area_bottom > g_regs.draw_area_top)) return;
    // Edge tolerance in pixels: 8 for widths below 288, otherwise a 32nd of the width, so 10 at
    // 320.
    int32_t t = a.width < 288 ? 8 : a.width / 32;
    int32_t c = a.display_x + a.width / 2;
    // Halves seen at another picture size must not combine with new ones. A remembered width of 0
    // means no size yet, and then nothing is cleared.
    if (g_split_test_width != 0 &&
        (g_split_test_width != a.width || g_split_test_height != a.height)) {
        g_field.split_left_seen = 0;
        g_field.split_right_seen = 0;
    }
    g_split_test_width = uint16_t(a.width);
    g_split_test_height = uint16_t(a.height);
    g_field.split_width = uint16_t(a.width);
    g_field.split_height = uint16_t(a.height);
    // With width 320 at column 0, t is 10 and c is 160: the left half needs l <= 10 and r in
    // 149-169, the right half l in 150-170 and r >= 309. Areas 0-159 and 160-319 set one mark
    // each; a full 0-319 sets neither.
    if (l <= a.display_x + t && c - 1 - t <= r && r <= c + t - 1) g_field.split_left_seen = 1;
    if (c - t <= l && l <= c + t && r >= a.display_x + a.width - 1 - t) g_field.split_right_seen = 1;
}

void gpu_gp1_reset_state() {
    g_split_test_width = 0;
    g_split_test_height = 0;
}

// Entries of out beyond the returned count are not written.
int gpu_recent_display_starts(uint32_t out[4]) {
    for (int i = 0; i < g_display_start_count; i++) out[i] = g_display_starts[i];
    return g_display_start_count;
}

bool gpu_is_recent_display_start(uint32_t column) {
    for (int i = 0; i < g_display_start_count; i++)
        if (g_display_starts[i] == column) return true;
    return false;
}

void gpu_write_gp1(uint32_t word) {
    // Bits 30 and 31 are dropped, so a top byte of 0x45 acts as command 05h.
    uint32_t command = (word >> 24) & 0x3F;
    switch (command) {
    case 0x00: gpu_reset(0); break;
    case 0x01:
        // The state has to be tested before it is cleared on the next line.
        if (g_regs.gp0_state == 2) renderer_hd_upload(0);
        g_regs.gp0_state = 0;
        g_regs.gp0_words_collected = 0;
        g_regs.gp0_words_needed = 0;
        g_regs.vram_write_remaining = 0;
        break;
    case 0x02: g_regs.irq1_flag = 0; break;
    case 0x03: gp1_display_enable(word); break;
    case 0x04: g_regs.dma_direction = word & 3; break;
    case 0x05:
        g_regs.display_area_x = word & 0x3FF;
        g_regs.display_area_y = (word >> 10) & 0x1FF;
        note_display_start(g_regs.display_area_x);
        gpu_timeline_record(2, g_regs.display_area_x, g_regs.display_area_y);
        break;
    case 0x06:
        g_regs.h_display_x1 = word & 0xFFF;
        g_regs.h_display_x2 = (word >> 12) & 0xFFF;
        break;
    case 0x07: gp1_vertical_range(word); break;
    case 0x08: gp1_display_mode(word); break;
    default:
        // All sixteen commands 10h-1Fh are the same query; the item comes from the word's low
        // bits, not from the command number.
        if (command >= 0x10 && command <= 0x1F)
            gp1_info(word);
        else
            gpu_ignore_command(k_ignored_gp1_unknown, command, word);
        break;
    }
}
