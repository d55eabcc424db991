// Frame generation by reprojection: per-view camera data, the identity triangle list, the
// moved-2D-element mask and the warp grid's per-cell rules.
#include "present/framegen_reproject_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Largest 2D element stamped static by the protection pass, and largest moved 2D element.
constexpr float k_protect_w = 160.0f;
// Both protection limits are inclusive and must hold together: an element of 160 by 120 pixels is
// still stamped, one of 161 by 10 is not.
constexpr float k_protect_h = 120.0f;
constexpr float k_moved_2d_max = 48.0f;
constexpr float k_small_view_share = 0.15f;

// Makes room for need more floats by doubling. The first capacity of 327680 floats holds 21845
// triangles of 15 floats each. A call may move the storage, so pointers into the list must be
// taken afterwards.
bool grow(FramegenZList* list, uint32_t need)
{
    if (list->floats + need <= list->capacity) return true;
    uint32_t capacity = list->capacity ? list->capacity : k_framegen_zlist_first_capacity;
    while (capacity < list->floats + need) capacity *= 2;
    // The new pointer is kept apart until it is known to be valid. When realloc fails the old
    // block still exists, and the list goes on owning it with its contents intact.
    float* v = static_cast<float*>(std::realloc(list->v, size_t(capacity) * sizeof(float)));
    if (!v) return false;
    list->v = v;
    list->capacity = capacity;
    return true;
}

void bounds(const FramegenPrim& p, float* w, float* h)
{
    const float* x = p.screen_x;
    const float* y = p.screen_y;
    *w = std::max({x[0], x[1], x[2]}) - std::min({x[0], x[1], x[2]});
    *h = std::max({y[0], y[1], y[2]}) - std::min({y[0], y[1], y[2]});
}

// The solve's index of a view hash, -1 when the solve has no such view.
int view_index(const FramegenSolveResult* result, uint32_t view_id)
{
    // The bound of 4 matches the four-entry arrays that callers index with the returned value.
    for (uint32_t v = 0; v < result->views && v < 4; ++v)
        if (result->view[v].id == view_id) return int(v);
    return -1;
}

// Shifts x by ox in picture pixels before doubling into identity texels, so screen x 10 with
// offset 4 lands at 28. Only x is shifted.
bool add_prim(FramegenZList* out, const FramegenPrim& p, float ox, const float iz[3], float identity, float view)
{
    float x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = (p.screen_x[i] + ox) * 2.0f;
        y[i] = p.screen_y[i] * 2.0f;
    }
    return framegen_zlist_add_triangle(out, x, y, iz, identity, view);
}

bool add_area(FramegenZList* out, const FramegenZRect& r, float ox)
{
    return framegen_zlist_add_rect(out, (r.x + ox) * 2.0f, r.y * 2.0f, (r.x + r.w + ox) * 2.0f, (r.y + r.h) * 2.0f);
}

// Stamps the small 2D elements and small-view triangles of one list as static.
bool protect(FramegenZList* out, const FramegenZSource* list, float ox, const FramegenSolveResult* result,
             const uint8_t small[4], const uint8_t* mask)
{
    static const float zero[3] = {0, 0, 0};
    for (uint32_t i = 0; i < list->rect_count; ++i) {
        const FramegenZRect& r = list->rects[i];
        if (r.w <= k_protect_w && r.h <= k_protect_h && !add_area(out, r, ox)) return false;
    }
    for (uint32_t i = 0; i < list->prim_count; ++i) {
        const FramegenPrim& p = list->prims[i];
        const int v = view_index(result, p.view_id);
        // A view hash the solve does not know gives -1 and never counts as small, so such a
        // triangle is stamped only if it is a little 2D element.
        const bool in_small = v >= 0 && small[v];
        float w, h;
        bounds(p, &w, &h);
        const bool little_2d = framegen_prim_unkeyed(p) && w <= k_protect_w && h <= k_protect_h;
        if (!in_small && !little_2d) continue;
        // A marked element already carries identity 3 from its classification. Stamping it here
        // would add an identity 0 triangle over the same place and lose the mark.
        if (mask && framegen_prim_unkeyed(p) && mask[i]) continue;
        if (!add_prim(out, p, ox, zero, 0.0f, 0.0f)) return false;
    }
    return true;
}

}  // namespace

void framegen_zlist_clear(FramegenZList* list) { list->floats = 0; }

void framegen_zlist_free(FramegenZList* list)
{
    // Resetting the struct leaves a null pointer and zero capacity, from which grow starts again
    // at the first capacity, so a freed list can be filled again.
    std::free(list->v);
    *list = FramegenZList{};
}

bool framegen_zlist_add_triangle(FramegenZList* list, const float x[3], const float y[3], const float iz[3],
                                 float identity, float view)
{
    // Space for the whole triangle is reserved before anything is written, so a failure adds no
    // partial triangle.
    if (!grow(list, 3 * k_framegen_zvertex_floats)) return false;
    float* v = list->v + list->floats;
    for (int i = 0; i < 3; ++i) {
        v[0] = x[i];
        v[1] = y[i];
        v[2] = iz[i];
        v[3] = identity;
        v[4] = view;
        v += k_framegen_zvertex_floats;
    }
    list->floats += 3 * k_framegen_zvertex_floats;
    return true;
}

bool framegen_zlist_add_rect(FramegenZList* list, float x0, float y0, float x1, float y1)
{
    static const float zero[3] = {0, 0, 0};
    const float ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1};
    const float bx[3] = {x1, x1, x0}, by[3] = {y0, y1, y1};
    // The halves share the diagonal from (x1, y0) to (x0, y1). If only the second fails to fit,
    // the first stays in the list and the result is false.
    return framegen_zlist_add_triangle(list, ax, ay, zero, 0.0f, 0.0f) &&
           framegen_zlist_add_triangle(list, bx, by, zero, 0.0f, 0.0f);
}

// Inverts the projection at each camera-placed vertex and averages the results per view. For
// example, screen x 200 with camera x 50, h 300 and z 500 gives a centre x of 200 - 30 = 170.
void framegen_reproject_view_params(const FramegenPrim* prims, uint32_t count, const VertexPlacement* placements,
                                    float view[4][4])
{
    double sum[4][3] = {};
    uint32_t n[4] = {};
    for (uint32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            const VertexPlacement& pl = placements[i * 3 + k];
            if (pl.kind != k_place_camera || pl.view < 0 || pl.view > 3) continue;
            const FramegenPrim& p = prims[i];
            const double x = p.camera[k * 3], y = p.camera[k * 3 + 1], z = p.camera[k * 3 + 2], h = p.h[k];
            // Written as negated comparisons so that NaN is rejected as well; one such vertex
            // would otherwise spoil the whole view's average.
            if (!(z >= 1.0) || !(h > 0.0)) continue;
            sum[pl.view][0] += p.screen_x[k] - x * h / z;
            sum[pl.view][1] += p.screen_y[k] - y * h / z;
            sum[pl.view][2] += h;
            ++n[pl.view];
        }
    for (int v = 0; v < 4; ++v) {
        // Avoids dividing by a zero count. The valid flag of 0 keeps framegen_reproject_classify
        // from giving any triangle of this view identity 1.
        if (n[v] == 0) {
            view[v][0] = 0.0f;
            view[v][1] = 0.0f;
            view[v][2] = 1.0f;
            view[v][3] = 0.0f;
            continue;
        }
        view[v][0] = float(sum[v][0] / n[v]);
        view[v][1] = float(sum[v][1] / n[v]);
        view[v][2] = float(sum[v][2] / n[v]);
        view[v][3] = 1.0f;
    }
}

void framegen_reproject_motion_rows(const FramegenSolveResult* result, float phase, float rows[12][4])
{
    for (int v = 0; v < 4; ++v) {
        float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {0, 0, 0};
        if (!framegen_view_motion_at(result, v, phase, m, t)) {
            // Both matrix and translation are set again, so the rows do not depend on what the
            // failed call left in them.
            const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            std::copy(identity, identity + 9, m);
            t[0] = t[1] = t[2] = 0.0f;
        }
        for (int i = 0; i < 3; ++i) {
            rows[v * 3 + i][0] = m[i * 3];
            rows[v * 3 + i][1] = m[i * 3 + 1];
            rows[v * 3 + i][2] = m[i * 3 + 2];
            rows[v * 3 + i][3] = t[i];
        }
    }
}

void framegen_reproject_small_views(const FramegenSolveResult* result, uint8_t small[4])
{
    float area[4] = {};
    float largest = 0.0f;
    const uint32_t views = std::min<uint32_t>(result->views, 4);
    for (uint32_t v = 0; v < views; ++v) {
        const float* r = result->view[v].rect;
        area[v] = (r[2] - r[0]) * (r[3] - r[1]);
        largest = std::max(largest, area[v]);
    }
    // The comparison is strict, so the largest view is never small, nor is any view when all areas
    // are 0. With a largest view of 320 by 240 the limit is 11520: 320 by 32 is small, 100 by 120
    // is not. Entries past the solve's views stay 0.
    for (uint32_t v = 0; v < 4; ++v) small[v] = v < views && area[v] < largest * k_small_view_share ? 1 : 0;
}

int64_t framegen_identity_cache_key(uint64_t flips, int32_t w, int32_t slot)
{
    // Keys stay distinct while w is within 0 to 1023 and slot within 0 to 3. Two flips, width 640
    // and slot 1 give 8192 + 640 + 1024 = 9856.
    return int64_t(flips) * 4096 + w + int64_t(slot) * 1024;
}

// Tests run from strictest to loosest: identity 1 needs three usable vertices in one valid, solved
// view that is not small; then unkeyed triangles are settled by the mask; what remains is static
// in a small view and object otherwise. Inverse depths stay 0 except for identity 1.
FramegenZClass framegen_reproject_classify(const FramegenPrim* prim, const VertexPlacement pl[3], bool moves,
                                           uint8_t mask, const float view[4][4], const FramegenSolveResult* result,
                                           const uint8_t small[4])
{
    FramegenZClass c{};
    int placed = 0;
    for (int k = 0; k < 3; ++k) {
        // A vertex placed as an object still counts as camera-moved unless the triangle as a whole
        // was found to move independently.
        const bool kind_ok = pl[k].kind == k_place_camera || (pl[k].kind == k_place_object && !moves);
        if (kind_ok && prim->camera[k * 3 + 2] >= 1.0f) ++placed;
    }
    const int v = pl[0].view;
    const bool one_view = pl[1].view == v && pl[2].view == v && v >= 0 && v < 4;
    // The range check in one_view must come first, because v indexes view, result->view and small
    // in the tests after it.
    if (placed == 3 && one_view && view[v][3] > 0.0f && uint32_t(v) < result->views && result->view[v].ok &&
        !small[v]) {
        c.identity = k_framegen_id_camera;
        c.view = uint8_t(v);
        for (int k = 0; k < 3; ++k) c.iz[k] = 1.0f / prim->camera[k * 3 + 2];
        return c;
    }
    if (framegen_prim_unkeyed(*prim)) {
        c.identity = mask ? k_framegen_id_moved_2d : k_framegen_id_static;
        return c;
    }
    // The first vertex with a usable view speaks for the triangle: views -1, 2, 2 name view 2.
    int named = -1;
    for (int k = 0; k < 3 && named < 0; ++k)
        if (pl[k].view >= 0 && pl[k].view < 4) named = pl[k].view;
    if (named < 0)
        c.identity = k_framegen_id_object;
    else
        c.identity = small[named] ? k_framegen_id_static : k_framegen_id_object;
    return c;
}

// The order of the appended triangles matters: classified triangles first, then rectangles, then
// the protection stamps that are meant to override them. On a false return the list keeps what was
// added so far.
bool framegen_reproject_build_zlist(const FramegenZSource* source, const FramegenZSource* other,
                                    const FramegenSolveResult* result, const VertexPlacement* placements,
                                    const uint8_t* moves, const uint8_t* mask, const float view[4][4],
                                    FramegenZList* out)
{
    framegen_zlist_clear(out);
    uint8_t small[4];
    framegen_reproject_small_views(result, small);
    for (uint32_t i = 0; i < source->prim_count; ++i) {
        const FramegenZClass c = framegen_reproject_classify(&source->prims[i], &placements[i * 3],
                                                             moves && moves[i], mask ? mask[i] : 0, view, result,
                                                             small);
        if (!add_prim(out, source->prims[i], source->x_offset, c.iz, float(c.identity), float(c.view))) return false;
    }
    for (uint32_t i = 0; i < source->rect_count; ++i)
        if (!add_area(out, source->rects[i], source->x_offset)) return false;
    if (!protect(out, source, source->x_offset, result, small, mask)) return false;
    if (other && other->complete) {
        // The other list's pictures sit at its own wide offset; move them onto the source's.
        const float ox = source->x_offset + (source->x_offset - other->x_offset);
        // No mask is passed because its entries are indexed by source primitive and mean nothing
        // for the other list.
        if (!protect(out, other, ox, result, small, nullptr)) return false;
    }
    return true;
}

void framegen_mark_moved_from_corners(const FramegenPrim* source, uint32_t count, const float* xs, const float* ys,
                                      uint8_t* mask)
{
    for (uint32_t i = 0; i < count; ++i) {
        const FramegenPrim& p = source[i];
        mask[i] = 0;
        if (!framegen_prim_unkeyed(p)) continue;
        bool moved = false;
        // Exact comparison works because the caller starts the corners as copies of the screen
        // positions, so untouched ones compare equal. One changed coordinate is enough.
        for (int k = 0; k < 3; ++k)
            moved = moved || xs[i * 3 + k] != p.screen_x[k] || ys[i * 3 + k] != p.screen_y[k];
        float w, h;
        bounds(p, &w, &h);
        if (moved && w <= k_moved_2d_max && h <= k_moved_2d_max) mask[i] = 1;
    }
}

bool framegen_warp_cell_bad(const float corner[4][3])
{
    float zmin = 0.0f, zmax = 0.0f;
    for (int c = 0; c < 4; ++c) {
        // Testing the inverse depth here also keeps empty texels, whose value is 0, out of the
        // division below.
        if (corner[c][1] != 1.0f || !(corner[c][0] > 0.0f) || corner[c][2] != corner[0][2]) return true;
        const float z = 1.0f / corner[c][0];
        zmin = c == 0 ? z : std::min(zmin, z);
        zmax = c == 0 ? z : std::max(zmax, z);
    }
    // The allowed depth spread grows with distance, plus a fixed 4 units that matters most close
    // up: a nearest depth of 100 allows up to 110, one of 1000 up to 1064.
    return zmax > zmin * 1.06f + 4.0f;
}

// Unprojects the grid point to camera space, applies the view's motion and projects it again with
// the same centre and h. The caller must pass a positive iz and a non-zero h.
void framegen_warp_point(const float view[4], const float rows[3][4], float gx, float gy, float ox, float iz,
                         float out[3])
{
    const float z = 1.0f / iz;
    // The centre was averaged from positions without the picture offset, so ox is taken off before
    // unprojecting and added back after projecting.
    const float p[3] = {(gx - ox - view[0]) * z / view[2], (gy - view[1]) * z / view[2], z};
    float q[3];
    for (int i = 0; i < 3; ++i) q[i] = rows[i][0] * p[0] + rows[i][1] * p[1] + rows[i][2] * p[2] + rows[i][3];
    // Keeps the moved point in front of the camera; a depth at or below 0 would make the divisions
    // blow up or mirror the point. The floor is 250 for a z of 1000, and 16 for a z of 40.
    q[2] = std::max(q[2], std::max(16.0f, 0.25f * z));
    out[0] = view[2] * q[0] / q[2] + view[0] + ox;
    out[1] = view[2] * q[1] / q[2] + view[1];
    out[2] = std::clamp(q[2] / 262144.0f, 0.0f, 1.0f);
}

bool framegen_pick_kept_frames(const FramegenKeptFrame kept[2], int32_t source_slot, int32_t other_slot, int32_t w,
                               int32_t h, int32_t scale, uint32_t* source, uint32_t* prev)
{
    *source = 0;
    *prev = 0;
    int found = -1;
    for (int i = 0; i < 2 && found < 0; ++i) {
        const FramegenKeptFrame& k = kept[i];
        // The slot must be non-negative, so an empty entry holding -1 cannot match a source slot
        // of -1. Stored sizes are already scaled, hence the products.
        if (k.slot >= 0 && k.slot == source_slot && k.texture && k.scale == scale && k.w == w * scale &&
            k.h == h * scale)
            found = i;
    }
    if (found < 0) return false;
    *source = kept[found].texture;
    // With two entries, 1 - found is the other one. A mismatch there only leaves *prev at 0; the
    // source is still usable.
    const FramegenKeptFrame& o = kept[1 - found];
    if (other_slot >= 0 && o.slot == other_slot && o.texture && o.w == kept[found].w && o.h == kept[found].h)
        *prev = o.texture;
    return true;
}
