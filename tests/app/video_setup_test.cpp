// The renderer choice as an input table, and the video settings' clamps and switches.
#include <gtest/gtest.h>

#include <string>

#include "app/host_settings.h"
#include "gpu/renderer.h"
#include "platform/env.h"

namespace {

TEST(VideoSetup, RendererChoice)
{
    const struct {
        int32_t renderer;
        bool headless, hidden_gl;
        int32_t kind, settled;
        const char* out;
    } cases[] = {
        {1, true, false, 0, 1, "korvinale: renderer backend requested: software (headless)\n"},
        {0, true, false, 0, 0, "korvinale: renderer backend requested: software\n"},
        {0, true, true, 1, 1, "korvinale: renderer backend requested: opengl (hidden context)\n"},
        {1, false, false, 1, 1, "korvinale: renderer backend requested: opengl\n"},
        {0, false, false, 0, 0, "korvinale: renderer backend requested: software\n"},
        {2, false, false, 1, 1,
         "korvinale: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.\n"
         "korvinale: renderer backend requested: opengl\n"},
        {2, true, false, 0, 1,
         "korvinale: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.\n"
         "korvinale: renderer backend requested: software (headless)\n"},
    };
    for (const auto& c : cases) {
        HostSettings hs;
        hs.renderer = c.renderer;
        testing::internal::CaptureStdout();
        const int32_t kind = app_choose_renderer(&hs, c.headless, c.hidden_gl);
        // The backend may add a fallback line of its own (no OpenGL in this build) between them.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string want = c.out;
        const size_t cut = want.rfind('\n', want.size() - 2);
        const std::string request = cut == std::string::npos ? want : want.substr(cut + 1);
        const std::string before = cut == std::string::npos ? "" : want.substr(0, cut + 1);
        EXPECT_EQ(out.rfind(before, 0), 0u) << out;
        ASSERT_GE(out.size(), request.size());
        EXPECT_EQ(out.substr(out.size() - request.size()), request) << out;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(hs.renderer, c.settled);
    }
    renderer_select(0);
}

TEST(VideoSetup, ScaleLimitAndSwitches)
{
    platform_env_set("PSX_AA_MODE", "FXAA");
    platform_env_set("PSX_SUPERSAMPLE", "1.5");
    renderer_select(0);
    HostSettings hs;
    hs.supersampling = 8;
    hs.antialiasing_mode = 1;
    testing::internal::CaptureStdout();
    app_settle_video(&hs, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    platform_env_set("PSX_AA_MODE", nullptr);
    platform_env_set("PSX_SUPERSAMPLE", nullptr);
    EXPECT_NE(out.find("korvinale: PSX_AA_MODE=FXAA not understood (off, fxaa, fxaa_hq)\n"), std::string::npos) << out;
    EXPECT_EQ(hs.antialiasing_mode, 1);
    EXPECT_EQ(hs.supersample, 1500);
    EXPECT_NE(out.find("korvinale: supersample 1.5x on the internal-resolution target\n"), std::string::npos) << out;
    EXPECT_NE(out.find("korvinale: supersampling 8x clamped to 4x (software maximum)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("LUMIVAR_PRECISION geometry="), std::string::npos) << out;
    EXPECT_NE(out.find("korvinale: supersampling 4x (antialiasing on, texture filter nearest)\n"), std::string::npos) << out;
    EXPECT_EQ(hs.supersampling, renderer_get_scale());
    renderer_set_scale(1);
}

TEST(VideoSetup, InternalResolutionLine)
{
    platform_env_set("PSX_INTERNAL_RESOLUTION", "bogus");
    HostSettings hs;
    hs.internal_resolution = 1080;
    hs.crt_filter = 2;
    renderer_select(0);
    testing::internal::CaptureStdout();
    app_settle_video(&hs, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvinale: PSX_INTERNAL_RESOLUTION=bogus not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                       "display, or lines)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("korvinale: internal resolution 1080p (reference 240 lines): 1x requested\n"), std::string::npos) << out;
    EXPECT_NE(out.find("korvinale: screen-colour model composite\n"), std::string::npos) << out;
    platform_env_set("PSX_INTERNAL_RESOLUTION", "display");
    HostSettings match;
    testing::internal::CaptureStdout();
    app_settle_video(&match, 0);
    out = testing::internal::GetCapturedStdout();
    platform_env_set("PSX_INTERNAL_RESOLUTION", nullptr);
    EXPECT_NE(out.find("korvinale: internal resolution Match display (reference 240 lines): measured when the game window "
                       "opens\n"),
              std::string::npos)
        << out;
}

}  // namespace
