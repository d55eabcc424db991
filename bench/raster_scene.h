// The heavy scene of the rasteriser benchmarks, drawn through any renderer table: a 320 x 240
// frame of 40 x 40 cells, each a quad (two triangles) of one of four kinds (Gouraud, textured
// 15-bit, Gouraud-modulated 8-bit, semi-transparent 8-bit), plus a row of 16 x 16 sprites;
// every frame pixel is covered about 1.2 times.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/renderer.h"

constexpr int k_scene_w = 320, k_scene_h = 240;

// The scene's textures: a 15-bit page at column 512, an 8-bit page at column 768, row 256, and
// its CLUT at row 500.
inline void raster_scene_load(const RendererBackend* t)
{
    std::vector<uint16_t> tex(256 * 256);
    for (int v = 0; v < 256; v++)
        for (int u = 0; u < 256; u++)
            tex[v * 256 + u] = uint16_t((u >> 3) | ((v >> 3) << 5) | (((u ^ v) >> 3) & 31) << 10);
    t->upload(512, 0, 256, 256, tex.data());
    std::vector<uint16_t> t8(128 * 256);
    for (size_t i = 0; i < t8.size(); i++) t8[i] = uint16_t(i * 2654435761u >> 16) | 0x0101;
    t->upload(768, 256, 128, 256, t8.data());
    std::vector<uint16_t> clut(256);
    for (int i = 0; i < 256; i++) clut[i] = uint16_t(i | (255 - i) << 7) & 0x7FFF;
    t->upload(0, 500, 256, 1, clut.data());
}

// One frame; `frame` rotates the kinds through the cells.
inline void raster_scene_frame(const RendererBackend* t, int frame)
{
    const int page15 = 8 | 2 << 7;
    const int page8 = 12 | 1 << 4 | 1 << 7;
    t->set_modulation_color(128, 128, 128, 0);
    int cell = 0;
    for (int y = 0; y < k_scene_h; y += 40) {
        for (int x = 0; x < k_scene_w; x += 40, cell++) {
            const int x1 = x + 40, y1 = y + 40;
            switch ((cell + frame) & 3) {
            case 0:
                t->draw_shaded_triangle(x, y, 0x001F, x1, y, 0x03E0, x, y1, 0x7C00);
                t->draw_shaded_triangle(x1, y, 0x03E0, x, y1, 0x7C00, x1, y1, 0x7FFF);
                break;
            case 1:
                t->draw_textured_triangle(x, y, 0, 0, x1, y, 63, 0, x, y1, 0, 63, 0, 0, page15);
                t->draw_textured_triangle(x1, y, 63, 0, x, y1, 0, 63, x1, y1, 63, 63, 0, 0, page15);
                break;
            case 2:
                t->draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x1, y, 80, 0, 0x4080FF, x, y1, 0, 80, 0xFF8040,
                                                 0, 500, page8, 0);
                t->draw_shaded_textured_triangle(x1, y, 80, 0, 0x4080FF, x, y1, 0, 80, 0xFF8040, x1, y1, 80, 80,
                                                 0x808080, 0, 500, page8, 0);
                break;
            default:
                t->set_semi_transparency(1, cell & 3);
                t->draw_textured_triangle(x, y, 0, 0, x1, y, 40, 0, x, y1, 0, 40, 0, 500, page8);
                t->draw_textured_triangle(x1, y, 40, 0, x, y1, 0, 40, x1, y1, 40, 40, 0, 500, page8);
                t->set_semi_transparency(0, 0);
                break;
            }
        }
    }
    for (int x = 0; x < k_scene_w; x += 16) t->draw_textured_rect(x, 100, 16, 160 / 10, x, 0, 0, 0, page15);
}
