// Test fixture of the OpenGL renderer: an exact OpenGL 3.3 core context on a hidden window of
// SDL's offscreen driver (Mesa llvmpipe, no display needed), the renderer brought up on it at
// a given scale over a VRAM image of the fixture's own, and a second image that the software
// rasteriser draws the reference picture into.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "app/cli.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "platform/env.h"
#include "platform/host_video.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_internal.h"
#include "render_gl/render_gl.h"

// The window carrying the test contexts: made once per process.
inline PlatformWindow* gl_test_window()
{
    static PlatformWindow* window = nullptr;
    if (window) return window;
    platform_env_set("SDL_VIDEODRIVER", "offscreen");
    platform_env_set("MESA_GL_VERSION_OVERRIDE", "3.3");
    platform_env_set("MESA_GLSL_VERSION_OVERRIDE", "330");
    if (!platform_video_init_only()) return nullptr;
    app_gl_context_attributes();
    window = platform_window_create("korvinale GL test", 64, 64, k_platform_window_opengl | k_platform_window_hidden);
    return window;
}

class GlFixture : public ::testing::Test {
protected:
    // Brings the renderer up at `scale` (stdout of gl_init is swallowed).
    void start(int32_t scale)
    {
        vram_ = std::make_unique<VramImage>();
        ref_ = std::make_unique<VramImage>();
        std::memset(vram_.get(), 0, sizeof(VramImage));
        std::memset(ref_.get(), 0, sizeof(VramImage));
        sw_set_cpu_auth(0);
        gl_back_init(vram_.get());
        gl_back_set_scale(scale);
        gl_back_set_mask_bits(0, 0);
        PlatformWindow* w = gl_test_window();
        ASSERT_NE(w, nullptr) << platform_video_error();
        testing::internal::CaptureStdout();
        const int32_t ok = gl_init(w);
        init_log_ = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1) << init_log_;
    }
    // Render-thread mode as the frame pump starts it, with the OpenGL renderer selected.
    int enable_render_thread(int frames)
    {
        renderer_use_table(gl_backend_table(), k_renderer_opengl);
        return glrt_enable(frames);
    }
    void TearDown() override
    {
        gl_shutdown();
        renderer_use_table(nullptr, k_renderer_software);
        set_cpu_auth_dual(0);
        set_hd_texture_mode(0);
        gl_renderer_options_reset();
        gl_back_texture_filter(0);  // a setting: init keeps it
        sw_set_mask_bits(0, 0);
        sw_init(gpu_vram());
    }

    // The same random picture (mask bits included) in both images and in every GL copy.
    void seed(uint32_t seed);
    // Runs software operations on the reference image.
    void on_reference(const std::function<void()>& draw)
    {
        sw_set_vram(&ref_->px[0][0]);
        draw();
        sw_set_vram(&vram_->px[0][0]);
    }
    // The GL picture at 1x: the hr surface packed down to 15-bit words.
    std::vector<uint16_t> gl_picture()
    {
        std::vector<uint16_t> out(size_t(k_vram_width) * k_vram_height);
        EXPECT_EQ(fbo_peek(0, 0, k_vram_width, k_vram_height, out.data()), 1);
        return out;
    }
    // Stencil bit 0 of the hr surface, the top-left sample of every VRAM pixel.
    std::vector<uint8_t> stencil_bits();
    // Compares a 1x picture with the reference image: the number of differing pixels, with the
    // first one described.
    ::testing::AssertionResult equals_reference(const std::vector<uint16_t>& picture);
    // Stencil bit 0 equals the mask bit of the reference everywhere.
    ::testing::AssertionResult stencil_matches_reference();

    std::unique_ptr<VramImage> vram_;  // the renderer's CPU image
    std::unique_ptr<VramImage> ref_;   // the software reference
    std::string init_log_;
};

// The fixture at the scale of a parameter.
class GlScaled : public GlFixture, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override { start(GetParam()); }
};
