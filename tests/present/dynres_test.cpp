// The dynamic-resolution services without an OpenGL pipeline: the switch answers the request,
// no level can be applied, the status and counters read as nothing, and the render-thread
// governor's notices reach the on-screen overlay.
#include <gtest/gtest.h>

#include <string>

#include "input/osd.h"
#include "present/dynres.h"
#include "render_gl/render_gl.h"

// Checks the dynamic-resolution calls through the values they return, the snapshots they fill in
// and the toast they post. The switch and counters outlive a single call, so the tests that change
// them start and end with dynres_reset(). The notice test resets nothing and compares the toast
// count before and after each post instead.
TEST(DynresServices, WithoutOpenGlTheScaleIsFixed)
{
    // Asserted, not expected: the zero results below hold only while no pipeline is active, so the
    // test stops here otherwise.
    ASSERT_FALSE(gl_pipeline_active());
    dynres_reset();
    const struct {
        int on, want;
    } requests[] = {{1, 1}, {7, 1}, {0, 0}, {-1, 1}};
    // Any nonzero request reads back as 1, so 7 and -1 both give 1; the ceiling stays 0 even while
    // the switch is on.
    for (const auto& r : requests) {
        EXPECT_EQ(set_dynamic_resolution(r.on), r.want);
        EXPECT_EQ(dynres_ceiling(), 0);
    }
    for (int level : {1, 2, 8, 0, 40}) EXPECT_FALSE(dynres_set_level(level));
    dynres_set_render_thread_mode(1);
    DynresStatus s;
    // Nonzero seeds show that the call really writes these fields.
    s.level = s.ceiling = s.pending = 5;
    s.steps = 9;
    dynres_get_status(&s);
    EXPECT_EQ(s.level, 0);
    EXPECT_EQ(s.ceiling, 0);
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(s.steps, 0u);
    EXPECT_EQ(s.refused, 0u);
    uint64_t timing[k_dynres_timing_count], counters[k_dynres_counter_count];
    for (auto& v : timing) v = 7;
    for (auto& v : counters) v = 7;
    dynres_get_timing(timing);
    dynres_get_frame_counters(counters);
    for (auto v : timing) EXPECT_EQ(v, 0u);
    for (auto v : counters) EXPECT_EQ(v, 0u);
    uint64_t ns = 7, frames = 7, dropped = 7;
    dynres_read_gpu_counters(&ns, &frames, &dropped);
    // One sum covers all three outputs: left untouched they would add up to 21.
    EXPECT_EQ(ns + frames + dropped, 0u);
    dynres_read_gpu_counters(nullptr, nullptr, nullptr);
    // The last request, -1, left the switch on.
    dynres_reset();
}

TEST(DynresServices, NoticesReachTheOverlay)
{
    const struct {
        int kind;
        double seconds;
        // Null means the kind is unknown and must not raise a toast.
        const char* want_text;
        uint32_t want_ms;
    } cases[] = {
        {0, 0.25, "dynres stepped down", 250},
        {1, 0.1, "dynres over budget", 100},
        {1, -3.0, "dynres over budget", 0},
        {2, 1.0, nullptr, 0},
        {-1, 1.0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The count is copied because the post may change it.
        const uint32_t before = osd_last_toast()->count;
        testing::internal::CaptureStderr();
        dynres_post_notice(c.kind, c.seconds);
        testing::internal::GetCapturedStderr();
        const OsdToastInfo* t = osd_last_toast();
        if (!c.want_text) {
            EXPECT_EQ(t->count, before);
            continue;
        }
        // Seconds become milliseconds, 0.25 giving 250, and a negative time such as -3.0 gives 0.
        EXPECT_EQ(t->count, before + 1);
        EXPECT_STREQ(t->text, c.want_text);
        EXPECT_EQ(t->ms, c.want_ms);
    }
}

// The present path's counters grow only while dynamic resolution is requested; the snapshot
// gives them in their order, and unknown counters are ignored.
TEST(DynresServices, PresentTimingCountsWhileRequested)
{
    dynres_reset();
    dynres_present_timing_add(k_dynres_counter_swap, 50);  // not requested: not counted
    set_dynamic_resolution(1);
    const struct {
        int counter;
        uint64_t amount;
    } adds[] = {{k_dynres_counter_pacer, 7},   {k_dynres_counter_pass, 11},  {k_dynres_counter_present, 13},
                {k_dynres_counter_swap, 17},   {k_dynres_counter_presents, 1}, {k_dynres_counter_swaps, 1},
                {k_dynres_counter_present, 2}, {k_dynres_counter_count, 99}, {-1, 99}};
    for (const auto& a : adds) dynres_present_timing_add(a.counter, a.amount);
    uint64_t got[k_dynres_counter_count];
    dynres_get_present_timing(got);
    // Present adds up to 13 + 2 = 15; the 50 added before the request and both 99s leave no trace.
    const uint64_t want[k_dynres_counter_count] = {7, 11, 15, 17, 1, 1};
    for (int i = 0; i < k_dynres_counter_count; ++i) EXPECT_EQ(got[i], want[i]) << i;
    // Switching off stops the counting but keeps the totals, so the 5 is dropped and presents
    // stays 1.
    set_dynamic_resolution(0);
    dynres_present_timing_add(k_dynres_counter_presents, 5);
    uint64_t frame[k_dynres_counter_count];
    dynres_get_frame_counters(frame);
    for (int i = 0; i < k_dynres_counter_count; ++i) EXPECT_EQ(frame[i], want[i]) << i;
    dynres_reset();
}
