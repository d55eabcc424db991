// VRAM operations of the software backend that are not rasterisation: the scale setting with its
// scaled VRAM copy, fill, copy, single-pixel write and read, rectangle upload and read-back. Every
// write into the 1x VRAM writes the corresponding scaled pixels in the same call.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/sw_internal.h"

namespace {
// Wraps y with a mask, so callers may pass a row past the bottom edge or a negative one. This
// relies on k_sw_vram_h being a power of two.
inline uint16_t* vram_row(int32_t y) { return g_sw.vram + int64_t(y & (k_sw_vram_h - 1)) * k_sw_vram_w; }

// Wraps with a modulo because a scale of 3 gives a height that is not a power of two. sy must not
// be negative, since the remainder would then be negative too; callers pass an already wrapped row
// times the scale, plus an offset.
inline uint16_t* scaled_row(int32_t sy) {
    return g_sw.scaled_vram + int64_t(sy % g_sw.scaled_height) * g_sw.scaled_width;
}

// Writes the scale x scale block of 1x pixel (x, y), already wrapped, with one value.
void scaled_block_set(int32_t x, int32_t y, uint16_t value) {
    const int32_t s = g_sw.scale;
    for (int32_t k = 0; k < s; k++) {
        uint16_t* row = scaled_row(y * s + k);
        for (int32_t l = 0; l < s; l++) row[(x * s + l) % g_sw.scaled_width] = value;
    }
}

// Clears wide_current together with the four buffers and their ids, so that no pointer to freed
// memory is left behind.
void wide_cache_discard() {
    for (int i = 0; i < 4; i++) {
        std::free(g_sw.wide_buffers[i]);
        g_sw.wide_buffers[i] = nullptr;
        g_sw.wide_ids[i] = -1;
    }
    g_sw.wide_current = nullptr;
}
}  // namespace

// Factors below 2 give scale 1 with no scaled copy, and factors above 4 are clamped, so 7 becomes
// 4. Each call frees the old copy and the wide buffers, even when the factor is unchanged. The new
// copy starts zeroed and takes nothing from the 1x VRAM.
void sw_set_scale(int32_t factor) {
    int32_t s = factor < 2 ? 1 : (factor > 4 ? 4 : factor);
    std::free(g_sw.scaled_vram);
    g_sw.scaled_vram = nullptr;
    wide_cache_discard();
    g_sw.scale = s;
    if (factor >= 2) {
        g_sw.scaled_width = k_sw_vram_w * s;
        g_sw.scaled_height = k_sw_vram_h * s;
        g_sw.scaled_vram = static_cast<uint16_t*>(
            std::calloc(size_t(g_sw.scaled_width) * size_t(g_sw.scaled_height), sizeof(uint16_t)));
        if (g_sw.scaled_vram) return;
        // When allocation fails, the state falls back to plain 1x. A null scaled_vram is what
        // tells the other functions to skip scaled work.
        g_sw.scale = 1;
    }
    g_sw.scaled_width = k_sw_vram_w;
    g_sw.scaled_height = k_sw_vram_h;
}

// Neither mask setting is consulted here: the low 16 bits of colour overwrite whatever is there.
void sw_fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour) {
    if (w <= 0 || h <= 0 || !g_sw.vram) return;
    const uint16_t c = uint16_t(colour);
    const int32_t x0 = x & (k_sw_vram_w - 1), y0 = y & (k_sw_vram_h - 1);
    for (int32_t i = 0; i < h; i++) {
        uint16_t* row = vram_row(y0 + i);
        // A span that stays inside the row is filled in one run; otherwise columns wrap one by
        // one. With x0 two short of the row width and w = 5, it writes the last two columns, then
        // 0, 1 and 2.
        if (x0 + w <= k_sw_vram_w) {
            sw_fill_pixels(row + x0, w, c);
        } else {
            for (int32_t j = 0; j < w; j++) row[(x0 + j) & (k_sw_vram_w - 1)] = c;
        }
    }
    vram_dirty_mark_rect(x0, y0, w, h);
    if (!g_sw.scaled_vram) return;
    const int32_t s = g_sw.scale;
    // The same rectangle in scaled pixels: at scale 3, x0 = 10 and w = 4 cover columns 30 to 41.
    const int32_t sx = x0 * s, sw = w * s;
    for (int32_t i = 0; i < h * s; i++) {
        uint16_t* row = scaled_row(y0 * s + i);
        if (sx + sw <= g_sw.scaled_width) {
            sw_fill_pixels(row + sx, sw, c);
        } else {
            for (int32_t j = 0; j < sw; j++) row[(sx + j) % g_sw.scaled_width] = c;
        }
    }
}

// Rows are copied top to bottom and buffered one at a time. Overlap within a row is therefore
// harmless, but a row already written can be read again as a later source. With masking off, equal
// x, src_y = 0, dst_y = 1 and h = 3, row 0 ends up in rows 1 to 3.
void sw_copy(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || !g_sw.vram) return;
    // row_buf holds one VRAM row, so a larger width would overrun it.
    if (w > k_sw_vram_w) w = k_sw_vram_w;
    const int32_t s = g_sw.scale;
    uint16_t* block = nullptr;
    if (g_sw.scaled_vram) {
        // Holds one source row in scaled form: s sub-rows of w * s pixels. Sub-row k, pixel j,
        // sub-column l sits at (k * w + j) * s + l. With s = 2 and w = 3, the last entry is (3 +
        // 2) * 2 + 1 = 11 of 12.
        block = static_cast<uint16_t*>(std::malloc(size_t(s) * s * w * sizeof(uint16_t)));
    }
    uint16_t row_buf[k_sw_vram_w];
    const uint16_t set = g_sw.set_mask ? 0x8000 : 0;
    for (int32_t r = 0; r < h; r++) {
        const int32_t sr = (src_y + r) & (k_sw_vram_h - 1);
        const int32_t dr = (dst_y + r) & (k_sw_vram_h - 1);
        const uint16_t* src = vram_row(sr);
        for (int32_t j = 0; j < w; j++) row_buf[j] = src[(src_x + j) & (k_sw_vram_w - 1)];
        if (block) {
            for (int32_t k = 0; k < s; k++) {
                const uint16_t* srow = scaled_row(sr * s + k);
                for (int32_t j = 0; j < w; j++) {
                    const int32_t col = ((src_x + j) & (k_sw_vram_w - 1)) * s;
                    for (int32_t l = 0; l < s; l++)
                        block[(k * w + j) * s + l] = srow[(col + l) % g_sw.scaled_width];
                }
            }
        }
        uint16_t* dst = vram_row(dr);
        for (int32_t j = 0; j < w; j++) {
            const int32_t dc = (dst_x + j) & (k_sw_vram_w - 1);
            // The 1x destination pixel alone decides: if its top bit is set, its whole scaled
            // block is kept as well.
            if (g_sw.check_mask && (dst[dc] & 0x8000)) continue;
            dst[dc] = uint16_t(row_buf[j] | set);
            if (!block) continue;
            for (int32_t k = 0; k < s; k++) {
                uint16_t* drow = scaled_row(dr * s + k);
                for (int32_t l = 0; l < s; l++)
                    drow[(dc * s + l) % g_sw.scaled_width] = uint16_t(block[(k * w + j) * s + l] | set);
            }
        }
        // The row is marked even if the mask test skipped every pixel in it.
        if (vram_dirty_enabled()) vram_dirty_mark(uint32_t(dr));
    }
    std::free(block);
}

// Coordinates wrap, and the mask settings are not applied.
void sw_poke(int32_t x, int32_t y, uint16_t value) {
    if (!g_sw.vram) return;
    x &= k_sw_vram_w - 1;
    y &= k_sw_vram_h - 1;
    vram_row(y)[x] = value;
    if (vram_dirty_enabled()) vram_dirty_mark(uint32_t(y));
    if (g_sw.scaled_vram) scaled_block_set(x, y, value);
}

uint16_t sw_vram_read(int32_t x, int32_t y) {
    if (!g_sw.vram) return 0;
    return vram_row(y)[x & (k_sw_vram_w - 1)];
}

// data holds w * h pixels with no padding between rows. The mask settings are not applied.
void sw_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* data) {
    if (w <= 0 || h <= 0 || !data || !g_sw.vram) return;
    const int32_t s = g_sw.scale;
    if (x == 0 && y == 0 && w == k_sw_vram_w && h == k_sw_vram_h) {
        std::memcpy(g_sw.vram, data, size_t(k_sw_vram_w) * k_sw_vram_h * sizeof(uint16_t));
        vram_dirty_mark_all();
        if (!g_sw.scaled_vram) return;
        // Each row is widened once and then copied s times. If the buffer cannot be allocated, the
        // slower per-pixel path gives the same result.
        uint16_t* buf =
            static_cast<uint16_t*>(std::malloc(size_t(g_sw.scaled_width) * sizeof(uint16_t)));
        for (int32_t r = 0; r < k_sw_vram_h; r++) {
            const uint16_t* src = g_sw.vram + int64_t(r) * k_sw_vram_w;
            if (buf) {
                for (int32_t c = 0; c < k_sw_vram_w; c++)
                    for (int32_t l = 0; l < s; l++) buf[c * s + l] = src[c];
                for (int32_t k = 0; k < s; k++)
                    std::memcpy(scaled_row(r * s + k), buf, size_t(g_sw.scaled_width) * 2);
            } else {
                for (int32_t c = 0; c < k_sw_vram_w; c++) scaled_block_set(c, r, src[c]);
            }
        }
        std::free(buf);
        return;
    }
    const int32_t x0 = x & (k_sw_vram_w - 1), y0 = y & (k_sw_vram_h - 1);
    // Direct row copies are possible only when nothing wraps and there is no scaled copy to keep
    // in step.
    if (!g_sw.scaled_vram && y0 + h <= k_sw_vram_h && x0 + w <= k_sw_vram_w) {
        for (int32_t j = 0; j < h; j++)
            std::memcpy(vram_row(y0 + j) + x0, data + int64_t(j) * w, size_t(w) * 2);
        vram_dirty_mark_rect(x0, y0, w, h);
        return;
    }
    for (int32_t j = 0; j < h; j++) {
        const int32_t row = (y + j) & (k_sw_vram_h - 1);
        uint16_t* dst = vram_row(row);
        for (int32_t k = 0; k < w; k++) {
            const int32_t col = (x + k) & (k_sw_vram_w - 1);
            const uint16_t v = data[int64_t(j) * w + k];
            dst[col] = v;
            if (g_sw.scaled_vram) scaled_block_set(col, row, v);
        }
        if (vram_dirty_enabled()) vram_dirty_mark(uint32_t(row));
    }
}

// Reads the 1x VRAM only, whatever the scale. out needs room for w * h pixels, packed without
// gaps.
void sw_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
    if (w <= 0 || h <= 0 || !out || !g_sw.vram) return;
    if (x == 0 && y == 0 && w == k_sw_vram_w && h == k_sw_vram_h) {
        std::memcpy(out, g_sw.vram, size_t(k_sw_vram_w) * k_sw_vram_h * sizeof(uint16_t));
        return;
    }
    // Only x is wrapped here, because vram_row wraps y itself.
    const int32_t x0 = x & (k_sw_vram_w - 1);
    for (int32_t j = 0; j < h; j++) {
        const uint16_t* src = vram_row(y + j);
        uint16_t* dst = out + int64_t(j) * w;
        if (x0 + w <= k_sw_vram_w) {
            std::memcpy(dst, src + x0, size_t(w) * 2);
        } else {
            for (int32_t k = 0; k < w; k++) dst[k] = src[(x0 + k) & (k_sw_vram_w - 1)];
        }
    }
}
