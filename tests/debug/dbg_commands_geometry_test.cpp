// The precision-geometry, widescreen-margin, HUD-tagging, host-profile, mod-counter and
// launch-timing commands through the command table, in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "diag/diag_rings.h"
#include "geometry/pgxp.h"
#include "geometry/ws_hud.h"
#include "json_check.h"
#include "mods/mod_services.h"
#include "test_util.h"

namespace {

// A request is either a bare command name or a JSON object with arguments; the tests below use
// both forms.
std::string run(const std::string& line) { return run_debug_request(line); }

TEST(DebugGeometryCommands, EveryCommandAnswersItsMembers)
{
    // Each row is a request and a fragment that must occur somewhere in its reply, so figures that
    // vary between runs stay out of the table. The empty counters list in the mod_counters row
    // presumes that nothing in this process has called mod_counter_add yet.
    struct Case {
        const char* request;
        const char* text;
    } cases[] = {
        {"geom_correction", "\"texcorr\":{\"attempts\":"},
        {"geom_correction", "\"word\":{\"lookups\":"},
        {"pgxp", "\"depth_clear_reasons\":{\"config\":"},
        {"pgxp_tri_ring", "\"tris\":["},
        {"{\"cmd\":\"pgxp_shadow\",\"space\":\"gpr\",\"index\":2,\"count\":3}", "\"slots\":[{\"key\":\"0x00000002\","},
        {"host_profile", "\"supported\":0,\"seq\":0,\"image_base\":\"0x0\",\"samples\":0,\"unbinned\":0,\"top\":[]}"},
        {"pgxp_miss_ring", "\"entries\":["},
        {"ws_tag_stats", "\"hud\":{\"tag_calls\":"},
        {"ws_tag_stats", "\"background\":{\"tag_calls\":"},
        {"mod_counters", "\"counters\":[],\"overflow\":0}"},
        {"host_launch_timings", "\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"},
    };
    for (const Case& c : cases) {
        const std::string reply = run(c.request);
        std::string where;
        EXPECT_TRUE(json_valid(reply, &where)) << c.request << ": " << where << "\n" << reply;
        EXPECT_TRUE(has(reply, c.text)) << c.request << ": " << reply;
    }
    // Nine slots from index 30 would run to 38, but the reply stops at 33 and so holds four keys:
    // 30, 31, 32 and 33.
    EXPECT_EQ(count_of(run("{\"cmd\":\"pgxp_shadow\",\"space\":\"gpr\",\"index\":30,\"count\":9}"), "{\"key\""), 4)
        << "registers stop after r33";
}

// The counters the mods keep, in order of first use, with names made safe for the reply.
TEST(DebugGeometryCommands, ModCountersAreTheModsOwn)
{
    mod_counter_add("loads", 2);
    // The quotes, the backslash and the newline are dropped from the name rather than escaped,
    // which leaves "say hi" in the reply.
    mod_counter_add("say \"hi\"\\\n", 1);
    // A repeated name adds to its existing entry, 2 + 5 = 7, and keeps its place ahead of the name
    // first used after it.
    mod_counter_add("loads", 5);
    const std::string reply = run("{\"cmd\":\"mod_counters\",\"id\":3}");
    EXPECT_TRUE(json_valid(reply)) << reply;
    EXPECT_TRUE(has(reply, "\"counters\":[{\"name\":\"loads\",\"count\":7,\"last_frame\":")) << reply;
    EXPECT_TRUE(has(reply, "{\"name\":\"say hi\",\"count\":1,")) << reply;
    EXPECT_TRUE(has(reply, "],\"overflow\":0}")) << reply;
}

TEST(DebugGeometryCommands, SettingsAndTheirErrors)
{
    DebugOptIn opt_in;  // these requests change settings or write files
    // The rows run in order against shared settings. A number may arrive as a string ("0.25"), and
    // a tolerance of -1 gives 0.500 instead of keeping the 0.250 set just before. For ws_margin,
    // -1 clears the override while -2 gets the same error as no value; for tag_rects, -1 counts as
    // missing and 5 becomes 1.
    struct Case {
        const char* request;
        const char* text;
    } cases[] = {
        {"{\"cmd\":\"pgxp\",\"tolerance\":\"0.25\"}", "\"tolerance\":0.250,"},
        {"{\"cmd\":\"pgxp\",\"tolerance\":-1}", "\"tolerance\":0.500,"},
        {"{\"cmd\":\"pgxp\",\"culling\":1,\"cpu_mode\":-1}", "\"culling\":1,"},
        {"{\"cmd\":\"pgxp\",\"culling\":0}", "\"culling\":0,"},
        {"{\"cmd\":\"ws_margin\",\"value\":-2}", "\"error\":\"missing value (>=0 to force, -1 to clear)\""},
        {"{\"cmd\":\"ws_margin\"}", "\"error\":\"missing value (>=0 to force, -1 to clear)\""},
        {"{\"cmd\":\"ws_margin\",\"value\":-1}", "{\"id\":0,\"ok\":true,\"override\":-1,"},
        {"{\"cmd\":\"ws_hud_mode\"}", "\"error\":\"missing tag_rects (0|1)\""},
        {"{\"cmd\":\"ws_hud_mode\",\"tag_rects\":-1}", "\"error\":\"missing tag_rects (0|1)\""},
        {"{\"cmd\":\"ws_hud_mode\",\"tag_rects\":5}", "{\"id\":0,\"ok\":true,\"tag_rects\":1}"},
        {"{\"cmd\":\"ws_hud_mode\",\"tag_rects\":0}", "{\"id\":0,\"ok\":true,\"tag_rects\":0}"},
        {"{\"cmd\":\"ws_aspect_cone_site\"}", "\"error\":\"missing address\""},
        {"{\"cmd\":\"ws_aspect_cone_site\",\"address\":\"80012340\"}", "\"error\":\"aspect-cone site not configured\""},
    };
    for (const Case& c : cases) {
        const std::string reply = run(c.request);
        EXPECT_TRUE(json_valid(reply)) << c.request << ": " << reply;
        EXPECT_TRUE(has(reply, c.text)) << c.request << ": " << reply;
    }
    // The tolerance outlives the test, so it is put back whatever the rows above left in force.
    pgxp_set_tolerance(0.5f);
}

TEST(DebugGeometryCommands, LaunchTimingsAreCappedAndEscaped)
{
    LaunchTimingScope scope;
    launch_timing_begin(&scope, 1);
    // The names go into the record between begin and commit, so the committed entry carries a raw
    // quote, backslash and tab for the reply to escape.
    std::snprintf(scope.record.package, sizeof scope.record.package, "pack\"age\\1");
    std::snprintf(scope.record.feature, sizeof scope.record.feature, "tab\there");
    launch_timing_commit(&scope);
    const std::string all = run("{\"cmd\":\"host_launch_timings\",\"count\":1000}");
    EXPECT_TRUE(json_valid(all)) << all;
    // This is an upper bound and not an exact count, because the number of entries depends on what
    // the process has timed so far.
    EXPECT_LE(count_of(all, "{\"seq\":"), 256);
    // A count of 0 is raised to 1, and the single entry listed is the one just committed.
    const std::string one = run("{\"cmd\":\"host_launch_timings\",\"count\":0}");
    EXPECT_EQ(count_of(one, "{\"seq\":"), 1) << one;
    EXPECT_TRUE(has(one, "\"package\":\"pack\\\"age\\\\1\",\"feature\":\"tab\\u0009here\"")) << one;
}

} // namespace
