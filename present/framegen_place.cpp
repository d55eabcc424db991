// Vertex placement for generated frames (see framegen_place.h). The steps of
// framegen_place_vertices run in a fixed order, each over the per-vertex offset arrays:
// projection offsets, edge snapping of neighbours, neighbour averages, welding, small-view
// exclusion, then the margins. Positions are keyed in 1/16 pixels, the finest step a
// sub-pixel vertex can take, so vertices that the GPU drew at one point share one key.
#include "present/framegen_place.h"

#include <cmath>
#include <cstdlib>

namespace {

// ---- camera motion ----

bool moved_kind(uint8_t kind) { return kind == k_place_camera || kind == k_place_object; }

uint32_t view_count(const FramegenSolveResult* r)
{
    return r->views < uint32_t(k_framegen_max_views) ? r->views : uint32_t(k_framegen_max_views);
}

bool view_valid(const FramegenSolveResult* r, int8_t view) { return view >= 0 && uint32_t(view) < view_count(r); }

// ---- position tables (neighbour averages and welding) ----

struct PosEntry {
    int32_t kx, ky;
    double sx, sy;    // summed offsets
    uint32_t n;       // 0 = empty slot
};

struct PosTable {
    PosEntry* e;
    uint32_t size;    // a power of two
};

bool table_open(PosTable* t, uint64_t at_least)
{
    uint64_t size = 64;
    while (size < at_least) size *= 2;
    t->size = uint32_t(size);
    t->e = size <= (1u << 30) ? static_cast<PosEntry*>(std::calloc(size, sizeof(PosEntry))) : nullptr;
    return t->e != nullptr;
}

// The slot holding the key, or the empty slot where it belongs (null only when full).
PosEntry* table_slot(PosTable* t, int32_t kx, int32_t ky)
{
    const uint32_t mask = t->size - 1;
    uint32_t i = ((uint32_t(kx) * 73856093u) ^ (uint32_t(ky) * 19349663u)) & mask;
    for (uint32_t probes = 0; probes < t->size; ++probes, i = (i + 1) & mask) {
        PosEntry* e = &t->e[i];
        if (e->n == 0 || (e->kx == kx && e->ky == ky)) return e;
    }
    return nullptr;
}

void table_add(PosTable* t, int32_t kx, int32_t ky, double dx, double dy)
{
    PosEntry* e = table_slot(t, kx, ky);
    if (!e) return;
    e->kx = kx; e->ky = ky; e->sx += dx; e->sy += dy; e->n += 1;
}

// Mean offset stored under the key; false when nothing was stored.
bool table_mean(PosTable* t, int32_t kx, int32_t ky, float* dx, float* dy)
{
    const PosEntry* e = table_slot(t, kx, ky);
    if (!e || e->n == 0) return false;
    *dx = float(e->sx / e->n);
    *dy = float(e->sy / e->n);
    return true;
}

// Screen position in 1/16 pixels, each rounded to the nearest integer; false for positions
// that are not finite or lie too far out to key.
bool position_key(float x, float y, int32_t* kx, int32_t* ky)
{
    const double fx = double(x) * 16.0, fy = double(y) * 16.0;
    if (!(std::fabs(fx) < 1e9) || !(std::fabs(fy) < 1e9)) return false;
    *kx = int32_t(std::lround(fx));
    *ky = int32_t(std::lround(fy));
    return true;
}

// ---- the steps ----

struct Work {
    const FramegenPrim* prims;
    uint32_t count;                 // primitives
    uint32_t n;                     // vertices, 3 per primitive
    FramegenSolveResult* result;
    const VertexPlacement* pl;
    float* ox;                      // offsets
    float* oy;
    uint8_t* snapped;               // kind-3 vertices placed by edge snapping
};

float vx(const Work& w, uint32_t v) { return w.prims[v / 3].screen_x[v % 3]; }
float vy(const Work& w, uint32_t v) { return w.prims[v / 3].screen_y[v % 3]; }
bool finite_offset(const Work& w, uint32_t v) { return std::isfinite(w.ox[v]) && std::isfinite(w.oy[v]); }

// Camera vertices through the in-between camera, object vertices between their two
// recorded positions, each kept at least max(0.25 z, 16) in front of the camera.
void place_projected(Work& w, float phase)
{
    float m[k_framegen_max_views][9], t[k_framegen_max_views][3];
    for (uint32_t v = 0; v < view_count(w.result); ++v) framegen_view_motion_at(w.result, int(v), phase, m[v], t[v]);
    for (uint32_t v = 0; v < w.n; ++v) {
        const VertexPlacement& p = w.pl[v];
        const FramegenPrim& prim = w.prims[v / 3];
        const float* c = &prim.camera[(v % 3) * 3];
        const float x = c[0], y = c[1], z = c[2], h = prim.h[v % 3];
        float nx, ny, nz;
        if (p.kind == k_place_object) {
            nx = p.x + (x - p.x) * phase;
            ny = p.y + (y - p.y) * phase;
            nz = p.z + (z - p.z) * phase;
        } else if (p.kind == k_place_camera && view_valid(w.result, p.view)) {
            const float* r = m[p.view];
            const float* d = t[p.view];
            nx = r[0] * x + r[1] * y + r[2] * z + d[0];
            ny = r[3] * x + r[4] * y + r[5] * z + d[1];
            nz = r[6] * x + r[7] * y + r[8] * z + d[2];
        } else {
            continue;
        }
        if (!(z >= 1.0f)) continue;
        const float near_limit = std::fmax(0.25f * z, 16.0f);
        if (nz < near_limit) {
            nz = near_limit;
            w.result->clamped += 1;
        }
        w.ox[v] = h * nx / nz - h * x / z;
        w.oy[v] = h * ny / nz - h * y / z;
    }
}

constexpr int k_cell_px = 16;
constexpr int k_cell_min = -64, k_cell_max = 128;
constexpr uint32_t k_snap_max_cells = 4096;
constexpr float k_snap_distance = 0.75f;

int cell_of(float c)
{
    const double f = std::floor(double(c) / k_cell_px);
    if (!(f >= k_cell_min)) return k_cell_min;
    if (f > k_cell_max) return k_cell_max;
    return int(f);
}

// A neighbour vertex within 0.75 pixels of a moved edge (strictly between its ends)
// takes the offset interpolated along the nearest such edge, so T-junctions stay closed.
void snap_to_edges(Work& w)
{
    int cx0 = k_cell_max, cy0 = k_cell_max, cx1 = k_cell_min, cy1 = k_cell_min;
    uint32_t neighbours = 0;
    for (uint32_t v = 0; v < w.n; ++v) {
        const int cx = cell_of(vx(w, v)), cy = cell_of(vy(w, v));
        cx0 = cx < cx0 ? cx : cx0; cx1 = cx > cx1 ? cx : cx1;
        cy0 = cy < cy0 ? cy : cy0; cy1 = cy > cy1 ? cy : cy1;
        neighbours += w.pl[v].kind == k_place_neighbour;
    }
    if (neighbours == 0) return;
    const uint32_t gw = uint32_t(cx1 - cx0 + 1), gh = uint32_t(cy1 - cy0 + 1), cells = gw * gh;
    // Bucket grid by counting sort: first[c]..first[c + 1] index members[]. A member carries
    // its position and the squared distance to the nearest edge met so far.
    struct Member {
        float x, y;
        uint32_t v;
        float best2;
    };
    uint32_t* first = static_cast<uint32_t*>(std::calloc(cells + 1, sizeof(uint32_t)));
    Member* members = static_cast<Member*>(std::malloc(neighbours * sizeof(Member)));
    if (first && members) {
        auto cell_index = [&](uint32_t v) {
            return uint32_t(cell_of(vy(w, v)) - cy0) * gw + uint32_t(cell_of(vx(w, v)) - cx0);
        };
        for (uint32_t v = 0; v < w.n; ++v)
            if (w.pl[v].kind == k_place_neighbour) first[cell_index(v) + 1] += 1;
        for (uint32_t c = 0; c < cells; ++c) first[c + 1] += first[c];
        for (uint32_t v = 0; v < w.n; ++v)
            if (w.pl[v].kind == k_place_neighbour)
                members[first[cell_index(v)]++] = Member{vx(w, v), vy(w, v), v, k_snap_distance * k_snap_distance};
        for (uint32_t c = cells; c > 0; --c) first[c] = first[c - 1];   // undo the fill's advance
        first[0] = 0;

        for (uint32_t p = 0; p < w.count; ++p) {
            for (uint32_t e = 0; e < 3; ++e) {
                const uint32_t a = p * 3 + e, b = p * 3 + (e + 1) % 3;
                if (!moved_kind(w.pl[a].kind) || !moved_kind(w.pl[b].kind)) continue;
                const double ax = vx(w, a), ay = vy(w, a);
                const double dx = double(vx(w, b)) - ax, dy = double(vy(w, b)) - ay;
                const double len2 = dx * dx + dy * dy;
                if (!(len2 >= 1.0)) continue;
                const int ex0 = cell_of(float(std::fmin(ax, ax + dx))), ex1 = cell_of(float(std::fmax(ax, ax + dx)));
                const int ey0 = cell_of(float(std::fmin(ay, ay + dy))), ey1 = cell_of(float(std::fmax(ay, ay + dy)));
                if (uint64_t(ex1 - ex0 + 1) * uint64_t(ey1 - ey0 + 1) > k_snap_max_cells) continue;
                for (int cy = ey0; cy <= ey1; ++cy) {
                    const uint32_t row = uint32_t(cy - cy0) * gw;
                    const uint32_t begin = first[row + uint32_t(ex0 - cx0)], end = first[row + uint32_t(ex1 - cx0) + 1];
                    for (uint32_t i = begin; i < end; ++i) {   // the row's cells lie next to each other
                        Member& m = members[i];
                        // t = dot / len2 in (0, 1); squared distance = cross^2 / len2.
                        const double px = m.x - ax, py = m.y - ay;
                        const double dot = px * dx + py * dy, cross = px * dy - py * dx;
                        if (!(dot > 0.0 && dot < len2) || !(cross * cross < m.best2 * len2)) continue;
                        const double t = dot / len2;
                        m.best2 = float(cross * cross / len2);
                        w.ox[m.v] = float(w.ox[a] + (double(w.ox[b]) - w.ox[a]) * t);
                        w.oy[m.v] = float(w.oy[a] + (double(w.oy[b]) - w.oy[a]) * t);
                        w.snapped[m.v] = 1;
                    }
                }
            }
        }
    }
    std::free(first);
    std::free(members);
}

// Every other neighbour vertex takes the mean of its primitives' average motions,
// gathered by position so that all primitives meeting at the vertex have their say.
void average_neighbours(Work& w)
{
    uint32_t neighbours = 0;
    for (uint32_t v = 0; v < w.n; ++v) neighbours += w.pl[v].kind == k_place_neighbour;
    if (neighbours == 0) return;
    PosTable table;
    if (!table_open(&table, uint64_t(neighbours) * 2)) return;
    int32_t kx, ky;
    for (uint32_t p = 0; p < w.count; ++p) {
        double sx = 0, sy = 0;
        uint32_t m = 0;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t v = p * 3 + k;
            if (moved_kind(w.pl[v].kind) && finite_offset(w, v)) { sx += w.ox[v]; sy += w.oy[v]; ++m; }
        }
        if (m == 0) continue;
        const double ax = sx / m, ay = sy / m;
        double spread = 0;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t v = p * 3 + k;
            if (!moved_kind(w.pl[v].kind) || !finite_offset(w, v)) continue;
            const double d = (w.ox[v] - ax) * (w.ox[v] - ax) + (w.oy[v] - ay) * (w.oy[v] - ay);
            spread = d > spread ? d : spread;
        }
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t v = p * 3 + k;
            if (w.pl[v].kind != k_place_neighbour || w.snapped[v]) continue;
            if (!position_key(vx(w, v), vy(w, v), &kx, &ky)) continue;
            table_add(&table, kx, ky, ax, ay);
            if (spread > 1.0) w.result->guessed += 1;
        }
    }
    for (uint32_t v = 0; v < w.n; ++v) {
        if (w.pl[v].kind != k_place_neighbour || w.snapped[v]) continue;
        if (position_key(vx(w, v), vy(w, v), &kx, &ky)) table_mean(&table, kx, ky, &w.ox[v], &w.oy[v]);
    }
    std::free(table.e);
}

// Every placed vertex takes the mean offset of all placed vertices of its view at the
// same 1/16-pixel position, so shared corners cannot drift apart.
void weld(Work& w)
{
    PosTable table;
    if (!table_open(&table, uint64_t(w.count) * 6)) return;
    auto weld_key = [&](uint32_t v, int32_t* kx, int32_t* ky) {
        if (!position_key(vx(w, v), vy(w, v), kx, ky)) return false;
        *kx = int32_t((uint32_t(*kx) & 0x00FFFFFFu) | (uint32_t(uint8_t(w.pl[v].view)) << 24));
        return true;
    };
    int32_t kx, ky;
    for (uint32_t v = 0; v < w.n; ++v)
        if (w.pl[v].kind != k_place_unchanged && finite_offset(w, v) && weld_key(v, &kx, &ky))
            table_add(&table, kx, ky, w.ox[v], w.oy[v]);
    for (uint32_t v = 0; v < w.n; ++v)
        if (w.pl[v].kind != k_place_unchanged && weld_key(v, &kx, &ky)) table_mean(&table, kx, ky, &w.ox[v], &w.oy[v]);
    std::free(table.e);
}

float view_area(const FramegenView& v) { return (v.rect[2] - v.rect[0]) * (v.rect[3] - v.rect[1]); }

// Views far smaller than the largest (insets, mirrors) stay still.
void exclude_small_views(Work& w)
{
    float largest = 0;
    for (uint32_t v = 0; v < view_count(w.result); ++v) largest = std::fmax(largest, view_area(w.result->view[v]));
    bool small[k_framegen_max_views] = {};
    for (uint32_t v = 0; v < view_count(w.result); ++v) small[v] = view_area(w.result->view[v]) < 0.15f * largest;
    for (uint32_t v = 0; v < w.n; ++v)
        if (view_valid(w.result, w.pl[v].view) && small[w.pl[v].view]) w.ox[v] = w.oy[v] = 0;
}

// How far geometry at each view edge pulled away from it.
void measure_margins(const Work& w, FramegenViewMargins* margins)
{
    for (uint32_t v = 0; v < w.n; ++v) {
        const int8_t view = w.pl[v].view;
        if (!view_valid(w.result, view) || !finite_offset(w, v)) continue;
        const float* r = w.result->view[view].rect;
        float* m = margins->view[view];
        const float x = vx(w, v), y = vy(w, v), nx = x + w.ox[v], ny = y + w.oy[v];
        if (x <= r[0] + 1) m[k_margin_left] = std::fmax(m[k_margin_left], nx - r[0]);
        if (y <= r[1] + 1) m[k_margin_top] = std::fmax(m[k_margin_top], ny - r[1]);
        if (x >= r[2] - 1) m[k_margin_right] = std::fmax(m[k_margin_right], r[2] - nx);
        if (y >= r[3] - 1) m[k_margin_bottom] = std::fmax(m[k_margin_bottom], r[3] - ny);
    }
}

}  // namespace

void framegen_place_vertices(const FramegenPrim* source, uint32_t count, FramegenSolveResult* result,
                             const VertexPlacement* placements, float phase, float* xs, float* ys,
                             FramegenViewMargins* margins)
{
    if (margins)
        for (auto& view : margins->view)
            for (float& edge : view) edge = 0;
    if (!source || !xs || !ys) return;
    const uint32_t n = count * 3;
    for (uint32_t v = 0; v < n; ++v) {
        xs[v] = source[v / 3].screen_x[v % 3];
        ys[v] = source[v / 3].screen_y[v % 3];
    }
    if (!result || !placements || phase >= 1.0f || result->ok == 0) return;
    if (!(phase > 0.0f)) phase = 0.0f;

    // Offsets and the snapped marks in one block: without it nothing moves.
    char* block = static_cast<char*>(std::calloc(n, 2 * sizeof(float) + 1));
    if (!block) return;
    Work w{source, count, n, result, placements, reinterpret_cast<float*>(block),
           reinterpret_cast<float*>(block) + n, reinterpret_cast<uint8_t*>(block + 2 * sizeof(float) * n)};

    place_projected(w, phase);
    snap_to_edges(w);
    average_neighbours(w);
    weld(w);
    if (result->exclude_small_views) exclude_small_views(w);
    for (uint32_t v = 0; v < n; ++v) {
        xs[v] += w.ox[v];
        ys[v] += w.oy[v];
    }
    if (margins) measure_margins(w, margins);
    std::free(block);
}

uint32_t framegen_match_unkeyed(const FramegenPrim* source, uint32_t source_count,
                                const FramegenPrim* other, uint32_t other_count, float phase,
                                float* xs, float* ys, float tolerance)
{
    if (!(phase > 0.0f && phase < 1.0f) || !source || !other || !xs || !ys) return 0;
    constexpr uint32_t k_examine = 8;   // unkeyed records looked at per source primitive
    uint32_t scan = 0;
    for (uint32_t i = 0; i < source_count; ++i) {
        const FramegenPrim& s = source[i];
        if (!framegen_prim_unkeyed(s)) continue;
        const FramegenPrim* match = nullptr;
        uint32_t examined = 0;
        for (uint32_t j = scan; j < other_count && examined < k_examine; ++j) {
            if (!framegen_prim_unkeyed(other[j])) continue;
            ++examined;
            if (other[j].content_hash == s.content_hash && other[j].view_id == s.view_id) {
                match = &other[j];
                scan = j + 1;
                break;
            }
        }
        if (!match) continue;
        bool within = true, moved = false;
        for (int k = 0; k < 3; ++k) {
            const float dx = match->screen_x[k] - s.screen_x[k], dy = match->screen_y[k] - s.screen_y[k];
            within = within && std::fabs(dx) <= tolerance && std::fabs(dy) <= tolerance;
            moved = moved || dx != 0.0f || dy != 0.0f;
        }
        if (!within || !moved) continue;
        for (int k = 0; k < 3; ++k) {
            xs[i * 3 + k] = s.screen_x[k] + (match->screen_x[k] - s.screen_x[k]) * phase;
            ys[i * 3 + k] = s.screen_y[k] + (match->screen_y[k] - s.screen_y[k]) * phase;
        }
    }
    return source_count;
}

bool framegen_prim_moves_independently(const FramegenPrim* source, uint32_t count,
                                       const FramegenSolveResult* result,
                                       const VertexPlacement* placements, uint32_t prim_index)
{
    if (!source || !result || !placements || prim_index >= count) return false;
    const VertexPlacement* pl = &placements[prim_index * 3];
    for (int k = 0; k < 3; ++k)
        if (pl[k].kind != k_place_object || !view_valid(result, pl[k].view)) return false;
    for (int k = 0; k < 3; ++k) {
        // Where the camera motion alone puts the vertex in the first list.
        float m[9], t[3];
        framegen_view_motion_at(result, pl[k].view, 0.0f, m, t);
        const float* c = &source[prim_index].camera[k * 3];
        const double px = double(m[0]) * c[0] + double(m[1]) * c[1] + double(m[2]) * c[2] + t[0];
        const double py = double(m[3]) * c[0] + double(m[4]) * c[1] + double(m[5]) * c[2] + t[1];
        const double pz = double(m[6]) * c[0] + double(m[7]) * c[1] + double(m[8]) * c[2] + t[2];
        const double d = std::sqrt((px - pl[k].x) * (px - pl[k].x) + (py - pl[k].y) * (py - pl[k].y) +
                                   (pz - pl[k].z) * (pz - pl[k].z));
        if (d > 0.04 * (std::fabs(double(c[2])) + 1.0)) return true;
    }
    return false;
}
