// Frame generation by reprojection, the GL passes (render thread, GL context current): the
// identity buffer of a source frame (inverse depth, identity, view per texel at twice the
// native resolution), the warp of the source frame's pixels through the interpolated camera on a
// grid of one cell per native pixel, and the composite that picks per pixel the warped, the
// source or the previous frame's pixel. The arithmetic lives in present/framegen_reproject_plan.h.
//
//   FramegenReprojectInputs in = {...};   // lists, solve, kept frames, flips
//   FramegenReprojectTimes times;
//   if (!framegen_reproject(&in, phase, target_fbo, ox, dx, dy, w, h, scale, &times))
//       ...count a fallback and blit the source frame unchanged...
#pragma once

#include <cstdint>

#include "present/framegen_reproject_plan.h"

// What one pass measured: the identity list's vertex count and the pass times in milliseconds
// (identity buffer, warp plus composite); rebuilt when the identity buffer was drawn anew,
// recreated when its texture was (re)made, after which the next three generation-time samples
// are cold.
struct FramegenReprojectTimes {
    uint32_t zn;
    double identity_ms, warp_ms;
    int32_t rebuilt, recreated;
};

// Builds the identity, warp and composite programs, looks up their uniforms, reads
// PSX_RP_DEBUG and PSX_RP_NOPREV and makes the vertex arrays. True at once when built. False
// when a program failed; the caller then switches the method to redraw.
bool framegen_reproject_build_programs();
// Tests: while refused, building the programs fails as it would on a GL that cannot compile
// them.
void framegen_reproject_refuse_programs_for_tests(bool refuse);
// Deletes the programs, vertex arrays, vertex buffer, identity buffer and the identity list
// (frame generation off, or its method left reprojection).
void framegen_reproject_release();

// The identity buffer holds the frame of this cache key at this native size.
bool framegen_identity_current(int64_t key, int32_t w, int32_t h);
// Renders a built identity list into the identity buffer of a w x h picture (re-made when the
// size changed) and remembers the key. False when the buffer could not be made.
bool framegen_identity_render(const FramegenZList* list, int64_t key, int32_t w, int32_t h,
                              FramegenReprojectTimes* times);

// One generated frame from a source frame whose identity buffer is current: blit, warp,
// composite into the target framebuffer (which has a depth buffer).
struct FramegenReprojectPass {
    uint32_t source_texture;  // the source real frame, w x scale by h x scale
    uint32_t prev_texture;    // the previous real frame of that size, 0 none
    uint32_t target_fbo;
    int32_t x_offset, dest_x, dest_y, w, h, scale;
    float view[4][4];         // per view cx, cy, h, valid
    float rows[12][4];        // per view the rows of (M | t) at the phase
};
// Blit, warp and composite; the GL state it touches is restored. False (state restored) when
// the programs or the identity buffer are missing or the picture is empty.
bool framegen_reproject_draw(const FramegenReprojectPass* pass, FramegenReprojectTimes* times);

// Everything the whole reprojection of one generated frame reads.
struct FramegenReprojectInputs {
    FramegenZSource source;               // the list whose real frame is warped
    FramegenZSource other;                // the other list; complete 0 when there is none
    const FramegenSolveResult* result;    // the camera solve between the two lists
    const VertexPlacement* placements;    // 3 per source primitive
    const uint8_t* moves;                 // 1 per source primitive: moves independently (or null)
    const uint8_t* mask;                  // 1 per source primitive: moved 2D element (or null)
    FramegenKeptFrame kept[2];            // the two real frames held as colour textures
    int32_t source_slot, other_slot;      // list slots of source and other (-1 none)
    uint64_t flips;                       // real frames so far (the identity cache key)
};
// Draws the generated frame at the phase into the target: builds the programs, computes the
// per-view camera data, finds the source and previous frames, rebuilds the identity buffer when
// its key or size changed, then blit, warp and composite. False on any failure (the caller
// counts a reprojection fallback and shows the source frame).
bool framegen_reproject(const FramegenReprojectInputs* in, float phase, uint32_t target_fbo, int32_t x_offset,
                        int32_t dest_x, int32_t dest_y, int32_t w, int32_t h, int32_t scale,
                        FramegenReprojectTimes* times);
