// GP0 single-segment lines (40h-47h, 50h-57h) and rectangles and sprites (60h-7Fh).
#include <algorithm>
#include <cstdlib>

#include "gpu/gpu_gl_links.h"
#include "gpu/gpu_internal.h"
#include "gpu/ws_draw.h"

namespace {
// The draw mode as sprites use it: page x | page y << 4 | blending << 5 | depth << 7, with the
// flips of E1h in bits 12 (x) and 13 (y) as the command sets them.
int32_t draw_mode_bits() {
    return int32_t((g_regs.texpage_x & 0xF) | (g_regs.texpage_y & 1) << 4 |
                   (g_regs.semi_transparency & 3) << 5 | (g_regs.texpage_colors & 3) << 7 |
                   (g_regs.rect_flip_x & 1) << 12 | (g_regs.rect_flip_y & 1) << 13);
}

// Rectangle draw-area test: true when (x, y, w, h) lies wholly outside.
bool rect_outside(int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t wm = gpu_wide_draw_margin();
    return g_regs.draw_area_left - wm >= x + w || g_regs.draw_area_right + wm < x ||
           g_regs.draw_area_top >= y + h || g_regs.draw_area_bottom < y;
}

bool point_inside(int32_t x, int32_t y) {
    return x >= g_regs.draw_area_left && x <= g_regs.draw_area_right &&
           y >= g_regs.draw_area_top && y <= g_regs.draw_area_bottom;
}

void set_semi(uint32_t cmd) {
    renderer_set_semi_transparency(int32_t((cmd >> 25) & 1), int32_t(g_regs.semi_transparency));
}

void set_modulation(uint32_t cmd) {
    renderer_set_modulation_color(int32_t(cmd & 0xFF), int32_t((cmd >> 8) & 0xFF),
                                  int32_t((cmd >> 16) & 0xFF), int32_t((cmd >> 24) & 1));
}
}  // namespace

void gpu_draw_line_cmd(uint32_t opcode) {
    const uint32_t* buf = g_regs.gp0_cmd_buf;
    bool shaded = (opcode & 0x10) != 0;
    int32_t x[2], y[2];
    gpu_decode_vertex(buf[1], &x[0], &y[0]);
    gpu_decode_vertex(buf[shaded ? 3 : 2], &x[1], &y[1]);
    if (std::abs(x[1] - x[0]) > 1023 || std::abs(y[1] - y[0]) > 511) return;
    gpu_ws_adjust_line(x);
    for (int k = 0; k < 2; k++) {
        x[k] += g_regs.draw_offset_x;
        y[k] += g_regs.draw_offset_y;
    }
    if (gpu_prim_outside_draw_area(x, y, 2)) return;
    set_semi(buf[0]);
    if (shaded)
        renderer_draw_shaded_line(x[0], y[0], gpu_color_to_15(buf[0]), x[1], y[1],
                                  gpu_color_to_15(buf[2]));
    else
        renderer_draw_line(x[0], y[0], x[1], y[1], gpu_color_to_15(buf[0]));
}

void gpu_draw_rect_cmd(uint32_t opcode) {
    const uint32_t* buf = g_regs.gp0_cmd_buf;
    uint32_t cmd = buf[0];
    bool textured = (opcode & 0x04) != 0;
    int size_code = int((opcode >> 3) & 3);
    int32_t x, y;
    gpu_decode_vertex(buf[1], &x, &y);
    int32_t u = 0, v = 0, clut_x = 0, clut_y = 0;
    if (textured) {
        uint32_t t = buf[2];
        u = int32_t(t & 0xFF);
        v = int32_t((t >> 8) & 0xFF);
        clut_x = int32_t(((t >> 16) & 0x3F) * 16);
        clut_y = int32_t((t >> 22) & 0x1FF);
    }
    int32_t colour = gpu_color_to_15(cmd);

    if (size_code == 0) {
        uint32_t s = buf[textured ? 3 : 2];
        int32_t w, h;
        if (textured) {
            w = int32_t(s & 0x3FF);
            h = int32_t((s >> 16) & 0x1FF);
        } else {
            // Monochrome sizes are clamped, not masked.
            w = int32_t(std::min<uint32_t>(s & 0xFFFF, 1023));
            h = int32_t(std::min<uint32_t>(s >> 16, 511));
        }
        if (w < 1 || h < 1) return;
        if (textured && gpu_draw_tiled_sprite(x, y, w, h, u, v, clut_x, clut_y, draw_mode_bits(), cmd)) return;
        if (textured) gpu_backdrop_sprite_sides(y, h);
        const int32_t tw = w, th = h;  // the texture rectangle before any widescreen change
        const bool resample = gpu_ws_adjust_rect(&x, &y, &w, &h, false);
        const int32_t xp = x + g_regs.draw_offset_x, yp = y + g_regs.draw_offset_y;
        if (rect_outside(xp, yp, w, h)) return;
        if (textured) {
            set_modulation(cmd);
            set_semi(cmd);
            if (resample)
                renderer_draw_textured_rect_scaled(xp, yp, w, h, u, v, u + tw, v + th, clut_x, clut_y,
                                                   draw_mode_bits());
            else
                renderer_draw_textured_rect(xp, yp, w, h, u, v, clut_x, clut_y, draw_mode_bits());
            gpu_edge_sprite_copies(xp, yp, w, h, u, v, clut_x, clut_y, draw_mode_bits());
        } else {
            set_semi(cmd);
            renderer_draw_rect(xp, yp, w, h, colour);
        }
        return;
    }

    const int32_t n = size_code == 1 ? 1 : (size_code == 2 ? 8 : 16);
    int32_t w = n, h = n;
    const bool resample = gpu_ws_adjust_rect(&x, &y, &w, &h, true);
    const int32_t xp = x + g_regs.draw_offset_x, yp = y + g_regs.draw_offset_y;
    // Which fixed sizes are tested against the draw area: 1x1 monochrome as a point, 8x8 both
    // kinds and textured 16x16 as rectangles; textured 1x1 and monochrome 16x16 not at all.
    bool tested = size_code == 2 || (size_code == 3 && textured);
    if (size_code == 1 && !textured && !point_inside(xp, yp)) return;
    if (tested && rect_outside(xp, yp, w, h)) return;
    if (textured) {
        // 16x16 tiles of a background layer may sample a texture bank of their own and be
        // mirrored; a bank that cannot be selected drops the tile.
        GpuLayerSprite layer{0, false};
        if (size_code == 3) gpu_layer_sprite(&layer);
        if (layer.bank != 0 &&
            (renderer_kind() != k_renderer_opengl || !gpu_gl_links.select_texture_bank_live_clut(layer.bank)))
            return;
        set_modulation(cmd);
        set_semi(cmd);
        if (layer.mirrored)
            renderer_draw_textured_rect_scaled(xp, yp, w, h, u + n - 1, v, u - 1, v + n, clut_x, clut_y,
                                               draw_mode_bits());
        else if (resample)
            renderer_draw_textured_rect_scaled(xp, yp, w, h, u, v, u + n, v + n, clut_x, clut_y, draw_mode_bits());
        else
            renderer_draw_textured_rect(xp, yp, w, h, u, v, clut_x, clut_y, draw_mode_bits());
        if (layer.bank != 0) gpu_gl_links.select_texture_bank(0);
    } else {
        set_semi(cmd);
        renderer_draw_rect(xp, yp, w, h, colour);
    }
}
