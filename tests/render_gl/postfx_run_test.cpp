// The post-processing runner under llvmpipe: pictures in a framebuffer of the test's own (the
// window stand-in), run through the slots, read back and compared with the picture before.
#include "gl_fixture.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/files.h"
#include "render_gl/postfx.h"

namespace fs = std::filesystem;

namespace {

// Checks the runner through exact pixels and pass counts on a small surface whose colour and
// depth-stencil attachments the fixture owns. A test fills the colour texture, selects effects
// through the slots, calls the runner on the framebuffer and reads the pixels back. Effects work
// in place, so a second run sees the first one's output unless the picture is filled again. Bloom
// also needs stencil marks, noted as a mask source before the run. Slots and counters are shared
// beyond one test, so setup resets the slots and takes a counter baseline.
constexpr int32_t k_w = 64, k_h = 48;

// Four bytes in GL_RGBA / GL_UNSIGNED_BYTE order, so a vector of these goes straight to and from
// GL. A row is 64 * 4 = 256 bytes, which meets GL's default row alignment of 4 without padding.
struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

class PostfxRun : public GlFixture {
protected:
    void SetUp() override
    {
        // Both variables are cleared so that a shader or bloom setting from the caller's
        // environment cannot add passes to the counts.
        platform_env_set("PSX_POST_SHADER", nullptr);
        platform_env_set("PSX_BLOOM", nullptr);
        postfx_slots_reset();
        start(1);
        // The raw GL calls below need the context current on this thread.
        gl_hold_context();
        glGenTextures(1, &tex_);
        glBindTexture(GL_TEXTURE_2D, tex_);
        // The texels are undefined until fill() writes them, so a test fills before it reads.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, k_w, k_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenRenderbuffers(1, &rb_);
        glBindRenderbuffer(GL_RENDERBUFFER, rb_);
        // The stencil half carries the bloom marks; the same renderbuffer is later handed over as
        // a mask source.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, k_w, k_h);
        ASSERT_TRUE(gl_make_fbo(&fbo_, tex_, rb_));
        // Taken last, so that passes() counts from zero in the test body.
        postfx_counters(&base_);
        // The process id keeps test processes running at the same time out of each other's preset
        // files.
        dir_ = fs::temp_directory_path() / ("korv_postfx_run_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // The GL objects must go while the context still exists, so they are deleted before the
        // base class tears down.
        gl_hold_context();
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &tex_);
        glDeleteRenderbuffers(1, &rb_);
        postfx_slots_reset();
        GlFixture::TearDown();
        fs::remove_all(dir_);
    }

    // The picture: every pixel from a function of its GL position (bottom-left origin).
    void fill(const std::function<Rgba(int, int)>& f)
    {
        std::vector<Rgba> px(size_t(k_w) * k_h);
        // Row 0 of the upload is the bottom row of the texture, which is why y here is a GL row
        // and needs no flip.
        for (int y = 0; y < k_h; ++y)
            for (int x = 0; x < k_w; ++x) px[size_t(y) * k_w + x] = f(x, y);
        glBindTexture(GL_TEXTURE_2D, tex_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, k_w, k_h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    }
    std::vector<Rgba> read()
    {
        std::vector<Rgba> px(size_t(k_w) * k_h);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glReadPixels(0, 0, k_w, k_h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }
    // Uses the same row order as fill(), with no bounds check: x must be in 0..63 and y in 0..47.
    Rgba at(const std::vector<Rgba>& px, int x, int y) { return px[size_t(y) * k_w + x]; }
    // Defaults describe a real frame covering the whole surface with the mask allowed; real = 0
    // stands for a generated frame.
    void run(int32_t real, int32_t x = 0, int32_t y = 0, int32_t w = k_w, int32_t h = k_h, int32_t mask_allowed = 1)
    {
        postfx_run_target(fbo_, k_w, k_h, mask_allowed, real, x, y, w, h);
    }
    // The difference from the baseline is cumulative over the test, so later expectations include
    // the earlier runs.
    uint64_t passes()
    {
        PostfxCounters c{};
        postfx_counters(&c);
        return c.passes - base_.passes;
    }
    // Stencil bit 1 (the bloom mark) over rows [y0, y1) of the presented surface.
    void mark_rows(int32_t y0, int32_t y1)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        // glClear obeys the stencil write mask and the scissor box. A leftover mask would drop
        // bits, and the box is what limits the second clear to the wanted rows.
        glStencilMask(0xFF);
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, y0, k_w, y1 - y0);
        // The value 2 is bit 1 set. With y0 == y1 the scissor box is empty, so nothing is marked
        // but the old marks are still gone.
        glClearStencil(2);
        glClear(GL_STENCIL_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glClearStencil(0);
        const int32_t rect[4] = {0, 0, k_w, k_h};
        // The rectangle is the whole surface, so surface and picture have the same size and no
        // scaling takes part.
        postfx_note_mask_source(0, rb_, k_w, k_h, rect, 0.0f, 0.0f);
    }
    std::string write_preset(const std::string& name, const std::string& text)
    {
        const std::string path = (dir_ / name).string();
        std::string error;
        // A failed write is recorded but does not stop the test; the path is returned either way.
        EXPECT_EQ(platform_publish_file(path.c_str(), text.data(), text.size(), &error), 0) << error;
        return path;
    }

    GLuint tex_ = 0, rb_ = 0, fbo_ = 0;
    fs::path dir_;
    PostfxCounters base_{};  // the run's counters are totals: tests look at what they added
};

// A dark diagonal staircase on white: hard, aliased edges.
Rgba staircase(int x, int y) { return x > y + 8 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255}; }

TEST_F(PostfxRun, FxaaSmoothsOnlyEdgesAndOnlyWhenSelected)
{
    fill(staircase);
    const std::vector<Rgba> before = read();
    run(1);
    EXPECT_EQ(read(), before) << "nothing selected: the picture stays";
    EXPECT_EQ(passes(), 0u);

    for (uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        // The previous mode's run has already smoothed the texture, so the hard edge is drawn
        // again.
        fill(staircase);
        post_aa(mode);
        run(1);
        const std::vector<Rgba> after = read();
        int changed = 0, far_changed = 0;
        for (int y = 0; y < k_h; ++y)
            for (int x = 0; x < k_w; ++x) {
                if (at(after, x, y) == at(before, x, y)) continue;
                ++changed;
                // Signed distance from the edge: d <= 0 is white and d > 0 black. In row 0, x = 8
                // is the last white pixel and x = 9 the first black one. Changes are accepted only
                // for d from -3 to 3.
                const int d = x - (y + 8);
                if (d < -3 || d > 3) ++far_changed;
                // Smoothing blends the two colours: grey, never another hue.
                const Rgba p = at(after, x, y);
                EXPECT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y;
            }
        // The edge crosses all 48 rows (x = 8 in row 0 up to x = 55 in row 47), so more than 24
        // changed pixels is a modest demand.
        EXPECT_GT(changed, k_h / 2) << "the edge is smoothed";
        EXPECT_EQ(far_changed, 0) << "flat areas stay";
    }
    // One pass for each of the two modes; the run with nothing selected added none.
    EXPECT_EQ(passes(), 2u);
    EXPECT_EQ(post_aa_stats(), base_.passes + 2u);
}

TEST_F(PostfxRun, OnlyThePictureRectangleChanges)
{
    fill(staircase);
    const std::vector<Rgba> before = read();
    post_aa(1);
    // The edge enters this rectangle at x = 16 in row 8 and leaves at x = 39 in row 31, so there
    // is something to smooth inside it and outside it.
    run(1, 16, 8, 32, 24);
    const std::vector<Rgba> after = read();
    int inside = 0;
    for (int y = 0; y < k_h; ++y)
        for (int x = 0; x < k_w; ++x) {
            const bool in = x >= 16 && x < 48 && y >= 8 && y < 32;
            if (!in) EXPECT_EQ(at(after, x, y), at(before, x, y)) << x << "," << y;
            else inside += !(at(after, x, y) == at(before, x, y));
        }
    EXPECT_GT(inside, 0);
}

TEST_F(PostfxRun, SmallPicturesAndGeneratedFrames)
{
    post_aa(1);
    fill(staircase);
    run(1, 0, 0, 8, 8);
    EXPECT_EQ(passes(), 1u) << "8 x 8 runs";
    run(1, 0, 0, 7, 100);
    EXPECT_EQ(passes(), 1u) << "7 wide does not";
    // Columns -10..6 are asked for and 0..6 remain, so the size limit applies after clipping: 17 -
    // 10 = 7.
    run(1, -10, 0, 17, 20);
    EXPECT_EQ(passes(), 1u) << "clipped to 7 wide does not";
    run(0);
    EXPECT_EQ(passes(), 1u) << "anti-aliasing skips generated frames";
}

TEST_F(PostfxRun, PassesRunInOrderWithTheirSizesAndUniforms)
{
    const std::string path = write_preset("chain.pfx",
        "pfx 1\n"
        "pass a\n"
        "  shader a.glsl\n"
        "  scale 0.25\n"
        "  format rgba16f\n"
        "  filter nearest\n"
        "  uniform u_k 0.25\n"
        "pass b\n"
        "  shader b.glsl\n"
        "  input u_a previous\n"
        "  scale 0.5\n"
        "  filter nearest\n"
        "  uniform u_v 0.5 0.125\n"
        "pass c\n"
        "  shader c.glsl\n"
        "  input u_b b\n"
        "  scale 3\n");
    // Pass a writes (10 / 1000, 8 / 1000, 0.25). Its float format matters: 8 bits would store
    // 0.010 as 3 / 255, and after b's factor of 10 red would be 30 instead of about 26, outside
    // the tolerance.
    write_preset("a.glsl", "uniform float u_k;\nvoid main() { o = vec4(u_size.x / 1000.0, u_size.y / 1000.0, u_k, 1.0); }\n");
    // Pass b proves its input, size and vector uniform together: red 0.010 * 10 = 0.1, green 16 /
    // 100 + 0.125 = 0.285, blue 0.25 + 0.5 = 0.75.
    write_preset("b.glsl", "uniform vec2 u_v;\nvoid main() {\n  vec4 a = texture(u_a, v_uv);\n"
                           "  o = vec4(a.r * 10.0, u_size.y / 100.0 + u_v.y, a.b + u_v.x, 1.0);\n}\n");
    // Alpha carries the picture's origin, 4 + 16 * 2 = 36. The u_rcp term is multiplied by zero
    // and only brings that uniform into the shader.
    write_preset("c.glsl", "void main() {\n  vec4 b = texture(u_b, v_uv);\n"
                           "  o = vec4(b.rgb, float(u_org.x + 16 * u_org.y) / 255.0 + u_rcp.x * 0.0);\n}\n");
    testing::internal::CaptureStdout();
    post_shader(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "korvinale: post shader '" + path + "' (3 passes)\n");
    fill([](int, int) { return Rgba{9, 9, 9, 255}; });
    run(1, 4, 2, 40, 32);
    const std::vector<Rgba> px = read();
    // a: 10 x 8 (0.25 of 40 x 32); b: 20 x 16; c: the picture, at origin (4, 2).
    const Rgba want{uint8_t(0.01 * 10 * 255 + 0.5), uint8_t((0.16 + 0.125) * 255 + 0.5), uint8_t(0.75 * 255 + 0.5),
                    uint8_t(4 + 16 * 2)};
    // The colour channels come out near 26, 73 and 191 and may be one off from rounding; alpha is
    // a whole number of 255ths and must match exactly.
    for (int y = 2; y < 34; ++y)
        for (int x = 4; x < 44; ++x) {
            const Rgba p = at(px, x, y);
            ASSERT_NEAR(p.r, want.r, 1) << x << "," << y;
            ASSERT_NEAR(p.g, want.g, 1) << x << "," << y;
            ASSERT_NEAR(p.b, want.b, 1) << x << "," << y;
            ASSERT_EQ(p.a, want.a) << x << "," << y;
        }
    // Two pixels outside the 40 x 32 rectangle, one on either side, must keep the fill although
    // the last pass asks for scale 3.
    EXPECT_EQ(at(px, 0, 0), (Rgba{9, 9, 9, 255}));
    EXPECT_EQ(at(px, 50, 40), (Rgba{9, 9, 9, 255}));
    EXPECT_EQ(passes(), 3u);
}

TEST_F(PostfxRun, UserPresetRunsBeforeFxaaHq)
{
    // The user's preset draws hard stripes whatever the picture holds; fxaa_hq after it softens
    // their edges. Run the other way round, the stripes would stay hard.
    const std::string path = write_preset("stripes.pfx", "pfx 1\npass s\n  shader s.glsl\n");
    // Pixel centres make the sum x + y + 1, so stripes are six pixels wide along a row: in row 0,
    // x = 0..4 is white and x = 5..10 black. The output is only 0 or 1, so any grey must come from
    // a later pass.
    write_preset("s.glsl", "void main() { float v = (int(gl_FragCoord.x + gl_FragCoord.y) / 6) % 2 == 0 ? 1.0 : 0.0;"
                           " o = vec4(v, v, v, 1.0); }\n");
    testing::internal::CaptureStdout();
    post_shader(path.c_str());
    testing::internal::GetCapturedStdout();
    // Pure red is a colour the stripes cannot produce, so a leftover pixel fails the
    // equal-channels check.
    fill([](int, int) { return Rgba{128, 0, 0, 255}; });
    post_aa(2);
    run(1);
    const std::vector<Rgba> px = read();
    int grey = 0;
    for (const Rgba& p : px) {
        EXPECT_TRUE(p.r == p.g && p.g == p.b) << "no red of the picture is left";
        grey += p.r != 0 && p.r != 255;
    }
    EXPECT_GT(grey, 0) << "fxaa_hq ran after the stripes";
    EXPECT_EQ(passes(), 2u);
    // On a generated frame only the user's preset runs.
    run(0);
    EXPECT_EQ(passes(), 3u);
}

TEST_F(PostfxRun, BrokenPassIsReportedOnceAndStaysOff)
{
    const std::string path = write_preset("broken.pfx", "pfx 1\npass good\n  shader builtin:blur\n  input u_tex source\n"
                                                        "  uniform u_dir 1 0\n  scale 0.5\npass bad\n  shader bad.glsl\n");
    // The mistake is on the shader file's third line, and the driver's message says so (before,
    // it counted the lines the runtime puts in front of the file as well).
    write_preset("bad.glsl", "// a comment\nvoid main()\n{ o = undefined_thing; }\n");
    testing::internal::CaptureStdout();
    // The output of loading is dropped, so the compile error looked for below has to appear during
    // the runs.
    post_shader(path.c_str());
    testing::internal::GetCapturedStdout();
    fill(staircase);
    const std::vector<Rgba> before = read();
    testing::internal::CaptureStdout();
    run(1);
    // The second run is there to show that the failed pass is neither compiled nor reported again.
    run(1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("korvinale: GL shader compile failed: 0:3("), std::string::npos) << log;
    // The report carries at most the first 31 characters of the path, so the expected line is cut
    // the same way.
    const std::string line = "korvinale: post effect '" + path.substr(0, 31) + "' pass 'bad' did not compile; effect off\n";
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "reported once";
    // The first pass compiles, yet the picture is untouched: one failing pass switches the whole
    // effect off.
    EXPECT_EQ(read(), before) << "the picture stays as it was";
    EXPECT_EQ(postfx_slot(1)->failed, 1);
    EXPECT_EQ(postfx_has_work(), 0);
}

TEST_F(PostfxRun, BloomGlowsOnlyInsideTheMask)
{
    // A bright picture whose top half (GL rows 24..47) comes from marked pixels: hr rows 0..23,
    // the copy flips them.
    auto picture = [](int x, int y) {
        // Blocks of 4 x 4 pixels alternate between 230 and 120. Both stay below 255, so added glow
        // can show as a higher value.
        const uint8_t v = (x / 4 + y / 4) % 2 ? 230 : 120;
        return Rgba{v, v, v, 255};
    };
    fill(picture);
    const std::vector<Rgba> before = read();
    mark_rows(0, k_h / 2);
    run(1);
    EXPECT_EQ(read(), before) << "bloom off: nothing changes";

    set_bloom(1.0f);
    EXPECT_EQ(postfx_uses_mask(), 1);
    // Without a mask of this frame or an earlier one, bloom waits.
    run(1, 0, 0, k_w, k_h, 0);
    EXPECT_EQ(read(), before);
    EXPECT_EQ(passes(), 0u);

    mark_rows(0, k_h / 2);
    run(1);
    const std::vector<Rgba> after = read();
    int brighter = 0;
    for (int y = 0; y < k_h; ++y)
        for (int x = 0; x < k_w; ++x) {
            const Rgba a = at(after, x, y), b = at(before, x, y);
            if (y < k_h / 2) {
                // Equality right up to the boundary shows that the blurred glow does not spill
                // over into the unmarked half.
                EXPECT_EQ(a, b) << "unmarked " << x << "," << y;
            } else {
                EXPECT_GE(a.r, b.r) << x << "," << y;
                brighter += a.r > b.r;
            }
        }
    // The marked half has 1536 pixels, and more than 1382 of them must be brighter; the rest may
    // round to no change.
    EXPECT_GT(brighter, (k_w * k_h / 2) * 9 / 10);
    // One bright pass, six blurs and one composite.
    EXPECT_EQ(passes(), 8u);

    // A generated frame reuses bright and the six blurs and runs only the composite; the mask
    // of the last real frame stays usable.
    fill(picture);
    // The picture was filled afresh, as the glow would otherwise be added to an already glowing
    // one. Here the mask is not allowed for the call, yet bloom runs on the kept results.
    run(0, 0, 0, k_w, k_h, 0);
    PostfxCounters c{};
    postfx_counters(&c);
    // The 8 passes of the real frame plus one composite; the 7 reused ones are counted apart.
    EXPECT_EQ(c.passes - base_.passes, 9u);
    EXPECT_EQ(c.reused - base_.reused, 7u);
    EXPECT_EQ(c.bloom_runs - base_.bloom_runs, 2u);
    EXPECT_EQ(read(), after) << "the same glow over the same picture";
}

TEST_F(PostfxRun, WidePresentTakesTheBandFromItsSecondSource)
{
    // Source 0 (the wide surface) marks nothing; source 1 (the 4:3 surface) marks everything,
    // and fills the band between a quarter and three quarters of the picture's width.
    GLuint band_tex = 0, band_rb = 0, band_fbo = 0;
    glGenTextures(1, &band_tex);
    glBindTexture(GL_TEXTURE_2D, band_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenRenderbuffers(1, &band_rb);
    glBindRenderbuffer(GL_RENDERBUFFER, band_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 32, 32);
    ASSERT_TRUE(gl_make_fbo(&band_fbo, band_tex, band_rb));
    glBindFramebuffer(GL_FRAMEBUFFER, band_fbo);
    glStencilMask(0xFF);
    // The whole band surface gets the mark, so the limits of the glow come from the band fractions
    // alone.
    glClearStencil(2);
    glClear(GL_STENCIL_BUFFER_BIT);
    glClearStencil(0);
    // Clears the wide surface's stencil and notes it as source 0 without a marked row.
    mark_rows(0, 0);
    const int32_t band_rect[4] = {0, 0, 32, 32};
    postfx_note_mask_source(1, band_rb, 32, 32, band_rect, 0.25f, 0.75f);

    fill([](int, int) { return Rgba{200, 200, 200, 255}; });
    const std::vector<Rgba> before = read();
    set_bloom(1.0f);
    run(1);
    const std::vector<Rgba> after = read();
    for (int y = 0; y < k_h; ++y)
        for (int x = 0; x < k_w; ++x) {
            // A quarter and three quarters of 64 are 16 and 48, with the right end excluded.
            const bool in_band = x >= 16 && x < 48;
            if (in_band)
                EXPECT_GT(at(after, x, y).r, at(before, x, y).r) << x << "," << y;
            else
                EXPECT_EQ(at(after, x, y), at(before, x, y)) << x << "," << y;
        }
    // The band's renderbuffer is a noted mask source, so it has to outlive the run above.
    glDeleteFramebuffers(1, &band_fbo);
    glDeleteTextures(1, &band_tex);
    glDeleteRenderbuffers(1, &band_rb);
}

TEST_F(PostfxRun, MaskComesFromTheSourceRectangleScaledToThePicture)
{
    // The presented source is (8, 4)-(40, 28) of the surface, shown at twice its size. Its
    // marked columns 24..39 (the right half) and rows 4..15 (VRAM-top half: the picture's top)
    // make the picture's top-right quarter glow.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // Written by hand because mark_rows() marks full-width rows and notes the whole surface as the
    // source.
    glScissor(24, 4, 16, 12);
    glClearStencil(2);
    glClear(GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearStencil(0);
    // Corners, not a size: 32 x 24 pixels from (8, 4), shown at 64 x 48.
    const int32_t rect[4] = {8, 4, 40, 28};
    postfx_note_mask_source(0, rb_, k_w, k_h, rect, 0.0f, 0.0f);
    fill([](int, int) { return Rgba{210, 210, 210, 255}; });
    const std::vector<Rgba> before = read();
    set_bloom(1.0f);
    run(1);
    const std::vector<Rgba> after = read();
    for (int y = 0; y < k_h; ++y)
        for (int x = 0; x < k_w; ++x) {
            // Column 24 lands at (24 - 8) * 2 = 32, the middle. Rows 4..15 become the 24 topmost
            // picture rows, which are GL rows 24..47 after the flip.
            if (x >= k_w / 2 && y >= k_h / 2)
                EXPECT_GT(at(after, x, y).r, at(before, x, y).r) << x << "," << y;
            else
                EXPECT_EQ(at(after, x, y), at(before, x, y)) << x << "," << y;
        }
}

} // namespace
