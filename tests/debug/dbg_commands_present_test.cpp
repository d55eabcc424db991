// The presentation-ring, render-thread and frame-timing commands through the command table,
// in-process: replies and listings agree with the rings the test fills, and the errors are
// the protocol's.
#include <gtest/gtest.h>

#include <string>

#include "diag/diag_rings.h"
#include "fake_machine.h"
#include "json_check.h"
#include "test_util.h"

namespace {

std::string run(const std::string& line) { return run_debug_request(line); }

TEST(DebugPresentCommands, RepliesAndErrors)
{
    struct Case {
        const char* request;
        const char* text;
    } cases[] = {
        {"{\"cmd\":\"capture_mark\"}", "\"frozen\":0,"},
        {"{\"cmd\":\"capture_mark\",\"op\":\"release\"}", "\"display_ring\":["},
        {"{\"cmd\":\"capture_mark\",\"op\":\"marks\"}", "\"ok\":false,\"error\":\"op must be status|mark|release\"}"},
        {"present_image_ring_stats", "\"capacity\":600,\"height\":120}"},
        {"render_thread", "\"active\":0,"},
        {"frame_gen", "{\"id\":0,\"ok\":true,\"enabled\":0,\"active\":0,\"forced\":0,\"generated\":0,"},
        {"frame_gen", "\"ceiling\":15,"},
        {"frame_gen", "\"np\":[0,0,0,0],\"end_ahead\":0,\"end_bp\":0,\"end_phase\":0}\n"},
        {"{\"cmd\":\"present_image_ring_get\",\"path\":\"a.png\"}", "\"error\":\"need frame or sequence and path\""},
        {"{\"cmd\":\"present_image_ring_get\",\"frame\":3}", "\"error\":\"need frame or sequence and path\""},
        {"{\"cmd\":\"gl_coh_ring\",\"n\":0}", "\"events\":["},
        {"{\"cmd\":\"gl_present_ring\"}", "\"total\":0,\"now_ms\":"},
        {"{\"cmd\":\"present_ring\",\"n\":5}", "\"events\":["},
        {"frame_perf", "\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames yet)\""},
        {"gl_interp", "\"history\":0,\"host_hz\":0.000,\"target_hz\":0.000,\"swaps\":0,\"source\":\"vblank\","},
        {"{\"cmd\":\"gpu_timeline\",\"from\":9,\"to\":3}", "\"ok\":false,\"error\":\"to < from\"}"},
    };
    for (const Case& c : cases) {
        const std::string reply = run(c.request);
        EXPECT_TRUE(json_valid(reply)) << c.request << ": " << reply;
        EXPECT_TRUE(has(reply, c.text)) << c.request << ": " << reply;
    }
}

TEST(DebugPresentCommands, GpuTimelineListsTheFramesAskedFor)
{
    FakeMachineScope machine;
    const uint64_t base = gpu_timeline_total();
    for (uint32_t f = 100; f < 110; ++f) {
        g_fake.frame = f;
        gpu_timeline_record(k_gtl_vblank, f, 0);
        gpu_timeline_record(k_gtl_present, f, 1);
    }
    // By default the last eight frames up to the newest event's.
    const std::string last = run("gpu_timeline");
    EXPECT_TRUE(json_valid(last)) << last;
    EXPECT_EQ(count_of(last, "\"vblank\""), 8) << last;
    EXPECT_TRUE(has(last, "\"total\":" + std::to_string(base + 20) + ",")) << last;
    EXPECT_TRUE(has(last, ",109],\"events\":[")) << last;
    EXPECT_TRUE(has(last, "],\"truncated\":false}")) << last;
    const std::string two = run("{\"cmd\":\"gpu_timeline\",\"from\":104,\"to\":105}");
    EXPECT_EQ(count_of(two, "\"present\""), 2) << two;
    EXPECT_TRUE(has(two, ",104,\"vblank\",104,0]")) << two;
}

} // namespace
