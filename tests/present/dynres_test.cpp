// The dynamic-resolution services without an OpenGL pipeline: the switch answers the request,
// no level can be applied, the status and counters read as nothing, and the render-thread
// governor's notices reach the on-screen overlay.
#include <gtest/gtest.h>

#include <string>

#include "input/osd.h"
#include "present/dynres.h"
#include "render_gl/render_gl.h"

TEST(DynresServices, WithoutOpenGlTheScaleIsFixed)
{
    ASSERT_FALSE(gl_pipeline_active());
    dynres_reset();
    const struct {
        int on, want;
    } requests[] = {{1, 1}, {7, 1}, {0, 0}, {-1, 1}};
    for (const auto& r : requests) {
        EXPECT_EQ(set_dynamic_resolution(r.on), r.want);
        EXPECT_EQ(dynres_ceiling(), 0);
    }
    for (int level : {1, 2, 8, 0, 40}) EXPECT_FALSE(dynres_set_level(level));
    dynres_set_render_thread_mode(1);
    DynresStatus s;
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
    EXPECT_EQ(ns + frames + dropped, 0u);
    dynres_read_gpu_counters(nullptr, nullptr, nullptr);
    dynres_reset();
}

TEST(DynresServices, NoticesReachTheOverlay)
{
    const struct {
        int kind;
        double seconds;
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
        const uint32_t before = osd_last_toast()->count;
        testing::internal::CaptureStderr();
        dynres_post_notice(c.kind, c.seconds);
        testing::internal::GetCapturedStderr();
        const OsdToastInfo* t = osd_last_toast();
        if (!c.want_text) {
            EXPECT_EQ(t->count, before);
            continue;
        }
        EXPECT_EQ(t->count, before + 1);
        EXPECT_STREQ(t->text, c.want_text);
        EXPECT_EQ(t->ms, c.want_ms);
    }
}
