// Running one complete GP0 command: statistics, the primitive census, then the command switch.
#include "gpu/gpu_internal.h"
#include "core/frame_count.h"
#include "geometry/widescreen.h"
#include "gpu/ws_draw.h"
#include "core/irq.h"

namespace {
// Frame of the last shaded polygon and whether the current frame has one (HUD classification).
uint64_t g_last_frame_seen = ~0ull;
bool g_frame_has_shaded = false;

// Polygons reaching beyond the picture's sides, counted per frame (2D-scene detection).
struct OffscreenTracking {
    int64_t frame;              // frame being counted
    uint32_t count;             // its off-screen polygons
    uint32_t previous_count;    // count of the frame before, when it was the one just before
    int64_t reached_frame;      // last frame with four or more
    int64_t consecutive_frame;  // frame at which two consecutive frames reached it
};
constexpr int64_t k_long_ago = 1000;
OffscreenTracking g_offscreen = {-k_long_ago, 0, 0, -k_long_ago, -k_long_ago};

void note_offscreen_polygon(int32_t xmin, int32_t xmax) {
    int32_t d = gpu_ws_picture_width();
    if (!(xmin < -24 || xmax > d + 24)) return;
    int64_t frame = int64_t(__atomic_load_n(&host_frame_count, __ATOMIC_RELAXED));
    OffscreenTracking& t = g_offscreen;
    if (frame != t.frame) {
        t.previous_count = t.frame == frame - 1 ? t.count : 0;
        t.frame = frame;
        t.count = 1;
        return;
    }
    if (++t.count >= 4) {
        if (t.reached_frame == frame - 1) t.consecutive_frame = frame;
        t.reached_frame = frame;
    }
}

// The frame is the widescreen engine's VBlank count, which the HUD classification compares with.
void note_frame(uint32_t opcode) {
    uint64_t frame = uint64_t(ws_signals()->frame());
    if (frame != g_last_frame_seen) {
        g_last_frame_seen = frame;
        g_frame_has_shaded = false;
    }
    if (opcode >= 0x30 && opcode <= 0x3F) g_frame_has_shaded = true;
}

void gpu_execute_e2() {
    g_regs.texture_window_value = g_regs.gp0_cmd_buf[0] & 0xFFFFF;
    renderer_set_texture_window(g_regs.texture_window_value);
}

void gpu_execute_e6() {
    uint32_t w = g_regs.gp0_cmd_buf[0];
    g_regs.set_mask_bit = w & 1;
    g_regs.check_mask_bit = (w >> 1) & 1;
    renderer_set_mask_bits(int32_t(g_regs.set_mask_bit), int32_t(g_regs.check_mask_bit));
}
}  // namespace

void gpu_decode_vertex(uint32_t word, int32_t* x, int32_t* y) {
    // Background layer packets carry 16-bit x so that they can reach into the wide margins.
    gpu_decode_vertex_as(word, gpu_vertex_is_wide(), x, y);
}

void gpu_execute_gp0() {
    uint32_t opcode = g_regs.gp0_cmd_buf[0] >> 24;
    gpu_diag_count_opcode(opcode);
    note_frame(opcode);
    gpu_ws_camera_step(opcode);
    if (opcode < 0x20 || opcode >= 0x80) {
        gpu_diag_count_class(opcode);
        gpu_execute_draw(opcode);
        return;
    }
    int32_t xmin, xmax;
    gpu_prim_x_extent(opcode, &xmin, &xmax);
    gpu_diag_census(opcode, xmin, xmax);
    if (opcode <= 0x3F && !ws_prim_is_tagged_hud()) note_offscreen_polygon(xmin, xmax);
    gpu_ws_note_draw(opcode);
    gpu_diag_count_render();
    // Only a black quad, sprite or line can be a split screen's separator (asked here, before the call).
    if ((opcode == 0x28 || opcode == 0x60 || opcode == 0x40) && gpu_ws_draw_separator(opcode)) return;
    if (gpu_ws_double_execution(opcode)) {
        gpu_set_double_pass(0);
        gpu_execute_draw(opcode);
        gpu_set_double_pass(1);
        gpu_execute_draw(opcode);
        gpu_set_double_pass(-1);
        return;
    }
    gpu_execute_draw(opcode);
}

void gpu_prim_x_extent(uint32_t opcode, int32_t* xmin, int32_t* xmax) {
    int32_t x, y;
    const bool wide = gpu_vertex_is_wide();
    gpu_decode_vertex_as(g_regs.gp0_cmd_buf[1], wide, &x, &y);
    // In locals: the stores through the pointers would otherwise follow every vertex.
    int32_t lo = x, hi = x;
    if (opcode >= 0x20 && opcode <= 0x3F) {
        int stride = 1 + int((opcode >> 2) & 1) + int((opcode >> 4) & 1);
        int n = (opcode & 0x08) ? 4 : 3;
        for (int k = 1; k < n; k++) {
            gpu_decode_vertex_as(g_regs.gp0_cmd_buf[1 + k * stride], wide, &x, &y);
            lo = x < lo ? x : lo;
            hi = x > hi ? x : hi;
        }
    }
    *xmin = lo;
    *xmax = hi;
}

void gpu_execute_draw(uint32_t opcode) {
    opcode &= 0xFF;
    if (opcode == 0x02) {
        gpu_cmd_fill();
    } else if (opcode == 0x1F) {
        // GPU interrupt request: sets GPUSTAT bit 24 until GP1(02h) acknowledges it.
        if (!g_regs.irq1_flag) {
            g_regs.irq1_flag = 1;
            irq_raise(k_irq_gpu, 0);
        }
    } else if (opcode < 0x20 || opcode == 0xE0 || (opcode >= 0xE7 && opcode <= 0xEF) ||
               opcode == 0xFF) {
        // no operation
    } else if (opcode <= 0x3F) {
        gpu_draw_polygon(opcode);
    } else if ((opcode >= 0x40 && opcode <= 0x47) || (opcode >= 0x50 && opcode <= 0x57)) {
        gpu_draw_line_cmd(opcode);
    } else if (opcode >= 0x60 && opcode <= 0x7F) {
        gpu_draw_rect_cmd(opcode);
    } else if (opcode >= 0x80 && opcode <= 0x9F) {
        gpu_cmd_copy();
    } else if (opcode >= 0xA0 && opcode <= 0xBF) {
        gpu_cmd_upload_start();
    } else if (opcode >= 0xC0 && opcode <= 0xDF) {
        gpu_cmd_read_start();
    } else if (opcode == 0xE1) {
        gpu_set_draw_mode();
    } else if (opcode == 0xE2) {
        gpu_execute_e2();
    } else if (opcode == 0xE3) {
        gpu_set_draw_area_top_left();
    } else if (opcode == 0xE4) {
        gpu_set_draw_area_bottom_right();
    } else if (opcode == 0xE5) {
        gpu_set_draw_offset();
    } else if (opcode == 0xE6) {
        gpu_execute_e6();
    } else {
        // Polyline opcodes (handled by the intake) and F0h-FEh have no command here.
        gpu_ignore_command(k_ignored_gp0_unimplemented, opcode, g_regs.gp0_cmd_buf[0]);
    }
}

bool gpu_frame_has_shaded_polygon() { return g_frame_has_shaded; }

void gpu_offscreen_reset() {
    g_last_frame_seen = ~0ull;
    g_frame_has_shaded = false;
    int64_t frame = int64_t(__atomic_load_n(&host_frame_count, __ATOMIC_RELAXED));
    g_offscreen = {frame - k_long_ago, 0, 0, frame - k_long_ago, frame - k_long_ago};
}

void gpu_offscreen_status(int64_t* reached_frame, int64_t* consecutive_frame,
                          uint32_t* previous_count) {
    if (reached_frame) *reached_frame = g_offscreen.reached_frame;
    if (consecutive_frame) *consecutive_frame = g_offscreen.consecutive_frame;
    if (previous_count) *previous_count = g_offscreen.previous_count;
}
