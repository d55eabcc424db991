// Display output of the software backend (VRAM to 0xAARRGGBB host pixels at 1x and at the
// internal resolution) and the wide surfaces of native widescreen: up to four private pictures,
// one per display buffer, wider than the display buffer by a margin on each side.
#include <algorithm>
#include <cstdlib>

#include "gpu/sw_internal.h"

namespace {
// 5-bit channel to 8 bits, for every 15-bit pixel (bit 15 ignored).
struct HostLut {
    uint32_t px[32768];
};
// The table is built on the first call and reused from then on; the language makes the
// initialisation of a static local safe when several threads arrive at once.
const HostLut& host_lut() {
    static const HostLut lut = [] {
        HostLut l{};
        for (uint32_t p = 0; p < 32768; p++) {
            const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
            // Repeating the top three bits at the bottom spans the full range: 31 becomes 248 | 7
            // = 255 and 16 becomes 128 | 4 = 132. Red moves from the low bits to bits 16-23, so
            // 0x001F gives 0xFFFF0000.
            l.px[p] = 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 |
                      ((b << 3) | (b >> 2));
        }
        return l;
    }();
    return lut;
}

// The pitch counts bytes, not pixels, hence the step through a byte pointer.
inline uint32_t* advance(uint32_t* out, int32_t pitch_bytes) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + pitch_bytes);
}

// The current surface points into one of these buffers, so it is dropped with them; otherwise
// later drawing would write to freed memory.
void free_wide_cache() {
    for (int i = 0; i < 4; i++) {
        std::free(g_sw.wide_buffers[i]);
        g_sw.wide_buffers[i] = nullptr;
        g_sw.wide_ids[i] = -1;
    }
    g_sw.wide_current = nullptr;
}

// A surface only if it already exists.
uint16_t* wide_lookup(int32_t id) {
    if (g_sw.wide_width <= 0) return nullptr;
    for (int i = 0; i < 4; i++)
        if (g_sw.wide_buffers[i] && g_sw.wide_ids[i] == id) return g_sw.wide_buffers[i];
    return nullptr;
}

// Rows of a wide surface that wide_clear and wide_fill_sides touch: [*first, *last).
void wide_rows(int32_t y, int32_t h, int32_t* first, int32_t* last) {
    // A range wholly outside the surface gives *first >= *last, and the callers' loops do nothing.
    // At scale 2, y = 500 and h = 20 give rows 1000 to 1023, since 1040 is cut to 1024.
    const int32_t s = g_sw.scale;
    *first = std::max(0, y * s);
    *last = std::min((y + h) * s, k_sw_vram_h * s);
}
}  // namespace

int32_t sw_render_display(uint32_t* out, int32_t pitch_bytes, int32_t x, int32_t y, int32_t width,
                          int32_t height) {
    if (width <= 0 || height <= 0 || !out || !g_sw.vram) return 0;
    const HostLut& lut = host_lut();
    for (int32_t i = 0; i < height; i++) {
        // The mask wraps negative coordinates too: y + i = -1 reads row 511.
        const uint16_t* row = g_sw.vram + int64_t((y + i) & (k_sw_vram_h - 1)) * k_sw_vram_w;
        for (int32_t j = 0; j < width; j++) out[j] = lut.px[row[(x + j) & (k_sw_vram_w - 1)] & 0x7FFF];
        out = advance(out, pitch_bytes);
    }
    return width * height;
}

int32_t sw_render_display_hires(uint32_t* out, int32_t pitch_bytes, int32_t x, int32_t y,
                                int32_t width, int32_t height) {
    // On this path the output is width x height pixels, not the scaled size; the returned pixel
    // count tells the two apart.
    if (!g_sw.scaled_vram || g_sw.scale <= 1)
        return sw_render_display(out, pitch_bytes, x, y, width, height);
    const int32_t s = g_sw.scale;
    const int32_t ow = width * s, oh = height * s;
    if (ow <= 0 || oh <= 0 || !out) return 0;
    const HostLut& lut = host_lut();
    for (int32_t i = 0; i < oh; i++) {
        // Unlike the masks of the 1x path, the remainder works for sizes that are not powers of
        // two but keeps the sign, so x and y must not be negative.
        const uint16_t* row =
            g_sw.scaled_vram + int64_t((y * s + i) % g_sw.scaled_height) * g_sw.scaled_width;
        for (int32_t j = 0; j < ow; j++)
            out[j] = lut.px[row[(x * s + j) % g_sw.scaled_width] & 0x7FFF];
        out = advance(out, pitch_bytes);
    }
    return height * s * s * width;
}

// Finds the surface of `id` or creates a zeroed one in the first empty slot. Returns null when
// wide output is off, the allocation fails or four other ids hold the slots: nothing is evicted
// here. The buffer stays owned by g_sw.
uint16_t* sw_wide_surface(int32_t id) {
    if (g_sw.wide_width <= 0) return nullptr;
    if (uint16_t* found = wide_lookup(id)) return found;
    for (int i = 0; i < 4; i++) {
        if (g_sw.wide_buffers[i]) continue;
        // Width 400 at scale 2 takes 800 * 1024 pixels. Readers work out rows from the current
        // scale, so it must not change while the surface lives.
        const size_t n = size_t(g_sw.wide_width) * g_sw.scale * size_t(k_sw_vram_h) * g_sw.scale;
        g_sw.wide_buffers[i] = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
        if (!g_sw.wide_buffers[i]) return nullptr;
        g_sw.wide_ids[i] = id;
        return g_sw.wide_buffers[i];
    }
    return nullptr;
}

int32_t sw_wide_width() { return g_sw.wide_width; }

void sw_wide_configure(int32_t width, int32_t margin) {
    if (width <= 0) {
        free_wide_cache();
        g_sw.wide_width = 0;
        g_sw.wide_margin = 0;
        return;
    }
    // The margin does not affect the buffer size, so the pictures survive a change of margin
    // alone. A new width changes the row length and discards them, along with pointers handed out
    // earlier.
    if (width == g_sw.wide_width) {
        g_sw.wide_margin = margin;
        return;
    }
    free_wide_cache();
    g_sw.wide_width = width;
    g_sw.wide_margin = margin;
}

void sw_wide_set_params(int32_t enabled, int32_t shift, int32_t clip_left, int32_t clip_right) {
    g_sw.wide_params_on = enabled;
    // sw_wide_x adds the shift without looking at the enable flag, so it has to be zero when
    // disabled.
    g_sw.wide_shift = enabled ? shift : 0;
    g_sw.wide_clip_left = enabled ? clip_left : 0;
    g_sw.wide_clip_right = enabled ? clip_right : 0;
}

void* sw_wide_select(int32_t id) {
    g_sw.wide_current = sw_wide_surface(id);
    // sw_wide_x subtracts this id as an x position: with id 320, margin 40, no shift and scale 2,
    // column 330 lands at (330 + 40 - 320) * 2 = 100. It is stored even when no surface could be
    // had.
    g_sw.wide_current_id = id;
    return g_sw.wide_current;
}

// The buffer and its id stay in their slot, so the picture can still be displayed or selected
// again.
void sw_wide_release() { g_sw.wide_current = nullptr; }

void* sw_wide_clear(int32_t id, int32_t y, int32_t h, int32_t colour) {
    uint16_t* surface = sw_wide_surface(id);
    if (!surface) return nullptr;
    const int32_t row_px = g_sw.wide_width * g_sw.scale;
    int32_t first, last;
    wide_rows(y, h, &first, &last);
    for (int32_t r = first; r < last; r++) {
        uint16_t* row = surface + int64_t(r) * row_px;
        // Bit 15 of the colour is stored as well, where mask-checked draws will see it.
        std::fill(row, row + row_px, uint16_t(colour));
    }
    return surface;
}

void sw_wide_fill_sides(int32_t id, int32_t y, int32_t h, int32_t colour, int32_t flags) {
    uint16_t* surface = sw_wide_surface(id);
    if (!surface) return;
    const int32_t m = g_sw.scale * g_sw.wide_margin, e = g_sw.scale * g_sw.wide_width;
    // Margins that meet or overlap leave no middle, so nothing is filled. Width 400, margin 40 and
    // scale 2 fill columns 0-79 and 720-799.
    if (m <= 0 || 2 * m >= e) return;
    int32_t first, last;
    wide_rows(y, h, &first, &last);
    for (int32_t r = first; r < last; r++) {
        uint16_t* row = surface + int64_t(r) * e;
        if (flags & 1) std::fill(row, row + m, uint16_t(colour));
        if (flags & 2) std::fill(row + e - m, row + e, uint16_t(colour));
    }
}

int32_t sw_render_wide_display(uint32_t* out, int32_t pitch_bytes, int32_t id, int32_t y,
                               int32_t h) {
    // Looking up without creating means that displaying an unknown id returns 0 and takes no slot.
    const uint16_t* surface = wide_lookup(id);
    const int32_t s = g_sw.scale;
    if (!surface || !out || g_sw.wide_width <= 0 || h * s <= 0) return 0;
    const HostLut& lut = host_lut();
    const int32_t row_px = s * g_sw.wide_width;
    for (int32_t i = 0; i < h * s; i++) {
        // Rows past either edge repeat the edge row instead of wrapping as the VRAM output does.
        const int32_t src = std::clamp(y * s + i, 0, k_sw_vram_h * s - 1);
        const uint16_t* row = surface + int64_t(src) * row_px;
        for (int32_t j = 0; j < row_px; j++) out[j] = lut.px[row[j] & 0x7FFF];
        out = advance(out, pitch_bytes);
    }
    return s * s * g_sw.wide_width * h;
}

int32_t sw_wide_dump_full(uint32_t* out, int32_t capacity, uint32_t* width, uint32_t* height,
                          int32_t id) {
    const uint16_t* surface = wide_lookup(id);
    if (!surface || !out || g_sw.wide_width <= 0) return 0;
    const int32_t s = g_sw.scale;
    const int64_t n = int64_t(g_sw.wide_width) * s * s * k_sw_vram_h;
    // The capacity counts pixels, and rows are packed without padding. When it is too small,
    // nothing is written, *width and *height included.
    if (capacity < n) return 0;
    const HostLut& lut = host_lut();
    for (int64_t i = 0; i < n; i++) out[i] = lut.px[surface[i] & 0x7FFF];
    if (width) *width = uint32_t(g_sw.wide_width * s);
    if (height) *height = uint32_t(k_sw_vram_h * s);
    return int32_t(n);
}
