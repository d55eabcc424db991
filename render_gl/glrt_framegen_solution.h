// The camera solution of the frame-generation cycle (render thread): the pose solve's result
// over the two newest display lists and the placement of every vertex of its base list (the
// list given second to the solve, the one the generated frames redraw). The replay moves a
// list's vertices only while this solution covers that list as it is now; a list slot that
// closed again since the solve is no longer covered. No GL.
#pragma once

#include <cstdint>

#include "present/framegen_pose.h"

struct DisplayList;

struct FramegenSolution {
    int32_t base;                 // list slot the placements describe, -1 none
    uint32_t base_serial;         // the closing of that slot they were made for
    uint32_t count;               // primitives of the base list at the solve
    int32_t base_is_older;        // the base list is the older of the two lists
    FramegenSolveResult result;
    VertexPlacement* placements;  // 3 per primitive of the larger list
    uint32_t placement_capacity;  // in primitives
    float* motion_x;              // the planning's motion check: 3 positions per primitive of the
    float* motion_y;              // base list
    uint32_t motion_capacity;     // in primitives
};
extern FramegenSolution g_fg_solution;

// The solution's placements describe this list (same slot, same closing, same primitives).
bool framegen_solution_covers(const DisplayList* list);
// Room for the placements of `prims` primitives (grown through the recorder's allocator, never
// shrunk); false when the memory cannot be had (the solution is then forgotten).
bool framegen_solution_reserve(uint32_t prims);
// Room for the motion check over `prims` primitives (grown, never shrunk); false when the
// memory cannot be had.
bool framegen_solution_reserve_motion(uint32_t prims);
// Makes the solution describe the list (its slot, closing and primitive count).
void framegen_solution_bind(int32_t slot);
// No list is covered any more.
void framegen_solution_forget();
// Frees the placement and motion buffers (tests, shutdown).
void framegen_solution_free();

// The moved-unkeyed mask of the reprojection method: one byte per primitive of a list, 1 for a
// small 2D element that moved against the other list of the cycle. Made at planning for the
// list the generated pictures warp, and valid while that list slot keeps the same closing.
// Makes the mask of `list` against `other` (null: nothing moved); false when the memory
// cannot be had (the mask then covers no list).
bool framegen_moved_mask_make(const DisplayList* list, const DisplayList* other);
// 1 the primitive is a moved 2D element, 0 it is not, -1 when the mask does not cover the list
// (the replay's moved_2d neighbour).
int32_t framegen_moved_2d(const DisplayList* list, int32_t prim);
// The mask of the covered list (null when none).
const uint8_t* framegen_moved_mask(const DisplayList* list);
