// Camera pose solve for generated frames (see framegen_pose.h). The solve is deterministic: the
// RANSAC generator is seeded from the pair count alone and the pairs come in sorted vertex
// order, so the same pair set always gives the same model whatever order the lists drew in.
#include "present/framegen_pose.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Works out, for each view of two recorded primitive lists, the rigid motion that carries
// first-list vertices onto second-list ones, then labels the second list's vertices by how they
// should be placed. Per view, keyed vertices are collected in sorted order and paired, a motion is
// found from random triples and refitted, and its verdict decides whether that view's vertices are
// labelled. Neighbour labelling runs only after all views are done, since it reads the labels the
// views left. Sorted order is the shared rule: pairing and pair lookup are both binary searches
// that depend on it. The stored motion is later turned into a partial motion for a given phase.
const char k_framegen_no_projections[] = "no projections";
const char k_framegen_too_many_views[] = "too many views";
const char k_framegen_out_of_memory[] = "out of memory";
const char k_framegen_few_pairs[] = "few pairs";
const char k_framegen_no_camera[] = "no consistent camera";
const char k_framegen_few_inliers[] = "few inliers";
const char k_framegen_turned[] = "camera turned too far";
const char k_framegen_moved[] = "camera moved too far";

namespace {

// Vertices matched by key between the two lists of one view, in the second list's sorted order.
struct PairTable {
    // Rows in use. Row n of p, q, h, key and inlier describes the same pair, while index holds row
    // numbers and does not run parallel to them.
    uint32_t count;
    float (*p)[3];     // position in the first list
    float (*q)[3];     // position in the second list
    float* h;          // the second list's projection-plane distance
    uint32_t* key;
    uint8_t* inlier;   // of the model being tested or kept
    uint32_t* index;   // scratch index list for fits
};

// Per-view working arrays, freed together.
struct ViewWork {
    // Both vertex arrays are sized for three vertices per primitive, and hold a sorted,
    // duplicate-free run once collected.
    KeyedVertex* first;
    KeyedVertex* second;
    PairTable pairs;
};

// Accepts a partly allocated set, because the work struct starts zeroed and free ignores null.
// This lets solve_view return from any point and leave the release to its caller.
void view_work_free(ViewWork* w)
{
    std::free(w->first);
    std::free(w->second);
    std::free(w->pairs.p);
    std::free(w->pairs.q);
    std::free(w->pairs.h);
    std::free(w->pairs.key);
    std::free(w->pairs.inlier);
    std::free(w->pairs.index);
    std::memset(w, 0, sizeof(*w));
}

bool keyed_less(const KeyedVertex& a, const KeyedVertex& b)
{
    return framegen_keyed_vertex_compare(&a, &b) < 0;
}

// Index of the first vertex with the key, or count when none has it.
uint32_t keyed_find_key(const KeyedVertex* v, uint32_t count, uint32_t key)
{
    // Comparing by key alone is valid because key is the first criterion of the sort. The result
    // is the start of the key's run, which pair_vertices then walks to its end.
    const KeyedVertex* it =
        std::lower_bound(v, v + count, key, [](const KeyedVertex& a, uint32_t k) { return a.key < k; });
    const uint32_t i = uint32_t(it - v);
    return i < count && v[i].key == key ? i : count;
}

double distance3(const float a[3], double bx, double by, double bz)
{
    const double dx = double(a[0]) - bx, dy = double(a[1]) - by, dz = double(a[2]) - bz;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Pairs every second-list vertex with the first-list vertex of the same key, refusing keys whose
// nearest candidate is not clearly nearer than the next (at most half its distance).
void pair_vertices(const KeyedVertex* first, uint32_t first_count, const KeyedVertex* second,
                   uint32_t second_count, PairTable* pairs)
{
    // Writes at most one row per second-list vertex, so a table with second_count rows is large
    // enough. First-list vertices are not reserved: two second-list vertices may pair with the
    // same one.
    pairs->count = 0;
    for (uint32_t i = 0; i < second_count; ++i) {
        const KeyedVertex& s = second[i];
        // Negative means no candidate yet, which leaves 0 free as a real distance for a vertex
        // that did not move.
        double best = -1.0, next = -1.0;
        uint32_t best_at = 0;
        for (uint32_t j = keyed_find_key(first, first_count, s.key); j < first_count && first[j].key == s.key;
             ++j) {
            const float fp[3] = {first[j].x, first[j].y, first[j].z};
            const double d = distance3(fp, s.x, s.y, s.z);
            if (best < 0.0 || d < best) {
                // The old best becomes the runner-up before it is replaced. On the first candidate
                // this copies -1, so next stays unset.
                next = best;
                best = d;
                best_at = j;
            } else if (next < 0.0 || d < next) {
                next = d;
            }
        }
        // A lone candidate is accepted at any distance. With two, distances 2 and 5 pass since 2
        // <= 2.5, while 3 and 5 are refused as ambiguous. The far but unique matches this lets in
        // are left for the inlier test to sort out.
        if (best < 0.0 || (next >= 0.0 && !(best <= 0.5 * next)))
            continue;
        const uint32_t n = pairs->count++;
        pairs->p[n][0] = first[best_at].x;
        pairs->p[n][1] = first[best_at].y;
        pairs->p[n][2] = first[best_at].z;
        pairs->q[n][0] = s.x;
        pairs->q[n][1] = s.y;
        pairs->q[n][2] = s.z;
        pairs->h[n] = s.h;
        pairs->key[n] = s.key;
    }
}

// Marks the pairs whose residual under the motion, in screen pixels at the vertex's depth, is
// below the tolerance; returns how many.
uint32_t mark_inliers(const PairTable* pairs, const FramegenRigidMotion* m, double inlier_px, uint8_t* mark)
{
    double r[9];
    framegen_quaternion_matrix(m->rotation, r);
    const double* t = m->translation;
    uint32_t n = 0;
    for (uint32_t j = 0; j < pairs->count; ++j) {
        const float* p = pairs->p[j];
        const float* q = pairs->q[j];
        const double ex = r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + t[0] - q[0];
        const double ey = r[3] * p[0] + r[4] * p[1] + r[5] * p[2] + t[1] - q[1];
        const double ez = r[6] * p[0] + r[7] * p[1] + r[8] * p[2] + t[2] - q[2];
        // Converts the pixel tolerance into camera units at this vertex's depth. With inlier_px 1,
        // depth 500 and h 250 the allowed error is 2 units. Both floors of 1 keep the tolerance
        // from collapsing near depth 0 and from dividing by a tiny h.
        const double tol = inlier_px * std::max(std::fabs(double(q[2])), 1.0) / std::max(double(pairs->h[j]), 1.0);
        const bool in = ex * ex + ey * ey + ez * ez < tol * tol;
        // RANSAC passes null because it needs only the count; refine passes the table's own array,
        // so the marks there belong to the last model it tested.
        if (mark)
            mark[j] = in ? 1 : 0;
        n += in ? 1u : 0u;
    }
    return n;
}

// Seeded RANSAC over three-pair fits; false when no model has 3 inliers.
bool ransac(const PairTable* pairs, const FramegenSolveParams* params, FramegenRigidMotion* best)
{
    // Needs a non-empty table, as the picks below take a remainder by the pair count; solve_view
    // checks that first.
    uint32_t s = pairs->count ^ 0x9E3779B9u;
    uint32_t best_inliers = 0;
    for (int32_t it = 0; it < params->iterations; ++it) {
        uint32_t pick[3];
        for (uint32_t& k : pick) {
            // Unsigned wraparound is part of the generator. The low 8 bits are dropped because the
            // low bits of such a generator repeat with short periods.
            s = s * 1664525u + 1013904223u;
            k = (s >> 8) % pairs->count;
        }
        // A repeated pick would give a fit on fewer than three points. The iteration is spent
        // rather than redrawn, so the loop count stays bounded even with one or two pairs, where
        // no distinct triple exists.
        if (pick[0] == pick[1] || pick[0] == pick[2] || pick[1] == pick[2])
            continue;
        FramegenRigidMotion model;
        if (!framegen_absolute_orientation(pairs->p, pairs->q, pick, 3, &model))
            continue;
        const uint32_t n = mark_inliers(pairs, &model, params->inlier_px, nullptr);
        // Strictly greater, so the earliest of equally good models wins and the result stays
        // repeatable.
        if (n > best_inliers) {
            best_inliers = n;
            *best = model;
        }
    }
    return best_inliers >= 3;
}

// Refits the model on its inliers twice, then marks the final inliers; returns their count.
uint32_t refine(PairTable* pairs, const FramegenSolveParams* params, FramegenRigidMotion* model)
{
    // The first round replaces the three-pair fit with one over all its inliers; the second lets
    // pairs gained or lost by that fit count. With fewer than 3 inliers, or a failed fit, the
    // previous model is kept.
    for (int round = 0; round < 2; ++round) {
        mark_inliers(pairs, model, params->inlier_px, pairs->inlier);
        uint32_t n = 0;
        for (uint32_t j = 0; j < pairs->count; ++j)
            if (pairs->inlier[j])
                pairs->index[n++] = j;
        FramegenRigidMotion refit;
        if (n > 2 && framegen_absolute_orientation(pairs->p, pairs->q, pairs->index, n, &refit))
            *model = refit;
    }
    // The marks must be redone after the last refit, as place_view reads them to tell camera
    // vertices from moving ones.
    return mark_inliers(pairs, model, params->inlier_px, pairs->inlier);
}

// Median depth of the vertices from a 64-bin histogram over [zmin, zmax].
double median_depth(const KeyedVertex* v, uint32_t count)
{
    if (count == 0)
        return 0.0;
    double zmin = v[0].z, zmax = v[0].z;
    for (uint32_t i = 1; i < count; ++i) {
        zmin = std::min(zmin, double(v[i].z));
        zmax = std::max(zmax, double(v[i].z));
    }
    // Equal depths would make the bin width zero and the division below invalid, so the common
    // depth is returned directly.
    if (!(zmax > zmin))
        return zmin;
    uint32_t bins[64] = {};
    for (uint32_t i = 0; i < count; ++i) {
        // Scaling by 63.999 instead of 64 puts the deepest vertex in bin 63 rather than past the
        // end. For a range of 10 to 74, depth 42 gives 31.9995 and lands in bin 31.
        int b = int(std::floor((double(v[i].z) - zmin) / (zmax - zmin) * 63.999));
        bins[std::clamp(b, 0, 63)]++;
    }
    uint32_t bin = 63, sum = 0;
    for (uint32_t b = 0; b < 64; ++b) {
        sum += bins[b];
        // Stops at the first bin that brings the running total to at least half. The 64-bit
        // product cannot overflow for large counts.
        if (2ull * sum >= count) {
            bin = b;
            break;
        }
    }
    // Returns the centre of the bin, not an actual vertex depth: bin 31 over 10 to 74 gives 41.5.
    // The error is about half a bin, enough for the relative movement limit it serves.
    return zmin + (zmax - zmin) * (bin + 0.5) / 64.0;
}

bool view_work_alloc(ViewWork* w, uint32_t first_count, uint32_t second_count)
{
    // Three entries per primitive is the worst case, with every vertex keyed and in this view. At
    // least one entry is requested because malloc(0) may return null, which would read as out of
    // memory.
    const size_t nf = size_t(first_count) * 3, ns = size_t(second_count) * 3;
    w->first = static_cast<KeyedVertex*>(std::malloc(std::max<size_t>(nf, 1) * sizeof(KeyedVertex)));
    w->second = static_cast<KeyedVertex*>(std::malloc(std::max<size_t>(ns, 1) * sizeof(KeyedVertex)));
    return w->first && w->second;
}

// On failure some arrays may already be allocated; they stay in the table for view_work_free to
// release.
bool pair_table_alloc(PairTable* t, uint32_t capacity)
{
    const size_t n = std::max<uint32_t>(capacity, 1);
    t->p = static_cast<float(*)[3]>(std::malloc(n * sizeof(float[3])));
    t->q = static_cast<float(*)[3]>(std::malloc(n * sizeof(float[3])));
    t->h = static_cast<float*>(std::malloc(n * sizeof(float)));
    t->key = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
    t->inlier = static_cast<uint8_t*>(std::malloc(n));
    t->index = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
    return t->p && t->q && t->h && t->key && t->inlier && t->index;
}

// Index of the pair whose second-list vertex is (key, x, y, z), or -1.
int64_t pair_find(const PairTable* pairs, uint32_t key, const float* pos)
{
    // The comparison ignores h, so 0 serves as a filler. Positions must match exactly, which works
    // because the stored q values are unmodified copies of the same camera coordinates that
    // place_view looks up.
    const KeyedVertex want{key, pos[0], pos[1], pos[2], 0.0f};
    // Rows were appended while walking the sorted, duplicate-free second list, so they are in
    // compare order and a hit is unique. Skipped vertices leave no gaps.
    uint32_t lo = 0, hi = pairs->count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const KeyedVertex at{pairs->key[mid], pairs->q[mid][0], pairs->q[mid][1], pairs->q[mid][2], 0.0f};
        const int c = framegen_keyed_vertex_compare(&at, &want);
        if (c == 0)
            return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// Solves one view: pairs, RANSAC, refits and the verdict. Returns the failure reason or null.
const char* solve_view(const FramegenPrim* first, uint32_t first_count, const FramegenPrim* second,
                       uint32_t second_count, const FramegenSolveParams* params, FramegenView* view, ViewWork* w)
{
    // Everything allocated here stays in w, on failure as well, because the caller still needs the
    // pairs and inlier marks after success.
    if (!view_work_alloc(w, first_count, second_count))
        return k_framegen_out_of_memory;
    const uint32_t nf = framegen_collect_keyed_vertices(first, first_count, view->id, w->first);
    const uint32_t ns = framegen_collect_keyed_vertices(second, second_count, view->id, w->second);
    // Counts distinct keyed vertices, not triangle corners: a vertex shared by four triangles at
    // one position counts once.
    view->vertices = ns;
    if (!pair_table_alloc(&w->pairs, ns))
        return k_framegen_out_of_memory;
    pair_vertices(w->first, nf, w->second, ns, &w->pairs);
    view->pairs = w->pairs.count;
    if (w->pairs.count < params->min_pairs)
        return k_framegen_few_pairs;
    // The zero check matters when min_pairs is 0, since the test above would then let an empty
    // table through to the random picks.
    if (params->iterations < 1 || w->pairs.count == 0)
        return k_framegen_no_camera;

    FramegenRigidMotion model;
    if (!ransac(&w->pairs, params, &model))
        return k_framegen_no_camera;
    view->inliers = refine(&w->pairs, params, &model);
    // Stored before the verdicts, so a view rejected for too few inliers, too much turn or too
    // much movement still reports the motion that was found.
    std::memcpy(view->rotation, model.rotation, sizeof(view->rotation));
    std::memcpy(view->translation, model.translation, sizeof(view->translation));

    const double median = median_depth(w->second, ns);
    // The first quaternion component is the cosine of half the angle. Its absolute value gives the
    // shorter turn, and the cap at 1 keeps rounding from making acos return NaN.
    const double angle = 2.0 * std::acos(std::min(std::fabs(model.rotation[0]), 1.0));
    const double* t = model.translation;
    const double move = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    if (double(view->inliers) < double(view->pairs) * double(params->min_inlier_ratio))
        return k_framegen_few_inliers;
    if (view->inliers < params->min_pairs)
        return k_framegen_few_inliers;
    if (angle > double(params->max_turn))
        return k_framegen_turned;
    // Movement is judged relative to scene depth: with max_move 0.5 and a median depth of 200, a
    // shift above 100 is refused. A median of 0 or less gives no usable scale, so the test is left
    // out.
    if (median > 0.0 && median * double(params->max_move) < move)
        return k_framegen_moved;
    return nullptr;
}

// Places the keyed vertices of an ok view: with the camera, or as moving objects when they are
// outliers of the camera model that stayed within the object tolerance.
void place_view(const FramegenPrim* second, uint32_t second_count, const FramegenSolveParams* params,
                const FramegenView* view, int8_t view_index, const PairTable* pairs, VertexPlacement* placements)
{
    // Runs over triangle corners, so a vertex shared by several triangles is looked up for each
    // and gets the same label every time.
    for (uint32_t i = 0; i < second_count; ++i) {
        if (second[i].view_id != view->id)
            continue;
        for (uint32_t k = 0; k < 3; ++k) {
            if (second[i].keys[k] == 0)
                continue;
            VertexPlacement* pl = &placements[size_t(i) * 3 + k];
            // Camera motion is the default for every keyed vertex. One without a pair keeps found
            // at 0, which is what later lets classify_neighbours turn it into a neighbour.
            pl->kind = k_place_camera;
            pl->view = view_index;
            const float* q = &second[i].camera[k * 3];
            const int64_t j = pair_find(pairs, second[i].keys[k], q);
            if (j < 0)
                continue;
            pl->found = 1;
            if (pairs->inlier[j])
                continue;
            const float* p = pairs->p[j];
            const double d = distance3(p, q[0], q[1], q[2]);
            // The reach grows with depth: at depth 100 and tolerance 0.25 a vertex may have moved
            // just under 26 units. An outlier beyond that is treated as a wrong match and stays
            // with the camera, but keeps found set, so it does not become a neighbour.
            if (d < std::fabs(double(q[2])) * double(params->object_tolerance) + 1.0) {
                pl->kind = k_place_object;
                // Keeps the first-list position, the other end point needed to interpolate the
                // vertex's own movement.
                pl->x = p[0];
                pl->y = p[1];
                pl->z = p[2];
            }
        }
    }
}

// Neighbours of moved geometry: unpaired camera vertices beside objects, and unkeyed vertices of
// triangles that partly move.
void classify_neighbours(uint32_t second_count, const FramegenPrim* second, VertexPlacement* placements)
{
    for (uint32_t i = 0; i < second_count; ++i) {
        VertexPlacement* v = &placements[size_t(i) * 3];
        // Runs before the count below, but does not change its outcome, since camera and neighbour
        // both count as moved.
        if (v[0].kind == k_place_object || v[1].kind == k_place_object || v[2].kind == k_place_object)
            for (uint32_t k = 0; k < 3; ++k)
                if (v[k].kind == k_place_camera && !v[k].found)
                    v[k].kind = k_place_neighbour;
        // Depends on k_place_unchanged being 0. Camera vertices count as moved too, so one unkeyed
        // corner beside two camera corners is enough to make it a neighbour.
        const int moved = (v[0].kind != 0) + (v[1].kind != 0) + (v[2].kind != 0);
        if (moved == 0 || moved == 3)
            continue;
        for (uint32_t k = 0; k < 3; ++k) {
            if (v[k].kind != k_place_unchanged || second[i].keys[k] != 0)
                continue;
            v[k].kind = k_place_neighbour;
            // An unkeyed corner has no view of its own and borrows one from its triangle. At least
            // one corner has a valid view here, because every label other than unchanged was given
            // together with a view index.
            v[k].view = v[2].view >= 0 ? v[2].view : v[1].view >= 0 ? v[1].view : v[0].view;
        }
    }
}

// Leaves the other result fields as gathered so far and always returns false, so callers can fail
// in one statement.
bool solve_fail(FramegenSolveResult* result, const char* reason)
{
    result->ok = 0;
    result->reason = reason;
    return false;
}

}  // namespace

void framegen_solve_params_default(FramegenSolveParams* params)
{
    params->iterations = 64;
    params->inlier_px = 1.0f;
    params->min_inlier_ratio = 0.5f;
    // Used for three limits: the fewest pairs, the fewest inliers, and the number of keyed
    // triangles from which a failing view counts against the whole solve.
    params->min_pairs = 24;
    // In radians, about 20 degrees between the two lists.
    params->max_turn = 0.35f;
    // A fraction of the view's median depth, not a distance.
    params->max_move = 0.5f;
    params->object_tolerance = 0.25f;
    params->accept_partial = 0;
    params->exclude_small_views = 0;
}

// Orders by key, then x, y and z, and leaves h out, so vertices differing only in h count as the
// same. Sorting, duplicate removal and pair_find must all use this one order, or the binary
// searches miss entries.
int framegen_keyed_vertex_compare(const KeyedVertex* a, const KeyedVertex* b)
{
    if (a->key != b->key)
        return a->key < b->key ? -1 : 1;
    const float fa[3] = {a->x, a->y, a->z}, fb[3] = {b->x, b->y, b->z};
    for (int i = 0; i < 3; ++i) {
        if (fa[i] < fb[i])
            return -1;
        if (fa[i] > fb[i])
            return 1;
    }
    return 0;
}

uint32_t framegen_collect_keyed_vertices(const FramegenPrim* list, uint32_t count, uint32_t view_id,
                                         KeyedVertex* out)
{
    // The output needs room for three entries per primitive, even though fewer may remain, because
    // duplicates are removed only after sorting. Key 0 means the corner has no identity and is
    // left out.
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const FramegenPrim& pr = list[i];
        if (pr.view_id != view_id)
            continue;
        for (uint32_t k = 0; k < 3; ++k)
            if (pr.keys[k] != 0)
                out[n++] = KeyedVertex{pr.keys[k], pr.camera[k * 3], pr.camera[k * 3 + 1], pr.camera[k * 3 + 2],
                                       pr.h[k]};
    }
    // Stable, so that the first of a run of equal vertices is the first collected (its h stays).
    std::stable_sort(out, out + n, keyed_less);
    // Compacts in place: kept never passes i, so no unread entry is overwritten. Equal vertices
    // are adjacent after the sort, so comparing with the last one kept is enough.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (kept == 0 || framegen_keyed_vertex_compare(&out[kept - 1], &out[i]) != 0)
            out[kept++] = out[i];
    return kept;
}

// Row-major, with the scalar part first. Expects unit length, as any other length scales the
// matrix by its square. For example (0.7071, 0, 0, 0.7071) gives m[1] = -1 and m[3] = 1, a quarter
// turn taking +x to +y.
void framegen_quaternion_matrix(const double q[4], double m[9])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = w * w + x * x - y * y - z * z;
    m[1] = 2.0 * (x * y - w * z);
    m[2] = 2.0 * (x * z + w * y);
    m[3] = 2.0 * (x * y + w * z);
    m[4] = w * w - x * x + y * y - z * z;
    m[5] = 2.0 * (y * z - w * x);
    m[6] = 2.0 * (x * z - w * y);
    m[7] = 2.0 * (y * z + w * x);
    m[8] = w * w - x * x - y * y + z * z;
}

bool framegen_absolute_orientation(const float (*p)[3], const float (*q)[3], const uint32_t* indices, uint32_t count,
                                   FramegenRigidMotion* out)
{
    // Without this the centroids would be divided by zero.
    if (count == 0)
        return false;
    // Least-squares fit of q = R p + t. Taking both centroids out first separates the rotation
    // from the translation, which is then recovered at the end from the centroids.
    double cp[3] = {}, cq[3] = {};
    for (uint32_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            cp[a] += p[indices[i]][a];
            cq[a] += q[indices[i]][a];
        }
    for (int a = 0; a < 3; ++a) {
        cp[a] /= count;
        cq[a] /= count;
    }
    // Cross-covariance s[a][b] = sum of (p - cp)_a (q - cq)_b.
    double s[3][3] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const float* pi = p[indices[i]];
        const float* qi = q[indices[i]];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                s[a][b] += (pi[a] - cp[a]) * (qi[b] - cq[b]);
    }
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2];
    const double syx = s[1][0], syy = s[1][1], syz = s[1][2];
    const double szx = s[2][0], szy = s[2][1], szz = s[2][2];
    // Horn's symmetric 4x4 matrix: its eigenvector with the largest eigenvalue is the quaternion
    // of the best rotation, so no reflection can come out.
    double n[4][4] = {
        {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
        {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
        {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
        {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
    };
    // Starts as the identity and gathers every rotation applied to n, so its columns end up as the
    // eigenvectors.
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    // Cyclic Jacobi: rotate away every off-diagonal element in turn until they vanish.
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0.0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (i != j)
                    off += n[i][j] * n[i][j];
        // When all points coincide, as with a single pair, n is zero and the loop ends at once.
        // Column 0 of the identity is then used, giving no rotation and a pure translation.
        if (off < 1e-30)
            break;
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 4; ++j) {
                const double apq = n[i][j];
                if (std::fabs(apq) < 1e-300)
                    continue;
                const double theta = (n[j][j] - n[i][i]) / (2.0 * apq);
                // Takes the smaller of the two possible tangents, so no step turns by more than 45
                // degrees, which is what makes the sweeps converge. With equal diagonals of 1 and
                // apq = 2, theta is 0 and t is 1, and the diagonals become -1 and 3.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double sn = t * c;
                for (int k = 0; k < 4; ++k) {  // columns i and j
                    const double ki = n[k][i], kj = n[k][j];
                    n[k][i] = c * ki - sn * kj;
                    n[k][j] = sn * ki + c * kj;
                }
                // Uses the values the column pass has just written. Both passes together form the
                // two-sided product that zeroes n[i][j] and keeps n symmetric.
                for (int k = 0; k < 4; ++k) {  // rows i and j
                    const double ik = n[i][k], jk = n[j][k];
                    n[i][k] = c * ik - sn * jk;
                    n[j][k] = sn * ik + c * jk;
                }
                for (int k = 0; k < 4; ++k) {
                    const double ki = v[k][i], kj = v[k][j];
                    v[k][i] = c * ki - sn * kj;
                    v[k][j] = sn * ki + c * kj;
                }
            }
    }
    int top = 0;
    for (int i = 1; i < 4; ++i)
        if (n[i][i] > n[top][top])
            top = i;
    double qv[4] = {v[0][top], v[1][top], v[2][top], v[3][top]};
    const double len = std::sqrt(qv[0] * qv[0] + qv[1] * qv[1] + qv[2] * qv[2] + qv[3] * qv[3]);
    if (!(len > 0.0))
        return false;
    // A quaternion and its negative describe the same rotation; this picks the one with a
    // non-negative scalar part, so equal rotations are stored alike.
    const double sign = qv[0] < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < 4; ++i)
        out->rotation[i] = sign * qv[i] / len;
    double r[9];
    framegen_quaternion_matrix(out->rotation, r);
    // Chosen so that the rotated first centroid lands exactly on the second one.
    for (int a = 0; a < 3; ++a)
        out->translation[a] = cq[a] - (r[a * 3] * cp[0] + r[a * 3 + 1] * cp[1] + r[a * 3 + 2] * cp[2]);
    return true;
}

bool framegen_solve_camera(const FramegenPrim* first, uint32_t first_count, const FramegenPrim* second,
                           uint32_t second_count, const FramegenSolveParams* params, FramegenSolveResult* result,
                           VertexPlacement* placements)
{
    // Clears every count, flag and reason first, so an early failure leaves no values from a
    // previous solve.
    std::memset(result, 0, sizeof(*result));
    // Only passed on to the result; the solve itself does not act on it.
    result->exclude_small_views = params->exclude_small_views;
    result->prims = second_count;
    if (second_count == 0)
        return solve_fail(result, k_framegen_no_projections);
    // Every corner starts unchanged with no view, so corners of views that fail or carry no keys
    // need no further handling. An empty second list returns before this and leaves placements
    // untouched.
    for (size_t i = 0; i < size_t(second_count) * 3; ++i)
        placements[i] = VertexPlacement{k_place_unchanged, -1, 0, 0.0f, 0.0f, 0.0f};

    // Views in order of first appearance among the triangles that carry a key.
    uint32_t counting[k_framegen_max_views] = {};
    uint32_t views = 0;
    for (uint32_t i = 0; i < second_count; ++i) {
        const FramegenPrim& pr = second[i];
        if ((pr.keys[0] | pr.keys[1] | pr.keys[2]) == 0)
            continue;
        uint32_t v = 0;
        while (v < views && result->view[v].id != pr.view_id)
            ++v;
        if (v == views) {
            // The count is stored in the result only after this loop, so on this failure views
            // stays 0 and framegen_view_motion_at refuses every index.
            if (views == k_framegen_max_views)
                return solve_fail(result, k_framegen_too_many_views);
            result->view[views++].id = pr.view_id;
        }
        // Counts triangles with at least one key, not vertices; this later decides whether the
        // view is large enough for its failure to matter.
        counting[v]++;
    }
    if (views == 0)
        return solve_fail(result, k_framegen_no_projections);
    result->views = views;

    bool large_failed = false;
    bool any_ok = false;
    for (uint32_t v = 0; v < views; ++v) {
        FramegenView* view = &result->view[v];
        // Takes the rectangle from the first primitive of the view, keyed or not.
        for (uint32_t i = 0; i < second_count; ++i)
            if (second[i].view_id == view->id) {
                std::memcpy(view->rect, second[i].view_rect, sizeof(view->rect));
                break;
            }
        ViewWork w = {};
        view->reason = solve_view(first, first_count, second, second_count, params, view, &w);
        if (view->reason) {
            // With min_pairs 24, a failing view of 10 keyed triangles just keeps its vertices
            // unchanged, while one of 24 or more fails the solve. The reason kept is that of the
            // first large view to fail.
            if (counting[v] >= params->min_pairs) {
                large_failed = true;
                if (!result->reason)
                    result->reason = view->reason;
            }
        } else {
            view->ok = 1;
            any_ok = true;
            // Must come before the work arrays are freed, since it reads the pairs and their
            // inlier marks.
            place_view(second, second_count, params, view, int8_t(v), &w.pairs, placements);
        }
        view_work_free(&w);
    }

    const size_t entries = size_t(second_count) * 3;
    result->ok = large_failed ? 0 : 1;
    if (!result->ok) {
        // Partial results need both the caller's consent and at least one solved view. Otherwise
        // labels already given by solved views are withdrawn too, so nothing moves.
        if (!params->accept_partial || !any_ok) {
            for (size_t i = 0; i < entries; ++i)
                placements[i].kind = k_place_unchanged;
            return false;
        }
        for (size_t i = 0; i < entries; ++i)
            if (placements[i].view >= 0 && !result->view[placements[i].view].ok) {
                placements[i].kind = k_place_unchanged;
                placements[i].view = -1;
            }
        // A partial result counts as ok but keeps the reason of the view that failed, so a reason
        // alone does not mean failure.
        result->ok = 1;
    }

    classify_neighbours(second_count, second, placements);
    // Counted after neighbours are labelled, so the four totals add up to three per primitive.
    for (size_t i = 0; i < entries; ++i) {
        switch (placements[i].kind) {
        case k_place_camera: result->place_camera++; break;
        case k_place_object: result->place_object++; break;
        case k_place_neighbour: result->place_neighbour++; break;
        default: result->place_unchanged++; break;
        }
    }
    return true;
}

// Gives the map from second-list camera space to the in-between camera. As q = R p + t, the point
// at the phase is R_b p + phase t, and putting p = R^T (q - t) into it yields the matrix R_b R^T.
// Phase 1 gives the identity and phase 0 leads back to the first list's position.
bool framegen_view_motion_at(const FramegenSolveResult* result, int view, float phase, float matrix[9],
                             float translation[3])
{
    if (view < 0 || uint32_t(view) >= result->views)
        return false;
    const FramegenView& v = result->view[view];
    double q[4] = {v.rotation[0], v.rotation[1], v.rotation[2], v.rotation[3]};
    // The half angle below is taken from the absolute scalar part, so the axis must be flipped
    // along with it, or the partial turn would go the wrong way.
    if (q[0] < 0.0)
        for (double& c : q)
            c = -c;
    double r[9];
    framegen_quaternion_matrix(q, r);

    // The partial rotation: the same axis, the angle scaled by the phase.
    double rb[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double half = std::acos(std::min(std::fabs(q[0]), 1.0));
    const double s = std::sqrt(std::max(0.0, 1.0 - q[0] * q[0]));
    // For almost no rotation the axis is undefined and dividing by s would blow up, so R_b stays
    // the identity. Otherwise a turn of 0.2 at phase 0.5 has half angle 0.1, scaled to 0.05, which
    // is a turn of 0.1.
    if (s > 1e-9) {
        const double a = half * double(phase);
        const double qb[4] = {std::cos(a), q[1] / s * std::sin(a), q[2] / s * std::sin(a), q[3] / s * std::sin(a)};
        framegen_quaternion_matrix(qb, rb);
    }
    double m[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)  // (R_b x R^T)[i][j] = sum_k R_b[i][k] R[j][k]
            m[i * 3 + j] = rb[i * 3] * r[j * 3] + rb[i * 3 + 1] * r[j * 3 + 1] + rb[i * 3 + 2] * r[j * 3 + 2];
    const double* t = v.translation;
    for (int i = 0; i < 3; ++i) {
        matrix[i * 3] = float(m[i * 3]);
        matrix[i * 3 + 1] = float(m[i * 3 + 1]);
        matrix[i * 3 + 2] = float(m[i * 3 + 2]);
        // The phase's share of the translation, less the full translation carried through the
        // matrix. At phase 1 the two cancel and the result is zero.
        translation[i] = float(double(phase) * t[i] - (m[i * 3] * t[0] + m[i * 3 + 1] * t[1] + m[i * 3 + 2] * t[2]));
    }
    return true;
}
