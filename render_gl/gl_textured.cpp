// Textured polygon submission: every textured triangle passes through here. It decides the
// texture sampling bounds and the small corrections that make the interpolated coordinates hit
// the console's texels, brings the sampled VRAM up to date, looks up an HD replacement, decides
// precision depth and seam widening, and appends the three vertices to the textured batch. The
// projected path clips homogeneous polygons and feeds the same function.
#include <cmath>
#include <cstring>

#include "render_gl/gl_draw.h"
#include "render_gl/gl_texture_links.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/render_gl.h"

namespace {

// ---- HD replacement textures ----

constexpr uint64_t k_hd_budget = 0x8000000ull;  // 128 MiB
// Turns textured triangles into vertices of one shared batch, and keeps replacement textures in a
// fixed cache that drops the least recently used. For each triangle, gl_submit_textured_triangle
// settles filter, bounds, replacement and blending, then compares them with the open batch and
// flushes it when they cannot be drawn together. State that may differ inside a batch travels in
// the vertices. The projected path clips a homogeneous triangle, leaves its precise values in
// g_gld and submits the pieces one by one, so the flags there must be set before each submission
// and cleared at the end.
struct HdEntry {
    uint64_t source_key, hash_key, stamp;
    GLuint texture;
    uint64_t bytes;
    int32_t a, b;
};
// A slot is free when its texture is 0; there is no separate count.
HdEntry g_hd[256];
// g_hd_uses goes up by one per request and serves as the clock for the stamps.
uint64_t g_hd_bytes = 0, g_hd_uses = 0;
GlHdLookup g_hd_lookup = nullptr;
GlHdRelease g_hd_release = nullptr;

// Picks the lowest stamp. The caller must flush the batches first, since an open one may still
// name the texture that is deleted here.
void hd_evict_one()
{
    int32_t victim = -1;
    for (int32_t i = 0; i < 256; ++i)
        if (g_hd[i].texture && (victim < 0 || g_hd[i].stamp < g_hd[victim].stamp)) victim = i;
    if (victim < 0) return;
    glDeleteTextures(1, &g_hd[victim].texture);
    g_hd_bytes -= g_hd[victim].bytes;
    if (gl_texture_links.count_gl_texture) gl_texture_links.count_gl_texture(1);
    g_hd[victim] = HdEntry{};
}

int32_t free_hd_slot()
{
    for (int32_t i = 0; i < 256; ++i)
        if (!g_hd[i].texture) return i;
    return -1;
}

// The dithering bit of the textured vertex.
bool dither_eligible(int32_t raw)
{
    return !raw && gl_dithering() != 0 && g_gld.dither && !g_gld.sprite;
}

// NaN is skipped. If all three were NaN the result would be infinity, but the depth setter does
// not mark such a triangle valid.
float min_depth()
{
    float m = INFINITY;
    for (float z : g_gld.z)
        if (!std::isnan(z) && z < m) m = z;
    return m;
}

// Reason 0..7 of the join rule that separates the triangle from the open batch, or -1.
int32_t break_reason(GLuint bank, int32_t live, GLuint hd, bool immediate, int32_t blend, int32_t set_mask,
                     int32_t filter, int32_t wide_class, uint32_t twin, int32_t depth, int32_t bloom_depth)
{
    // The first difference found is the one counted. Reason 6, a full batch, is not returned here
    // but counted by the caller.
    if (g_tex.bank_texture != bank || g_tex.live_clut != live || g_tex.hd_texture != hd || immediate) return 0;
    if (g_tex.blend != blend) return 1;
    if (g_tex.set_mask != set_mask) return 2;
    // With the mask check off, triangles with different filters may share a batch, because the
    // filter is also written into each vertex. The texture window below follows the same idea when
    // its batching option is on.
    if (g_gld.check_mask && g_tex.filter != filter) return 3;
    if (g_tex.wide_class != wide_class) return 4;
    if (!(!g_gld.check_mask && gl_texture_window_batching()) && g_tex.twin != twin) return 5;
    if (g_tex.depth_mode != depth || (gl_bloom_marks() && g_tex.bloom_depth != bloom_depth)) return 7;
    return -1;
}

int32_t wrap_bounds(int32_t* lo, int32_t* hi)
{
    // The range is reduced to 8 bits only if both ends lie in the same block of 256: 300 to 310
    // becomes 44 to 54. A range of 250 to 260 crosses a block edge and would come out reversed, so
    // it opens to 0 to 255, as does a negative end.
    if ((*lo ^ *hi) >= 256 || *lo < 0 || *hi < 0) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo &= 255;
        *hi &= 255;
    }
    return 0;
}

} // namespace

// ---- pure rules ----

GlTexBounds gl_texture_bounds(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                              bool perspective)
{
    GlTexBounds b = {};
    b.umin = b.umax = us[0];
    b.vmin = b.vmax = vs[0];
    for (int32_t i = 1; i < 3; ++i) {
        b.umin = us[i] < b.umin ? us[i] : b.umin;
        b.umax = us[i] > b.umax ? us[i] : b.umax;
        b.vmin = vs[i] < b.vmin ? vs[i] : b.vmin;
        b.vmax = vs[i] > b.vmax ? vs[i] : b.vmax;
    }
    int64_t gu = 0, gv = 0;
    // Twice the signed area, in 64 bits so that the products fit. Zero means a degenerate
    // triangle, which gets no edge correction.
    const int64_t det = int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (!perspective && det != 0) {
        const auto gradient = [&](const int32_t* a) {
            const int64_t dx = int64_t(a[0]) * (ys[1] - ys[2]) + int64_t(a[1]) * (ys[2] - ys[0]) +
                               int64_t(a[2]) * (ys[0] - ys[1]);
            const int64_t dy = int64_t(a[0]) * (xs[2] - xs[1]) + int64_t(a[1]) * (xs[0] - xs[2]) +
                               int64_t(a[2]) * (xs[1] - xs[0]);
            // A correction is made only when the coordinate varies along one screen axis alone; a
            // mixed gradient yields 0. The sign of det then removes the effect of winding.
            const int64_t g = dy == 0 ? dx : dx == 0 ? dy : 0;
            return det < 0 ? -g : g;
        };
        gu = gradient(us);
        gv = gradient(vs);
        // The far edge is not drawn, so its texel must not be sampled: corners (0,0), (16,0),
        // (0,16) with u 0, 16, 0 give bounds 0 to 15. The comparison keeps a range of one texel
        // from becoming empty.
        if (gu > 0 && b.umin < b.umax) --b.umax;
        if (gu < 0 && b.umin < b.umax) ++b.umin;
        if (gv > 0 && b.vmin < b.vmax) --b.vmax;
        if (gv < 0 && b.vmin < b.vmax) ++b.vmin;
    }
    wrap_bounds(&b.umin, &b.umax);
    wrap_bounds(&b.vmin, &b.vmax);
    // A mirrored coordinate is shifted by one. With u running from 16 down to 0 over 16 pixels,
    // half a pixel in would give 15.5 and so texel 15; the shift makes it 16.5 and texel 16.
    b.du = gu < 0 ? 1 : 0;
    b.dv = gv < 0 ? 1 : 0;
    return b;
}

// Clips a convex polygon against one plane after another. Entries 0 to 2 of a vertex are
// homogeneous x, y and w, and the rest are interpolated along with them. The planes are left,
// right, top and bottom limits in pixels. Returns the number of vertices, 0 when nothing is left.
int32_t gl_clip_projected(const double in[3][8], const double planes[4], double out[8][8])
{
    // Plane k keeps a vertex when side(k, v) >= 0.
    const auto side = [&](int32_t k, const double* v) {
        switch (k) {
        // Keeps w at 1 or more, up to rounding, so the caller can divide by it.
        case 0: return v[2] - 1.0;
        case 1: return v[0] - planes[0] * v[2];
        case 2: return planes[1] * v[2] - v[0];
        case 3: return v[1] - planes[2] * v[2];
        default: return planes[3] * v[2] - v[1];
        }
    };
    // Each plane adds at most one vertex to a convex polygon, so three corners and five planes
    // give eight at most.
    double a[10][8], b[10][8];
    int32_t n = 3;
    std::memcpy(a, in, sizeof(double) * 24);
    for (int32_t k = 0; k < 5 && n > 0; ++k) {
        int32_t m = 0;
        for (int32_t i = 0; i < n; ++i) {
            const double* p = a[i];
            const double* q = a[(i + 1) % n];
            const double sp = side(k, p), sq = side(k, q);
            if (sp >= 0.0 && m < 10) std::memcpy(b[m++], p, sizeof(double) * 8);
            if ((sp >= 0.0) != (sq >= 0.0) && m < 10) {
                // The signs differ here, so the divisor is never zero. Distances 3 and -1 give t
                // 0.75. Interpolating before the division by w keeps the cut exact in perspective.
                const double t = sp / (sp - sq);
                for (int32_t j = 0; j < 8; ++j) b[m][j] = p[j] + (q[j] - p[j]) * t;
                ++m;
            }
        }
        n = m;
        std::memcpy(a, b, sizeof(double) * 8 * size_t(n));
    }
    if (n > 8) n = 8;
    std::memcpy(out, a, sizeof(double) * 8 * size_t(n));
    return n;
}

// ---- HD replacement cache ----

void gl_set_hd_lookup(GlHdLookup lookup, GlHdRelease release)
{
    g_hd_lookup = lookup;
    g_hd_release = release;
}

// A query only: it does not renew the stamp, so asking does not protect an entry from eviction. On
// a miss a and b are left untouched, and either may be null.
int32_t gl_hd_cache_find(uint64_t hash_key, uint64_t source_key, int32_t* a, int32_t* b)
{
    for (const HdEntry& e : g_hd)
        if (e.texture && e.hash_key == hash_key && e.source_key == source_key) {
            if (a) *a = e.a;
            if (b) *b = e.b;
            return 1;
        }
    return 0;
}

uint64_t gl_hd_cache_bytes() { return g_hd_bytes; }

// Returns the cached texture or uploads a new one. 0 means the image cannot be used, and the
// triangle is then drawn without a replacement. A hit is answered before the pixels are checked.
GLuint gl_hd_texture_for(const GlHdImage& image)
{
    ++g_hd_uses;
    for (HdEntry& e : g_hd)
        if (e.texture && e.hash_key == image.hash_key && e.source_key == image.source_key) {
            e.stamp = g_hd_uses;
            return e.texture;
        }
    // Written as a negated comparison so that a NaN extent is refused too. Rows must be tightly
    // packed, since the upload passes no row length.
    if (!image.pixels || image.width <= 0 || image.height <= 0 || !(image.extent_w > 0.0f) ||
        !(image.extent_h > 0.0f) || image.pitch != 4 * image.width)
        return 0;
    const int32_t limit = g_gl.max_surface_dim;
    if (limit > 0 && (image.width > limit || image.height > limit)) return 0;
    const uint64_t bytes = uint64_t(image.width) * uint64_t(image.height) * 4;
    // Refusing an image larger than the whole budget guarantees that the eviction loop below ends.
    // A 4096x4096 image takes 64 MiB, so two of them fill the cache.
    if (bytes > k_hd_budget || !gl_hold_context()) return 0;
    if (free_hd_slot() < 0 || g_hd_bytes + bytes > k_hd_budget) {
        // The open batch may still refer to a texture that is about to be evicted, so it is drawn
        // first.
        gl_flush_batches(3548, 3548);
        while (free_hd_slot() < 0 || g_hd_bytes + bytes > k_hd_budget) hd_evict_one();
    }
    gl_drain_errors();
    GLuint t = 0;
    glActiveTexture(GL_TEXTURE2);
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    if (gl_drain_errors()) {
        glDeleteTextures(1, &t);
        return 0;
    }
    // The loop above has left a free slot, so the index cannot be -1.
    HdEntry& e = g_hd[free_hd_slot()];
    e = HdEntry{image.source_key, image.hash_key, g_hd_uses, t, bytes, image.value_a, image.value_b};
    g_hd_bytes += bytes;
    if (gl_texture_links.count_gl_texture) gl_texture_links.count_gl_texture(0);
    return t;
}

void clear_hd_texture_cache()
{
    if (g_gl.ready && gl_hold_context()) {
        gl_flush_batches(3508, 3508);
        gl_flush_window_queue();
    }
    // Without a context the names cannot be deleted, but the entries are still forgotten so that
    // no later lookup returns one.
    const bool context = g_gl.context && gl_hold_context() && glDeleteTextures;
    for (HdEntry& e : g_hd) {
        if (e.texture && context) glDeleteTextures(1, &e.texture);
        e = HdEntry{};
    }
    g_hd_bytes = 0;
    g_tex.hd_texture = 0;
}

// ---- submission ----

void gl_submit_textured_triangle(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                                 const float colours[9], int32_t texpage, int32_t clut_x, int32_t clut_y, int32_t raw,
                                 int32_t semi, const int32_t* clamp)
{
    const bool sprite = g_gld.sprite != 0;
    // A sprite ignores the precise values even if their flags are still set.
    const bool subpixel = !sprite && g_gld.subpixel_on, weights = !sprite && g_gld.w_valid;
    const bool projected = !sprite && g_gld.projected_valid, depths = !sprite && g_gld.depth_valid;
    const GLuint bank = gl_bank_texture();
    const int32_t live = bank && gl_bank_live_clut() ? 1 : 0;
    // 1. Filter.
    int32_t filter = 0;
    const bool plain_2d = !subpixel && !weights && !projected;
    if (!bank) {
        filter = g_gld.texture_filter;
        // Filter 2 is dropped for triangles with no precise data. The level-of-detail flag works
        // the other way and is added only when there is some, so filter 2 then becomes 18.
        if (filter == 2 && plain_2d) filter = 0;
        if (gl_texture_lod() && !plain_2d) filter |= 16;
    }
    // 2. Sampling bounds and corrections.
    GlTexBounds b = {};
    if (clamp) {
        // The clamp comes as umin, vmin, umax, vmax, while the structure holds both u values
        // first.
        b = GlTexBounds{clamp[0], clamp[2], clamp[1], clamp[3], 0, 0};
    } else {
        b = gl_texture_bounds(xs, ys, us, vs, weights || projected);
        if (projected) b.du = b.dv = 0;
    }
    // 3.
    ++g_glcount.textured_triangles;
    gl_upload_dirty_vram();
    // 4. The sampled VRAM up to date.
    const int32_t page_x = (texpage & 15) * 64, page_y = (texpage & 16) ? 256 : 0;
    int32_t depth = (texpage >> 7) & 3;
    depth = depth == 3 ? 2 : depth;
    // A bank's texels do not come from the VRAM page. Only its live palette does, so the page is
    // then passed as -1.
    if (!bank) gl_texture_hazard_flush(page_x, page_y, depth, clut_x, clut_y);
    else if (live) gl_texture_hazard_flush(-1, 0, depth, clut_x, clut_y);
    // 5. HD replacement.
    GlHdImage hd_image = {};
    GLuint hd = 0;
    bool hd_filled = false;
    if (gl_hd_texture_mode() && !bank && g_hd_lookup) {
        const int32_t bounds[4] = {b.umin, b.vmin, b.umax, b.vmax};
        // The palette position is packed back into one word: x 320 and y 480 give 20 + 30720 =
        // 30740.
        hd_filled = g_hd_lookup(texpage, (clut_x >> 4) | clut_y << 6, g_gld.texture_window, semi >= 0 ? 1 : 0, bounds,
                                &hd_image) != 0;
        if (hd_filled) hd = gl_hd_texture_for(hd_image);
        if (hd && gl_texture_links.count_applied_draw) gl_texture_links.count_applied_draw();
    }
    // 6. The triangle draws into VRAM.
    float fx[3], fy[3];
    for (int32_t i = 0; i < 3; ++i) {
        fx[i] = subpixel ? g_gld.subpixel_x[i] : float(xs[i]);
        fy[i] = subpixel ? g_gld.subpixel_y[i] : float(ys[i]);
    }
    gl_note_prim_bounds(fx, fy, 3);
    // 7.
    if (g_flat.count > 0) gl_count_flush_site(k_sites_flat, 4835);
    // Flat triangles queued earlier must reach VRAM before this one to keep the drawing order.
    gl_flush_flat_batch();
    // 8. Blend state.
    // Semi-transparent triangles flush one by one, except those of a mod texture bank while the
    // mod runtime's switch lets them batch (mask check off, modes 0, 1 and 3).
    const bool batchable =
        semi >= 0 && gl_texture_links.texture_mode_switch &&
        gl_texture_links.texture_mode_switch(bank != 0, uint32_t(g_gld.check_mask), uint32_t(semi));
    const GlBlendPlan plan = gl_blend_plan_textured(semi, g_gld.check_mask, batchable ? 1 : 0);
    const int32_t blend = semi < 0 ? -1 : plan.key;
    const bool immediate = semi >= 0 && plan.no_merge != 0;
    // 9. Precision depth.
    int32_t depth_mode = 0;
    // Only opaque triangles with precise positions use depth, and only if their nearest corner is
    // not closer than the near limit.
    if (semi < 0 && gl_pgxp_depth() && subpixel && depths && min_depth() >= gl_depth_near()) {
        gl_depth_prepare();
        depth_mode = 1;
    }
    // 10. The join rule.
    const int32_t wide_class = g_wide.selected ? gl_backdrop_class() : 0;
    const int32_t bloom_depth = gl_bloom_marks() && depths ? 1 : 0;
    const uint32_t twin = g_gld.texture_window;
    if (g_tex.count > 0) {
        // The immediate flag is passed as false because such a triangle closes the batch itself
        // once its vertices are in.
        const int32_t reason = break_reason(bank, live, hd, false, blend, g_gld.set_mask, filter, wide_class, twin,
                                            depth_mode, bloom_depth);
        if (reason >= 0) {
            ++g_glcount.breaks[reason];
            gl_count_flush_site(k_sites_tex, 4868);
            gl_flush_textured_batch();
        } else if (g_tex.count > 8187) {
            // The count moves in threes, so this is reached at 8190 vertices, and no batch grows
            // beyond that.
            ++g_glcount.breaks[6];
            gl_count_flush_site(k_sites_tex, 4870);
            gl_flush_textured_batch();
        }
    }
    if (g_tex.count == 0) {
        // The first triangle fixes the batch's state. Later ones match it by the join rule or
        // differ only in what their vertices carry.
        g_tex.bank_texture = bank;
        g_tex.live_clut = live;
        g_tex.hd_texture = hd;
        g_tex.blend = blend;
        g_tex.set_mask = g_gld.set_mask;
        g_tex.filter = filter;
        g_tex.wide_class = wide_class;
        g_tex.twin = twin;
        g_tex.depth_mode = depth_mode;
        g_tex.bloom_depth = bloom_depth;
    }
    // 11. The vertices.
    float* v = g_tex.v + size_t(g_tex.count) * k_gl_textured_floats;
    // Packs mode and dithering in one number: opaque without dithering is 0, mode 2 with dithering
    // is 2 + 1 + 8 = 11.
    const float semi_value = float(semi + 1 + (dither_eligible(raw) ? 8 : 0));
    for (int32_t i = 0; i < 3; ++i) {
        float* p = v + i * k_gl_textured_floats;
        p[0] = fx[i];
        p[1] = fy[i];
        p[2] = projected ? g_gld.proj_u[i] : float(us[i] + b.du);
        p[3] = projected ? g_gld.proj_v[i] : float(vs[i] + b.dv);
        p[4] = colours[i * 3];
        p[5] = colours[i * 3 + 1];
        p[6] = colours[i * 3 + 2];
        p[7] = 1.0f;
        p[8] = float(page_x);
        p[9] = float(page_y);
        p[10] = float(clut_x);
        p[11] = float(clut_y);
        p[12] = float(depth);
        p[13] = raw ? 1.0f : 0.0f;
        p[14] = float(b.umin);
        p[15] = float(b.vmin);
        p[16] = float(b.umax);
        p[17] = float(b.vmax);
        p[18] = semi_value;
        p[19] = weights ? g_gld.w[i] : 0.0f;
        p[20] = float(twin);
        p[21] = hd ? hd_image.origin_x : 0.0f;
        p[22] = hd ? hd_image.origin_y : 0.0f;
        p[23] = hd ? hd_image.extent_w : 0.0f;
        p[24] = hd ? hd_image.extent_h : 0.0f;
        p[25] = hd ? float(hd_image.mode) : 0.0f;
        p[26] = float(filter);
    }
    // 12. Seams.
    float z[3] = {g_gld.z[0], g_gld.z[1], g_gld.z[2]};
    const int32_t seam = gl_pgxp_seam();
    if (subpixel && depths && depth_mode == 1 && seam != 0) {
        float px[3] = {fx[0], fx[1], fx[2]}, py[3] = {fy[0], fy[1], fy[2]}, w9[9];
        const float width = gl_seam_width(seam, g_gl.internal_scale, gl_seam_px());
        if (gl_seam_widen(px, py, width, w9)) {
            // The old weights are copied because the loop below overwrites slot 19 while later
            // corners still need them.
            float q[3] = {v[19], v[19 + k_gl_textured_floats], v[19 + 2 * k_gl_textured_floats]};
            gl_seam_reinterpolate(w9, v + 2, k_gl_textured_floats, 2, weights ? q : nullptr);
            gl_seam_reinterpolate(w9, v + 4, k_gl_textured_floats, 3, weights ? q : nullptr);
            for (int32_t k = 0; k < 3; ++k) {
                const float* l = w9 + 3 * k;
                float* p = v + k * k_gl_textured_floats;
                p[0] = px[k];
                p[1] = py[k];
                if (weights) {
                    // Row k of w9 expresses the moved corner as a mix of the three old ones.
                    // Moving outward extrapolates, so the result can reach zero or less; the old
                    // value is then kept.
                    const float nq = l[0] * q[0] + l[1] * q[1] + l[2] * q[2];
                    if (nq > 1e-9f) p[19] = nq;
                }
                // Depth is mixed as its reciprocal, which is linear on screen: halfway between 100
                // and 300 lies 150, not 200.
                const float rz = l[0] / g_gld.z[0] + l[1] / g_gld.z[1] + l[2] / g_gld.z[2];
                if (rz > 1e-9f) {
                    const float nz = 1.0f / rz;
                    z[k] = nz < 1.0f ? 1.0f : nz > 65535.0f ? 65535.0f : nz;
                }
            }
        }
    }
    // 13. Depth codes.
    if (depths) {
        const float cp = gl_pgxp_color_perspective() ? 65536.0f : 0.0f;
        for (int32_t k = 0; k < 3; ++k)
            if (z[k] > 0.0f) v[k * k_gl_textured_floats + 7] = -(z[k] + cp);
    }
    // 14.
    gl_tri_log_write('T', depth_mode == 1 ? 1 : 0, semi, v, k_gl_textured_floats);
    g_tex.count += 3;
    if (immediate) {
        gl_count_flush_site(k_sites_tex, 4929);
        gl_flush_textured_batch();
    }
    // 15.
    if (hd_filled && g_hd_release) g_hd_release(&hd_image);
}

// ---- the projected path ----

int32_t projected_oversize(const double record[3][8], int32_t texpage, int32_t clut_x, int32_t clut_y, int32_t raw,
                           int32_t semi, int32_t perspective)
{
    const int32_t args[6] = {texpage, clut_x, clut_y, raw, semi, perspective};
    // When the call is recorded, nothing is drawn here.
    if (glrt_record_projected(record, args)) return 0;
    glrt_acquire_direct("projected_oversize");
    if (!g_gl.ready || !gl_hold_context()) return 0;
    const double o = double(gl_wide_xoff());
    const double wide = double(g_wide.width);
    // The limits cover both the draw area and the wide surface. With an offset of 53, a width of
    // 426 and a draw area from 0 to 319, left is -54 and right is 374.
    const double planes[4] = {double(g_gld.draw_left < -o ? g_gld.draw_left : -o) - 1.0,
                              double(g_gld.draw_right + 1 > wide - o ? g_gld.draw_right + 1 : wide - o) + 1.0,
                              double(g_gld.draw_top) - 1.0, double(g_gld.draw_bottom) + 1.0};
    double poly[8][8];
    const int32_t n = gl_clip_projected(record, planes, poly);
    // The sampling bounds of the whole primitive.
    double umin = record[0][3], umax = umin, vmin = record[0][4], vmax = vmin;
    for (int32_t i = 1; i < 3; ++i) {
        umin = record[i][3] < umin ? record[i][3] : umin;
        umax = record[i][3] > umax ? record[i][3] : umax;
        vmin = record[i][4] < vmin ? record[i][4] : vmin;
        vmax = record[i][4] > vmax ? record[i][4] : vmax;
    }
    // Taken from the unclipped corners, so all pieces share the same bounds. Floor sends -0.5 to
    // -1, which wrap_bounds then opens to the full range, where a plain cast would give 0.
    int32_t clamp[4] = {int32_t(std::floor(umin)), int32_t(std::floor(vmin)), int32_t(std::floor(umax)),
                        int32_t(std::floor(vmax))};
    wrap_bounds(&clamp[0], &clamp[2]);
    wrap_bounds(&clamp[1], &clamp[3]);
    // The convex polygon is split as a fan around vertex 0: five vertices give 0-1-2, 0-2-3 and
    // 0-3-4. Fewer than three give no triangle.
    for (int32_t t = 1; t + 1 < n; ++t) {
        const double* tri[3] = {poly[0], poly[t], poly[t + 1]};
        int32_t xs[3], ys[3], us[3], vs[3];
        float colours[9];
        for (int32_t k = 0; k < 3; ++k) {
            const double* p = tri[k];
            const double w = p[2];
            g_gld.subpixel_x[k] = float(p[0] / w);
            g_gld.subpixel_y[k] = float(p[1] / w);
            g_gld.w[k] = float(1.0 / w);
            g_gld.proj_u[k] = float(p[3]);
            g_gld.proj_v[k] = float(p[4]);
            xs[k] = int32_t(std::floor(p[0] / w));
            ys[k] = int32_t(std::floor(p[1] / w));
            us[k] = int32_t(std::floor(p[3]));
            vs[k] = int32_t(std::floor(p[4]));
            colours[k * 3] = float(p[5]);
            colours[k * 3 + 1] = float(p[6]);
            colours[k * 3 + 2] = float(p[7]);
        }
        g_gld.subpixel_on = 1;
        g_gld.w_valid = perspective ? 1 : 0;
        g_gld.projected_valid = 1;
        gl_submit_textured_triangle(xs, ys, us, vs, colours, texpage, clut_x, clut_y, raw, semi, clamp);
    }
    // Cleared so that the next ordinary triangle does not pick up these projected coordinates.
    g_gld.subpixel_on = 0;
    g_gld.w_valid = 0;
    g_gld.projected_valid = 0;
    g_gld.depth_valid = 0;
    return 0;
}

int32_t gl_projected_path_available()
{
    return g_gl.ready && g_wide.selected && !g_glc.hd_texture_mode && !g_glc.cpu_auth_dual &&
                   !g_glc.display_24bit_active
               ? 1
               : 0;
}

void gl_count_wide_triangle(int32_t flag)
{
    // A call taken by the recorder does not touch the counter here.
    if (glrt_record_count_wide_triangle(flag)) return;
    if (flag && g_gl.ready && g_wide.selected) ++g_glcount.wide_triangles;
}

uint64_t wide_triangle_recovery_count()
{
    glrt_acquire_direct("wide_triangle_recovery_count");
    return g_glcount.wide_triangles;
}
