// The generation cycle's picture around the redraw (render thread): wide presents (opcode 32)
// next to normal ones, the wide surface a wide list draws into during a generated picture, the
// strips of each view that the moved primitives left uncovered (filled from the newer guest
// picture), and showing a generated picture with the overlays every present draws. No GL
// header: GL names are plain 32-bit values.
#pragma once

#include <cstdint>

#include "present/framegen_place.h"
#include "present/framegen_pose.h"

struct DisplayList;

// ---- present records ----

// Argument words a present record carries: 6 for opcode 31 (x, y, w, h, linear, port aspect),
// 4 for opcode 32 (id, y, h, linear); 0 for anything else.
int32_t framegen_present_words(int32_t opcode);
// The present step of the recording for either present opcode: remembers the displayed
// rectangle (the present key), closes the list drawing into it and stores the wide flag and the
// two present values of the newer list (31: linear and port aspect; 32: linear and 0).
void glrt_framegen_present_op(int32_t opcode, const int32_t* args, int32_t words);

// ---- the wide surface during a generated picture ----

// A wide list can be drawn: the native-wide width is at least 1 and the list's, and a wide
// surface carries the list's display x as its id. Always true for a normal list.
bool framegen_wide_ready(const DisplayList* list);
// While a generated picture of a wide list is drawn the wide surface of its display stands for
// the wide generation target (its framebuffer, texture and renderbuffer swapped in), so that
// the replay's mirrored drawing, wide clears and side fills land in the target.
struct FramegenWideSwap {
    int32_t slot;     // the wide surface slot swapped, -1 none
    uint32_t target;  // the framebuffer the replay's wide select maps to (0 none)
};
// Seeds the wide target with the rows [first, first + rows) of the newer picture's wide surface
// (the 4:3 part is seeded by the caller) and swaps it in; nothing for a normal list.
FramegenWideSwap framegen_wide_begin(const DisplayList* list, int32_t first, int32_t rows);
// Where a list's guest picture lies: a normal list in the hr surface from its display x, its
// display width wide; a wide list in the wide surface carrying its display x as id, from column 0,
// the native-wide width wide. False when a wide list has no such surface.
struct FramegenPictureSource {
    uint32_t fbo;
    int32_t x, w;  // first column and width, native pixels
};
bool framegen_picture_source(const DisplayList* list, FramegenPictureSource* out);
// Refreshes the target's centre band from the generated 4:3 picture when no wide frame is drawn
// (the present path's rule) and swaps the wide surface back.
void framegen_wide_end(const FramegenWideSwap* swap, int32_t id);

// ---- uncovered view edges ----

// One native-pixel rectangle of the target to copy from the newer picture.
struct FramegenFillStrip {
    int32_t x, y, w, h;
};
// The strips of one view (pure): the view rectangle rect (left, top, right, bottom relative to
// the display) covers the columns floor(left) + column_offset .. ceil(right) + column_offset + 1
// clamped to [0, target_w), and the rows trunc(top) + display_y .. trunc(bottom) + display_y + 1
// clamped to [row_first, row_end); an empty rectangle gives none. Each extent above 0 (first
// columns, first rows, last columns, last rows, as the placement's margins) becomes
// ceil(extent) + 1 pixels capped at the rectangle's width or height: the first or last columns
// over the full height, the first or last rows over the full width. Returns the strip count.
int32_t framegen_view_strips(const float rect[4], const float extent[4], int32_t column_offset, int32_t target_w,
                             int32_t display_y, int32_t row_first, int32_t row_end, FramegenFillStrip out[4]);
// Copies every view's strips from the newer picture (source framebuffer, rows shifted by
// source_row_shift) into the target framebuffer, nearest, at `scale`. Returns the strips copied.
int32_t framegen_fill_uncovered(const FramegenSolveResult* result, const FramegenViewMargins* margins,
                                int32_t column_offset, int32_t target_w, int32_t display_y, int32_t row_first,
                                int32_t row_end, uint32_t source, uint32_t target, int32_t source_row_shift,
                                int32_t scale);
// The cycle's fill after the redraw: the solution's views of the drawn list, its margins from the
// replay, the newer picture as the source (the hr surface, or the wide surface of a wide list)
// and the generation target (the 4:3 one, or the wide one).
int32_t framegen_fill_generated_edges(const DisplayList* drawn, const DisplayList* newer);

// ---- showing ----

// Puts the generation target of the held present (opcode 31 or 32 with its words) into the
// window with the overlays of a present over it; false when nothing could be drawn. The caller
// swaps.
bool framegen_show_generated(int32_t opcode, const int32_t* held);
