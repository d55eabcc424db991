// The presenter's state and helpers that the present paths share (render_gl/ and its tests
// only). Everything here belongs to the thread that owns the GL context.
#pragma once

#include <cstdint>

#include "render_gl/gl_api.h"
#include "render_gl/gl_present.h"

struct GlPresenter {
    int32_t last_path;        // -1 at start and after a forced redraw
    int32_t forced_presents;  // presents that may not be skipped
    uint64_t present_count;
    GLuint image_texture;     // the CPU picture of `present`
    int32_t image_w, image_h; // its last full upload
    GLuint bezel_texture;
    GLuint overlay_texture;
    int32_t overlay_w, overlay_h;
    GLuint linear_program;    // made on first use by present_draw_linearized
    GLint linear_tex, linear_gamma, linear_linear, linear_uv_rect;
    int32_t log_path, log_x, log_y, log_w, log_h;
    PresentImageRect last_image_rect;
    bool native_surface, native_surface_pending;
    double native_distance_m, native_width_m, native_units_per_m;
    GLuint real_frame_texture, real_frame_fbo;  // the frame-generation capture
    int32_t real_frame_w, real_frame_h;
    bool real_frame_captured;
    uint64_t swaps;
    uint64_t swap_ns_total;
    double swap_seconds;      // smoothed
    uint64_t last_swap_ticks; // performance-counter ticks of the last measured swap
    uint64_t chroma_frames;
};
extern GlPresenter g_glp;

// Back to the state of a fresh start (gl_shutdown, after deleting the textures).
void gl_present_forget();
// Deletes the presenter's textures and framebuffers (with the context).
void gl_present_release();
// A setting changed that forces full redraws: last_path -1, two forced presents.
void gl_present_force_redraw();
// Takes the context for an entry point (render-thread mode) and makes it current: false without
// a GL context.
bool gl_present_take(const char* reason);
// The drawable size of the window in pixels (0 x 0 without a window).
void gl_present_drawable(int32_t* W, int32_t* H);
// The present program with every uniform set for a plain opaque copy of (0, 0)-(1, 1): u_tex 0,
// u_gamma 1, u_sharp 0, u_scanline 0, u_chroma 0. Leaves the program bound.
void gl_present_use_plain();
// Makes the present program current, the one with the sampling filters, chroma smoothing,
// scanlines and gamma when `filters` is set, else the plain copy; its uniform locations.
const GlPresentUniforms& gl_present_use(bool filters);
// Draws the full-screen triangle with the bound program, then unbinds the array and program.
void gl_present_draw_triangle();
// Sets a uniform when its location is valid.
void gl_present_set_i(GLint location, int32_t v);
void gl_present_set_f(GLint location, float v);
void gl_present_set_2f(GLint location, float a, float b);
void gl_present_set_4f(GLint location, float a, float b, float c, float d);
// The frame-generation replay asks for a capture of the finished window instead of a swap (no
// frame generation in this build: false).
bool gl_present_capture_wanted();
