// The OpenGL renderer's programs: every one compiles and links under an exact 3.3 core context
// with the uniforms its callers set; the filtered textured program replaces the plain one when a
// batch needs it; the texel fetch of both textured programs (4-, 8- and 15-bit texels, CLUTs,
// the texture window, the clamp to the primitive's limits) draws what the software rasteriser
// draws; the downsample packs white to 0xFFFF.
#include "gl_fixture.h"

#include <algorithm>

namespace {

class GlProgramTest : public GlFixture, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override { start(GetParam()); }
};

// A textured sprite for the textured program: destination, texel origin, page and CLUT, texel
// depth, texture window and the inclusive sampling limits.
struct Sprite {
    int32_t x, y, w, h, u, v;
    int32_t page_x, page_y;  // in 64-pixel and 256-line units
    int32_t clut_x, clut_y;
    int32_t depth;           // 0 4-bit, 1 8-bit, 2 15-bit
    uint32_t window;         // GP0(E2h) bits 0..19
    int32_t limits[4];       // u min, v min, u max, v max
    int32_t raw;             // 0: modulated by 128 (unchanged)
};

void vertex(float* v, const Sprite& s, float x, float y, float u, float t)
{
    const float m = 128.0f / 255.0f;
    const float values[k_gl_textured_floats] = {
        x, y, u, t, m, m, m, 1.0f, float(s.page_x * 64), float(s.page_y * 256), float(s.clut_x), float(s.clut_y),
        float(s.depth), float(s.raw), float(s.limits[0]), float(s.limits[1]), float(s.limits[2]), float(s.limits[3]),
        0.0f, 0.0f, float(s.window), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::copy(values, values + k_gl_textured_floats, v);
}

// Draws the sprite with the textured program onto the hr surface, opaque.
void draw_with_textured_program(const Sprite& s)
{
    float v[6][k_gl_textured_floats];
    const float x0 = float(s.x), y0 = float(s.y), x1 = float(s.x + s.w), y1 = float(s.y + s.h);
    const float u0 = float(s.u), t0 = float(s.v), u1 = float(s.u + s.w), t1 = float(s.v + s.h);
    vertex(v[0], s, x0, y0, u0, t0);
    vertex(v[1], s, x1, y0, u1, t0);
    vertex(v[2], s, x0, y1, u0, t1);
    vertex(v[3], s, x1, y0, u1, t0);
    vertex(v[4], s, x1, y1, u1, t1);
    vertex(v[5], s, x0, y1, u0, t1);
    gl_hold_context();
    gl_bind_hr_surface();
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    const GlPolygonUniforms& u = g_gl.prog.textured_u;
    glUseProgram(g_gl.prog.textured);
    glUniform1i(u.semipass, 0);
    glUniform1i(u.semimode, 0);
    glUniform1i(u.maskset, 0);
    glUniform1i(u.bcls, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_gl.vram_raw);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, g_gl.vram_raw);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, g_gl.vram_rgba);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(g_gl.textured_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_gl.textured_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Swaps the filtered textured program in, as the first batch with a filter does.
void swap_in_filtered_program()
{
    gl_hold_context();
    float v[k_gl_textured_floats] = {};
    v[26] = 1.0f;
    gl_textured_program_for(v, 1);
}

int32_t texpage_bits(const Sprite& s) { return s.page_x | s.page_y << 4 | s.depth << 7; }

// The software sprite of the same texels.
void draw_with_software(const Sprite& s)
{
    sw_set_modulation_color(128, 128, 128, s.raw);
    sw_set_texture_window(s.window);
    sw_draw_textured_rect(s.x, s.y, s.w, s.h, s.u, s.v, s.clut_x, s.clut_y, texpage_bits(s));
    sw_set_texture_window(0);
}

} // namespace

TEST_P(GlProgramTest, EveryProgramIsBuiltWithItsUniforms)
{
    const GlPrograms& p = g_gl.prog;
    for (GLuint program : {p.flat, p.textured, p.copy, p.copy_wide, p.downsample, p.mask_stencil, p.present,
                           p.present_filtered, p.frame_blend})
        EXPECT_NE(program, 0u);
    for (GLint location : {p.flat_u.shift, p.flat_u.xoff, p.flat_u.xhalf, p.flat_u.xscale, p.flat_u.xcenter,
                           p.flat_u.zbias, p.flat_u.bcls, p.flat_u.badd, p.flat_u.dither, p.flat_u.accurate})
        EXPECT_GE(location, 0);
    // The filtered textured program has every uniform; the plain one has all but those of the
    // filters and replacement images.
    EXPECT_NE(p.textured_filtered, 0u);
    const GlPolygonUniforms& f = p.textured_filtered_u;
    for (GLint location : {f.shift, f.xoff, f.xhalf, f.xscale, f.xcenter, f.zbias, f.bcls, f.dither, f.accurate,
                           f.vram, f.palette, f.hd_texture, f.semipass, f.semimode, f.maskset, f.aniso})
        EXPECT_GE(location, 0);
    const GlPolygonUniforms& t = p.textured_u;
    for (GLint location : {t.shift, t.xoff, t.xhalf, t.xscale, t.xcenter, t.zbias, t.bcls, t.dither, t.accurate,
                           t.vram, t.palette, t.semipass, t.semimode, t.maskset})
        EXPECT_GE(location, 0);
    EXPECT_EQ(t.hd_texture, -1);
    EXPECT_EQ(t.aniso, -1);
    for (const GlCopyUniforms* c : {&p.copy_u, &p.copy_wide_u})
        for (GLint location : {c->shift, c->src, c->stp_pass, c->maskset, c->src_div, c->src_off}) EXPECT_GE(location, 0);
    EXPECT_GE(p.copy_wide_u.xoff, 0);
    EXPECT_GE(p.copy_wide_u.xhalf, 0);
    for (GLint location : {p.downsample_hr, p.downsample_scale, p.mask_src, p.mask_off}) EXPECT_GE(location, 0);
    // The filtered present program has every uniform; the plain one is a copy through u_tex over
    // u_uv_rect and has no other (a software OpenGL would run the filters' code for every pixel).
    const GlPresentUniforms& pr = p.present_filtered_u;
    for (GLint location : {pr.tex, pr.uv_rect, pr.tex_size, pr.sharp_scale, pr.sharp, pr.gamma, pr.chroma,
                           pr.scanline, pr.scanline_strength, pr.scanline_lines, pr.scanline_scale})
        EXPECT_GE(location, 0);
    const GlPresentUniforms& plain = p.present_u;
    EXPECT_GE(plain.tex, 0);
    EXPECT_GE(plain.uv_rect, 0);
    for (GLint location : {plain.tex_size, plain.sharp_scale, plain.sharp, plain.gamma, plain.chroma, plain.scanline,
                           plain.scanline_strength, plain.scanline_lines, plain.scanline_scale})
        EXPECT_EQ(location, -1);
    const GlFrameBlendUniforms& b = p.blend_u;
    for (GLint location : {b.scanline, b.scanline_strength, b.scanline_lines, b.scanline_scale, b.prev, b.curr,
                           b.alpha, b.uv_rect, b.blend_mode, b.gamma})
        EXPECT_GE(location, 0);
    // u_shift at the surface scale: 0.5 / scale - 1/64.
    EXPECT_FLOAT_EQ(g_gl.draw_shift, 0.5f / float(GetParam()) - 0.015625f);
}

TEST_P(GlProgramTest, TexelFetchMatchesTheSoftwareRasteriser)
{
    const Sprite cases[] = {
        // 4-bit with a CLUT, 8-bit with a CLUT, 15-bit; raw and modulated by 128.
        {100, 100, 64, 32, 0, 0, 5, 0, 320, 480, 0, 0, {0, 0, 255, 255}, 1},
        {200, 150, 48, 40, 8, 200, 6, 1, 512, 500, 1, 0, {0, 0, 255, 255}, 1},
        {300, 40, 32, 32, 240, 16, 7, 0, 0, 0, 2, 0, {0, 0, 255, 255}, 1},
        {400, 300, 40, 24, 16, 16, 8, 0, 640, 490, 0, 0, {0, 0, 255, 255}, 0},
        {600, 100, 40, 24, 250, 3, 9, 0, 0, 0, 2, 0, {0, 0, 255, 255}, 0},  // u wraps past 255
        // Texture windows (mask x 3, mask y 1, offsets 2 and 5; only offset bits under the mask).
        {100, 300, 64, 64, 0, 0, 5, 0, 320, 480, 0, 3 | 1 << 5 | 2 << 10 | 5 << 15, {0, 0, 255, 255}, 1},
        {700, 300, 64, 48, 20, 10, 9, 1, 0, 0, 2, 0x1F | 0x1F << 10, {0, 0, 255, 255}, 1},
        // A mask of 0 with offsets: the window leaves the coordinates alone.
        {800, 40, 32, 16, 4, 4, 10, 0, 384, 470, 1, 31 << 10 | 31 << 15, {0, 0, 255, 255}, 1},
    };
    // The plain textured program, then the filtered one that replaces it: both fetch the same
    // texels for a primitive without a filter.
    for (const bool filtered : {false, true}) {
        if (filtered) swap_in_filtered_program();
        ASSERT_EQ(g_gl.prog.textured_filtered == 0, filtered);
        uint32_t n = 600;
        for (const Sprite& s : cases) {
            SCOPED_TRACE(testing::Message() << (filtered ? "filtered" : "plain") << " program, sprite at " << s.x
                                            << "," << s.y << " depth " << s.depth << " window " << s.window);
            seed(n++);
            draw_with_textured_program(s);
            on_reference([&] { draw_with_software(s); });
            EXPECT_TRUE(equals_reference(gl_picture()));
        }
    }
}

// A batch without a filter or a replacement image keeps the plain textured program; the first
// with either (the vertex's filter, its replacement mode) swaps in the filtered one, which takes
// the values the draws had set and stays bound where the plain one was.
TEST_P(GlProgramTest, AFilteredBatchSwapsInTheFilteredProgramWithTheValuesSet)
{
    for (const int32_t slot : {26, 25}) {
        SCOPED_TRACE(slot == 26 ? "filter" : "replacement mode");
        if (slot == 25) {
            TearDown();
            start(GetParam());
        }
        gl_hold_context();
        GlPrograms& p = g_gl.prog;
        const GLuint plain = p.textured, filtered = p.textured_filtered;
        ASSERT_NE(filtered, 0u);
        float v[3][k_gl_textured_floats] = {};
        gl_textured_program_for(v[0], 3);
        EXPECT_EQ(p.textured, plain) << "a batch without filters swapped the program";
        glUseProgram(plain);
        glUniform1f(p.textured_u.xhalf, 300.0f);
        glUniform1f(p.textured_u.zbias, 0.25f);
        glUniform1i(p.textured_u.semipass, 2);
        glUniform1i(p.textured_u.dither, 1);
        v[2][slot] = 1.0f;
        gl_textured_program_for(v[0], 3);
        ASSERT_EQ(p.textured, filtered);
        EXPECT_EQ(p.textured_filtered, 0u);
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(GLuint(current), filtered) << "the deleted plain program stayed bound";
        GLfloat xhalf = 0.0f, zbias = 0.0f, shift = 0.0f;
        GLint semipass = 0, dither = 0, hd_unit = 0, palette_unit = 0;
        glGetUniformfv(filtered, p.textured_u.xhalf, &xhalf);
        glGetUniformfv(filtered, p.textured_u.zbias, &zbias);
        glGetUniformfv(filtered, p.textured_u.shift, &shift);
        glGetUniformiv(filtered, p.textured_u.semipass, &semipass);
        glGetUniformiv(filtered, p.textured_u.dither, &dither);
        glGetUniformiv(filtered, p.textured_u.hd_texture, &hd_unit);
        glGetUniformiv(filtered, p.textured_u.palette, &palette_unit);
        EXPECT_FLOAT_EQ(xhalf, 300.0f);
        EXPECT_FLOAT_EQ(zbias, 0.25f);
        EXPECT_FLOAT_EQ(shift, g_gl.draw_shift);
        EXPECT_EQ(semipass, 2);
        EXPECT_EQ(dither, 1);
        EXPECT_EQ(hd_unit, 2);
        EXPECT_EQ(palette_unit, 1);
        gl_textured_program_for(v[0], 3);
        EXPECT_EQ(p.textured, filtered) << "a second filtered batch changed the program";
        glUseProgram(0);
    }
}

// Without a texture window the coordinates clamp to the primitive's limits: the columns left of
// the limit repeat its first texel, the ones right of it its last.
TEST_P(GlProgramTest, TexelsOutsideTheLimitsClampToThem)
{
    seed(700);
    const Sprite s = {128, 64, 32, 16, 0, 0, 12, 0, 352, 500, 2, 0, {8, 4, 15, 11}, 1};
    draw_with_textured_program(s);
    on_reference([&] {
        for (int32_t col = 0; col < s.w; ++col)
            for (int32_t row = 0; row < s.h; ++row) {
                Sprite one = s;
                one.x = s.x + col;
                one.y = s.y + row;
                one.w = one.h = 1;
                one.u = std::min(std::max(col, s.limits[0]), s.limits[2]);
                one.v = std::min(std::max(row, s.limits[1]), s.limits[3]);
                draw_with_software(one);
            }
    });
    EXPECT_TRUE(equals_reference(gl_picture()));
}

TEST_P(GlProgramTest, DownsamplePacksWhiteToAllBits)
{
    flush_cpu_uploads();  // the initial upload of the whole VRAM, before the surface is painted
    gl_hold_context();
    glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    uint16_t word = 0;
    ASSERT_EQ(fbo_peek(500, 300, 1, 1, &word), 1);
    EXPECT_EQ(word, 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlProgramTest, ::testing::Values(1, 2));

// A program that does not compile is 0, with the compiler's message.
TEST_F(GlFixture, BrokenProgramIsZeroWithTheCompilerMessage)
{
    start(1);
    testing::internal::CaptureStdout();
    const GLuint p = gl_build_program("#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n",
                                      "#version 330 core\nout vec4 frag;\nvoid main() { frag = nonsense; }\n", false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p, 0u);
    EXPECT_NE(out.find("korvinale: GL shader compile failed: "), std::string::npos) << out;
}
