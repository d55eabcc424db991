// The render thread's pieces inside the OpenGL renderer that need no GL context: the frame
// timer's busy time, the statistics text before the mode ever started, and the mode switch
// refusing without a pipeline.
#include <gtest/gtest.h>

#include <string>

#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

namespace {

TEST(RenderThreadTimer, BusyTimeNeverWrapsBelowZero)
{
    struct Case {
        uint64_t wall, idle, swap, excluded, busy;
    } cases[] = {
        {10000, 2000, 1000, 500, 6500},
        {10000, 6000, 3000, 1000, 0},  // exactly used up
        {10000, 9000, 3000, 0, 0},     // idle and swaps exceed the wall time: 0, not a wrap
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(glrt_frame_busy_ns(c.wall, c.idle, c.swap, c.excluded), c.busy);
}

TEST(RenderThreadStatsJson, BeforeTheModeStartedAllIsZero)
{
    char text[2048];
    const int n = render_thread_stats_json(text, int(sizeof text));
    ASSERT_GT(n, 0);
    ASSERT_LT(n, int(sizeof text));
    const std::string s(text);
    EXPECT_EQ(s.rfind("\"active\":0,\"held\":0,", 0), 0u) << s;
    EXPECT_NE(s.find("\"records\":0,\"bytes\":0,\"frames_produced\":0,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"backpressure_ms\":0.000,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"recent_acquires\":[],\"present_thread\":{\"active\":0,\"slots\":0,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"swap_ms_avg\":0.000,"), std::string::npos) << s;
    EXPECT_EQ(s.back(), '}');
    // A short buffer still reports the whole length; the text stops at the buffer's end.
    char small[16];
    EXPECT_EQ(render_thread_stats_json(small, int(sizeof small)), n);
    EXPECT_EQ(std::string(small), s.substr(0, sizeof small - 1));
}

TEST(RenderThreadMode, RefusedWithoutAPipeline)
{
    EXPECT_EQ(glrt_enable(2), 0);
    EXPECT_FALSE(glrt_enabled());
    glrt_frame_boundary();  // nothing to do while the mode is off
    glrt_acquire_direct("test");
    EXPECT_EQ(glrt_context_held(), 0);
    glrt_disable();
    EXPECT_FALSE(glrt_enabled());
}

} // namespace
