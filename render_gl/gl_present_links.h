// Calls from the hr-surface present paths into the window present path (picture rectangle,
// texture draw, bezel, present notes, finish, mask sources, capture size) whose code is being
// written alongside. Each forwards to its neighbour once that lands; until then the bodies in
// gl_present_links.cpp draw with the renderer's present program and answer as an idle
// neighbour would where nothing is drawn. Thread that owns the GL context.
#pragma once

#include <cstdint>

// The picture rectangle {x, y, w, h} in a W x H drawable for the 4:3 base or the display
// aspect (PS1_LUMIVAR_OUTPUT_ASPECT and PS1_LUMIVAR_FILL_SCREEN read at every call).
void present_link_fit_rect(int32_t width, int32_t height, bool use_default_aspect, int32_t rect[4]);
// The same for an explicit aspect.
void present_link_fit_aspect(int32_t width, int32_t height, int32_t num, int32_t den, int32_t rect[4]);
// Draws (sx, sy, sw, sh) of a texture of tex_w x tex_h units into the picture rectangle of
// the bound framebuffer; vram_rows: texture row 0 is the picture's top row (else its bottom
// row, a window copy); gamma: apply the post gamma.
void present_link_draw_texture(uint32_t texture, int32_t tex_w, int32_t tex_h, int32_t sx, int32_t sy, int32_t sw,
                               int32_t sh, bool linear, const int32_t rect[4], int32_t vram_rows, int32_t gamma,
                               int32_t scale);
void present_link_draw_bezel(const int32_t rect[4]);
void present_link_note(int32_t path, int32_t x, int32_t y, int32_t w, int32_t h, const int32_t rect[4]);
// The end of one window present: screenshots, then the hand-off or swap.
void present_link_finish();
void present_link_note_mask_source(uint32_t framebuffer, uint32_t texture, int32_t tex_w, int32_t tex_h, int32_t x,
                                   int32_t y, int32_t w, int32_t h);
void present_link_note_wide_mask_source(uint32_t framebuffer, uint32_t texture, int32_t tex_w, int32_t tex_h,
                                        int32_t x, int32_t y, int32_t w, int32_t h, int32_t margin, int32_t wide);
// The capture size of a w x h source: (w, h) unless high-resolution window mode has a window,
// then the picture rectangle's size when that has fewer pixels.
void present_link_capture_size(int32_t w, int32_t h, bool use_default_aspect, int32_t* out_w, int32_t* out_h);
// The drawing side's own answer whether a stereo pair can be shown now (0: it can).
int32_t present_link_stereo_unavailable();
// The picture rectangle {x, y, w, h} of the last window present (window pixels, top-down);
// false before the first.
bool present_link_last_image_rect(int32_t rect[4]);
// Draws a whole texture (w x h texels) over the bound framebuffer's viewport: flip turns it
// upside down, gamma applies, linear sampling.
bool present_link_draw_linearized(uint32_t texture, int32_t w, int32_t h, int32_t flip, float gamma, int32_t linear);
// The framebuffer the window picture is read from (the present thread's slot while it runs,
// else 0, the back buffer) and its read buffer.
uint32_t present_link_window_read_fbo(uint32_t* read_buffer);
// Presents counted by the window present path.
uint64_t present_link_count();
