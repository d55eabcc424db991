// The renderer choice as an input table, and the video settings' clamps and switches.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/host_settings.h"
#include "mods/mod_policy.h"
#include "gpu/gpu_diag.h"
#include "gpu/renderer.h"
#include "app/cli.h"
#include "platform/env.h"
#include "render_gl/render_gl.h"

namespace {

// Setting values are 0 for software, 1 for OpenGL and 2 for Vulkan. kind is the backend for this
// run and settled is what stays in the settings. They can differ: a headless run with OpenGL
// configured draws in software but keeps the 1.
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
        // Switched on beforehand, so the check at the end of the loop shows that a choice without
        // netplay switches it off.
        set_cpu_auth_dual(1);
        testing::internal::CaptureStdout();
        const int32_t kind = app_choose_renderer(&hs, c.headless, c.hidden_gl);
        // The backend may add a fallback line of its own (no OpenGL in this build) between them.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string want = c.out;
        // The search starts before the final newline and so finds the end of the line before the
        // last. One-line cases give npos: request is then the whole text and before is empty.
        const size_t cut = want.rfind('\n', want.size() - 2);
        const std::string request = cut == std::string::npos ? want : want.substr(cut + 1);
        const std::string before = cut == std::string::npos ? "" : want.substr(0, cut + 1);
        // rfind at position 0 is a prefix test; an empty before passes for any output.
        EXPECT_EQ(out.rfind(before, 0), 0u) << out;
        // Fatal on purpose of the arithmetic below: with a shorter output the subtraction would
        // wrap around and substr would throw.
        ASSERT_GE(out.size(), request.size());
        EXPECT_EQ(out.substr(out.size() - request.size()), request) << out;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(hs.renderer, c.settled);
        EXPECT_EQ(gl_cpu_auth_dual(), 0);
    }
    // The selected backend is shared by the whole process, so it goes back to software for the
    // tests that follow.
    renderer_select(0);
}

// Under netplay every peer simulates on the CPU: a software or Vulkan request draws with the
// software backend at 1x (the settings' scale kept for offline runs), an OpenGL request runs
// the dual raster, whose OpenGL presentation keeps the scale. Headless changes nothing here.
TEST(VideoSetup, NetplayRendererAndScale)
{
    // Each row separates the scale the backend draws at from the one the presentation reaches. The
    // lines must appear in the given order, though other output may stand between them.
    const struct {
        int32_t renderer;
        bool headless;
        int32_t kind, settled, backend_scale, effective;
        bool scaling_allowed, dual;
        std::vector<std::string> lines;
    } cases[] = {
        {2, false, 0, 0, 1, 1, false, false,
         {"korvinale: netplay \xE2\x80\x94 Vulkan present not yet CPU-auth; using software window (was vulkan)",
          "korvinale: renderer backend requested: software (netplay sim)",
          "korvinale: netplay sim supersampling clamped to 1x (settings 3x kept for offline)"}},
        {0, true, 0, 0, 1, 1, false, false,
         {"korvinale: renderer backend requested: software (netplay sim)",
          "korvinale: netplay sim supersampling clamped to 1x (settings 3x kept for offline)"}},
        {1, false, 1, 1, 3, 3, true, true,
         {"korvinale: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)",
          "korvinale: renderer backend requested: opengl (netplay dual-raster)",
          "korvinale: netplay GL present supersampling 3x (SW authority stays 1x)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderer);
        HostSettings hs;
        hs.renderer = c.renderer;
        // Anything other than 1 would do, so that a clamp to 1x can be told from a scale that was
        // kept; the expected lines name 3x.
        hs.supersampling = 3;
        testing::internal::CaptureStdout();
        // The fourth argument is netplay; app_settle_video takes it last as well, and both calls
        // must agree.
        const int32_t kind = app_choose_renderer(&hs, c.headless, false, true);
        if (kind >= 0) app_settle_video(&hs, kind, nullptr, true);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(hs.renderer, c.settled);
        // Holds even in the rows that draw at 1x: the clamp applies to the run and not to the
        // stored setting.
        EXPECT_EQ(hs.supersampling, 3);
        EXPECT_EQ(renderer_get_scale(), c.backend_scale);
        EXPECT_EQ(g_video_startup.effective_scale, c.effective);
        EXPECT_EQ(g_video_startup.scaling_allowed, c.scaling_allowed);
        EXPECT_EQ(g_video_startup.dual_raster, c.dual);
        EXPECT_EQ(gl_cpu_auth_dual(), c.dual ? 1 : 0);
        // The search position moves behind each line found, so a line that appears only before its
        // predecessor counts as missing. A missing line leaves the position alone, and the later
        // ones are still checked.
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = out.find(line + "\n", at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << out;
            if (found != std::string::npos) at = found + line.size();
        }
    }
    // These switches and g_video_startup outlive the test, so each is put back by hand.
    set_cpu_auth_dual(0);
    renderer_select(0);
    renderer_set_scale(1);
    g_video_startup = VideoStartupState();
}

// Native wide, the configuration's or a mod's, switches the GPU's rescue of clamped
// triangles on; without it the switch is off.
TEST(VideoSetup, NativeWideSwitchesTheOversizeRescue)
{
    // On first and then off: the second round shows that settling clears the rescue the first one
    // switched on, not just that it is off by default.
    for (const bool native_wide : {true, false}) {
        g_mod_policy.native_wide = native_wide ? 1 : 0;
        HostSettings hs;
        // Captured only to keep the settling messages out of the test's output.
        testing::internal::CaptureStdout();
        app_settle_video(&hs, 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(gpu_oversize_rescue(), native_wide);
    }
    g_mod_policy = ModPolicySettings{};
}

TEST(VideoSetup, ScaleLimitAndSwitches)
{
    // The accepted names are lower case, so this one is reported and the configured mode 1 stays.
    platform_env_set("PSX_AA_MODE", "FXAA");
    // Kept in thousandths: 1.5 becomes 1500 in the settings.
    platform_env_set("PSX_SUPERSAMPLE", "1.5");
    renderer_select(0);
    HostSettings hs;
    // Twice the software maximum of 4, to bring out the clamp and its message.
    hs.supersampling = 8;
    hs.antialiasing_mode = 1;
    testing::internal::CaptureStdout();
    app_settle_video(&hs, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Both variables are removed right after the run, before any expectation, so they do not reach
    // other tests.
    platform_env_set("PSX_AA_MODE", nullptr);
    platform_env_set("PSX_SUPERSAMPLE", nullptr);
    EXPECT_NE(out.find("korvinale: PSX_AA_MODE=FXAA not understood (off, fxaa, fxaa_hq)\n"), std::string::npos) << out;
    EXPECT_EQ(hs.antialiasing_mode, 1);
    EXPECT_EQ(hs.supersample, 1500);
    EXPECT_NE(out.find("korvinale: supersample 1.5x on the internal-resolution target\n"), std::string::npos) << out;
    EXPECT_NE(out.find("korvinale: supersampling 8x clamped to 4x (software maximum)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("LUMIVAR_PRECISION geometry="), std::string::npos) << out;
    EXPECT_NE(out.find("korvinale: supersampling 4x (antialiasing on, texture filter nearest)\n"), std::string::npos) << out;
    // The clamped scale is written back to the settings, unlike under netplay, where the
    // configured one is kept.
    EXPECT_EQ(hs.supersampling, renderer_get_scale());
    renderer_set_scale(1);
}

TEST(VideoSetup, InternalResolutionLine)
{
    // A value that is not understood is reported and then ignored, so the configured 1080 lines
    // decide the scale below.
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
    // 1080 lines over 240 asks for 5x; the software backend's scales stop at 4.
    EXPECT_NE(out.find("korvinale: internal resolution 1080p (reference 240 lines): 4x requested\n"), std::string::npos) << out;
    EXPECT_EQ(g_video_startup.effective_scale, 4);
    EXPECT_NE(out.find("korvinale: screen-colour model composite\n"), std::string::npos) << out;
    // Matching the display needs a height that is not known before the window opens, so only the
    // announcement can be checked here and no scale.
    platform_env_set("PSX_INTERNAL_RESOLUTION", "display");
    // Fresh settings, so the 1080 lines configured above play no part in the second run.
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

// The renderer's environment switches: each replaces its setting only when set, and the
// OpenGL renderer receives the settled values.
TEST(VideoSetup, RendererEnvironmentSwitches)
{
    // Besides ordinary values the table holds some that must be turned down: 0 slots, -4 frames,
    // the method "warp" and a seam mode the renderer does not have.
    const char* const vars[][2] = {
        {"PSX_PGXP_DEPTH", "1"},          {"PSX_PGXP_COLOR", "yes"},        {"PSX_PGXP_SEAM", "7"},
        {"PSX_FMV_CHROMA", "1"},          {"PSX_TEXTURE_LOD", "2"},         {"PSX_ANISO", "16"},
        {"PSX_ACCURATE_BLENDING", "0"},   {"PSX_DITHERING", "0"},           {"PSX_PGXP_DEPTH_THRESHOLD", "512.5"},
        {"PSX_GL_TEXWIN_BATCH", "1"},     {"PSX_RENDER_THREAD", "1"},       {"PSX_PRESENT_THREAD", "1"},
        {"PSX_PRESENT_THREAD_SLOTS", "0"}, {"PSX_FRAME_GEN", "1"},          {"PSX_FRAME_GEN_METHOD", "warp"},
        {"PSX_RENDER_THREAD_FRAMES", "-4"}, {"PSX_SCANLINES", "1"},         {"PSX_SCANLINE_STRENGTH", "0.25"},
        {"PSX_DYNRES", "0"},              {"PSX_DYNRES_MIN", "1080p"},
    };
    for (const auto& v : vars) platform_env_set(v[0], v[1]);
    // The renderer's options are global; starting from their defaults ties the values read below
    // to this run.
    gl_renderer_options_reset();
    renderer_select(0);
    HostSettings hs;
    // Set to a known value, so that the rejected "warp" can be seen to leave it as it was.
    hs.frame_generation_method = 1;
    testing::internal::CaptureStdout();
    // The complaint about the method goes to standard error, not to standard output like the other
    // messages, so it is captured separately.
    testing::internal::CaptureStderr();
    app_settle_video(&hs, 0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    for (const auto& v : vars) platform_env_set(v[0], nullptr);
    EXPECT_TRUE(hs.pgxp_depth_buffer);
    EXPECT_TRUE(hs.pgxp_color_correction);  // a flag: set, non-empty, not "0"
    // The settings keep the number as given; only the renderer's copy, checked further down, is
    // limited to 2.
    EXPECT_EQ(hs.pgxp_seam, 7);
    EXPECT_TRUE(hs.fmv_chroma_smoothing);
    EXPECT_FALSE(hs.accurate_blending);
    EXPECT_EQ(hs.dithering, 0);
    EXPECT_FLOAT_EQ(hs.pgxp_depth_threshold, 512.5f);
    EXPECT_TRUE(hs.render_thread);
    EXPECT_TRUE(hs.present_thread);
    // A count below 1 is not used and the setting ends up at 3; the frame count below ends up at 2
    // in the same way.
    EXPECT_EQ(hs.present_thread_slots, 3);  // below 1
    EXPECT_TRUE(hs.frame_generation);
    EXPECT_EQ(hs.frame_generation_method, 1);  // an unknown method changes nothing
    EXPECT_NE(err.find("korvinale: PSX_FRAME_GEN_METHOD=warp ignored (redraw|reprojection)\n"), std::string::npos) << err;
    EXPECT_EQ(hs.render_thread_frames, 2);  // below 1
    EXPECT_EQ(g_video_startup.dynres_override, 0);
    // A height written as "1080p" is stored as its number of lines.
    EXPECT_EQ(g_video_startup.dynres_min_override, 1080);
    // Points at the live options and not at a copy: after the second settling the same pointer
    // shows the new values.
    const GlRendererOptions* o = gl_renderer_options();
    EXPECT_EQ(o->pgxp_depth, 1);
    EXPECT_EQ(o->pgxp_color_perspective, 1);
    EXPECT_EQ(o->pgxp_seam, 2);  // the renderer clamps the seam mode
    EXPECT_EQ(o->fmv_chroma, 1);
    EXPECT_EQ(o->texture_lod, 1);  // level-of-detail sampling on
    EXPECT_EQ(o->anisotropy, 16);
    EXPECT_EQ(o->accurate_blending, 0);
    EXPECT_EQ(o->dithering, 0);
    EXPECT_FLOAT_EQ(o->pgxp_depth_threshold, 512.5f);
    EXPECT_EQ(o->texture_window_batching, 1);
    EXPECT_EQ(o->scanlines, 1);
    EXPECT_FLOAT_EQ(o->scanline_strength, 0.25f);
    // No display aspect was asked for, so the renderer gets 4:3.
    EXPECT_EQ(o->aspect_num, 4);
    EXPECT_EQ(o->aspect_den, 3);

    // Unset variables leave the configured values; a strength outside 0..1 is ignored.
    platform_env_set("PSX_SCANLINE_STRENGTH", "1.5");
    // A second object, because the first still carries what the variables wrote into it.
    HostSettings configured;
    configured.scanlines = true;
    configured.scanline_strength = 0.75f;
    configured.pgxp_seam = 1;
    configured.texture_window_batching = true;
    testing::internal::CaptureStdout();
    app_settle_video(&configured, 0);
    testing::internal::GetCapturedStdout();
    platform_env_set("PSX_SCANLINE_STRENGTH", nullptr);
    EXPECT_FLOAT_EQ(configured.scanline_strength, 0.75f);
    EXPECT_EQ(configured.pgxp_seam, 1);
    // The earlier PSX_ACCURATE_BLENDING=0 went into the first settings object only, so the default
    // holds again, and the renderer's option follows it back to 1.
    EXPECT_TRUE(configured.accurate_blending);
    EXPECT_EQ(o->scanlines, 1);
    EXPECT_FLOAT_EQ(o->scanline_strength, 0.75f);
    EXPECT_EQ(o->texture_window_batching, 1);
    EXPECT_EQ(o->accurate_blending, 1);
    renderer_set_scale(1);
    gl_renderer_options_reset();
}

// The scale is the requested lines over the reference lines, times supersample in thousandths,
// brought to a whole number: 1080/240 = 4.5 gives 5, which software limits to 4. A resolution of
// -1 takes the display's height: 2160/240 = 9, times 1.5 is 13.5, which gives 14.
TEST(VideoSetup, InternalScaleFromTheRequestedResolution)
{
    const struct {
        int32_t internal_resolution, supersample, reference;
        const char* env;
        bool opengl;
        int display;
        int32_t want;
    } cases[] = {
        {1080, 1000, 240, nullptr, true, 0, 5},
        {1080, 1000, 240, nullptr, false, 0, 4},
        {240, 1000, 240, nullptr, true, 0, 1},
        {-1, 1500, 240, nullptr, true, 2160, 14},
        {0, 1000, 240, nullptr, true, 0, 3},     // nothing requested: the scale stays
        {0, 1000, 240, "1440p", true, 0, 6},     // the environment's lines win
        {1080, 1000, 240, "native", true, 0, 1},
        {1080, 1000, 0, nullptr, true, 0, 5},    // no reference lines: 240
    };
    for (const auto& t : cases) {
        HostSettings hs;
        // Differs from the results of the other rows, so the row that requests nothing shows the
        // old scale untouched.
        hs.supersampling = 3;
        hs.internal_resolution = t.internal_resolution;
        hs.supersample = t.supersample;
        hs.resolution_reference_lines = t.reference;
        // The override is global and may hold a value from the previous row or from another test;
        // 0 means that none is given.
        g_video_startup.internal_resolution_override = 0;
        // Stands in for the environment variable: the text is parsed straight into the override
        // that settling would fill.
        if (t.env) app_parse_resolution(t.env, &g_video_startup.internal_resolution_override);
        app_update_internal_scale(&hs, t.display, t.opengl);
        EXPECT_EQ(hs.supersampling, t.want) << t.internal_resolution << " " << (t.env ? t.env : "");
    }
    g_video_startup.internal_resolution_override = 0;
}

// The result is height times density as a whole number: 719 * 1.25 = 898.75 gives 899. A density
// of zero or less counts as 1, and a height of zero or less gives 0.
TEST(DisplayHeight, ModeHeightTimesDensity)
{
    const struct {
        int height;
        float density;
        int want;
    } cases[] = {{1080, 1.0f, 1080}, {1080, 2.0f, 2160}, {1080, 0.0f, 1080}, {1080, -1.0f, 1080},
                 {900, 1.5f, 1350},  {719, 1.25f, 899},  {0, 2.0f, 0},       {-5, 1.0f, 0}};
    for (const auto& c : cases) EXPECT_EQ(app_display_height_from_mode(c.height, c.density), c.want) << c.height;
    // Before the window system is started there is no display to ask.
    EXPECT_EQ(app_display_height_px(nullptr), 0);
}

// At namespace scope because the callback below captures nothing and needs a place to record its
// calls.
std::vector<std::pair<int, int>> g_gl_attributes;

TEST(GlContext, AttributesInOrder)
{
    // Emptied first, so that a repeated run of the test in the same process does not add to the
    // old list.
    g_gl_attributes.clear();
    app_gl_context_attributes([](PlatformGlAttribute a, int v) {
        g_gl_attributes.push_back({int(a), v});
        return true;
    });
    // The vectors are compared element by element, so a changed order, an extra attribute or a
    // missing one fails the test as much as a wrong value does.
    const std::vector<std::pair<int, int>> want = {{k_platform_gl_profile_mask, 1},
                                                   {k_platform_gl_major_version, 3},
                                                   {k_platform_gl_minor_version, 3},
                                                   {k_platform_gl_doublebuffer, 1},
                                                   {k_platform_gl_stencil_size, 8}};
    EXPECT_EQ(g_gl_attributes, want);
}

}  // namespace
