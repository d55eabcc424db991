// Stand-ins for GPU pieces that are not built yet:
// - the software backend table: it adopts the VRAM image, answers pixel reads and writes from
//   it and remembers the draw area, but rasterises nothing;
// - the precise-vertex steps of drawn polygons, which do nothing without precision geometry.
#include <algorithm>
#include <cstring>

#include "gpu/gpu_internal.h"

namespace {
VramImage* g_sw_vram = nullptr;
int32_t g_sw_area[4] = {0, 0, k_vram_width - 1, k_vram_height - 1};

void sw_init(VramImage* vram) {
    g_sw_vram = vram;
    g_sw_area[0] = 0;
    g_sw_area[1] = 0;
    g_sw_area[2] = k_vram_width - 1;
    g_sw_area[3] = k_vram_height - 1;
}
void sw_set_scale(int32_t) {}
int32_t sw_get_scale() { return 1; }
int32_t sw_texture_filter(int32_t) { return 0; }
int32_t sw_get_texture_filter() { return 0; }
void sw_set_semi(int32_t, int32_t) {}
void sw_set_mask(int32_t, int32_t) {}
void sw_set_window(uint32_t) {}
void sw_set_modulation(int32_t, int32_t, int32_t, int32_t) {}
void sw_fill(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_copy(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_flat(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_shaded(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_textured(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                 int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_shaded_textured(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                        int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                        int32_t, int32_t, int32_t) {}
void sw_rect(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_sprite(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_sprite_scaled(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t, int32_t, int32_t) {}
void sw_line(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_shaded_line(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
int32_t sw_render_display(uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
void sw_poke(int32_t x, int32_t y, uint16_t v) {
    if (g_sw_vram) g_sw_vram->px[y & (k_vram_height - 1)][x & (k_vram_width - 1)] = v;
}
uint16_t sw_vram_read(int32_t x, int32_t y) {
    return g_sw_vram ? g_sw_vram->px[y & (k_vram_height - 1)][x & (k_vram_width - 1)] : 0;
}
void sw_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* p) {
    for (int32_t i = 0; i < h; i++)
        for (int32_t j = 0; j < w; j++) sw_poke(x + j, y + i, p[i * w + j]);
}
void sw_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
    for (int32_t i = 0; i < h; i++)
        for (int32_t j = 0; j < w; j++) out[i * w + j] = sw_vram_read(x + j, y + i);
}
void sw_set_draw_area(int32_t l, int32_t t, int32_t r, int32_t b) {
    g_sw_area[0] = std::clamp(l, 0, k_vram_width - 1);
    g_sw_area[1] = std::clamp(t, 0, k_vram_height - 1);
    g_sw_area[2] = std::clamp(r, 0, k_vram_width - 1);
    g_sw_area[3] = std::clamp(b, 0, k_vram_height - 1);
}
void sw_get_draw_area(int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    if (l) *l = g_sw_area[0];
    if (t) *t = g_sw_area[1];
    if (r) *r = g_sw_area[2];
    if (b) *b = g_sw_area[3];
}
void sw_set_draw_offset(int32_t, int32_t) {}

const RendererBackend k_sw_table = {
    "software", sw_init, sw_set_scale, sw_get_scale, sw_texture_filter, sw_get_texture_filter,
    sw_set_semi, sw_set_mask, sw_set_window, sw_set_modulation, nullptr, nullptr, nullptr,
    sw_fill, sw_copy, sw_flat, sw_shaded, sw_textured, sw_shaded_textured, sw_rect, sw_sprite,
    sw_sprite_scaled, sw_line, sw_shaded_line, sw_render_display, sw_render_display, sw_poke,
    sw_vram_read, sw_upload, sw_transfer_out, sw_set_draw_area, sw_get_draw_area,
    sw_set_draw_offset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
};
}  // namespace

const RendererBackend* sw_backend_table() { return &k_sw_table; }

bool gpu_draw_projected_oversize(uint32_t) { return false; }
void gpu_set_precise_vertices(int, int, int, const int32_t*, const int32_t*) {}
void gpu_set_perspective_weights(int, int, int) {}
