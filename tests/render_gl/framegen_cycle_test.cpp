// Frame generation's cycle through the real render thread: guest frames drawn into two display
// buffers in turn and presented through the ring; the second present of a comparable pair
// plans a cycle, the generated picture goes to the window before the kept guest picture, and
// the counters say so.
#include "framegen_stat.h"
#include "gl_fixture.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "gpu/renderer.h"
#include "platform/clock.h"
#include "present/framegen.h"
#include "render_gl/framegen_reproject.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_framegen_solution.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"
#include "support/temp_env.h"

namespace {

constexpr int32_t k_w = 320, k_h = 240;

long long stat(const char* name) { return framegen_stat(name); }

class FramegenCycleTest : public GlFixture {
protected:
    void TearDown() override
    {
        framegen_reproject_refuse_programs_for_tests(false);
        frame_generation_method(0);
        framegen_test_release();
        GlFixture::TearDown();
    }
    // Brings the render thread up with frame generation on: a slow guest (4 Hz) on a 240 Hz
    // display, so that the first generated picture is due well within the guest's interval
    // even when the first planning has to make the generation targets.
    void run_threaded(int32_t method = 0, int32_t frames = 2, int32_t scale = 1)
    {
        start(scale);
        framegen_reset_for_tests();
        frame_generation_method(method);
        frame_generation(1);  // before the thread: every present goes through its ring
        ASSERT_EQ(enable_render_thread(frames), 1);
        framegen_set_rates(240.0, 4.0);
        front_ = gl_backend_table();
        swaps_ = g_glp.swaps;
    }
    uint64_t swaps() const { return g_glp.swaps - swaps_; }
    // One guest frame into the buffer at row y: a backdrop and a triangle at column x, then its
    // present and the frame boundary.
    void frame(int32_t y, int32_t x, bool draw = true)
    {
        if (draw) {
            front_->set_draw_area(0, y, k_w - 1, y + k_h - 1);
            front_->set_draw_offset(0, y);
            front_->fill(0, y, k_w, k_h, 0x0421);
            front_->draw_flat_triangle(x, y + 40, x + 80, y + 60, x + 20, y + 180, 0x03E0);
        }
        present_oversize(0, y, k_w, k_h, 0, 1);
        glrt_frame_boundary();
        // The render thread takes each frame before the next comes: two frames behind, a
        // present would be dropped as stale.
        glrt_wait_drained();
    }
    // Both buffers become known displays, then two frames of a triangle moving right.
    void two_moving_frames()
    {
        frame(0, 0, false);
        frame(256, 0, false);
        frame(0, 40);
        frame(256, 80);
        glrt_acquire_direct("framegen cycle test");  // drains the ring; a running cycle ends
    }
    const RendererBackend* front_ = nullptr;
    uint64_t swaps_ = 0;
};

TEST_F(FramegenCycleTest, GeneratedPicturesGoOutBetweenTwoRealOnes)
{
    ScopedEnv force("PSX_FRAME_GEN_FORCE", "1");  // no 3D samples: the plan goes on unsolved
    run_threaded();
    ASSERT_TRUE(framegen_enabled());
    ASSERT_TRUE(framegen_forced());
    two_moving_frames();
    // Only the second drawn frame has an older list to compare with; the cycle plans the
    // 240 Hz refreshes of the 4 Hz frame but its own (59), shows at least the one due at
    // planning, and the kept picture when the test takes the context.
    EXPECT_EQ(stat("flips"), 4);
    EXPECT_EQ(stat("last_n"), 59);
    const long long generated = stat("generated");
    EXPECT_GE(generated, 1);
    EXPECT_LE(generated, 59);
    // "real" counts the kept picture shown after the generated ones; the swaps count every
    // guest picture.
    EXPECT_EQ(stat("real"), 1);
    // Every picture shown was a swap of its own.
    EXPECT_EQ(swaps(), uint64_t(4 + generated));
    // The generation target holds the redrawn newer picture (rows of the buffer at 256): its
    // triangle at x 80 and not the older one's at x 40.
    ASSERT_NE(g_fg_targets.fbo, 0u);
    uint8_t inside[4] = {}, backdrop[4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_fg_targets.fbo);
    glReadPixels(130, 256 + 80, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside);
    glReadPixels(60, 256 + 80, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, backdrop);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_GT(inside[1], 200);    // 0x03E0: full green
    EXPECT_LT(backdrop[1], 40);   // 0x0421: dark grey where the older triangle was
}

// With high-resolution windows the cycle is planned but draws nothing: every index of the
// schedule passes without a generated picture, and the kept one still goes out.
TEST_F(FramegenCycleTest, HighResolutionWindowsGenerateNothingButShowTheKeptPicture)
{
    ScopedEnv force("PSX_FRAME_GEN_FORCE", "1");
    ScopedEnv windows("PSX_GL_HIRES_WINDOW", "1");
    run_threaded(0, 2, 2);  // windows hold a scale above 1x
    ASSERT_TRUE(g_gl.hires_window_mode) << init_log_;
    two_moving_frames();
    EXPECT_EQ(stat("flips"), 4);
    EXPECT_EQ(stat("last_n"), 59);
    EXPECT_EQ(stat("generated"), 0);
    EXPECT_EQ(stat("real"), 1);
    EXPECT_EQ(swaps(), 4u);
}

TEST_F(FramegenCycleTest, AnUnsolvedPairIsRefusedAndPresentedNormally)
{
    ScopedEnv force("PSX_FRAME_GEN_FORCE", nullptr);
    run_threaded();
    two_moving_frames();
    EXPECT_EQ(stat("flips"), 4);
    EXPECT_EQ(stat("generated"), 0);
    EXPECT_EQ(stat("real"), 0) << "no picture was kept back";
    EXPECT_EQ(swaps(), 4u);
    // Either the pacing found no room, or the camera solve had no keyed vertices to work with.
    EXPECT_EQ(stat("rejected") + stat("not_planned"), 1);
}

} // namespace

namespace {

std::string text_stat(const char* name)
{
    char json[4096];
    framegen_stats_json(json, sizeof json);
    const std::string key = std::string("\"") + name + "\":\"";
    const char* at = std::strstr(json, key.c_str());
    if (!at) return "<absent>";
    const char* end = std::strchr(at + key.size(), '"');
    return end ? std::string(at + key.size(), end) : "<absent>";
}

} // namespace

TEST_F(FramegenCycleTest, LettingTheContextGoRestartsTheHistory)
{
    ScopedEnv force("PSX_FRAME_GEN_FORCE", "1");
    run_threaded();
    two_moving_frames();  // ends with the context taken from the render thread
    const long long generated = stat("generated");
    ASSERT_GE(generated, 1);
    glrt_frame_boundary();  // hands the context back
    // The lists from before the release are not trusted, nor is the one open then.
    frame(0, 40);
    EXPECT_EQ(text_stat("noplan_why"), "older list invalid");
    EXPECT_EQ(stat("last_n"), 0);
    frame(256, 80);
    EXPECT_EQ(text_stat("noplan_why"), "older list invalid");
    // Two lists recorded since: planning goes on.
    frame(0, 120);
    EXPECT_EQ(text_stat("noplan_why"), "");
    EXPECT_GE(stat("last_n"), 1);
    // The new cycle keeps the refresh cadence of the one before, so its first generated picture
    // can be due a refresh after planning: the render thread shows it then, unless the test took
    // the context first. Wait for it, a bounded time.
    for (int i = 0; i < 400 && stat("generated") <= generated; i++) platform_sleep_ns(5000000);
    glrt_acquire_direct("framegen cycle test");
    EXPECT_GT(stat("generated"), generated);
    EXPECT_EQ(stat("flips"), 7);
}

TEST_F(FramegenCycleTest, TheReprojectionMethodWarpsTheKeptPicture)
{
    ScopedEnv force("PSX_FRAME_GEN_FORCE", "1");
    run_threaded(1);
    ASSERT_TRUE(framegen_method_is_reprojection());
    two_moving_frames();
    EXPECT_EQ(stat("flips"), 4);
    const long long generated = stat("generated");
    EXPECT_GE(generated, 1);
    // Every generated picture went through the passes, none fell back to the plain picture.
    EXPECT_EQ(stat("reprojected"), generated);
    EXPECT_EQ(stat("reproject_fallback"), 0);
    EXPECT_GT(stat("rp_zn"), 0) << "the identity buffer was drawn from the list";
    EXPECT_EQ(stat("real"), 1);
    EXPECT_EQ(swaps(), uint64_t(4 + generated));
    // Nothing is placed by a camera (no 3D samples): the warped picture is the kept one, with
    // the newer triangle at x 80 and the backdrop where the older one was.
    uint8_t inside[4] = {}, backdrop[4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_fg_targets.fbo);
    glReadPixels(130, 256 + 80, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside);
    glReadPixels(60, 256 + 80, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, backdrop);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_GT(inside[1], 200);
    EXPECT_LT(backdrop[1], 40);
}

TEST_F(FramegenCycleTest, ReprojectionWithoutItsProgramsEndsTheCycleAndRedraws)
{
    ScopedEnv force("PSX_FRAME_GEN_FORCE", "1");
    framegen_reproject_refuse_programs_for_tests(true);
    run_threaded(1);
    two_moving_frames();
    // The first generated picture found no programs: the method is redraw from then on, the
    // recording restarted, and the cycle ended with its kept picture and nothing generated.
    EXPECT_EQ(framegen_method(), 0);
    EXPECT_EQ(stat("reproject_fallback"), 1);
    EXPECT_EQ(stat("reprojected"), 0);
    EXPECT_EQ(stat("generated"), 0);
    EXPECT_EQ(stat("real"), 1);
    EXPECT_EQ(stat("flushed"), 1);
    EXPECT_EQ(swaps(), 4u);
    // Redraw takes over once two lists were recorded again: the restarted recording forgot the
    // display buffers too, so the first frame after it only makes its buffer known again.
    glrt_frame_boundary();
    frame(0, 40);
    frame(256, 80);
    frame(0, 120);
    EXPECT_EQ(text_stat("noplan_why"), "older list invalid");
    frame(256, 160);
    EXPECT_EQ(text_stat("noplan_why"), "");
    glrt_acquire_direct("framegen cycle test");
    const long long generated = stat("generated");
    EXPECT_GE(generated, 1);
    EXPECT_EQ(stat("reprojected"), 0);
    EXPECT_EQ(stat("reproject_fallback"), 1) << "the redraw method does not try the passes";
    EXPECT_EQ(stat("flips"), 8);
    EXPECT_EQ(swaps(), uint64_t(8 + generated));
}

namespace {

// A gate the render thread stops at: the frame-generation switch is asked at every record it
// replays, so a switch that waits there (on the render thread, once armed) holds the thread
// while the test queues frames behind it. It answers "off".
struct RenderGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool armed = false, open = false;
};
RenderGate g_gate;

bool gated_switch_off()
{
    if (!glrt_on_render_thread()) return false;
    std::unique_lock<std::mutex> lock(g_gate.mutex);
    if (g_gate.armed) {
        g_gate.armed = false;
        g_gate.opened.wait(lock, [] { return g_gate.open; });
    }
    return false;
}

void open_gate()
{
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    g_gate.armed = false;
    g_gate.open = true;
    g_gate.opened.notify_all();
}

} // namespace

TEST_F(FramegenCycleTest, PresentsTwoFramesBehindAreDroppedButNeverTwoInARow)
{
    run_threaded(0, 6);
    static const FramegenNeighbours gated = {gated_switch_off, nullptr, nullptr, nullptr};
    static const FramegenNeighbours services = {framegen_enabled, framegen_method, framegen_pace_skip, nullptr};
    {
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        g_gate.armed = true;
        g_gate.open = false;
    }
    framegen_set_neighbours(&gated);
    const uint64_t stale = glrt_presents_stale(), recorded = glrt_presents_recorded();
    // Six frames, each of a colour of its own, queue up behind the first record of the first
    // one (the ring takes six).
    for (int32_t i = 0; i < 6; ++i) {
        const int32_t y = (i & 1) * 256;
        front_->set_draw_area(0, y, k_w - 1, y + k_h - 1);
        front_->set_draw_offset(0, y);
        front_->fill(0, y, k_w, k_h, uint16_t(0x0421 * (i + 1)));
        present_oversize(0, y, k_w, k_h, 0, 1);
        glrt_frame_boundary();
    }
    open_gate();
    glrt_wait_drained();
    glrt_acquire_direct("framegen cycle test");
    framegen_set_neighbours(&services);
    // Frames behind at each present: 5 (dropped), 4 (shown: the previous one was dropped), 3
    // (dropped), 2 (shown), 1 and 0 (shown).
    EXPECT_EQ(glrt_presents_recorded() - recorded, 6u);
    EXPECT_EQ(glrt_presents_stale() - stale, 2u);
    EXPECT_EQ(swaps(), 4u);
}
