// State and helpers shared by the files of the GPU core (not for other folders).
#pragma once

#include <cstdint>

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

// The live register block (gpu_state.cpp) and VRAM (gpu_status.cpp).
extern GpuRegisters g_regs;
extern VramImage g_vram;

// gpu_decode_vertex with the answer of gpu_vertex_is_wide() already taken: the loops over a
// command's vertices ask once (nothing they do between the vertices changes the answer).
inline void gpu_decode_vertex_as(uint32_t word, bool wide, int32_t* x, int32_t* y) {
    *x = wide ? int32_t(int16_t(word & 0xFFFF)) : int32_t(word << 21) >> 21;
    *y = int32_t((word >> 16) << 21) >> 21;
}

// Per-field tracking kept by the VBlank handler and the environment commands (gpu_vblank.cpp).
struct GpuFieldTracking {
    int32_t doff_field_min, doff_field_max, doff_field_cnt;  // field in progress
    int32_t doff_min, doff_max, doff_cnt;                    // last field that had any
    uint8_t split_left_seen, split_right_seen;
    uint16_t split_width, split_height;
    uint16_t split_prev_width, split_prev_height;
    uint8_t split_left_age, split_right_age;
};
extern GpuFieldTracking g_field;
extern uint32_t g_gpustat_poll_count;

// gp0_intake.cpp: a command word without a command is dropped; the first of each kind is logged
// and every one goes to the event ring.
enum GpuIgnoredKind { k_ignored_gp0_unknown, k_ignored_gp0_unimplemented, k_ignored_gp1_unknown };
void gpu_ignore_command(GpuIgnoredKind kind, uint32_t command, uint32_t word);
void gpu_intake_reset();
void gpu_offscreen_reset();  // per-frame draw-path tracking, reset with the GPU

// gpu_diag.cpp: counters and histories written by the command handlers.
void gpu_diag_count_gp0_word();
void gpu_diag_count_opcode(uint32_t opcode);
void gpu_diag_count_class(uint32_t opcode);
void gpu_diag_count_render();
void gpu_diag_count_ignored(bool gp1);
// Perspective-weight outcomes (gpu_geometry_correction_stats).
enum GpuPerspectiveCount { k_persp_attempt, k_persp_armed, k_persp_no_correction, k_persp_no_source, k_persp_no_depth };
void gpu_diag_count_perspective(GpuPerspectiveCount what);
void gpu_diag_upload_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_diag_upload_word(uint32_t word);
void gpu_diag_read_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_diag_read_word(uint32_t word, bool ended);
void gpu_diag_quad_capture(const int32_t* x, const int32_t* y, const uint32_t* colors);
void gpu_diag_census(uint32_t opcode, int32_t xmin, int32_t xmax);

// vram_transfer.cpp
void gpu_cmd_fill();
void gpu_cmd_copy();
void gpu_cmd_upload_start();
void gpu_cmd_read_start();
void gpu_stream_word(uint32_t word);
void gpu_transfer_reset();

// gp0_polygon.cpp / gp0_line_rect.cpp
void gpu_draw_polygon(uint32_t opcode);
void gpu_draw_line_cmd(uint32_t opcode);
void gpu_draw_rect_cmd(uint32_t opcode);
// The size test of one triangle on its raw coordinates: true when it is too large to draw.
// word_index: the command buffer indices of its three vertex words, for the native-wide
// rescue of triangles whose vertices were clamped (null: no rescue).
bool gpu_prim_oversize(const int32_t* x, const int32_t* y, const int* word_index = nullptr);
// gpu_precise.cpp: whether an oversize triangle is drawn all the same, its clamped vertices
// then getting their precise positions (native wide, the rescue switch on, OpenGL, every
// vertex's precise shadow known and agreeing with its integer position).
bool gpu_oversize_rescued(const int32_t* x, const int32_t* y, const int* word_index);
bool gpu_prim_outside_draw_area(const int32_t* x, const int32_t* y, int n);
bool gpu_quad_is_axis_rect(const int32_t* x, const int32_t* y);
void gpu_prim_x_extent(uint32_t opcode, int32_t* xmin, int32_t* xmax);

// gp1.cpp
void gpu_gp1_reset_state();  // split-screen detection state, cleared by a GPU reset
void gpu_split_screen_test();

// gpu_vblank.cpp
void gpu_field_reset();
void gpu_field_note_offset(int32_t offset_y);

// Precise-vertex steps of drawn polygons (gpu_precise.cpp).
bool gpu_draw_projected_oversize(uint32_t opcode);
void gpu_set_precise_vertices(int i0, int i1, int i2, const int32_t* x, const int32_t* y);
void gpu_set_perspective_weights(int i0, int i1, int i2);
