// The boundary-crossing probe: its records and summaries as tables, the watched list, the
// JSON text in both forms, and the trip (in a forked child, since it ends the process).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/cpu_context.h"
#include "diag/crash.h"
#include "diag/xprobe.h"
#include "fake_machine.h"
#include "json_check.h"
#include "platform/env.h"
#include "test_util.h"

namespace {

struct Xprobe : ::testing::Test {
    FakeMachineScope machine;
    CpuContext ctx{};
    void SetUp() override { xprobe_reset(); }
    void TearDown() override { xprobe_reset(); }
    void cross(uint64_t frame, uint32_t target, uint8_t dir = 0)
    {
        g_fake.frame = frame;
        xprobe_record_crossing(ctx.gpr, target, 0x80050000u, dir);
    }
    std::string json()
    {
        static char buf[56000];
        int n = xprobe_json(buf, sizeof buf);
        return std::string(buf, (size_t)n);
    }
    std::string view()
    {
        static char buf[56000];
        int n = xprobe_json_view(buf, sizeof buf);
        return std::string(buf, (size_t)n);
    }
};

std::string section(const std::string& text, const char* key)
{
    size_t p = text.find(std::string("\"") + key + "\": [");
    if (p == std::string::npos) return "<missing>";
    p = text.find('[', p);
    return text.substr(p, text.find("]", p) - p + 1);
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST_F(Xprobe, WatchListParsing)
{
    struct Case {
        const char* text;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"", {}},
        {"0x8001A954", {0x0001A954u}},
        {" 0x80010000,\t0xA0020000 ;; 16 010", {0x00010000u, 0x00020000u, 16u, 8u}},
        {"0x100 junk 0x200", {0x100u}},  // the list ends at an item that is not a number
        {"0xFFFFFFFF", {0x1FFFFFFFu}},
    };
    for (const Case& c : cases) {
        xprobe_watch_set(c.text);
        ASSERT_EQ(xprobe_watch_count(), (int)c.want.size()) << (c.text ? c.text : "(null)");
        for (size_t i = 0; i < c.want.size(); ++i) {
            uint32_t a = 0;
            EXPECT_EQ(xprobe_watch_at((int)i, &a), 1);
            EXPECT_EQ(a, c.want[i]) << c.text << " item " << i;
        }
        EXPECT_EQ(xprobe_watch_at((int)c.want.size(), nullptr), 0);
        EXPECT_EQ(xprobe_watch_at(-1, nullptr), 0);
    }
    std::string many;
    for (int i = 1; i <= 40; ++i) many += std::to_string(i * 4) + " ";
    xprobe_watch_set(many.c_str());
    EXPECT_EQ(xprobe_watch_count(), 32);
    // Watched on the physical address: every segment of one address matches.
    xprobe_watch_set("0x8001A954");
    EXPECT_EQ(xprobe_is_watched(0x0001A954u), 1);
    EXPECT_EQ(xprobe_is_watched(0xA001A954u), 1);
    EXPECT_EQ(xprobe_is_watched(0x8001A958u), 0);
}

TEST_F(Xprobe, TheListComesFromTheEnvironmentUnlessSet)
{
    platform_env_set("PSX_XPROBE_WATCH", "0x80010000");
    EXPECT_EQ(xprobe_is_watched(0x80010000u), 1);
    xprobe_reset();
    xprobe_watch_set("0x80020000");
    EXPECT_EQ(xprobe_is_watched(0x80010000u), 0);
    platform_env_set("PSX_XPROBE_WATCH", nullptr);
}

TEST_F(Xprobe, NothingIsRecordedWithoutWatchedTargets)
{
    xprobe_watch_set("");
    cross(5, 0x8001A954u);
    EXPECT_EQ(xprobe_crossing_total(), 0u);
    std::string t = json();
    EXPECT_TRUE(json_valid(t));
    EXPECT_NE(t.find("\"trip_frame\": 4294967295"), std::string::npos);
    EXPECT_EQ(section(t, "watched"), "[]");
    EXPECT_EQ(section(t, "summary"), "[]");
    EXPECT_EQ(section(t, "detail"), "[]");
    EXPECT_EQ(xprobe_summary_total(), 0u);
}

TEST_F(Xprobe, CrossingRecords)
{
    xprobe_watch_set("0x8001A954 0x80030000");
    ctx.gpr[4] = 0x44;
    ctx.gpr[2] = 0x22;
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = 0x80012345u;
    g_fake.cycle_counter = 1000;
    g_fake.istat = 0x5;
    g_fake.imask = 0xD;
    struct Step {
        uint64_t frame;
        uint32_t target;
        uint8_t dir;
        int depth;
        // expected record
        uint32_t ds;
        uint16_t d;
        uint8_t site;
    };
    const Step steps[] = {
        {10, 0x8001A954u, 0, 0, 0x44, 0, 20},
        {10, 0x8001A954u, 1, 2, 0x22, 2, 21},
        {10, 0x80030000u, 0, 70000, 0x44, 65535, 20},
        {11, 0xA0030000u, 1, 1, 0x22, 0, 21},  // a new frame sets the depth back to 0 first
        {11, 0x80040000u, 0, 0, 0, 0, 0},      // not watched: not recorded
    };
    for (const Step& s : steps) {
        g_fake.mixed_depth = s.depth;
        cross(s.frame, s.target, s.dir);
    }
    ASSERT_EQ(xprobe_crossing_total(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        XprobeCrossing c{};
        ASSERT_EQ(xprobe_crossing_at(i, &c), 1);
        const Step& s = steps[i];
        EXPECT_EQ(c.f, (uint32_t)s.frame) << i;
        EXPECT_EQ(c.tgt, s.target) << i;
        EXPECT_EQ(c.src, 0x80050000u) << i;
        EXPECT_EQ(c.ds, s.ds) << i;
        EXPECT_EQ(c.sp, 0x801FFF00u) << i;
        EXPECT_EQ(c.ra, 0x80012345u) << i;
        EXPECT_EQ(c.d, s.d) << i;
        EXPECT_EQ(c.site, s.site) << i;
        EXPECT_EQ(c.op, k_xprobe_op_res) << i;
        EXPECT_EQ(c.ist, 0x5u) << i;
        EXPECT_EQ(c.imk, 0xDu) << i;
        EXPECT_EQ(c.cyc, 1000u) << i;
        EXPECT_GT(c.stk, 0u) << i;  // this test runs on a real stack
    }
    EXPECT_EQ(g_fake.mixed_depth_resets, 2);  // frames 10 and 11
    XprobeCrossing none{};
    EXPECT_EQ(xprobe_crossing_at(4, &none), 0);
}

TEST_F(Xprobe, FrameSummaries)
{
    xprobe_watch_set("0x8001A954 0x80030000");
    g_fake.cycle_counter = 100;
    g_fake.mixed_depth = 5;
    cross(20, 0x8001A954u);  // a new frame: the depth is set back to 0 before it is read
    g_fake.mixed_depth = 3;
    cross(20, 0x80030000u);
    g_fake.mixed_depth = 1;
    cross(20, 0x8001A954u, 1);
    g_fake.cycle_counter = 600;
    cross(21, 0x80030000u);
    ASSERT_EQ(xprobe_summary_total(), 1u);
    XprobeSummary s{};
    ASSERT_EQ(xprobe_summary_at(0, &s), 1);
    EXPECT_EQ(s.f, 20u);
    EXPECT_EQ(s.cr, 3u);
    EXPECT_EQ(s.a954, 2u);
    EXPECT_EQ(s.dmax, 3);
    EXPECT_EQ(s.cyc, 500u);
    EXPECT_GT(s.stk, 0u);
    std::string t = json();
    EXPECT_NE(t.find("\"first_depth_frame\": 20, \"first_depth_cycle\": 100"), std::string::npos);
}

TEST_F(Xprobe, EachCallOfTheCommandFormStoresASummaryAndTheViewStoresNone)
{
    xprobe_watch_set("0x80030000");
    g_fake.cycle_counter = 10;
    cross(30, 0x80030000u);
    g_fake.cycle_counter = 50;
    std::string v1 = view();
    std::string v2 = view();
    EXPECT_EQ(xprobe_summary_total(), 0u);
    EXPECT_EQ(v1, v2);
    std::string sum = section(v1, "summary");
    EXPECT_EQ(sum.rfind("[{\"f\":30,\"cr\":1,\"a954\":0,\"dmax\":0,\"stk\":", 0), 0u) << sum;
    EXPECT_EQ(sum.substr(sum.size() - 11), ",\"cyc\":40}]") << sum;
    std::string j1 = json();
    std::string j2 = json();
    EXPECT_EQ(xprobe_summary_total(), 2u);
    EXPECT_EQ(count_of(section(j2, "summary"), "\"f\":30"), 2u);
    EXPECT_EQ(section(j1, "summary"), section(v1, "summary"));
    EXPECT_TRUE(json_valid(j2));
    EXPECT_TRUE(json_valid(v1));
}

TEST_F(Xprobe, OpIsResInWatchedAndUnknownInDetail)
{
    xprobe_watch_set("0x80030000");
    g_fake.istat = 0x4;
    g_fake.imask = 0x1;
    cross(40, 0x80030000u);
    std::string t = view();
    EXPECT_NE(section(t, "watched").find("\"op\":\"RES\",\"site\":20"), std::string::npos);
    EXPECT_NE(section(t, "detail").find("\"op\":\"?\",\"site\":20"), std::string::npos);
    EXPECT_NE(section(t, "detail").find("\"ist\":\"0x4\",\"imk\":\"0x1\"}"), std::string::npos);
}

TEST_F(Xprobe, DetailStartsTwentyFourRecordsBeforeTheCurrentFrame)
{
    xprobe_watch_set("0x80030000");
    for (int i = 0; i < 30; ++i) cross(50, 0x80030000u);
    for (int i = 0; i < 3; ++i) cross(51, 0x80030000u);
    std::string d = section(view(), "detail");
    EXPECT_EQ(count_of(d, "{\"f\":"), 27u);  // 24 of frame 50, 3 of frame 51
    EXPECT_EQ(count_of(d, "{\"f\":51,"), 3u);
    // Fewer records before the frame than 24: from the oldest kept.
    xprobe_reset();
    xprobe_watch_set("0x80030000");
    for (int i = 0; i < 5; ++i) cross(60, 0x80030000u);
    cross(61, 0x80030000u);
    EXPECT_EQ(count_of(section(view(), "detail"), "{\"f\":"), 6u);
}

TEST_F(Xprobe, ACutTextStaysValidJson)
{
    xprobe_watch_set("0x80030000");
    for (int i = 0; i < 200; ++i) cross(70 + uint64_t(i / 10), 0x80030000u);
    static char buf[4000];
    int n = xprobe_json_view(buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_LT(n, (int)sizeof buf);
    std::string where;
    EXPECT_TRUE(json_valid(std::string(buf, (size_t)n), &where)) << where;
}

TEST_F(Xprobe, EnvironmentThresholdsReplaceArmedOnesAtTheFirstCrossing)
{
    xprobe_watch_set("0x80030000");
    xprobe_arm(0, 0, 5);
    platform_env_set("PSX_XPROBE_WARMUP", "1000");
    platform_env_set("PSX_XPROBE_STK_KB", "");  // empty: left alone
    cross(1, 0x80030000u);
    platform_env_set("PSX_XPROBE_WARMUP", nullptr);
    platform_env_set("PSX_XPROBE_STK_KB", nullptr);
    std::string t = view();
    EXPECT_NE(t.find("\"frame_trip\": 0, \"stk_kb_trip\": 0, \"warmup\": 1000"), std::string::npos);
    xprobe_arm(7, 8, 9);
    EXPECT_NE(view().find("\"frame_trip\": 7, \"stk_kb_trip\": 8, \"warmup\": 9"), std::string::npos);
}

// Runs body in a forked child with the report directed into dir; returns the exit status
// (-1 when it did not exit normally).
int run_child(const std::string& dir, void (*body)())
{
    pid_t pid = fork();
    if (pid == 0) {
        crash_set_report_dir(dir.c_str());
        body();
        _exit(99);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The child's progress: the number of crossings made, written before each one, so that the
// parent sees at which crossing the probe ended the process.
std::string g_progress_path;
void note_crossing(int n)
{
    std::FILE* f = std::fopen(g_progress_path.c_str(), "w");
    if (!f) _exit(20);
    std::fprintf(f, "%d", n);
    std::fclose(f);
}

// Armed for more than 3 crossings a frame after a warm-up of 100 frames: four crossings in
// frame 99 (warm-up), then four in frame 100, the last of which trips.
void trip_child()
{
    FakeMachineScope machine;
    xprobe_reset();
    xprobe_watch_set("0x8001A954");
    xprobe_arm(3, 0, 100);
    CpuContext ctx{};
    int n = 0;
    g_fake.frame = 99;
    for (int i = 0; i < 4; ++i) {
        note_crossing(++n);
        xprobe_record_crossing(ctx.gpr, 0x8001A954u, 0, 0);
    }
    g_fake.frame = 100;
    for (int i = 0; i < 4; ++i) {
        note_crossing(++n);
        xprobe_record_crossing(ctx.gpr, 0x8001A954u, 0, 0);
    }
    _exit(12);  // no trip at all
}

TEST(XprobeTrip, FourCrossingsTripOnlyAfterTheWarmUp)
{
    std::string dir = test_temp_dir();
    g_progress_path = dir + "/crossings.txt";
    EXPECT_EQ(run_child(dir, trip_child), 1) << "12: the probe never tripped";
    // The eighth crossing (the fourth of frame 100) tripped: not one of the warm-up frame, not
    // the third of frame 100.
    EXPECT_EQ(read_file(g_progress_path), "8");
    std::string report = read_file(dir + "/psx_last_run_report.json");
    std::string where;
    ASSERT_TRUE(json_valid(report, &where)) << where;
    EXPECT_NE(report.find("\"reason\": \"xprobe: interp<->compiled boundary onset trip"), std::string::npos);
    // The report carries the probe's text with the tripped flag and the current frame.
    EXPECT_NE(report.find("\"xprobe\": {\n    \"tripped\": 1, \"trip_frame\": 100,"), std::string::npos);
}

} // namespace

namespace {

TEST_F(Xprobe, TheLastRunReportReadsTheProbeWithoutChangingIt)
{
    std::string dir = test_temp_dir();
    crash_set_report_dir(dir.c_str());
    xprobe_watch_set("0x80030000");
    cross(80, 0x80030000u);
    write_last_run_report("first", nullptr);
    write_last_run_report("second", nullptr);
    crash_set_report_dir("");
    EXPECT_EQ(xprobe_summary_total(), 0u);
    std::string report = read_file(dir + "/psx_last_run_report.json");
    ASSERT_TRUE(json_valid(report));
    // The current frame is shown once, as it stands.
    EXPECT_EQ(count_of(report, "{\"f\":80,\"cr\":1,"), 1u);
}

} // namespace
