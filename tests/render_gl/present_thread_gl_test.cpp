// The present thread on a real OpenGL context: a window shown on the test's X display (the
// CI's Xvfb), the renderer on it in render-thread mode with the present thread. "The window"
// the presenter binds is the current present slot (the framebuffer-binding hook), the present
// thread shows the slot in the window with its own shared context, and its callbacks, driven on
// a thread of the test's own, stretch a slot of another size over the window with linear
// filtering. (Mesa's software rasteriser on Xvfb reads back no swap interval, so the interval's
// re-application is left to the fake callbacks' tests.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "app/cli.h"
#include "gpu/renderer.h"
#include "platform/env.h"
#include "platform/gl_context.h"
#include "platform/host_video.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_thread.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

namespace {

constexpr int k_w = 320, k_h = 240;

struct Rgb {
    uint8_t r, g, b;
};

// The window's last swapped picture at (x, y) from the top, read on the renderer's own context
// once the present thread is gone: Mesa's software rasteriser keeps the back buffer over a
// swap (its front buffer reads back black on Xvfb).
Rgb bound_pixel(int x, int y, int window_h)
{
    uint8_t px[4] = {};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, window_h - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return Rgb{px[0], px[1], px[2]};
}
Rgb window_pixel(int x, int y, int window_h)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return bound_pixel(x, y, window_h);
}

class PresentThreadGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display (the suites run under xvfb-run)";
        platform_env_set("SDL_VIDEODRIVER", "x11");
        platform_env_set("MESA_GL_VERSION_OVERRIDE", "3.3");
        platform_env_set("MESA_GLSL_VERSION_OVERRIDE", "330");
        ASSERT_TRUE(platform_video_init_only()) << platform_video_error();
        app_gl_context_attributes();
        window_ = platform_window_create("korvinale present thread test", k_w, k_h, k_platform_window_opengl);
        ASSERT_NE(window_, nullptr) << platform_video_error();
        vram_ = std::make_unique<VramImage>();
        std::memset(vram_.get(), 0, sizeof(VramImage));
        gl_back_init(vram_.get());
        testing::internal::CaptureStdout();
        const int32_t ok = gl_init(window_);
        log_ = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1) << log_;
        present_thread_configure(1, 2);
        renderer_use_table(gl_backend_table(), k_renderer_opengl);
        testing::internal::CaptureStdout();
        ASSERT_EQ(glrt_enable(2), 1) << glrt_refusal();
        log_ = testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        glrt_disable();
        gl_shutdown();
        renderer_use_table(nullptr, k_renderer_software);
        present_thread_configure(0, 3);
    }
    // With the context taken from the render thread: "the window" (w x h) cleared left half red,
    // right half blue.
    void draw_halves(int w = k_w, int h = k_h)
    {
        glrt_acquire_direct("present thread test");
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, w, h);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, w / 2, h);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glScissor(w / 2, 0, w / 2, h);
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    PlatformWindow* window_ = nullptr;
    std::unique_ptr<VramImage> vram_;
    std::string log_;
};

TEST_F(PresentThreadGl, TheWindowIsTheCurrentSlotAndThePresentThreadShowsIt)
{
    ASSERT_NE(log_.find("korvinale: present thread on (2 slots)\n"), std::string::npos) << log_;
    ASSERT_TRUE(present_thread_active());
    draw_halves();
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_NE(bound, 0) << "binding the window bound the slot";
    EXPECT_EQ(GLuint(bound), present_thread_slot_fbo());
    const int32_t slot = present_thread_current_slot();
    present_swap();
    present_thread_wait_idle();
    EXPECT_NE(present_thread_current_slot(), slot) << "the next picture goes to the other slot";
    PresentThreadStats s{};
    present_thread_stats(&s);
    EXPECT_EQ(s.presents, 1u);
    // Without the present thread the window is the window again: it shows what that thread
    // swapped in, blitted 1:1 without filtering (no mixed column at the edge of the halves).
    glrt_disable();
    for (const int x : {0, k_w / 2 - 1}) {
        const Rgb p = window_pixel(x, k_h / 2, k_h);
        EXPECT_TRUE(p.r == 255 && p.g == 0 && p.b == 0) << x << ": " << int(p.r) << "," << int(p.g) << "," << int(p.b);
    }
    for (const int x : {k_w / 2, k_w - 1}) {
        const Rgb p = window_pixel(x, k_h / 2, k_h);
        EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 255) << x << ": " << int(p.r) << "," << int(p.g) << "," << int(p.b);
    }
}

TEST_F(PresentThreadGl, CallbacksStretchASlotOfAnotherSizeLinearly)
{
    ASSERT_TRUE(present_thread_active());
    // The slot is made at the drawable's size of the moment: half the window's.
    platform_window_set_size(window_, k_w / 2, k_h / 2);
    draw_halves(k_w / 2, k_h / 2);
    const int32_t slot = present_thread_current_slot();
    glFinish();
    // The present thread lets its context go; the test drives the callbacks on a thread of its
    // own, the window back at twice the slot's size.
    present_thread_stop();
    platform_window_set_size(window_, k_w, k_h);
    bool opened = false;
    int W = 0, H = 0;
    Rgb left{}, right{}, edge{};
    std::thread presenter([&] {
        opened = present_thread_context_callback(nullptr, 1) == 1;
        if (!opened) return;
        present_thread_delete_fence(nullptr, present_thread_present_slot(nullptr, slot, 0));
        // The picture it swapped in (the present leaves the window bound for reading).
        platform_window_size_in_pixels(window_, &W, &H);
        left = bound_pixel(W / 4, H / 2, H);
        right = bound_pixel(3 * W / 4, H / 2, H);
        edge = bound_pixel(W / 2 - 1, H / 2, H);
        present_thread_context_callback(nullptr, 0);
    });
    presenter.join();
    ASSERT_TRUE(opened);
    // The stretched picture: the halves, mixed across the middle by the linear filter.
    ASSERT_EQ(W, k_w);
    EXPECT_TRUE(left.r == 255 && left.b == 0) << int(left.r) << "," << int(left.b);
    EXPECT_TRUE(right.r == 0 && right.b == 255) << int(right.r) << "," << int(right.b);
    EXPECT_TRUE(edge.r > 0 && edge.r < 255 && edge.b > 0 && edge.b < 255)
        << "no mixed column: " << int(edge.r) << "," << int(edge.b);
}

} // namespace
