// The presentation-ring, render-thread and frame-timing commands through the command table,
// in-process: replies and listings agree with the rings the test fills, and the errors are
// the protocol's.
#include <gtest/gtest.h>

#include <string>

#include "debug/commands/cmd_frame_perf.h"
#include "debug/server/dbg_server_internal.h"
#include "diag/diag_rings.h"
#include "fake_machine.h"
#include "json_check.h"
#include "render_gl/gl_present_hr.h"
#include "test_util.h"

namespace {

// Requests go in either as a bare command name or as a one-line JSON object; the bare form carries
// no id and is answered with id 0.
std::string run(const std::string& line) { return run_debug_request(line); }

TEST(DebugPresentCommands, RepliesAndErrors)
{
    DebugOptIn opt_in;  // these requests change settings or write files
    struct Case {
        const char* request;
        // A fragment the reply must contain, not the whole reply, so members outside it do not
        // matter to the row.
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
        // The fragment check alone would accept a reply cut off after the fragment, so the whole
        // text is checked as JSON too.
        EXPECT_TRUE(json_valid(reply)) << c.request << ": " << reply;
        EXPECT_TRUE(has(reply, c.text)) << c.request << ": " << reply;
    }
}

// gl_interp answers with the blend state the renderer keeps.
TEST(DebugPresentCommands, InterpolationStateIsTheRenderersOwn)
{
    // The state is set directly and then read back through the command. The rate 144.0 is passed
    // once but expected twice, as host_hz and as target_hz.
    set_interpolation(1, 144.0, 0.0, 60.0, 0);
    set_interpolation_source(1);
    const std::string reply = run("gl_interp");
    EXPECT_TRUE(json_valid(reply)) << reply;
    EXPECT_TRUE(has(reply, "\"enabled\":1,\"suspended\":0,\"history\":0,\"host_hz\":144.000,\"target_hz\":144.000,"
                           "\"swaps\":0,\"source\":\"flip\","))
        << reply;
    // The state outlives the test, so source and blending are both switched back to 0, and the
    // last request confirms enabled 0.
    set_interpolation_source(0);
    set_interpolation(0, 60.0, 0.0, 60.0, 0);
    EXPECT_TRUE(has(run("gl_interp"), "\"enabled\":0,"));
}

// frame_perf's reply from the renderer's aggregates, with the derived figures.
TEST(DebugPresentCommands, FramePerfDerivesItsFigures)
{
    // The braces zero each aggregate, so a figure whose inputs are not set below comes from zeros
    // and not from leftover memory.
    FramePerfAggregate all{}, wide{}, narrow{};
    all.frames = 30;
    all.total_avg = 16.5;
    all.prims_avg = 1200;
    wide.frames = 20;
    wide.scene_gpu_avg = 4.0;
    wide.mirror_gpu_avg = 1.5;
    wide.mirror_passes_avg = 3.0;
    wide.prims_avg = 2000;
    narrow.frames = 10;
    // Nine different values, so a swapped or dropped slot would show in batch_diag.
    const uint64_t batch[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::string reply = reply_of(4, [&] { dbg_reply_frame_perf(4, all, wide, narrow, 0.25, 2, batch); });
    EXPECT_TRUE(json_valid(reply)) << reply;
    EXPECT_TRUE(has(reply, "{\"id\":4,\"ok\":true,\"samples\":30,\"wide_frames\":20,\"frames_4_3\":10,\"tex_frac\":0.250,"
                           "\"ws_ablate\":2,\"batch_diag\":[1,2,3,4,5,6,7,8,9],\"all\":{\"total_ms_avg\":16.500,"))
        << reply;
    // Time per primitive is the scene's GPU milliseconds over the primitives: 4.0 ms / 2000 =
    // 0.002 ms, printed as 2.000 us.
    EXPECT_TRUE(has(reply, "\"prims_avg\":2000,\"per_prim_us\":2.000,\"mirror_gpu_ms_avg\":1.500,"));
    // The canonical share is what the mirror passes leave of the scene: 4.0 - 1.5 = 2.5 ms. One
    // mirror pass costs 1.5 ms / 3.0 = 0.5 ms, printed as 500.000 us.
    EXPECT_TRUE(has(reply, "\"canon_gpu_ms_avg\":2.500,\"mirror_passes_avg\":3.0,\"mirror_pass_us\":500.000,"));
    // The narrow group has ten frames but prims_avg 0, so a plain division would be 0/0. JSON has
    // no NaN, hence the expected 0.000.
    EXPECT_TRUE(has(reply, "\"a4_3\":{\"n\":10,") && has(reply, "\"per_prim_us\":0.000,\"cpu_flush_ms_avg\":0.000,"));
}

TEST(DebugPresentCommands, GpuTimelineListsTheFramesAskedFor)
{
    FakeMachineScope machine;
    // Other tests in the process may already have recorded events, so the total is compared with
    // this starting value plus the 20 added here (ten frames, two events each).
    const uint64_t base = gpu_timeline_total();
    for (uint32_t f = 100; f < 110; ++f) {
        g_fake.frame = f;
        gpu_timeline_record(k_gtl_vblank, f, 0);
        gpu_timeline_record(k_gtl_present, f, 1);
    }
    // By default the last eight frames up to the newest event's.
    const std::string last = run("gpu_timeline");
    EXPECT_TRUE(json_valid(last)) << last;
    // Frames 102 to 109 are the last eight, with one vblank event apiece.
    EXPECT_EQ(count_of(last, "\"vblank\""), 8) << last;
    EXPECT_TRUE(has(last, "\"total\":" + std::to_string(base + 20) + ",")) << last;
    EXPECT_TRUE(has(last, ",109],\"events\":[")) << last;
    // Leaving out frames 100 and 101 is the default window at work and does not count as
    // truncation.
    EXPECT_TRUE(has(last, "],\"truncated\":false}")) << last;
    const std::string two = run("{\"cmd\":\"gpu_timeline\",\"from\":104,\"to\":105}");
    // Both ends of the range are included: 104 and 105 give one present event each.
    EXPECT_EQ(count_of(two, "\"present\""), 2) << two;
    // The frame stands before the event's name, and the two recorded values, here 104 and 0,
    // follow it.
    EXPECT_TRUE(has(two, ",104,\"vblank\",104,0]")) << two;
}

} // namespace
