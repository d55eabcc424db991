// The render-pass, stereo and OpenXR commands through the command table, in-process: without
// a renderer (so without a render-pass backend) or an OpenXR runtime every report is the
// empty one with passes unavailable (1), the switches and dump requests check their fields,
// and OpenXR refuses an enable.
#include <gtest/gtest.h>

#include <string>

#include "json_check.h"
#include "test_util.h"

namespace {

std::string run(const std::string& line) { return run_debug_request(line); }

TEST(DebugRenderPassCommands, ReportsAreValidAndEmpty)
{
    struct Case {
        const char* request;
        const char* text;
    } cases[] = {
        {"render_pass_stats", "\"status\":1,"},
        {"render_pass_stats", "\"local_status\":4,\"admission\":{\"plans\":0,"},
        {"render_pass_stats", "\"last_failure\":null,\"last_abort_detail\":\"\",\"span_fail\":{\"reason\":"},
        {"render_pass_stats", "\"dropped\":{\"spu\":"},
        // Written piecewise: one line per eye.
        {"openxr_views", "\"eyes\":[\n{\"eye\":0,"},
        {"openxr_views", "\n,{\"eye\":1,\"position_m\":[0.000000,0.000000,0.000000],"},
        {"openxr_input", "\"active\":[0,0],\"stick\":[[0.000000,0.000000],[0.000000,0.000000]],"},
        {"openxr_input", "\"p1_source\":0}"},
        {"openxr_hands", "\"age_ms\":4294967295,\"origin_position_m\":[0.000000000,"},
        {"openxr_hands", "\"pose\":[[{\"active\":0,"},
        {"stereo_stats", "\"status\":1,\"last_pair_id\":0,"},
        {"stereo_stats", "\"eye_hashes\":[\"0000000000000000\",\"0000000000000000\"],"},
        {"stereo_stats", "\"captures\":[]}"},
    };
    for (const Case& c : cases) {
        const std::string reply = run(c.request);
        std::string where;
        EXPECT_TRUE(json_valid(reply, &where)) << c.request << ": " << where << "\n" << reply;
        EXPECT_EQ(reply.compare(0, 18, "{\"id\":0,\"ok\":true,"), 0) << reply;
        EXPECT_TRUE(has(reply, c.text)) << c.request << ": " << reply;
    }
}

TEST(DebugRenderPassCommands, OpenXrRefusesAnEnableAndMarksItsStage)
{
    DebugOptIn opt_in;  // these requests change settings or write files
    const std::string before = run("openxr_stats");
    EXPECT_TRUE(json_valid(before)) << before;
    EXPECT_TRUE(has(before, "\"stage\":\"off\",\"runtime\":\"\",\"last_failure\":\"\",")) << before;
    EXPECT_EQ(run("{\"cmd\":\"openxr_control\",\"recenter\":1}"), before) << "recenter alone only reports";
    EXPECT_EQ(run("{\"cmd\":\"openxr_control\",\"enable\":1,\"id\":3}"),
              "{\"id\":3,\"ok\":false,\"error\":\"OpenXR enable refused (not compiled or rendering)\"}\n");
    const std::string off = run("{\"cmd\":\"openxr_control\",\"enable\":0}");
    EXPECT_TRUE(has(off, "\"stage\":\"not_compiled\",")) << off;
    EXPECT_TRUE(has(run("openxr_stats"), "\"stage\":\"not_compiled\","));
}

TEST(DebugRenderPassCommands, DumpsAndRefusalCheckTheirFields)
{
    DebugOptIn opt_in;  // these requests change settings or write files
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {"{\"cmd\":\"stereo_dump\",\"count\":500}", "{\"id\":0,\"ok\":false,\"error\":\"missing path\"}\n"},
        {"{\"cmd\":\"stereo_dump\",\"path\":\"pairs\",\"count\":0}",
         "{\"id\":0,\"ok\":false,\"error\":\"count must be 1..100\"}\n"},
        {"{\"cmd\":\"stereo_dump\",\"path\":\"pairs\",\"count\":101}",
         "{\"id\":0,\"ok\":false,\"error\":\"count must be 1..100\"}\n"},
        {"{\"cmd\":\"render_pass_dump\"}", "{\"id\":0,\"ok\":false,\"error\":\"missing path\"}\n"},
        {"{\"cmd\":\"render_pass_refuse\"}", "{\"id\":0,\"ok\":true,\"on\":1,\"status\":1}\n"},
        {"{\"cmd\":\"render_pass_refuse\",\"on\":7}", "{\"id\":0,\"ok\":true,\"on\":1,\"status\":1}\n"},
        {"{\"cmd\":\"render_pass_refuse\",\"on\":0}", "{\"id\":0,\"ok\":true,\"on\":0,\"status\":1}\n"},
        {"synth_recurse", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    // A path outside the run's output folder is refused before anything is armed.
    EXPECT_TRUE(has(run("{\"cmd\":\"render_pass_dump\",\"path\":\"../passes\",\"count\":2}"), "\"ok\":false"));
}

} // namespace
