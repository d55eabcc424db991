// Records that frame generation's modules hand to each other: the primitive records built from
// a recorded display list when its slot closes, and the camera pose solve's result with its
// per-vertex placement entries. The recorder fills `FramegenPrim`, the pose solve fills
// `FramegenSolveResult` and `VertexPlacement`, vertex placement and the reprojection passes
// read them. Plain data only, so that any of them can be built in a test without a GL context.
#pragma once

#include <cstdint>

// One triangle of a recorded list whose drawing area overlaps the displayed rectangle. Screen
// positions and the view rectangle are relative to the display origin; camera-space positions
// are in the geometry coprocessor's units.
struct FramegenPrim {
    int32_t record;          // the triangle's record number in its slot
    uint32_t content_hash;   // non-positional attributes and the drawing area
    uint32_t view_id;        // hash of the drawing area alone: one view per drawing area
    float view_rect[4];      // drawing area left, top, right, bottom
    uint32_t keys[3];        // vertex identity keys, 0 = no identity
    float sx[3];             // screen x of vertex 0, 1, 2 (may be sub-pixel)
    float sy[3];             // screen y of vertex 0, 1, 2
    float cam[9];            // camera-space x, y, z of vertex 0, then 1, then 2
    float h[3];              // projection-plane distance of vertex 0, 1, 2
};
static_assert(sizeof(FramegenPrim) == 112, "FramegenPrim is 112 bytes");

// The camera motion of one view between the solve's first and second list: a unit quaternion
// (w >= 0) and a translation carrying first-list camera space onto second-list camera space.
struct FramegenView {
    uint32_t id;          // the view hash
    uint32_t vertices;    // distinct keyed vertices of the second list in this view
    uint32_t pairs;
    uint32_t inliers;
    int32_t ok;
    float rect[4];        // left, top, right, bottom relative to the display origin
    double q[4];          // rotation quaternion w, x, y, z
    double t[3];          // translation x, y, z
    const char* reason;   // failure reason, or null
};

constexpr int k_framegen_max_views = 4;

struct FramegenSolveResult {
    int32_t ok;
    int32_t exclude_small_views;   // placement zeroes the offsets of small views
    const char* reason;
    uint32_t views;                // 0 to 4
    uint32_t prims;                // primitive records in the second list
    uint32_t place_camera, place_object, place_neighbour, place_unchanged;
    uint32_t clamped;              // vertices placement had to keep off the near limit
    uint32_t guessed;              // neighbours placed from a primitive whose motion disagrees
    FramegenView view[k_framegen_max_views];
};

// How a vertex of the second list moves in an in-between frame.
enum : uint8_t {
    k_place_unchanged = 0,
    k_place_camera = 1,      // moves with the camera
    k_place_object = 2,      // moves independently between its two recorded positions
    k_place_neighbour = 3,   // follows moved geometry next to it
};

// Three per primitive record of the second list.
struct VertexPlacement {
    uint8_t kind;
    int8_t view;       // index into FramegenSolveResult::view, -1 for none
    uint8_t found;     // 1 when the vertex was one of the solve's pairs
    float x, y, z;     // kind 2: the vertex's camera-space position in the first list
};
