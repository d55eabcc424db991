// The emulated GPU: the GP0 and GP1 ports, GPUSTAT and GPUREAD, VRAM, the display registers and
// the visible picture, and VBlank delivery to the host. Emulation thread only.
#pragma once

#include <cstdint>

#include "geometry/display_area.h"
#include "gpu/renderer.h"

// ---- GP0 intake and command execution ----
void gpu_write_gp0(uint32_t word);
// count GP0 words of a list packet in RAM order, the first from source (the address that
// gpu_set_gp0_source would name for each): the same as a gpu_set_gp0_source and a
// gpu_write_gp0 per word.
void gpu_write_gp0_block(uint32_t source, const uint32_t* words, uint32_t count);
// Guest address of the next GP0 word (0x1F801810 for port writes, the RAM address for DMA,
// 0xFFFFFFFF when unknown).
void gpu_set_gp0_source(uint32_t address);
// Words of the command with this opcode (command word included); -1 polyline, 0 unknown.
// Only the low 8 bits of the opcode count.
int gpu_gp0_command_length(uint32_t opcode);
// Runs the complete command in the command buffer (counts, then the command switch).
void gpu_execute_gp0();
// The command switch for the opcode of the command in the buffer.
void gpu_execute_draw(uint32_t opcode);
// Vertex word to (x, y), both sign-extended from 11 bits.
void gpu_decode_vertex(uint32_t word, int32_t* x, int32_t* y);
// True once the current frame drew a Gouraud polygon (30h-3Fh).
bool gpu_frame_has_shaded_polygon();
// Polygons reaching more than 24 pixels beyond the picture's sides: the last frame with four
// or more, the frame at which two consecutive frames had them, and the previous frame's count.
void gpu_offscreen_status(int64_t* reached_frame, int64_t* consecutive_frame,
                          uint32_t* previous_count);
// A 24-bit command colour to the 15-bit VRAM colour.
inline uint16_t gpu_color_to_15(uint32_t c) {
    return uint16_t(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}

// ---- environment and GP1 ----
void gpu_set_draw_mode();
void gpu_set_draw_area_top_left();
void gpu_set_draw_area_bottom_right();
void gpu_set_draw_offset();
void gpu_write_gp1(uint32_t word);
// Up to four recent display start columns, oldest first; returns the count.
int gpu_recent_display_starts(uint32_t out[4]);
bool gpu_is_recent_display_start(uint32_t column);

// ---- VRAM ----
VramImage* gpu_vram();
uint16_t* gpu_vram_image();
uint32_t gpu_vram_bytes();
// Ends the running CPU-to-VRAM transfer: hands the finished rectangle to the backend.
void gpu_finish_vram_write();

// ---- reset, status, data, video standard ----
void gpu_power_on();
void gpu_reset(int clear_vram);
void gpu_set_pal(int pal);
uint32_t gpu_read_status();
uint32_t gpu_read_data();
void gpu_get_display_ranges(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2,
                            uint32_t* hres1, uint32_t* hres2);
bool gpu_display_is_24bit();
// Number of VBlanks faked by the GPUSTAT poll switch.
uint64_t gpu_pollhack_raise_count();
// PSX_POLLHACK_VBLANK is read once, at the first GPUSTAT read that needs it; this makes the next
// such read take it again (start-up after changing the environment, tests).
void gpu_reload_pollhack_switch();

// ---- the visible picture ----
void ws_display_area(DisplayArea* area);
uint32_t gpu_rgb24_valid_width(uint32_t x, uint32_t width);
void gpu_rgb24_extent_reset();
bool gpu_consume_mode_change_frame();
void gpu_clear_mode_change_frames();
void display_pixel_rgb(const VramImage* vram, const DisplayArea* area, int32_t x, int32_t y,
                       uint8_t* r, uint8_t* g, uint8_t* b);
void gpu_display_pixel(const DisplayArea* area, int32_t x, int32_t y, uint8_t* r, uint8_t* g,
                       uint8_t* b);
uint32_t gpu_display_pixel_argb(const DisplayArea* area, int32_t x, int32_t y);
void gpu_vram24_row_to_argb(const DisplayArea* area, int32_t row, uint32_t* out, int32_t count);

// ---- VBlank and host callback ----
typedef void (*HostVBlankCallback)();
void gpu_set_host_vblank_callback(HostVBlankCallback callback);
void gpu_vblank();
void gpu_deliver_host_vblank();
void vblank_mark_pending();
uint8_t vblank_pending();
void vblank_clear_pending();
void vblank_clear_running();
bool gpu_vertical_split_active();
void gpu_vertical_split_status(bool* active, uint8_t* left_age, uint8_t* right_age);
// Published vertical drawing-offset statistics of the last field that had any.
void gpu_draw_offset_stats(int32_t* min, int32_t* max, int32_t* count);
