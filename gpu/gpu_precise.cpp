// Precise vertices of drawn polygons: just before each triangle, the GPU looks its three
// vertex words up in the precision layer and hands the renderer sub-pixel positions,
// depths and perspective weights for that triangle only; textured polygons whose
// projection broke the coordinate limits may be drawn from their projected vertices.
#include <algorithm>
#include <cmath>

#include "core/frame_count.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_gl_links.h"
#include "gpu/gpu_internal.h"

namespace {

// Guest address of vertex word `index` of the current command, or -1 when unknown.
uint32_t word_address(int index) {
    const uint32_t src = g_regs.gp0_cmd_source_addr;
    return src == 0xFFFFFFFFu ? src : src + 4u * uint32_t(index);
}

bool native_wide_rescue() {
    return gpu_oversize_rescue() && ws_native_wide_now();
}

// Frame generation's 3D sample of the triangle: the chosen vertex records' keys, camera-space
// positions and projection distances (key 0 for a vertex without one), and the screen
// positions as drawn.
void emit_framegen_sample(const GteVertexIdentity chosen[3], const int32_t* x, const int32_t* y) {
    uint32_t keys[3];
    int32_t camera[9], h[3], xs[3], ys[3];
    for (int k = 0; k < 3; ++k) {
        keys[k] = chosen[k].hash;
        camera[3 * k] = chosen[k].cx;
        camera[3 * k + 1] = chosen[k].cy;
        camera[3 * k + 2] = chosen[k].cz;
        h[k] = int32_t(chosen[k].h_eff);
        xs[k] = x[k];
        ys[k] = y[k];
    }
    gpu_gl_links.framegen_emit_sample(keys, camera, h, xs, ys);
}

// OpenGL only: tells the backend about oversize triangles and hands the vertex identities
// to the render pass's extra views and to frame generation.
void opengl_steps(const uint32_t word[3], const int32_t* x, const int32_t* y) {
    int32_t rx[3], ry[3];
    for (int k = 0; k < 3; ++k) gpu_decode_vertex(word[k], &rx[k], &ry[k]);
    const int32_t xext = *std::max_element(rx, rx + 3) - *std::min_element(rx, rx + 3);
    const int32_t yext = *std::max_element(ry, ry + 3) - *std::min_element(ry, ry + 3);
    gpu_gl_links.count_wide_triangle(native_wide_rescue() && (xext >= 1024 || yext >= 512) ? 1 : 0);

    const bool view = gpu_gl_links.pass_current_view() != 0;
    const bool framegen = gpu_gl_links.framegen_on();
    if ((view || framegen) != gte_vertex_identity_enabled()) gte_vertex_identity_enable(view || framegen);
    if (!gte_vertex_identity_enabled()) return;
    GteVertexIdentity cand[3][2];
    uint32_t count[3];
    for (int k = 0; k < 3; ++k) count[k] = gte_vertex_identity_lookup(word[k], cand[k]);
    GteVertexIdentity chosen[3] = {};
    for (int k = 0; k < 3; ++k) {
        if (count[k] == 1) {
            chosen[k] = cand[k][0];
            continue;
        }
        if (count[k] != 2) continue;
        int first_partner = -1;
        bool taken = false;
        for (int p = 0; p < 3 && !taken; ++p) {
            if (p == k || count[p] != 1) continue;
            if (first_partner < 0) first_partner = p;
            const uint32_t key = cand[p][0].site;
            if (cand[k][0].site == key) {
                chosen[k] = cand[k][0];
                taken = true;
            } else if (cand[k][1].site == key) {
                chosen[k] = cand[k][1];
                taken = true;
            }
        }
        if (taken || first_partner < 0) continue;
        const int32_t ref = cand[first_partner][0].cz;
        const bool second = std::abs(int64_t(cand[k][1].cz) - ref) < std::abs(int64_t(cand[k][0].cz) - ref);
        chosen[k] = cand[k][second ? 1 : 0];
    }
    if (view) gpu_gl_links.pass_submit_triangle_records(chosen, x, y);
    if (framegen) emit_framegen_sample(chosen, x, y);
}

// Without geometry correction, an OpenGL renderer that marks bloom sources still learns which
// triangles are 3D: the depths of their vertex words (positions stay the integer ones). The
// precision layer follows the guest's vertices from the first triangle that asks.
void depth_only(const uint32_t word[3], const int idx[3]) {
    const bool sources = renderer_kind() == k_renderer_opengl && gpu_gl_links.bloom_marking();
    if (sources != gpu_depth_sources()) gpu_set_depth_sources(sources);
    if (!sources || g_regs.gp0_cmd_source_addr == 0xFFFFFFFFu) return;
    float z[3];
    for (int k = 0; k < 3; ++k) {
        int32_t x16, y16;
        uint16_t depth = 0;
        if (!pgxp_lookup_memory_shadow(word_address(idx[k]), word[k], &x16, &y16, &depth) || depth == 0) return;
        z[k] = float(depth);
    }
    renderer_set_vertex_depth(1, z[0], z[1], z[2]);
}

}  // namespace

bool gpu_oversize_rescued(const int32_t* x, const int32_t* y, const int* word_index) {
    if (!native_wide_rescue() || ws_native_margin() <= 0 || renderer_kind() != k_renderer_opengl) return false;
    if (g_regs.gp0_cmd_source_addr == 0xFFFFFFFFu) return false;
    for (int k = 0; k < 3; ++k) {
        int32_t sx16, sy16;
        uint16_t sz;
        const uint32_t w = g_regs.gp0_cmd_buf[word_index[k] & 15];
        if (!pgxp_lookup_memory_shadow(word_address(word_index[k]), w, &sx16, &sy16, &sz)) return false;
        if ((sy16 >> 16) != y[k] || y[k] == 1023 || y[k] == -1024) return false;
        const double s = sx16 / 65536.0;
        if (std::fabs(s) > 4096.0) return false;
        // A clamped x must lie at or beyond its limit; any other must be the precise value's
        // integer part.
        const bool agrees = x[k] == 1023 ? s >= 1023.0 : x[k] == -1024 ? s < -1023.0 : (sx16 >> 16) == x[k];
        if (!agrees) return false;
    }
    return true;
}

namespace {

// The precise positions of a triangle's vertices (gpu_set_precise_vertices while correction or
// the native-wide rescue can apply), out of line so that the common case sets up none of it.
__attribute__((noinline)) void precise_positions(const int* idx, const uint32_t* word, const int32_t* x,
                                                 const int32_t* y, bool correction, bool rescue_here,
                                                 bool depth_wanted) {
    int32_t PX[3], PY[3];
    uint16_t z[3];
    int corrected = 0;
    PgxpTriangleRecord log{};
    for (int k = 0; k < 3; ++k) {
        const uint32_t a = word_address(idx[k]);
        int32_t rx, ry;
        gpu_decode_vertex(word[k], &rx, &ry);
        int32_t px = int32_t(uint32_t(rx) << 16), py = int32_t(uint32_t(ry) << 16);
        z[k] = 0;
        bool vertex_corrected = false;
        if (correction) {
            const int result = pgxp_gpu_vertex_lookup(a, word[k], rx, ry, &px, &py, &z[k]);
            vertex_corrected = result != 0;
            log.result[k] = uint8_t(result);
        }
        if (rescue_here && a != 0xFFFFFFFFu && (rx == -1024 || rx == 1023)) {
            int32_t sx16, sy16;
            uint16_t sz;
            if (pgxp_lookup_memory_shadow(a, word[k], &sx16, &sy16, &sz) && (sy16 >> 16) == ry) {
                const double s = sx16 / 65536.0;
                const bool beyond = rx == -1024 ? s < -1024.0 : s >= 1024.0;
                if (std::fabs(s) <= 4096.0 && beyond) {
                    px = sx16;
                    vertex_corrected = true;
                }
            }
        }
        if (vertex_corrected) corrected++;
        PX[k] = px + int32_t(uint32_t(x[k] - rx) << 16);
        PY[k] = py + int32_t(uint32_t(y[k] - ry) << 16);
        log.x[k] = rx;
        log.y[k] = ry;
        log.x16[k] = PX[k];
        log.y16[k] = PY[k];
        log.z[k] = z[k];
    }
    if (correction) {
        pgxp_count_triangle_corrections(corrected);
        log.frame = uint32_t(host_frame_count);
        log.source = g_regs.gp0_cmd_source_addr;
        log.opcode = uint8_t(g_regs.gp0_cmd_buf[0] >> 24);
        log.corrected = uint8_t(corrected);
        pgxp_triangle_log_append(&log);
    }
    const bool depths = depth_wanted && z[0] != 0 && z[1] != 0 && z[2] != 0;
    if (corrected > 0 || depths) {
        renderer_set_vertex_subpixel(1, PX[0], PY[0], PX[1], PY[1], PX[2], PY[2]);
        if (depths) renderer_set_vertex_depth(1, float(z[0]), float(z[1]), float(z[2]));
    } else {
        renderer_set_vertex_subpixel(0, 0, 0, 0, 0, 0, 0);
    }
}
}  // namespace

void gpu_set_precise_vertices(int i0, int i1, int i2, const int32_t* x, const int32_t* y) {
    const int idx[3] = {i0, i1, i2};
    uint32_t word[3];
    for (int k = 0; k < 3; ++k) word[k] = g_regs.gp0_cmd_buf[idx[k] & 15];
    if (renderer_kind() == k_renderer_opengl) opengl_steps(word, x, y);

    const bool depth_wanted = gpu_gl_links.precision_active() != 0;
    renderer_set_vertex_w(0, 0, 0, 0);
    if (depth_wanted) renderer_set_vertex_depth(0, 0, 0, 0);
    const bool correction = pgxp_geometry_correction_enabled();
    // The rescue of clamped native-wide vertices applies only while native wide is on with a
    // margin; without it and without correction no vertex has a precise position.
    const bool rescue_here = native_wide_rescue() && ws_native_margin() > 0;
    if (!correction && !rescue_here) {
        renderer_set_vertex_subpixel(0, 0, 0, 0, 0, 0, 0);
        depth_only(word, idx);
        return;
    }
    precise_positions(idx, word, x, y, correction, rescue_here, depth_wanted);
}

void gpu_set_perspective_weights(int i0, int i1, int i2) {
    renderer_set_vertex_w(0, 0, 0, 0);
    gpu_diag_count_perspective(k_persp_attempt);
    if (!gpu_perspective_texturing()) {
        gpu_diag_count_perspective(k_persp_no_correction);
        return;
    }
    if (g_regs.gp0_cmd_source_addr == 0xFFFFFFFFu) {
        gpu_diag_count_perspective(k_persp_no_source);
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float w[3];
    for (int k = 0; k < 3; ++k) {
        int32_t x16, y16;
        uint16_t z = 0;
        if (!pgxp_lookup_memory_shadow(word_address(idx[k]), g_regs.gp0_cmd_buf[idx[k] & 15], &x16, &y16, &z) ||
            z == 0) {
            gpu_diag_count_perspective(k_persp_no_depth);
            return;
        }
        w[k] = 1.0f / float(z);
    }
    const float top = std::max({w[0], w[1], w[2]});
    if (!(top > 0)) return;
    renderer_set_vertex_w(1, w[0] / top, w[1] / top, w[2] / top);
    gpu_diag_count_perspective(k_persp_armed);
}

bool gpu_draw_projected_oversize(uint32_t opcode) {
    if (!pgxp_projection_records() || !native_wide_rescue() || ws_native_margin() <= 0 ||
        renderer_kind() != k_renderer_opengl || !gpu_gl_links.projected_path_available() ||
        g_regs.gp0_cmd_source_addr == 0xFFFFFFFFu)
        return false;
    const uint32_t* buf = g_regs.gp0_cmd_buf;
    const bool shaded = (opcode >> 4) & 1, quad = (opcode >> 3) & 1;
    const int n = quad ? 4 : 3;
    const int stride = 2 + int(shaded);
    double v[4][8];
    bool needed = false;
    for (int k = 0; k < n; ++k) {
        const int pi = 1 + k * stride;
        float rec[4];
        if (!pgxp_lookup_word_projection(word_address(pi), buf[pi], rec)) return false;
        const uint32_t colour = (shaded && k > 0 ? buf[pi - 1] : buf[0]) & 0xFFFFFF;
        const uint32_t uv = buf[pi + 1];
        v[k][0] = rec[0] + double(rec[2]) * g_regs.draw_offset_x;
        v[k][1] = rec[1] + double(rec[2]) * g_regs.draw_offset_y;
        v[k][2] = rec[2];
        v[k][3] = double(uv & 0xFF);
        v[k][4] = double((uv >> 8) & 0xFF);
        v[k][5] = double(colour & 0xFF) / 255.0;
        v[k][6] = double((colour >> 8) & 0xFF) / 255.0;
        v[k][7] = double((colour >> 16) & 0xFF) / 255.0;
        int32_t x, y;
        gpu_decode_vertex(buf[pi], &x, &y);
        if (rec[2] < rec[3] || y == 1023 || y == -1024 || x == 1023 || x == -1024) needed = true;
    }
    if (!needed) return false;
    const uint32_t t0 = buf[2], t1 = buf[2 + stride];
    const uint32_t field = (t1 >> 16) & 0x1FF;
    g_regs.texpage_x = field & 0xF;
    g_regs.texpage_y = (field >> 4) & 1;
    g_regs.semi_transparency = (field >> 5) & 3;
    g_regs.texpage_colors = (field >> 7) & 3;
    const int32_t clut_x = int32_t(((t0 >> 16) & 0x3F) * 16), clut_y = int32_t((t0 >> 22) & 0x1FF);
    const int32_t raw = int32_t((buf[0] >> 24) & 1);
    const int32_t semi = (buf[0] >> 25) & 1 ? int32_t(g_regs.semi_transparency) : -1;
    const int32_t persp = gpu_perspective_texturing() ? 1 : 0;
    const int order[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (int t = 0; t < (quad ? 2 : 1); ++t) {
        double record[3][8];
        for (int k = 0; k < 3; ++k) std::copy(v[order[t][k]], v[order[t][k]] + 8, record[k]);
        gpu_gl_links.projected_oversize(record, int32_t(field), clut_x, clut_y, raw, semi, persp);
    }
    return true;
}
