// GPU counters, transfer histories, the shaded-quad capture, the primitive census and the
// GPU-side precision switches. Read by the debug commands; emulation thread only.
#pragma once

#include <cstdint>

// ---- switches ----
void gpu_set_perspective_texturing(bool on);
bool gpu_perspective_texturing();
// Native-wide rescue of oversize polygons from their precise or projected vertices.
void gpu_set_oversize_rescue(bool on);
bool gpu_oversize_rescue();
void gpu_set_projection_correction(bool on);
bool gpu_projection_correction_status(uint64_t* vertices);
// The renderer marks 3D primitives (bloom sources) by their depths: the precision layer follows
// the guest's vertices for their depths even without geometry correction.
void gpu_set_depth_sources(bool on);
bool gpu_depth_sources();

// ---- counters ----
uint64_t gpu_gp0_word_count();
uint32_t gpu_gp0_opcode_count(uint32_t opcode);
void gpu_command_class_counts(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env,
                              uint64_t* copy);
uint64_t gpu_perspective_triangle_count();
void gpu_geometry_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                   uint64_t* no_source, uint64_t* no_depth);
// Command words that had no command and were ignored (GP0 unknown or unimplemented opcodes, GP1
// unknown commands).
void gpu_ignored_command_counts(uint64_t* gp0, uint64_t* gp1);

// ---- CPU-to-VRAM upload history (the first 128 transfers of the run) ----
int gpu_upload_history_count();
bool gpu_upload_history_get(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                            uint32_t* fw0, uint32_t* fw1, uint32_t* words);
bool gpu_upload_history_context(int i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                                uint32_t stack[10]);
bool gpu_upload_history_regs(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);

// ---- VRAM-to-CPU read history (ring of the latest 256) ----
uint64_t gpu_read_history_total();
int gpu_read_history_count();
bool gpu_read_history_get(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                          uint32_t* func, uint32_t* sp, uint32_t* s1, uint32_t* fw0,
                          uint32_t* fw1, uint32_t* reads);
uint32_t gpu_read_history_frame(int i);

// ---- shaded quad capture ----
struct GpuQuadRecord {
    int32_t x[4];
    int32_t y[4];
    uint32_t color[4];  // 24-bit
};
void gpu_quads_capture_arm();
int gpu_quads_capture_take(const GpuQuadRecord** records);

// ---- primitive census ----
bool gpu_census_enable(bool on);
uint64_t gpu_census_count();
int gpu_census_write_csv(uint32_t first_frame, uint32_t last_frame, const char* path);

// ---- drawing state and VRAM peeks ----
struct GpuDrawState {
    int32_t left, top, right, bottom, offset_x, offset_y;
};
void gpu_get_draw_state(GpuDrawState* out);
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);

// ---- the per-frame GP0 packet ring (not part of this build: always empty) ----
uint64_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
uint32_t gpu_gp0_ring_max_words();
int gpu_gp0_ring_frame(uint32_t frame, void* out, int max);
void gpu_gp0_ring_frames(uint32_t* oldest, uint32_t* newest);
void gpu_gp0_ring_freeze(bool on);
