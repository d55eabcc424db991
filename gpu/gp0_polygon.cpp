// GP0 polygon commands 20h-3Fh: decoding, the size and draw-area tests, quad splitting, sprite
// detection and the renderer calls.
#include <algorithm>
#include <cstdlib>

#include "geometry/pgxp.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_gl_links.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"
#include "gpu/ws_draw.h"

namespace {
// One decoded polygon; vertex k's words start at 1 + k * stride (colour first when shaded).
struct Polygon {
    uint32_t opcode;
    bool textured, shaded, quad, semi, raw;
    int n;
    int pos_index[4];  // command-buffer index of each vertex word
    int32_t x[4], y[4];
    int32_t u[4], v[4];
    uint32_t c24[4];
    int32_t clut_x, clut_y;
    int32_t texpage;  // 9-bit texture-page field of T1
};

// decode with the kind bits of the opcode (textured, shaded, quad) known where the caller
// chose them, so that each kind's decode has no tests of them.
template <bool Textured, bool Shaded, bool Quad>
inline __attribute__((always_inline)) void decode_kind(Polygon& p, uint32_t opcode) {
    const uint32_t* buf = g_regs.gp0_cmd_buf;
    p.opcode = opcode;
    p.raw = (opcode >> 0) & 1;
    p.semi = (opcode >> 1) & 1;
    p.textured = Textured;
    p.quad = Quad;
    p.shaded = Shaded;
    p.n = Quad ? 4 : 3;
    constexpr int stride = 1 + int(Textured) + int(Shaded);
    const bool wide = gpu_vertex_is_wide();
    for (int k = 0; k < (Quad ? 4 : 3); k++) {
        int pi = 1 + k * stride;
        p.pos_index[k] = pi;
        gpu_decode_vertex_as(buf[pi], wide, &p.x[k], &p.y[k]);
        p.c24[k] = (Shaded && k > 0 ? buf[pi - 1] : buf[0]) & 0xFFFFFF;
        if (Textured) {
            p.u[k] = int32_t(buf[pi + 1] & 0xFF);
            p.v[k] = int32_t((buf[pi + 1] >> 8) & 0xFF);
        } else {
            p.u[k] = p.v[k] = 0;
        }
    }
    if (Textured) {
        uint32_t t0 = buf[p.pos_index[0] + 1];
        uint32_t t1 = buf[p.pos_index[1] + 1];
        p.clut_x = int32_t(((t0 >> 16) & 0x3F) * 16);
        p.clut_y = int32_t((t0 >> 22) & 0x1FF);
        p.texpage = int32_t((t1 >> 16) & 0x1FF);
    } else {
        p.clut_x = p.clut_y = p.texpage = 0;
    }
}

// A textured polygon's page field replaces the draw mode's page, depth and blending mode.
void adopt_texpage(int32_t field) {
    g_regs.texpage_x = uint32_t(field) & 0xF;
    g_regs.texpage_y = (uint32_t(field) >> 4) & 1;
    g_regs.semi_transparency = (uint32_t(field) >> 5) & 3;
    g_regs.texpage_colors = (uint32_t(field) >> 7) & 3;
}

void set_modulation(const Polygon& p) {
    uint32_t c = g_regs.gp0_cmd_buf[0];
    renderer_set_modulation_color(int32_t(c & 0xFF), int32_t((c >> 8) & 0xFF),
                                  int32_t((c >> 16) & 0xFF), p.raw ? 1 : 0);
}

void set_semi(const Polygon& p) {
    renderer_set_semi_transparency(p.semi ? 1 : 0, int32_t(g_regs.semi_transparency));
}

// Draws triangle (a, b, c) of the polygon with the renderer call of its kind.
void draw_triangle(const Polygon& p, int a, int b, int c) {
    const int32_t* x = p.x;
    const int32_t* y = p.y;
    if (!p.textured) {
        if (!p.shaded) {
            renderer_draw_flat_triangle(x[a], y[a], x[b], y[b], x[c], y[c], gpu_color_to_15(p.c24[0]));
        } else {
            renderer_draw_shaded_triangle(x[a], y[a], gpu_color_to_15(p.c24[a]), x[b], y[b],
                                          gpu_color_to_15(p.c24[b]), x[c], y[c],
                                          gpu_color_to_15(p.c24[c]));
        }
    } else if (!p.shaded) {
        renderer_draw_textured_triangle(x[a], y[a], p.u[a], p.v[a], x[b], y[b], p.u[b], p.v[b], x[c],
                                        y[c], p.u[c], p.v[c], p.clut_x, p.clut_y, p.texpage);
    } else {
        renderer_draw_shaded_textured_triangle(
            x[a], y[a], p.u[a], p.v[a], int32_t(p.c24[a]), x[b], y[b], p.u[b], p.v[b],
            int32_t(p.c24[b]), x[c], y[c], p.u[c], p.v[c], int32_t(p.c24[c]), p.clut_x, p.clut_y,
            p.texpage, p.raw ? 1 : 0);
    }
}

// The precision layer's state for triangle (a, b, c): its three vertex words and its own three
// adjusted positions, in that order.
void precise_steps(const Polygon& p, int a, int b, int c) {
    const int32_t x[3] = {p.x[a], p.x[b], p.x[c]}, y[3] = {p.y[a], p.y[b], p.y[c]};
    gpu_set_precise_vertices(p.pos_index[a], p.pos_index[b], p.pos_index[c], x, y);
    if (p.textured) gpu_set_perspective_weights(p.pos_index[a], p.pos_index[b], p.pos_index[c]);
}

void add_offset(Polygon& p) {
    for (int k = 0; k < p.n; k++) {
        p.x[k] += g_regs.draw_offset_x;
        p.y[k] += g_regs.draw_offset_y;
    }
}

inline __attribute__((always_inline)) void draw_one_triangle(Polygon& p) {
    if (p.textured && gpu_draw_projected_oversize(p.opcode)) return;
    if (p.textured) adopt_texpage(p.texpage);
    if (gpu_prim_oversize(p.x, p.y, p.pos_index)) return;
    gpu_ws_adjust_triangle(p.x, p.y);
    add_offset(p);
    if (gpu_prim_outside_draw_area(p.x, p.y, 3)) return;

    if (p.textured && p.shaded) {
        uint32_t bank = gpu_links.mod_polygon_texture_bank(g_regs.gp0_cmd_source_addr, g_regs.gp0_cmd_buf, 9);
        if (bank != 0) {
            // A mod-supplied texture bank exists only on the OpenGL backend.
            if (renderer_kind() != k_renderer_opengl || !gpu_gl_links.select_texture_bank(int32_t(bank))) return;
            set_semi(p);
            precise_steps(p, 0, 1, 2);
            float w[3], pos[6];
            if (gpu_links.mod_region_read_htp1(g_regs.gp0_cmd_source_addr, w, pos)) {
                auto fx = [](float v, int32_t off) { return int32_t((v + float(off)) * 65536.0f); };
                int32_t ox = g_regs.draw_offset_x, oy = g_regs.draw_offset_y;
                renderer_set_vertex_subpixel(1, fx(pos[0], ox), fx(pos[1], oy), fx(pos[2], ox),
                                             fx(pos[3], oy), fx(pos[4], ox), fx(pos[5], oy));
                renderer_set_vertex_w(1, w[0], w[1], w[2]);
            }
            draw_triangle(p, 0, 1, 2);
            gpu_gl_links.select_texture_bank(0);
            return;
        }
    }
    if (p.textured && !p.shaded) set_modulation(p);
    set_semi(p);
    precise_steps(p, 0, 1, 2);
    draw_triangle(p, 0, 1, 2);
}

// Monochrome quad covering the whole screen, corners in reading order: one rectangle.
bool draw_fullscreen_background(const Polygon& p) {
    const int32_t* x = p.x;
    const int32_t* y = p.y;
    if (!(x[0] == x[2] && x[1] == x[3] && x[0] < x[1])) return false;
    if (!(y[0] == y[1] && y[2] == y[3] && y[0] < y[2])) return false;
    if (!(x[0] <= 0 && x[1] >= gpu_ws_picture_width())) return false;
    if (!(y[0] <= 0 && y[2] >= gpu_ws_picture_height())) return false;
    int32_t left = x[0], w = x[1] - x[0];
    gpu_widen_fullscreen_rect(&left, y[0], &w, y[2] - y[0]);
    set_semi(p);
    renderer_draw_rect(left + g_regs.draw_offset_x, y[0] + g_regs.draw_offset_y, w, y[2] - y[0],
                       gpu_color_to_15(p.c24[0]));
    return true;
}

// A sprite-shaped quad whose four vertices all come from projected 3D geometry is drawn as its
// two triangles (so the precise positions reach the renderer); counted either way when the
// precision layer knows some of its vertices. True for the projected quad.
bool projected_sprite_quad() {
    if (!pgxp_geometry_correction_enabled() && !gpu_perspective_texturing()) return false;
    const uint32_t src = g_regs.gp0_cmd_source_addr;
    if (src == 0xFFFFFFFFu) return false;
    int projected = 0;
    for (int k = 0; k < 4; ++k) {
        const int index = 1 + 2 * k;  // vertex words of 2Ch-2Fh
        const uint32_t word = g_regs.gp0_cmd_buf[index];
        int32_t x, y, x16, y16;
        uint16_t z;
        gpu_decode_vertex(word, &x, &y);
        projected += pgxp_gpu_vertex_lookup_quiet(src + 4u * uint32_t(index), word, x, y, &x16, &y16, &z) == 2;
    }
    if (projected == 4) pgxp_count_sprite_quad(true);
    else if (projected > 0) pgxp_count_sprite_quad(false);
    return projected == 4;
}

// Textured quad laid out as a screen-aligned sprite: drawn as one (possibly scaled) sprite.
// Coordinates are before the drawing offset.
bool draw_as_sprite(const Polygon& p) {
    const int32_t* x = p.x;
    const int32_t* y = p.y;
    if (!(y[0] == y[1] && y[2] == y[3] && x[0] == x[2] && x[1] == x[3])) return false;
    if (!(p.u[0] == p.u[2] && p.u[1] == p.u[3] && p.v[0] == p.v[1] && p.v[2] == p.v[3])) return false;
    if (projected_sprite_quad()) return false;
    if (x[0] == x[1] || y[0] == y[2]) return false;
    int32_t w = std::abs(x[1] - x[0]);
    int32_t h = std::abs(y[2] - y[0]);
    int32_t left_u = x[0] < x[1] ? p.u[0] : p.u[1];
    int32_t right_u = x[0] < x[1] ? p.u[1] : p.u[0];
    int32_t top_v = y[0] < y[2] ? p.v[0] : p.v[2];
    int32_t bottom_v = y[0] < y[2] ? p.v[2] : p.v[0];
    int32_t sx = std::min(x[0], x[1]) + g_regs.draw_offset_x;
    int32_t sy = std::min(y[0], y[2]) + g_regs.draw_offset_y;
    if (right_u - left_u == w && bottom_v - top_v == h)
        renderer_draw_textured_rect(sx, sy, w, h, left_u, top_v, p.clut_x, p.clut_y, p.texpage);
    else
        renderer_draw_textured_rect_scaled(sx, sy, w, h, left_u, top_v, right_u, bottom_v, p.clut_x,
                                           p.clut_y, p.texpage);
    return true;
}

void draw_one_quad(Polygon& p) {
    if (p.textured && gpu_draw_projected_oversize(p.opcode)) return;
    if (p.textured) adopt_texpage(p.texpage);
    int32_t ax[3] = {p.x[0], p.x[1], p.x[2]}, ay[3] = {p.y[0], p.y[1], p.y[2]};
    int32_t bx[3] = {p.x[2], p.x[1], p.x[3]}, by[3] = {p.y[2], p.y[1], p.y[3]};
    const int ai[3] = {p.pos_index[0], p.pos_index[1], p.pos_index[2]};
    const int bi[3] = {p.pos_index[2], p.pos_index[1], p.pos_index[3]};
    bool draw_a = !gpu_prim_oversize(ax, ay, ai);
    bool draw_b = !gpu_prim_oversize(bx, by, bi);
    if (!draw_a && !draw_b) return;
    const uint32_t ws_flags = gpu_ws_adjust_quad_before(p.x, p.y, p.opcode);
    bool mono = !p.textured && !p.shaded;
    if (mono && draw_fullscreen_background(p)) return;
    gpu_ws_adjust_quad_after(p.x, p.y, p.opcode, ws_flags);

    Polygon raw = p;  // adjusted coordinates before the offset, for the sprite test
    add_offset(p);
    if (gpu_prim_outside_draw_area(p.x, p.y, 4)) return;

    if (p.textured && !p.shaded) {
        set_modulation(p);
        set_semi(p);
        if (draw_as_sprite(raw)) return;
    } else {
        set_semi(p);
    }
    if (p.shaded && !p.textured) gpu_diag_quad_capture(p.x, p.y, p.c24);

    if (mono && p.semi && gpu_quad_is_axis_rect(p.x, p.y)) {
        // One rectangle, so the shared diagonal is not blended twice.
        int32_t minx = std::min({p.x[0], p.x[1], p.x[2], p.x[3]});
        int32_t maxx = std::max({p.x[0], p.x[1], p.x[2], p.x[3]});
        int32_t miny = std::min({p.y[0], p.y[1], p.y[2], p.y[3]});
        int32_t maxy = std::max({p.y[0], p.y[1], p.y[2], p.y[3]});
        renderer_draw_rect(minx, miny, maxx - minx, maxy - miny, gpu_color_to_15(p.c24[0]));
        return;
    }
    if (draw_a) {
        precise_steps(p, 0, 1, 2);
        draw_triangle(p, 0, 1, 2);
    }
    if (draw_b) {
        precise_steps(p, 2, 1, 3);
        draw_triangle(p, 2, 1, 3);
    }
}

// Decodes and draws one polygon of a kind: the flat triangle, the commonest, with its whole
// path in line.
template <bool Textured, bool Shaded, bool Quad>
void draw_kind(uint32_t opcode) {
    Polygon p;
    decode_kind<Textured, Shaded, Quad>(p, opcode);
    if (Quad)
        draw_one_quad(p);
    else
        draw_one_triangle(p);
}
}  // namespace

void gpu_draw_polygon(uint32_t opcode) {
    switch (opcode & 0x1C) {
    case 0x00: draw_kind<false, false, false>(opcode); return;
    case 0x04: draw_kind<true, false, false>(opcode); return;
    case 0x08: draw_kind<false, false, true>(opcode); return;
    case 0x0C: draw_kind<true, false, true>(opcode); return;
    case 0x10: draw_kind<false, true, false>(opcode); return;
    case 0x14: draw_kind<true, true, false>(opcode); return;
    case 0x18: draw_kind<false, true, true>(opcode); return;
    default: draw_kind<true, true, true>(opcode); return;
    }
}

bool gpu_prim_oversize(const int32_t* x, const int32_t* y, const int* word_index) {
    int32_t minx = std::min({x[0], x[1], x[2]}), maxx = std::max({x[0], x[1], x[2]});
    int32_t miny = std::min({y[0], y[1], y[2]}), maxy = std::max({y[0], y[1], y[2]});
    if (maxx - minx < 1024 && maxy - miny < 512) return false;
    // Oversize triangles are rescued only in native-wide mode with precision geometry.
    return !(word_index && gpu_oversize_rescued(x, y, word_index));
}

bool gpu_prim_outside_draw_area(const int32_t* x, const int32_t* y, int n) {
    int32_t minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
    for (int k = 1; k < n; k++) {
        minx = std::min(minx, x[k]);
        maxx = std::max(maxx, x[k]);
        miny = std::min(miny, y[k]);
        maxy = std::max(maxy, y[k]);
    }
    const int32_t wm = gpu_wide_draw_margin();
    return maxx < g_regs.draw_area_left - wm || minx > g_regs.draw_area_right + wm ||
           maxy < g_regs.draw_area_top || miny > g_regs.draw_area_bottom;
}

bool gpu_quad_is_axis_rect(const int32_t* x, const int32_t* y) {
    int32_t minx = std::min({x[0], x[1], x[2], x[3]}), maxx = std::max({x[0], x[1], x[2], x[3]});
    int32_t miny = std::min({y[0], y[1], y[2], y[3]}), maxy = std::max({y[0], y[1], y[2], y[3]});
    if (minx == maxx || miny == maxy) return false;
    int seen = 0;  // one bit per corner
    for (int k = 0; k < 4; k++) {
        bool on_x = x[k] == minx || x[k] == maxx;
        bool on_y = y[k] == miny || y[k] == maxy;
        if (!on_x || !on_y) return false;
        seen |= 1 << ((x[k] == maxx ? 1 : 0) | (y[k] == maxy ? 2 : 0));
    }
    return seen == 0xF;
}
