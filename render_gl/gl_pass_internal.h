// What the render-pass files of the OpenGL renderer share (render_gl/ only).
#pragma once

#include <cstdint>

#include "present/render_pass.h"
#include "render_gl/gl_api.h"

struct PassBlendLink;

// Copies (sx, sy, w, h) of one VRAM-sized framebuffer to (dx, dy) of another, pixel for pixel,
// with the scissor off and every colour and stencil bit writable; both bindings end at 0.
void gl_pass_blit(GLuint from, GLuint to, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h,
                  GLbitfield what);

// The diagnostics record the begin in progress fills.
PassBeginDiag* gl_pass_diag_record();
const PassBlendLink* gl_pass_blend_link();
// The blending capture size (0 x 0 without a blender).
void gl_pass_blend_capture_size(int32_t* w, int32_t* h);
void gl_pass_images_install();
void gl_pass_images_release();
void gl_pass_slot_clear(int slot);
// The image just copied after the slot's last one joins the alpha order (larger alphas move
// up one place with their textures).
void gl_pass_slot_insert_image(int slot, uint32_t alpha_q16);
// 0 no pass, 1 in-between, 2 eye, 3 local view.
int gl_pass_view();
void gl_pass_records_reset();

// The renderer's journal (gl_pass_journal.cpp).
void gl_pass_journal_open(int32_t x, int32_t y, int32_t w, int32_t h);
// Copies every entry back into the hr and raw surfaces and the CPU image (newest first) and
// empties the journal.
void gl_pass_journal_restore_all();
uint64_t gl_pass_journal_count();
// Deletes the GL copies and frees the buffers (gl_shutdown).
void gl_pass_journal_release();

// Stereo stages (gl_pass_stereo.cpp): the pass rectangle of the stage being filled, and the
// capture of an eye's picture into it (1 when staged).
void gl_stereo_stage_rect(int32_t x, int32_t y, int32_t w, int32_t h);
int gl_stereo_capture_eye(int eye);
void gl_stereo_release();
// The present path showed the published pair once.
void gl_stereo_note_presented();
