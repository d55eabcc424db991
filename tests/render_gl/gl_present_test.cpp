// The OpenGL present path on llvmpipe: a CPU picture presented into the 64 x 64 test window
// through each filter of the present program, compared pixel by pixel with the program's
// arithmetic evaluated here (texture filtering included); the area resolve of a supersampled
// surface; the bezel; the log line and the presentation ring.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "assets/texture_image.h"
#include "gl_fixture.h"
#include "platform/process.h"
#include "platform/text_files.h"
#include "present/present.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_present_thread.h"
#include "render_gl/postfx.h"
#include "render_gl/render_gl.h"
#include "platform/gl_context.h"

namespace {

struct V3 {
    double r, g, b;
};
V3 operator+(V3 a, V3 b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
V3 operator*(V3 a, double k) { return {a.r * k, a.g * k, a.b * k}; }

// A picture of 8-bit texels, sampled as GL samples an RGBA8 texture with clamp to edge.
struct Image {
    int w = 0, h = 0;
    std::vector<uint32_t> bgra;  // 0xAARRGGBB
    V3 texel(int x, int y) const
    {
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        const uint32_t p = bgra[size_t(y) * w + x];
        return {double(p >> 16 & 0xFF) / 255.0, double(p >> 8 & 0xFF) / 255.0, double(p & 0xFF) / 255.0};
    }
    V3 nearest(double u, double v) const { return texel(int(std::floor(u * w)), int(std::floor(v * h))); }
    V3 linear(double u, double v) const
    {
        const double x = u * w - 0.5, y = v * h - 0.5;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        return (texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx) * (1 - fy) +
               (texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx) * fy;
    }
};

Image random_image(int w, int h, uint32_t seed)
{
    Image im;
    im.w = w;
    im.h = h;
    std::mt19937 rng(seed);
    for (int i = 0; i < w * h; ++i) im.bgra.push_back(0xFF000000u | (rng() & 0xFFFFFFu));
    return im;
}

// The present program's uniforms as `present` sets them, evaluated per fragment.
struct Program {
    int sharp = 0;
    bool linear = false;
    double tex_w = 0, tex_h = 0, scale_x = 1, scale_y = 1;
    double rect[4] = {0, 0, 1, 1};
    bool chroma = false;
    bool scanline = false;
    double strength = 0, lines = 0, line_scale = 0;
    double gamma = 1;
};

double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

V3 shade(const Image& im, const Program& p, double u, double v)
{
    auto sample = [&](double su, double sv) { return p.linear ? im.linear(su, sv) : im.nearest(su, sv); };
    const double lo_u = std::min(p.rect[0], p.rect[2]), hi_u = std::max(p.rect[0], p.rect[2]);
    const double lo_v = std::min(p.rect[1], p.rect[3]), hi_v = std::max(p.rect[1], p.rect[3]);
    V3 c{};
    if (p.sharp == 1) {
        double out[2];
        const double uv[2] = {u, v}, size[2] = {p.tex_w, p.tex_h}, sc[2] = {p.scale_x, p.scale_y};
        for (int a = 0; a < 2; ++a) {
            const double scale = std::max(sc[a], 1.0), texel = uv[a] * size[a], tf = std::floor(texel);
            const double cd = texel - tf - 0.5, band = 0.5 - 0.5 / scale;
            const double f = (cd - clampd(cd, -band, band)) * scale + 0.5;
            out[a] = (tf + f) / size[a];
        }
        c = sample(clampd(out[0], lo_u, hi_u), clampd(out[1], lo_v, hi_v));
    } else if (p.sharp == 2) {
        double t0[2], t12[2], t3[2], w0[2], w12[2], w3[2];
        const double uv[2] = {u, v}, size[2] = {p.tex_w, p.tex_h};
        for (int a = 0; a < 2; ++a) {
            const double sp = uv[a] * size[a], t1 = std::floor(sp - 0.5) + 0.5, f = sp - t1;
            w0[a] = f * (-0.5 + f * (1 - 0.5 * f));
            const double w1 = 1 + f * f * (-2.5 + 1.5 * f), w2 = f * (0.5 + f * (2 - 1.5 * f));
            w3[a] = f * f * (-0.5 + 0.5 * f);
            w12[a] = w1 + w2;
            t0[a] = (t1 - 1) / size[a];
            t3[a] = (t1 + 2) / size[a];
            t12[a] = (t1 + w2 / w12[a]) / size[a];
        }
        const double xs[3] = {t0[0], t12[0], t3[0]}, ys[3] = {t0[1], t12[1], t3[1]};
        const double wx[3] = {w0[0], w12[0], w3[0]}, wy[3] = {w0[1], w12[1], w3[1]};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) c = c + sample(xs[i], ys[j]) * (wx[i] * wy[j]);
    } else if (p.sharp == 3) {
        const double fpx = 1 / std::max(p.scale_x, 1e-6), fpy = 1 / std::max(p.scale_y, 1e-6);
        const int nx = int(clampd(std::ceil(fpx * 0.5), 1, 8)), ny = int(clampd(std::ceil(fpy * 0.5), 1, 8));
        const double stx = fpx / nx, sty = fpy / ny;
        const double bx = u * p.tex_w - 0.5 * fpx + 0.5 * stx, by = v * p.tex_h - 0.5 * fpy + 0.5 * sty;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                c = c + sample(clampd((bx + i * stx) / p.tex_w, lo_u, hi_u), clampd((by + j * sty) / p.tex_h, lo_v, hi_v));
        c = c * (1.0 / (nx * ny));
    } else {
        c = sample(u, v);
    }
    if (p.chroma) {
        const double bu = (std::floor(u * p.tex_w) + 0.5) / p.tex_w, bv = (std::floor(v * p.tex_h) + 0.5) / p.tex_h;
        double cb = 0, cr = 0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                const V3 s = sample(clampd(bu + i / p.tex_w, lo_u, hi_u), clampd(bv + j / p.tex_h, lo_v, hi_v));
                const double w = (2 - std::abs(i)) * (2 - std::abs(j));
                cb += w * (-0.168736 * s.r - 0.331264 * s.g + 0.5 * s.b);
                cr += w * (0.5 * s.r - 0.418688 * s.g - 0.081312 * s.b);
            }
        cb /= 16;
        cr /= 16;
        const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        c = {clampd(y + 1.402 * cr, 0, 1), clampd(y - 0.344136 * cb - 0.714136 * cr, 0, 1), clampd(y + 1.772 * cb, 0, 1)};
    }
    if (p.scanline) {
        const double gate = clampd(p.line_scale - 1, 0, 1);
        if (gate > 0) {
            const double phase = v * p.lines - std::floor(v * p.lines);
            c = c * (1 - p.strength * gate * (1 - std::sin(3.14159265 * phase)));
        }
    }
    if (p.gamma > 0 && p.gamma != 1) {
        const double e = 1 / p.gamma;
        c = {std::pow(std::max(c.r, 0.0), e), std::pow(std::max(c.g, 0.0), e), std::pow(std::max(c.b, 0.0), e)};
    }
    return c;
}

// A window picture, rows top to bottom, RGB bytes.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * w + x) * 3]; }
};

// Compares the window rectangle (x, y, w, h; y from the bottom) with the program evaluated at
// every pixel centre; the largest channel difference in 8-bit steps is at most `tolerance`.
::testing::AssertionResult matches(const Shot& shot, const PresentImageRect& r, const Image& im, const Program& p,
                                   int tolerance)
{
    int worst = 0, wx = -1, wy = -1;
    double want[3] = {};
    for (int yb = r.y; yb < r.y + r.h; ++yb)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const double nx = (x - r.x + 0.5) / r.w, ny = (yb - r.y + 0.5) / r.h;
            const double u = p.rect[0] + (p.rect[2] - p.rect[0]) * nx;
            const double v = p.rect[1] + (p.rect[3] - p.rect[1]) * (1 - ny);
            const V3 c = shade(im, p, u, v);
            const double e[3] = {clampd(c.r, 0, 1) * 255, clampd(c.g, 0, 1) * 255, clampd(c.b, 0, 1) * 255};
            const uint8_t* got = shot.at(x, shot.h - 1 - yb);
            for (int k = 0; k < 3; ++k) {
                const int d = int(std::lround(std::fabs(got[k] - e[k])));
                if (d > worst) {
                    worst = d;
                    wx = x;
                    wy = yb;
                    for (int q = 0; q < 3; ++q) want[q] = e[q];
                }
            }
        }
    if (worst <= tolerance) return ::testing::AssertionSuccess();
    const uint8_t* got = shot.at(wx, shot.h - 1 - wy);
    return ::testing::AssertionFailure() << "worst difference " << worst << " at (" << wx << ", " << wy
                                         << " from the bottom): got " << int(got[0]) << "," << int(got[1]) << ","
                                         << int(got[2]) << ", expected " << want[0] << "," << want[1] << "," << want[2];
}

class GlPresentTest : public GlFixture {
protected:
    void SetUp() override
    {
        platform_env_set("PS1_LUMIVAR_FILL_SCREEN", "");
        platform_env_set("PS1_LUMIVAR_OUTPUT_ASPECT", "");
        start(1);
        dir_ = std::filesystem::temp_directory_path() /
               ("korv_gl_present_" + std::to_string(platform_process_id()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        GlFixture::TearDown();
    }
    // Presents the picture and returns the window as the present left it (a staged screenshot
    // reads the finished window before the swap).
    Shot present_shot(const Image& im, int32_t smooth, int32_t visible_width = 0)
    {
        const std::string path = (dir_ / "shot.png").string();
        EXPECT_EQ(host_present_shot_request(path.c_str()), 1);
        testing::internal::CaptureStdout();
        present(im.bgra.data(), im.w, im.h, smooth, 1, visible_width);
        log_ = testing::internal::GetCapturedStdout();
        Shot s;
        std::string bytes;
        EXPECT_EQ(platform_read_file(path.c_str(), &bytes), PLATFORM_READ_OK);
        TextureImage decoded;
        std::string error;
        EXPECT_TRUE(hd_decode_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1u << 24, &decoded,
                                    &error))
            << error;
        s.w = int(decoded.width);
        s.h = int(decoded.height);
        for (size_t i = 0; i < size_t(s.w) * s.h; ++i)
            for (int k = 0; k < 3; ++k) s.rgb.push_back(decoded.rgba[i * 4 + size_t(k)]);
        return s;
    }
    // The program `present` uses for a w x h picture filling the 64 x 64 window.
    static Program program_for(const Image& im, int sharp, bool linear)
    {
        Program p;
        p.sharp = sharp;
        p.linear = linear;
        p.tex_w = im.w;
        p.tex_h = im.h;
        p.scale_x = 64.0 / im.w;
        p.scale_y = 64.0 / im.h;
        // A filtered picture is inset by half a texel; a nearest-sampled one keeps its exact scale.
        const double ix = linear ? 0.5 / im.w : 0.0, iy = linear ? 0.5 / im.h : 0.0;
        p.rect[0] = ix;
        p.rect[1] = iy;
        p.rect[2] = 1 - ix;
        p.rect[3] = 1 - iy;
        return p;
    }
    std::filesystem::path dir_;
    std::string log_;
};

// The filter tests fill the window (PS1_LUMIVAR_FILL_SCREEN=1) with a 16 x 16 picture: four
// window pixels per texel (a picture of 191 lines or fewer would otherwise keep the size it
// has in a 240-line frame).
const PresentImageRect k_rect = {0, 0, 64, 64};

class GlPresentFilled : public GlPresentTest {
protected:
    void SetUp() override
    {
        GlPresentTest::SetUp();
        platform_env_set("PS1_LUMIVAR_FILL_SCREEN", "1");
    }
    void TearDown() override
    {
        platform_env_set("PS1_LUMIVAR_FILL_SCREEN", "");
        GlPresentTest::TearDown();
    }
};

} // namespace

// Each filter of `present`: the sampling mode follows smooth and the FMV filter.
TEST_F(GlPresentFilled, FiltersMatchTheirArithmetic)
{
    const Image im = random_image(16, 16, 7);
    const struct {
        int32_t smooth, fmv_filter;
        int sharp;
        bool linear;
        int tolerance;
        const char* what;
    } cases[] = {
        {0, 3, 0, false, 0, "smooth off: nearest whatever the FMV filter"},
        {1, 0, 0, false, 0, "FMV filter 0: nearest"},
        {1, 1, 0, true, 2, "FMV filter 1: bilinear"},
        {1, 2, 1, true, 2, "FMV filter 2: sharp bilinear"},
        {1, 3, 2, true, 3, "FMV filter 3: Catmull-Rom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_fmv_filter(uint32_t(c.fmv_filter));
        const Shot s = present_shot(im, c.smooth);
        ASSERT_EQ(s.w, 64);
        ASSERT_EQ(s.h, 64);
        EXPECT_TRUE(matches(s, k_rect, im, program_for(im, c.sharp, c.linear), c.tolerance));
    }
}

// Sharp bilinear really differs from plain bilinear (the band is one output pixel), and
// Catmull-Rom from both: the reference would catch a swapped mode.
TEST_F(GlPresentFilled, SharpAndBicubicDifferFromBilinear)
{
    const Image im = random_image(16, 16, 9);
    const Program bilinear = program_for(im, 0, true);
    const Program sharp = program_for(im, 1, true);
    const Program cubic = program_for(im, 2, true);
    set_fmv_filter(2);
    Shot s = present_shot(im, 1);
    EXPECT_FALSE(matches(s, k_rect, im, bilinear, 2));
    set_fmv_filter(3);
    s = present_shot(im, 1);
    EXPECT_FALSE(matches(s, k_rect, im, sharp, 3));
    EXPECT_TRUE(matches(s, k_rect, im, cubic, 3));
}

// Scanlines at four output pixels per line, at full strength; then gamma.
TEST_F(GlPresentFilled, ScanlinesAndGamma)
{
    const Image im = random_image(16, 16, 11);
    set_scanlines(1, 0.6f);
    Program p = program_for(im, 0, false);
    p.scanline = true;
    p.strength = 0.6;
    p.lines = 16;
    p.line_scale = 4;
    Shot s = present_shot(im, 0);
    EXPECT_TRUE(matches(s, k_rect, im, p, 1));
    set_scanlines(0, 0.6f);
    set_post_gamma(2.2f);
    Program g = program_for(im, 0, false);
    g.gamma = 2.2;
    s = present_shot(im, 0);
    EXPECT_TRUE(matches(s, k_rect, im, g, 1));
    EXPECT_FALSE(matches(s, k_rect, im, program_for(im, 0, false), 1));
}

// Chroma smoothing applies to 24-bit frames only, and counts them.
TEST_F(GlPresentFilled, ChromaSmoothingOfTwentyFourBitFrames)
{
    const Image im = random_image(16, 16, 13);
    fmv_chroma(1);
    const uint64_t before = fmv_chroma_stats();
    present_d24(0);
    Shot s = present_shot(im, 0);
    EXPECT_TRUE(matches(s, k_rect, im, program_for(im, 0, false), 0));
    EXPECT_EQ(fmv_chroma_stats(), before);
    present_d24(1);
    Program p = program_for(im, 0, false);
    p.chroma = true;
    s = present_shot(im, 0);
    EXPECT_TRUE(matches(s, k_rect, im, p, 1));
    EXPECT_EQ(fmv_chroma_stats(), before + 1);
    present_d24(0);
}

// The area resolve of a 2x surface shown four times smaller, straight into the window.
TEST_F(GlPresentTest, AreaResolveOfAShrunkSurface)
{
    const Image im = random_image(32, 16, 17);  // 16 x 8 VRAM units at scale 2
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 16, 0, GL_BGRA, GL_UNSIGNED_BYTE, im.bgra.data());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    present_draw_texture(tex, 16, 8, 0, 0, 16, 8, 0, 0, 0, 8, 4, 1, 1, 2);
    Shot s;
    s.w = 8;
    s.h = 4;
    s.rgb.resize(8 * 4 * 3);
    std::vector<uint8_t> bottom_up(s.rgb.size());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 8, 4, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int y = 0; y < 4; ++y) std::memcpy(&s.rgb[size_t(y) * 24], &bottom_up[size_t(3 - y) * 24], 24);
    glDeleteTextures(1, &tex);
    Program p;
    p.sharp = 3;
    p.linear = true;
    p.tex_w = 32;
    p.tex_h = 16;
    p.scale_x = p.scale_y = 0.25;
    // The resolve clamps its taps to the source rectangle itself: no inset.
    p.rect[0] = 0.0;
    p.rect[1] = 0.0;
    p.rect[2] = 1.0;
    p.rect[3] = 1.0;
    EXPECT_TRUE(matches(s, PresentImageRect{0, 0, 8, 4}, im, p, 2));
    // Plain bilinear at the centre would differ: the resolve averages 2 x 2 taps.
    Program plain = p;
    plain.sharp = 0;
    EXPECT_FALSE(matches(s, PresentImageRect{0, 0, 8, 4}, im, plain, 2));
}

// The bezel is stretched over the drawable behind a picture that does not cover it.
TEST_F(GlPresentTest, BezelFillsTheDrawable)
{
    EXPECT_EQ(set_bezel(nullptr, 0, 0), 1);
    EXPECT_FALSE(bezel_loaded());
    const uint8_t rgba[2 * 2 * 4] = {40, 80, 120, 255, 40, 80, 120, 255, 40, 80, 120, 255, 40, 80, 120, 255};
    EXPECT_EQ(set_bezel(rgba, 2, 2), 1);
    EXPECT_TRUE(bezel_loaded());
    glClearColor(0, 0, 0, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 64, 64);
    glClear(GL_COLOR_BUFFER_BIT);
    present_draw_bezel(64, 64, 0, 0, 64, 64);  // covered: nothing drawn
    uint8_t px[3] = {};
    glReadPixels(10, 10, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0] + px[1] + px[2], 0);
    present_draw_bezel(64, 64, 16, 8, 32, 48);
    for (const int at : {0, 31, 63}) {
        glReadPixels(at, at, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
        EXPECT_EQ(px[0], 40);
        EXPECT_EQ(px[1], 80);
        EXPECT_EQ(px[2], 120);
    }
    EXPECT_EQ(set_bezel(nullptr, 0, 0), 1);
    EXPECT_FALSE(bezel_loaded());
}

// The log line names a new path or rectangle once; short and partial pictures keep their
// place; every present lands in the ring.
TEST_F(GlPresentTest, LogLineAndRing)
{
    const struct {
        int w, h, visible;
        const char* line;  // empty: nothing printed
    } cases[] = {
        {16, 12, 0, "LUMIVAR_PRESENT path=2 source=16x12 drawable=64x64 image_rect=0,31,64,2\n"},
        {16, 12, 0, ""},                                           // same rectangle
        {32, 12, 0, ""},                                           // a new source size alone
        {16, 160, 0, "LUMIVAR_PRESENT path=2 source=16x160 drawable=64x64 image_rect=0,16,64,32\n"},
        {16, 191, 0, "LUMIVAR_PRESENT path=2 source=16x191 drawable=64x64 image_rect=0,13,64,38\n"},
        {16, 192, 0, "LUMIVAR_PRESENT path=2 source=16x192 drawable=64x64 image_rect=0,8,64,48\n"},
        {16, 240, 0, ""},
        {16, 240, 8, "LUMIVAR_PRESENT path=2 source=16x240 drawable=64x64 image_rect=0,8,32,48\n"},
    };
    const uint64_t before = pres_total();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Image im = random_image(c.w, c.h, 3);
        testing::internal::CaptureStdout();
        present(im.bgra.data(), c.w, c.h, 0, 1, c.visible);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    testing::internal::CaptureStdout();
    present_blank();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "LUMIVAR_PRESENT path=3 source=0x0 drawable=64x64 image_rect=0,0,64,64\n");
    ASSERT_EQ(pres_total(), before + 9);
    PresentRingRecord r{};
    ASSERT_EQ(pres_get(before + 3, &r), 1);
    EXPECT_EQ(r.path, 2);
    EXPECT_EQ(r.src_w, 16);
    EXPECT_EQ(r.src_h, 160);
    EXPECT_EQ(r.img_y, 16);
    EXPECT_EQ(r.img_h, 32);
    ASSERT_EQ(pres_get(before + 8, &r), 1);
    EXPECT_EQ(r.path, 3);
    EXPECT_EQ(r.img_w, 64);
    EXPECT_EQ(pres_get(before + 9, &r), 0);  // not written yet
    EXPECT_EQ(g_glp.last_path, 3);
}

// An overlay that extends past the right edge is squeezed into the visible part, not cut.
TEST_F(GlPresentTest, OverlayPastTheEdgeIsSqueezed)
{
    const uint32_t image[2] = {0xFFFF0000u, 0xFF0000FFu};  // red, blue (BGRA bytes in memory)
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 64, 64);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    present_draw_overlay_image(image, 2, 1, 32, 16, 48, 0, 64, 64);  // 48 + 32 > 64: 16 wide
    std::vector<uint8_t> px(64 * 64 * 3);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    auto at = [&](int x, int top) { return &px[(size_t(63 - top) * 64 + size_t(x)) * 3]; };
    for (int top : {0, 15}) {
        EXPECT_EQ(at(48, top)[0], 255) << top;   // left half red
        EXPECT_EQ(at(55, top)[2], 0) << top;
        EXPECT_EQ(at(56, top)[2], 255) << top;   // right half blue
        EXPECT_EQ(at(63, top)[0], 0) << top;
        EXPECT_EQ(at(47, top)[0] + at(47, top)[2], 0) << top;  // left of it untouched
    }
    EXPECT_EQ(at(50, 16)[0], 0);  // below it untouched
}

// The render pass's read: the raw words of an odd-width rectangle and the RGBA picture; the
// buffers grow to fit.
TEST_F(GlPresentTest, PassRectRead)
{
    seed(5);
    uint8_t* rgba = nullptr;
    uint16_t* raw = nullptr;
    size_t rgba_cap = 0, raw_cap = 0;
    gl_read_pass_rect(10, 20, 5, 3, &rgba, &rgba_cap, &raw, &raw_cap);
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(rgba, nullptr);
    EXPECT_GE(raw_cap, size_t(5 * 3 * 2));
    EXPECT_GE(rgba_cap, size_t(5 * 3 * 4));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(raw[y * 5 + x], vram_->px[20 + y][10 + x]) << x << "," << y;
            EXPECT_EQ(rgba[(y * 5 + x) * 4 + 3] >= 128, (vram_->px[20 + y][10 + x] >> 15) != 0) << x << "," << y;
        }
    std::free(rgba);
    std::free(raw);
    EXPECT_EQ(gl_wide_surface_fbo(0), 0u);  // no wide width
    int32_t w = 0, h = 0;
    present_capture_size(1280, 960, 1, &w, &h);  // not in high-resolution window mode
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
}

// Mask sources are handed to post-processing for the hr surface only while it reads the mask
// (bloom on here), in the colour texture's pixels.
TEST_F(GlPresentTest, MaskSourceOfTheHrSurface)
{
    uint32_t rb = 0;
    int32_t w = 0, h = 0, rect[4] = {};
    set_bloom(0.0f);
    ASSERT_EQ(postfx_uses_mask(), 0);
    present_note_mask_source(g_gl.hr_fbo, g_gl.hr_texture, 1024, 512, 0, 0, 320, 240);
    EXPECT_FALSE(postfx_mask_source(0, &rb, &w, &h, rect));
    set_bloom(1.0f);
    ASSERT_EQ(postfx_uses_mask(), 1);
    present_note_mask_source(12345, g_gl.hr_texture, 1024, 512, 0, 0, 320, 240);  // not a surface
    EXPECT_FALSE(postfx_mask_source(0, &rb, &w, &h, rect));
    present_note_mask_source(g_gl.hr_fbo, g_gl.hr_texture, 1024, 512, 16, 8, 320, 240);
    ASSERT_TRUE(postfx_mask_source(0, &rb, &w, &h, rect));
    const int32_t s = g_gl.allocated_scale;
    EXPECT_EQ(rb, g_gl.hr_depth_stencil);
    EXPECT_EQ(w, 1024 * s);
    EXPECT_EQ(h, 512 * s);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{16 * s, 8 * s, 336 * s, 248 * s}));
    // Another note clears it first.
    present_note_mask_source(12345, g_gl.hr_texture, 1024, 512, 0, 0, 320, 240);
    EXPECT_FALSE(postfx_mask_source(0, &rb, &w, &h, rect));
    set_bloom(0.0f);
}

// An adaptive interval the driver refuses ends with 1 stored; every change moves the counter
// the present thread watches; without a context the interval is unknown (-2).
TEST_F(GlPresentTest, SwapIntervalFallsBackAndCounts)
{
    ASSERT_TRUE(gl_hold_context());
    const bool adaptive = platform_gl_set_swap_interval(-1);
    const uint32_t before = gl_swap_interval_changes();
    set_swap_interval(-1);
    EXPECT_EQ(gl_stored_swap_interval(), adaptive ? -1 : 1);
    set_swap_interval(0);
    EXPECT_EQ(gl_stored_swap_interval(), 0);
    EXPECT_EQ(gl_swap_interval_changes(), before + 2);
    set_swap_interval(1);
    gl_shutdown();
    EXPECT_EQ(get_swap_interval(), -2);
    EXPECT_EQ(set_bezel(nullptr, 0, 0), 1);  // clearing needs no context
    const uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(set_bezel(px, 1, 1), 0);       // loading does
}
