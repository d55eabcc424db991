// Command families of the debug server run in-process where the running demo cannot reach
// them: the start routine's arming from the environment (write-trace boot ranges, the
// function filter, the function-trace list), the dispatch-miss summary that rebuilds its
// table from the ring, the private reply texts that are cut and still closed, and the
// data-shard switch with its opt-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "assets/assets.h"
#include "assets/pack_session.h"
#include "cdrom/resident_cache.h"
#include "cdrom/resident_report.h"
#include "core/probe.h"
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"
#include "debug/server/dbg_table.h"
#include "diag/diag_rings.h"
#include "diag/trace.h"
#include "json_check.h"
#include "test_util.h"
#include "tests/support/temp_env.h"

namespace {

std::string run(const std::string& line) { return run_debug_request(line); }

std::string text_member(const std::string& reply, const std::string& key)
{
    const std::string open = "\"" + key + "\":\"";
    const size_t at = reply.find(open);
    if (at == std::string::npos) return "<absent>";
    return reply.substr(at + open.size(), reply.find('"', at + open.size()) - at - open.size());
}

TEST(DebugCommandArming, WriteTraceBootRangesFromTheEnvironment)
{
    struct Case {
        const char* value;
        long long ranges;   // env_ranges
        const char* error;  // env_error
    } cases[] = {
        {"0x100-0x200, 300 - 400", 2, ""},
        {"80000100-00000200", 1, ""},  // compared as physical addresses
        {"0x200-0x100", 0, "range 1: hi must exceed lo (physical)"},
        {"100-200,zz", 0, "range 2: expected hex lo-hi"},
        {"100-200 300-400", 0, "range 2: expected hex lo-hi"},
        {"1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2", 0, "more than 8 ranges"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        ScopedEnv env("PSX_WTRACE_BOOT_RANGES", c.value);
        dbg_arm_wtrace();
        const std::string boot = run("{\"cmd\":\"wtrace_boot_stats\"}");
        EXPECT_TRUE(json_valid(boot)) << boot;
        EXPECT_EQ(member(boot, "env_ranges"), c.ranges) << c.value;
        EXPECT_EQ(member(boot, "ranges"), 1 + c.ranges) << c.value;
        EXPECT_EQ(text_member(boot, "env_error"), c.error) << c.value;
        EXPECT_EQ(member(run("{\"cmd\":\"wtrace_trans_stats\"}"), "ranges"), 1 + c.ranges) << c.value;
        EXPECT_EQ(member(run("{\"cmd\":\"wtrace_stats\"}"), "ranges"), 22) << c.value;
    }
}

TEST(DebugCommandArming, FunctionFilterFromTheEnvironment)
{
    struct Case {
        const char* value;
        long long active;
        const char* lo;
        const char* hi;
    } cases[] = {
        {"0x80010000-0x80020000", 1, "0x80010000", "0x80020000"},
        {" 16 : 32", 1, "0x00000010", "0x00000020"},
        {"0x100;0x200", 1, "0x00000100", "0x00000200"},
        {"0x200,0x100", 0, "0x00000000", "0xFFFFFFFF"},
        {"0x100/0x200", 0, "0x00000000", "0xFFFFFFFF"},
        {"junk", 0, "0x00000000", "0xFFFFFFFF"},
    };
    for (const Case& c : cases) {
        ScopedEnv env("PSX_FN_FILTER", c.value);
        dbg_arm_gpu();
        const std::string stats = run("{\"cmd\":\"fn_stats\"}");
        EXPECT_EQ(member(stats, "active"), c.active) << c.value;
        EXPECT_EQ(text_member(stats, "filter_lo"), c.lo) << c.value;
        EXPECT_EQ(text_member(stats, "filter_hi"), c.hi) << c.value;
    }
}

TEST(DebugCommandArming, FunctionTraceListFromTheEnvironment)
{
    probe_fntrace_clear();
    {
        ScopedEnv env("PSX_FNTRACE_ARM", "0x80010000,0x80020000");
        dbg_arm_exec();
    }
    const std::string armed = run("{\"cmd\":\"fntrace_armed\"}");
    EXPECT_EQ(armed, "{\"id\":0,\"ok\":true,\"count\":2,\"targets\":[\"0x80010000\",\"0x80020000\"]}\n") << armed;
    probe_fntrace_clear();
}

// After a summary the table counts only the misses the ring still holds.
TEST(DebugCommands, DispatchMissSummaryRebuildsItsTableFromTheRing)
{
    // More records than the ring holds, so that it holds these only.
    const uint64_t total = trace_dispatch_miss_total() + 70000;
    for (int i = 0; i < 10000; ++i) trace_dispatch_miss_record(0x81A30000, 0x1A30000, 0, 0, 0);
    for (int i = 0; i < 60000; ++i) trace_dispatch_miss_record(0x81A40000, 0x1A40000, 0, 0, 0);
    const std::string first = run("{\"cmd\":\"unknown_dispatch_log\",\"id\":1}");
    EXPECT_TRUE(json_valid(first)) << first;
    EXPECT_EQ(member(first, "total"), (long long)total);
    EXPECT_NE(first.find("\"summary\":[{\"phys\":\"0x01A40000\",\"count\":60000}"), std::string::npos) << first;
    EXPECT_NE(first.find("{\"phys\":\"0x01A30000\",\"count\":10000}"), std::string::npos) << first;
    // 65536 records are held: the last 5536 of the first target and all of the second.
    const std::string second = run("{\"cmd\":\"unknown_dispatch_log\",\"id\":2}");
    EXPECT_EQ(second, "{\"id\":2,\"ok\":true,\"total\":" + std::to_string(total) +
                          ",\"unique\":2,\"summary\":[{\"phys\":\"0x01A40000\",\"count\":60000},"
                          "{\"phys\":\"0x01A30000\",\"count\":5536}]}\n\n");
    const std::string tail = run("{\"cmd\":\"unknown_dispatch_log\",\"tail\":2}");
    EXPECT_TRUE(json_valid(tail)) << tail;
    EXPECT_EQ(member(tail, "tail"), 2);
    EXPECT_EQ(member(tail, "seq"), (long long)total - 2);
}

// A piece that does not fit a private text is dropped whole, later pieces with it, and the
// text is closed so that the reply stays one JSON value.
TEST(DebugCommands, APrivateTextCutAtItsEndIsClosed)
{
    EXPECT_TRUE(dbg_reply_init());
    dbg_reply_begin();
    DbgText t;
    ASSERT_TRUE(dbg_text_open(&t, 40));
    dbg_text_printf(&t, "{\"id\":3,\"ok\":true,\"list\":[");
    dbg_text_printf(&t, "\"abc\"");
    dbg_text_printf(&t, ",\"0123456789\"");
    dbg_text_printf(&t, ",\"d\"");
    EXPECT_TRUE(t.cut);
    dbg_text_reply(&t);
    dbg_reply_end(3);
    uint64_t n = 0;
    const std::string reply(dbg_reply_text(&n));
    EXPECT_TRUE(json_valid(reply)) << reply;
    EXPECT_EQ(reply.compare(0, 32, "{\"id\":3,\"ok\":true,\"list\":[\"abc\"]"), 0) << reply;
    EXPECT_NE(reply.find("\"truncated\":true"), std::string::npos) << reply;
}

// The dump form: header, entries, emitted, and "oom" answered by the opener itself.
TEST(DebugCommands, RingDumpForm)
{
    EXPECT_TRUE(dbg_reply_init());
    dbg_reply_begin();
    DbgDump d;
    ASSERT_TRUE(dbg_dump_open(&d, 4, 70000, 4464, 512));
    dbg_text_printf(&d.t, "%s{\"seq\":4464}", dbg_dump_sep(&d));
    d.emitted++;
    dbg_text_printf(&d.t, "%s{\"seq\":4465}", dbg_dump_sep(&d));
    d.emitted++;
    dbg_dump_close(&d);
    dbg_reply_end(4);
    uint64_t n = 0;
    EXPECT_EQ(std::string(dbg_reply_text(&n)),
              "{\"id\":4,\"ok\":true,\"total\":70000,\"oldest\":4464,\"entries\":[{\"seq\":4464},{\"seq\":4465}],"
              "\"emitted\":2}\n");
    EXPECT_EQ(dbg_ring_oldest(70000, 65536), 4464u);
    EXPECT_EQ(dbg_ring_oldest(10, 65536), 0u);
}

// The data-shard switch changes only for 0 and 1; every reply carries the statistics.
TEST(DebugCommands, DataShardsSwitchReportsTheStatistics)
{
    DebugOptIn opt_in;  // these requests change settings or write files
    struct Case {
        const char* request;
        const char* reply_has;
        int enabled_after;
    } cases[] = {
        {"{\"cmd\":\"data_shards\",\"enable\":0}", "\"ok\":true,\"enabled\":0,\"enters\":", 0},
        {"{\"cmd\":\"data_shards\",\"enable\":1}", "\"ok\":true,\"enabled\":1,", 1},
        {"{\"cmd\":\"data_shards\",\"enable\":2}", "\"ok\":true,\"enabled\":1,", 1},
        {"data_shards", "\"poison_stale\":0}", 1},
        {"{\"cmd\":\"data_shards\",\"enable\":0}", "\"ok\":true,\"enabled\":0,", 0},
    };
    for (const Case& c : cases) {
        const std::string reply = run(c.request);
        EXPECT_TRUE(json_valid(reply)) << reply;
        EXPECT_NE(reply.find(c.reply_has), std::string::npos) << c.request << ": " << reply;
        EXPECT_EQ(datashard_enabled(), c.enabled_after) << c.request;
    }
    datashard_set_enabled(0);
}

// The resident cache's commands answer from its status table and event ring.
TEST(DebugCommands, ResidentStatusAndEvents)
{
    resident_status_reset();
    resident_events_reset();
    EXPECT_EQ(run("{\"cmd\":\"resident_status\",\"id\":5}"), "{\"id\":5,\"ok\":true,\"packs\":[]}\n");
    EXPECT_EQ(run("{\"cmd\":\"resident_events\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}\n");
    for (const char* count : {"0", "-5"}) {
        const std::string reply = run(std::string("{\"cmd\":\"resident_events\",\"id\":7,\"count\":") + count + "}");
        EXPECT_EQ(reply, "{\"id\":7,\"ok\":false,\"error\":\"count must be positive\"}\n") << count;
    }

    // A status table larger than the first buffers: the reply grows until it fits.
    ResidentSpecEntry entries[1] = {{"NONE.DAT", 0, nullptr}};
    std::string title(3000, 't');
    for (int i = 0; i < 8; i++) {
        title[0] = char('a' + i);
        ResidentSpec spec = {};
        spec.size = sizeof spec;
        spec.title = title.c_str();
        spec.format = "lvl";
        spec.entries = entries;
        spec.count = 1;
        EXPECT_EQ(resident_prepare_pack(&spec), nullptr);  // no disc: a failed entry
    }
    const std::string status = run("{\"cmd\":\"resident_status\",\"id\":8}");
    EXPECT_TRUE(json_valid(status)) << status.substr(0, 200);
    EXPECT_EQ(status.rfind("{\"id\":8,\"ok\":true,\"packs\":[{\"title\":\"a", 0), 0u) << status.substr(0, 200);
    size_t objects = 0;
    for (size_t at = status.find("\"state\":\"failed\""); at != std::string::npos;
         at = status.find("\"state\":\"failed\"", at + 1))
        objects++;
    EXPECT_EQ(objects, 8u);

    const uint64_t frame = probe_frame_index();
    resident_record_event("cd_read", 1, 100, 2048, 1);
    resident_record_event("cd_read", 1, 101, 2048, 0);
    const std::string events = run("{\"cmd\":\"resident_events\",\"id\":9,\"frame_hi\":-3,\"count\":1}");
    EXPECT_TRUE(json_valid(events)) << events;
    EXPECT_EQ(events.rfind("{\"id\":9,\"ok\":true,\"total\":2,\"capacity\":8192,\"entries\":[{\"seq\":1,", 0), 0u)
        << events;
    EXPECT_EQ(member(events, "frame"), (long long)frame);
    const std::string none = run("{\"cmd\":\"resident_events\",\"id\":10,\"frame_lo\":" + std::to_string(frame + 1) + "}");
    EXPECT_EQ(none, "{\"id\":10,\"ok\":true,\"total\":2,\"capacity\":8192,\"entries\":[]}\n");
    resident_status_reset();
    resident_events_reset();
}

// hd_textures switches dumping on the open pack and reloads it without opening a new session.
TEST(DebugCommands, HdTexturesDumpsAndReloadsTheOpenPack)
{
    DebugOptIn opt_in;  // these requests change what the renderer draws
    TempFolder pack;
    pack.write("config.yaml", "DumpC16Textures: 1\n");
    char error[512] = "";
    ASSERT_TRUE(hd_open_pack(pack.path.c_str(), false, false, error, sizeof error)) << error;
    const uint64_t generation = hd_generation();
    const std::string dumping = run("{\"cmd\":\"hd_textures\",\"dump\":1}");
    EXPECT_TRUE(has(dumping, "\"active\":true,\"replacements\":false,\"dump\":true,")) << dumping;
    EXPECT_TRUE(hd_dump_active());
    EXPECT_EQ(hd_generation(), generation) << "the session was opened anew for a switch";
    const std::string reloaded = run("{\"cmd\":\"hd_textures\",\"reload\":1}");
    EXPECT_TRUE(has(reloaded, "\"dump\":true,")) << reloaded;
    EXPECT_TRUE(hd_dump_active());
    hd_close_pack();
    EXPECT_EQ(run("{\"cmd\":\"hd_textures\",\"reload\":1}"),
              "{\"id\":0,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}\n");
}

} // namespace
