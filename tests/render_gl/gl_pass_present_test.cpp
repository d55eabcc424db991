// Render passes joined to the presentation (llvmpipe, hidden 64 x 64 window, scale 2): with
// temporal blending on, the blender's own state makes passes available, a new guest frame
// picks the matching generation of in-between images and its schedule presents them at the
// phases of its presents; a stereo pair published by two eye passes is what path 5 shows.
// The pictures are compared with colours computed here from the fills the passes drew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "core/timing.h"
#include "gl_fixture.h"
#include "present/frame_pacing.h"
#include "present/pass_plan.h"
#include "present/present.h"
#include "present/present_shots.h"
#include "present/render_pass.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_present_hr.h"
#include "tests/support/temp_env.h"

namespace {

struct Rgb {
    int r, g, b;
};

// A 15-bit colour as the hr surface holds it.
Rgb rgb15(int c) { return Rgb{(c & 31) << 3, ((c >> 5) & 31) << 3, ((c >> 10) & 31) << 3}; }
// The linear mix a blend at fraction t draws.
Rgb mix(Rgb a, Rgb b, double t)
{
    auto m = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return Rgb{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}
bool near(const uint8_t* p, Rgb c, int tolerance = 3)
{
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}
std::string show(const uint8_t* p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

constexpr int k_green = 0x03E0, k_red = 0x001F, k_blue = 0x7C00, k_white = 0x7FFF;

// A simulated performance counter in microseconds that moves 25 us at every reading: the
// presents of a schedule fall exactly on their due times (multiples of 25 us).
uint64_t g_sim_us = 0;
uint64_t sim_now() { return g_sim_us += 25; }
uint64_t sim_frequency() { return 1000000; }
void sim_sleep(uint32_t) {}

class GlPassPresent : public GlFixture {
protected:
    void SetUp() override
    {
        start(2);
        gl_present_hr_reset();
        gl_present_blend_reset();
        present_shots_reset();
        stereo_reset();
        pass_force_refuse(0);
        int w = 0, h = 0;
        platform_window_size_in_pixels(g_gl.window, &w, &h);
        W = w;
        H = h;
        g_sim_us = 1000000;
        const PacerClock clock = {sim_now, sim_frequency, sim_sleep};
        pacer_set_clock(&clock);
    }
    void TearDown() override
    {
        pacer_set_clock(nullptr);
        testing::internal::CaptureStdout();
        set_interpolation(0, 60, 0, 0, 0);
        set_interpolation_source(0);
        testing::internal::GetCapturedStdout();
        pass_dump_arm(nullptr, 0);
        stereo_reset();
        gl_present_blend_reset();
        gl_present_hr_reset();
        present_shots_reset();
        gl_pass_env_reset();
        GlFixture::TearDown();
    }
    // Blending at 1000 presents/s from 250 guest frames/s (four presents a guest frame, at
    // phases 1/4, 2/4, 3/4 and 1), following guest frame flips, linear blend.
    void blend_on()
    {
        testing::internal::CaptureStdout();
        set_interpolation(1, 1000, 0, 250, 0);
        set_interpolation_source(1);
        testing::internal::GetCapturedStdout();
    }
    // The display area drawn in one colour (through the renderer, as the guest would).
    void fill_area(int y, int colour) { gl_back_fill(0, y, 320, 240, colour); }
    // One in-between pass over the display area that fills it with a colour.
    bool in_between(int open_gen, int colour, uint32_t alpha)
    {
        if (pass_begin(0, 0, 320, 240, open_gen, 1, open_gen ? 0 : 1) != 1) return false;
        fill_area(0, colour);
        pass_end(alpha, 1);
        return true;
    }
    std::vector<uint8_t> window()
    {
        std::vector<uint8_t> px(size_t(W) * H * 3);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return px;
    }
    // Pixel (x, y) of a window read-back, y counted from the top.
    const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) { return &px[(size_t(H - 1 - y) * W + x) * 3]; }
    // The centre pixel of a PNG file (top row first).
    static std::vector<uint8_t> png_pixel(const std::string& path, int x, int y, int* w = nullptr, int* h = nullptr)
    {
        int pw = 0, ph = 0, n = 0;
        uint8_t* png = stbi_load(path.c_str(), &pw, &ph, &n, 3);
        if (!png) return {};
        if (w) *w = pw;
        if (h) *h = ph;
        std::vector<uint8_t> out(png + (size_t(y) * pw + x) * 3, png + (size_t(y) * pw + x) * 3 + 3);
        stbi_image_free(png);
        return out;
    }
    int W = 0, H = 0;
};

} // namespace

// A generation of two in-between images (red at phase 1/8, blue at 5/8) made after the first
// guest frame is chosen by the second frame and presented by its schedule: at phase 1/4 a
// quarter of the way from red to blue, at 1/2 three quarters, then blue alone, never the plain
// blend of the two captures. The dump writes the generation's images once.
TEST_F(GlPassPresent, InBetweenImagesArePresentedOnTheBlendSchedule)
{
    EnvChanges env;
    env.set("PSX_PRESENT_SHOT_BURST", "4");
    present_shots_reset();
    blend_on();
    EXPECT_EQ(pass_unavailable(), 6) << "no history frame yet";
    fill_area(0, k_green);
    present_oversize(0, 0, 320, 240, 0, 1);  // the first guest frame: captured, shown unblended
    ASSERT_EQ(pass_unavailable(), 0) << "the blender's link makes passes available";

    ASSERT_TRUE(in_between(1, k_red, 0x2000));
    const int slot = generation_open_slot();
    ASSERT_TRUE(in_between(0, k_blue, 0xA000));
    const GenerationSlot* g = generation_slot(slot);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->image_count, 3u);
    EXPECT_EQ(g->promoted, 0u);

    TempFolder dir;
    ASSERT_EQ(pass_dump_arm(dir.path.c_str(), 1), 1);
    const std::string base = dir.file("shot");
    ASSERT_EQ(host_present_shot_request(base.c_str()), 1);
    PassDiag before;
    pass_diag(&before);

    fill_area(0, k_white);  // the second guest frame
    present_oversize(0, 0, 320, 240, 0, 1);

    int32_t chosen = 0, presented = -1;
    uint64_t used = 0;
    present_interp_generation_diag(&chosen, &presented, &used, nullptr);
    EXPECT_EQ(chosen, -1);
    EXPECT_EQ(presented, slot);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(g->promoted, 1u);
    EXPECT_DOUBLE_EQ(g->duration, 4000.0) << "one guest frame of 4 ms in microsecond ticks";
    PassDiag after;
    pass_diag(&after);
    EXPECT_EQ(after.promotions, before.promotions + 1);
    EXPECT_EQ(after.pass_presents, before.pass_presents + 4);
    EXPECT_EQ(after.blended_presents, before.blended_presents + 2);

    const Rgb red = rgb15(k_red), blue = rgb15(k_blue);
    const Rgb want[4] = {mix(red, blue, 0.25), mix(red, blue, 0.75), blue, blue};
    for (int i = 0; i < 4; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "shot_%02d_r_f0.png", i);
        const std::vector<uint8_t> p = png_pixel(dir.file(name), W / 2, H / 2);
        ASSERT_EQ(p.size(), 3u) << name;
        EXPECT_TRUE(near(p.data(), want[i])) << name << ": " << show(p.data());
    }
    const std::vector<uint8_t> px = window();
    EXPECT_TRUE(near(at(px, W / 2, H / 2), blue)) << show(at(px, W / 2, H / 2));

    // The dump: each image with its blend value, the frame's base image first.
    const struct {
        const char* name;
        Rgb colour;
    } dumps[] = {{"g000_00_a00000.png", rgb15(k_green)}, {"g000_01_a08192.png", red}, {"g000_02_a40960.png", blue}};
    for (const auto& d : dumps) {
        int w = 0, h = 0;
        const std::vector<uint8_t> p = png_pixel(dir.file(d.name), 300, 200, &w, &h);
        ASSERT_EQ(p.size(), 3u) << d.name;
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        EXPECT_TRUE(near(p.data(), d.colour, 0)) << d.name << ": " << show(p.data());
    }
    EXPECT_EQ(pass_dump_armed(nullptr), 0) << "one generation was asked for";
}

// A generation whose capture does not match the new frame (another display origin) is not
// chosen: the flip is counted as unmatched and the schedule blends the captures. The next
// frame at the generation's origin chooses it: base image (green) to red by phase.
TEST_F(GlPassPresent, OnlyAGenerationMatchingTheNewFrameIsPresented)
{
    blend_on();
    fill_area(0, k_green);
    present_oversize(0, 0, 320, 240, 0, 1);
    ASSERT_TRUE(in_between(1, k_red, 0x8000));
    const int slot = generation_open_slot();
    PassDiag before;
    pass_diag(&before);

    fill_area(16, k_white);
    present_oversize(0, 16, 320, 240, 0, 1);  // flipped to another origin
    int32_t chosen = 0, presented = 0;
    present_interp_generation_diag(&chosen, &presented, nullptr, nullptr);
    EXPECT_EQ(chosen, -1);
    EXPECT_EQ(presented, -1);
    PassDiag mid;
    pass_diag(&mid);
    EXPECT_EQ(mid.unmatched_flips, before.unmatched_flips + 1);
    EXPECT_EQ(mid.pass_presents, before.pass_presents);
    EXPECT_EQ(generation_slot(slot)->valid, 1u) << "still armed for a matching frame";
    std::vector<uint8_t> px = window();
    EXPECT_TRUE(near(at(px, W / 2, H / 2), rgb15(k_white))) << "the last blend is the new capture: "
                                                             << show(at(px, W / 2, H / 2));

    present_oversize(0, 0, 320, 240, 0, 1);  // back at the generation's origin
    present_interp_generation_diag(&chosen, &presented, nullptr, nullptr);
    EXPECT_EQ(presented, slot);
    PassDiag after;
    pass_diag(&after);
    EXPECT_EQ(after.pass_presents, mid.pass_presents + 4);
    EXPECT_EQ(after.blended_presents, mid.blended_presents + 1) << "only phase 1/4 lies between two images";
    px = window();
    EXPECT_TRUE(near(at(px, W / 2, H / 2), rgb15(k_red))) << show(at(px, W / 2, H / 2));

    // A settings change drops the history with its generations.
    testing::internal::CaptureStdout();
    set_interpolation(1, 1000, 0, 200, 0);
    testing::internal::GetCapturedStdout();
    present_interp_generation_diag(&chosen, &presented, nullptr, nullptr);
    EXPECT_EQ(presented, -1);
    EXPECT_EQ(generation_slot(slot)->valid, 0u);

    // A generation whose capture time is not within its frames of now (here stamped after
    // now, as after a rewind) is disarmed and counted as dropped, not presented.
    present_oversize(0, 0, 320, 240, 0, 1);
    ASSERT_TRUE(in_between(1, k_blue, 0x8000));
    GenerationSlot* stale = generation_slot(generation_open_slot());
    stale->guest_cycle = timing_now() + 1000;
    uint64_t dropped = 0, dropped_after = 0;
    present_interp_generation_diag(nullptr, nullptr, nullptr, &dropped);
    fill_area(0, k_white);
    present_oversize(0, 0, 320, 240, 0, 1);
    present_interp_generation_diag(&chosen, &presented, nullptr, &dropped_after);
    EXPECT_EQ(presented, -1);
    EXPECT_EQ(dropped_after, dropped + 1);
    EXPECT_EQ(stale->valid, 0u);
    px = window();
    EXPECT_TRUE(near(at(px, W / 2, H / 2), rgb15(k_white))) << show(at(px, W / 2, H / 2));
}

// Two eye passes publish a pair; with stereo presentation selected through the render-pass
// interface the display-area present shows the pair side by side (left eye red, right eye
// blue); deselected, or after a reset, the display area again.
TEST_F(GlPassPresent, PublishedStereoPairIsShownByThePresentPath)
{
    fill_area(0, k_green);
    ASSERT_EQ(stereo_unavailable(), 0);
    ASSERT_EQ(stereo_begin(0, 0, 320, 240, 0), 1);
    fill_area(0, k_red);
    ASSERT_EQ(stereo_end(0, 1), 1);
    ASSERT_EQ(stereo_begin(0, 0, 320, 240, 1), 1);
    fill_area(0, k_blue);
    ASSERT_EQ(stereo_end(1, 1), 1);
    ASSERT_EQ(stereo_publish(7, timing_now(), nullptr), 1);

    present_oversize(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->stereo_pairs, 0u) << "stereo presentation not selected";
    std::vector<uint8_t> px = window();
    EXPECT_TRUE(near(at(px, W / 2, H / 2), rgb15(k_green))) << show(at(px, W / 2, H / 2));

    EXPECT_EQ(render_pass_set_stereo_presentation(2), 0);
    ASSERT_EQ(render_pass_set_stereo_presentation(1), 1);
    present_oversize(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->stereo_pairs, 1u);
    StereoDiag d{};
    stereo_diag(&d);
    EXPECT_EQ(d.mode, 1u);
    EXPECT_EQ(d.presents, 1u);
    EXPECT_EQ(d.pair_id, 7u);
    px = window();
    EXPECT_TRUE(near(at(px, W / 4, H / 2), rgb15(k_red))) << show(at(px, W / 4, H / 2));
    EXPECT_TRUE(near(at(px, 3 * W / 4, H / 2), rgb15(k_blue))) << show(at(px, 3 * W / 4, H / 2));
    EXPECT_TRUE(near(at(px, W / 2, 2), Rgb{0, 0, 0})) << "8:3 leaves bars";

    ASSERT_EQ(render_pass_set_stereo_presentation(0), 1);
    present_oversize(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->stereo_pairs, 1u);
    px = window();
    EXPECT_TRUE(near(at(px, W / 4, H / 2), rgb15(k_green))) << show(at(px, W / 4, H / 2));

    ASSERT_EQ(render_pass_set_stereo_presentation(1), 1);
    stereo_reset();  // drops the pair and the selection
    fill_area(0, k_white);
    present_oversize(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->stereo_pairs, 1u);
    px = window();
    EXPECT_TRUE(near(at(px, W / 4, H / 2), rgb15(k_white))) << show(at(px, W / 4, H / 2));
}
