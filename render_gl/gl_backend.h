// The back table's operations (render_gl/ and its tests): the OpenGL work of every slot of
// the renderer interface, run on the thread that holds the GL context.
#pragma once

#include <cstdint>

struct VramImage;

// The dual-raster rule: the software rasteriser draws the operation too (GL not ready, a
// 24-bit display, or HD texture mode or dual raster on).
bool gl_cpu_raster_needed();

// State slots.
void gl_back_init(VramImage* image);
void gl_back_set_scale(int32_t factor);
int32_t gl_back_get_scale();
int32_t gl_back_texture_filter(int32_t mode);
int32_t gl_back_get_texture_filter();
int32_t gl_back_set_semi_transparency(int32_t enabled, int32_t mode);
int32_t gl_back_set_dither(int32_t enabled);
void gl_back_set_mask_bits(int32_t set_mask, int32_t check_mask);
void gl_back_set_texture_window(uint32_t value);
void gl_back_set_modulation_color(int32_t r, int32_t g, int32_t b, int32_t flag);
void gl_back_set_vertex_subpixel(int32_t enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2);
void gl_back_set_vertex_w(int32_t enabled, float w0, float w1, float w2);
int32_t gl_back_set_vertex_depth(int32_t enabled, float z0, float z1, float z2);
void gl_back_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom);
void gl_back_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void gl_back_set_draw_offset(int32_t x, int32_t y);

// Drawing slots (the GL primitive draw core).
void gl_back_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                int32_t colour);
void gl_back_draw_shaded_triangle(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1, int32_t x2,
                                  int32_t y2, int32_t c2);
void gl_back_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                                    int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                                    int32_t clut_y, int32_t texpage);
void gl_back_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t c0, int32_t x1,
                                           int32_t y1, int32_t u1, int32_t v1, int32_t c1, int32_t x2, int32_t y2,
                                           int32_t u2, int32_t v2, int32_t c2, int32_t clut_x, int32_t clut_y,
                                           int32_t texpage, int32_t raw);
void gl_back_draw_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour);
void gl_back_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                                int32_t clut_y, int32_t texpage_bits);
void gl_back_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0,
                                       int32_t u1, int32_t v1, int32_t clut_x, int32_t clut_y, int32_t texpage_bits);
void gl_back_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour);
void gl_back_draw_shaded_line(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1);

// VRAM slots: 0 done, 1 refused by an open render pass.
int32_t gl_back_fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour);
int32_t gl_back_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
int32_t gl_back_poke(int32_t x, int32_t y, uint16_t value);
int32_t gl_back_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
uint16_t gl_back_vram_read(int32_t x, int32_t y);
// A texture-pack hook event of the renderer interface (kinds of gpu/renderer.h), handed to the
// hooks where the drawing happens, against the CPU image in use there.
void gl_back_texture_dump_event(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);
void gl_back_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
int32_t gl_back_render_display(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h);
int32_t gl_back_render_display_hires(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h);

// Render passes (the render-pass side opens and closes them): while one is open, writes
// outside its rectangle are refused. Counters: refused writes (run-wide) and journaled ones.
void gl_pass_set(int32_t open, int32_t x, int32_t y, int32_t w, int32_t h);
bool gl_pass_open();
uint64_t gl_pass_refused_writes();
