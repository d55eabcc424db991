// The replay of a closed display list into the generation target (render thread): the list's
// saved drawing state is restored, its entries are walked in order and the triangles that
// have primitive records are drawn at the vertex positions of the generated frame's phase.
// Fills before the first visible primitive (screen clears) are left out: the target already
// holds a picture.
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_texture_links.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_framegen_solution.h"
#include "render_gl/glrt_ring.h"


namespace {

// Redraws a recorded display list through the ordinary drawing calls, with its triangles moved to
// one phase between two pictures. framegen_replay_list has place work out the positions for the
// whole list, restores the state saved in the list's header, then hands the entries to replay_op
// in recorded order, because state entries act on the draws after them. With the redraw method
// rectangles, lines and fills are replayed too; with reprojection only moved 2D elements and
// independently moving objects are drawn over the warped picture. Camera motion comes from
// g_fg_solution, which has to be solved for this list beforehand.
bool g_replaying = false;
// Cleared at the start of a replay and filled only when a camera solution places the vertices, so
// after a replay without one it holds the cleared values.
FramegenViewMargins g_margins = {};
// Kept between replays so that resizing can reuse the storage. Vertex k of primitive p is at p * 3
// + k, so primitive 7 owns slots 21 to 23.
std::vector<float> g_xs, g_ys;  // moved positions, 3 per primitive (relative to the display)

constexpr auto word = fg_word;  // a recorded payload's words
float fword(const uint8_t* p, int32_t i)
{
    float v;
    // Copied bytewise because a payload is a plain byte pointer, and reading it through a float
    // pointer would break the aliasing rules.
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}

bool rect_overlaps_display(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const int32_t d[4])
{
    // The rectangle's right and bottom edges are inclusive, the display's are not. On a display at
    // 0 with width 320, a rectangle starting at 319 overlaps and one starting at 320 does not.
    return x1 >= d[0] && x0 < d[0] + d[2] && y1 >= d[1] && y0 < d[1] + d[3];
}

// Tests the current drawing area, not the shape about to be drawn: a small shape outside the
// display still counts when the area reaches into it.
bool area_overlaps_display(const int32_t d[4])
{
    return rect_overlaps_display(g_gld.draw_left, g_gld.draw_top, g_gld.draw_right, g_gld.draw_bottom, d);
}

bool reprojection()
{
    const FramegenNeighbours* nb = framegen_neighbours();
    // Without a method callback the replay behaves as the redraw method.
    return nb->method && nb->method() == 1;
}

// Step 2: the primitives' positions at the phase, relative to the display origin.
void place(const DisplayList* list, const DisplayList* other, float phase)
{
    const uint32_t n = list->prims.count;
    const FramegenPrim* prims = list->prims.records;
    g_xs.resize(size_t(n) * 3);
    g_ys.resize(size_t(n) * 3);
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            // Starts from the recorded positions, so a list that no solution covers is redrawn
            // where it was.
            g_xs[size_t(i) * 3 + k] = prims[i].screen_x[k];
            g_ys[size_t(i) * 3 + k] = prims[i].screen_y[k];
        }
    if (n == 0) return;
    bool match = false;
    if (reprojection()) {
        const FramegenNeighbours* nb = framegen_neighbours();
        // Primitive 0 serves as a probe here: a negative answer means there is no matching to do
        // for this list.
        match = other && nb->moved_2d && nb->moved_2d(list, 0) >= 0;
    } else if (framegen_solution_covers(list)) {
        framegen_place_vertices(prims, n, &g_fg_solution.result, g_fg_solution.placements, phase, g_xs.data(),
                                g_ys.data(), &g_margins);
        match = other != nullptr;
    }
    // match is only set when other is not null, so it can be read here. A phase of 0.75 passes on
    // 0.25.
    if (match)
        framegen_match_unkeyed(prims, n, other->prims.records, other->prims.count, 1.0f - phase, g_xs.data(),
                               g_ys.data(), k_framegen_unkeyed_tolerance);
}

struct ReplayState {
    const DisplayList* list;
    uint32_t wide_target;
    float phase;
    bool reprojection;
    bool visible;    // a visible primitive has been drawn
    bool depth;      // the vertex-depth mode of the last depth record
    // Slots 0 to 3 are views and slot 4 gathers the primitives without one. The marks last for one
    // replay, so list order decides what counts as before or after the camera geometry.
    bool marked[5];  // reprojection: the view (or the group without one) met a camera vertex
};

constexpr float k_max_object_w = 64.0f, k_max_object_h = 96.0f;

float extent(const float v[3])
{
    return std::fmax(std::fmax(v[0], v[1]), v[2]) - std::fmin(std::fmin(v[0], v[1]), v[2]);
}

// Reprojection method: where a primitive that is not a moved 2D element is drawn, written
// into xs, ys (relative to the display); false when it is left to the warped picture.
bool reprojected_object(ReplayState& rs, uint16_t op, int32_t p, float xs[3], float ys[3])
{
    // Without a covering solution the placements belong to some other list and must not be indexed
    // with p.
    if (!framegen_solution_covers(rs.list)) return false;
    const FramegenPrim* prims = rs.list->prims.records;
    const FramegenPrim& prim = prims[p];
    const VertexPlacement* pl = g_fg_solution.placements + size_t(p) * 3;
    // The first vertex with a view decides: views -1, 2, 2 give group 2, and three vertices
    // without a view give group 4.
    int32_t group = 4;
    for (int k = 0; k < 3; ++k)
        if (pl[k].view >= 0 && pl[k].view < 4) {
            group = pl[k].view;
            break;
        }
    // Everything in a group up to and including its first primitive with a camera vertex is left
    // to the warped picture; only later ones can be drawn as objects.
    if (!rs.marked[group]) {
        rs.marked[group] =
            pl[0].kind == k_place_camera || pl[1].kind == k_place_camera || pl[2].kind == k_place_camera;
        return false;
    }
    if (op != k_op_draw_textured_triangle && op != k_op_draw_shaded_textured_triangle && op != k_op_projected_oversize)
        return false;
    if (!framegen_prim_moves_independently(prims, rs.list->prims.count, &g_fg_solution.result,
                                           g_fg_solution.placements, uint32_t(p)))
        return false;
    // Extents are in screen units and the limits are inclusive: 64 wide passes, 65 does not.
    if (extent(prim.screen_x) > k_max_object_w || extent(prim.screen_y) > k_max_object_h) return false;
    for (int k = 0; k < 3; ++k) {
        const float* own = prim.camera + 3 * k;
        const float first[3] = {pl[k].x, pl[k].y, pl[k].z};
        float mid[3];
        // Phase 0 is the position in the other picture and phase 1 the primitive's own. Depths 100
        // and 200 at phase 0.25 give 125.
        for (int c = 0; c < 3; ++c) mid[c] = first[c] + (own[c] - first[c]) * rs.phase;
        // Written as negated comparisons so that NaN is refused too; the depths divided by below
        // are therefore at least 1. A refusal at a later vertex leaves xs and ys partly changed,
        // which is harmless because draw_triangle then drops the triangle.
        if (!(own[2] >= 1.0f) || !(mid[2] >= 1.0f)) return false;
        // Adds the change in projection to the recorded position, so no projection centre is
        // needed and phase 1 lands exactly on the recorded point. With h 300, own x 20 at depth
        // 200 and mid x 8 at depth 125, the shift is 300 * (0.064 - 0.1) = -10.8.
        xs[k] = prim.screen_x[k] + prim.h[k] * (mid[0] / mid[2] - own[0] / own[2]);
        ys[k] = prim.screen_y[k] + prim.h[k] * (mid[1] / mid[2] - own[1] / own[2]);
    }
    return true;
}

// Draws one triangle entry at its moved positions; false when it is not drawn.
bool draw_triangle(ReplayState& rs, int32_t entry, const FramegenEntry& e)
{
    const DisplayList* l = rs.list;
    // Entries past the map or without a primitive record have no moved position, so they are not
    // drawn.
    const int32_t p = entry < l->map_capacity ? l->record_to_prim[entry] : -1;
    if (p < 0 || uint32_t(p) >= l->prims.count) return false;
    float xs[3], ys[3];
    for (int k = 0; k < 3; ++k) xs[k] = g_xs[size_t(p) * 3 + k], ys[k] = g_ys[size_t(p) * 3 + k];
    if (rs.reprojection) {
        const FramegenNeighbours* nb = framegen_neighbours();
        const bool moved_2d = nb->moved_2d && nb->moved_2d(l, p) == 1;
        // A moved 2D element keeps the position from place and never reaches reprojected_object,
        // so it does not mark a group either.
        if (!moved_2d && !reprojected_object(rs, e.opcode, p, xs, ys)) return false;
    }
    for (int k = 0; k < 3; ++k) {
        xs[k] += float(l->display[0]);
        ys[k] += float(l->display[1]);
        // Has to come before the conversions below, since turning NaN or infinity into an integer
        // is undefined.
        if (!std::isfinite(xs[k]) || !std::isfinite(ys[k])) return false;
    }
    int32_t ix[3], iy[3];
    bool whole = true;
    for (int k = 0; k < 3; ++k) {
        // Rounds halves upwards for both signs: 10.5 becomes 11 and -1.5 becomes -1.
        ix[k] = int32_t(std::floor(xs[k] + 0.5f));
        iy[k] = int32_t(std::floor(ys[k] + 0.5f));
        whole = whole && float(ix[k]) == xs[k] && float(iy[k]) == ys[k];
    }
    // The exact position goes along in 16.16 fixed point, 10.25 as 671744, when rounding lost
    // something. In depth mode it is sent for whole positions as well.
    if (!whole || rs.depth)
        gl_back_set_vertex_subpixel(1, int32_t(xs[0] * 65536.0f), int32_t(ys[0] * 65536.0f), int32_t(xs[1] * 65536.0f),
                                    int32_t(ys[1] * 65536.0f), int32_t(xs[2] * 65536.0f), int32_t(ys[2] * 65536.0f));
    const uint8_t* a = e.payload;
    // The moved coordinates take the place of the recorded ones, while colours and texture words
    // pass through unchanged. A shaded triangle uses three words per vertex, hence words 2, 5 and
    // 8 for the colours.
    switch (e.opcode) {
    case k_op_draw_flat_triangle:
        gl_back_draw_flat_triangle(ix[0], iy[0], ix[1], iy[1], ix[2], iy[2], word(a, 6));
        break;
    case k_op_draw_shaded_triangle:
        gl_back_draw_shaded_triangle(ix[0], iy[0], word(a, 2), ix[1], iy[1], word(a, 5), ix[2], iy[2], word(a, 8));
        break;
    case k_op_draw_textured_triangle:
        gl_back_draw_textured_triangle(ix[0], iy[0], word(a, 2), word(a, 3), ix[1], iy[1], word(a, 6), word(a, 7),
                                       ix[2], iy[2], word(a, 10), word(a, 11), word(a, 12), word(a, 13), word(a, 14));
        break;
    case k_op_draw_shaded_textured_triangle:
        gl_back_draw_shaded_textured_triangle(ix[0], iy[0], word(a, 2), word(a, 3), word(a, 4), ix[1], iy[1],
                                              word(a, 7), word(a, 8), word(a, 9), ix[2], iy[2], word(a, 12),
                                              word(a, 13), word(a, 14), word(a, 15), word(a, 16), word(a, 17),
                                              word(a, 18));
        break;
    case k_op_projected_oversize: {
        double precise[3][8];
        // Three vertices of eight doubles fill 192 bytes, which is why the remaining words are
        // read from a + 192.
        std::memcpy(precise, a, sizeof precise);
        const FramegenPrim& prim = l->prims.records[p];
        for (int k = 0; k < 3; ++k) {
            // Moved screen positions go back in the record's homogeneous form; unmoved
            // vertices keep the recorded doubles exactly.
            const double w = precise[k][2] > 0.0 ? precise[k][2] : 1.0;
            // A moved x of 50 with w 200 is stored as 10000. Each axis is tested by itself, so a
            // vertex that moved only sideways keeps its recorded y.
            if (xs[k] - float(l->display[0]) != prim.screen_x[k]) precise[k][0] = double(xs[k]) * w;
            if (ys[k] - float(l->display[1]) != prim.screen_y[k]) precise[k][1] = double(ys[k]) * w;
        }
        projected_oversize(precise, word(a + 192, 0), word(a + 192, 1), word(a + 192, 2), word(a + 192, 3),
                           word(a + 192, 4), word(a + 192, 5));
        break;
    }
    default: break;
    }
    // Switched off after the draw, even if it was not set, so that it cannot carry over to a later
    // rectangle or whole-pixel triangle.
    gl_back_set_vertex_subpixel(0, 0, 0, 0, 0, 0, 0);
    gl_draw_state_triangle_done();
    return true;
}

void replay_op(ReplayState& rs, int32_t i, const FramegenEntry& e, const uint8_t* a, const int32_t* d)
{
    switch (e.opcode) {
    case k_op_set_semi_transparency: gl_back_set_semi_transparency(word(a, 0), word(a, 1)); break;
    case k_op_set_mask_bits: gl_back_set_mask_bits(word(a, 0), word(a, 1)); break;
    case k_op_set_texture_window: gl_back_set_texture_window(uint32_t(word(a, 0))); break;
    case k_op_set_modulation_color: gl_back_set_modulation_color(word(a, 0), word(a, 1), word(a, 2), word(a, 3)); break;
    case k_op_set_vertex_w: gl_back_set_vertex_w(word(a, 0), fword(a, 1), fword(a, 2), fword(a, 3)); break;
    case k_op_set_vertex_subpixel: break;  // the replay sets its own
    case k_op_fill:
        // The -1 makes the far edges inclusive: x 320 with width 320 ends at 639.
        if (!rs.reprojection && rs.visible &&
            rect_overlaps_display(word(a, 0), word(a, 1), word(a, 0) + word(a, 2) - 1, word(a, 1) + word(a, 3) - 1, d))
            gl_back_fill(word(a, 0), word(a, 1), word(a, 2), word(a, 3), word(a, 4));
        break;
    case k_op_draw_flat_triangle:
    case k_op_draw_shaded_triangle:
    case k_op_draw_textured_triangle:
    case k_op_draw_shaded_textured_triangle:
    case k_op_projected_oversize:
        // A triangle that was refused does not count as visible, so a fill after it can still be
        // one of the leading fills that are left out.
        if (draw_triangle(rs, i, e)) rs.visible = true;
        break;
    case k_op_draw_rect:
    case k_op_draw_textured_rect:
    case k_op_draw_textured_rect_scaled:
    case k_op_draw_line:
    case k_op_draw_shaded_line:
        // With reprojection these shapes stay as the warped picture shows them.
        if (rs.reprojection || !area_overlaps_display(d)) break;
        rs.visible = true;
        if (e.opcode == k_op_draw_rect) gl_back_draw_rect(word(a, 0), word(a, 1), word(a, 2), word(a, 3), word(a, 4));
        else if (e.opcode == k_op_draw_textured_rect)
            gl_back_draw_textured_rect(word(a, 0), word(a, 1), word(a, 2), word(a, 3), word(a, 4), word(a, 5),
                                       word(a, 6), word(a, 7), word(a, 8));
        else if (e.opcode == k_op_draw_textured_rect_scaled)
            gl_back_draw_textured_rect_scaled(word(a, 0), word(a, 1), word(a, 2), word(a, 3), word(a, 4), word(a, 5),
                                              word(a, 6), word(a, 7), word(a, 8), word(a, 9), word(a, 10));
        else if (e.opcode == k_op_draw_line)
            gl_back_draw_line(word(a, 0), word(a, 1), word(a, 2), word(a, 3), word(a, 4));
        else gl_back_draw_shaded_line(word(a, 0), word(a, 1), word(a, 2), word(a, 3), word(a, 4), word(a, 5));
        break;
    case k_op_set_draw_area: gl_back_set_draw_area(word(a, 0), word(a, 1), word(a, 2), word(a, 3)); break;
    case k_op_set_draw_offset: gl_back_set_draw_offset(word(a, 0), word(a, 1)); break;
    case k_op_wide_set_params: gl_back_wide_set_params(word(a, 0), word(a, 1), word(a, 2), word(a, 3)); break;
    case k_op_wide_select:
        // Queued draws belong to the target selected so far and must go out before it changes.
        gl_flush_batches(0, 0);
        g_wide.selected_id = word(a, 0);
        // Only the surface of the displayed buffer maps to the generation target; selecting any
        // other id turns wide drawing off.
        g_wide.selected = word(a, 0) == d[0] ? rs.wide_target : 0;
        break;
    case k_op_wide_release:
        gl_flush_batches(0, 0);
        g_wide.selected = 0;
        break;
    case k_op_wide_clear:
        if (!rs.reprojection && rs.wide_target && word(a, 0) == d[0])
            gl_back_wide_clear(word(a, 0), word(a, 1), word(a, 2), word(a, 3));
        break;
    case k_op_wide_fill_sides:
        if (!rs.reprojection && rs.wide_target && word(a, 0) == d[0])
            gl_back_wide_fill_sides(word(a, 0), word(a, 1), word(a, 2), word(a, 3), word(a, 4));
        break;
    case k_op_sync_display_state: {
        const int32_t v[3] = {word(a, 0), word(a, 1), word(a, 2)};
        framegen_note_display_state(v);
        break;
    }
    case k_op_set_vertex_depth:
        // Remembered because draw_triangle must then send exact positions even for whole
        // coordinates.
        rs.depth = gl_back_set_vertex_depth(word(a, 0), fword(a, 1), fword(a, 2), fword(a, 3)) != 0;
        break;
    case k_op_set_dither: gl_back_set_dither(word(a, 0)); break;
    default: break;
    }
}

void replay_entry(ReplayState& rs, int32_t i)
{
    const FramegenEntry e = framegen_list_entry(rs.list, i);
    const uint8_t* a = e.payload;
    const int32_t* d = rs.list->display;
    // A drawing entry is classified as its record was.
    gl_hints_set(e.flags);
    replay_op(rs, i, e, a, d);
    // Ends the classification here, so it cannot apply to draws that come after this entry.
    g_gl_hints.valid = 0;
}

} // namespace

bool framegen_replaying() { return g_replaying; }
const FramegenViewMargins* framegen_view_margins() { return &g_margins; }

void framegen_restore_state(const int32_t s[k_fg_state_words], uint32_t wide_target)
{
    // Draws still queued were made under the old state and have to leave before it is replaced.
    gl_flush_batches(0, 0);
    gl_back_set_semi_transparency(s[k_fgs_semi_enabled], s[k_fgs_semi_mode]);
    gl_back_set_mask_bits(s[k_fgs_set_mask], s[k_fgs_check_mask]);
    // Packs four fields at bits 0, 5, 10 and 15: masks 3 and 0 with offsets 2 and 1 give 3 + 2048
    // + 32768 = 34819.
    gl_back_set_texture_window(uint32_t(s[k_fgs_tw_mask_x]) | uint32_t(s[k_fgs_tw_mask_y]) << 5 |
                               uint32_t(s[k_fgs_tw_offset_x]) << 10 | uint32_t(s[k_fgs_tw_offset_y]) << 15);
    gl_back_set_modulation_color(s[k_fgs_mod_r], s[k_fgs_mod_g], s[k_fgs_mod_b], s[k_fgs_mod_flag]);
    gl_back_set_draw_area(s[k_fgs_area_left], s[k_fgs_area_top], s[k_fgs_area_right], s[k_fgs_area_bottom]);
    gl_back_set_draw_offset(s[k_fgs_offset_x], s[k_fgs_offset_y]);
    g_wide.selected_id = s[k_fgs_wide_id];
    // Taken from the caller, not from the saved words, so wide drawing goes to the generated
    // picture.
    g_wide.selected = wide_target;
    g_wide.params_on = s[k_fgs_wide_enabled];
    g_wide.shift = s[k_fgs_wide_shift];
    g_wide.clip_left = s[k_fgs_wide_clip_left];
    g_wide.clip_right = s[k_fgs_wide_clip_right];
    const int32_t display[3] = {s[k_fgs_flat_backdrop], s[k_fgs_wide_width], s[k_fgs_native_wide]};
    framegen_note_display_state(display);
    gl_back_set_vertex_subpixel(0, 0, 0, 0, 0, 0, 0);
    gl_back_set_vertex_w(0, 0.0f, 0.0f, 0.0f);
    // Depth off here agrees with the false that ReplayState starts with; the two have to stay in
    // step.
    gl_back_set_vertex_depth(0, 0.0f, 0.0f, 0.0f);
    gl_draw_state_triangle_done();
}

void framegen_replay_list(const DisplayList* list, const DisplayList* other, float phase, uint32_t wide_target,
                          int32_t /*wide*/)
{
    // Leaves before the margins are cleared, so those of the previous replay remain readable.
    if (!list) return;
    g_margins = FramegenViewMargins{};
    // Set until the final flushes are done. There is no return in between, so the flag and the
    // texture hook are both reset.
    g_replaying = true;
    // The replayed draws were dumped when the frame was drawn; a generated frame dumps nothing.
    if (gl_texture_links.set_replay_active) gl_texture_links.set_replay_active(1);
    place(list, other, phase);
    // The target is used only if the list began with its own display's wide surface selected.
    // Otherwise it is 0 for the whole replay, and the wide clear and side fill entries are
    // skipped.
    const bool own_wide =
        list->header[k_fgs_wide_selected] != 0 && list->header[k_fgs_wide_id] == list->display[0];
    ReplayState rs{list, own_wide ? wide_target : 0u, phase, reprojection(), false, false, {}};
    framegen_restore_state(list->header, rs.wide_target);
    for (int32_t i = 0; i < list->count; ++i) replay_entry(rs, i);
    // Sends out what is still queued while the replay flag and hook are on, so the last batches
    // are treated like the earlier ones.
    gl_flush_line_batch();
    gl_flush_batch();
    gl_flush_textured_batch();
    gl_flush_window_queue();
    if (gl_texture_links.set_replay_active) gl_texture_links.set_replay_active(0);
    g_replaying = false;
}
