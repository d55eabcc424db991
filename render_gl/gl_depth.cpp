// Precision depth: the depth state around each batch draw (a tolerant colour pass, then a
// depth-only pass with the exact depth), the once-per-frame preparation of the depth buffer with
// its clear reasons and depth-jump test, the seam widening of depth-tested triangles with the
// re-interpolation of their attributes, and the triangle log switched by a marker file.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "render_gl/gl_draw.h"
#include "render_gl/render_gl.h"

// Gives batch draws a depth test and decides when the depth buffer has to be cleared for them.
// gl_depth_prepare looks at the current triangle's depths and draws a clearing batch if the buffer
// is not prepared or the depth jumps. gl_depth_begin and gl_depth_end bracket a batch draw and
// must get the same mode. gl_seam_widen moves a triangle's corners and returns the weights that
// gl_seam_reinterpolate applies to its attributes.
GlDepthState g_depth = {};

namespace {

// Cached settings: negative until read.
float g_near = -1.0f, g_tolerance = -1.0f, g_seam = -1.0f;
bool g_log_path_read = false;
char g_log_path[400] = {};
std::FILE* g_log = nullptr;

float env_float(const char* name, float* cache, float (*parse)(const char*))
{
    // The parsers return no negative value, so a negative cache can only mean unread; the
    // environment is then asked once until gl_depth_settings_reset.
    if (*cache < 0.0f) *cache = parse(platform_env_get(name));
    return *cache;
}

const GlPolygonUniforms& program_uniforms(bool textured)
{
    return textured ? g_gl.prog.textured_u : g_gl.prog.flat_u;
}

} // namespace

// ---- settings ----

float gl_parse_depth_near(const char* text)
{
    if (!text || !*text) return 1024.0f;
    const float v = float(std::atof(text));
    return std::isfinite(v) && v >= 0.0f ? v : 1024.0f;
}

float gl_parse_depth_tolerance(const char* text)
{
    float v = (!text || !*text) ? 0.02f : float(std::atof(text));
    if (!std::isfinite(v)) v = 0.02f;
    return v < 0.0f ? 0.0f : v > 0.5f ? 0.5f : v;
}

float gl_parse_seam_px(const char* text)
{
    float v = (!text || !*text) ? 1.0f : float(std::atof(text));
    if (!std::isfinite(v)) v = 1.0f;
    return v < 0.0f ? 0.0f : v;
}

float gl_depth_near() { return env_float("PSX_PGXP_DEPTH_NEAR", &g_near, gl_parse_depth_near); }
float gl_depth_tolerance() { return env_float("PSX_PGXP_DEPTH_TOL", &g_tolerance, gl_parse_depth_tolerance); }
float gl_seam_px() { return env_float("PSX_PGXP_SEAM_PX", &g_seam, gl_parse_seam_px); }

// Converts pixels of the scaled surface into native ones: 1 pixel at scale 4 is 0.25. Mode 2
// ignores the setting and uses a fixed half, and scale 1 gets no widening.
float gl_seam_width(int32_t mode, int32_t scale, float seam_px)
{
    if (scale < 2 || mode == 0) return 0.0f;
    if (mode == 2) return 0.5f;
    return seam_px / float(scale);
}

void gl_depth_settings_reset()
{
    g_near = g_tolerance = g_seam = -1.0f;
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
    g_log_path_read = false;
    g_log_path[0] = 0;
}

// ---- the depth state of a draw ----

void gl_depth_mark(int32_t reason)
{
    // While depth is not in use a mark is ignored, unless it reports a configuration change.
    if (reason != k_depth_config && !g_depth.in_use) return;
    g_depth.prepared = false;
    g_depth.reason = reason;
}

void gl_depth_begin(int32_t mode, bool textured)
{
    if (mode == 0) return;
    glEnable(GL_DEPTH_TEST);
    if (mode == 2) {
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        return;
    }
    // The colour pass does not write its depth, because it is shifted by the tolerance;
    // gl_depth_end stores the exact one.
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    glUseProgram(textured ? g_gl.prog.textured : g_gl.prog.flat);
    glUniform1f(program_uniforms(textured).zbias, gl_depth_tolerance());
}

void gl_depth_end(int32_t mode, bool textured, int32_t count)
{
    if (mode == 0) return;
    if (mode == 1) {
        const GlPolygonUniforms& u = program_uniforms(textured);
        // The same vertices are drawn again, so program, vertex array and count must be those of
        // the colour draw. GL_LEQUAL is still set, so only fragments at or in front of the stored
        // depth write.
        glUniform1f(u.zbias, 0.0f);
        const bool stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        // No texel is discarded for its STP bit (the next colour draw sets u_semipass again).
        if (textured) glUniform1i(u.semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) glEnable(GL_STENCIL_TEST);
        if (blend) glEnable(GL_BLEND);
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    if (mode == 2) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void gl_depth_prepare()
{
    const float mean = (g_gld.z[0] + g_gld.z[1] + g_gld.z[2]) * 0.33333334f;
    const float threshold = gl_renderer_options()->pgxp_depth_threshold;
    // Only a rise of at least the threshold counts: with threshold 1000 and a previous mean of
    // 200, a mean of 1300 forces a clear even if the buffer is prepared, while a drop to 100 does
    // not.
    if (g_depth.in_use && threshold > 0.0f && mean - g_depth.prev_mean >= threshold) {
        g_depth.reason = k_depth_jump;
        g_depth.prev_mean = mean;
    } else {
        g_depth.prev_mean = mean;
        if (g_depth.prepared) {
            g_depth.in_use = true;
            ++g_depth.requests;
            return;
        }
    }
    g_depth.prepared = true;
    // Triangles already queued belong to the old depths, so they are drawn before the clear batch
    // takes over the flat buffer.
    gl_flush_batches(4409, 4410);
    // A depth-clear batch over the drawing area widened by 1024 columns each side.
    const float l = float(g_gld.draw_left - 1024), r = float(g_gld.draw_right + 1 + 1024);
    const float t = float(g_gld.draw_top), b = float(g_gld.draw_bottom + 1);
    const float corners[6][2] = {{l, t}, {r, t}, {l, b}, {r, t}, {r, b}, {l, b}};
    g_flat.key = GlFlatKey{0, -1, g_gld.set_mask, 0, 2, 0};
    for (int32_t i = 0; i < 6; ++i) {
        float* v = g_flat.v + i * k_gl_flat_floats;
        v[0] = corners[i][0];
        v[1] = corners[i][1];
        v[2] = v[3] = v[4] = 0.0f;
        v[5] = -1.0f;
    }
    g_flat.count = 6;
    g_flat.line_count = 0;
    gl_count_flush_site(k_sites_flat, 4421);
    gl_flush_flat_batch();
    g_flat.key = GlFlatKey{0, -2, -1, 0, 0, 0};
    ++g_depth.clears;
    ++g_depth.clear_reasons[g_depth.reason < 0 || g_depth.reason > 4 ? 0 : g_depth.reason];
    if (std::FILE* f = gl_tri_log_file()) std::fputs("C\n", f);
    g_depth.in_use = true;
    ++g_depth.requests;
}

void pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris)
{
    glrt_acquire_direct("pgxp_render_stats");
    if (depth_tris) *depth_tris = g_depth.requests;
    if (depth_clears) *depth_clears = g_depth.clears;
    if (seam_tris) *seam_tris = g_depth.widened;
}

void pgxp_depth_clear_reasons(uint64_t out[5])
{
    glrt_acquire_direct("pgxp_depth_clear_reasons");
    for (int32_t i = 0; i < 5; ++i) out[i] = g_depth.clear_reasons[i];
}

// ---- seams ----

int32_t gl_seam_widen(float xs[3], float ys[3], float width, float weights[9])
{
    if (!(width > 0.0f)) return 0;
    const float x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
    // Twice the signed area; its sign gives the winding, and s turns the normals outward for
    // either one. A near-degenerate triangle returns 0 with its corners unchanged and the weights
    // unwritten.
    const float o = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (std::fabs(o) < 0.0001f) return 0;
    const float ex[3] = {x1 - x0, x2 - x1, x0 - x2}, ey[3] = {y1 - y0, y2 - y1, y0 - y2};
    float nx[3], ny[3];
    const float s = o > 0.0f ? 1.0f : -1.0f;
    for (int32_t i = 0; i < 3; ++i) {
        const float len = std::sqrt(ex[i] * ex[i] + ey[i] * ey[i]);
        if (len < 0.00001f) return 0;
        nx[i] = s * ey[i] / len;
        ny[i] = -s * ex[i] / len;
    }
    // Vertex k lies between edges a (ending at it) and b (starting at it).
    const int32_t edge_a[3] = {2, 0, 1}, edge_b[3] = {0, 1, 2};
    float mx[3], my[3];
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t a = edge_a[k], b = edge_b[k];
        // c is 1 plus the cosine between the normals, and dividing by it puts the corner where the
        // two shifted edges meet. For (0,0), (4,0), (0,4) and width 0.5, corner 0 has c = 1 and
        // moves to (-0.5,-0.5). Sharper corners, with c below 0.25, are held to 2 widths.
        const float c = 1.0f + nx[a] * nx[b] + ny[a] * ny[b];
        float px = nx[a] + nx[b], py = ny[a] + ny[b];
        if (c >= 0.25f) {
            px /= c;
            py /= c;
        } else {
            const float len = std::sqrt(px * px + py * py);
            if (len > 0.000001f) {
                px = 2.0f * px / len;
                py = 2.0f * py / len;
            }
        }
        mx[k] = xs[k] + width * px;
        my[k] = ys[k] + width * py;
    }
    for (int32_t k = 0; k < 3; ++k) {
        const float px = mx[k], py = my[k];
        // Barycentric weights of the moved corner in the old triangle, taken from the saved
        // coordinates because xs and ys change in this loop. Corner 0 of the example gets 1.25,
        // -0.125 and -0.125, which still add up to 1.
        weights[k * 3 + 0] = ((x2 - x1) * (py - y1) - (y2 - y1) * (px - x1)) / o;
        weights[k * 3 + 1] = ((x0 - x2) * (py - y2) - (y0 - y2) * (px - x2)) / o;
        weights[k * 3 + 2] = ((x1 - x0) * (py - y0) - (y1 - y0) * (px - x0)) / o;
        xs[k] = px;
        ys[k] = py;
    }
    ++g_depth.widened;
    return 1;
}

void gl_seam_reinterpolate(const float weights[9], float* base, int32_t stride, int32_t components, const float* q)
{
    // A copy is needed because the results overwrite base; it has room for three components at
    // most.
    float src[3][3];
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t j = 0; j < components; ++j) src[v][j] = base[v * stride + j];
    for (int32_t k = 0; k < 3; ++k) {
        const float* l = weights + k * 3;
        const float d = q ? l[0] * q[0] + l[1] * q[1] + l[2] * q[2] : 0.0f;
        for (int32_t j = 0; j < components; ++j) {
            float value = l[0] * src[0][j] + l[1] * src[1][j] + l[2] * src[2][j];
            // With q the blend is perspective-correct: weights 1.25, -0.125, -0.125, q of 1, 0.5,
            // 0.5 and values 0, 8, 8 give -1 / 1.125 = -0.889 where the linear result is -2. A d
            // near zero or negative keeps the linear result.
            if (q && d > 1e-12f) value = (l[0] * q[0] * src[0][j] + l[1] * q[1] * src[1][j] + l[2] * q[2] * src[2][j]) / d;
            base[k * stride + j] = value;
        }
    }
}

// ---- the triangle log ----

std::FILE* gl_tri_log_file()
{
    if (!g_log_path_read) {
        g_log_path_read = true;
        const char* p = platform_env_get("PSX_PGXP_TRI_LOG");
        if (p && *p) std::snprintf(g_log_path, sizeof g_log_path, "%s", p);
    }
    if (!g_log_path[0]) return nullptr;
    char marker[420];
    std::snprintf(marker, sizeof marker, "%s.on", g_log_path);
    // Once a path is set the marker is looked for on every call, so logging can be switched while
    // the program runs; append mode keeps the earlier lines on reopening.
    std::FILE* m = std::fopen(marker, "r");
    if (!m) {
        if (g_log) std::fclose(g_log);
        g_log = nullptr;
        return nullptr;
    }
    std::fclose(m);
    if (!g_log) g_log = std::fopen(g_log_path, "a");
    return g_log;
}

int32_t gl_tri_log_write(char tag, int32_t depth_tested, int32_t blend, const float* vertices, int32_t stride)
{
    std::FILE* f = gl_tri_log_file();
    if (!f) return 0;
    char line[400];
    const bool valid = g_gld.depth_valid != 0;
    // The last number of this group tells whether the depths are valid; if not, they are written
    // as 0.0, so a reader must check it before using them.
    int32_t n = std::snprintf(line, sizeof line, "%c %d %d %d", tag, depth_tested, blend, valid ? 1 : 0);
    for (int32_t k = 0; k < 3; ++k)
        n += std::snprintf(line + n, sizeof line - size_t(n), " %.3f %.3f %.1f", double(vertices[k * stride]),
                           double(vertices[k * stride + 1]), valid ? double(g_gld.z[k]) : 0.0);
    n += std::snprintf(line + n, sizeof line - size_t(n), " area %d %d %d %d\n", g_gld.draw_left, g_gld.draw_top,
                       g_gld.draw_right, g_gld.draw_bottom);
    std::fputs(line, f);
    std::fflush(f);
    return n;
}
