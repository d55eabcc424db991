// GPU reset and power-on, GPUSTAT and GPUREAD, and the visible picture derived from the display
// registers (including the 24-bit movie display).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "geometry/widescreen.h"
#include "gpu/gpu_internal.h"
#include "gpu/dma_prescan.h"
#include "gpu/ws_draw.h"
#include "gpu/screen_color.h"
#include "gpu/vram_dirty.h"
#include "core/irq.h"
#include "core/vblank.h"
#include "diag/event_ring.h"
#include "platform/env.h"
#include "platform/memory.h"

// Brings the GPU registers to their reset and power-on values, packs them into the status word,
// hands VRAM pixels back to the guest and works out which part of VRAM is visible. The functions
// share g_regs and g_vram. Power-on is a reset followed by the configured video standard. A
// display reader first fetches a DisplayArea from ws_display_area and then passes it to the pixel
// functions, and display_pixel_rgb takes the pixel depth from that area, not from the live
// registers.
VramImage g_vram;
uint32_t g_gpustat_poll_count = 0;

namespace {
int g_configured_pal = 0;
EnvSwitch g_pollhack = {"PSX_POLLHACK_VBLANK", ENV_ON_WHEN_ONE};
uint64_t g_pollhack_raise = 0;  // VBlanks faked by the poll switch

bool pollhack_enabled() { return platform_env_switch(g_pollhack); }

// Reads the next pixel of the VRAM-to-CPU transfer and advances; ends the transfer after the
// last one.
uint16_t read_next_pixel() {
    // The masks wrap column and row at the VRAM edges, so both sizes must be powers of two. With a
    // width of 1024, a transfer that starts at x 1020 reads its sixth pixel from column 1.
    int32_t x = (g_regs.vram_read_x + g_regs.vram_read_col) & (k_vram_width - 1);
    int32_t y = (g_regs.vram_read_y + g_regs.vram_read_row) & (k_vram_height - 1);
    uint16_t p = renderer_vram_read(x, y);
    if (++g_regs.vram_read_col >= g_regs.vram_read_w) {
        g_regs.vram_read_col = 0;
        if (++g_regs.vram_read_row >= g_regs.vram_read_h) g_regs.vram_read_active = 0;
    }
    return p;
}
}  // namespace

VramImage* gpu_vram() { return &g_vram; }
uint16_t* gpu_vram_image() { return &g_vram.px[0][0]; }
uint32_t gpu_vram_bytes() { return k_vram_bytes; }

// With clear_vram at 0 the pixels stay and only registers and helper state are reset. The
// configured video standard is not reapplied: video_mode ends at 0.
void gpu_reset(int clear_vram) {
    gpu_offscreen_reset();
    gpu_ws_reset();
    ws_reset_suppression();  // no hold or held decision survives a reset
    if (clear_vram) {
        // Zero through fresh pages: VRAM that nothing draws into stays out of memory.
        platform_zero_memory(&g_vram, sizeof g_vram);
        vram_dirty_mark_all();
    }
    // Comes after the clearing, so a backend that reads the image during its init finds the zeroed
    // pixels.
    renderer_init(&g_vram);
    gpu_intake_reset();
    gpu_transfer_reset();
    GpuRegisters& r = g_regs;
    r.texpage_x = r.texpage_y = r.semi_transparency = r.texpage_colors = r.dither_enabled = 0;
    // Storing the register does not reach the renderer, so the dither state is passed on
    // separately.
    renderer_set_dither(0);
    r.draw_to_display = r.set_mask_bit = r.check_mask_bit = 0;
    r.interlace_field = r.reverse_flag = r.texture_disable = 0;
    r.rect_flip_x = r.rect_flip_y = 0;
    r.draw_area_left = r.draw_area_top = r.draw_area_right = r.draw_area_bottom = 0;
    gpu_field_reset();
    gpu_gp1_reset_state();
    r.draw_offset_x = r.draw_offset_y = 0;
    r.texture_window_value = 0;
    r.hres1 = r.hres2 = r.vres = 0;
    r.video_mode = 0;
    vblank_set_pal(0);
    r.display_depth = r.vertical_interlace = 0;
    r.display_disabled = 1;
    r.irq1_flag = 0;
    r.dma_direction = 0;
    r.lcf = 0;
    r.display_area_x = r.display_area_y = 0;
    r.h_display_x1 = 0x200;
    r.h_display_x2 = 0xC00;
    r.v_display_y1 = 16;
    r.v_display_y2 = 256;
    r.gpuread_latch = 0;
    g_gpustat_poll_count = 0;
    r.rgb24_extent = r.rgb24_mode_change_frames = r.last_v_display_height = 0;
}

void gpu_power_on() {
    gpu_reset(1);
    gpu_list_prescan_reset();
    // gpu_reset has just put video_mode to 0, so the configured value must be written after it.
    g_regs.video_mode = uint32_t(g_configured_pal);
    vblank_set_pal(int(g_regs.video_mode));
}

// Takes effect at once and is also remembered for the next gpu_power_on. A plain gpu_reset returns
// the register to 0 but leaves the remembered value alone.
void gpu_set_pal(int pal) {
    g_configured_pal = pal != 0 ? 1 : 0;
    g_regs.video_mode = uint32_t(g_configured_pal);
    vblank_set_pal(g_configured_pal);
}

uint32_t gpu_read_status() {
    // gpu_vblank zeroes the count, so this needs 1000 reads with no VBlank between them. The count
    // starts over even when the switch is off.
    if (++g_gpustat_poll_count >= 1000) {
        g_gpustat_poll_count = 0;
        if (pollhack_enabled()) {
            // A guest busy-waiting on GPUSTAT within one frame gets a VBlank.
            g_pollhack_raise++;
            // Flipped before the word is put together, so this same read already shows the new bit
            // 31. gpu_vblank itself does not run here: the split ages, the offset statistics and
            // the host callback are untouched.
            g_regs.lcf ^= 1;
            irq_raise(k_irq_vblank, 0);
            event_ring_record(EventKind::DEQ, 16, 0xFFFFFFFFu);
        }
    }
    const GpuRegisters& r = g_regs;
    uint32_t s = 0;
    s |= (r.texpage_x & 15);
    s |= (r.texpage_y & 1) << 4;
    s |= (r.semi_transparency & 3) << 5;
    s |= (r.texpage_colors & 3) << 7;
    s |= (r.dither_enabled & 1) << 9;
    s |= (r.draw_to_display & 1) << 10;
    s |= (r.set_mask_bit & 1) << 11;
    s |= (r.check_mask_bit & 1) << 12;
    s |= (r.interlace_field & 1) << 13;
    s |= (r.reverse_flag & 1) << 14;
    s |= (r.texture_disable & 1) << 15;
    s |= (r.hres2 & 1) << 16;
    s |= (r.hres1 & 3) << 17;
    s |= (r.vres & 1) << 19;
    s |= (r.video_mode & 1) << 20;
    s |= (r.display_depth & 1) << 21;
    s |= (r.vertical_interlace & 1) << 22;
    s |= (r.display_disabled & 1) << 23;
    s |= (r.irq1_flag & 1) << 24;
    s |= (r.dma_direction != 0 ? 1u : 0u) << 25;
    // Bits 26 and 28, the ready flags for commands and DMA blocks, are constantly set, so a guest
    // loop that waits for them ends at its first read.
    s |= 1u << 26;
    s |= (r.vram_read_active != 0 ? 1u : 0u) << 27;
    s |= 1u << 28;
    s |= (r.dma_direction & 3) << 29;
    s |= (r.lcf & 1) << 31;
    return s;
}

uint32_t gpu_read_data() {
    // With no transfer running, reads keep returning the last latched word.
    if (!g_regs.vram_read_active) return g_regs.gpuread_latch;
    uint32_t word = read_next_pixel();
    // The first pixel may have ended the transfer. For a 3 by 1 transfer the second word carries
    // the third pixel in its low half and 0 in its high half.
    if (g_regs.vram_read_active) word |= uint32_t(read_next_pixel()) << 16;
    gpu_diag_read_word(word, g_regs.vram_read_active == 0);
    g_regs.gpuread_latch = word;
    return word;
}

uint64_t gpu_pollhack_raise_count() { return g_pollhack_raise; }
void gpu_reload_pollhack_switch() { platform_env_switch_forget(g_pollhack); }

void gpu_get_display_ranges(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2,
                            uint32_t* hres1, uint32_t* hres2) {
    if (x1) *x1 = g_regs.h_display_x1;
    if (x2) *x2 = g_regs.h_display_x2;
    if (y1) *y1 = g_regs.v_display_y1;
    if (y2) *y2 = g_regs.v_display_y2;
    if (hres1) *hres1 = g_regs.hres1;
    if (hres2) *hres2 = g_regs.hres2;
}

bool gpu_display_is_24bit() { return (g_regs.display_depth & 1) != 0; }

namespace {
// The display area depends only on the display registers from hres1 to display_disabled and
// from display_area_x to v_display_y2: it is worked out again when one of them changed since
// the last time (every primitive asks for it, the registers change a few times a frame).
struct DisplayAreaMemo {
    bool valid;
    uint32_t mode[7];
    uint32_t range[6];
    DisplayArea area;
};
DisplayAreaMemo g_display_memo = {};
// ws_display_area compares and copies these registers as flat arrays of seven and six words. They
// must stay adjacent and in this order of ends, so a field inserted between them stops the build.
static_assert(offsetof(GpuRegisters, display_disabled) - offsetof(GpuRegisters, hres1) == 6 * sizeof(uint32_t),
              "the mode registers of the display area");
static_assert(offsetof(GpuRegisters, v_display_y2) - offsetof(GpuRegisters, display_area_x) == 5 * sizeof(uint32_t),
              "the range registers of the display area");

void compute_display_area(DisplayArea* area);
}  // namespace

void ws_display_area(DisplayArea* area) {
    DisplayAreaMemo& m = g_display_memo;
    const GpuRegisters& r = g_regs;
    // valid starts out false, which forces the first computation even when the registers are all
    // zero and would match the empty memo.
    if (!m.valid || std::memcmp(m.mode, &r.hres1, sizeof m.mode) != 0 ||
        std::memcmp(m.range, &r.display_area_x, sizeof m.range) != 0) {
        std::memcpy(m.mode, &r.hres1, sizeof m.mode);
        std::memcpy(m.range, &r.display_area_x, sizeof m.range);
        compute_display_area(&m.area);
        m.valid = true;
    }
    *area = m.area;
}

namespace {
void compute_display_area(DisplayArea* area) {
    const GpuRegisters& r = g_regs;
    DisplayArea a{};
    a.display_x = int32_t(r.display_area_x);
    a.display_y = int32_t(r.display_area_y);
    a.depth24 = int32_t(r.display_depth & 1);
    a.disabled = int32_t(r.display_disabled);

    static const uint32_t k_dividers[4] = {10, 8, 5, 4};
    static const int32_t k_widths[4] = {256, 320, 512, 640};
    uint32_t divider = r.hres2 ? 7 : k_dividers[r.hres1 & 3];
    int32_t width = r.hres2 ? 368 : k_widths[r.hres1 & 3];
    if (r.h_display_x2 > r.h_display_x1 && divider != 0) {
        // Adding 2 and clearing the low two bits rounds to the nearest multiple of 4. 2560 ticks
        // give 2560 / 8 = 320, which stays 320, while divider 7 gives 365 and becomes 364. A range
        // too short for one step becomes 4, so the width is never 0.
        int32_t w = int32_t(((r.h_display_x2 - r.h_display_x1) / divider + 2) & ~3u);
        width = w != 0 ? w : 4;
    }
    a.width = std::min(width, 640);

    bool pal = r.video_mode & 1;
    int32_t first = pal ? 20 : 16;
    int32_t limit = pal ? 308 : 256;
    int32_t t = pal ? 288 : 240;
    int32_t lines = 0, pad = 0, skip = 0, centre = 0;
    uint32_t y1 = r.v_display_y1, y2 = r.v_display_y2;
    if (y2 > y1) {
        int32_t top = std::max(int32_t(y1), first);
        int32_t bottom = std::min(std::max(int32_t(y2), first), limit);
        if (bottom > top) {
            lines = bottom - top;
            pad = top - first;
            skip = int32_t(y1) < first ? first - int32_t(y1) : 0;
            // Compares the middle of the clamped range with a fixed centre, working on doubled
            // values: 24 + 232 - 272 = -16 gives a centre of -8.
            int16_t sum = int16_t(top + bottom - (pal ? 326 : 272));
            centre = int16_t(sum / 2);
        }
    } else {
        // An empty or reversed range counts as 240 lines, for PAL too, with no padding or skip.
        t = 240;
        lines = 240;
    }
    if (r.vres & 1) {
        t *= 2;
        lines *= 2;
        pad *= 2;
        skip *= 2;
        centre *= 2;
    }
    // A 15-bit picture is only as tall as its lines, without borders. A 24-bit one keeps the full
    // frame height and is placed inside it: the range 24 to 232 gives frame 240, pad_top 8 and
    // height 208.
    if (!a.depth24) {
        a.height = a.frame_height = std::min(lines, 512);
        a.pad_top = a.skip_top = 0;
    } else {
        a.frame_height = t;
        a.pad_top = std::min(pad, t);
        a.height = pad < t ? std::min(t - a.pad_top, lines) : 0;
        a.skip_top = skip;
    }
    a.screen_offset_y = centre;
    *area = a;
}
}  // namespace

uint32_t gpu_rgb24_valid_width(uint32_t x, uint32_t width) {
    if (width == 0 || !gpu_display_is_24bit()) return width;
    // An extent of 0 means no valid 24-bit data, so no column is reported.
    if (g_regs.rgb24_extent == 0) return 0;
    uint32_t col = x & 1023;
    if (col >= g_regs.rgb24_extent) return 0;
    // The extent counts 16-bit VRAM columns, hence two bytes for each one and three for a pixel.
    // An extent of 480 seen from column 0 is 960 bytes, or 320 whole pixels; a partial pixel at
    // the end is dropped.
    uint32_t n = (g_regs.rgb24_extent - col) * 2;
    if (n < 3) return 0;
    return std::min(n / 3, width);
}

void gpu_rgb24_extent_reset() { g_regs.rgb24_extent = 0; }

// Each call that returns true uses up one frame of the counter, so it should be asked once per
// frame.
bool gpu_consume_mode_change_frame() {
    if (g_regs.rgb24_mode_change_frames == 0) return false;
    g_regs.rgb24_mode_change_frames--;
    return true;
}

void gpu_clear_mode_change_frames() { g_regs.rgb24_mode_change_frames = 0; }

void display_pixel_rgb(const VramImage* vram, const DisplayArea* area, int32_t x, int32_t y,
                       uint8_t* r, uint8_t* g, uint8_t* b) {
    const uint16_t* line = vram->px[(y + area->display_y) & (k_vram_height - 1)];
    if (area->depth24) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(line);
        int32_t o = 3 * x + 2 * (area->display_x & 1023);
        // A VRAM line is 2048 bytes, and a pixel needs o to o + 2, so 2045 is the last usable
        // start. Past it the pixel is black, whereas the 15-bit path below wraps around to column
        // 0.
        if (o >= 0 && o <= 2045) {
            *r = bytes[o];
            *g = bytes[o + 1];
            *b = bytes[o + 2];
        } else {
            *r = *g = *b = 0;
        }
        return;
    }
    uint16_t p = line[(x + area->display_x) & (k_vram_width - 1)];
    // The colour table applies to 15-bit pixels only. Without one, the five bits of a channel are
    // shifted up by 3, so full intensity 31 becomes 248.
    const uint8_t* table = screen_color_current_table();
    if (table) {
        screen_color_lut_lookup(table, p, r, g, b);
        return;
    }
    *r = uint8_t((p & 31) << 3);
    *g = uint8_t(((p >> 5) & 31) << 3);
    *b = uint8_t(((p >> 10) & 31) << 3);
}

void gpu_display_pixel(const DisplayArea* area, int32_t x, int32_t y, uint8_t* r, uint8_t* g,
                       uint8_t* b) {
    display_pixel_rgb(&g_vram, area, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const DisplayArea* area, int32_t x, int32_t y) {
    uint8_t r, g, b;
    display_pixel_rgb(&g_vram, area, x, y, &r, &g, &b);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void gpu_vram24_row_to_argb(const DisplayArea* area, int32_t row, uint32_t* out, int32_t count) {
    int32_t s = (2 * area->display_x) & 2046;
    const uint8_t* bytes =
        reinterpret_cast<const uint8_t*>(g_vram.px[(row + area->display_y) & (k_vram_height - 1)]);
    // Counts the pixels that fit whole: from s = 0 that is 2045 / 3 + 1 = 682. At s = 2046 only
    // two bytes remain, but -1 / 3 truncates to 0 and the formula would yield 1, reading beyond
    // the line, so that case is set to 0 explicitly.
    int32_t n = s == 2046 ? 0 : std::min(count, (2045 - s) / 3 + 1);
    if (n < 0) n = 0;
    for (int32_t i = 0; i < n; i++) {
        const uint8_t* p = bytes + s + 3 * i;
        out[i] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    // The remainder is filled with opaque black, matching what display_pixel_rgb gives beyond the
    // line end.
    for (int32_t i = n; i < count; i++) out[i] = 0xFF000000u;
}
