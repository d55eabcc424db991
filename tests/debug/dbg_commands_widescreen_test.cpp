// The widescreen and display commands through the command table, in-process: the range checks
// and their errors, the settings they report back, the backdrop margin and stretch cells, and
// the NCLIP counters shown before a reset.
#include <gtest/gtest.h>

#include <string>

#include "geometry/gte.h"
#include "geometry/ws_engine.h"
#include "json_check.h"
#include "test_util.h"

namespace {

std::string run(const std::string& line) { return run_debug_request(line); }

TEST(DebugWidescreenCommands, RangeChecksAndReplies)
{
    DebugOptIn opt_in;  // these requests change settings or write files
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
        // The backdrop margin: without m only a report; the sign picks the mode.
        {"{\"cmd\":\"ws_backdrop_margin\",\"m\":7}", "{\"id\":0,\"ok\":true,\"margin\":7,\"mode\":\"widen-cols\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\"}", "{\"id\":0,\"ok\":true,\"margin\":7,\"mode\":\"widen-cols\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"m\":-123456789}",
         "{\"id\":0,\"ok\":true,\"margin\":7,\"mode\":\"widen-cols\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"m\":-2}", "{\"id\":0,\"ok\":true,\"margin\":-2,\"mode\":\"adaptive\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"m\":-1}", "{\"id\":0,\"ok\":true,\"margin\":-1,\"mode\":\"whole-row\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"m\":-3}", "{\"id\":0,\"ok\":true,\"margin\":-3,\"mode\":\"whole-row\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"m\":0}", "{\"id\":0,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"m\":5}", "{\"id\":0,\"ok\":true,\"margin\":5,\"mode\":\"widen-cols\"}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    run("{\"cmd\":\"ws_dome\",\"on\":0}");
    run("{\"cmd\":\"ws_aspect\",\"num\":4,\"den\":3}");
    ws_set_backdrop_margin(0);
}

TEST(DebugWidescreenCommands, BackdropStretchCells)
{
    DebugOptIn opt_in;  // these requests change settings or write files
    WsBackdropStretch* s = ws_backdrop_stretch();
    *s = WsBackdropStretch{};
    s->applied = 3;
    s->prims = 12;
    s->wide_cur = 424;
    s->base = 320;
    s->wide_w = 428;
    s->off = -52;
    s->bd_lo = 0x000A0000u;
    s->bd_hi = 0x000AFFFFu;
    s->src_lo = 0x1F000000u;
    s->src_hi = 0xDEADBEEFu;
    s->matched = 4;
    s->matched_tagged = 2;
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        // Values of 0 and above are stored; the figures come from the engine's cells.
        {"{\"cmd\":\"ws_backdrop_stretch\",\"on\":1,\"pct\":25,\"thresh\":0,\"mode\":2}",
         "{\"id\":0,\"ok\":true,\"on\":1,\"pct\":25,\"thresh\":0,\"mode\":2,\"dbg\":{\"applied\":3,\"prims\":12,"
         "\"wide_cur\":424,\"base\":320,\"wide_w\":428,\"off\":-52,\"bd_lo\":\"000a0000\",\"bd_hi\":\"000affff\","
         "\"src_lo\":\"1f000000\",\"src_hi\":\"deadbeef\"}}\n"},
        // -1 (and absent) leave each setting as it is.
        {"{\"cmd\":\"ws_backdrop_stretch\",\"on\":-1,\"pct\":-1,\"thresh\":9}",
         "{\"id\":0,\"ok\":true,\"on\":1,\"pct\":25,\"thresh\":9,\"mode\":2,\"dbg\":{\"applied\":3,\"prims\":12,"
         "\"wide_cur\":424,\"base\":320,\"wide_w\":428,\"off\":-52,\"bd_lo\":\"000a0000\",\"bd_hi\":\"000affff\","
         "\"src_lo\":\"1f000000\",\"src_hi\":\"deadbeef\"}}\n"},
        {"{\"cmd\":\"ws_backdrop_stretch\",\"on\":0}",
         "{\"id\":0,\"ok\":true,\"on\":0,\"pct\":25,\"thresh\":9,\"mode\":2,\"dbg\":{\"applied\":3,\"prims\":12,"
         "\"wide_cur\":424,\"base\":320,\"wide_w\":428,\"off\":-52,\"bd_lo\":\"000a0000\",\"bd_hi\":\"000affff\","
         "\"src_lo\":\"1f000000\",\"src_hi\":\"deadbeef\"}}\n"},
        // Without fields the debug command only reports.
        {"{\"cmd\":\"ws_dbg_stretch\"}",
         "{\"id\":0,\"ok\":true,\"mode\":0,\"on\":0,\"pct\":25,\"lo\":\"00000000\",\"hi\":\"00000000\","
         "\"clut\":\"0000\",\"matched\":4,\"matched_tagged\":2,\"applied\":3}\n"},
        // A debug mode switches the stretch on in mode 1; lo and hi lose the segment bits, the
        // CLUT keeps its low 16 bits.
        {"{\"cmd\":\"ws_dbg_stretch\",\"mode\":3,\"pct\":40,\"lo\":\"0x80012340\",\"hi\":\"0xFFFFFFFF\","
         "\"clut\":\"0x37FC0\"}",
         "{\"id\":0,\"ok\":true,\"mode\":3,\"on\":1,\"pct\":40,\"lo\":\"00012340\",\"hi\":\"1fffffff\","
         "\"clut\":\"7fc0\",\"matched\":4,\"matched_tagged\":2,\"applied\":3}\n"},
        // Absent match fields keep their values; a negative mode changes nothing.
        {"{\"cmd\":\"ws_dbg_stretch\",\"mode\":-1,\"hi\":\"a0020000\"}",
         "{\"id\":0,\"ok\":true,\"mode\":3,\"on\":1,\"pct\":40,\"lo\":\"00012340\",\"hi\":\"00020000\","
         "\"clut\":\"7fc0\",\"matched\":4,\"matched_tagged\":2,\"applied\":3}\n"},
        {"{\"cmd\":\"ws_dbg_stretch\",\"mode\":0}",
         "{\"id\":0,\"ok\":true,\"mode\":0,\"on\":1,\"pct\":40,\"lo\":\"00012340\",\"hi\":\"00020000\","
         "\"clut\":\"7fc0\",\"matched\":4,\"matched_tagged\":2,\"applied\":3}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    // The debug command wrote the same cells the stretch command reads.
    EXPECT_TRUE(has(run("ws_backdrop_stretch"), "\"on\":1,\"pct\":40,\"thresh\":9,\"mode\":1,"));
    EXPECT_EQ(s->match_lo, 0x00012340u);
    EXPECT_EQ(s->match_clut, 0x7FC0u);
    *s = WsBackdropStretch{};
}

TEST(DebugWidescreenCommands, SettingsReportedBack)
{
    DebugOptIn opt_in;  // these requests change settings or write files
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
    DebugOptIn opt_in;  // these requests change settings or write files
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
