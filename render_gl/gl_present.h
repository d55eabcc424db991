// The OpenGL presentation: the picture of every guest frame drawn into the game window through
// OpenGL (the present program's filters, chroma smoothing, scanlines and gamma), the rule that
// places it, the per-present log line and ring, the overlays, the bezel, the swap and its
// interval, and the present thread's settings. Runs on the thread that owns the GL context;
// entry points called from the emulation thread take the context first.
#pragma once

#include "render_gl/gl_present_hr.h"

#include <cstddef>
#include <cstdint>

// The path a present took (the log line and the ring carry it).
enum PresentPath : int32_t {
    k_present_path_vram = 0,     // the display area of the hr surface
    k_present_path_wide = 1,     // a native-wide surface
    k_present_path_cpu = 2,      // a CPU-side picture (`present`)
    k_present_path_blank = 3,    // a black frame
    k_present_path_blended = 4,  // a temporally blended frame
    k_present_path_stereo = 5,   // a stereo pair
};

// A window rectangle in pixels, origin bottom left (the GL viewport of the picture).
struct PresentImageRect {
    int32_t x, y, w, h;
};

// ---- the output rectangle rule ----

// The rectangle of a num:den picture in a W x H drawable, with the two environment texts of the
// rule given (null = unset): an aspect text "16:9" or "21:9" replaces num:den; a fill text
// starting with "1" (or a non-positive num or den) gives the whole drawable.
PresentImageRect present_fit_rect_for(int32_t W, int32_t H, int32_t num, int32_t den, const char* aspect_text,
                                      const char* fill_text);
// The same with PS1_LUMIVAR_OUTPUT_ASPECT and PS1_LUMIVAR_FILL_SCREEN read now.
PresentImageRect present_fit_rect(int32_t W, int32_t H, int32_t num, int32_t den);
// PS1_LUMIVAR_FILL_SCREEN starts with "1" now.
bool present_fill_screen_now();

// ---- entry points ----

// Presents a CPU-side picture: width x height 32-bit pixels, bytes B, G, R, A in memory, rows
// top to bottom, tightly packed. smooth allows filtering (the FMV filter then chooses it);
// use_default_aspect fits it at 4:3 instead of the display aspect; visible_width (0 = all)
// shows only the left columns.
void present(const void* pixels, int32_t width, int32_t height, int32_t smooth, int32_t use_default_aspect,
             int32_t visible_width);
// Presents a black frame.
void present_blank();
// The swap interval now in effect: -2 without a context or when the driver cannot say.
int32_t get_swap_interval();
// Replaces the bezel (width x height bytes R, G, B, A, rows top to bottom; null or an empty
// size clears it): 1 when loaded or cleared, 0 when no texture was made.
int32_t set_bezel(const uint8_t* rgba, int32_t width, int32_t height);
bool bezel_loaded();
// The present-thread wish and its slot count (2..4), read when render-thread mode starts.
void present_thread_configure(int32_t wanted, int32_t slots);
bool present_thread_wanted();
int32_t present_thread_slots_configured();
bool present_thread_active();
// "\"present_thread\":{...}" with the present thread's counters; the snprintf result.
int present_thread_stats_json(char* buffer, int size);
// The performance counter in nanoseconds.
uint64_t present_now_ns();

// ---- shared steps of every present path ----

// The bookkeeping of one present: the log line on a change of path or rectangle, the ring
// record (with the probe's pixels when PSX_GL_PRESENT_PROBE=1), the last image rectangle.
void present_note(int32_t path, int32_t src_x, int32_t src_y, int32_t src_w, int32_t src_h, int32_t x, int32_t y,
                  int32_t w, int32_t h);
// The tail of every present: overlays, screenshots, then the frame-generation capture or the swap.
void present_finish();
// The overlays of a finished W x H window (providers A and B, the rewind strip, the save-state
// menu, the notices and an open dialog), as every present draws them over its picture.
void present_draw_overlays(int32_t W, int32_t H);
// Hands the finished window to the present thread, or swaps it.
void present_swap();
// The bezel stretched over the drawable (nothing when the picture covers it or none is loaded).
void present_draw_bezel(int32_t W, int32_t H, int32_t x, int32_t y, int32_t w, int32_t h);
// One overlay image (BGRA bytes) drawn opaque at (x, y from the top) in w x h, squeezed into the
// part inside the W x H drawable.
void present_draw_overlay_image(const void* pixels, int32_t image_w, int32_t image_h, int32_t w, int32_t h, int32_t x,
                                int32_t y, int32_t W, int32_t H);
// Draws the region (src_x, src_y, src_w, src_h) of a tex_w x tex_h (VRAM units) texture holding
// `scale` texels per unit into the window rectangle (dst_x, dst_y, dst_w, dst_h). vram_rows: row
// 0 is the top VRAM line (else a window copy, row 0 at the bottom).
void present_draw_texture(uint32_t tex, float tex_w, float tex_h, float src_x, float src_y, float src_w, float src_h,
                          int32_t linear, int32_t dst_x, int32_t dst_y, int32_t dst_w, int32_t dst_h, int32_t vram_rows,
                          int32_t apply_gamma, int32_t scale);
// Copies a texture into the bound framebuffer (width x height) with gamma and, when linear, the
// sRGB decoding curve; flip 1 mirrors it vertically. Restores the GL state it touched. 1 when
// drawn, 0 when the program could not be made.
int32_t present_draw_linearized(uint32_t tex, int32_t width, int32_t height, int32_t flip, float gamma, int32_t linear);
// The capture size of a w x h source: the picture rectangle's size in high-resolution window
// mode when that is smaller, else (w, h).
void present_capture_size(int32_t w, int32_t h, int32_t use_default_aspect, int32_t* out_w, int32_t* out_h);

// ---- the presentation ring (the "gl_present_ring" debug command) ----

#pragma pack(push, 4)
struct PresentRingRecord {
    uint32_t frame;
    uint32_t ticks;
    uint8_t path;
    uint8_t window_rgb[3];
    uint16_t gl_error;
    int16_t src_x, src_y, src_w, src_h;
    int16_t img_x, img_y, img_w, img_h;
    uint8_t surface_rgb[3];
    uint8_t surface_probed;
};
#pragma pack(pop)
static_assert(sizeof(PresentRingRecord) == 36, "present ring records are 36 bytes");
constexpr uint64_t k_present_ring_records = 4096;
// Presents recorded so far.
uint64_t pres_total();
// Record n (0-based) while it is still held: 1, else 0.
int32_t pres_get(uint64_t n, PresentRingRecord* out);
// Frames presented with FMV chroma smoothing.
uint64_t fmv_chroma_stats();
// Completed presents (paths 0, 1, 2, 3, 5 and held frames).
uint64_t present_count();

// ---- the hr-surface paths, temporal blending, the held frame and screenshots ----
// (the paths that present the hr surface and their neighbours; `present` and the tail of every
// present call them)

// They live in gl_present_hr.h (present_oversize, present_oversize_wide, set_present_hold,
// present_interp_reset_history, present_keep_window_frame, present_hold_last, gl_present_shot).


// ---- surface operations of presentation ----

// Post-processing's mask sources (postfx_note_mask_source): the depth-stencil buffer and the
// rectangle of it that belong to the presented picture, source 0 for the presented surface and
// source 1 for the 4:3 band of a wide present. Cleared, then recorded only while post-processing
// reads the mask and the framebuffer is one of the renderer's surfaces.
void present_note_mask_source(uint32_t framebuffer, uint32_t texture, float tex_w, float tex_h, float x, float y,
                              float w, float h);
void present_note_wide_mask_source(uint32_t framebuffer, uint32_t texture, float tex_w, float tex_h, float x, float y,
                                   float w, float h, int32_t margin, int32_t wide_width);
// The framebuffer of the wide surface of display id id: 0 without a wide width or such a surface.
uint32_t gl_wide_surface_fbo(int32_t id);
// Copies a rectangle between framebuffers (mask: GL buffer bits), nearest, after the
// high-resolution window queue is flushed; both bindings are released afterwards.
void gl_blit_rect(uint32_t read_fbo, uint32_t draw_fbo, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                  int32_t h, uint32_t mask);
// Reads the VRAM rectangle (x, y, w, h) of a render pass: RGBA bytes at the surface scale from the
// hr surface and the raw 16-bit words from the raw VRAM copy, rows tightly packed. The buffers
// grow as needed (a failed allocation leaves capacity 0 and reads nothing).
void gl_read_pass_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t** rgba, size_t* rgba_capacity,
                       uint16_t** raw, size_t* raw_capacity);
