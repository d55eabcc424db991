// Showing a generated frame: the finished picture of a generation target (or a wide surface)
// put into the window by the present path's output rectangle rule, with post-processing.
// Render thread, GL context current.
#pragma once

#include <cstdint>

#include "render_gl/gl_present.h"

// The window rectangle of a generated picture in a W x H drawable. A wide picture, or a normal
// one whose port-aspect flag is 0, keeps the configured num:den; a normal picture with the flag
// set is 4:3. Either way an aspect text of exactly "16:9" or "21:9" replaces it, and a fill
// text starting with "1" (or a non-positive term) gives the whole drawable.
PresentImageRect framegen_generated_rect(int32_t W, int32_t H, int32_t wide, int32_t port_aspect, int32_t num,
                                         int32_t den, const char* aspect_text, const char* fill_text);

// Draws the region (src_x, src_y, src_w, src_h), in native pixels, of a texture of
// tex_w x tex_h native pixels at `scale` texels each (row 0 the picture's top) into the window:
// black first when the picture does not cover it, then the picture with the linear flag, then
// post-processing over the picture when it has work. The environment texts are read now. False
// without a drawable or the present program.
bool framegen_present_generated(uint32_t texture, int32_t tex_w, int32_t tex_h, int32_t src_x, int32_t src_y,
                                int32_t src_w, int32_t src_h, int32_t scale, int32_t wide, int32_t linear,
                                int32_t port_aspect);
