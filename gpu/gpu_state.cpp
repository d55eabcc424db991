// The GPU register block: serialisation, validated load, render-pass checkpoint, hash and text
// dump.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "geometry/widescreen.h"
#include "gpu/gpu_internal.h"
#include "gpu/dma_prescan.h"
#include "gpu/ws_draw.h"
#include "core/state_check.h"
#include "core/vblank.h"

// Holds the live GPU registers and converts them to and from a fixed byte layout. One field walk,
// for_each_field, drives writing, reading, measuring and the text dump, so its order and widths
// define the format. A load parses the bytes into a local copy, range-checks them, replaces the
// live registers and then tells the renderer, video timing and widescreen code. A checkpoint keeps
// one serialised copy plus tracking values from outside the block, and the next rollback uses it
// up. The hash runs over the same bytes as a save.
GpuRegisters g_regs;

namespace {
// Checkpoint store: the serialised block plus the per-field tracking it does not hold.
struct GpuCheckpoint {
    // Larger than the 288 bytes now written; serialise gets this size as its capacity and returns
    // 0 if the fields outgrow it.
    uint8_t block[512];
    uint32_t size;  // 0 = no checkpoint
    uint32_t poll_count;
    int32_t doff_field_min, doff_field_max, doff_field_cnt;
    uint8_t split_left_seen, split_right_seen;
    uint16_t split_width, split_height;
};
// Static storage starts zeroed, so size is 0 and a rollback before the first checkpoint does
// nothing.
GpuCheckpoint g_checkpoint;

// The serialised word of E1h bits 11-13: texture disable in bit 0, the rectangle flips in bits
// 1 and 2. Reading it back keeps any bit above the three in texture_disable, so that the
// block check refuses a word the GPU never writes.
uint32_t pack_draw_mode_high(const GpuRegisters& r) {
    // Example: texture_disable 1, rect_flip_x 0 and rect_flip_y 1 give 1 | 0 | 4 = 5.
    return r.texture_disable | (r.rect_flip_x & 1) << 1 | (r.rect_flip_y & 1) << 2;
}
void unpack_draw_mode_high(GpuRegisters& r, uint32_t word) {
    // The mask clears only bits 1 and 2. Word 5 gives texture_disable 1 and rect_flip_y 1, while
    // word 8 leaves texture_disable at 8, which the 0..1 range in check_block rejects.
    r.texture_disable = word & ~uint32_t(6);
    r.rect_flip_x = (word >> 1) & 1;
    r.rect_flip_y = (word >> 2) & 1;
}

// Calls f(key, pointer, width) for every field in serialised order. The command buffer comes as
// sixteen fields with a null key; the word of E1h bits 11-13 comes as one field.
template <class R, class F>
void for_each_field(R& r, F&& f) {
    // Callers advance by the width given here, so inserting, removing, reordering or resizing a
    // call moves every later offset and changes what existing blocks mean. The first six words
    // fill offsets 0 to 23, which puts the combined E1h word at 24.
    f("texpage_x", &r.texpage_x, 4);
    f("texpage_y", &r.texpage_y, 4);
    f("semi_transparency", &r.semi_transparency, 4);
    f("texpage_colors", &r.texpage_colors, 4);
    f("dither_enabled", &r.dither_enabled, 4);
    f("draw_to_display", &r.draw_to_display, 4);
    uint32_t draw_mode_high = pack_draw_mode_high(r);
    // The visitor gets a local word instead of a member, because three members share this slot. A
    // reader changes the local, and the unpacking below carries the change into the record.
    f("texture_disable", &draw_mode_high, 4);
    // Left out for a const record, which cannot be assigned. With a mutable record it runs on
    // every walk, even when the visitor only looks or has already stopped; the members then get
    // back the values just packed, provided texture_disable is 0 or 1.
    if constexpr (!std::is_const<R>::value) unpack_draw_mode_high(r, draw_mode_high);
    f("texture_window_value", &r.texture_window_value, 4);
    f("set_mask_bit", &r.set_mask_bit, 4);
    f("check_mask_bit", &r.check_mask_bit, 4);
    f("interlace_field", &r.interlace_field, 4);
    f("reverse_flag", &r.reverse_flag, 4);
    f("draw_area_left", &r.draw_area_left, 4);
    f("draw_area_top", &r.draw_area_top, 4);
    f("draw_area_right", &r.draw_area_right, 4);
    f("draw_area_bottom", &r.draw_area_bottom, 4);
    f("draw_offset_x", &r.draw_offset_x, 4);
    f("draw_offset_y", &r.draw_offset_y, 4);
    f("hres1", &r.hres1, 4);
    f("hres2", &r.hres2, 4);
    f("vres", &r.vres, 4);
    f("video_mode", &r.video_mode, 4);
    f("display_depth", &r.display_depth, 4);
    f("vertical_interlace", &r.vertical_interlace, 4);
    f("display_disabled", &r.display_disabled, 4);
    f("irq1_flag", &r.irq1_flag, 4);
    f("dma_direction", &r.dma_direction, 4);
    f("lcf", &r.lcf, 4);
    f("display_area_x", &r.display_area_x, 4);
    f("display_area_y", &r.display_area_y, 4);
    f("h_display_x1", &r.h_display_x1, 4);
    f("h_display_x2", &r.h_display_x2, 4);
    f("v_display_y1", &r.v_display_y1, 4);
    f("v_display_y2", &r.v_display_y2, 4);
    f("gpuread_latch", &r.gpuread_latch, 4);
    f("gp0_state", &r.gp0_state, 4);
    // These words take offsets 144 to 207. Each counts as a field of its own, which matters to the
    // dump's field count.
    for (int i = 0; i < 16; i++) f(nullptr, &r.gp0_cmd_buf[i], 4);
    f("gp0_words_collected", &r.gp0_words_collected, 4);
    f("gp0_words_needed", &r.gp0_words_needed, 4);
    f("gp0_next_source_addr", &r.gp0_next_source_addr, 4);
    f("gp0_cmd_source_addr", &r.gp0_cmd_source_addr, 4);
    // This 2-byte field at offset 224 pushes polyline_prev_x to 226, off a 4-byte boundary, so the
    // block has to be accessed byte by byte and not through word pointers.
    f("polyline_color", &r.polyline_color, 2);
    f("polyline_prev_x", &r.polyline_prev_x, 4);
    f("polyline_prev_y", &r.polyline_prev_y, 4);
    f("polyline_prev_c", &r.polyline_prev_c, 2);
    f("polyline_semi_trans", &r.polyline_semi_trans, 4);
    f("polyline_has_prev", &r.polyline_has_prev, 4);
    f("vram_write_x", &r.vram_write_x, 2);
    f("vram_write_y", &r.vram_write_y, 2);
    f("vram_write_w", &r.vram_write_w, 2);
    f("vram_write_h", &r.vram_write_h, 2);
    f("vram_write_col", &r.vram_write_col, 2);
    f("vram_write_row", &r.vram_write_row, 2);
    f("vram_write_remaining", &r.vram_write_remaining, 4);
    f("vram_read_active", &r.vram_read_active, 4);
    f("vram_read_x", &r.vram_read_x, 2);
    f("vram_read_y", &r.vram_read_y, 2);
    f("vram_read_w", &r.vram_read_w, 2);
    f("vram_read_h", &r.vram_read_h, 2);
    f("vram_read_col", &r.vram_read_col, 2);
    f("vram_read_row", &r.vram_read_row, 2);
    f("rgb24_extent", &r.rgb24_extent, 4);
    f("rgb24_mode_change_frames", &r.rgb24_mode_change_frames, 4);
    f("last_v_display_height", &r.last_v_display_height, 4);
}

// Number of trailing fields the text dump leaves out.
constexpr int k_undumped_tail = 3;

// Walks the fields and appends each one low byte first, which makes the result independent of host
// byte order. With a null buf it only adds up widths and ignores cap. If a field does not fit, the
// result is 0 but the fields before it are already in buf.
uint32_t serialise(const GpuRegisters& r, uint8_t* buf, uint32_t cap) {
    uint32_t pos = 0;
    bool ok = true;
    for_each_field(r, [&](const char*, const void* p, int width) {
        // The walk cannot be broken off, so after a failure the remaining calls must do nothing;
        // otherwise a later, narrower field could still be written at the wrong place.
        if (!ok) return;
        if (buf) {
            if (pos + width > cap) {
                ok = false;
                return;
            }
            // The width selects the load type, since reading four bytes from a 16-bit member would
            // take in its neighbour. Signed members go through as their bit pattern: -1 is stored
            // as FF FF FF FF.
            uint32_t v = width == 4 ? *static_cast<const uint32_t*>(p)
                                    : *static_cast<const uint16_t*>(p);
            for (int i = 0; i < width; i++) buf[pos + i] = static_cast<uint8_t>(v >> (8 * i));
        }
        pos += width;
    });
    return ok ? pos : 0;
}

// A block the GPU core could have written: every field within the range its register or the
// intake gives it. Anything else could make the intake index the command buffer out of range,
// walk a transfer outside its rectangle, address a texture page outside VRAM or overflow the
// line setup of a polyline.
bool check_block(const GpuRegisters& r, StateCheck& c) {
    // The unconditional checks bound each field by itself. The blocks that depend on gp0_state or
    // vram_read_active then tighten the limits for work in progress, and they run only while c.ok
    // still holds.
    c.range("texpage_x", r.texpage_x, 0, 15);
    c.range("texpage_y", r.texpage_y, 0, 1);
    c.range("semi_transparency", r.semi_transparency, 0, 3);
    c.range("texpage_colors", r.texpage_colors, 0, 3);
    c.range("dither_enabled", r.dither_enabled, 0, 1);
    c.range("draw_to_display", r.draw_to_display, 0, 1);
    c.range("texture_disable", r.texture_disable, 0, 1);
    c.range("rect_flip_x", r.rect_flip_x, 0, 1);
    c.range("rect_flip_y", r.rect_flip_y, 0, 1);
    c.range("texture_window_value", r.texture_window_value, 0, 0xFFFFF);
    c.range("set_mask_bit", r.set_mask_bit, 0, 1);
    c.range("check_mask_bit", r.check_mask_bit, 0, 1);
    c.range("interlace_field", r.interlace_field, 0, 1);
    c.range("reverse_flag", r.reverse_flag, 0, 1);
    c.range("draw_area_left", r.draw_area_left, 0, 0x3FF);
    c.range("draw_area_top", r.draw_area_top, 0, 0x3FF);
    c.range("draw_area_right", r.draw_area_right, 0, 0x3FF);
    c.range("draw_area_bottom", r.draw_area_bottom, 0, 0x3FF);
    c.range("draw_offset_x", r.draw_offset_x, -1024, 1023);
    c.range("draw_offset_y", r.draw_offset_y, -1024, 1023);
    c.range("hres1", r.hres1, 0, 3);
    c.range("hres2", r.hres2, 0, 1);
    c.range("vres", r.vres, 0, 1);
    c.range("video_mode", r.video_mode, 0, 1);
    c.range("display_depth", r.display_depth, 0, 1);
    c.range("vertical_interlace", r.vertical_interlace, 0, 1);
    c.range("display_disabled", r.display_disabled, 0, 1);
    c.range("irq1_flag", r.irq1_flag, 0, 1);
    c.range("dma_direction", r.dma_direction, 0, 3);
    c.range("lcf", r.lcf, 0, 1);
    c.range("display_area_x", r.display_area_x, 0, 0x3FF);
    c.range("display_area_y", r.display_area_y, 0, 0x1FF);
    c.range("h_display_x1", r.h_display_x1, 0, 0xFFF);
    c.range("h_display_x2", r.h_display_x2, 0, 0xFFF);
    c.range("v_display_y1", r.v_display_y1, 0, 0x3FF);
    c.range("v_display_y2", r.v_display_y2, 0, 0x3FF);
    c.range("gp0_state", r.gp0_state, 0, 4);
    c.range("gp0_words_collected", r.gp0_words_collected, 0, 16);
    c.range("gp0_words_needed", r.gp0_words_needed, 0, 16);
    if (c.ok && r.gp0_state == 1) {
        // Collecting the parameters of the command in buffer word 0: as many as it takes.
        const int length = gpu_gp0_command_length(r.gp0_cmd_buf[0] >> 24);
        // Both bounds are the same, so words_needed has to match the command exactly, with 2 as
        // the minimum. A command of length 4 needs 4 words and may have 1 to 3 collected; with all
        // 4 in, it would no longer be collecting.
        c.range("gp0_words_needed", r.gp0_words_needed, length > 1 ? length : 2, length > 1 ? length : 2);
        // The subtraction is done in 64 bits because words_needed may be 0 here when the check
        // above has just failed: the bound becomes -1 instead of wrapping to 0xFFFFFFFF.
        c.range("gp0_words_collected", r.gp0_words_collected, 1, int64_t(r.gp0_words_needed) - 1);
    }
    // A polyline vertex is a signed 11-bit coordinate plus the drawing offset.
    c.range("polyline_color", r.polyline_color, 0, 0x7FFF);
    // Vertex and offset each span -1024..1023, so their sum lies between -2048 and 2046, inside
    // this range.
    c.range("polyline_prev_x", r.polyline_prev_x, -2048, 2047);
    c.range("polyline_prev_y", r.polyline_prev_y, -2048, 2047);
    c.range("polyline_prev_c", r.polyline_prev_c, 0, 0x7FFF);
    c.range("polyline_semi_trans", r.polyline_semi_trans, 0, 1);
    c.range("polyline_has_prev", r.polyline_has_prev, 0, 3);
    c.range("vram_write_x", r.vram_write_x, 0, k_vram_width - 1);
    c.range("vram_write_y", r.vram_write_y, 0, k_vram_height - 1);
    c.range("vram_write_w", r.vram_write_w, 0, k_vram_width);
    c.range("vram_write_h", r.vram_write_h, 0, k_vram_height);
    if (c.ok && r.gp0_state == 2) {
        // During a pixel stream an empty rectangle is refused, since no cursor position could lie
        // inside it. Column and row must stay below the width and height.
        c.range("vram_write_w", r.vram_write_w, 1, k_vram_width);
        c.range("vram_write_h", r.vram_write_h, 1, k_vram_height);
        c.range("vram_write_col", r.vram_write_col, 0, int64_t(r.vram_write_w) - 1);
        c.range("vram_write_row", r.vram_write_row, 0, int64_t(r.vram_write_h) - 1);
        // A word carries two 16-bit pixels, so an odd count rounds up: 3 by 3 is 9 pixels, at most
        // 5 words. The uint32_t cast keeps the product of two 16-bit sizes from overflowing int.
        // Zero is refused because a stream with nothing left would not still be in state 2.
        c.range("vram_write_remaining", r.vram_write_remaining, 1, (uint32_t(r.vram_write_w) * r.vram_write_h + 1) / 2);
    }
    c.range("vram_read_active", r.vram_read_active, 0, 1);
    c.range("vram_read_x", r.vram_read_x, 0, k_vram_width - 1);
    c.range("vram_read_y", r.vram_read_y, 0, k_vram_height - 1);
    c.range("vram_read_w", r.vram_read_w, 0, k_vram_width);
    c.range("vram_read_h", r.vram_read_h, 0, k_vram_height);
    // An active read follows the same rule as the pixel stream: a rectangle that is not empty,
    // with the cursor inside it.
    if (c.ok && r.vram_read_active) {
        c.range("vram_read_w", r.vram_read_w, 1, k_vram_width);
        c.range("vram_read_h", r.vram_read_h, 1, k_vram_height);
        c.range("vram_read_col", r.vram_read_col, 0, int64_t(r.vram_read_w) - 1);
        c.range("vram_read_row", r.vram_read_row, 0, int64_t(r.vram_read_h) - 1);
    }
    c.range("rgb24_extent", r.rgb24_extent, 0, k_vram_width);
    c.range("rgb24_mode_change_frames", r.rgb24_mode_change_frames, 0, 3);
    c.range("last_v_display_height", r.last_v_display_height, 0, 0x3FF);
    return c.ok;
}
}  // namespace

GpuRegisters* gpu_regs() { return &g_regs; }

uint32_t gpu_state_visit(uint8_t* buffer, uint32_t capacity) {
    return serialise(g_regs, buffer, capacity);
}

// Rebuilds each field from its bytes, the mirror of serialise. It checks length only, not ranges,
// and ignores bytes after the last field. Because a short buffer leaves the record half updated,
// the check and load functions read into a local copy. regs must not be null.
bool gpu_state_read(GpuRegisters* regs, const uint8_t* buffer, uint32_t size) {
    uint32_t pos = 0;
    bool ok = true;
    for_each_field(*regs, [&](const char*, void* p, int width) {
        if (!ok) return;
        if (!buffer || pos + width > size) {
            ok = false;
            return;
        }
        uint32_t v = 0;
        for (int i = 0; i < width; i++) v |= uint32_t(buffer[pos + i]) << (8 * i);
        // The store must match the member's width; a 32-bit store into a 16-bit member would
        // overwrite the one after it.
        if (width == 4)
            *static_cast<uint32_t*>(p) = v;
        else
            *static_cast<uint16_t*>(p) = static_cast<uint16_t>(v);
        pos += width;
    });
    return ok;
}

uint32_t gpu_state_size() { return k_gpu_state_bytes; }
uint32_t gpu_state_measure() { return serialise(g_regs, nullptr, 0); }
void gpu_state_save(uint8_t* buffer) { serialise(g_regs, buffer, k_gpu_state_bytes); }
// Also tests the layout: if the field list no longer adds up to k_gpu_state_bytes, the walk either
// runs out of room and gives 0 or ends short, and both return false.
bool gpu_state_write(uint8_t* buffer) {
    return serialise(g_regs, buffer, k_gpu_state_bytes) == k_gpu_state_bytes;
}

bool gpu_state_check(const uint8_t* buffer, size_t size, char* why, size_t why_size) {
    StateCheck c(why, why_size);
    if (!buffer || size != k_gpu_state_bytes) return c.fail("size %zu (want %u)", size, k_gpu_state_bytes);
    // The copy only provides a record to read into. A complete read assigns every member, so no
    // live value influences the verdict.
    GpuRegisters loaded = g_regs;
    if (!gpu_state_read(&loaded, buffer, k_gpu_state_bytes)) return c.fail("unreadable block");
    return check_block(loaded, c);
}

// Works in two stages: nothing changes until the whole block has passed, then the registers are
// replaced in one assignment and the dependent modules are updated from them.
bool gpu_state_load(const uint8_t* buffer, size_t size) {
    if (!gpu_state_check(buffer, size)) return false;
    GpuRegisters loaded = g_regs;
    // The result needs no test, as gpu_state_check has just read the same bytes successfully.
    gpu_state_read(&loaded, buffer, k_gpu_state_bytes);
    // Must come before the calls below, which take their arguments from g_regs.
    g_regs = loaded;
    ws_reset_suppression();  // the loaded frames decide afresh
    vblank_set_pal(int(g_regs.video_mode));
    gpu_offscreen_reset();
    gpu_ws_reset();
    renderer_set_draw_area(g_regs.draw_area_left, g_regs.draw_area_top, g_regs.draw_area_right,
                           g_regs.draw_area_bottom);
    renderer_set_dither(int32_t(g_regs.dither_enabled));
    // A block saved in the middle of a pixel stream (state 2) resumes it, so the renderer is told
    // 1; any other state gives 0.
    renderer_hd_upload(g_regs.gp0_state == 2 ? 1 : 0);
    ws_publish_geometry();
    return true;
}

// There is one slot, so a new checkpoint replaces the previous one. The poll count and the g_field
// values are copied separately because the serialised block does not contain them.
bool gpu_checkpoint() {
    uint32_t n = serialise(g_regs, g_checkpoint.block, sizeof g_checkpoint.block);
    if (n == 0) return false;
    g_checkpoint.size = n;
    g_checkpoint.poll_count = g_gpustat_poll_count;
    g_checkpoint.doff_field_min = g_field.doff_field_min;
    g_checkpoint.doff_field_max = g_field.doff_field_max;
    g_checkpoint.doff_field_cnt = g_field.doff_field_cnt;
    g_checkpoint.split_left_seen = g_field.split_left_seen;
    g_checkpoint.split_right_seen = g_field.split_right_seen;
    g_checkpoint.split_width = g_field.split_width;
    g_checkpoint.split_height = g_field.split_height;
    gpu_list_checkpoint();
    ws_hud_checkpoint();
    return true;
}

void gpu_rollback() {
    if (g_checkpoint.size == 0) return;
    // No range check is needed, since serialise produced these bytes from the live registers.
    gpu_state_read(&g_regs, g_checkpoint.block, g_checkpoint.size);
    g_gpustat_poll_count = g_checkpoint.poll_count;
    g_field.doff_field_min = g_checkpoint.doff_field_min;
    g_field.doff_field_max = g_checkpoint.doff_field_max;
    g_field.doff_field_cnt = g_checkpoint.doff_field_cnt;
    g_field.split_left_seen = g_checkpoint.split_left_seen;
    g_field.split_right_seen = g_checkpoint.split_right_seen;
    g_field.split_width = g_checkpoint.split_width;
    g_field.split_height = g_checkpoint.split_height;
    // The renderer keeps drawing state of its own, so restoring g_regs is not enough; these values
    // are sent again after the registers are back.
    renderer_set_texture_window(g_regs.texture_window_value);
    renderer_set_draw_area(g_regs.draw_area_left, g_regs.draw_area_top, g_regs.draw_area_right,
                           g_regs.draw_area_bottom);
    renderer_set_draw_offset(g_regs.draw_offset_x, g_regs.draw_offset_y);
    renderer_set_mask_bits(int32_t(g_regs.set_mask_bit), int32_t(g_regs.check_mask_bit));
    renderer_set_dither(int32_t(g_regs.dither_enabled));
    gpu_list_rollback();
    ws_hud_rollback();
    ws_publish_geometry();
    // Marks the checkpoint as used, so a second rollback returns at its first line until
    // gpu_checkpoint runs again.
    g_checkpoint.size = 0;
}

uint64_t gpu_state_hash() {
    uint8_t buf[512];
    uint32_t n = serialise(g_regs, buf, sizeof buf);
    if (n == 0) return 0;
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < n; i++) h = (h ^ buf[i]) * 0x100000001B3ull;
    // The poll count lies outside the block and is mixed in as one value, not byte by byte. Two
    // equal register blocks with different counts therefore hash differently.
    h = (h ^ g_gpustat_poll_count) * 0x100000001B3ull;
    return h;
}

void gpu_state_dump_text(char* buffer, size_t length) {
    if (!buffer || length < 2) return;
    size_t pos = 0;
    bool stop = false;
    bool failed = false;
    int index = 0;
    int cmd_index = 0;
    int total = 0;
    // A first walk counts the callbacks, 79 with the sixteen buffer words, so the second can stop
    // before the last three. A field appended to the list shifts which ones are left out.
    for_each_field(g_regs, [&](const char*, const void*, int) { total++; });
    buffer[0] = '\0';
    // Takes the result of snprintf, which is the length the text needed, not what was written.
    // With 10 bytes left, 9 characters fit beside the terminator and 10 count as truncated.
    // Truncation keeps the text so far; a negative result discards everything at the end.
    auto put = [&](int n) {
        if (n < 0) {
            failed = true;
            stop = true;
        } else if (size_t(n) >= length - pos) {
            pos = length - 1;  // truncated: the buffer is full
            stop = true;
        } else {
            pos += size_t(n);
        }
    };
    for_each_field(g_regs, [&](const char* key, const void* p, int width) {
        int this_index = index++;
        if (stop || this_index >= total - k_undumped_tail) return;
        // A single free byte can hold only the terminator, so no more text can be added.
        if (length - pos < 2) {
            stop = true;
            return;
        }
        // Negative coordinates appear as 32-bit two's complement: a draw_offset_x of -1 prints as
        // ffffffff.
        uint32_t v = width == 4 ? *static_cast<const uint32_t*>(p)
                                : *static_cast<const uint16_t*>(p);
        if (key)
            put(std::snprintf(buffer + pos, length - pos, " %s %llx", key,
                              static_cast<unsigned long long>(v)));
        else
            put(std::snprintf(buffer + pos, length - pos, " gp0_cmd_buf%d %08x", cmd_index++, v));
    });
    // The newline is written only if the dump was not cut short, so a missing one tells the reader
    // that the text is incomplete.
    if (!stop && length - pos >= 2) put(std::snprintf(buffer + pos, length - pos, "\n"));
    if (failed) buffer[0] = '\0';
}
