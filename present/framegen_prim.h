// One recorded triangle of a frame-generation display list, as the frame-slot step builds it
// when a slot closes: its place in the list, its content and view hashes, and per vertex the
// identity key, the screen position relative to the display origin, the camera-space position
// the geometry coprocessor computed and the projection-plane distance. The camera solve, vertex
// placement and the reprojection passes read these records; nothing here owns them.
#pragma once

#include <cstdint>

struct FramegenPrim {
    int32_t record;         // the triangle's record number in its slot
    uint32_t content_hash;  // triangle content hash seeded over the drawing area
    uint32_t view_id;       // hash of the drawing area (one view per distinct area)
    float view_rect[4];     // drawing area left, top, right, bottom relative to the display origin
    uint32_t keys[3];       // vertex identity keys, 0 = no identity (2D element)
    float screen_x[3];      // vertex x relative to the display origin
    float screen_y[3];      // vertex y, likewise
    float camera[9];        // camera-space x, y, z of vertex 0, then 1, then 2
    float h[3];             // projection-plane distance per vertex
};
static_assert(sizeof(FramegenPrim) == 112, "FramegenPrim is 112 bytes");

// A triangle none of whose vertices has an identity key (a 2D element).
inline bool framegen_prim_unkeyed(const FramegenPrim& p) { return p.keys[0] == 0 && p.keys[1] == 0 && p.keys[2] == 0; }
