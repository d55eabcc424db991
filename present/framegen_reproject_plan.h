// Frame generation by reprojection, the arithmetic side: the per-view camera data the warp
// shader needs, the identity triangle list that is rendered into the identity buffer, the
// moved-2D-element mask and the per-cell warp rules (which the warp shader mirrors). No GL here;
// the passes themselves are render_gl/framegen_reproject.cpp.
//
// Identity values of a primitive (channel 1 of the identity buffer):
//   0 static: show the source pixel
//   1 moves with the camera: warped
//   2 moves on its own or is unclassified: keep what the warp and the replay put there
//   3 small 2D element that moved between the lists: show the previous frame's pixel
// A texel with inverse depth 0 is empty.
//
//   float view[4][4], rows[12][4];
//   framegen_reproject_view_params(prims, n, placements, view);
//   framegen_reproject_motion_rows(&result, phase, rows);
//   framegen_reproject_build_zlist(&source, &other, &result, placements, moves, mask, view, &zlist);
#pragma once

#include <cstdint>

#include "present/framegen_pose.h"
#include "present/framegen_prim.h"

enum FramegenIdentity : uint8_t {
    k_framegen_id_static = 0,
    k_framegen_id_camera = 1,
    k_framegen_id_object = 2,
    k_framegen_id_moved_2d = 3,
};

// Floats per identity-list vertex: x, y, inverse depth, identity, view (positions in identity
// buffer texels, twice the native picture's pixels).
constexpr uint32_t k_framegen_zvertex_floats = 5;
// First capacity of the identity list in floats; it doubles from there.
constexpr uint32_t k_framegen_zlist_first_capacity = 0x50000;
// Growable identity triangle list, kept between frames.
struct FramegenZList {
    float* v;
    uint32_t floats, capacity;
};
void framegen_zlist_clear(FramegenZList* list);  // empties it, keeping the storage
void framegen_zlist_free(FramegenZList* list);
// Appends one triangle; false when the storage could not grow (the list ends there).
bool framegen_zlist_add_triangle(FramegenZList* list, const float x[3], const float y[3], const float iz[3],
                                 float identity, float view);
// Two triangles over (x0, y0)-(x1, y1) with inverse depth 0, identity 0 and view 0.
bool framegen_zlist_add_rect(FramegenZList* list, float x0, float y0, float x1, float y1);

// Per view v (at most 4) of the source list: (cx, cy, h, valid), the principal point and the
// projection distance averaged over the list's camera-placed vertices (placement kind 1) of the
// view with z >= 1 and h > 0, from cx = screen x - x h / z and cy = screen y - y h / z. A view
// without such vertices gets (0, 0, 1, 0).
void framegen_reproject_view_params(const FramegenPrim* prims, uint32_t count, const VertexPlacement* placements,
                                    float view[4][4]);
// Rows 3v..3v+2 = the rows of (M | t) of view v at the phase (framegen_view_motion_at); views
// the solve does not have get the identity.
void framegen_reproject_motion_rows(const FramegenSolveResult* result, float phase, float rows[12][4]);
// small[v] = 1 when view v's rectangle area is below 0.15 x the largest view area.
void framegen_reproject_small_views(const FramegenSolveResult* result, uint8_t small[4]);
// The identity buffer's cache key: flips x 4096 + w + source slot x 1024.
int64_t framegen_identity_cache_key(uint64_t flips, int32_t w, int32_t slot);

// One primitive's place in the identity buffer.
struct FramegenZClass {
    uint8_t identity;
    uint8_t view;
    float iz[3];  // 1 / z per vertex for identity 1, else 0
};
// Classifies a source primitive. pl: its three placements; moves: it moves independently
// (framegen_prim_moves_independently); mask: its moved-unkeyed mark; view: as from
// framegen_reproject_view_params; small: as from framegen_reproject_small_views.
FramegenZClass framegen_reproject_classify(const FramegenPrim* prim, const VertexPlacement pl[3], bool moves,
                                           uint8_t mask, const float view[4][4], const FramegenSolveResult* result,
                                           const uint8_t small[4]);

// A rectangle record (fill-free sprites and tiles) relative to the display origin, in pixels.
struct FramegenZRect {
    float x, y, w, h;
};
// What the identity list needs of a recorded display list: its primitive records, its
// rectangle records, whether it is complete and its horizontal offset in native pixels.
struct FramegenZSource {
    const FramegenPrim* prims;
    uint32_t prim_count;
    const FramegenZRect* rects;
    uint32_t rect_count;
    int32_t complete;
    float x_offset;
};
// Builds the identity list of a source frame (cleared first): the classified source
// triangles, its rectangles as static, then the protection pass that stamps small 2D elements
// and small-view triangles of the source and (when complete) the other list as static again.
// other may be null. moves and mask hold one byte per source primitive (either may be null:
// all 0). False when the list could not grow (it ends there).
bool framegen_reproject_build_zlist(const FramegenZSource* source, const FramegenZSource* other,
                                    const FramegenSolveResult* result, const VertexPlacement* placements,
                                    const uint8_t* moves, const uint8_t* mask, const float view[4][4],
                                    FramegenZList* out);

// Moved-unkeyed mask from corners already interpolated at phase 0.5 (xs, ys: 3 per primitive):
// 1 for an unkeyed primitive whose corners moved, unless its bounding box is larger than 48
// pixels in x or y; 0 otherwise.
void framegen_mark_moved_from_corners(const FramegenPrim* source, uint32_t count, const float* xs, const float* ys,
                                      uint8_t* mask);
// The whole mask step: clears the mask, interpolates the unkeyed primitives' corners toward
// their counterparts in the other list at phase 0.5 with the given tolerance (24.0) and marks
// the moved ones. Lives in framegen_reproject_mask.cpp because it calls vertex placement's
// framegen_match_unkeyed.
void framegen_mark_moved_unkeyed(const FramegenPrim* source, uint32_t count, const FramegenPrim* other,
                                 uint32_t other_count, float tolerance, uint8_t* mask);

// The warp grid's rules, as the warp shader applies them. corner[i] = (inverse depth, identity,
// view) of the identity texels at a cell's four corners: the cell is bad when any corner is not
// identity 1 or has inverse depth <= 0, when they name different views, or when
// zmax > zmin x 1.06 + 4.
bool framegen_warp_cell_bad(const float corner[4][3]);
// Moves a grid point (gx, gy) in picture pixels, at inverse depth iz, through the camera of
// one view: view = (cx, cy, h, valid), rows = its (M | t) rows, ox the picture's x offset.
// out = (x, y, depth in 0..1).
void framegen_warp_point(const float view[4], const float rows[3][4], float gx, float gy, float ox, float iz,
                         float out[3]);

// The two frames kept as colour textures, and the choice of source and previous frame among
// them.
struct FramegenKeptFrame {
    int32_t slot;      // list slot whose real frame it holds, -1 none
    uint32_t texture;  // 0 none
    int32_t w, h, scale;
};
// Finds the source frame (slot source_slot, scale and size w x scale by h x scale) and the
// previous frame (the other kept frame, when it belongs to other_slot and has the same size).
// False when no kept frame matches the source; *prev is 0 when there is no previous frame.
bool framegen_pick_kept_frames(const FramegenKeptFrame kept[2], int32_t source_slot, int32_t other_slot, int32_t w,
                               int32_t h, int32_t scale, uint32_t* source, uint32_t* prev);
