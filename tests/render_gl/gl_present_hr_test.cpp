// The hr-surface present paths, temporal blending and present hold: the pure decisions as
// tables, and the pictures they put into the (hidden, 64 x 64) test window under llvmpipe,
// compared with references computed here from the patterns drawn into the surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "gl_fixture.h"
#include "present/frame_pacing.h"
#include "present/present.h"
#include "present/present_shots.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/glrt_internal.h"
#include "tests/support/temp_env.h"

namespace {

// Components run from 0 to 255.
struct Rgb {
    int r, g, b;
};

// The colour of VRAM band (bx, by) of the pattern: bands of 40 columns and 30 rows.
Rgb band_colour(int bx, int by) { return Rgb{(bx * 29 + 40) & 0xFF, (by * 31 + 20) & 0xFF, ((bx ^ by) * 53) & 0xFF}; }

// Clears a framebuffer's rectangle (framebuffer pixels) to a colour.
void fill(GLuint fbo, int x, int y, int w, int h, Rgb c)
{
    // The scissor box confines glClear to the rectangle. The function leaves the scissor test off
    // and framebuffer 0 bound, so a caller that needs another binding has to set it afterwards.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    // Dividing by 255 makes an 8-bit target store the same component values again.
    glClearColor(float(c.r) / 255.0f, float(c.g) / 255.0f, float(c.b) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A texture of one colour.
GLuint solid_texture(int w, int h, Rgb c)
{
    // The size is widened to size_t before the multiplication. The caller owns the returned
    // texture and deletes it.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = uint8_t(c.r);
        px[i + 1] = uint8_t(c.g);
        px[i + 2] = uint8_t(c.b);
        px[i + 3] = 255;
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // The default minification filter expects mipmaps. With only level 0 uploaded the texture
    // would be incomplete, so a filter without mipmaps has to be set.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// Compares channel by channel; the tolerance absorbs rounding in filtering and colour conversion.
bool near(const uint8_t* p, Rgb c, int tolerance = 2)
{
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

// Presentation state is global, so the fixture resets it before a test and switches off afterwards
// what a test may have left on. The helpers draw a known pattern into the hr surface and read the
// window back, which lets tests compare pixels with computed colours.
class GlPresentHr : public GlFixture {
protected:
    void SetUp() override
    {
        // Scale 2 makes the 320 x 240 display area 640 x 480 framebuffer pixels; several tests
        // rely on these sizes.
        start(2);
        // Tests check absolute counts such as presents == 1 and stereo_pairs == 0, so the counters
        // must not carry over from the test before.
        gl_present_hr_reset();
        gl_present_blend_reset();
        present_shots_reset();
        int w = 0, h = 0;
        platform_window_size_in_pixels(g_gl.window, &w, &h);
        W = w;
        H = h;
    }
    void TearDown() override
    {
        // Turning blending off can print a settings line; capturing it keeps it out of the test
        // output.
        testing::internal::CaptureStdout();
        set_interpolation(0, 60, 0, 0, 0);
        testing::internal::GetCapturedStdout();
        set_present_hold(0);
        present_stereo_select(false);
        // The stereo test deletes its eye textures while the pair is still published, so the pair
        // is withdrawn before anything can present it again.
        present_stereo_publish_pair(nullptr);
        gl_present_blend_reset();
        GlFixture::TearDown();
    }
    // The window picture, top row first, RGB.
    std::vector<uint8_t> window()
    {
        // glReadPixels delivers the bottom row first, so row y of the result is taken from row H -
        // 1 - y. Pack alignment 1 removes row padding, which the size W x H x 3 has no room for.
        std::vector<uint8_t> px(size_t(W) * H * 3), top(px.size());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        for (int y = 0; y < H; ++y) std::memcpy(&top[size_t(y) * W * 3], &px[size_t(H - 1 - y) * W * 3], size_t(W) * 3);
        return top;
    }
    // Points into px, so the vector has to outlive the pointer.
    const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) { return &px[(size_t(y) * W + x) * 3]; }
    // Draws the band pattern over the display area (0, 0, 320, 240) of the hr surface.
    void pattern()
    {
        gl_upload_dirty_vram();  // the CPU image's pending upload would cover the pattern
        // Band sizes are in VRAM pixels and are multiplied by the scale: at scale 2 a 40 x 30 band
        // covers 80 x 60 framebuffer pixels. Eight bands each way give 320 x 240.
        const int s = g_gl.surface_scale;
        for (int by = 0; by < 8; ++by)
            for (int bx = 0; bx < 8; ++bx) fill(g_gl.hr_fbo, bx * 40 * s, by * 30 * s, 40 * s, 30 * s, band_colour(bx, by));
    }
    // Presents until the forced-redraw countdown is used up.
    void drain()
    {
        // Unchanged presents are skipped only once no forced ones remain. Ten identical calls are
        // meant to outlast them, and the caller checks that at least one was skipped.
        for (int i = 0; i < 10; ++i) present_oversize(0, 0, 320, 240, 0, 1);
    }
    // Window size in pixels, read in SetUp and used by window() and at().
    int W = 0, H = 0;
};

} // namespace

TEST(PresentHrDecisions, UnchangedFrameSkip)
{
    // The one state in which a present may be skipped: same path and same area, nothing forced,
    // drawn, open or pending. The rows below spoil one condition at a time, so a failure names the
    // condition that is ignored.
    const PresentSkipInputs skip = {false, 0, true, true, false, false, false, false};
    EXPECT_TRUE(present_skip_decide(skip));
    const struct {
        const char* why;
        void (*change)(PresentSkipInputs*);
    } cases[] = {
        {"VR native surface", [](PresentSkipInputs* i) { i->vr_native_surface = true; }},
        {"forced presents", [](PresentSkipInputs* i) { i->forced_presents = 2; }},
        {"another path last", [](PresentSkipInputs* i) { i->same_path = false; }},
        {"another area", [](PresentSkipInputs* i) { i->same_rect = false; }},
        {"drawn into", [](PresentSkipInputs* i) { i->dirty = true; }},
        {"menu open", [](PresentSkipInputs* i) { i->menu_wants_input = true; }},
        {"vsync pacing", [](PresentSkipInputs* i) { i->vsync_eligible = true; }},
        {"blending", [](PresentSkipInputs* i) { i->interp_wanted = true; }},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row keeps the changes from adding up.
        PresentSkipInputs in = skip;
        c.change(&in);
        EXPECT_FALSE(present_skip_decide(in)) << c.why;
    }
}

TEST(PresentHrDecisions, StereoPairShownOnlyWhenFreshAndMatching)
{
    // Zero initialisation leaves pass_open and unavailable false, which the accepted state needs.
    StereoShowInputs ok = {};
    ok.selected = ok.published = true;
    ok.now_cycle = 1000000;
    ok.pair_cycle = 1000000 - 24 * 564480ull + 1000000 - 1000000;
    ok.frame_cycles = 564480;
    ok.pair_cycle = 0;
    // The age limit is inclusive: 24 x 564480 = 13547520 cycles still passes, and the row that
    // adds a single cycle must fail.
    ok.now_cycle = 24 * 564480ull;  // exactly 24 frame lengths old
    ok.pair_w = ok.w = 320;
    ok.pair_h = ok.h = 240;
    // The eye width has to be the display width times the surface scale, 320 x 2 = 640. The row
    // with 320 stands for an eye drawn at scale 1.
    ok.left_width = 640;
    ok.surface_scale = 2;
    EXPECT_TRUE(present_stereo_decide(ok));
    const struct {
        const char* why;
        void (*change)(StereoShowInputs*);
    } cases[] = {
        {"not selected", [](StereoShowInputs* i) { i->selected = false; }},
        {"none published", [](StereoShowInputs* i) { i->published = false; }},
        {"pass open", [](StereoShowInputs* i) { i->pass_open = true; }},
        {"unavailable", [](StereoShowInputs* i) { i->unavailable = true; }},
        {"older than 24 frames", [](StereoShowInputs* i) { i->now_cycle += 1; }},
        {"from the future", [](StereoShowInputs* i) { i->pair_cycle = i->now_cycle + 1; }},
        {"another width", [](StereoShowInputs* i) { i->w = 256; }},
        {"another height", [](StereoShowInputs* i) { i->h = 224; }},
        {"eye at another scale", [](StereoShowInputs* i) { i->left_width = 320; }},
    };
    for (const auto& c : cases) {
        StereoShowInputs in = ok;
        c.change(&in);
        EXPECT_FALSE(present_stereo_decide(in)) << c.why;
    }
}

TEST(PresentHrDecisions, StereoLayouts)
{
    // The odd width of 101 shows where the spare column goes: the first half gets 50, the second
    // starts at 10 + 50 = 60 and gets 51, so the halves meet without a gap.
    const int32_t picture[4] = {10, 20, 101, 50};
    int32_t rects[2][4], eyes[2];
    ASSERT_EQ(present_stereo_layout(2, picture, rects, eyes), 2);
    EXPECT_EQ(std::vector<int32_t>(rects[0], rects[0] + 4), (std::vector<int32_t>{10, 20, 50, 50}));
    EXPECT_EQ(std::vector<int32_t>(rects[1], rects[1] + 4), (std::vector<int32_t>{60, 20, 51, 50}));
    EXPECT_EQ(eyes[0], 0);
    EXPECT_EQ(eyes[1], 1);
    // Modes 1 and 3 give one rectangle, the whole picture, and differ in the eye: 0 for mode 1 and
    // 1 for mode 3. The return value tells how many entries of rects and eyes are valid.
    ASSERT_EQ(present_stereo_layout(3, picture, rects, eyes), 1);
    EXPECT_EQ(eyes[0], 1);
    EXPECT_EQ(std::vector<int32_t>(rects[0], rects[0] + 4), (std::vector<int32_t>{10, 20, 101, 50}));
    ASSERT_EQ(present_stereo_layout(1, picture, rects, eyes), 1);
    EXPECT_EQ(eyes[0], 0);
}

TEST(PresentHrDecisions, BlendRates)
{
    // A requested rate of zero or less falls back to the host rate, and the result is raised to
    // the guest rate if it is lower: host 60 with guest 75 gives 75. A host rate of 0 or NAN
    // leaves the guest's 30. Blending is refused for a guest rate of 0.5 or a present rate of
    // 1001, while 1 and 1000 are still accepted.
    const struct {
        int32_t enabled;
        double host, rate, guest;
        bool on;
        double presents;
    } cases[] = {
        {1, 60, 0, 30, true, 60},     {1, 60, 0, 0.5, false, 60},   {1, 60, 1001, 30, false, 1001},
        {0, 60, 0, 30, false, 60},    {1, 144, 120, 30, true, 120}, {1, 60, 0, 75, true, 75},
        {1, 0, 0, 30, true, 30},      {1, 60, 0, 1000, true, 1000}, {1, 60, 0, 1001, false, 1001},
        {1, 60, -5, 30, true, 60},    {1, 60, 0, 1, true, 60},      {1, NAN, 0, 30, true, 30},
    };
    for (const auto& c : cases) {
        // The start value of -1 is expected in no row, so the check below also proves that the
        // rate is written when blending is refused.
        double presents = -1;
        EXPECT_EQ(present_interp_rates(c.enabled, c.host, c.rate, c.guest, &presents), c.on)
            << c.host << " " << c.rate << " " << c.guest;
        EXPECT_EQ(presents, c.presents) << c.host << " " << c.rate << " " << c.guest;
    }
    double p = 0;
    EXPECT_FALSE(present_interp_rates(1, 60, 0, NAN, &p));
}

TEST(PresentHrDecisions, HoldRectangleKeepsTheCopysAspect)
{
    // The copy is scaled to fit and centred: 640 x 480 on 1280 x 480 stays 640 wide at x = (1280 -
    // 640) / 2 = 320. A side never drops below one pixel: 1 x 1000 on 100 x 100 would be 0.1 wide,
    // so it becomes 1 at x = 49. A copy with a zero side takes the whole window.
    const struct {
        int32_t w0, h0, w, h;
        int32_t rect[4];
    } cases[] = {
        {640, 480, 640, 480, {0, 0, 640, 480}},  {640, 480, 1280, 480, {320, 0, 640, 480}},
        {640, 480, 640, 960, {0, 240, 640, 480}}, {0, 480, 800, 600, {0, 0, 800, 600}},
        {1, 1000, 100, 100, {49, 0, 1, 100}},    {1000, 1, 100, 100, {0, 49, 100, 1}},
        {100, 100, 1, 1, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        int32_t r[4];
        present_hold_rect(c.w0, c.h0, c.w, c.h, r);
        EXPECT_EQ(std::vector<int32_t>(r, r + 4), std::vector<int32_t>(c.rect, c.rect + 4))
            << c.w0 << "x" << c.h0 << " on " << c.w << "x" << c.h;
    }
}

TEST_F(GlPresentHr, DisplayAreaFillsThePictureRectangle)
{
    ASSERT_EQ(g_gl.surface_scale, 2);
    pattern();
    present_oversize(0, 0, 320, 240, 0, 1);
    const std::vector<uint8_t> px = window();
    // 4:3 in the 64 x 64 window: 64 x 48 at row 8.
    const int rx = 0, ry = 8, rw = 64, rh = 48;
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Pixels outside the picture rectangle must be black, so the bars are checked as well.
            Rgb want{0, 0, 0};
            if (x >= rx && x < rx + rw && y >= ry && y < ry + rh) {
                // Maps the pixel's centre back to VRAM. Column 7 gives 7.5 x 320 / 64 = 37.5,
                // still band 0, and column 8 gives 42.5, band 1; a band is thus 8 window columns
                // wide and 6 rows high.
                const int vx = int((x - rx + 0.5) * 320.0 / rw), vy = int((y - ry + 0.5) * 240.0 / rh);
                want = band_colour(vx / 40, vy / 30);
            }
            // The counter rises for each mismatch, but only the first three are printed, so a
            // wholly wrong picture doesn't flood the log.
            if (!near(at(px, x, y), want) && wrong++ < 3)
                ADD_FAILURE() << "(" << x << ", " << y << ") is " << int(at(px, x, y)[0]) << " " << int(at(px, x, y)[1])
                              << " " << int(at(px, x, y)[2]) << ", not " << want.r << " " << want.g << " " << want.b;
        }
    EXPECT_EQ(wrong, 0);
    const GlPresentHrState* st = gl_present_hr_state();
    // The stored rectangle is in VRAM pixels, not scaled by the surface scale.
    EXPECT_EQ(std::vector<int32_t>(st->last_rect, st->last_rect + 4), (std::vector<int32_t>{0, 0, 320, 240}));
    EXPECT_EQ(st->presents, 1u);
}

TEST_F(GlPresentHr, UnchangedFramesAreSkippedUntilSomethingChanges)
{
    pattern();
    drain();
    // The number of forced redraws isn't fixed here, so the later checks count from these values.
    const uint64_t skipped = gl_present_hr_state()->skipped, presents = gl_present_hr_state()->presents;
    ASSERT_GT(skipped, 0u) << "the forced redraws ran out";
    present_oversize(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->skipped, skipped + 1);
    EXPECT_EQ(gl_present_hr_state()->presents, presents);
    // Drawing into the area, another area, and a gamma change (two presents) draw again.
    gl_mark_changed_blocks(100, 100, 101, 101);
    present_oversize(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->presents, presents + 1);
    gl_mark_changed_blocks(600, 400, 601, 401);  // outside the area
    // Only changes that touch the displayed area count: the block at (600, 400) lies outside 320 x
    // 240, so this present is skipped.
    present_oversize(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->presents, presents + 1);
    // A new width redraws once; the identical call after it is skipped again.
    present_oversize(0, 0, 256, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->presents, presents + 2);
    present_oversize(0, 0, 256, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->presents, presents + 2);
    set_post_gamma(1.5f);
    // Three calls raise the count by only two, from +2 to +4, since the third finds nothing forced
    // and nothing changed.
    for (int i = 0; i < 3; ++i) present_oversize(0, 0, 256, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->presents, presents + 4) << "the next two presents draw after a gamma change";
    // The gamma is global and the fixture's TearDown doesn't set it, so it is put back here.
    set_post_gamma(1.0f);
}

TEST_F(GlPresentHr, WideSurfacePresentsItsRowsAndUnknownIdsFallBack)
{
    EXPECT_FALSE(present_oversize_wide(0, 0, 240, 0)) << "no wide width";
    // The wide width is the 320 columns of the display plus a margin of 52 on both sides: 320 + 2
    // x 52 = 424.
    gl_back_wide_configure(424, 52);
    const GLuint fbo = gl_wide_surface_for(0);
    ASSERT_NE(fbo, 0u);
    EXPECT_FALSE(present_oversize_wide(512, 0, 240, 0)) << "no surface of that id";
    int slot = -1;
    // The lookup returns only the framebuffer name, so the slot is searched for by that name to
    // learn the scale the surface was made with.
    for (int i = 0; i < 4; ++i)
        if (g_wide.slots[i].fbo == fbo) slot = i;
    ASSERT_GE(slot, 0);
    const int s = g_wide.slots[slot].scale;
    const Rgb left{200, 10, 10}, right{10, 10, 200};
    // The two halves of 212 columns get different colours, so a swapped or shifted picture would
    // show at the margins.
    fill(fbo, 0, 0, 212 * s, 512 * s, left);
    fill(fbo, 212 * s, 0, 212 * s, 512 * s, right);
    ASSERT_TRUE(present_oversize_wide(0, 0, 240, 0));
    const std::vector<uint8_t> px = window();
    // The margins (the 4:3 centre band is refreshed from the hr surface).
    EXPECT_TRUE(near(at(px, 3, H / 2), left)) << int(at(px, 3, H / 2)[0]);
    EXPECT_TRUE(near(at(px, W - 3, H / 2), right)) << int(at(px, W - 3, H / 2)[2]);
    const GlPresentHrState* st = gl_present_hr_state();
    EXPECT_EQ(std::vector<int32_t>(st->last_rect, st->last_rect + 4), (std::vector<int32_t>{0, 0, 424, 240}));
}

TEST_F(GlPresentHr, StereoPairShowsBothEyesSideBySide)
{
    const Rgb red{220, 0, 0}, blue{0, 0, 220};
    const GLuint l = solid_texture(640, 240, red), r = solid_texture(640, 240, blue);
    // The eyes are 640 wide, 320 x scale 2, as the freshness and size decision demands. The pair
    // states the display area 320 x 240 it belongs to.
    GlStereoPair pair = {{l, r}, {640, 640}, {240, 240}, 0, 0, 320, 240, 0};
    present_stereo_publish_pair(&pair);
    present_oversize(0, 0, 320, 240, 0, 1);
    // Publishing a pair isn't enough; the next present still shows the ordinary picture.
    EXPECT_EQ(gl_present_hr_state()->stereo_pairs, 0u) << "stereo presentation not selected";
    present_stereo_select(true);
    present_oversize(0, 0, 256, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->stereo_pairs, 0u) << "captured for another display size";
    present_oversize(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_present_hr_state()->stereo_pairs, 1u);
    const std::vector<uint8_t> px = window();
    // W / 4 and 3 x W / 4 are the middles of the two halves, well away from the seam.
    EXPECT_TRUE(near(at(px, W / 4, H / 2), red));
    EXPECT_TRUE(near(at(px, 3 * W / 4, H / 2), blue));
    // Two 4:3 pictures side by side are 8:3, which makes 64 x 24 in this window, so row 2 is in
    // the upper bar.
    EXPECT_TRUE(near(at(px, W / 2, 2), Rgb{0, 0, 0})) << "8:3 leaves bars";
    glDeleteTextures(1, &l);
    glDeleteTextures(1, &r);
}

TEST_F(GlPresentHr, InterpolationSettingsAndTheirLines)
{
    testing::internal::CaptureStdout();
    set_interpolation(1, 60, 0, 30, 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The requested rate was 0, so the line reports the host's 60.0 presents.
    EXPECT_EQ(out, "korvinale: GL temporal frame blending enabled: 60.0 presents/s from 30.000 guest frames/s on the "
                   "render thread (linear blend; no motion vectors)\n");
    int32_t on = 0, hold = 0, captured = -1;
    double host = 0, rate = 0;
    uint64_t blended = 1;
    interpolation_diag(&on, &hold, &captured, &host, &rate, &blended);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(rate, 60.0);
    // Settings alone capture nothing; a frame has to be presented first.
    EXPECT_EQ(captured, 0);
    // Each output pointer may be null, which other tests use to ask for single values.
    interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(present_interp_wanted());
    set_present_hold(1);
    EXPECT_FALSE(present_interp_wanted()) << "held";
    set_present_hold(0);
    testing::internal::CaptureStdout();
    set_interpolation_source(1);
    // The repeated call must stay silent: the expected text holds the line just once.
    set_interpolation_source(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "korvinale: GL temporal blending follows guest frame flips (flip-aware source)\n");
    set_interpolation_source(0);
    // The return value tells whether the mode was accepted: 2 is, 1 is not.
    EXPECT_TRUE(set_interpolation_blend(2));
    EXPECT_FALSE(set_interpolation_blend(1));
    // Two ways to be refused: a guest rate below 1, and a present rate above 1000. The line is
    // expected both times, even though blending is already off at the second.
    for (const auto& c : {std::pair<double, double>{0, 0.5}, {1001, 30}}) {
        testing::internal::CaptureStdout();
        set_interpolation(1, 60, c.first, c.second, 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "korvinale: GL temporal frame blending disabled (host 60.0 Hz)\n");
        EXPECT_FALSE(present_interp_wanted());
    }
    testing::internal::CaptureStdout();
    set_interpolation(1, 60, 0, 30, 2);
    // Only the part that names the mode is looked for, so the rest of the line may differ.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("(hold, in-between frames from render passes; "),
              std::string::npos);
}

TEST_F(GlPresentHr, BlendingTakesFramesAndMixesTwoCaptures)
{
    pattern();
    testing::internal::CaptureStdout();
    // The host rate of 240 is twice the guest's 120, within the accepted range, so blending is on
    // and the present below is captured.
    set_interpolation(1, 240, 0, 120, 0);
    testing::internal::GetCapturedStdout();
    present_oversize(0, 0, 320, 240, 0, 1);
    int32_t captured = 0;
    uint64_t blended = 0;
    interpolation_diag(nullptr, nullptr, &captured, nullptr, nullptr, &blended);
    EXPECT_EQ(captured, 1);
    EXPECT_EQ(present_last_frame_kind(), 2) << "blending keeps the hr-surface capture";
    // The first capture is shown without a partner: the picture itself.
    const std::vector<uint8_t> first = window();
    // Pixel (5, 12) is column 5 and row 4 of the picture; its centre maps to VRAM (27.5, 22.5),
    // inside band (0, 0).
    EXPECT_TRUE(near(at(first, 5, 12), band_colour(0, 0)));
    fill(g_gl.hr_fbo, 0, 0, 640, 480, Rgb{0, 0, 0});
    // fill() clears the framebuffer directly and reports no change, so the area is marked by hand
    // to make the next present see a new frame.
    gl_mark_changed_blocks(0, 0, 319, 239);
    present_oversize(0, 0, 320, 240, 0, 1);
    interpolation_diag(nullptr, nullptr, &captured, nullptr, nullptr, &blended);
    EXPECT_EQ(captured, 2);
    // A mix of two colour textures, one quarter of the way.
    const Rgb a{200, 0, 40}, b{0, 200, 240};
    const GLuint ta = solid_texture(8, 8, a), tb = solid_texture(8, 8, b);
    // The presents above may already have blended, so the count is compared with this value.
    const uint64_t before = blended;
    ASSERT_TRUE(present_interp_blend(ta, tb, 0.25f, false));
    interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blended);
    EXPECT_EQ(blended, before + 1);
    const std::vector<uint8_t> px = window();
    // A weight of 0.25 takes three quarters of the first texture: 200 x 0.75 = 150, 200 x 0.25 =
    // 50 and 40 x 0.75 + 240 x 0.25 = 90.
    EXPECT_TRUE(near(at(px, W / 2, H / 2), Rgb{150, 50, 90})) << int(at(px, W / 2, H / 2)[0]) << " "
                                                               << int(at(px, W / 2, H / 2)[1]) << " "
                                                               << int(at(px, W / 2, H / 2)[2]);
    EXPECT_TRUE(near(at(px, W / 2, 2), Rgb{0, 0, 0})) << "outside the 4:3 picture";
    // Held: no capture, no blend.
    set_present_hold(1);
    // A hold refuses both the mix and a new capture, although the settings still ask for blending.
    EXPECT_FALSE(present_interp_blend(ta, tb, 0.5f, false));
    EXPECT_FALSE(present_interp_capture(g_gl.hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, true));
    glDeleteTextures(1, &ta);
    glDeleteTextures(1, &tb);
}

TEST_F(GlPresentHr, HoldLastRepresentsTheLastPicture)
{
    EXPECT_EQ(present_hold_last(), 0) << "nothing stored yet";
    pattern();
    present_oversize(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(present_last_frame_kind(), 1);
    const std::vector<uint8_t> shown = window();
    // Overwrites the window with green, so that an equal picture afterwards can only come from the
    // store.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(present_hold_last(), 1);
    EXPECT_TRUE(window() == shown) << "the window copy comes back unchanged";
    set_post_gamma(1.4f);
    // The stored copy already contains the old gamma, so it can't be shown under a new one.
    EXPECT_EQ(present_hold_last(), 0) << "a gamma change drops the store";
    set_post_gamma(1.0f);
    // A capture that blending took: drawn from the capture, then kept as a window copy.
    testing::internal::CaptureStdout();
    set_interpolation(1, 240, 0, 120, 0);
    testing::internal::GetCapturedStdout();
    present_oversize(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(present_last_frame_kind(), 2);
    // Kind 2 is a capture still to be drawn. Holding draws it and stores the window, so the kind
    // becomes 1 and a further hold can copy.
    EXPECT_EQ(present_hold_last(), 1);
    EXPECT_EQ(present_last_frame_kind(), 1);
    const std::vector<uint8_t> held = window();
    EXPECT_TRUE(near(at(held, 5, 12), band_colour(0, 0)));
    // Pixel (60, 50) maps to VRAM (302.5, 212.5), the last band (7, 7). With band (0, 0) this
    // checks two opposite corners, so a flipped picture would fail.
    EXPECT_TRUE(near(at(held, 60, 50), band_colour(7, 7)));
    EXPECT_TRUE(near(at(held, 30, 2), Rgb{0, 0, 0}));
}

TEST_F(GlPresentHr, ScreenshotReadsTheGlWindow)
{
    TempFolder dir;
    pattern();
    present_oversize(0, 0, 320, 240, 0, 1);
    // The reference is read before the shot is taken, from the same window picture.
    const std::vector<uint8_t> shown = window();
    const std::string path = dir.file("gl.png");
    ASSERT_EQ(host_present_shot_request(path.c_str()), 1);
    const uint32_t seq = host_present_shot_seq();
    // The request only queues the path; this call writes the file, after which the sequence number
    // has moved by one and the result reads 1.
    gl_present_shot(0);
    EXPECT_EQ(host_present_shot_seq(), seq + 1);
    EXPECT_EQ(host_present_shot_result(), 1);
    int w = 0, h = 0, n = 0;
    // Asking for 3 channels gives RGB with the top row first, the layout of window(), so the bytes
    // can be compared directly.
    uint8_t* png = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_TRUE(std::vector<uint8_t>(png, png + size_t(w) * h * 3) == shown);
    stbi_image_free(png);
    // The folder must hold no leftover temporary file from writing the picture.
    EXPECT_TRUE(no_publish_temporaries(dir.path));
}

TEST_F(GlPresentHr, RenderThreadReplaysRecordedPresentsAndHoldInOrder)
{
    pattern();
    ASSERT_EQ(enable_render_thread(2), 1);
    // Counts records, not drawn pictures: with the render thread on, a present is noted here and
    // drawn later.
    const uint64_t recorded = glrt_presents_recorded();
    present_oversize(0, 0, 320, 240, 0, 1);
    // Issued after the present, so the replay has to draw the picture before the hold takes
    // effect.
    set_present_hold(1);
    EXPECT_EQ(glrt_presents_recorded(), recorded + 1);
    EXPECT_EQ(gl_present_hr_state()->crop[2], 320) << "the crop is stored on the emulation thread";
    glrt_frame_boundary();
    int32_t hold = 0;
    // The GL state belongs to the render thread until the context is taken back. Without this call
    // the count and the window read below could run ahead of the replay.
    interpolation_diag(nullptr, &hold, nullptr, nullptr, nullptr, nullptr);  // takes the context
    EXPECT_EQ(hold, 1);
    EXPECT_EQ(gl_present_hr_state()->presents, 1u) << "the render thread presented the record";
    const std::vector<uint8_t> px = window();
    EXPECT_TRUE(near(at(px, 5, 12), band_colour(0, 0)));
    // The thread is stopped before the fixture tears down the GL state.
    glrt_disable();
}

TEST_F(GlPresentHr, FlipAwareBlendingCountsRepeatedFrames)
{
    pattern();
    testing::internal::CaptureStdout();
    set_interpolation(1, 240, 0, 120, 0);
    set_interpolation_source(1);
    testing::internal::GetCapturedStdout();
    uint64_t captures = 0, repeated = 0;
    int32_t flip = 0;
    present_oversize(0, 0, 320, 240, 0, 1);
    // With the flip-aware source an identical present counts as repeated instead of being
    // captured, so the totals are one capture and one repeat.
    present_oversize(0, 0, 320, 240, 0, 1);  // the same origin, nothing drawn
    interpolation_source_diag(&flip, nullptr, &captures, &repeated);
    EXPECT_EQ(flip, 1);
    EXPECT_EQ(captures, 1u);
    EXPECT_EQ(repeated, 1u);
    gl_mark_changed_blocks(10, 10, 10, 10);  // drawn into: a new frame
    present_oversize(0, 0, 320, 240, 0, 1);
    present_oversize(0, 8, 320, 240, 0, 1);  // another origin: a new frame
    interpolation_source_diag(nullptr, nullptr, &captures, &repeated);
    EXPECT_EQ(captures, 3u);
    EXPECT_EQ(repeated, 1u);
    int32_t captured = 0;
    interpolation_diag(nullptr, nullptr, &captured, nullptr, nullptr, nullptr);
    // The history keeps two frames, so after three captures it still reports 2.
    EXPECT_EQ(captured, 2);
    // A hold drops the history; while held nothing is captured.
    set_present_hold(1);
    // The origin moves to row 16, which would make a new frame without the hold. The capture count
    // therefore stays at 3 and the emptied history at 0.
    present_oversize(0, 16, 320, 240, 0, 1);
    interpolation_source_diag(nullptr, nullptr, &captures, &repeated);
    interpolation_diag(nullptr, nullptr, &captured, nullptr, nullptr, nullptr);
    EXPECT_EQ(captures, 3u);
    EXPECT_EQ(captured, 0);
}

TEST_F(GlPresentHr, MirrorCopiesThePictureIntoTheTarget)
{
    pattern();
    present_oversize(0, 0, 320, 240, 0, 1);  // the picture: 64 x 48 at row 8
    // The target is 4:3 like the picture, so no bars are expected. Its start colour is (1, 2, 3),
    // so an untouched target would not pass for the picture.
    const GLuint target = solid_texture(32, 24, Rgb{1, 2, 3});
    // The copy has to bind its own framebuffers; the draw binding is noted to check that it is put
    // back.
    GLint fbo_before = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo_before);
    ASSERT_TRUE(present_vr_mirror_copy(nullptr, target, 32, 24));
    GLint fbo_after = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo_after);
    EXPECT_EQ(fbo_after, fbo_before) << "the bindings are restored";
    GLuint fbo = 0;
    // A texture can't be read with glReadPixels directly, so it is attached to a framebuffer for
    // the read.
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    std::vector<uint8_t> px(32 * 24 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 32, 24, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    // A target that is not sRGB gets linear light: the window's colours through the sRGB
    // decoding curve.
    const auto linear = [](int c) {
        const double v = c / 255.0;
        const double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        return int(std::lround(l * 255.0));
    };
    int wrong = 0;
    for (int r = 0; r < 24; ++r)
        for (int x = 0; x < 32; ++x) {
            const int top = 23 - r;  // the texture's row 0 is the picture's bottom row
            // A target pixel covers 10 x 10 VRAM pixels with its centre at (2x + 1) x 5: x = 3
            // gives 35, band 0, and x = 4 gives 45, band 1. Bands are 8 x 6 window pixels, so the
            // 2 x 2 window pixels behind a target pixel share one colour and filtering can't mix
            // bands.
            const Rgb band = band_colour((2 * x + 1) * 5 / 40, (2 * top + 1) * 5 / 30);
            const Rgb want{linear(band.r), linear(band.g), linear(band.b)};
            const uint8_t* got = &px[(size_t(r) * 32 + x) * 3];
            if (!near(got, want) && wrong++ < 3)
                ADD_FAILURE() << "(" << x << ", " << r << ") is " << int(got[0]) << " " << int(got[1]) << " "
                              << int(got[2]) << ", not " << want.r << " " << want.g << " " << want.b;
        }
    EXPECT_EQ(wrong, 0);
    // Targets that cannot be drawn into.
    GLuint empty = 0;
    // The name is generated but gets no storage, so a framebuffer with it attached is not complete
    // and the copy must report failure. Texture 0 and a zero width are refused too.
    glGenTextures(1, &empty);
    EXPECT_FALSE(present_vr_mirror_copy(nullptr, empty, 32, 24));
    EXPECT_FALSE(present_vr_mirror_copy(nullptr, 0, 32, 24));
    EXPECT_FALSE(present_vr_mirror_copy(nullptr, target, 0, 24));
    glDeleteTextures(1, &empty);
    glDeleteTextures(1, &target);
}

namespace {
// A simulated performance counter (nanoseconds) that moves 50 ms at every reading.
uint64_t g_sim_ns = 0;
// Time passes only by being read, which makes the test independent of the machine's speed.
uint64_t sim_now() { return g_sim_ns += 50000000ull; }
uint64_t sim_frequency() { return 1000000000ull; }
// Needs no waiting, since a loop that polls the clock still reaches its deadline through the
// readings.
void sim_sleep(uint32_t) {}
} // namespace

TEST_F(GlPresentHr, CadenceLineAtMostEveryFiveSecondsAndOnlyWithTheSwitch)
{
    pattern();
    EnvChanges env;
    const PacerClock clock = {sim_now, sim_frequency, sim_sleep};
    pacer_set_clock(&clock);
    // Only "1" turns the line on here; "0x" and the empty value leave it off.
    for (const char* value : {"1", "0x", ""}) {
        SCOPED_TRACE(value);
        env.set("PSX_GL_INTERP_DIAG", value);
        testing::internal::CaptureStdout();
        // Blending is switched off and on after the variable changes, so each value is tried from
        // a newly enabled state.
        set_interpolation(0, 60, 0, 0, 0);
        set_interpolation(1, 240, 0, 120, 0);
        testing::internal::GetCapturedStdout();
        const uint64_t start = g_sim_ns;
        testing::internal::CaptureStdout();
        for (int i = 0; i < 60; ++i) {
            // Marks a block as drawn, so that no present in the loop counts as an unchanged frame.
            gl_mark_changed_blocks(0, 0, 0, 0);
            present_oversize(0, 0, 320, 240, 0, 1);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        // The clock moves at each reading, not at each present, so the simulated time has to be
        // measured rather than worked out from the 60 calls.
        const double seconds = double(g_sim_ns - start) / 1e9;
        int lines = 0;
        for (size_t at = out.find("korvinale: GL temporal-blend cadence: "); at != std::string::npos;
             at = out.find("korvinale: GL temporal-blend cadence: ", at + 1))
            ++lines;
        if (value[0] == '1') {
            EXPECT_GE(lines, 1) << seconds << " s";
            // Five seconds must pass for each line, so the count can't exceed the whole fives in
            // the elapsed time: 12 seconds allow two.
            EXPECT_LE(lines, int(seconds / 5.0)) << out;
            EXPECT_NE(out.find(" presents/s (single context)\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(lines, 0) << out;
        }
    }
    // The simulated clock is a local of this test, so it is taken out before it goes out of scope.
    pacer_set_clock(nullptr);
}
