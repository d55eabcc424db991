// Vertex placement for generated frames: where each vertex of a recorded display list lands on
// screen in an in-between frame, from the camera pose solve's classification. Camera-bound
// vertices are re-projected through the interpolated camera, independently moving vertices are
// interpolated between their two recorded positions, neighbours of moved geometry snap onto
// moved edges or take their primitive's mean motion, and vertices sharing a screen position
// are welded to one offset so that no cracks open. 2D elements without vertex identity are
// matched between two lists and their corners interpolated.
//
// Pure arithmetic on plain records: no GL, no global state. Render thread only in use, but
// nothing here cares which thread calls it. Working tables are allocated per call; a failed
// allocation leaves the step that needed it out.
//
//   float xs[3 * n], ys[3 * n];
//   FramegenViewMargins m;
//   framegen_place_vertices(prims, n, &result, placements, phase, xs, ys, &m);
//   if (other) framegen_match_unkeyed(prims, n, other_prims, other_n, 1 - phase, xs, ys, 24.0f);
#pragma once

#include <cstdint>

#include "present/framegen_pose.h"

// Tolerance in pixels every caller of framegen_match_unkeyed passes.
constexpr float k_framegen_unkeyed_tolerance = 24.0f;

// Per view, how far moved geometry that touched an edge of the view pulled away from that edge
// in pixels (0 or more).
enum : int { k_margin_left = 0, k_margin_top = 1, k_margin_right = 2, k_margin_bottom = 3 };
struct FramegenViewMargins {
    float view[k_framegen_max_views][4];   // indexed by view, then k_margin_*
};

// Writes every vertex's position at `phase` into xs and ys (3 entries per primitive, vertex
// order). `phase` is the generated frame's place between the solve's first list (0) and the
// source list (1); a negative phase counts as 0. At phase >= 1, or when the result is not ok,
// every vertex keeps its own position. `placements` holds 3 entries per primitive.
// Adds to result->clamped (vertices kept off the near limit) and result->guessed (neighbours
// placed from a primitive whose moved vertices disagree). `margins` may be null; when given it
// is cleared and then filled.
void framegen_place_vertices(const FramegenPrim* source, uint32_t count, FramegenSolveResult* result,
                             const VertexPlacement* placements, float phase, float* xs, float* ys,
                             FramegenViewMargins* margins);

// Moves the corners of source primitives without vertex keys toward their counterpart (same
// content and view hash, found in order among at most 8 unkeyed records past the last match)
// in the other list by `phase`, when every corner lies within `tolerance` pixels and at least
// one differs. xs and ys must already hold the source corners. Returns the source count, or 0
// when phase is not strictly between 0 and 1 or either list is missing.
uint32_t framegen_match_unkeyed(const FramegenPrim* source, uint32_t source_count,
                                const FramegenPrim* other, uint32_t other_count, float phase,
                                float* xs, float* ys, float tolerance);

// True when all three vertices of the primitive are independently moving objects of a valid
// view and at least one of them is not where the camera motion alone would have put it in the
// first list (by more than 0.04 x (|z| + 1)).
bool framegen_prim_moves_independently(const FramegenPrim* source, uint32_t count,
                                       const FramegenSolveResult* result,
                                       const VertexPlacement* placements, uint32_t prim_index);
