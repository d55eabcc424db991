// Camera pose solve for generated frames: for every view (drawing area) of a pair of recorded
// display lists, the rigid camera motion that carries the camera-space position of each keyed
// vertex in the first list onto the same vertex in the second list (seeded RANSAC over
// three-point fits, then refits on the inliers), and the classification of every vertex of the
// second list by how an in-between picture moves it. Pure arithmetic: render thread only, no
// state between calls, every working array allocated and freed inside the call.
//
// Use:
//     FramegenSolveParams params;
//     framegen_solve_params_default(&params);
//     if (framegen_solve_camera(prev, prev_n, cur, cur_n, &params, &result, placements)) ...
//     framegen_view_motion_at(&result, v, phase, m, t);  // camera of view v at a phase
#pragma once

#include <cstdint>

#include "present/framegen_prim.h"

// Every failure reason the solve writes (static texts, compared by content by callers).
extern const char k_framegen_no_projections[];  // "no projections"
extern const char k_framegen_too_many_views[];  // "too many views"
extern const char k_framegen_out_of_memory[];   // "out of memory"
extern const char k_framegen_few_pairs[];       // "few pairs"
extern const char k_framegen_no_camera[];       // "no consistent camera"
extern const char k_framegen_few_inliers[];     // "few inliers"
extern const char k_framegen_turned[];          // "camera turned too far"
extern const char k_framegen_moved[];           // "camera moved too far"

enum : uint32_t { k_framegen_max_views = 4 };

// How a vertex of the second list is moved in an in-between picture.
enum FramegenPlaceKind : uint8_t {
    k_place_unchanged = 0,  // stays where the second list drew it
    k_place_camera = 1,     // moves with the view's camera
    k_place_object = 2,     // moves on its own, between its two recorded positions
    k_place_neighbour = 3,  // follows the moved geometry it touches
};

// A keyed vertex of one list and one view (working array of the solve).
struct KeyedVertex {
    uint32_t key;
    float x, y, z;  // camera space
    float h;        // projection-plane distance
};

struct FramegenSolveParams {
    int32_t iterations;        // RANSAC iterations
    float inlier_px;           // inlier tolerance in screen pixels
    float min_inlier_ratio;    // inliers required as a fraction of the pairs
    uint32_t min_pairs;        // least pairs and inliers; views with as many keyed triangles are "large"
    float max_turn;            // largest rotation angle, radians
    float max_move;            // largest translation as a fraction of the view's median depth
    float object_tolerance;    // relative distance within which an outlier is a moving object
    int32_t accept_partial;    // non-zero: large views that failed drop out instead of failing all
    int32_t exclude_small_views;  // copied into the result for vertex placement
};

struct FramegenView {
    uint32_t id;        // view hash
    uint32_t vertices;  // distinct keyed vertices of the second list in this view
    uint32_t pairs;
    uint32_t inliers;
    int32_t ok;
    float rect[4];          // left, top, right, bottom relative to the display origin
    double rotation[4];     // unit quaternion w, x, y, z with w >= 0
    double translation[3];  // x, y, z
    const char* reason;     // why the view failed, or null
};

struct FramegenSolveResult {
    int32_t ok;
    int32_t exclude_small_views;
    const char* reason;  // first failure reason, or null
    uint32_t views;
    uint32_t prims;      // primitive records of the second list
    uint32_t place_camera, place_object, place_neighbour, place_unchanged;
    uint32_t clamped, guessed;  // written by vertex placement
    FramegenView view[k_framegen_max_views];
};

// Three per primitive record of the second list.
struct VertexPlacement {
    uint8_t kind;   // FramegenPlaceKind
    int8_t view;    // index into FramegenSolveResult::view, -1 for none
    uint8_t found;  // 1 when the vertex is one of the solve's pairs
    float x, y, z;  // kind 2: the vertex's camera-space position in the first list
};

struct FramegenRigidMotion {
    double rotation[4];     // unit quaternion w, x, y, z with w >= 0
    double translation[3];
};

// The render thread's defaults: 64 iterations, 1 pixel, ratio 0.5, 24 pairs, 0.35 rad, 0.5 of
// the median depth, object tolerance 0.25, no partial acceptance, no small-view exclusion.
void framegen_solve_params_default(FramegenSolveParams* params);

// Solves the camera motion from the first list to the second per view and classifies the
// second list's vertices into placements (3 entries per primitive of the second list). Returns
// true when the result is usable (result->ok = 1); on false result->reason names the first
// failure and every placement kind is 0.
bool framegen_solve_camera(const FramegenPrim* first, uint32_t first_count, const FramegenPrim* second,
                           uint32_t second_count, const FramegenSolveParams* params, FramegenSolveResult* result,
                           VertexPlacement* placements);

// Appends to out a KeyedVertex for every keyed vertex of every primitive of the list in the
// given view, then sorts them and drops repeats (the first of a run stays, with its h). out has
// room for 3 x count entries. Returns the number kept.
uint32_t framegen_collect_keyed_vertices(const FramegenPrim* list, uint32_t count, uint32_t view_id,
                                         KeyedVertex* out);

// Sort order of keyed vertices: key ascending (unsigned), then x, y, z ascending; -1, 0 or 1.
int framegen_keyed_vertex_compare(const KeyedVertex* a, const KeyedVertex* b);

// Least-squares rigid motion (Horn's closed form, unit quaternions) carrying p[i] onto q[i] for
// the listed indices. False when the fit is undefined (no points, non-finite input).
bool framegen_absolute_orientation(const float (*p)[3], const float (*q)[3], const uint32_t* indices, uint32_t count,
                                   FramegenRigidMotion* out);

// The camera motion from the second list's camera to the in-between camera at the phase (0 =
// the first list's camera, 1 = the second's): a second-list camera-space point X lands at
// matrix x X + translation. matrix is 3 x 3, row by row. False when the view index is negative
// or not below result->views.
bool framegen_view_motion_at(const FramegenSolveResult* result, int view, float phase, float matrix[9],
                             float translation[3]);

// The rotation matrix (row by row) of a unit quaternion w, x, y, z.
void framegen_quaternion_matrix(const double q[4], double m[9]);
