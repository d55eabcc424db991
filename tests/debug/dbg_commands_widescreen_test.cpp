// The widescreen and display commands through the command table, in-process: the range checks
// and their errors, the settings they report back, and the NCLIP counters shown before a reset.
#include <gtest/gtest.h>

#include <string>

#include "geometry/gte.h"
#include "json_check.h"
#include "test_util.h"

namespace {

std::string run(const std::string& line) { return run_debug_request(line); }

bool has(const std::string& reply, const std::string& text) { return reply.find(text) != std::string::npos; }

TEST(DebugWidescreenCommands, RangeChecksAndReplies)
{
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {"{\"cmd\":\"ws_aspect\",\"num\":4,\"den\":3}", "{\"id\":0,\"ok\":true,\"num\":4,\"den\":3}\n"},
        {"{\"cmd\":\"ws_aspect\",\"num\":16}", "{\"id\":0,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}\n"},
        {"{\"cmd\":\"ws_aspect\",\"num\":16,\"den\":\"x\"}",
         "{\"id\":0,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}\n"},
        {"{\"cmd\":\"display_aspect\",\"num\":3,\"den\":4}",
         "{\"id\":0,\"ok\":false,\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\"}\n"},
        {"{\"cmd\":\"display_aspect\",\"num\":100,\"den\":9}",
         "{\"id\":0,\"ok\":false,\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\"}\n"},
        {"{\"cmd\":\"window_size\",\"w\":640,\"h\":480}",
         "{\"id\":0,\"ok\":false,\"error\":\"need a window and 64<=w,h<=16384\"}\n"},
        {"{\"cmd\":\"debug_key\",\"key\":5}", "{\"id\":0,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n"},
        {"{\"cmd\":\"debug_key\",\"key\":111}", "{\"id\":0,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n"},
        {"{\"cmd\":\"debug_key\",\"key\":42}", "{\"id\":0,\"ok\":false,\"state\":\"\"}\n"},
        {"{\"cmd\":\"debug_key\"}", "{\"id\":0,\"ok\":false,\"state\":\"\"}\n"},
        {"{\"cmd\":\"scanline\",\"on\":1,\"pct\":40}", "{\"id\":0,\"ok\":true,\"scanlines\":1,\"strength_pct\":40}\n"},
        {"{\"cmd\":\"scanline\",\"pct\":150}", "{\"id\":0,\"ok\":true,\"scanlines\":1,\"strength_pct\":40}\n"},
        {"{\"cmd\":\"scanline\",\"on\":-1,\"pct\":75}", "{\"id\":0,\"ok\":true,\"scanlines\":1,\"strength_pct\":75}\n"},
        {"{\"cmd\":\"scanline\",\"on\":0}", "{\"id\":0,\"ok\":true,\"scanlines\":0,\"strength_pct\":75}\n"},
        {"{\"cmd\":\"ws_dome\",\"on\":0,\"num\":4,\"den\":3}", "{\"id\":0,\"ok\":true,\"on\":0,\"num\":4,\"den\":3}\n"},
        {"{\"cmd\":\"ws_dome\"}", "{\"id\":0,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n"},
        {"{\"cmd\":\"ws_census\",\"action\":\"onn\"}",
         "{\"id\":0,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n"},
        {"{\"cmd\":\"ws_census\",\"start\":3}", "{\"id\":0,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    run("{\"cmd\":\"ws_dome\",\"on\":0}");
    run("{\"cmd\":\"ws_aspect\",\"num\":4,\"den\":3}");
}

TEST(DebugWidescreenCommands, SettingsReportedBack)
{
    const std::string far = run("{\"cmd\":\"ws_far_threshold\",\"t\":1234}");
    EXPECT_TRUE(has(far, "\"threshold\":1234,\"sz_min\":0,")) << far;
    EXPECT_TRUE(has(run("ws_far_threshold"), "\"threshold\":1234,")) << "without t only reports";
    const std::string nw = run("ws_nw");
    EXPECT_TRUE(json_valid(nw)) << nw;
    EXPECT_TRUE(has(nw, "\"projection_vertices\":")) << nw;
    const std::string probe = run("{\"cmd\":\"ws_dome_probe\",\"on\":1,\"thr\":100}");
    EXPECT_TRUE(json_valid(probe)) << probe;
    EXPECT_TRUE(has(probe, "\"n\":0,\"funcs\":[]}")) << "arming clears the table: " << probe;
    run("{\"cmd\":\"ws_dome_probe\",\"on\":0}");
    const std::string census = run("{\"cmd\":\"ws_census\",\"action\":\"off\"}");
    EXPECT_TRUE(has(census, "{\"id\":0,\"ok\":true,\"on\":0,\"seq\":")) << census;
}

TEST(DebugWidescreenCommands, NclipCountersShowTheStateBeforeTheChange)
{
    gte_nclip_stats_reset();
    gte_set_nclip_exact(false);
    const std::string first = run("{\"cmd\":\"nclip_stats\",\"exact\":1,\"reset\":1}");
    EXPECT_TRUE(json_valid(first)) << first;
    EXPECT_TRUE(has(first, "\"exact\":0,\"hits\":0,\"fallbacks\":0,\"disagreements\":0,\"funcs\":[],\"sites\":[]}")) << first;
    EXPECT_TRUE(gte_nclip_exact());
    EXPECT_TRUE(has(run("{\"cmd\":\"nclip_stats\",\"exact\":0}"), "\"exact\":1,"));
    EXPECT_FALSE(gte_nclip_exact());
}

} // namespace
