// The profiling, pacing and execution-probe commands through the command table, in-process:
// every command answers one JSON value with its members, the clamps and switches act as the
// protocol says, and the listings agree with the rings the test fills.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "diag/diag_rings.h"
#include "debug/server/dbg_sampler.h"
#include "diag/xprobe.h"
#include "fake_machine.h"
#include "json_check.h"
#include "test_util.h"

namespace {

// Replies come back with their line ends, which the tests below compare too: some commands finish
// with one newline and others with two.
std::string run(const std::string& line) { return run_debug_request(line); }

TEST(DebugProbeCommands, EveryCommandAnswersItsMembers)
{
    DebugOptIn opt_in;  // these requests change settings or write files
    struct Case {
        const char* request;
        const char* members;  // text the reply holds
        const char* ending;   // how the reply ends
    } cases[] = {
        {"{\"cmd\":\"phase_profile\",\"id\":3}", "\"window_s\":10,", "}\n"},
        {"{\"cmd\":\"starv_ring\"}", "\"total\":0,\"returned\":0,\"entries\":[]}", "]}\n"},
        {"{\"cmd\":\"data_shards\"}", "\"enters\":0,", "\"poison_stale\":0}\n"},
        {"{\"cmd\":\"vsync_query_hle\"}", "\"horizon_enabled\":", "\"extra_horizon_cycles\":0}\n"},
        {"{\"cmd\":\"warm_cd_route\"}", "\"configured\":", "}\n\n"},
        {"{\"cmd\":\"phase_hot\"}", "\"set\":\"native\",", "]}\n"},
        {"{\"cmd\":\"gcp_ring\"}", "\"capacity\":524288,", "}\n"},
        {"{\"cmd\":\"idle_skip\"}", "\"cycles_skipped\":", "}\n"},
        {"{\"cmd\":\"lockstep\"}", "\"lockstep\":{\"found\":", "}}\n"},
        {"{\"cmd\":\"lockstep_func\"}", "\"lockstep_func\":{\"found\":", "}}\n"},
        {"{\"cmd\":\"xlate\"}", "\"xlate\":{\"lang\":", "}}\n"},
        {"{\"cmd\":\"xlate\",\"sub\":\"vpatch\"}", "\"xlate\":{\"applied_now\":0,\"patches\":[]}", "}\n"},
        {"{\"cmd\":\"parity_dump\"}", "\"entries\":[", "],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"parity_ctl\"}", "\"frozen\":", "}\n\n"},
        {"{\"cmd\":\"devtrace_dump\"}", "\"events\":[", "],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"devtrace_ctl\"}", "\"armed\":", "}\n\n"},
        {"{\"cmd\":\"latency\"}", "\"summary\":{", "}\n"},
        {"{\"cmd\":\"latency\",\"raw\":1,\"count\":2}", "\"frames\":[", "]}\n"},
        {"{\"cmd\":\"vk_perf\"}", "\"vk_perf\":[]}", "}\n"},
        {"{\"cmd\":\"game_options\"}", "\"go\":{", "}\n"},
        {"{\"cmd\":\"stack_profile\"}", "\"sp\":{", "}\n"},
        {"{\"cmd\":\"xprobe\"}", "\"xprobe\":{", "}\n"},
        {"{\"cmd\":\"ce_profile\"}", "\"ce\":{\"cur_frame\":4294967295,", "]}}\n"},
    };
    // Each row checks both the middle and the end of the reply, so a listing that starts well but
    // is closed wrongly still fails.
    for (const Case& c : cases) {
        const std::string reply = run(c.request);
        std::string where;
        EXPECT_TRUE(json_valid(reply, &where)) << c.request << ": " << where << "\n" << reply;
        EXPECT_TRUE(has(reply, "\"ok\":true")) << c.request << ": " << reply;
        EXPECT_TRUE(has(reply, c.members)) << c.request << ": " << reply;
        const std::string ending = c.ending;
        // The smaller of the two sizes keeps the unsigned subtraction from wrapping. A reply
        // shorter than the expected ending gives offset 0 and fails the comparison with its text
        // printed, where a wrapped offset would make substr throw.
        EXPECT_EQ(reply.substr(reply.size() - std::min(reply.size(), ending.size())), ending) << c.request << ": " << reply;
    }
    // The 18 characters are the whole expected prefix, so this pins the echoed id 3 as the first
    // member and ok as the second.
    EXPECT_EQ(run("{\"cmd\":\"phase_profile\",\"id\":3}").compare(0, 18, "{\"id\":3,\"ok\":true,"), 0);
}

// The window is held to 1..62 seconds: 100 becomes 62, 0 and -4 become 1, and 7 passes unchanged.
// The xprobe_arm rows show that a field left out is reported as 0.
TEST(DebugProbeCommands, WindowsAndCountsAreClamped)
{
    DebugOptIn opt_in;  // these requests change settings or write files
    struct Case {
        const char* request;
        const char* key;
        long long value;
    } cases[] = {
        {"{\"cmd\":\"phase_profile\",\"window\":100}", "window_s", 62},
        {"{\"cmd\":\"phase_profile\",\"window\":0}", "window_s", 1},
        {"{\"cmd\":\"phase_profile\",\"window\":-4}", "window_s", 1},
        {"{\"cmd\":\"phase_profile\",\"window\":7}", "window_s", 7},
        {"{\"cmd\":\"xprobe_arm\",\"frame_trip\":5}", "frame_trip", 5},
        {"{\"cmd\":\"xprobe_arm\",\"frame_trip\":5}", "stk_kb", 0},
        {"{\"cmd\":\"xprobe_arm\",\"frame_trip\":5}", "warmup", 0},
        {"{\"cmd\":\"xprobe_arm\",\"stk_kb\":64,\"warmup\":3}", "frame_trip", 0},
    };
    // The rows run in order against the same probe state. The last one follows three that armed
    // frame_trip 5 and still expects 0, so arming replaces the earlier settings instead of merging
    // with them.
    for (const Case& c : cases) EXPECT_EQ(member(run(c.request), c.key), c.value) << c.request;
    // The last row leaves stk_kb 64 and warmup 3 armed; zeroing the three values keeps them from
    // reaching later tests.
    xprobe_arm(0, 0, 0);
}

// Switches take 0 or 1; any other value leaves the switch and still answers.
TEST(DebugProbeCommands, SwitchesTakeOnlyZeroOrOne)
{
    DebugOptIn opt_in;  // these requests change settings or write files
    struct Case {
        const char* command;
        const char* field;
        // The reply's member for the switch, whose name differs from the request's field: extra is
        // set, extra_horizon_enabled is read.
        const char* reported;
    } cases[] = {
        {"data_shards", "enable", "enabled"},
        {"vsync_query_hle", "enable", "enabled"},
        {"vsync_query_hle", "horizon", "horizon_enabled"},
        {"vsync_query_hle", "extra", "extra_horizon_enabled"},
        {"warm_cd_route", "enable", "enabled"},
        {"idle_skip", "enable", "enabled"},
    };
    for (const Case& c : cases) {
        // The request is left open after the colon, and each call below adds the value and the
        // closing brace, as in {"cmd":"idle_skip","enable":2}.
        const std::string base = std::string("{\"cmd\":\"") + c.command + "\",\"" + c.field + "\":";
        // The order matters. Values 2 and -1 come while the switch is on and would show if they
        // turned it off; 7 comes after 0 and would show if any nonzero value turned it on. The
        // sequence also leaves the switch off.
        EXPECT_EQ(member(run(base + "1}"), c.reported), 1) << c.command << " " << c.field;
        EXPECT_EQ(member(run(base + "2}"), c.reported), 1) << c.command << " " << c.field;
        EXPECT_EQ(member(run(base + "-1}"), c.reported), 1) << c.command << " " << c.field;
        EXPECT_EQ(member(run(base + "0}"), c.reported), 0) << c.command << " " << c.field;
        EXPECT_EQ(member(run(base + "7}"), c.reported), 0) << c.command << " " << c.field;
    }
}

TEST(DebugProbeCommands, HotAddressesInDescendingOrder)
{
    // The sample table is shared by the whole process, so it is emptied first; leftover addresses
    // would change the order and the count of three below.
    dbg_phase_reset();
    // The address with most samples is inserted second, so listing in insertion order would not
    // pass.
    for (int i = 0; i < 3; ++i) dbg_hot_insert(&dbg_phase.native, 0x80011000);
    for (int i = 0; i < 5; ++i) dbg_hot_insert(&dbg_phase.native, 0x80012000);
    dbg_hot_insert(&dbg_phase.native, 0x80013000);
    // The total is stored by hand to match the direct inserts, 3 + 5 + 1 = 9. It is the divisor of
    // each share: 5/9 = 0.5556 and 3/9 = 0.3333.
    dbg_phase.native_total.store(9);
    // With top 2 the third address, which has a single sample, is left out, yet the total still
    // counts it.
    const std::string hot = run("{\"cmd\":\"phase_hot\",\"top\":2}");
    EXPECT_TRUE(json_valid(hot)) << hot;
    EXPECT_TRUE(has(hot, "\"phase_samples_total\":9,\"hash_drops\":0,\"top\":[{\"addr\":\"0x80012000\",\"samples\":5,"
                         "\"share\":0.5556},{\"addr\":\"0x80011000\",\"samples\":3,\"share\":0.3333}]}"))
        << hot;
    // Nothing feeds the static table.
    EXPECT_TRUE(has(run("{\"cmd\":\"phase_hot\",\"set\":\"static\"}"), "\"set\":\"static\",\"phase_samples_total\":0,"
                                                                        "\"hash_drops\":0,\"top\":[]}"));
    // A top far above the table's content lists the three addresses there are, without padding.
    EXPECT_EQ(count_of(run("{\"cmd\":\"phase_hot\",\"top\":500}"), "\"addr\""), 3);
    dbg_phase_reset();
}

// Backing store for read_word. The test below clears it and adds nothing, so its reads all give 0.
std::map<uint32_t, uint32_t> g_words;
// Memory reader handed to the ring with each record. The first parameter is the caller's context,
// passed as nullptr here and not used.
uint32_t read_word(void*, uint32_t addr)
{
    // Looked up with find because operator[] would insert an entry for each address read.
    auto it = g_words.find(addr);
    return it == g_words.end() ? 0 : it->second;
}

TEST(DebugProbeCommands, ThreadSwitchDumpMergesRepeats)
{
    FakeMachineScope machine;
    g_words.clear();
    trace_thread_ring_reset();
    trace_thread_ring_configure(0, 0, 0x88, 0, nullptr, 0);
    // Arming comes before the records, and the counts below rely on the ring taking them. ASSERT
    // ends the test here if the switch fails, rather than letting each later check fail as well.
    ASSERT_EQ(member(run("{\"cmd\":\"parity_ctl\",\"arm\":1}"), "armed"), 1);
    // Five identical records in a row, then one of another kind, make two runs: the merged dump
    // should show reps 5 and reps 1.
    for (int i = 0; i < 5; ++i) trace_thread_ring_record(k_thread_dispatch, 0x80010000, 0, 0, 0x80010000, read_word, nullptr);
    trace_thread_ring_record(k_thread_rfe, 0x80020000, 0, 0, 0, read_word, nullptr);

    const std::string merged = run("{\"cmd\":\"parity_dump\",\"transitions\":1}");
    EXPECT_TRUE(json_valid(merged)) << merged;
    // The count is of records looked at (5 + 1), while emitted is of rows written after merging.
    EXPECT_EQ(member(merged, "count"), 6);
    EXPECT_EQ(member(merged, "emitted"), 2);
    EXPECT_TRUE(has(merged, "\"reps\":5,\"kind\":\"dispatch\"")) << merged;
    EXPECT_TRUE(has(merged, "\"reps\":1,\"kind\":\"rfe\"")) << merged;
    // Without transitions nothing is merged, so three records give three rows of reps 1 even where
    // they are equal.
    const std::string every = run("{\"cmd\":\"parity_dump\",\"count\":3}");
    EXPECT_EQ(member(every, "count"), 3);
    EXPECT_EQ(count_of(every, "\"reps\":1,"), 3);
    // The six records are numbered 0 to 5, so the newest three are 3, 4 and 5, and the first seq
    // in the reply is 3.
    EXPECT_EQ(member(every, "seq"), 3) << "the newest three, oldest first";

    // One request both empties and disarms the ring, so neither records nor recording carry over
    // to later tests.
    const std::string reset = run("{\"cmd\":\"parity_ctl\",\"reset\":1,\"arm\":0}");
    EXPECT_EQ(reset, "{\"id\":0,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n\n");
}

TEST(DebugProbeCommands, IrqSourceDumpFiltersByCycleAndSource)
{
    FakeMachineScope machine;
    // The reset clears records from earlier tests, since the emitted counts below are exact.
    ASSERT_EQ(member(run("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":1}"), "armed"), 1);
    const uint32_t sources[] = {0, 2, 0, 3};
    for (int i = 0; i < 4; ++i) {
        // The records land on cycles 1000, 2000, 3000 and 4000, with the loop index as detail.
        g_fake.cycle = 1000 * uint64_t(i + 1);
        trace_irq_ring_record(sources[i], uint32_t(i));
    }
    // Cycle bounds may be numbers, decimal strings or hex strings. The upper bound 0xFA0 is 4000
    // and excluded, leaving the records at 2000 and 3000. From 2000 on, source 0 matches only the
    // record at 3000. A count of 0 is raised to 1.
    struct Case {
        const char* request;
        long long emitted;
    } cases[] = {
        {"{\"cmd\":\"devtrace_dump\"}", 4},
        {"{\"cmd\":\"devtrace_dump\",\"src\":0}", 2},
        {"{\"cmd\":\"devtrace_dump\",\"cyc_lo\":\"2000\",\"cyc_hi\":\"0xFA0\"}", 2},  // [2000, 4000)
        {"{\"cmd\":\"devtrace_dump\",\"cyc_lo\":2000,\"src\":0}", 1},
        {"{\"cmd\":\"devtrace_dump\",\"count\":1}", 1},
        {"{\"cmd\":\"devtrace_dump\",\"count\":0}", 1},
    };
    for (const Case& c : cases) {
        const std::string reply = run(c.request);
        EXPECT_TRUE(json_valid(reply)) << reply;
        EXPECT_EQ(member(reply, "emitted"), c.emitted) << c.request << ": " << reply;
        // Counting the rows themselves catches an emitted figure that disagrees with what was
        // written.
        EXPECT_EQ(count_of(reply, "\"seq\":"), c.emitted) << c.request;
    }
    // Source 2 was recorded once, at index 1, hence detail 1; the reply gives the number and its
    // name side by side.
    EXPECT_TRUE(has(run("{\"cmd\":\"devtrace_dump\",\"src\":2}"), "\"srcn\":2,\"src\":\"cdrom\",\"detail\":1}"));
    EXPECT_EQ(run("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":0}"), "{\"id\":0,\"ok\":true,\"armed\":0,\"total\":0}\n\n");
}

TEST(DebugProbeCommands, CheckpointRingHeaderAndAggregation)
{
    // Without path and key only the header object.
    const std::string header = run("{\"cmd\":\"gcp_ring\",\"id\":4}");
    EXPECT_TRUE(json_valid(header)) << header;
    // Neither aggregate member may appear, not even as an empty list, when no key is asked for.
    EXPECT_FALSE(has(header, "\"rows\"")) << header;
    EXPECT_FALSE(has(header, "\"top\"")) << header;
    // The CSV goes into the run's output folder only.
    EXPECT_TRUE(has(run("{\"cmd\":\"gcp_ring\",\"path\":\"../x.csv\"}"), "\"ok\":false"));
    // Even with top 0 a key brings in the aggregation part, so rows is still reported.
    const std::string keyed = run("{\"cmd\":\"gcp_ring\",\"key\":\"ra\",\"top\":0}");
    EXPECT_TRUE(json_valid(keyed)) << keyed;
    EXPECT_TRUE(has(keyed, "\"key\":\"ra\",\"rows\":")) << keyed;
}

TEST(DebugProbeCommands, WatchListAndItsNote)
{
    const std::string none = run("{\"cmd\":\"xprobe_watch\",\"targets\":\"\"}");
    EXPECT_TRUE(json_valid(none)) << none;
    EXPECT_TRUE(has(none, "\"count\":0,\"watching\":[],\"note\":\"no targets watched")) << none;
    // The whole reply is compared, which also proves that the note is gone once something is
    // watched. 0x80010000 is listed as 0x00010000.
    const std::string two = run("{\"cmd\":\"xprobe_watch\",\"targets\":\"0x80010000,0x80020000\"}");
    // Watched as physical addresses.
    EXPECT_EQ(two, "{\"id\":0,\"ok\":true,\"count\":2,\"watching\":[\"0x00010000\",\"0x00020000\"]}\n");
    EXPECT_EQ(run("{\"cmd\":\"xprobe_watch\"}"), two) << "without targets the list stays";
    // Repeats the opening request, which answered count 0, so the two addresses do not stay
    // watched in later tests.
    run("{\"cmd\":\"xprobe_watch\",\"targets\":\"\"}");
}

} // namespace
