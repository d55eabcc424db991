// Lines at an internal scale of 2 or more: drawn as the quads of their pixel runs. The software
// rasteriser's walk plots one pixel per step; consecutive pixels on one row (one column for a
// steep line) make a run, and each run becomes a rectangle one native pixel wide, so that every
// scale covers the blocks of the pixels the 1x picture has and the 1x read-back is that picture.
// A single slanted band of the same width looks alike at the scale, but its top-left samples (the
// read-back) fall half a pixel off the walk and put long stretches of the line in the next row.
#include <cstdlib>

#include "gpu/sw_backend.h"
#include "render_gl/gl_draw.h"

namespace {

// Writes the two triangles of one run: the low end's vertices (colour lo) at the run's low edge
// along the major axis, the high end's (colour hi) at its far edge; the minor axis spans one
// pixel from `minor`.
float* put_run(float* v, bool x_major, int32_t low, int32_t high, int32_t minor, const float lo[3], const float hi[3],
               float flags)
{
    // (a - o, b - o, a + o) and (b - o, a + o, b + o), a the low end and b the high end.
    const int32_t major_at[6] = {low, high, low, high, low, high};
    const int32_t minor_at[6] = {minor, minor, minor + 1, minor, minor + 1, minor + 1};
    for (int32_t i = 0; i < 6; ++i) {
        const float* c = (i % 2) ? hi : lo;
        v[0] = float(x_major ? major_at[i] : minor_at[i]);
        v[1] = float(x_major ? minor_at[i] : major_at[i]);
        v[2] = c[0];
        v[3] = c[1];
        v[4] = c[2];
        v[5] = flags;
        v += k_gl_flat_floats;
    }
    return v;
}

} // namespace

int32_t gl_line_quad_vertices(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    const int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    return 6 * ((dx < dy ? dx : dy) + 1);
}

int32_t gl_line_quads(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1, float flags, float* out,
                      int32_t capacity)
{
    const int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int32_t steps = dx > dy ? dx : dy;
    const bool x_major = dx >= dy;
    const bool forward = (x_major ? sx : sy) > 0;
    // The walk's colour at step k in 5-bit units (fractional between steps), as 0..1 components.
    const int32_t a[3] = {c0 & 31, (c0 >> 5) & 31, (c0 >> 10) & 31};
    const int32_t b[3] = {c1 & 31, (c1 >> 5) & 31, (c1 >> 10) & 31};
    const auto colour_at = [&](int32_t k, float* rgb) {
        for (int32_t m = 0; m < 3; ++m) {
            const float c = steps > 0 ? float(a[m]) + float(k) * float(b[m] - a[m]) / float(steps) : float(a[m]);
            rgb[m] = c * 8.0f / 255.0f;
        }
    };
    float* v = out;
    int32_t written = 0;
    // The open run: its first step, and the first pixel's major and minor coordinates.
    int32_t run_k = 0, run_major = x_major ? x0 : y0, run_minor = x_major ? y0 : x0;
    const auto close_run = [&](int32_t last_k, int32_t last_major) {
        if (written + 6 > capacity) return;
        const int32_t low = forward ? run_major : last_major, high = (forward ? last_major : run_major) + 1;
        const int32_t len = high - low;
        // The colour grows from the low edge: at low + j it is the step of that pixel.
        float lo[3], hi[3];
        colour_at(forward ? run_k : last_k, lo);
        colour_at(forward ? run_k + len : last_k - len, hi);
        v = put_run(v, x_major, low, high, run_minor, lo, hi, flags);
        written += 6;
    };
    // The software rasteriser's walk.
    SwLineWalk walk = sw_line_walk(x0, y0, x1, y1);
    int32_t last_major = run_major;
    for (int32_t k = 0;; ++k) {
        const int32_t major = x_major ? walk.x : walk.y, minor = x_major ? walk.y : walk.x;
        if (minor != run_minor) {
            close_run(k - 1, last_major);
            run_k = k;
            run_major = major;
            run_minor = minor;
        }
        if (sw_line_at_end(walk)) {
            close_run(k, major);
            break;
        }
        last_major = major;
        sw_line_step(&walk);
    }
    return written;
}
