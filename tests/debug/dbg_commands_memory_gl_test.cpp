// The frame, register and memory commands and the OpenGL renderer's option commands through
// the command table, in-process: the replies' members, the clamps, the errors, and figures
// that agree with what the test put in place (registers, recorder entries, fingerprints).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "cdrom/resident_report.h"
#include "core/cpu_context.h"
#include "debug/server/dbg_frames.h"
#include "diag/trace.h"
#include "fake_machine.h"
#include "gpu/ws_draw.h"
#include "json_check.h"
#include "render_gl/render_gl.h"
#include "test_util.h"

namespace {

std::string run(const std::string& line) { return run_debug_request(line); }

std::string error_of(const std::string& reply)
{
    const std::string open = "\"ok\":false,\"error\":\"";
    const size_t at = reply.find(open);
    if (at == std::string::npos) return "<none>";
    return reply.substr(at + open.size(), reply.find('"', at + open.size()) - at - open.size());
}

TEST(DebugMemoryCommands, FrameAndRegisters)
{
    host_frame_count = 1234;
    EXPECT_EQ(run("{\"cmd\":\"frame\",\"id\":5}"), "{\"id\":5,\"ok\":true,\"frame\":1234}\n");

    // The traced context is a process-wide pointer. It is saved here because the test points it
    // first at nothing and then at a local variable.
    CpuContext* saved = trace_cpu_context();
    trace_set_cpu_context(nullptr);
    EXPECT_EQ(error_of(run("get_registers")), "no cpu");
    CpuContext ctx{};
    // Every register gets a value of its own, so a swapped or shifted entry would show: register 2
    // holds 0x2000 and register 31 holds 0x1F000. Register 0 is left at zero by starting from 1.
    for (int i = 1; i < 32; ++i) ctx.gpr[i] = 0x1000u * uint32_t(i);
    ctx.hi = 0xAAAA;
    ctx.lo = 0xBBBB;
    ctx.pc = 0x80012340;
    ctx.cop0[k_cop0_sr] = 0x40000401;
    ctx.cop0[k_cop0_epc] = 0x80099990;
    trace_set_cpu_context(&ctx);
    const std::string regs = run("get_registers");
    EXPECT_TRUE(json_valid(regs)) << regs;
    EXPECT_TRUE(has(regs, "\"frame\":1234,\"gpr\":[\"0x00000000\",\"0x00001000\",\"0x00002000\",")) << regs;
    EXPECT_TRUE(has(regs, "\"0x0001F000\"],\"hi\":\"0x0000AAAA\",\"lo\":\"0x0000BBBB\",\"cop0_sr\":\"0x40000401\","
                          "\"cop0_cause\":\"0x00000000\",\"cop0_epc\":\"0x80099990\","))
        << regs;
    EXPECT_TRUE(has(regs, "\"pc\":\"0x80012340\"}\n")) << regs;
    // Must come before ctx goes out of scope, or the trace code would keep a dangling pointer.
    trace_set_cpu_context(saved);
    host_frame_count = 0;
}

TEST(DebugMemoryCommands, RecorderArmsForOneFrameAndListsByKind)
{
    FakeMachineScope machine;
    // The host's frame counter and the fake machine's are set to the same number, the one that the
    // recorder is armed for below.
    host_frame_count = 100;
    g_fake.frame = 100;
    // Any negative frame tried here is reported as -1, the value that also disarms the recorder at
    // the end of the test.
    EXPECT_EQ(member(run("{\"cmd\":\"record_frame\",\"frame\":-5}"), "armed_frame"), -1);
    const std::string armed = run("{\"cmd\":\"record_frame\",\"frame\":100}");
    EXPECT_EQ(armed, "{\"id\":0,\"ok\":true,\"armed_frame\":100,\"cur_frame\":100}\n");
    // Five reads at 0x1000 to 0x1010, with values 0xC0DE0000 to 0xC0DE0004 at cycles 10 to 14, so
    // each entry can be told apart by any of its figures.
    for (uint32_t i = 0; i < 5; ++i) {
        g_fake.cycle = 10 + i;
        trace_record_ram_read(0x1000 + 4 * i, 0xC0DE0000 + i);
    }
    // The reads are listed under kind 4, so offset 3 leaves entries 3 and 4, while kind 2 lists
    // nothing although total stays 5. A count of 0 is raised to 1, which the closing cycle 10 of
    // the first entry shows. A negative offset becomes 0, and an offset past the end gives an
    // empty list.
    struct Case {
        const char* request;
        int listed;
        const char* text;
    } cases[] = {
        {"{\"cmd\":\"record_frame_dump\"}", 5, "{\"i\":0,\"kind\":\"ramr\",\"addr\":\"0x00001000\",\"val\":\"0xC0DE0000\""},
        {"{\"cmd\":\"record_frame_dump\",\"kind\":4,\"offset\":3}", 2, "{\"i\":3,\"kind\":\"ramr\",\"addr\":\"0x0000100C\""},
        {"{\"cmd\":\"record_frame_dump\",\"kind\":2}", 0, "\"total\":5,\"overflow\":0,\"offset\":0,\"entries\":[]}"},
        {"{\"cmd\":\"record_frame_dump\",\"count\":0}", 1, "\"cyc\":10}]}"},
        {"{\"cmd\":\"record_frame_dump\",\"offset\":-3,\"count\":2}", 2, "\"offset\":0,"},
        {"{\"cmd\":\"record_frame_dump\",\"offset\":9}", 0, "\"entries\":[]}"},
        {"{\"cmd\":\"record_reads_dump\"}", 0, "\"frame\":100,\"total\":5,\"offset\":0,\"entries\":[]}"},
    };
    for (const Case& c : cases) {
        const std::string reply = run(c.request);
        EXPECT_TRUE(json_valid(reply)) << c.request << ": " << reply;
        EXPECT_EQ(count_of(reply, "{\"i\":"), c.listed) << c.request << ": " << reply;
        EXPECT_TRUE(has(reply, c.text)) << c.request << ": " << reply;
        // These replies end in two newlines, where short ones such as that of the frame command
        // end in one.
        EXPECT_EQ(reply.substr(reply.size() - 3), "}\n\n") << c.request;
    }
    // Without this the recorder would stay armed for frame 100 in the tests that follow.
    run("{\"cmd\":\"record_frame\",\"frame\":-1}");
    host_frame_count = 0;
}

TEST(DebugMemoryCommands, FingerprintsOldestFirstWithinTheFrameBounds)
{
    // The whole ring descriptor is copied, since the test replaces its storage pointer as well as
    // its counters.
    DbgFingerprints saved = dbg_fingerprints;
    // The storage has the full slot count because the ring code may address any slot up to it,
    // even though five are filled here.
    std::vector<DbgFingerprintRecord> records(k_fingerprint_slots);
    dbg_fingerprints.records = records.data();
    dbg_fingerprints.total = 0;
    dbg_fingerprints.index = 0;
    EXPECT_EQ(run("{\"cmd\":\"frame_fingerprint\"}"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n\n");
    // Fills the ring by hand: index and total advance together, giving frames 10 to 14 in slots 0
    // to 4. Frame 10 gets wr 0xABCDEF0A and cycle 10000, the figures looked for below.
    for (uint32_t f = 10; f < 15; ++f) {
        DbgFingerprintRecord& r = records[dbg_fingerprints.index++];
        r = DbgFingerprintRecord{};
        r.frame = f;
        r.fp.wr = 0xABCDEF00 + f;
        r.cycle = 1000 * f;
        dbg_fingerprints.total++;
    }
    // Both frame bounds are inclusive: 11 to 12 lists two records, and 12 with no upper bound
    // lists 12, 13 and 14. An upper bound of -1 sets no limit. The count takes records from the
    // oldest end, so a count of 2 starts at frame 10, unlike resident_events, which keeps the
    // newest. A count of 0 is raised to 1.
    struct Case {
        const char* request;
        int listed;
        const char* first;
    } cases[] = {
        {"{\"cmd\":\"frame_fingerprint\"}", 5, "{\"frame\":10,\"wr\":\"0x00000000abcdef0a\""},
        {"{\"cmd\":\"frame_fingerprint\",\"frame_lo\":12}", 3, "{\"frame\":12,"},
        {"{\"cmd\":\"frame_fingerprint\",\"frame_lo\":11,\"frame_hi\":12}", 2, "{\"frame\":11,"},
        {"{\"cmd\":\"frame_fingerprint\",\"count\":2,\"frame_hi\":-1}", 2, "{\"frame\":10,"},
        {"{\"cmd\":\"frame_fingerprint\",\"count\":0}", 1, "\"cyc\":10000}]}"},
    };
    for (const Case& c : cases) {
        const std::string reply = run(c.request);
        EXPECT_TRUE(json_valid(reply)) << reply;
        EXPECT_EQ(count_of(reply, "{\"frame\":"), c.listed) << c.request << ": " << reply;
        EXPECT_TRUE(has(reply, c.first)) << c.request << ": " << reply;
        // Both totals describe the ring, so they stay at 5 however few records the bounds let
        // through.
        EXPECT_TRUE(has(reply, "\"total\":5,\"available\":5,")) << reply;
    }
    // Cleared first, so that the 1 read afterwards can only come from the request.
    dbg_fingerprints.reset_requested = 0;
    EXPECT_EQ(run("{\"cmd\":\"frame_fingerprint\",\"reset_on_load\":1,\"id\":2}"), "{\"id\":2,\"ok\":true,\"armed\":1}\n");
    EXPECT_EQ(dbg_fingerprints.reset_requested, 1);
    // Puts the original storage pointer back before the local vector is destroyed.
    dbg_fingerprints = saved;
}

TEST(DebugMemoryCommands, GpuStateAnswersItsMembers)
{
    const std::string state = run("gpu_state");
    std::string where;
    EXPECT_TRUE(json_valid(state, &where)) << where << "\n" << state;
    const long long depth = member(state, "depth");
    EXPECT_TRUE(depth == 15 || depth == 24) << state;
    // The colour depth is reported twice, as a number and as a flag, and the two must agree.
    EXPECT_EQ(depth == 24, member(state, "depth24") == 1);
    // Just the opening of each member is looked for, because the values depend on the GPU state at
    // this point.
    for (const char* key : {"\"h_display\":[", "\"draw_area\":[", "\"vertical_split\":{\"active\":",
                            "\"ws\":{\"configured\":", "\"auto_ui\":{", "\"aspect_cone\":{", "\"queue_highwater\":[",
                            "\"terrain_angle\":{", "\"backdrop\":{\"veto\":"})
        EXPECT_TRUE(has(state, key)) << key << ": " << state;
}

// The backdrop members are the coverage grid's last analysis: two frames in a row of a
// backdrop that covers the display but not its left margin (short twice: the veto holds).
TEST(DebugMemoryCommands, GpuStateReportsTheBackdropCoverage)
{
    gpu_coverage_clear_summary();
    // The frames are consecutive, so the second short analysis directly follows the first; both
    // are counted in short_frames, and the last one is frame 41.
    for (int64_t frame : {40, 41}) {
        gpu_coverage_start(frame, 320, 240, 40);
        // With a 320 wide display and a margin of 40 on either side, a span of 0 to 360 fills the
        // display and the right margin but nothing from -40 to 0. That gives 100 percent for the
        // centre and the right, and 0 for the left.
        gpu_coverage_mark(0, 0, 360, 240);
        gpu_coverage_analyse();
    }
    const std::string state = run("gpu_state");
    EXPECT_TRUE(json_valid(state)) << state;
    EXPECT_TRUE(has(state, "\"backdrop\":{\"veto\":1,\"eval_frame\":41,\"rects\":1,\"full\":1,\"short\":1,"
                           "\"x\":[0,360],\"reveal\":40,\"canon_pct\":100,\"left_pct\":0,\"right_pct\":100,"
                           "\"last_short\":41,\"evaluations\":2,\"short_frames\":2}}}"))
        << state;
    gpu_coverage_clear_summary();
    EXPECT_TRUE(has(run("gpu_state"), "\"evaluations\":0,\"short_frames\":0}"));
}

// The options are the renderer's settings: they are kept without a GL context, and each reply
// reports the value in force after the call.
TEST(DebugGlCommands, OptionsMapOutOfRangeValuesAndReportTheValueInForce)
{
    DebugOptIn opt_in;  // these requests change settings or write files
    // The rows below build on each other's settings, so they need a known start.
    gl_renderer_options_reset();
    // Order matters, since a value left out or negative keeps what an earlier row set: post_aa
    // with -1 still reports mode 1. A mode above the range turns to 0 (post_aa 3, dithering 7,
    // gl_ws_ablate 4), whereas aniso is clamped to 1 to 16. A bloom request without arguments
    // reads the settings back.
    struct Case {
        const char* request;
        const char* reply;  // after "{"id":0,"ok":true,"
    } cases[] = {
        {"{\"cmd\":\"post_aa\",\"mode\":2}", "\"mode\":2,\"passes\":0,\"gpu_us\":0.0}"},
        {"{\"cmd\":\"post_aa\",\"mode\":3}", "\"mode\":0,"},
        {"{\"cmd\":\"post_aa\",\"mode\":1}", "\"mode\":1,"},
        {"{\"cmd\":\"post_aa\",\"mode\":-1}", "\"mode\":1,"},
        {"{\"cmd\":\"post_aa\"}", "\"mode\":1,"},
        {"{\"cmd\":\"fmv_chroma\",\"on\":5}", "\"on\":1,\"frames\":0}"},
        {"{\"cmd\":\"fmv_chroma\",\"on\":0}", "\"on\":0,"},
        {"{\"cmd\":\"texture_lod\",\"mode\":1,\"aniso\":4}", "\"mode\":1,\"aniso\":4}"},
        {"{\"cmd\":\"texture_lod\",\"aniso\":32}", "\"mode\":1,\"aniso\":16}"},
        {"{\"cmd\":\"texture_lod\",\"mode\":0}", "\"mode\":0,\"aniso\":16}"},
        {"{\"cmd\":\"texture_lod\",\"aniso\":0}", "\"mode\":0,\"aniso\":1}"},
        {"{\"cmd\":\"accurate_blending\",\"on\":1}", "\"on\":1}"},
        {"{\"cmd\":\"accurate_blending\",\"on\":-3}", "\"on\":1}"},
        {"{\"cmd\":\"dithering\",\"mode\":2}", "\"mode\":2}"},
        {"{\"cmd\":\"dithering\",\"mode\":7}", "\"mode\":0}"},
        {"{\"cmd\":\"gl_ws_ablate\",\"mode\":3}", "\"mode\":3}"},
        {"{\"cmd\":\"gl_ws_ablate\",\"mode\":4}", "\"mode\":0}"},
        {"{\"cmd\":\"gl_wide_fast\",\"on\":1}", "\"on\":1}"},
        {"{\"cmd\":\"gl_wide_fast\",\"on\":0}", "\"on\":0}"},
        {"{\"cmd\":\"gl_texwin_batch\",\"on\":1}", "\"on\":1}"},
        {"{\"cmd\":\"gl_texwin_batch\",\"on\":0}", "\"on\":0}"},
        {"{\"cmd\":\"bloom\",\"strength\":1.5,\"threshold\":\"0.25\"}", "\"strength\":1.500,\"threshold\":0.250,\"passes\":0,"},
        {"{\"cmd\":\"bloom\",\"strength\":3}", "\"strength\":1.500,\"threshold\":0.250,"},
        {"{\"cmd\":\"bloom\"}", "\"strength\":1.500,\"threshold\":0.250,\"passes\":0,\"timed\":0,\"us_mean\":0.0,"},
    };
    for (const Case& c : cases) {
        const std::string reply = run(c.request);
        EXPECT_TRUE(json_valid(reply)) << c.request << ": " << reply;
        // The common opening {"id":0,"ok":true, is 18 characters long, and comparing it at
        // position 0 also proves that the request was accepted.
        EXPECT_EQ(reply.compare(0, 18, "{\"id\":0,\"ok\":true,"), 0) << reply;
        EXPECT_TRUE(has(reply, c.reply)) << c.request << ": " << reply;
    }
    // The options outlive the test, so later tests would otherwise start from the last rows'
    // values.
    gl_renderer_options_reset();
}

TEST(DebugGlCommands, InspectionWithoutAPipelineIsRefused)
{
    // The errors expected below hold only while no GL pipeline is running, so this precondition is
    // checked first.
    EXPECT_FALSE(gl_pipeline_active());
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {"{\"cmd\":\"gl_fbo_peek\"}", "GL pipeline inactive or rect out of range"},
        {"{\"cmd\":\"gl_fbo_peek\",\"x\":1016}", "GL pipeline inactive or rect out of range"},
        {"{\"cmd\":\"gl_vram_diff\"}", "GL pipeline inactive"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(run(c.request)), c.error) << c.request;
    // Unlike the two inspection commands, batch_sites and texture_filter answer without a
    // pipeline.
    const std::string sites = run("batch_sites");
    EXPECT_TRUE(json_valid(sites)) << sites;
    EXPECT_TRUE(has(sites, "\"tex\":[")) << sites;
    EXPECT_TRUE(has(sites, "],\"flat\":[")) << sites;
    const std::string filter = run("texture_filter");
    EXPECT_TRUE(json_valid(filter)) << filter;
    EXPECT_GE(member(filter, "mode"), 0) << filter;
}

} // namespace

namespace {

TEST(DebugResidentCommands, ReportsOfAbsentSubsystemsAndTheirErrors)
{
    // Replies are compared whole, so a new or reordered member fails here. The zero event total
    // needs a process in which no resident event has been recorded yet. A count of 0 is an error
    // for resident_events, while the frame dumps raise it to 1.
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {"{\"cmd\":\"resident_status\",\"id\":4}", "{\"id\":4,\"ok\":true,\"packs\":[]}\n"},
        {"{\"cmd\":\"resident_events\"}", "{\"id\":0,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}\n"},
        {"{\"cmd\":\"resident_events\",\"frame_hi\":-3,\"frame_lo\":-9}",
         "{\"id\":0,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}\n"},
        {"{\"cmd\":\"resident_events\",\"count\":0}", "{\"id\":0,\"ok\":false,\"error\":\"count must be positive\"}\n"},
        {"{\"cmd\":\"resident_events\",\"count\":-5}", "{\"id\":0,\"ok\":false,\"error\":\"count must be positive\"}\n"},
        {"{\"cmd\":\"netplay_status\",\"id\":2}",
         "{\"id\":2,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\",\"max_players\":0,"
         "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\",\"remote_lead\":0,\"desync\":0,"
         "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}\n"},
        {"{\"cmd\":\"mem_words\",\"count\":4}", "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    // The counts depend on what the process has done, so they are checked for presence and sign,
    // not for exact values.
    const std::string bless = run("kernel_bless");
    EXPECT_TRUE(json_valid(bless)) << bless;
    for (const char* key : {"entries", "clean", "mismatch", "native_hits", "verifies", "invalidations", "patch_ranges",
                            "patch_skips"})
        EXPECT_GE(member(bless, key), 0) << key << ": " << bless;
}

// The resident event ring: the newest events of the frames asked for, oldest first.
TEST(DebugResidentCommands, EventRingListsTheNewestMatchingEvents)
{
    const std::string before = run("resident_events");
    // The total keeps growing over the life of the process, so the check below is made relative to
    // its value at this point.
    const long long base = member(before, "total");
    // Event i is recorded in frame i with file i and block 100 + i. Odd events have an operation
    // name with a tab and quotes in it, and even ones pass null.
    for (uint32_t i = 0; i < 10; ++i) {
        host_frame_count = i;
        resident_record_event(i % 2 ? "read\t\"x\"" : nullptr, int32_t(i), 100 + i, 2048, int(i % 2));
    }
    const std::string three = run("{\"cmd\":\"resident_events\",\"count\":3}");
    EXPECT_TRUE(json_valid(three)) << three;
    EXPECT_EQ(member(three, "total"), base + 10);
    EXPECT_EQ(count_of(three, "{\"seq\":"), 3);
    // The three newest of ten are events 7, 8 and 9. Event 7 is odd, so it shows the escaped name,
    // block 107 and served 1; event 8 shows that a null name is written as "?".
    EXPECT_TRUE(has(three, "\"op\":\"read\\u0009\\\"x\\\"\",\"file\":7,\"lba\":107,\"bytes\":2048,\"served\":1}")) << three;
    EXPECT_TRUE(has(three, "\"op\":\"?\",\"file\":8,")) << three;
    // Both bounds are inclusive, so frames 2, 3 and 4 give one event each; a lower bound above the
    // upper one simply matches nothing.
    const std::string window = run("{\"cmd\":\"resident_events\",\"frame_lo\":2,\"frame_hi\":4}");
    EXPECT_EQ(count_of(window, "{\"seq\":"), 3) << window;
    EXPECT_EQ(count_of(run("{\"cmd\":\"resident_events\",\"frame_lo\":5,\"frame_hi\":4}"), "{\"seq\":"), 0);
    host_frame_count = 0;
}

TEST(DebugResidentCommands, VramPeekPadsOutsideTheImage)
{
    // The default size is 8 by 1. From x 1020 four pixels lie inside the 1024 wide image and four
    // beyond it. At four hex digits a pixel that makes 32 digits, of which the last 16 must be
    // zero padding.
    const std::string edge = run("{\"cmd\":\"vram_peek\",\"x\":1020,\"y\":5}");
    EXPECT_TRUE(json_valid(edge)) << edge;
    EXPECT_TRUE(has(edge, "\"x\":1020,\"y\":5,\"w\":8,\"h\":1,\"hex\":\"")) << edge;
    const std::string hex = edge.substr(edge.find("\"hex\":\"") + 7, 32);
    EXPECT_EQ(hex.substr(16), "0000000000000000") << edge;
    // The width is limited to 128 and a height of 0 is raised to 1, so the data is 128 * 4 = 512
    // digits long.
    const std::string big = run("{\"cmd\":\"vram_peek\",\"w\":500,\"h\":0}");
    EXPECT_TRUE(has(big, "\"w\":128,\"h\":1,")) << big;
    EXPECT_EQ(big.find("\"}\n") - big.find("\"hex\":\"") - 7, 512u) << big;
    // A negative x and a y below the last row are accepted too: the two pixels come back as eight
    // zeros instead of an error.
    const std::string below = run("{\"cmd\":\"vram_peek\",\"x\":-2,\"w\":2,\"y\":600}");
    EXPECT_TRUE(has(below, "\"hex\":\"00000000\"}")) << below;
}

} // namespace
