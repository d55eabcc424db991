// Presentation geometry (see present_geometry.h).
#include "present/present_geometry.h"

#include <cstring>

namespace {
// Euclid's algorithm. The one caller passes positive sizes only, so the result is at least 1 and
// can divide both.
int gcd(int a, int b)
{
    while (b) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}
} // namespace

bool present_aspect_for_window(int w, int h, int max_w, int max_h, int* num, int* den)
{
    if (w <= 0 || h <= 0) return false;
    // The window must be wider than 4:3 by more than one pixel: at 480 lines, 641 gives 1920 <
    // 1920 and stays 4:3, while 642 gives 1920 < 1923 and follows the window.
    if (int64_t(h) * 4 < int64_t(w - 1) * 3) {
        // Cross-multiplied test of w/h against max_w/max_h, free of rounding. With a 16:9 maximum,
        // 2560x1080 gives 23040 >= 17280 and is held at 16:9.
        if (max_w > 0 && max_h > 0 && int64_t(max_h) * w >= int64_t(h) * max_w) {
            *num = max_w;
            *den = max_h;
        } else {
            const int g = gcd(w, h);
            *num = w / g;
            *den = h / g;
        }
    } else {
        *num = 4;
        *den = 3;
    }
    return true;
}

int present_logical_width(int num, int den, int scale)
{
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    if (scale < 1) scale = 1;
    // Multiplying before dividing keeps the fraction until the end: 16:9 at scale 2 is 15360 / 9,
    // cut to 1706.
    return int(int64_t(num) * scale * 480 / den);
}

namespace {
bool is_short(bool framed43, int lines) { return framed43 && lines > 0 && lines < k_present_short_picture_lines; }
int short_height(int full, int lines)
{
    // 240 lines count as the full height, so 200 lines in 480 rows take 400. At least one row
    // remains.
    const int h = int(int64_t(full) * lines / 240);
    return h < 1 ? 1 : h;
}
} // namespace

PresentRect present_logical_dest(bool framed43, int lines, int line_factor, int logical_width)
{
    const int l = line_factor < 1 ? 1 : line_factor;
    PresentRect r;
    r.w = framed43 ? l * 640 : logical_width;
    r.h = l * 480;
    r.x = (logical_width - r.w) / 2;
    r.y = 0;
    if (is_short(framed43, lines)) {
        const int full = r.h;
        r.h = short_height(full, lines);
        r.y = (full - r.h) / 2;
    }
    return r;
}

PresentRect present_aspect_fit_dest(int out_w, int out_h, int num, int den, bool fill, bool framed43, int lines)
{
    if (out_w <= 0 || out_h <= 0) return {0, 0, 0, 0};
    if (fill) return {0, 0, out_w, out_h};
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    PresentRect r;
    // Full width is tried first. For 4:3 in 1920x1080 it needs 1440 rows, too many, so the height
    // decides: 1440 wide at x 240.
    const int h = int(int64_t(out_w) * den / num);
    if (h <= out_h) {
        r = {0, (out_h - h) / 2, out_w, h};
    } else {
        const int w = int(int64_t(out_h) * num / den);
        r = {(out_w - w) / 2, 0, w, out_h};
    }
    if (is_short(framed43, lines)) {
        const int full = r.h;
        r.h = short_height(full, lines);
        // Added to the letterbox offset already in y: 4:3 in 1280x1024 starts at 32 with 960 rows,
        // and 200 lines shrink that to 800 rows at 112.
        r.y += (full - r.h) / 2;
    }
    return r;
}

bool present_output_aspect_override(const char* text, int* num, int* den)
{
    if (!text) return false;
    if (std::strcmp(text, "16:9") == 0) {
        *num = 16;
        *den = 9;
        return true;
    }
    if (std::strcmp(text, "21:9") == 0) {
        *num = 21;
        *den = 9;
        return true;
    }
    return false;
}

int present_pixel_factor(bool one_x_mode, bool opengl, bool depth24, int backend_scale)
{
    if (one_x_mode || opengl || depth24) return 1;
    return backend_scale < 2 ? 1 : backend_scale;
}

int present_buffer_scale(int backend_scale, int configured_scale)
{
    int s = backend_scale > configured_scale ? backend_scale : configured_scale;
    if (s < 1) s = 1;
    if (s > 4) s = 4;
    return s;
}
