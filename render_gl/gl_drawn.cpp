// What GL drawing wrote, booked per primitive: the drawn bounds (texture hazard, stencil and
// present-dirty rectangles, the coherence log, the 16 x 16 block bitmap) and the flush a
// textured primitive needs before it samples freshly drawn texels.
#include <cmath>

#include "render_gl/gl_draw.h"

GlDrawnState g_drawn = {};

namespace {

int32_t maxi(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t mini(int32_t a, int32_t b) { return a < b ? a : b; }

bool overlaps(const GlRect& r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return r.valid && x0 <= r.x1 && r.x0 <= x1 && y0 <= r.y1 && r.y0 <= y1;
}

} // namespace

// Corners are inclusive and may lie outside VRAM. Each row of blocks is one 64-bit word with a bit
// per 16-pixel column, and touching one pixel of a block is enough: x 10 to 40 gives columns 0 to
// 2, bits 0b111.
void gl_mark_blocks(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool set)
{
    x1 = mini(x1, k_gl_vram_w - 1);
    y1 = mini(y1, k_gl_vram_h - 1);
    x0 = maxi(x0, 0);
    y0 = maxi(y0, 0);
    // Needed before the divisions: with x1 = -1, -1 / 16 truncates to 0 and column 0 would be
    // marked.
    if (x1 < x0 || y1 < y0) return;
    uint64_t bits = 0;
    for (int32_t bx = x0 / 16; bx <= x1 / 16; ++bx) bits |= 1ull << bx;
    for (int32_t by = y0 / 16; by <= y1 / 16; ++by) {
        if (set) g_drawn.blocks[by] |= bits;
        else g_drawn.blocks[by] &= ~bits;
    }
    if (set) ++g_drawn.block_sets;
}

// Reads the first vertex unconditionally, so count must be at least 1.
void gl_note_prim_bounds(const float* xs, const float* ys, int32_t count)
{
    ++g_drawn.prims_total;
    ++g_drawn.prims_since_present;
    if (g_drawn.prims_capped < 200) ++g_drawn.prims_capped;
    float lx = xs[0], hx = xs[0], ly = ys[0], hy = ys[0];
    for (int32_t i = 1; i < count; ++i) {
        lx = xs[i] < lx ? xs[i] : lx;
        hx = xs[i] > hx ? xs[i] : hx;
        ly = ys[i] < ly ? ys[i] : ly;
        hy = ys[i] > hy ? ys[i] : hy;
    }
    // With subpixel positions the far edge can reach into the next pixel: hx = 10.5 floors to 10
    // and is booked as 11.
    const int32_t e = g_gld.subpixel_on ? 1 : 0;
    const int32_t x0 = maxi(maxi(int32_t(std::floor(lx)), g_gld.draw_left), 0);
    const int32_t y0 = maxi(maxi(int32_t(std::floor(ly)), g_gld.draw_top), 0);
    const int32_t x1 = mini(mini(int32_t(std::floor(hx)) + e, g_gld.draw_right), k_gl_vram_w - 1);
    const int32_t y1 = mini(mini(int32_t(std::floor(hy)) + e, g_gld.draw_bottom), k_gl_vram_h - 1);
    // Logged ahead of the empty test, so a primitive clipped away entirely still leaves an entry,
    // with inverted corners.
    gl_coh_log(k_coh_draw, x0, y0, x1, y1);
    if (x1 < x0 || y1 < y0) return;
    gl_grow_rect(&g_drawn.hazard, x0, y0, x1, y1);
    if (g_gl.surface_scale > 1) gl_stencil_mark_dirty(x0, y0, x1, y1);
    if (!gl_cpu_authoritative()) {
        gl_grow_rect(&g_drawn.present_dirty, x0, y0, x1, y1);
        g_drawn.drawn_this_frame = true;
    }
    gl_mark_blocks(x0, y0, x1, y1, true);
    gl_mark_changed_blocks(x0, y0, x1, y1);
    gl_note_gpu_write(x0, y0, x1, y1);
}

// A negative page_x skips the page test, leaving just the CLUT row; depth 2 and up has no CLUT.
bool gl_texture_overlaps(const GlRect& r, int32_t page_x, int32_t page_y, int32_t depth, int32_t clut_x,
                         int32_t clut_y)
{
    if (!r.valid) return false;
    if (page_x >= 0) {
        const int32_t width = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        if (overlaps(r, page_x, page_y, page_x + width - 1, page_y + 255)) return true;
    }
    if (depth >= 2) return false;
    const int32_t entries = depth == 0 ? 16 : 256;
    return overlaps(r, clut_x, clut_y, clut_x + entries - 1, clut_y);
}

void gl_texture_hazard_flush(int32_t page_x, int32_t page_y, int32_t depth, int32_t clut_x, int32_t clut_y)
{
    // Page and CLUT are tested apart so that the flush can name its cause; -4096 keeps the CLUT
    // row clear of any rectangle within VRAM. The page wins when both overlap.
    const bool page = page_x >= 0 && gl_texture_overlaps(g_drawn.hazard, page_x, page_y, depth, -4096, -4096);
    const bool clut = !page && gl_texture_overlaps(g_drawn.hazard, -1, 0, depth, clut_x, clut_y);
    if (page || clut) gl_flush_batches(page ? 3151 : 3158, page ? 3152 : 3159);
    // The raw texture the textured program samples is brought up to date over what GL drew.
    if (g_glc.pack_pending && gl_texture_overlaps(g_glc.pack_rect, page_x, page_y, depth, clut_x, clut_y)) {
        // Queued primitives must land before the pack reads them; skipped when the hazard flush
        // above has already run.
        if (!page && !clut) gl_flush_batches(3151, 3152);
        gl_pack_dirty();
    }
}
