// Render passes on the OpenGL renderer: a pass draws into its rectangle, the end keeps the
// picture as an in-between image of the open generation and puts the hr surface, the raw
// texture and the CPU image back bit for bit (writes outside the rectangle through the
// journal); the planner presents the generation's images through the blender's blend.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gl_fixture.h"
#include "present/pass_plan.h"
#include "present/render_pass.h"
#include "geometry/pgxp.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_hr.h"

namespace {

struct Blender {
    int on = 1, hold = 0, flip = 1, frames = 1, presented = -1, mode = 2;
    int source = 0;  // present path of the captured source (1 = a native-wide surface)
    int32_t cw = 0, ch = 0;
    double rate = 30;
    // What the last blend was handed.
    uint32_t prev = 0, curr = 0;
    double alpha = -1;
    int blends = 0;
};
Blender g_bl;

const PassBlendLink k_link = {
    [] { return g_bl.on; },
    [] { return g_bl.hold; },
    [] { return g_bl.flip; },
    [] { return g_bl.rate; },
    [] { return g_bl.frames; },
    [](int32_t* w, int32_t* h) { *w = g_bl.cw, *h = g_bl.ch; },
    [] { return g_bl.source; },
    [] { return g_bl.presented; },
    nullptr,
    nullptr,
    [] { return 1000.0; },
    nullptr,
    [] { return g_bl.mode; },
    [](uint32_t prev, uint32_t curr, double alpha, int) {
        g_bl.prev = prev, g_bl.curr = curr, g_bl.alpha = alpha, ++g_bl.blends;
        return 1;
    },
};

std::vector<uint8_t> read_fbo_rgba(GLuint fbo, int32_t x, int32_t y, int32_t w, int32_t h)
{
    std::vector<uint8_t> out(size_t(w) * h * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
}

std::vector<uint8_t> read_texture(GLuint texture, int32_t w, int32_t h)
{
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<uint8_t> out = read_fbo_rgba(fbo, 0, 0, w, h);
    glDeleteFramebuffers(1, &fbo);
    return out;
}

struct Copies {
    std::vector<uint8_t> hr;
    std::vector<uint16_t> raw, cpu;
    std::vector<uint8_t> stencil;
};

class GlPass : public GlFixture {
protected:
    static constexpr int32_t k_scale = 2;
    static constexpr int32_t X = 64, Y = 32, W = 128, H = 96;

    void SetUp() override
    {
        start(k_scale);
        seed(77);
        g_bl = Blender{};
        g_bl.cw = W * k_scale;
        g_bl.ch = H * k_scale;
        pass_set_blend_link(&k_link);
        pass_force_refuse(0);
        const int32_t no_crop[4] = {};
        gl_present_hr_set_crop(no_crop);
    }
    void TearDown() override
    {
        pass_set_blend_link(nullptr);
        gl_pass_env_reset();
        GlFixture::TearDown();
    }
    Copies copies()
    {
        gl_hold_context();
        gl_flush_batches(1, 1);
        Copies c;
        const int32_t s = g_gl.surface_scale;
        c.hr = read_fbo_rgba(g_gl.hr_fbo, 0, 0, k_vram_width * s, k_vram_height * s);
        c.raw.resize(size_t(k_vram_width) * k_vram_height);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glReadPixels(0, 0, k_vram_width, k_vram_height, GL_RED_INTEGER, GL_UNSIGNED_SHORT, c.raw.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        c.cpu.resize(size_t(k_vram_width) * k_vram_height);
        std::memcpy(c.cpu.data(), vram_->px, sizeof vram_->px);
        c.stencil = stencil_bits();
        return c;
    }
    // The hr colour of the pass rectangle, as a generation image holds it.
    std::vector<uint8_t> rect_colour()
    {
        gl_hold_context();
        gl_flush_batches(1, 1);
        return read_fbo_rgba(g_gl.hr_fbo, X * k_scale, Y * k_scale, W * k_scale, H * k_scale);
    }
    // A flat red triangle (15-bit colour) over most of the rectangle.
    void draw_inside()
    {
        gl_back_set_draw_area(X, Y, X + W - 1, Y + H - 1);
        gl_back_set_draw_offset(0, 0);
        gl_back_draw_flat_triangle(X + 4, Y + 4, X + W - 8, Y + 10, X + 20, Y + H - 6, 0x001F);
    }
    std::vector<uint8_t> image(int slot, uint32_t i)
    {
        return read_texture(generation_texture(slot, i), W * k_scale, H * k_scale);
    }
};

// An in-between pass keeps its picture as image 1 of a new generation whose image 0 is the
// rectangle before the pass; afterwards every copy of VRAM equals the one before, including a
// fill outside the rectangle that went through the journal.
TEST_F(GlPass, KeptPassStoresTheImageAndRestoresEveryCopy)
{
    const Copies before = copies();
    const std::vector<uint8_t> base = rect_colour();
    const uint64_t journaled = pass_journaled();
    ASSERT_EQ(pass_unavailable(), 0);
    ASSERT_EQ(pass_begin(X, Y, W, H, 1, 1, 0), 1);
    EXPECT_EQ(pass_current_view(), 1);
    draw_inside();
    EXPECT_EQ(gl_back_fill(512, 256, 32, 16, 0x7C1F), 0);  // outside: journaled, not refused
    const std::vector<uint8_t> drawn = rect_colour();
    EXPECT_NE(drawn, base);
    pass_end(0x8000, 1);
    EXPECT_EQ(pass_current_view(), 0);
    EXPECT_EQ(pass_journaled(), journaled + 1);

    const Copies after = copies();
    EXPECT_TRUE(after.cpu == before.cpu) << "CPU VRAM changed";
    EXPECT_TRUE(after.raw == before.raw) << "raw texture changed";
    EXPECT_TRUE(after.hr == before.hr) << "hr colour changed";
    EXPECT_TRUE(after.stencil == before.stencil) << "stencil changed";

    const int slot = generation_open_slot();
    const GenerationSlot* g = generation_slot(slot);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->valid, 1u);
    ASSERT_EQ(g->image_count, 2u);
    EXPECT_EQ(g->alphas[0], 0u);
    EXPECT_EQ(g->alphas[1], 0x8000u);
    EXPECT_EQ(g->requested_w, W * k_scale);
    EXPECT_EQ(image(slot, 0), base);
    EXPECT_EQ(image(slot, 1), drawn);
}

// A pass whose guest draws the same picture as the frame (the identity view) stores an image
// equal to the base; passes at smaller phases go before larger ones in the alpha order.
TEST_F(GlPass, IdentityViewEqualsTheBaseAndPhasesStaySorted)
{
    const uint64_t reused = pass_backups_reused();  // counted for the whole run
    ASSERT_EQ(pass_begin(X, Y, W, H, 1, 1, 0), 1);
    pass_end(0xC000, 1);
    const int slot = generation_open_slot();
    ASSERT_EQ(pass_begin(X, Y, W, H, 0, 1, 1), 1);
    draw_inside();
    const std::vector<uint8_t> drawn = rect_colour();
    pass_end(0x4000, 1);
    const GenerationSlot* g = generation_slot(slot);
    ASSERT_EQ(g->image_count, 3u);
    EXPECT_EQ(g->alphas[1], 0x4000u);
    EXPECT_EQ(g->alphas[2], 0xC000u);
    EXPECT_EQ(image(slot, 2), image(slot, 0));  // identity view
    EXPECT_EQ(image(slot, 1), drawn);
    EXPECT_NE(image(slot, 1), image(slot, 0));
    EXPECT_EQ(pass_backups_reused(), reused + 1);
    uint64_t bytes = 0;
    EXPECT_GE(pass_image_textures(&bytes), 3u);
    EXPECT_GE(bytes, uint64_t(3) * W * k_scale * H * k_scale * 4);
}

// The planner presents the presented generation: a phase between two images hands both with
// the fraction between their alphas to the blend; at or past the last phase the last image
// alone; a phase above 4 expires the generation. The pixels the blend receives are the
// pass pictures, and their mix at the fraction is what the test computes.
TEST_F(GlPass, PassImagesArePresentedByPhase)
{
    const std::vector<uint8_t> base = rect_colour();
    ASSERT_EQ(pass_begin(X, Y, W, H, 1, 1, 0), 1);
    draw_inside();
    const std::vector<uint8_t> drawn = rect_colour();
    pass_end(0x8000, 1);
    const int slot = generation_open_slot();
    GenerationSlot* g = generation_slot(slot);
    g->promoted = 1;
    g->start = 1000;
    g->duration = 1000;
    g_bl.presented = slot;
    g_bl.mode = 0;  // linear blend: images are mixed by their fraction

    ASSERT_EQ(pass_present_image(1250), 1);  // phase 0.25: halfway between 0 and 0.5
    EXPECT_EQ(g_bl.prev, generation_texture(slot, 0));
    EXPECT_EQ(g_bl.curr, generation_texture(slot, 1));
    EXPECT_DOUBLE_EQ(g_bl.alpha, 0.5);
    const std::vector<uint8_t> a = read_texture(g_bl.prev, W * k_scale, H * k_scale);
    const std::vector<uint8_t> b = read_texture(g_bl.curr, W * k_scale, H * k_scale);
    ASSERT_EQ(a, base);
    ASSERT_EQ(b, drawn);
    // Inside the triangle the second image is the triangle's red, the first the frame.
    const size_t px = (size_t(20) * k_scale * W * k_scale + size_t(40) * k_scale) * 4;
    EXPECT_EQ(b[px + 0], 248);
    EXPECT_EQ(b[px + 1], 0);
    EXPECT_EQ(b[px + 2], 0);
    EXPECT_NE(std::memcmp(&a[px], &b[px], 3), 0);

    g_bl.mode = 2;  // hold: the earlier image alone
    ASSERT_EQ(pass_present_image(1250), 1);
    EXPECT_EQ(g_bl.curr, generation_texture(slot, 0));
    EXPECT_DOUBLE_EQ(g_bl.alpha, 0.0);
    g_bl.mode = 0;

    ASSERT_EQ(pass_present_image(1600), 1);  // phase 0.6: the last image alone
    EXPECT_EQ(g_bl.prev, generation_texture(slot, 1));
    EXPECT_EQ(g_bl.curr, generation_texture(slot, 1));
    EXPECT_DOUBLE_EQ(g_bl.alpha, 0.0);

    PassDiag before;
    pass_diag(&before);
    EXPECT_EQ(pass_present_image(6000), 0);  // phase 5: expired
    PassDiag after;
    pass_diag(&after);
    EXPECT_EQ(after.expired, before.expired + 1);
    EXPECT_EQ(g->valid, 0u);
}

// A native-wide source: the generation images are the pass rows of the native-wide surface of
// the pass column over the surface's whole width (a present crop does not apply), and the end
// puts the band of that surface back as it was, though the end's capture refreshed its centre
// from the pass drawing.
TEST_F(GlPass, NativeWideCaptureTakesTheWholeSurfaceWidth)
{
    constexpr int32_t k_wide = 424, k_margin = 52;
    gl_back_wide_configure(k_wide, k_margin);
    ASSERT_NE(gl_back_wide_select(X), nullptr);
    gl_back_set_draw_area(0, 0, 1023, 511);
    gl_back_draw_flat_triangle(X - 40, Y + 2, X + 60, Y + 30, X - 20, Y + H - 4, 0x03E0);  // green, pre-pass
    gl_back_wide_release();
    const GLuint surface = gl_wide_surface_fbo(X);
    ASSERT_NE(surface, 0u);
    const int32_t sw = k_wide * k_scale, band_y = Y * k_scale, band_h = H * k_scale;
    // The surface as a capture sees it (centre refreshed from the 4:3 picture).
    auto band = [&] {
        gl_hold_context();
        gl_flush_batches(1, 1);
        gl_flush_window_queue();  // the wide mirrors of drawn primitives
        gl_wide_refresh_center(surface, X);
        return read_fbo_rgba(surface, 0, band_y, sw, band_h);
    };
    const std::vector<uint8_t> wide_before = band();
    const std::vector<uint8_t> whole_before = read_fbo_rgba(surface, 0, 0, sw, k_vram_height * k_scale);
    const Copies before = copies();

    g_bl.source = 1;
    g_bl.cw = sw;
    g_bl.ch = band_h;
    const int32_t crop[4] = {8, 4, 96, 80};
    gl_present_hr_set_crop(crop);
    ASSERT_EQ(pass_begin(X, Y, W, H, 1, 1, 0), 1);
    PassBeginDiag d;
    pass_begin_diag(&d);
    EXPECT_EQ(d.wide, 1);
    EXPECT_EQ(d.source_path, 1);
    EXPECT_EQ(d.requested_w, sw);
    EXPECT_EQ(d.requested_h, band_h);
    draw_inside();
    const std::vector<uint8_t> wide_drawn = band();
    EXPECT_NE(wide_drawn, wide_before);
    pass_end(0x8000, 1);

    const int slot = generation_open_slot();
    const GenerationSlot* g = generation_slot(slot);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->wide, 1);
    EXPECT_EQ(g->capture_x, X);
    EXPECT_EQ(g->capture_w, W);  // the crop is for 4:3 captures only
    ASSERT_EQ(g->image_count, 2u);
    EXPECT_EQ(read_texture(generation_texture(slot, 0), sw, band_h), wide_before);
    EXPECT_EQ(read_texture(generation_texture(slot, 1), sw, band_h), wide_drawn);

    gl_hold_context();
    EXPECT_TRUE(read_fbo_rgba(surface, 0, 0, sw, k_vram_height * k_scale) == whole_before)
        << "the native-wide surface keeps the pass drawing";
    const Copies after = copies();
    EXPECT_TRUE(after.hr == before.hr) << "hr colour changed";
    EXPECT_TRUE(after.cpu == before.cpu) << "CPU VRAM changed";
    const int32_t* words = gl_present_hr_state()->crop;
    EXPECT_EQ(std::vector<int32_t>(words, words + 4), std::vector<int32_t>(crop, crop + 4));
}

// With a present crop on a 4:3 source an in-between pass captures only the cropped part of its
// rectangle (the blending capture size is the crop's); the crop words the present path writes
// during the pass are put back at the end; a crop reaching outside the rectangle is refused.
TEST_F(GlPass, PresentCropNarrowsTheCapture)
{
    constexpr int32_t cx = 8, cy = 4, cw = 96, ch = 80;
    const int32_t crop[4] = {cx, cy, cw, ch};
    gl_present_hr_set_crop(crop);
    g_bl.cw = cw * k_scale;
    g_bl.ch = ch * k_scale;
    auto cropped = [&] {
        gl_hold_context();
        gl_flush_batches(1, 1);
        return read_fbo_rgba(g_gl.hr_fbo, (X + cx) * k_scale, (Y + cy) * k_scale, cw * k_scale, ch * k_scale);
    };
    const std::vector<uint8_t> base = cropped();
    ASSERT_EQ(pass_begin(X, Y, W, H, 1, 1, 0), 1);
    const int slot = generation_open_slot();
    const GenerationSlot* g = generation_slot(slot);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->capture_x, X + cx);
    EXPECT_EQ(g->capture_y, Y + cy);
    EXPECT_EQ(g->capture_w, cw);
    EXPECT_EQ(g->capture_h, ch);
    EXPECT_EQ(g->pass_w, W);
    EXPECT_EQ(g->requested_w, cw * k_scale);
    EXPECT_EQ(g->wide, 0);
    draw_inside();
    const std::vector<uint8_t> drawn = cropped();
    EXPECT_NE(drawn, base);
    const int32_t moved[4] = {0, 0, 320, 240};
    gl_present_hr_set_crop(moved);
    pass_end(0x8000, 1);
    ASSERT_EQ(g->image_count, 2u);
    EXPECT_EQ(read_texture(generation_texture(slot, 0), cw * k_scale, ch * k_scale), base);
    EXPECT_EQ(read_texture(generation_texture(slot, 1), cw * k_scale, ch * k_scale), drawn);
    const int32_t* words = gl_present_hr_state()->crop;
    EXPECT_EQ(std::vector<int32_t>(words, words + 4), std::vector<int32_t>(crop, crop + 4));

    struct Case {
        int32_t crop[4];
        const char* reason;
    };
    const Case cases[] = {
        {{W - cw, H - ch, cw, ch}, nullptr},        // touching the far corner fits
        {{W - cw + 1, 0, cw, ch}, "present_crop"},  // one column past the right edge
        {{0, H - ch + 1, cw, ch}, "present_crop"},  // one row past the bottom
        {{-1, 0, cw, ch}, "present_crop"},
    };
    for (const Case& c : cases) {
        gl_present_hr_set_crop(c.crop);
        const int opened = pass_begin(X, Y, W, H, 1, 1, 0);
        PassBeginDiag d;
        pass_begin_diag(&d);
        if (c.reason) {
            EXPECT_EQ(opened, 0) << c.crop[0] << "," << c.crop[1];
            EXPECT_STREQ(d.reason, c.reason);
            EXPECT_EQ(pass_open(), 0);
        } else {
            EXPECT_EQ(opened, 1) << d.reason;
            pass_end(0, 0);
        }
    }
}

// The begin's refusals, each with its reason and nothing left open.
TEST_F(GlPass, BeginRefusals)
{
    PassBeginDiag d;
    EXPECT_EQ(pass_begin(1024 - W, 512 - H, W, H, 0, 1, 0), 0);  // no open generation there
    pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "generation_state");
    EXPECT_EQ(local_view_begin(0, 0, 64, 64), 0);  // no dual raster
    pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_status");
    EXPECT_EQ(d.status, 2);

    g_bl.cw = 1;
    EXPECT_EQ(pass_begin(X, Y, W, H, 1, 1, 0), 0);
    pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "capture_size");
    g_bl.cw = W * k_scale;

    ASSERT_EQ(pass_begin(X, Y, W, H, 1, 1, 0), 1);
    EXPECT_EQ(pass_begin(X, Y, W, H, 1, 1, 0), 0);
    pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_active");
    pass_end(0, 0);

    struct Case {
        int x, y, w, h;
        const char* reason;
    } cases[] = {{1024 - W, 512 - H, W, H, nullptr}, {1025 - W, 512 - H, W, H, "rect_range"},
                 {1024 - W, 513 - H, W, H, "rect_range"}, {-1, 0, W, H, "rect_range"}, {0, 0, 0, H, "rect_range"}};
    for (const Case& c : cases) {
        g_bl.cw = c.w * k_scale;
        g_bl.ch = c.h * k_scale;
        const int ok = pass_begin(c.x, c.y, c.w, c.h, 1, 1, 0);
        pass_begin_diag(&d);
        if (c.reason) {
            EXPECT_EQ(ok, 0) << c.x << "," << c.y;
            EXPECT_STREQ(d.reason, c.reason);
        } else {
            EXPECT_EQ(ok, 1) << d.reason;
            pass_end(0, 0);
        }
    }
}

// Availability follows the blender and the switches.
TEST_F(GlPass, Availability)
{
    EXPECT_EQ(pass_unavailable(), 0);
    EXPECT_EQ(render_pass_available(), 0);
    pass_force_refuse(1);
    EXPECT_EQ(pass_unavailable(), 2);
    EXPECT_EQ(stereo_unavailable(), 2);
    pass_force_refuse(0);
    g_bl.frames = 0;
    EXPECT_EQ(pass_unavailable(), 6);
    g_bl.frames = 1;
    g_bl.flip = 0;
    EXPECT_EQ(pass_unavailable(), 1);
    g_bl.flip = 1;
    pass_set_blend_link(nullptr);
    EXPECT_EQ(pass_unavailable(), 1);
    pass_set_blend_link(&k_link);
    set_cpu_auth_dual(1);
    EXPECT_EQ(pass_unavailable(), 2);
    EXPECT_EQ(local_view_unavailable(), 0);
    set_cpu_auth_dual(0);
}

// A kept local view leaves its drawing in the hr surface; the CPU image and the raw texture
// are as before.
TEST_F(GlPass, KeptLocalViewKeepsOnlyTheHrColour)
{
    set_cpu_auth_dual(1);
    const Copies before = copies();
    ASSERT_EQ(local_view_begin(X, Y, W, H), 1);
    EXPECT_EQ(pass_current_view(), 3);
    draw_inside();
    const std::vector<uint8_t> drawn = rect_colour();
    EXPECT_EQ(local_view_end(1), 1);
    EXPECT_EQ(local_view_end(1), 0);
    const Copies after = copies();
    EXPECT_TRUE(after.cpu == before.cpu);
    EXPECT_TRUE(after.raw == before.raw);
    EXPECT_EQ(rect_colour(), drawn);
    set_cpu_auth_dual(0);
}

// The GPU side's view follows the open pass, and triangle records are queued only while one is.
TEST_F(GlPass, TriangleRecordsQueueOnlyDuringAPass)
{
    GteVertexIdentity ids[3] = {{1, 10, 1, 2, 3, 4}, {2, 20, 5, 6, 7, 8}, {3, 30, 9, 10, 11, 12}};
    const int32_t xs[3] = {100, 110, 120}, ys[3] = {50, 60, 70};
    EXPECT_EQ(pass_current_view(), 0);
    const PassTriangleRecord* r = nullptr;
    uint64_t dropped = 0;
    const uint32_t before = pass_triangle_records(&r, &dropped);
    pass_submit_triangle_records(ids, xs, ys);
    EXPECT_EQ(pass_triangle_records(&r, &dropped), before);
    ASSERT_EQ(pass_begin(X, Y, W, H, 1, 1, 0), 1);
    EXPECT_EQ(pass_triangle_records(&r, &dropped), 0u);  // a begin starts an empty queue
    pass_submit_triangle_records(ids, xs, ys);
    ASSERT_EQ(pass_triangle_records(&r, &dropped), 1u);
    EXPECT_EQ(r[0].site[1], 20u);
    EXPECT_EQ(r[0].cz[2], 11);
    EXPECT_EQ(r[0].x[2], 120);
    EXPECT_EQ(r[0].y[0], 50);
    pass_end(0, 0);
    pass_submit_triangle_records(ids, xs, ys);
    EXPECT_EQ(pass_triangle_records(&r, &dropped), 1u);
}

// A stereo pair: each eye's picture is staged, the pair is published only with both eyes, and
// the pass rectangle is restored after each eye.
TEST_F(GlPass, StereoEyesStageAndPublishTogether)
{
    stereo_reset();
    const Copies before = copies();
    ASSERT_EQ(stereo_unavailable(), 0);
    ASSERT_EQ(stereo_begin(X, Y, W, H, 0), 1);
    EXPECT_EQ(pass_current_view(), 2);
    draw_inside();
    const std::vector<uint8_t> left = rect_colour();
    EXPECT_EQ(stereo_end(0, 1), 1);
    EXPECT_EQ(stereo_publish(1, 10, nullptr), 0);  // one eye only
    ASSERT_EQ(stereo_begin(X, Y, W, H, 1), 1);
    const std::vector<uint8_t> right = rect_colour();
    EXPECT_EQ(stereo_end(1, 1), 1);
    EXPECT_EQ(stereo_end(1, 1), 0);  // no pass open
    const int32_t views[6] = {-3, 0, 0, 3, 0, 0};
    ASSERT_EQ(stereo_publish(2, 20, views), 1);
    StereoDiag d{};
    stereo_diag(&d);
    EXPECT_EQ(d.published, 1u);
    EXPECT_EQ(d.pair_id, 2u);
    EXPECT_EQ(d.guest_cycle, 20u);
    EXPECT_EQ(d.width, W * k_scale);
    EXPECT_EQ(d.height, H * k_scale);
    EXPECT_EQ(d.staged_mask, 0u);  // the other stage fills next
    EXPECT_NE(left, right);
    const Copies after = copies();
    EXPECT_TRUE(after.cpu == before.cpu);
    EXPECT_TRUE(after.raw == before.raw);
    EXPECT_TRUE(after.hr == before.hr);
    EXPECT_EQ(stereo_set_presentation(2), 0);
    EXPECT_EQ(stereo_set_presentation(1), 1);
    stereo_reset();
    stereo_diag(&d);
    EXPECT_EQ(d.published, 0u);
    EXPECT_EQ(d.mode, 0u);
}

// The journal's classification.
TEST(GlPassJournal, Classify)
{
    static PassJournal j = {};
    const int32_t pass[4] = {100, 100, 50, 50};
    struct Case {
        int count;
        int32_t in[4];
        int allowed, want;
        int32_t out[4];
    } cases[] = {
        {0, {110, 110, 10, 10}, 1, 0, {110, 110, 10, 10}},  // inside the pass
        {0, {2000, 0, 10, 10}, 1, 0, {2000, 0, 0, 0}},      // nothing left after clipping
        {0, {-5, 0, 10, 10}, 1, 1, {0, 0, 5, 10}},          // clipped, then journaled
        {0, {0, 0, 10, 10}, 0, 2, {0, 0, 10, 10}},          // journaling not allowed
        {1, {1, 1, 2, 2}, 1, 0, {1, 1, 2, 2}},              // inside entry 0 (0, 0, 10, 10)
        {63, {500, 0, 10, 10}, 1, 1, {0, 0, 1024, 512}},    // the last entry covers everything
        {64, {500, 0, 10, 10}, 1, 2, {500, 0, 10, 10}},     // full
    };
    for (const Case& c : cases) {
        j.count = c.count;
        for (int i = 0; i < c.count; ++i) j.entries[i].x = 0, j.entries[i].y = 0, j.entries[i].w = 10, j.entries[i].h = 10;
        if (c.count == 64) j.entries[0].w = 1;
        int32_t r[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        EXPECT_EQ(pass_journal_classify(&j, pass, 1024, 512, c.allowed, r), c.want) << c.count << " " << c.in[0];
        if (c.want != 0 || c.count == 0) {
            EXPECT_EQ(r[0], c.out[0]);
            EXPECT_EQ(r[2], c.out[2]);
            EXPECT_EQ(r[3], c.out[3]);
        }
    }
    // Append and restore put rows back newest first.
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 7);
    const std::vector<uint16_t> orig = vram;
    j.count = 0;
    EXPECT_EQ(pass_journal_append(&j, vram.data(), 1024, 10, 10, 4, 4), 0);
    vram[10 * 1024 + 10] = 0xFFFF;
    EXPECT_EQ(pass_journal_append(&j, vram.data(), 1024, 8, 8, 8, 8), 1);
    vram[10 * 1024 + 10] = 0x1234;
    vram[9 * 1024 + 9] = 0x4321;
    pass_journal_restore(&j, vram.data(), 1024);
    EXPECT_EQ(j.count, 0);
    EXPECT_TRUE(vram == orig);
    pass_journal_free(&j);
}

} // namespace
