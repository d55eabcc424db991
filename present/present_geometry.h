// Geometry of the software presentation: the display aspect that follows the window, the
// logical size of the 2D renderer, and where a picture lands in the logical space or in the
// output pixels (aspect fit, fill, short pictures). Pure functions.
#pragma once

#include <cstdint>

struct PresentRect {
    int x, y, w, h;
};

// Pictures of fewer lines than this (a 4:3-framed picture of 1..239 lines) keep their line
// scale instead of being stretched to the full height, on the logical and the aspect-fit path
// alike.
constexpr int k_present_short_picture_lines = 240;

// The display aspect for a window of w x h when the aspect follows the window: 4:3 unless the
// window is wider; then the configured maximum (max_w:max_h, valid when both are positive)
// when the window is at least that wide, else the window's own ratio reduced. False (nothing
// written) when a size is not positive.
bool present_aspect_for_window(int w, int h, int max_w, int max_h, int* num, int* den);

// Logical width of the 2D renderer for an aspect and an internal scale (height = scale x 480).
int present_logical_width(int num, int den, int scale);

// The destination in logical coordinates: L x 640 wide for a 4:3-framed picture, else the
// logical width; L x 480 high, centred horizontally; a short 4:3-framed picture keeps its line
// scale, centred vertically.
PresentRect present_logical_dest(bool framed43, int lines, int line_factor, int logical_width);

// The destination in output pixels: the whole output with `fill`, else the largest rectangle
// of aspect num:den centred in the output; a short 4:3-framed picture keeps its line scale
// within it (not with `fill`). Sizes not positive give an empty rectangle.
PresentRect present_aspect_fit_dest(int out_w, int out_h, int num, int den, bool fill, bool framed43, int lines);

// The aspect named by PS1_LUMIVAR_OUTPUT_ASPECT ("16:9", "21:9"): true with the ratio.
bool present_output_aspect_override(const char* text, int* num, int* den);

// The CPU route's pixel factor: 1 in the 1x modes, on OpenGL or for a 24-bit picture; else the
// scale the backend actually renders at (1 when below 2). The configured scale may differ
// from it (a backend that refused or clamped the request), and the converted rows are sized
// by the backend's.
int present_pixel_factor(bool one_x_mode, bool opengl, bool depth24, int backend_scale);
// The present buffer's scale: max(backend scale, configured scale) clamped to 1..4.
int present_buffer_scale(int backend_scale, int configured_scale);
