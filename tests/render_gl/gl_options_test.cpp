// The OpenGL renderer's scale decision, options, read-back at the internal scale, scale report,
// texture banks and render-pass refusals.
#include "gl_fixture.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_pass.h"

#include <cmath>

#include "mods/mod_host_services.h"

namespace {

constexpr uint64_t k_mib = 1024ull * 1024ull;
constexpr uint64_t k_two_gib = 0x80000000ull;

}  // namespace

TEST(GlScaleDecision, BudgetText)
{
    const struct {
        const char* text;
        uint64_t budget;
    } cases[] = {
        {nullptr, k_two_gib}, {"", k_two_gib},          {"0", 0},           {"512", 512 * k_mib},
        {"12abc", k_two_gib}, {"-5", k_two_gib},        {" 5", k_two_gib},  {"16777216", 16777216ull * k_mib},
        {"16777217", 16777217ull * k_mib},              {"167772170", k_two_gib},  // digits past the cap
    };
    for (const auto& c : cases) EXPECT_EQ(gl_parse_vram_budget(c.text), c.budget) << (c.text ? c.text : "(unset)");
}

TEST(GlScaleDecision, SizeLimit)
{
    EXPECT_EQ(gl_size_limit(16384, 16384, 16384, 16384, nullptr), 16384);
    EXPECT_EQ(gl_size_limit(16384, 8192, 0, 16384, nullptr), 8192);
    EXPECT_EQ(gl_size_limit(0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(gl_size_limit(16384, 16384, 16384, 16384, "4096"), 4096);
    EXPECT_EQ(gl_size_limit(8192, 8192, 8192, 8192, "20000"), 8192);  // larger than the GPU: ignored
    EXPECT_EQ(gl_size_limit(0, 0, 0, 0, "3000"), 3000);
    EXPECT_EQ(gl_size_limit(8192, 8192, 8192, 8192, "-1"), 8192);
}

TEST(GlScaleDecision, Plans)
{
    const struct {
        int32_t request, max_dim;
        uint64_t budget;
        const char* window;
        int32_t surface, internal, reasons;
        bool window_mode;
    } cases[] = {
        {4, 16384, k_two_gib, nullptr, 4, 4, 0, false},
        {1, 16384, k_two_gib, nullptr, 1, 1, 0, false},       // a window needs at least 2
        {32, 16384, k_two_gib, nullptr, 1, 32, 0, true},      // full surface stops at 16; the window reaches 32
        {32, 16384, k_two_gib, "0", 16, 16, 3, false},        // texture limit and budget
        {40, 0, 0, nullptr, 32, 32, 4, false},                // the ceiling
        {40, 0, 0, "1", 1, 32, 1, true},                      // forced window below the request
        {3, 16384, 16 * k_mib, "0", 2, 2, 2, false},          // 3x3x4 MiB over a 16 MiB budget
        {8, 6144, k_two_gib, nullptr, 1, 8, 0, true},
        {4, 0, 0, "1", 1, 4, 0, true},                        // forced window at the request
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.request << " limit " << c.max_dim << " budget "
                                        << c.budget / k_mib << " window " << (c.window ? c.window : "-"));
        const GlScalePlan p = gl_plan_scale(c.request, c.max_dim, c.budget, c.window);
        EXPECT_EQ(p.surface_scale, c.surface);
        EXPECT_EQ(p.internal_scale, c.internal);
        EXPECT_EQ(p.reasons, c.reasons);
        EXPECT_EQ(p.window_mode, c.window_mode);
    }
}

TEST(GlOptions, SettersClampAsDocumented)
{
    gl_renderer_options_reset();
    EXPECT_EQ(post_aa(3), 1);
    EXPECT_EQ(post_aa_get(), 0);
    post_aa(2);
    EXPECT_EQ(post_aa_get(), 2);
    dithering(5);
    EXPECT_EQ(gl_dithering(), 0);
    dithering(2);
    EXPECT_EQ(gl_dithering(), 2);
    texture_lod(1, 40);
    EXPECT_EQ(gl_aniso(), 16);
    EXPECT_EQ(gl_texture_lod(), 1);
    texture_lod(1, 0);
    EXPECT_EQ(gl_aniso(), 1);
    EXPECT_EQ(set_display_aspect(16, 0), 4);
    EXPECT_EQ(gl_renderer_options()->aspect_den, 3);
    set_post_gamma(1.003f);
    EXPECT_EQ(gl_post_gamma(), 1.0f);
    set_post_gamma(10.0f);
    EXPECT_EQ(gl_post_gamma(), 3.0f);
    set_post_gamma(std::nanf(""));
    EXPECT_EQ(gl_post_gamma(), 1.0f);
    EXPECT_EQ(set_ws_ablate(4), 0);
    EXPECT_EQ(set_ws_ablate(3), 3);
    float strength = 0;
    EXPECT_EQ(set_scanlines(1, 1.7f), 1);
    EXPECT_EQ(gl_scanlines(&strength), 1);
    EXPECT_EQ(strength, 1.0f);
    set_fmv_filter(7);
    EXPECT_EQ(gl_renderer_options()->fmv_filter, 0);
    set_fmv_filter(3);
    EXPECT_EQ(gl_renderer_options()->fmv_filter, 3);
    EXPECT_EQ(set_pgxp_depth(0), 0);
    set_pgxp_seam(9);
    EXPECT_EQ(gl_pgxp_seam(), 2);
    EXPECT_EQ(gl_precision_active(), 1);
    set_pgxp_seam(0);
    EXPECT_EQ(gl_precision_active(), 0);
    gl_renderer_options_reset();
}

// The texture filter is the user's setting: the GPU reset of every boot (the back end's init)
// keeps it, on the GL side and in the software rasteriser beside it.
TEST(GlOptions, BackEndInitKeepsTheTextureFilter)
{
    gl_back_texture_filter(3);
    gl_back_init(gpu_vram());
    EXPECT_EQ(gl_back_get_texture_filter(), 3);
    EXPECT_EQ(sw_get_texture_filter(), 1);
    gl_back_texture_filter(0);
    gl_back_init(gpu_vram());
    EXPECT_EQ(gl_back_get_texture_filter(), 0);
    EXPECT_EQ(sw_get_texture_filter(), 0);
    sw_init(gpu_vram());
}

TEST(GlOptions, SoftwareDriversAreKnownByTheirNames)
{
    EXPECT_TRUE(gl_software_driver_name("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(gl_software_driver_name("softpipe"));
    EXPECT_TRUE(gl_software_driver_name("Mesa X11 swrast"));
    EXPECT_TRUE(gl_software_driver_name("Software Rasterizer"));
    EXPECT_FALSE(gl_software_driver_name("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)"));
    EXPECT_FALSE(gl_software_driver_name("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));
    EXPECT_FALSE(gl_software_driver_name(""));
    EXPECT_FALSE(gl_software_driver_name(nullptr));
}

TEST(GlOptions, BloomTakesTheEnvironmentAndMarksSources)
{
    gl_renderer_options_reset();
    platform_env_set("PSX_BLOOM", "1.5");
    EXPECT_EQ(set_bloom(0.0f), 1);
    EXPECT_EQ(gl_bloom_strength(), 1.5f);
    EXPECT_EQ(gl_precision_active(), 1);
    platform_env_set("PSX_BLOOM", "7");
    set_bloom(0.0f);
    EXPECT_EQ(gl_bloom_strength(), 2.0f);
    platform_env_set("PSX_BLOOM", nullptr);
    set_bloom(0.0f);
    EXPECT_EQ(gl_precision_active(), 0);
    GlBloomDebug d = {};
    bloom_debug(0.5f, 0.7f, &d);
    EXPECT_EQ(d.strength, 0.5f);
    EXPECT_EQ(d.threshold, 0.7f);
    EXPECT_EQ(d.marking, 1);
    gl_renderer_options_reset();
}

// A renderer brought up with a forced size limit.
class GlLimited : public GlFixture {
protected:
    void start_limited(const char* limit, int32_t scale)
    {
        platform_env_set("PSX_GL_MAX_DIM", limit);
        start(scale);
        platform_env_set("PSX_GL_MAX_DIM", nullptr);
    }
};

TEST_F(GlLimited, WideAspectIsLimitedToWhatTheGpuHolds)
{
    start_limited("4096", 4);
    int32_t num = 16, den = 9;
    EXPECT_EQ(gl_clamp_wide_aspect(320, &num, &den), 0);  // 426 columns needed, 1024 fit
    EXPECT_EQ(num, 16);
    gl_shutdown();
    start_limited("6144", 8);
    EXPECT_TRUE(g_gl.hires_window_mode);
    EXPECT_EQ(gl_clamp_wide_aspect(640, &num, &den), 1);  // 854 needed, 768 fit
    EXPECT_EQ(num, 767);
    EXPECT_EQ(den, 480);
    gl_shutdown();
    start_limited("2048", 8);  // far too narrow for the picture: back to 4:3
    num = 16;
    den = 9;
    EXPECT_EQ(gl_clamp_wide_aspect(640, &num, &den), 1);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(den, 3);
}

TEST_F(GlLimited, ScaleReportAndClampMessage)
{
    start_limited("3000", 4);
    EXPECT_NE(init_log_.find("korvinale: GL internal scale 4x: the full-VRAM surface stops at 2x here (GPU max "
                             "texture 3000, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 4x "
                             "(high-resolution window)\n"),
              std::string::npos)
        << init_log_;
    GlScaleInfo info = {};
    EXPECT_EQ(scale_info(&info), 1);
    EXPECT_EQ(info.requested_scale, 4);
    EXPECT_EQ(info.effective_scale, 4);
    EXPECT_EQ(info.gl_max_dim, 3000);
    EXPECT_EQ(info.gl_max_scale, 5);  // a window reaches 3000 / 512
    EXPECT_EQ(info.hr_scale, 1);
    EXPECT_EQ(info.fbo_w, 1024);
    EXPECT_EQ(info.windowed, 1);
    EXPECT_EQ(info.gl_budget_mib, 2048);
    EXPECT_EQ(scale_info(nullptr), 0);
}

class GlReadbackTest : public GlFixture {
protected:
    void SetUp() override { start(4); }
};

TEST_F(GlReadbackTest, HighResolutionReadBackAtTheInternalScale)
{
    seed(800);
    std::vector<uint32_t> px(size_t(1280) * 960);
    int32_t w = 0, h = 0;
    EXPECT_EQ(read_display_hires(0, 0, 320, 240, px.data(), int32_t(px.size()), &w, &h), 1228800);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
    long wrong = 0;
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < 1280; ++x) {
            const uint16_t v = ref_->px[y / 4][x / 4];
            const uint32_t want = 0xFF000000u | uint32_t((v & 31) << 3) << 16 | uint32_t(((v >> 5) & 31) << 3) << 8 |
                                  uint32_t(((v >> 10) & 31) << 3);
            wrong += px[size_t(y) * 1280 + x] != want;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(read_display_hires(1000, 0, 25, 1, px.data(), int32_t(px.size()), nullptr, nullptr), 0);  // 1025
    EXPECT_EQ(read_display_hires(0, 0, 320, 240, px.data(), 1000, nullptr, nullptr), 0);  // too small
}

// Bank 5 comes from the mod runtime's loader the first time a draw selects it; the renderer
// keeps its texture, so the bank is asked for once.
namespace {
uint32_t g_bank_loads = 0;
void load_bank(uint64_t id, int32_t*, int32_t*)
{
    static const uint16_t bank[4] = {1, 2, 3, 4};
    ++g_bank_loads;
    if (id == 0x75) mod_texture_bank_upload(uint32_t(id), 2, 2, bank);
}
}  // namespace

TEST_F(GlReadbackTest, TextureBanks)
{
    EXPECT_EQ(select_texture_bank(0x10000), 1);  // low 16 bits 0: live VRAM
    EXPECT_EQ(gl_bank_texture(), 0u);
    EXPECT_EQ(select_texture_bank(0x76), 0);  // no such bank
    mod_texture_bank_set_loader(load_bank);
    EXPECT_EQ(select_texture_bank_live_clut(0x75), 1);
    EXPECT_NE(gl_bank_texture(), 0u);
    EXPECT_TRUE(gl_bank_live_clut());
    const uint32_t loads = g_bank_loads;
    EXPECT_EQ(select_texture_bank(0x75), 1);  // made once
    EXPECT_EQ(g_bank_loads, loads);
    EXPECT_FALSE(gl_bank_live_clut());
    set_hd_texture_mode(1);
    EXPECT_EQ(select_texture_bank(0x75), 0);  // HD texture mode samples live VRAM only
    mod_texture_bank_set_loader(nullptr);
}

// Semi-transparent triangles of a mod texture bank batch only while the mod runtime's switch is
// on (and the mask check is off); otherwise each one is flushed as it is drawn.
TEST_F(GlReadbackTest, BankTrianglesBatchWhileTheModSwitchAllowsIt)
{
    mod_texture_bank_set_loader(load_bank);
    ASSERT_EQ(select_texture_bank(0x75), 1);
    gl_back_set_mask_bits(0, 0);
    gl_back_set_semi_transparency(1, 1);
    auto draw = [] { gl_back_draw_textured_triangle(0, 0, 0, 0, 8, 0, 1, 0, 0, 8, 0, 1, 0, 0, 2 << 7); };
    struct Case {
        int switch_on;
        int32_t check_mask;
        bool batched;
    } cases[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}};
    for (const Case& c : cases) {
        mod_set_texture_mode_switch(c.switch_on);
        gl_back_set_mask_bits(0, c.check_mask);
        gl_flush_textured_batch();
        draw();
        draw();
        EXPECT_EQ(g_tex.count, c.batched ? 6 : 0) << "switch " << c.switch_on << " check mask " << c.check_mask;
    }
    mod_set_texture_mode_switch(0);
    gl_back_set_mask_bits(0, 0);
    gl_back_set_semi_transparency(0, 0);
    gl_flush_textured_batch();
    select_texture_bank(0);
    mod_texture_bank_set_loader(nullptr);
}

TEST_F(GlReadbackTest, RenderPassJournalsWritesOutsideItsRectangle)
{
    seed(900);
    ASSERT_EQ(stereo_begin(0, 0, 64, 64, 0), 1);
    const uint64_t refused = gl_pass_refused_writes();
    const uint64_t journaled = pass_journaled();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 9; ++i) gl_back_poke(100 + i, 100, 0x7FFF);
    gl_back_poke(100, 100, 0x2222);  // inside an entry already journaled
    gl_back_poke(10, 10, 0x1111);    // inside the pass: allowed
    const std::string err = testing::internal::GetCapturedStderr();
    // The writes went ahead, each saved first; nothing was refused.
    EXPECT_EQ(pass_journaled(), journaled + 9);
    EXPECT_EQ(gl_pass_refused_writes(), refused);
    EXPECT_EQ(err.find("korvinale: render pass refused"), std::string::npos) << err;
    EXPECT_EQ(vram_->px[100][100], 0x2222);
    EXPECT_EQ(vram_->px[100][108], 0x7FFF);
    EXPECT_EQ(vram_->px[10][10], 0x1111);
    // The end of the pass puts them all back, newest first.
    EXPECT_EQ(stereo_end(0, 0), 1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(vram_->px[100][100 + i], ref_->px[100][100 + i]);
    EXPECT_EQ(vram_->px[10][10], ref_->px[10][10]);
    EXPECT_TRUE(equals_reference(gl_picture()));
}
