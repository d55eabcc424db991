// Reprojection passes on a real GL 3.3 context: with the identity pose the generated frame is
// the source frame exactly; a known camera step gives a frame close to the in-between frame
// computed directly; geometry that is not camera-placed is never warped; moved 2D elements show
// the previous frame (or the source with PSX_RP_NOPREV); PSX_RP_DEBUG=2 shows the identities;
// a missing source frame fails with the GL state untouched.
#include "gl_fixture.h"

#include <algorithm>
#include <cmath>

#include "render_gl/framegen_present.h"
#include "render_gl/framegen_reproject.h"

namespace {

// The scene: a picture of kW x kH native pixels through a camera at (kCx, kCy) with projection
// distance kFocal, a fronto-parallel plane at depth kZ filling it.
constexpr int32_t kW = 96, kH = 64;
constexpr float kCx = 48.0f, kCy = 32.0f, kFocal = 96.0f, kZ = 400.0f;
constexpr uint32_t kViewId = 0x51;
constexpr uint32_t kMarker = 0xFF00FF00u;  // opaque green, outside the picture

uint32_t rgba(int r, int g, int b)
{
    auto c = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    return c(r) | c(g) << 8 | c(b) << 16 | 0xFF000000u;
}

// A smooth pattern on the plane (camera-space x, y of the source camera).
uint32_t pattern(double x, double y)
{
    const double r = 128 + 90 * std::sin(x / 60.0);
    const double g = 128 + 90 * std::cos(y / 50.0);
    const double b = 128 + 60 * std::sin((x + y) / 80.0);
    return rgba(int(std::lround(r)), int(std::lround(g)), int(std::lround(b)));
}

int channel_diff(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int s = 0; s < 32; s += 8) d = std::max(d, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
    return d;
}

// A keyed triangle of the plane with its corners at the given screen positions.
FramegenPrim plane_prim(const float sx[3], const float sy[3], uint32_t key, float depth = kZ)
{
    FramegenPrim p{};
    p.view_id = kViewId;
    for (int k = 0; k < 3; ++k) {
        p.keys[k] = key + uint32_t(k);
        p.screen_x[k] = sx[k];
        p.screen_y[k] = sy[k];
        p.camera[k * 3] = (sx[k] - kCx) * depth / kFocal;
        p.camera[k * 3 + 1] = (sy[k] - kCy) * depth / kFocal;
        p.camera[k * 3 + 2] = depth;
        p.h[k] = kFocal;
    }
    return p;
}

FramegenPrim flat_prim(float x0, float y0, float x1, float y1, bool upper)
{
    FramegenPrim p{};
    p.view_id = kViewId;
    const float ux[3] = {x0, x1, x0}, uy[3] = {y0, y0, y1}, lx[3] = {x1, x1, x0}, ly[3] = {y0, y1, y1};
    for (int k = 0; k < 3; ++k) {
        p.screen_x[k] = upper ? ux[k] : lx[k];
        p.screen_y[k] = upper ? uy[k] : ly[k];
    }
    return p;
}

class FramegenReprojectTest : public GlFixture {
protected:
    void SetUp() override
    {
        start(1);
        gl_hold_context();
        // The plane as two triangles reaching past the picture's edges.
        const float ax[3] = {-8, kW + 8, -8}, ay[3] = {-8, -8, kH + 8};
        const float bx[3] = {kW + 8, kW + 8, -8}, by[3] = {-8, kH + 8, kH + 8};
        prims_ = {plane_prim(ax, ay, 100), plane_prim(bx, by, 200)};
        placements_.clear();
        for (int i = 0; i < 6; ++i) placements_.push_back(VertexPlacement{k_place_camera, 0, 1, 0, 0, 0});
        result_ = FramegenSolveResult{};
        result_.ok = 1;
        result_.views = 1;
        result_.view[0].id = kViewId;
        result_.view[0].ok = 1;
        result_.view[0].rotation[0] = 1.0;
        result_.view[0].rect[2] = float(kW);
        result_.view[0].rect[3] = float(kH);
    }
    void TearDown() override
    {
        framegen_reproject_release();
        for (GLuint t : textures_) glDeleteTextures(1, &t);
        if (target_fbo_) glDeleteFramebuffers(1, &target_fbo_);
        if (target_depth_) glDeleteRenderbuffers(1, &target_depth_);
        platform_env_set("PSX_RP_DEBUG", nullptr);
        platform_env_set("PSX_RP_NOPREV", nullptr);
        GlFixture::TearDown();
    }

    GLuint texture(int32_t w, int32_t h, const std::vector<uint32_t>& pixels)
    {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        textures_.push_back(t);
        return t;
    }
    // The generation target: colour filled with the marker, with a depth buffer.
    void make_target(int32_t w, int32_t h)
    {
        target_w_ = w;
        target_h_ = h;
        const GLuint colour = texture(w, h, std::vector<uint32_t>(size_t(w) * h, kMarker));
        glGenRenderbuffers(1, &target_depth_);
        glBindRenderbuffer(GL_RENDERBUFFER, target_depth_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glGenFramebuffers(1, &target_fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, target_fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, target_depth_);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    std::vector<uint32_t> read_target()
    {
        std::vector<uint32_t> out(size_t(target_w_) * target_h_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target_fbo_);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, target_w_, target_h_, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return out;
    }
    // Inputs over the fixture's lists with the source frame kept in slot 1 and the previous
    // frame (when given) in slot 2.
    FramegenReprojectInputs inputs(GLuint source, GLuint prev, int32_t scale)
    {
        FramegenReprojectInputs in{};
        in.source = FramegenZSource{prims_.data(), uint32_t(prims_.size()), rects_.data(), uint32_t(rects_.size()),
                                    1, 0.0f};
        in.other = FramegenZSource{};
        in.result = &result_;
        in.placements = placements_.data();
        in.mask = mask_.empty() ? nullptr : mask_.data();
        in.kept[0] = FramegenKeptFrame{1, source, kW * scale, kH * scale, scale};
        in.kept[1] = FramegenKeptFrame{prev ? 2 : -1, prev, kW * scale, kH * scale, scale};
        in.source_slot = 1;
        in.other_slot = 2;
        in.flips = 7;
        return in;
    }

    std::vector<FramegenPrim> prims_;
    std::vector<VertexPlacement> placements_;
    std::vector<FramegenZRect> rects_;
    std::vector<uint8_t> mask_;
    FramegenSolveResult result_{};
    std::vector<GLuint> textures_;
    GLuint target_fbo_ = 0, target_depth_ = 0;
    int32_t target_w_ = 0, target_h_ = 0;
};

TEST_F(FramegenReprojectTest, IdentityPoseReproducesTheSourceExactly)
{
    for (int32_t scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const int32_t sw = kW * scale, sh = kH * scale;
        std::mt19937 rng{uint32_t(scale)};
        std::vector<uint32_t> src(size_t(sw) * sh);
        for (uint32_t& p : src) p = rng() | 0xFF000000u;
        const GLuint source = texture(sw, sh, src);
        make_target(sw + 16 * scale, sh + 8 * scale);
        rects_ = {FramegenZRect{60, 4, 30, 10}};  // a HUD panel: static
        const FramegenReprojectInputs in = inputs(source, 0, scale);
        FramegenReprojectTimes times{};
        ASSERT_TRUE(framegen_reproject(&in, 1.0f, target_fbo_, 0, 4, 2, kW, kH, scale, &times));
        EXPECT_EQ(times.rebuilt, 1);
        EXPECT_EQ(times.zn, 6u + 6u + 6u);  // plane, HUD, HUD again from the protection pass
        const std::vector<uint32_t> out = read_target();
        int wrong = 0, outside = 0;
        for (int32_t y = 0; y < target_h_; ++y)
            for (int32_t x = 0; x < target_w_; ++x) {
                const int32_t px = x - 4 * scale, py = y - 2 * scale;
                const uint32_t got = out[size_t(y) * target_w_ + x];
                if (px >= 0 && py >= 0 && px < sw && py < sh)
                    wrong += got != src[size_t(py) * sw + px];
                else
                    outside += got != kMarker;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(outside, 0);

        // The same real frame again: the identity buffer is reused.
        ASSERT_TRUE(framegen_reproject(&in, 0.5f, target_fbo_, 0, 4, 2, kW, kH, scale, &times));
        EXPECT_EQ(times.rebuilt, 0);
        framegen_reproject_release();
        glDeleteFramebuffers(1, &target_fbo_);
        glDeleteRenderbuffers(1, &target_depth_);
        target_fbo_ = target_depth_ = 0;
    }
}

// The generated frame for a camera step of t' = (20, -10, 25) at phase 0.5 (solve translation
// (-40, 20, -50)) against the in-between picture computed directly from the plane. Inside an
// 8-pixel border (the border shows the source where the warped plane leaves the picture):
// - the frame is the nearest-texel warp of the source computed on the CPU, except for at most
//   1 % of pixels that lie on a texel boundary;
// - against the true in-between picture every channel is within 6 levels and the mean of the
//   per-pixel worst channel is at most 2.0 (the steepest channel changes by up to 6.25 levels
//   per source pixel, so nearest sampling alone costs up to about 3); the source frame itself
//   is off by more than 10 on average, so the bound tells the warp apart from doing nothing.
TEST_F(FramegenReprojectTest, CameraStepMatchesTheInBetweenFrame)
{
    const double t[3] = {20, -10, 25};
    result_.view[0].translation[0] = -2 * t[0];
    result_.view[0].translation[1] = -2 * t[1];
    result_.view[0].translation[2] = -2 * t[2];
    std::vector<uint32_t> src(size_t(kW) * kH), truth(src.size());
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const double qx = x + 0.5 - kCx, qy = y + 0.5 - kCy;
            src[size_t(y) * kW + x] = pattern(qx * kZ / kFocal, qy * kZ / kFocal);
            const double z = kZ + t[2];
            truth[size_t(y) * kW + x] = pattern(qx * z / kFocal - t[0], qy * z / kFocal - t[1]);
        }
    const GLuint source = texture(kW, kH, src);
    make_target(kW, kH);
    const FramegenReprojectInputs in = inputs(source, 0, 1);
    FramegenReprojectTimes times{};
    ASSERT_TRUE(framegen_reproject(&in, 0.5f, target_fbo_, 0, 0, 0, kW, kH, 1, &times));
    const std::vector<uint32_t> out = read_target();
    int worst = 0, off_nearest = 0;
    double sum = 0, sum_source = 0;
    int n = 0;
    for (int32_t y = 8; y < kH - 8; ++y)
        for (int32_t x = 8; x < kW - 8; ++x) {
            const size_t i = size_t(y) * kW + x;
            // Where the pixel centre came from in the source picture.
            const double z = kZ + t[2];
            const double sx = kCx + ((x + 0.5 - kCx) * z / kFocal - t[0]) * kFocal / kZ;
            const double sy = kCy + ((y + 0.5 - kCy) * z / kFocal - t[1]) * kFocal / kZ;
            off_nearest += out[i] != src[size_t(std::floor(sy)) * kW + size_t(std::floor(sx))];
            const int d = channel_diff(out[i], truth[i]);
            worst = std::max(worst, d);
            sum += d;
            sum_source += channel_diff(src[i], truth[i]);
            ++n;
        }
    EXPECT_LE(off_nearest, n / 100);
    EXPECT_LE(worst, 6);
    EXPECT_LE(sum / n, 2.0);
    EXPECT_GT(sum_source / n, 10.0);
}

TEST_F(FramegenReprojectTest, GeometryNotPlacedByTheCameraIsNeverWarped)
{
    result_.view[0].translation[0] = -40;
    result_.view[0].translation[2] = -50;
    for (VertexPlacement& p : placements_) p = VertexPlacement{k_place_unchanged, -1, 0, 0, 0, 0};
    std::mt19937 rng(3);
    std::vector<uint32_t> src(size_t(kW) * kH);
    for (uint32_t& p : src) p = rng() | 0xFF000000u;
    const GLuint source = texture(kW, kH, src);
    make_target(kW, kH);
    const FramegenReprojectInputs in = inputs(source, 0, 1);
    FramegenReprojectTimes times{};
    ASSERT_TRUE(framegen_reproject(&in, 0.5f, target_fbo_, 0, 0, 0, kW, kH, 1, &times));
    EXPECT_EQ(read_target(), src);
}

// A 20 x 20 2D element marked as moved: the previous frame shows through it; with
// PSX_RP_NOPREV (read when the programs are built) the source does.
TEST_F(FramegenReprojectTest, MovedElementsShowThePreviousFrame)
{
    prims_.push_back(flat_prim(30, 20, 50, 40, true));
    prims_.push_back(flat_prim(30, 20, 50, 40, false));
    for (int i = 0; i < 6; ++i) placements_.push_back(VertexPlacement{k_place_unchanged, -1, 0, 0, 0, 0});
    mask_ = {0, 0, 1, 1};
    const GLuint source = texture(kW, kH, std::vector<uint32_t>(size_t(kW) * kH, rgba(200, 10, 10)));
    const GLuint prev = texture(kW, kH, std::vector<uint32_t>(size_t(kW) * kH, rgba(10, 10, 200)));
    make_target(kW, kH);
    for (const char* no_prev : {"0", "1"}) {
        SCOPED_TRACE(no_prev);
        framegen_reproject_release();
        platform_env_set("PSX_RP_NOPREV", no_prev);
        const FramegenReprojectInputs in = inputs(source, prev, 1);
        FramegenReprojectTimes times{};
        ASSERT_TRUE(framegen_reproject(&in, 0.5f, target_fbo_, 0, 0, 0, kW, kH, 1, &times));
        const std::vector<uint32_t> out = read_target();
        const uint32_t inside = no_prev[0] == '1' ? rgba(200, 10, 10) : rgba(10, 10, 200);
        EXPECT_EQ(out[size_t(30) * kW + 40], inside);
        EXPECT_EQ(out[size_t(21) * kW + 31], inside);
        EXPECT_EQ(out[size_t(30) * kW + 60], rgba(200, 10, 10));
        EXPECT_EQ(out[size_t(10) * kW + 40], rgba(200, 10, 10));
    }
}

TEST_F(FramegenReprojectTest, DebugTwoShowsTheIdentityBuffer)
{
    platform_env_set("PSX_RP_DEBUG", "2");
    // Identity 0: a HUD rectangle; 2: a keyed triangle in no view; 3: a moved 2D element.
    rects_ = {FramegenZRect{4, 4, 20, 10}};
    FramegenPrim object = flat_prim(60, 40, 80, 60, true);
    object.keys[0] = 9;
    prims_.push_back(object);
    prims_.push_back(flat_prim(30, 40, 45, 55, true));
    for (int i = 0; i < 6; ++i) placements_.push_back(VertexPlacement{k_place_unchanged, -1, 0, 0, 0, 0});
    mask_ = {0, 0, 0, 1};
    const GLuint source = texture(kW, kH, std::vector<uint32_t>(size_t(kW) * kH, rgba(1, 2, 3)));
    make_target(kW, kH);
    const FramegenReprojectInputs in = inputs(source, 0, 1);
    FramegenReprojectTimes times{};
    ASSERT_TRUE(framegen_reproject(&in, 0.5f, target_fbo_, 0, 0, 0, kW, kH, 1, &times));
    const std::vector<uint32_t> out = read_target();
    EXPECT_EQ(out[size_t(30) * kW + 10], rgba(0, 0, 0));      // plane: camera-placed
    EXPECT_EQ(out[size_t(8) * kW + 10], rgba(255, 0, 128));   // HUD: static
    EXPECT_EQ(out[size_t(42) * kW + 62], rgba(255, 255, 0));  // keyed, no view
    EXPECT_EQ(out[size_t(42) * kW + 32], rgba(255, 0, 255));  // moved 2D element
}

// PSX_RP_DEBUG=1 paints every warped cell with its grid position; a cell across a depth step
// (400 against 200, more than 6 % plus 4) is left out, so the source shows there, while a
// slope (200 against 208) is warped. The step and the slope lie at x = 48 and x = 72.
TEST_F(FramegenReprojectTest, CellsAcrossADepthStepAreLeftOut)
{
    platform_env_set("PSX_RP_DEBUG", "1");
    const float top = -8, bottom = kH + 8;
    const float edges[4] = {-8, 48, 72, kW + 8};
    const float depths[3] = {400, 200, 208};
    prims_.clear();
    placements_.clear();
    for (int band = 0; band < 3; ++band) {
        const float x0 = edges[band], x1 = edges[band + 1];
        const float ax[3] = {x0, x1, x0}, ay[3] = {top, top, bottom};
        const float bx[3] = {x1, x1, x0}, by[3] = {top, bottom, bottom};
        prims_.push_back(plane_prim(ax, ay, 100 + 10 * uint32_t(band), depths[band]));
        prims_.push_back(plane_prim(bx, by, 200 + 10 * uint32_t(band), depths[band]));
        for (int i = 0; i < 6; ++i) placements_.push_back(VertexPlacement{k_place_camera, 0, 1, 0, 0, 0});
    }
    const uint32_t plain = rgba(1, 2, 3);
    const GLuint source = texture(kW, kH, std::vector<uint32_t>(size_t(kW) * kH, plain));
    make_target(kW, kH);
    const FramegenReprojectInputs in = inputs(source, 0, 1);
    FramegenReprojectTimes times{};
    ASSERT_TRUE(framegen_reproject(&in, 1.0f, target_fbo_, 0, 0, 0, kW, kH, 1, &times));
    const std::vector<uint32_t> out = read_target();
    const int32_t y = 20;
    for (int32_t x : {10, 46, 47, 48, 60, 71, 72, 80}) {
        const uint32_t got = out[size_t(y) * kW + x];
        if (x == 47) {
            EXPECT_EQ(got, plain) << x;
        } else {
            // fract((x + 0.5) / 32) in red, fract((y + 0.5) / 32) in green, 0.5 in blue.
            const double r = std::fmod((x + 0.5) / 32.0, 1.0) * 255, g = std::fmod((y + 0.5) / 32.0, 1.0) * 255;
            EXPECT_LE(channel_diff(got, rgba(int(std::lround(r)), int(std::lround(g)), 128)), 1) << x;
        }
    }
}

TEST_F(FramegenReprojectTest, MissingSourceFrameFailsAndLeavesStateAlone)
{
    const GLuint source = texture(kW, kH, std::vector<uint32_t>(size_t(kW) * kH, rgba(1, 2, 3)));
    make_target(kW, kH);
    glViewport(3, 4, 50, 60);
    FramegenReprojectInputs in = inputs(source, 0, 1);
    in.kept[0].slot = 3;  // the source slot is not kept
    FramegenReprojectTimes times{};
    EXPECT_FALSE(framegen_reproject(&in, 0.5f, target_fbo_, 0, 0, 0, kW, kH, 1, &times));
    in = inputs(source, 0, 1);
    EXPECT_FALSE(framegen_reproject(&in, 0.5f, target_fbo_, 0, 0, 0, kW, kH, 2, &times));  // scale differs
    EXPECT_FALSE(framegen_reproject(&in, 0.5f, target_fbo_, 0, 0, 0, 0, kH, 1, &times));   // empty picture
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[3], 60);
    const std::vector<uint32_t> out = read_target();
    EXPECT_EQ(std::count(out.begin(), out.end(), kMarker), ptrdiff_t(out.size()));
    // A successful pass puts the viewport back as well.
    EXPECT_TRUE(framegen_reproject(&in, 0.5f, target_fbo_, 0, 0, 0, kW, kH, 1, &times));
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 50);
    EXPECT_EQ(viewport[3], 60);
}

}  // namespace

// ---- showing a generated frame ----

namespace {

TEST(FramegenGeneratedRect, RuleTable)
{
    struct Case {
        const char* name;
        int32_t wide, port, num, den;
        const char *aspect, *fill;
        PresentImageRect r;
    };
    const Case cases[] = {
        {"normal, configured aspect", 0, 0, 2, 1, nullptr, nullptr, {0, 40, 320, 160}},
        {"wide, configured aspect", 1, 0, 2, 1, nullptr, nullptr, {0, 40, 320, 160}},
        {"port aspect is 4:3", 0, 1, 2, 1, nullptr, nullptr, {0, 0, 320, 240}},
        {"wide ignores port aspect", 1, 1, 2, 1, nullptr, nullptr, {0, 40, 320, 160}},
        {"port aspect 16:9", 0, 1, 2, 1, "16:9", nullptr, {0, 30, 320, 180}},
        {"only exact aspect texts", 0, 1, 2, 1, "16:9 ", nullptr, {0, 0, 320, 240}},
        {"21:9 replaces configured", 0, 0, 4, 3, "21:9", nullptr, {0, 51, 320, 137}},
        {"fill", 0, 1, 2, 1, "16:9", "1", {0, 0, 320, 240}},
        {"fill needs a leading 1", 0, 0, 2, 1, nullptr, "01", {0, 40, 320, 160}},
        {"no aspect term", 1, 0, 0, 3, nullptr, nullptr, {0, 0, 320, 240}},
    };
    for (const Case& c : cases) {
        const PresentImageRect r = framegen_generated_rect(320, 240, c.wide, c.port, c.num, c.den, c.aspect, c.fill);
        EXPECT_EQ(r.x, c.r.x) << c.name;
        EXPECT_EQ(r.y, c.r.y) << c.name;
        EXPECT_EQ(r.w, c.r.w) << c.name;
        EXPECT_EQ(r.h, c.r.h) << c.name;
    }
}

class FramegenPresentTest : public GlFixture {
protected:
    void SetUp() override
    {
        start(1);
        gl_hold_context();
    }
    void TearDown() override
    {
        platform_env_set("PS1_LUMIVAR_OUTPUT_ASPECT", nullptr);
        platform_env_set("PS1_LUMIVAR_FILL_SCREEN", nullptr);
        GlFixture::TearDown();
    }
};

// The 64 x 64 test window; a 32 x 16 picture whose top half is red and bottom half blue.
TEST_F(FramegenPresentTest, PortAspectPictureIsPlacedAndBarsAreBlack)
{
    std::vector<uint32_t> pixels(32 * 16, rgba(255, 0, 0));
    std::fill(pixels.begin() + 32 * 8, pixels.end(), rgba(0, 0, 255));
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    struct Case {
        const char *aspect, *fill;
        int32_t top, bottom;  // window rows (from the top) of the picture's first and last line
    };
    const Case cases[] = {{nullptr, nullptr, 8, 55}, {"16:9", nullptr, 14, 49}, {nullptr, "1", 0, 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        platform_env_set("PS1_LUMIVAR_OUTPUT_ASPECT", c.aspect);
        platform_env_set("PS1_LUMIVAR_FILL_SCREEN", c.fill);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, 64, 64);
        glClearColor(0, 1, 0, 1);  // green leftovers must be cleared away
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(framegen_present_generated(tex, 32, 16, 0, 0, 32, 16, 1, 0, 0, 1));
        std::vector<uint8_t> px(64 * 64 * 3);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        auto at = [&](int top) { return &px[(size_t(63 - top) * 64 + 20) * 3]; };
        EXPECT_EQ(at(c.top)[0], 255);
        EXPECT_EQ(at(c.top)[2], 0);
        EXPECT_EQ(at(c.bottom)[2], 255);
        EXPECT_EQ(at(c.bottom)[0], 0);
        if (c.top > 0) {
            EXPECT_EQ(at(c.top - 1)[0] + at(c.top - 1)[1] + at(c.top - 1)[2], 0);
            EXPECT_EQ(at(c.bottom + 1)[0] + at(c.bottom + 1)[1] + at(c.bottom + 1)[2], 0);
        }
    }
    glDeleteTextures(1, &tex);
}

}  // namespace
