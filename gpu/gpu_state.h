// The GPU register block: all GPU state that survives between commands, and its
// 288-byte little-endian serialised form (save-state chunk 7, render-pass checkpoints, hashes).
#pragma once

#include <cstddef>
#include <cstdint>

// In memory the fields are plain members; the serialised layout (fixed widths, no padding,
// the 32-bit polyline vertex fields at unaligned offsets 226 and 230) is written by
// gpu_state_visit in member order, but for the rectangle flips, which share the word of
// texture_disable (see there).
struct GpuRegisters {
    uint32_t texpage_x;             // E1h bits 0-3, units of 64 pixels
    uint32_t texpage_y;             // E1h bit 4, units of 256 lines
    uint32_t semi_transparency;     // E1h bits 5-6
    uint32_t texpage_colors;        // E1h bits 7-8: 0 4-bit, 1 8-bit, 2 15-bit
    uint32_t dither_enabled;        // E1h bit 9
    uint32_t draw_to_display;       // E1h bit 10
    // E1h bit 11 (0..1). The serialised word at offset 24 holds E1h bits 11-13 as its bits
    // 0-2: this bit, then rect_flip_x and rect_flip_y, so that the block keeps its size and
    // blocks written before the flips load unflipped.
    uint32_t texture_disable;
    uint32_t rect_flip_x;           // E1h bit 12: rectangles mirrored in x (0..1)
    uint32_t rect_flip_y;           // E1h bit 13: rectangles mirrored in y (0..1)
    uint32_t texture_window_value;  // E2h bits 0-19
    uint32_t set_mask_bit;          // E6h bit 0
    uint32_t check_mask_bit;        // E6h bit 1
    uint32_t interlace_field;       // GPUSTAT bit 13
    uint32_t reverse_flag;          // GP1(08h) bit 7
    int32_t draw_area_left;         // E3h, inclusive
    int32_t draw_area_top;
    int32_t draw_area_right;        // E4h, inclusive
    int32_t draw_area_bottom;
    int32_t draw_offset_x;          // E5h, signed 11 bits
    int32_t draw_offset_y;
    uint32_t hres1;                 // GP1(08h) bits 0-1
    uint32_t hres2;                 // GP1(08h) bit 6 (368-pixel mode)
    uint32_t vres;                  // GP1(08h) bit 2 (480 lines)
    uint32_t video_mode;            // GP1(08h) bit 3: 0 NTSC, 1 PAL
    uint32_t display_depth;         // GP1(08h) bit 4: 1 = 24-bit
    uint32_t vertical_interlace;    // GP1(08h) bit 5
    uint32_t display_disabled;      // GP1(03h) bit 0
    uint32_t irq1_flag;             // GPU interrupt request: GP0 1Fh sets, GP1(02h) clears
    uint32_t dma_direction;         // GP1(04h), 0..3
    uint32_t lcf;                   // GPUSTAT bit 31, toggled every VBlank
    uint32_t display_area_x;        // GP1(05h)
    uint32_t display_area_y;
    uint32_t h_display_x1;          // GP1(06h) bits 0-11
    uint32_t h_display_x2;          // GP1(06h) bits 12-23
    uint32_t v_display_y1;          // GP1(07h) bits 0-9
    uint32_t v_display_y2;          // GP1(07h) bits 10-19
    uint32_t gpuread_latch;         // last GPUREAD word
    uint32_t gp0_state;             // 0 idle, 1 collecting, 2 pixel stream, 3/4 polylines
    uint32_t gp0_cmd_buf[16];       // the command being collected; word 0 is the command word
    uint32_t gp0_words_collected;
    uint32_t gp0_words_needed;
    uint32_t gp0_next_source_addr;  // guest address of the next GP0 word (0xFFFFFFFF none)
    uint32_t gp0_cmd_source_addr;   // guest address of the current command's first word
    uint16_t polyline_color;        // 15-bit
    int32_t polyline_prev_x;        // draw offset applied
    int32_t polyline_prev_y;
    uint16_t polyline_prev_c;       // 15-bit
    uint32_t polyline_semi_trans;
    uint32_t polyline_has_prev;     // polyline vertex state 0..3
    uint16_t vram_write_x;
    uint16_t vram_write_y;
    uint16_t vram_write_w;
    uint16_t vram_write_h;
    uint16_t vram_write_col;
    uint16_t vram_write_row;
    uint32_t vram_write_remaining;  // 32-bit words still expected
    uint32_t vram_read_active;
    uint16_t vram_read_x;
    uint16_t vram_read_y;
    uint16_t vram_read_w;
    uint16_t vram_read_h;
    uint16_t vram_read_col;
    uint16_t vram_read_row;
    uint32_t rgb24_extent;              // right edge of 24-bit movie data uploaded; 0 none
    uint32_t rgb24_mode_change_frames;  // frames to skip after a 24-bit mode change
    uint32_t last_v_display_height;     // last vertical range height
};

constexpr uint32_t k_gpu_state_bytes = 288;

// The live register block (the emulation thread owns it).
GpuRegisters* gpu_regs();

uint32_t gpu_state_size();
// Writes the 288 bytes; the buffer holds at least gpu_state_size() bytes.
void gpu_state_save(uint8_t* buffer);
// Whether a saved block may be applied: 288 bytes, every field within the range its register
// or the intake gives it (intake state and buffer counts, transfer rectangles and cursors,
// texture page, drawing area and offset, display ranges, polyline vertex). Changes nothing;
// a refusal names the field in why (when given).
bool gpu_state_check(const uint8_t* buffer, size_t size, char* why = nullptr, size_t why_size = 0);
// Applies a saved block that passes gpu_state_check; refuses any other (false, nothing changed).
bool gpu_state_load(const uint8_t* buffer, size_t size);
// Serialiser: with a null buffer measures (288); else writes into [buffer, buffer + capacity)
// and returns the bytes written, or 0 when the buffer is too small.
uint32_t gpu_state_visit(uint8_t* buffer, uint32_t capacity);
// Reads a block into the record; false when the buffer ends before a field (the fields read so
// far stay assigned).
bool gpu_state_read(GpuRegisters* regs, const uint8_t* buffer, uint32_t size);
bool gpu_state_write(uint8_t* buffer);
uint32_t gpu_state_measure();
// Render-pass checkpoint of the registers and the per-field GPU tracking; rollback restores it
// once and re-sends the drawing state to the backend.
bool gpu_checkpoint();
void gpu_rollback();
// FNV-1a 64 over the serialised block, mixed with the GPUSTAT poll count.
uint64_t gpu_state_hash();
// " key value" text of every dumped field (hex), ending in a newline.
void gpu_state_dump_text(char* buffer, size_t length);
