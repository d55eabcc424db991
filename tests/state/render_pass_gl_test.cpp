// Render passes on a whole machine with the OpenGL renderer under llvmpipe: the host sandbox
// runs a render function whose GP0 words go through the sandboxed bus to the GPU and the
// renderer, and the pass draws an extra view into its own generation image while RAM,
// registers, devices, the guest VRAM picture and the machine digest stay as they were. The
// image equals the main view when the pass draws the same view, and differs when it does not.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../render_gl/gl_fixture.h"
#include "core/timing.h"
#include "present/render_pass.h"
#include "present/stereo_capture.h"
#include "render_gl/gl_pass.h"
#include "state_fixture.h"

namespace {

constexpr int32_t k_scale = 2;
constexpr uint16_t X = 0, Y = 0, W = 320, H = 240;

struct Blender {
    int presented = -1;
};
Blender g_bl;

const PassBlendLink k_link = {
    [] { return 1; },
    [] { return 0; },
    [] { return 1; },
    [] { return 30.0; },
    [] { return 1; },
    [](int32_t* w, int32_t* h) { *w = W * k_scale, *h = H * k_scale; },
    [] { return 0; },
    [] { return g_bl.presented; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [] { return 2; },
    nullptr,
};

// The frame: draw area and offset over the pass rectangle, a grey backdrop and an orange
// triangle whose corners move by `shift` pixels (the view).
void draw_frame(CpuContext* c, int32_t shift)
{
    auto gp0 = [c](uint32_t w) { c->write32(0x1F801810u, w); };
    gp0(0xE3000000u | (Y << 10) | X);
    gp0(0xE4000000u | (uint32_t(Y + H - 1) << 10) | uint32_t(X + W - 1));
    gp0(0xE5000000u);
    gp0(0x02404040u);  // fill: grey
    gp0(0u);
    gp0((uint32_t(H) << 16) | W);
    auto vertex = [](int32_t x, int32_t y) { return (uint32_t(y & 0x7FF) << 16) | uint32_t(x & 0x7FF); };
    gp0(0x200080FFu);  // flat triangle, 24-bit colour BGR: orange
    gp0(vertex(40 + shift, 30));
    gp0(vertex(260 + shift, 60));
    gp0(vertex(100 + shift, 200));
}

int render_view(CpuContext* c, void* user, uint32_t)
{
    draw_frame(c, *static_cast<int32_t*>(user));
    return 1;
}

std::vector<uint8_t> read_texture(GLuint texture, int32_t w, int32_t h)
{
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    return out;
}

class RenderPassGl : public StateMachineTest {
protected:
    void SetUp() override
    {
        StateMachineTest::SetUp();
        PlatformWindow* w = gl_test_window();
        ASSERT_NE(w, nullptr) << platform_video_error();
        gl_back_init(gpu_vram());
        gl_back_set_scale(k_scale);
        testing::internal::CaptureStdout();
        const int32_t ok = gl_init(w);
        renderer_select(k_renderer_opengl);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1) << log;
        restage_vram_after_savestate();
        g_bl = Blender{};
        pass_set_blend_link(&k_link);
        pass_force_refuse(0);
        render_pass_reset();
        draw_frame(&ctx, 0);  // the main view
    }
    void TearDown() override
    {
        pass_set_blend_link(nullptr);
        gl_shutdown();
        renderer_select(k_renderer_software);
        sw_init(gpu_vram());
        render_pass_reset();
        StateMachineTest::TearDown();
    }
    std::vector<uint16_t> picture()
    {
        std::vector<uint16_t> out(size_t(k_vram_width) * k_vram_height);
        EXPECT_EQ(fbo_peek(0, 0, k_vram_width, k_vram_height, out.data()), 1);
        return out;
    }
    int pass(int32_t shift, uint32_t alpha)
    {
        RenderPassArgs a = {16, alpha, X, Y, W, H};
        return render_pass_run(&ctx, &a, render_view, &shift, k_render_pass_inbetween);
    }
};

TEST_F(RenderPassGl, ExtraViewsLeaveTheMachineAndThePictureAsTheyWere)
{
    ASSERT_EQ(render_pass_available(), 0);
    // The generation that receives the images: its base is the main view.
    ASSERT_EQ(pass_begin(X, Y, W, H, 1, 1, 0), 1);
    pass_end(0, 0);
    const int slot = generation_open_slot();

    const std::vector<uint8_t> before = snapshot();
    const uint64_t digest = render_pass_state_hash(&ctx);
    const uint64_t cycle = timing_now();
    std::vector<uint16_t> cpu_before(size_t(k_vram_width) * k_vram_height);
    std::memcpy(cpu_before.data(), gpu_vram()->px, sizeof gpu_vram()->px);
    const std::vector<uint16_t> gl_before = picture();

    ASSERT_EQ(pass(0, 0x4000), 1);   // the identity view
    ASSERT_EQ(pass(24, 0xC000), 1);  // the view moved 24 pixels to the right

    EXPECT_EQ(differing_chunks(before, snapshot()), "");
    EXPECT_EQ(render_pass_state_hash(&ctx), digest);
    EXPECT_EQ(timing_now(), cycle);
    EXPECT_TRUE(std::memcmp(cpu_before.data(), &gpu_vram()->px[0][0], cpu_before.size() * 2) == 0);
    EXPECT_TRUE(picture() == gl_before) << "the GL picture changed";
    RenderPassStats s;
    render_pass_stats_copy(&s);
    EXPECT_EQ(s.passes, 2u);
    EXPECT_EQ(s.vram_leaks, 0u);

    const GenerationSlot* g = generation_slot(slot);
    ASSERT_EQ(g->image_count, 3u);
    EXPECT_EQ(g->alphas[1], 0x4000u);
    EXPECT_EQ(g->alphas[2], 0xC000u);
    gl_hold_context();
    const std::vector<uint8_t> main_view = read_texture(generation_texture(slot, 0), W * k_scale, H * k_scale);
    const std::vector<uint8_t> same = read_texture(generation_texture(slot, 1), W * k_scale, H * k_scale);
    const std::vector<uint8_t> moved = read_texture(generation_texture(slot, 2), W * k_scale, H * k_scale);
    EXPECT_EQ(same, main_view);
    EXPECT_NE(moved, main_view);
    // (275, 62) lies right of the main triangle and inside the moved one: orange (31, 16, 0 in
    // 5-bit channels) only in the moved view, the grey backdrop (8, 8, 8) in the main view.
    const size_t at = (size_t(62) * k_scale * W * k_scale + size_t(275) * k_scale) * 4;
    EXPECT_EQ(moved[at + 0], 248);
    EXPECT_EQ(moved[at + 1], 128);
    EXPECT_EQ(moved[at + 2], 0);
    EXPECT_EQ(main_view[at + 0], 64);
    EXPECT_EQ(main_view[at + 1], 64);
    EXPECT_EQ(main_view[at + 2], 64);
}

long eye_view(CpuContext* c, void*, uint32_t eye)
{
    draw_frame(c, eye == 0 ? -6 : 6);
    return 1;
}

// A stereo pair through the host capture: both eyes run at the same machine state, the pair is
// published at the pass rectangle's size, and the machine is unchanged.
TEST_F(RenderPassGl, StereoPairIsPublishedAndLeavesTheMachine)
{
    stereo_capture_reset();
    const std::vector<uint8_t> before = snapshot();
    const std::vector<uint16_t> gl_before = picture();
    RenderPassArgs a = {16, 2, X, Y, W, H};
    ASSERT_EQ(stereo_capture_pair(&ctx, &a, eye_view, nullptr), 1);
    StereoCaptureStats st;
    stereo_capture_stats_copy(&st);
    EXPECT_EQ(st.pairs, 1u);
    StereoDiag d{};
    stereo_diag(&d);
    EXPECT_EQ(d.published, 1u);
    EXPECT_EQ(d.pair_id, st.last_pair_id);
    EXPECT_EQ(d.width, W * k_scale);
    EXPECT_EQ(differing_chunks(before, snapshot()), "");
    EXPECT_TRUE(picture() == gl_before);
}

} // namespace
