// The generation cycle's picture around the redraw (see glrt_framegen_wide.h): wide presents,
// the wide surface standing for the wide target, the uncovered view edges and the overlays.
#include "render_gl/glrt_framegen_wide.h"

#include <cmath>
#include <utility>

#include "render_gl/framegen_present.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_framegen_list.h"
#include "render_gl/glrt_framegen_plan.h"
#include "render_gl/glrt_framegen_solution.h"
#include "render_gl/glrt_ring.h"

namespace {

// Handles what surrounds the redraw of a generated picture. For a wide list, framegen_wide_begin
// copies the newer picture into the wide target and swaps that target into the display's wide
// slot, and framegen_wide_end swaps it back, so the two calls belong together.
// framegen_fill_generated_edges then turns the view margins into strips and copies them from the
// newer guest picture into the target. framegen_show_generated puts the result in the window and
// draws the overlays, leaving the swap to its caller.
int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The extent as a strip size: ceil(extent) + 1 capped at `limit`; 0 when there is none.
int32_t strip_size(float extent, int32_t limit)
{
    // Written as a negated comparison so that NaN is refused too; infinity is caught by the second
    // test.
    if (!(extent > 0.0f) || !std::isfinite(extent)) return 0;
    const double n = std::ceil(double(extent)) + 1.0;
    // Compared as doubles before the cast, so a huge extent gives the limit instead of overflowing
    // the integer. An extent of 2.3 gives 3 + 1 = 4.
    return n > double(limit) ? limit : int32_t(n);
}

int32_t wide_slot_of(int32_t id)
{
    // A slot without a framebuffer is passed over even when its id matches, since an id alone does
    // not mean that a surface exists.
    for (int32_t i = 0; i < 4; ++i)
        if (g_wide.slots[i].fbo != 0 && g_wide.slots[i].id == id) return i;
    return -1;
}

void swap_slot(GlWideSlot& s, FramegenTargets& t)
{
    // Exchanges GL names only; no pixels move. Calling it a second time with the same pair undoes
    // the first, which framegen_wide_end relies on.
    std::swap(s.fbo, t.wide_fbo);
    std::swap(s.texture, t.wide_texture);
    std::swap(s.depth_stencil, t.wide_depth_stencil);
}

// The display's top row, held to 0 or more. With visible_end it bounds the display rows that lie
// inside VRAM: a display at y 10 with height 240 covers rows 10 up to, not including, 250.
int32_t visible_first(const DisplayList* l) { return l->display[1] > 0 ? l->display[1] : 0; }
int32_t visible_end(const DisplayList* l)
{
    return l->display[1] + l->display[3] < k_gl_vram_h ? l->display[1] + l->display[3] : k_gl_vram_h;
}

} // namespace

// ---- present records ----

int32_t framegen_present_words(int32_t opcode)
{
    // Also the minimum that glrt_framegen_present_op accepts for a wide present, so it has to
    // cover the highest argument read there, a[3].
    if (opcode == k_op_present_oversize) return 6;
    if (opcode == k_op_present_oversize_wide) return 4;
    return 0;
}

void glrt_framegen_present_op(int32_t opcode, const int32_t* a, int32_t words)
{
    if (opcode == k_op_present_oversize) {
        glrt_framegen_present(a, words);
        return;
    }
    if (!glrt_framegen_on() || opcode != k_op_present_oversize_wide || words < framegen_present_words(opcode)) return;
    int32_t key[4];
    // The wide record has no x or width of its own, so the key is formed with the current wide
    // width and margin.
    framegen_present_key(uint16_t(opcode), a, g_wide.width, g_wide.margin, key);
    const int32_t values[2] = {a[3], 0};
    framegen_note_present(key, 1, values);
}

// ---- the wide surface during a generated picture ----

bool framegen_wide_ready(const DisplayList* list)
{
    if (!list->wide) return true;
    // The width is compared with the one stored in the list, because the surfaces may have been
    // configured anew since the list was recorded.
    return g_wide.width >= 1 && g_wide.width == list->wide_width && wide_slot_of(list->display[0]) >= 0;
}

bool framegen_picture_source(const DisplayList* list, FramegenPictureSource* out)
{
    *out = FramegenPictureSource{g_gl.hr_fbo, list->display[0], list->display[2]};
    if (!list->wide) return true;
    const int32_t slot = wide_slot_of(list->display[0]);
    if (slot < 0 || g_wide.width < 1) return false;
    *out = FramegenPictureSource{g_wide.slots[slot].fbo, 0, g_wide.width};
    return true;
}

FramegenWideSwap framegen_wide_begin(const DisplayList* list, int32_t first, int32_t rows)
{
    FramegenWideSwap w = {-1, 0};
    if (!list->wide) return w;
    FramegenTargets& t = g_fg_targets;
    w.slot = wide_slot_of(list->display[0]);
    // Without a surface or a target nothing is copied or swapped. The slot goes back to -1, which
    // tells framegen_wide_end to do nothing.
    if (w.slot < 0 || !t.wide_fbo) {
        w.slot = -1;
        return w;
    }
    GlWideSlot& s = g_wide.slots[w.slot];
    const int32_t sc = g_gl.internal_scale;
    // The newer picture's side bands: what the replay does not draw stays as the guest showed it.
    gl_blit_color_rect(s.fbo, t.wide_fbo, 0, first * sc, 0, first * sc, g_wide.width * sc, rows * sc);
    // The copy above has to come first: after the swap s.fbo names the generation target and
    // t.wide_fbo the guest's surface.
    swap_slot(s, t);
    w.target = s.fbo;
    return w;
}

void framegen_wide_end(const FramegenWideSwap* w, int32_t id)
{
    if (!w || w->slot < 0) return;
    GlWideSlot& s = g_wide.slots[w->slot];
    // A wide surface shown without a freshly drawn wide frame takes its centre from the 4:3
    // picture, here the generated one (the back end still draws into the 4:3 target).
    gl_wide_refresh_center(s.fbo, id);
    swap_slot(s, g_fg_targets);
}

// ---- uncovered view edges ----

int32_t framegen_view_strips(const float rect[4], const float extent[4], int32_t column_offset, int32_t target_w,
                             int32_t display_y, int32_t row_first, int32_t row_end, FramegenFillStrip out[4])
{
    // Converting NaN or infinity to an integer is undefined, so a view with such a rectangle gives
    // no strips.
    if (!std::isfinite(rect[0]) || !std::isfinite(rect[1]) || !std::isfinite(rect[2]) || !std::isfinite(rect[3]))
        return 0;
    // With offset 0, display_y 0, a large enough target and rows 0 to 240, the rectangle 0, 0,
    // 319, 239 gives columns 0 to 320 and rows 0 to 240, the ends not included.
    const int32_t c0 = clampi(int32_t(std::floor(rect[0])) + column_offset, 0, target_w);
    const int32_t c1 = clampi(int32_t(std::ceil(rect[2])) + column_offset + 1, 0, target_w);
    const int32_t r0 = clampi(int32_t(rect[1]) + display_y, row_first, row_end);
    const int32_t r1 = clampi(int32_t(rect[3]) + display_y + 1, row_first, row_end);
    const int32_t w = c1 - c0, h = r1 - r0;
    if (w <= 0 || h <= 0) return 0;
    int32_t n = 0;
    // With that rectangle and extents of 2.3 on the left and right, the left strip is x 0, width 4
    // and the right one x 316, width 4, both 240 high. Strips overlap at the corners, where the
    // same source pixels are simply copied twice.
    if (const int32_t k = strip_size(extent[k_margin_left], w)) out[n++] = {c0, r0, k, h};
    if (const int32_t k = strip_size(extent[k_margin_top], h)) out[n++] = {c0, r0, w, k};
    if (const int32_t k = strip_size(extent[k_margin_right], w)) out[n++] = {c1 - k, r0, k, h};
    if (const int32_t k = strip_size(extent[k_margin_bottom], h)) out[n++] = {c0, r1 - k, w, k};
    return n;
}

int32_t framegen_fill_uncovered(const FramegenSolveResult* result, const FramegenViewMargins* margins,
                                int32_t column_offset, int32_t target_w, int32_t display_y, int32_t row_first,
                                int32_t row_end, uint32_t source, uint32_t target, int32_t source_row_shift,
                                int32_t scale)
{
    if (!result || !margins || !source || !target || scale < 1) return 0;
    int32_t copied = 0;
    // The view count is capped at the size of the view arrays before it is used as an index.
    const uint32_t views = result->views < uint32_t(k_framegen_max_views) ? result->views : k_framegen_max_views;
    for (uint32_t v = 0; v < views; ++v) {
        FramegenFillStrip strips[4];
        const int32_t n = framegen_view_strips(result->view[v].rect, margins->view[v], column_offset, target_w,
                                               display_y, row_first, row_end, strips);
        for (int32_t i = 0; i < n; ++i) {
            const FramegenFillStrip& s = strips[i];
            // Strips are in native pixels, so everything is multiplied by the scale. Only the
            // source rows are shifted; columns are the same on both sides.
            gl_blit_color_rect(source, target, s.x * scale, (s.y + source_row_shift) * scale, s.x * scale, s.y * scale,
                               s.w * scale, s.h * scale);
            ++copied;
        }
    }
    return copied;
}

int32_t framegen_fill_generated_edges(const DisplayList* drawn, const DisplayList* newer)
{
    // The view rectangles belong to the list that was solved, so nothing is filled once the drawn
    // list is no longer that one.
    if (!framegen_solution_covers(drawn)) return 0;
    const FramegenTargets& t = g_fg_targets;
    // The two displays may start at different rows. If the drawn one starts at 0 and the newer at
    // 240, the shift is 240 and target row 10 is filled from source row 250.
    const int32_t shift = visible_first(newer) - visible_first(drawn);
    if (drawn->wide) {
        const int32_t slot = wide_slot_of(newer->display[0]);
        if (slot < 0 || !t.wide_fbo) return 0;
        // In the wide surface the 4:3 picture starts wide_margin columns in, so the margin is the
        // column offset here.
        return framegen_fill_uncovered(&g_fg_solution.result, framegen_view_margins(), drawn->wide_margin,
                                       g_wide.width, drawn->display[1], visible_first(drawn), visible_end(drawn),
                                       g_wide.slots[slot].fbo, t.wide_fbo, shift, g_gl.internal_scale);
    }
    // A normal list's views are relative to its display; the target holds it at its VRAM place.
    return framegen_fill_uncovered(&g_fg_solution.result, framegen_view_margins(), drawn->display[0],
                                   k_gl_vram_w, drawn->display[1], visible_first(drawn), visible_end(drawn),
                                   g_gl.hr_fbo, t.fbo, shift, g_gl.internal_scale);
}

// ---- showing ----

bool framegen_show_generated(int32_t opcode, const int32_t* a)
{
    const FramegenTargets& t = g_fg_targets;
    bool shown = false;
    if (opcode == k_op_present_oversize_wide) {
        // The width and scale are the target's own, noted when it was allocated, so they match the
        // texture even if the current settings have moved on.
        const int32_t w = t.wide_width;
        shown = framegen_present_generated(t.wide_texture, w, k_gl_vram_h, 0, a[1], w, a[2], t.wide_scale, 1, a[3], 0);
    } else {
        shown = framegen_present_generated(t.texture, k_gl_vram_w, k_gl_vram_h, a[0], a[1], a[2], a[3], t.scale, 0, a[4],
                                           a[5]);
    }
    // The overlays belong on top of a picture, so none are drawn when the picture could not be.
    if (!shown) return false;
    // The overlays the held present draws over its picture go over the generated one too, so
    // that they do not flicker between guest and generated pictures.
    int32_t W = 0, H = 0;
    gl_present_drawable(&W, &H);
    // Skipped without a present program or with an empty drawable; the picture still counts as
    // shown.
    if (g_gl.prog.present && W > 0 && H > 0) present_draw_overlays(W, H);
    return true;
}
