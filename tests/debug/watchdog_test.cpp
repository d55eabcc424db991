// The watchdog: the hang classifier and the dump budget as tables, the dump's pieces, and
// whole runs in forked children whose guest loop stops making progress.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/cpu_context.h"
#include "diag/crash.h"
#include "debug/dbg_server.h"
#include "diag/safe_point.h"
#include "diag/trace.h"
#include "diag/watchdog.h"
#include "devices/mdec.h"
#include "core/timing.h"
#include "fake_machine.h"
#include "json_check.h"
#include "platform/clock.h"
#include "test_util.h"
#include "platform/env.h"
#include "tests/support/temp_env.h"

namespace {

// ---- Classifier ----

HeartbeatSample sample(uint64_t frame, uint64_t exc_re = 0, uint32_t cur_fn = 0x80010000u, uint32_t store_pc = 0x80010010u,
                       uint64_t dirty_insns = 0, uint64_t gpu_lists = 0)
{
    HeartbeatSample s{};
    s.gpu_list_starts = gpu_lists;
    s.frame = frame;
    s.exc_re = exc_re;
    s.cur_fn = cur_fn;
    s.store_pc = store_pc;
    s.dirty_insns = dirty_insns;
    return s;
}

HeartbeatSample polled(HeartbeatSample s, uint64_t vblanks)
{
    s.polled_vblanks = vblanks;
    return s;
}

HeartbeatSample device_polled(HeartbeatSample s, uint64_t reads)
{
    s.device_polls = reads;
    return s;
}

int g_mdec_answer = 0;
uint32_t g_mdec_frames_asked = 0;
int fake_mdec(uint32_t frames)
{
    g_mdec_frames_asked = frames;
    return g_mdec_answer;
}

TEST(WatchdogClassify, RulesInOrder)
{
    struct Case {
        const char* what;
        HeartbeatSample older, newest;
        int mdec;  // -1: no movie decoder
        uint32_t want;
    };
    const Case cases[] = {
        {"frame counter stopped", sample(100), sample(100), -1, k_wedge_hard_freeze},
        {"frame counter went back", sample(100), sample(90), -1, k_wedge_hard_freeze},
        {"stopped even with activity elsewhere", sample(100, 0, 1, 1, 1), sample(100, 0, 2, 2, 2), -1,
         k_wedge_hard_freeze},
        {"over 20000 re-entries per frame", sample(100, 0), sample(110, 200010), -1, k_wedge_reentry_storm},
        {"exactly 20000 per frame is no storm", sample(100, 0, 1), sample(110, 200000, 2), -1, k_wedge_none},
        {"a storm wins over slow frames", sample(100, 0), sample(101, 20001), -1, k_wedge_reentry_storm},
        {"re-entry counter going back counts 0", sample(100, 500000, 1), sample(200, 0, 2), -1, k_wedge_none},
        {"nine frames in 1.9 s", sample(100, 0, 1), sample(109, 0, 2), -1, k_wedge_slow_frames},
        {"ten frames in 1.9 s", sample(100, 0, 1), sample(110, 0, 2), -1, k_wedge_none},
        {"function moved", sample(100, 0, 1, 5, 7), sample(200, 0, 2, 5, 7), -1, k_wedge_none},
        {"store PC moved", sample(100, 0, 1, 5, 7), sample(200, 0, 1, 6, 7), -1, k_wedge_none},
        {"interpreted instructions ran", sample(100, 0, 1, 5, 7), sample(200, 0, 1, 5, 8), -1, k_wedge_none},
        {"nothing moved: spin", sample(100, 0, 1, 5, 7), sample(200, 0, 1, 5, 7), -1, k_wedge_spin_freeze},
        {"nothing moved, movie idle", sample(100, 0, 1, 5, 7), sample(200, 0, 1, 5, 7), 0, k_wedge_spin_freeze},
        {"nothing moved, movie decoding", sample(100, 0, 1, 5, 7), sample(200, 0, 1, 5, 7), 1, k_wedge_none},
        // A main loop seen in the same function at the same store every frame, still drawing.
        {"same place, display lists sent", sample(100, 0, 1, 5, 7, 40), sample(200, 0, 1, 5, 7, 140), 0,
         k_wedge_none},
        {"same place, one list in 1.9 s", sample(100, 0, 1, 5, 7, 40), sample(200, 0, 1, 5, 7, 41), -1,
         k_wedge_none},
        {"same place, no list sent", sample(100, 0, 1, 5, 7, 40), sample(200, 0, 1, 5, 7, 40), 0,
         k_wedge_spin_freeze},
        {"drawing does not hide a stopped frame counter", sample(100, 0, 1, 5, 7, 40), sample(100, 0, 1, 5, 7, 90),
         -1, k_wedge_hard_freeze},
        // Start-up before the first frame (window, audio device, first present) may take
        // seconds: no judgement until the guest has made a frame.
        {"still starting up: no frame yet", sample(0), sample(0), -1, k_wedge_none},
        {"first frames after a slow start", sample(0), sample(3), -1, k_wedge_none},
        {"stopped after the first frame", sample(1), sample(1), -1, k_wedge_hard_freeze},
        // A wait that polls I_STAT for VBLANK acknowledges each one itself: waiting, not spinning.
        {"same place, VBLANKs polled", polled(sample(100, 0, 1, 5, 7), 20), polled(sample(200, 0, 1, 5, 7), 120), -1,
         k_wedge_none},
        {"same place, no VBLANK polled", polled(sample(100, 0, 1, 5, 7), 20), polled(sample(200, 0, 1, 5, 7), 20), -1,
         k_wedge_spin_freeze},
        {"polling does not hide a stopped frame counter", polled(sample(100), 20), polled(sample(100), 25), -1,
         k_wedge_hard_freeze},
        // A drive or sound check polls its device's status from its own code while the kernel
        // takes the VBLANKs: waiting on the device, not spinning.
        {"same place, device polled", device_polled(sample(100, 0, 1, 5, 7), 3000),
         device_polled(sample(200, 0, 1, 5, 7), 90000), -1, k_wedge_none},
        {"same place, no device read", device_polled(sample(100, 0, 1, 5, 7), 3000),
         device_polled(sample(200, 0, 1, 5, 7), 3000), -1, k_wedge_spin_freeze},
        {"device polling does not hide a stopped frame counter", device_polled(sample(100), 3000),
         device_polled(sample(100), 9000), -1, k_wedge_hard_freeze},
        {"device polling does not hide slow frames", device_polled(sample(100, 0, 1), 3000),
         device_polled(sample(105, 0, 1), 9000), -1, k_wedge_slow_frames},
    };
    for (const Case& c : cases) {
        g_mdec_answer = c.mdec > 0 ? 1 : 0;
        EXPECT_EQ(watchdog_classify(c.newest, c.older, c.mdec < 0 ? nullptr : fake_mdec), c.want) << c.what;
    }
}

TEST(WatchdogClassify, MovieDecoderIsAskedAboutTheWindowPlusOneFrame)
{
    g_mdec_answer = 0;
    g_mdec_frames_asked = 0;
    watchdog_classify(sample(300, 0, 1, 5, 7), sample(100, 0, 1, 5, 7), fake_mdec);
    EXPECT_EQ(g_mdec_frames_asked, 201u);
}

// The machine's own movie-decoder source: a loop that stands still at one place and draws
// nothing is no spin while a movie decodes, and is one once the decoder has been quiet for
// longer than the window.
TEST(WatchdogClassify, MachineSourceSeesTheMovieDecoder)
{
    watchdog_sources_reset();
    const uint64_t saved = g_timing.counter;
    g_timing.counter = 10000000;
    mdec_init();
    const HeartbeatSample older = sample(100, 0, 1, 5, 7), newest = sample(200, 0, 1, 5, 7);
    EXPECT_EQ(watchdog_classify(newest, older, watchdog_sources.mdec_recently_active), k_wedge_spin_freeze)
        << "no decode yet";
    // A 24-bit colour decode of one macroblock of six DC-only blocks.
    mdec_write_register(0x1F801820, 0x30000006);
    for (uint32_t i = 0; i < 6; i++) mdec_write_register(0x1F801820, 0xFE000000u | (i * 16));
    ASSERT_TRUE(mdec_recently_active(0));
    EXPECT_EQ(watchdog_classify(newest, older, watchdog_sources.mdec_recently_active), k_wedge_none);
    // The classifier asks about 101 frames: 101 units of 10 ms and 5 ms more of guest time.
    g_timing.counter += 101 * 338688 + 169344;
    EXPECT_EQ(watchdog_classify(newest, older, watchdog_sources.mdec_recently_active), k_wedge_none);
    g_timing.counter += 1;
    EXPECT_EQ(watchdog_classify(newest, older, watchdog_sources.mdec_recently_active), k_wedge_spin_freeze);
    mdec_init();
    g_timing.counter = saved;
}

TEST(WatchdogClassify, WedgeNames)
{
    const char* names[] = {"unknown", "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze", "unknown"};
    for (uint32_t k = 0; k < 7; ++k) EXPECT_STREQ(watchdog_wedge_name(k), names[k]) << k;
}

// ---- Dump budget ----

// Feeds a class sequence; returns the classes for which a dump was asked, with each dump's
// outcome taken from `outcomes` in turn (1 when it runs out).
std::vector<uint32_t> feed(FreezeEventState* s, const std::vector<uint32_t>& classes, std::vector<int> outcomes = {},
                           int fatal = 0)
{
    std::vector<uint32_t> dumps;
    size_t next = 0;
    for (uint32_t c : classes) {
        if (watchdog_freeze_event(s, c, fatal)) {
            dumps.push_back(c);
            watchdog_freeze_dump_done(s, next < outcomes.size() ? outcomes[next++] : 1);
        }
    }
    return dumps;
}

std::vector<uint32_t> repeat(uint32_t cls, int n) { return std::vector<uint32_t>(size_t(n), cls); }

std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WatchdogFreezeEvents, OneDumpPerEpisodeAndPerGroup)
{
    FreezeEventState s{};
    // A freeze, recovery (20 healthy samples), a second freeze: one dump, one suppressed event.
    auto dumps = feed(&s, repeat(1, 5) + repeat(0, 20) + repeat(1, 3));
    EXPECT_EQ(dumps, std::vector<uint32_t>({1}));
    EXPECT_EQ(s.automatic_dumps, 1u);
    EXPECT_EQ(s.suppressed_events, 1u);
    EXPECT_EQ(s.hard_done, 1u);
}

TEST(WatchdogFreezeEvents, SlowFramesEscalatingToHardFreezeDumpsTwice)
{
    FreezeEventState s{};
    auto dumps = feed(&s, repeat(3, 4) + repeat(1, 4) + repeat(3, 2));
    EXPECT_EQ(dumps, std::vector<uint32_t>({3, 1}));
    EXPECT_EQ(s.automatic_dumps, 2u);
    EXPECT_EQ(s.episode_class, 1u);
}

TEST(WatchdogFreezeEvents, OtherClassesShareOneGroup)
{
    FreezeEventState s{};
    auto dumps = feed(&s, repeat(5, 2) + repeat(0, 20) + repeat(2, 2) + repeat(0, 20) + repeat(3, 1));
    EXPECT_EQ(dumps, std::vector<uint32_t>({5}));
    EXPECT_EQ(s.suppressed_events, 2u);
}

TEST(WatchdogFreezeEvents, NineteenHealthySamplesDoNotEndAnEpisode)
{
    FreezeEventState s{};
    feed(&s, repeat(3, 1) + repeat(0, 19));
    EXPECT_EQ(s.episode_active, 1u);
    EXPECT_EQ(s.healthy_streak, 19u);
    feed(&s, repeat(0, 1));
    EXPECT_EQ(s.episode_active, 0u);
    EXPECT_EQ(s.healthy_streak, 0u);
    // A hang sample in between starts the streak afresh.
    FreezeEventState t{};
    feed(&t, repeat(3, 1) + repeat(0, 10) + repeat(3, 1) + repeat(0, 19));
    EXPECT_EQ(t.episode_active, 1u);
}

TEST(WatchdogFreezeEvents, FailedDumpsRetryThreeTimesThenGiveUp)
{
    FreezeEventState s{};
    // Each failure ends the episode, so the next hang sample tries again.
    auto dumps = feed(&s, repeat(1, 6), {0, 0, 0});
    EXPECT_EQ(dumps, std::vector<uint32_t>({1, 1, 1}));
    EXPECT_EQ(s.failed_dumps, 3u);
    EXPECT_EQ(s.hard_failures, 3u);
    EXPECT_EQ(s.hard_done, 1u);
    EXPECT_EQ(s.automatic_dumps, 0u);
    EXPECT_EQ(s.pending_class, 0u);
    // The other group keeps its own budget.
    EXPECT_EQ(feed(&s, repeat(0, 20) + repeat(3, 1)), std::vector<uint32_t>({3}));
}

TEST(WatchdogFreezeEvents, NoAutomaticDumpAfterAFatalEventOrForClassFatal)
{
    FreezeEventState s{};
    EXPECT_TRUE(feed(&s, repeat(1, 3), {}, 1).empty());
    EXPECT_TRUE(feed(&s, repeat(4, 3)).empty());
    EXPECT_EQ(s.episode_active, 0u);
    watchdog_freeze_dump_done(&s, 1);  // nothing pending: no effect
    EXPECT_EQ(s.automatic_dumps, 0u);
}

// ---- Dump pieces ----

TEST(WatchdogDumpName, FormatsAndRefusesWhatDoesNotFit)
{
    char buf[128];
    EXPECT_EQ(watchdog_freeze_dump_name(buf, sizeof buf, "psx-runtime", 1765000000LL, 3u), 1);
    EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1765000000_3.json");
    char small[20];
    EXPECT_EQ(watchdog_freeze_dump_name(small, sizeof small, "psx-runtime", 1, 0), 0);
    EXPECT_EQ(watchdog_freeze_dump_name(nullptr, 10, "x", 1, 0), 0);
    EXPECT_EQ(watchdog_freeze_dump_name(buf, sizeof buf, nullptr, 1, 0), 0);
    EXPECT_EQ(watchdog_freeze_dump_name(buf, 0, "x", 1, 0), 0);
}

struct WatchdogPieces : ::testing::Test {
    FakeMachineScope machine;
    CpuContext* saved = nullptr;
    void SetUp() override { saved = trace_cpu_context(); }
    void TearDown() override { trace_set_cpu_context(saved); }
};

TEST_F(WatchdogPieces, PeekFollowsTheReportRules)
{
    g_fake.ram.assign(0x200000, 0);
    g_fake.ram_mask = 0x1FFFFF;
    g_fake.ram[0x1FFFF0] = 0xAB;
    g_fake.scratchpad.assign(1024, 0);
    g_fake.scratchpad[1020] = 0x5C;
    struct Case {
        uint32_t addr;
        int len;
        const char* want;
    };
    const Case cases[] = {
        {0x801FFFF0u, 64, "{\"addr\":\"0x801FFFF0\",\"len\":16,\"hex\":\"ab000000000000000000000000000000\"}"},
        // 2 MB of RAM: an address above 2 MB folds through the mirror first.
        {0x805FFFF0u, 2, "{\"addr\":\"0x805FFFF0\",\"len\":2,\"hex\":\"ab00\"}"},
        {0x1F8003FCu, 64, "{\"addr\":\"0x1F8003FC\",\"len\":4,\"hex\":\"5c000000\"}"},
        {0xBFC00000u, 64, "{\"addr\":\"0xBFC00000\",\"len\":0,\"hex\":\"\"}"},
        {0x80000000u, 0, "{\"addr\":\"0x80000000\",\"len\":0,\"hex\":\"\"}"},
    };
    for (const Case& c : cases) {
        char buf[512];
        int end = watchdog_peek_json(buf, 0, sizeof buf, c.addr, c.len);
        EXPECT_STREQ(buf, c.want) << std::hex << c.addr;
        EXPECT_EQ(end, (int)std::strlen(c.want));
    }
    // A full buffer stops the bytes but keeps the text terminated.
    char tiny[48];
    watchdog_peek_json(tiny, 0, sizeof tiny, 0x801FFFF0u, 64);
    EXPECT_LT(std::strlen(tiny), sizeof tiny);
}

TEST_F(WatchdogPieces, CpuTextWithRegistersPeeksAndTheCallTarget)
{
    g_fake.ram.assign(0x200000, 0);
    g_fake.ram_mask = 0x1FFFFF;
    g_fake.scratchpad.assign(1024, 0x11);
    // A JAL 0x80020000 at 0x80010000; r31 is its return address (+8).
    uint32_t jal = (3u << 26) | ((0x80020000u >> 2) & 0x03FFFFFFu);
    std::memcpy(&g_fake.ram[0x10000], &jal, 4);
    CpuContext ctx{};
    ctx.pc = 0x80010008u;
    ctx.gpr[31] = 0x80010008u;
    ctx.gpr[16] = 0x80030000u;
    ctx.cop0[k_cop0_sr] = 0x401u;
    trace_set_cpu_context(&ctx);
    char buf[6144];
    int n = watchdog_cpu_json(buf, sizeof buf);
    std::string t(buf, (size_t)n);
    EXPECT_EQ(t.rfind("  \"cpu\":{\"pc\":\"0x80010008\",", 0), 0u) << t.substr(0, 80);
    EXPECT_NE(t.find("\"iec\":1,\"im2\":1,\"gpr\":[\"0x00000000\""), std::string::npos);
    EXPECT_NE(t.find("\"scratchpad\":\"1111"), std::string::npos);
    EXPECT_NE(t.find("\"ra\":{\"addr\":\"0x8000FFE8\",\"len\":64"), std::string::npos);
    EXPECT_NE(t.find("\"s0\":{\"addr\":\"0x8002FFF0\",\"len\":48"), std::string::npos);
    EXPECT_NE(t.find("\"jal_target\":{\"addr\":\"0x80020000\",\"len\":64"), std::string::npos);
    EXPECT_NE(t.find("\"overlay_80165000\":{\"addr\":\"0x80165000\",\"len\":64"), std::string::npos);
    EXPECT_TRUE(json_valid("{\n" + t + "\n}"));

    // Not a call before the return address: the empty peek at 0.
    std::memset(&g_fake.ram[0x10000], 0, 4);
    n = watchdog_cpu_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"),
              std::string::npos);
    EXPECT_EQ(watchdog_cpu_json(buf, 63), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(WatchdogPieces, CpuTextWithoutAContextShowsZeros)
{
    trace_set_cpu_context(nullptr);
    char buf[6144];
    watchdog_cpu_json(buf, sizeof buf);
    std::string t(buf);
    EXPECT_NE(t.find("\"pc\":\"0x00000000\""), std::string::npos);
    EXPECT_NE(t.find("\"scratchpad\":\"\""), std::string::npos);  // no scratchpad in this machine
    EXPECT_NE(t.find("\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0"), std::string::npos);
}

// ---- Whole runs in forked children ----

// The child's guest loop: the cells the watchdog reads are the machine's own, advanced the
// way the emulation thread advances them.
void guest_frame(uint64_t frame)
{
    __atomic_store_n(&host_frame_count, frame, __ATOMIC_RELAXED);
    __atomic_store_n(&cpu_store_pc, 0x80010000u + uint32_t(frame * 4), __ATOMIC_RELAXED);
    __atomic_store_n(&cpu_current_function, 0x80020000u + uint32_t(frame % 7) * 0x100, __ATOMIC_RELAXED);
    diag_safe_point();
}

// Where the stalled guest spins; kept out of line so that it shows in stack samples.
__attribute__((noinline)) void guest_spin_forever()
{
    for (;;) {
        asm volatile("" ::: "memory");
        platform_sleep_ns(1000000);
    }
}

// Runs body in a forked child with the report and watchdog files directed into dir; the
// parent calls watch(pid) and then kills the child.
void run_child(const std::string& dir, void (*body)(), const std::function<void(pid_t)>& watch)
{
    pid_t pid = fork();
    if (pid == 0) {
        crash_set_report_dir(dir.c_str());
        body();
        _exit(99);
    }
    ASSERT_GT(pid, 0);
    watch(pid);
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
}

std::vector<std::string> dumps_in(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.rfind("psx_freeze_dump_", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".json")
            out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Waits (at most `seconds`) until pred holds.
bool wait_for(double seconds, const std::function<bool()>& pred)
{
    uint64_t end = platform_time_ns() + uint64_t(seconds * 1e9);
    while (platform_time_ns() < end) {
        if (pred()) return true;
        platform_sleep_ns(20000000);
    }
    return pred();
}

std::string member_text(const std::string& text, const std::string& key)
{
    size_t p = text.find("\"" + key + "\":");
    if (p == std::string::npos) return "<missing>";
    p += key.size() + 3;
    size_t e = text.find_first_of(",\n", p);
    return text.substr(p, e - p);
}

std::string dump_of_kind(const std::string& dir, const char* kind)
{
    for (const std::string& path : dumps_in(dir)) {
        std::string text = read_file(path);
        if (member_text(text, "wedge_kind_name") == std::string("\"") + kind + "\"") return text;
    }
    return "";
}

int heartbeat_count(const std::string& dir, const char* key)
{
    std::string hb = read_file(dir + "/psx_freeze_heartbeat.json");
    std::string v = member_text(hb, key);
    return v == "<missing>" ? -1 : std::atoi(v.c_str());
}

void stall_after_sixty_frames()
{
    crash_handlers_install();  // as start-up does: the main thread gets an alternate signal stack
    watchdog_start("wd-test");
    for (uint64_t f = 1; f <= 60; ++f) {
        guest_frame(f);
        platform_sleep_ns(16000000);
    }
    guest_spin_forever();
}

TEST(WatchdogRun, AGuestThatStopsLeavesAHardFreezeDump)
{
    std::string dir = test_temp_dir();
    int heartbeats_read = 0, heartbeats_broken = 0;
    run_child(dir, stall_after_sixty_frames, [&](pid_t) {
        // Whenever a reader looks, the heartbeat is whole: it is replaced, never rewritten.
        ASSERT_TRUE(wait_for(20, [&] {
            std::string hb = read_file(dir + "/psx_freeze_heartbeat.json");
            if (!hb.empty()) {
                ++heartbeats_read;
                if (!json_valid(hb)) ++heartbeats_broken;
            }
            return !dump_of_kind(dir, "hard_freeze").empty();
        }));
        // The heartbeat of the same pass counts it.
        wait_for(2, [&] { return heartbeat_count(dir, "automatic_freeze_dumps") >= 1; });
    });
    std::string dump = dump_of_kind(dir, "hard_freeze");
    std::string where;
    ASSERT_TRUE(json_valid(dump, &where)) << where;
    EXPECT_EQ(member_text(dump, "backend"), "\"wd-test\"");
    EXPECT_EQ(member_text(dump, "frame_count"), "60");
    EXPECT_EQ(member_text(dump, "last_store_pc"), "\"0x800100F0\"");
    EXPECT_EQ(member_text(dump, "wedge_kind"), "1");
    EXPECT_NE(dump.find("\"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,"
                        "\"thread\":65536,\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144}"),
              std::string::npos);
    // The sample ring: at least the 20 samples that showed the freeze, frame 60 at the end.
    size_t ring = dump.find("\"heartbeat_ring\":[\n");
    ASSERT_NE(ring, std::string::npos);
    size_t ring_end = dump.find("  ],\n", ring);
    std::string lines = dump.substr(ring, ring_end - ring);
    size_t samples = 0;
    for (size_t p = lines.find("{\"wall\":"); p != std::string::npos; p = lines.find("{\"wall\":", p + 1)) ++samples;
    EXPECT_GE(samples, 20u);
    EXPECT_LE(samples, 64u);
    EXPECT_NE(lines.rfind("\"frame\":60,"), std::string::npos);
    const char* sections[] = {"wtrace_all", "wtrace", "frame_history", "sio_pc_trace", "thread_trace",
                              "restore_trace", "fn_entry", "dirty_block"};
    size_t last = ring_end;
    for (const char* s : sections) {
        size_t p = dump.find(std::string("  \"") + s + "\":[],\n");
        EXPECT_NE(p, std::string::npos) << s;
        EXPECT_GT(p, last) << s;
        last = p;
    }
    // A hard freeze gets one stack sample of the stalled thread, with addresses in this program.
    EXPECT_NE(dump.find("  \"main_stack\":[{\"depth\":0,\"addr\":\"0x"), std::string::npos);
    // More than the interrupted instruction: the walk went on through the thread's frames.
    EXPECT_NE(dump.find("{\"depth\":2,\"addr\":\"0x"), std::string::npos);
    EXPECT_NE(dump.find("\"module\":\""), std::string::npos);
    EXPECT_NE(dump.find("\"main_stack_samples\":[]\n"), std::string::npos);
    EXPECT_NE(dump.find("  \"cpu\":{"), std::string::npos);
    EXPECT_EQ(dump.substr(dump.size() - 4), "}\n}\n");
    // The heartbeat stays valid JSON and shows no fatal reason.
    std::string hb = read_file(dir + "/psx_freeze_heartbeat.json");
    ASSERT_TRUE(json_valid(hb, &where)) << where;
    EXPECT_EQ(member_text(hb, "fatal"), "null");
    EXPECT_EQ(member_text(hb, "automatic_freeze_dump_limit"), "2");
    EXPECT_GT(heartbeats_read, 20);
    EXPECT_EQ(heartbeats_broken, 0);
}

void slow_guest()
{
    watchdog_start(nullptr);
    for (uint64_t f = 1;; ++f) {
        guest_frame(f);
        platform_sleep_ns(400000000);  // about five frames per 1.9 s
    }
}

TEST(WatchdogRun, SlowFramesDumpCarriesEightStackSamples)
{
    std::string dir = test_temp_dir();
    run_child(dir, slow_guest, [&](pid_t) {
        ASSERT_TRUE(wait_for(20, [&] { return heartbeat_count(dir, "automatic_freeze_dumps") >= 1; }));
    });
    std::string dump = dump_of_kind(dir, "slow_frames");
    std::string where;
    ASSERT_TRUE(json_valid(dump, &where)) << where;
    EXPECT_EQ(dumps_in(dir).size(), 1u);
    EXPECT_NE(dump.find("\"main_stack\":[],\n"), std::string::npos);
    size_t p = dump.find("\"main_stack_samples\":[");
    ASSERT_NE(p, std::string::npos);
    std::string samples = dump.substr(p, dump.find("\n", p) - p);
    size_t lists = 0;
    for (size_t q = samples.find("[{\"depth\":0,"); q != std::string::npos; q = samples.find("[{\"depth\":0,", q + 1))
        ++lists;
    EXPECT_EQ(lists, 8u);
}

void suspended_stall()
{
    std::string dir = platform_env_get("WD_TEST_DIR");
    watchdog_set_suspended(1);  // a menu is open from the start
    watchdog_start("wd-test");
    guest_frame(5);
    platform_sleep_ns(3500000000ull);  // no progress for 3.5 s while suspended
    std::string marker = dir + "/resumed";
    if (FILE* f = std::fopen(marker.c_str(), "w")) {
        std::fprintf(f, "%d", (int)dumps_in(dir).size());
        std::fclose(f);
    }
    platform_sleep_ns(500000000);  // the parent reads the heartbeat of the suspended watchdog
    watchdog_set_suspended(0);
    guest_spin_forever();
}

TEST(WatchdogRun, SuspensionPreventsAFalseAlarmAndDetectionResumesAfterIt)
{
    std::string dir = test_temp_dir();
    std::string hb_during;
    uint64_t resumed_at = 0;
    {
        ScopedEnv child_dir("WD_TEST_DIR", dir.c_str());
        run_child(dir, suspended_stall, [&](pid_t) {
            ASSERT_TRUE(wait_for(20, [&] { return file_exists(dir + "/resumed"); }));
            resumed_at = platform_time_ns();
            hb_during = read_file(dir + "/psx_freeze_heartbeat.json");
            ASSERT_TRUE(wait_for(20, [&] { return !dump_of_kind(dir, "hard_freeze").empty(); }));
        });
    }
    // Stalled for 3.5 s under suspension: no dump, no count, an empty ring.
    EXPECT_EQ(read_file(dir + "/resumed"), "0");
    EXPECT_EQ(member_text(hb_during, "automatic_freeze_dumps"), "0");
    EXPECT_NE(hb_during.find("\"ring\":[\n  ],\n"), std::string::npos) << hb_during.substr(0, 200);
    // After the suspension the ring starts afresh: the dump lists only the samples since.
    std::string dump = dump_of_kind(dir, "hard_freeze");
    size_t ring = dump.find("\"heartbeat_ring\":[\n");
    std::string lines = dump.substr(ring, dump.find("  ],\n", ring) - ring);
    size_t samples = 0;
    for (size_t p = lines.find("{\"wall\":"); p != std::string::npos; p = lines.find("{\"wall\":", p + 1)) ++samples;
    EXPECT_GE(samples, 20u);
    EXPECT_LE(samples, 30u);
}

void fatal_after_stall()
{
    watchdog_start("wd-test");
    guest_frame(7);
    platform_sleep_ns(300000000);
    fatal_halt("scheduler: \"structured\" FATAL escape");
}

TEST(WatchdogRun, FatalHaltWritesOneFatalDump)
{
    std::string dir = test_temp_dir();
    run_child(dir, fatal_after_stall, [&](pid_t pid) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 1);
    });
    auto dumps = dumps_in(dir);
    ASSERT_EQ(dumps.size(), 1u);
    std::string dump = read_file(dumps[0]);
    std::string where;
    ASSERT_TRUE(json_valid(dump, &where)) << where;
    EXPECT_EQ(member_text(dump, "wedge_kind"), "4");
    EXPECT_EQ(member_text(dump, "wedge_kind_name"), "\"fatal\"");
    EXPECT_EQ(member_text(dump, "frame_count"), "7");
    EXPECT_NE(dump.find("\"main_stack\":[],\n  \"main_stack_samples\":[]\n"), std::string::npos);
    EXPECT_NE(dumps[0].find("psx_freeze_dump_wd-test_"), std::string::npos);
}

void fatal_reason_recorded()
{
    static const char reason[] = "GPU \"bad\"\tcommand\\";
    crash_fatal_reason.store(reason);
    watchdog_start("wd-test");
    guest_frame(3);
    guest_spin_forever();
}

TEST(WatchdogRun, HeartbeatShowsTheFatalReasonAndNoAutomaticDumpFollows)
{
    std::string dir = test_temp_dir();
    run_child(dir, fatal_reason_recorded, [&](pid_t) {
        // Stalled long enough for a hard freeze, which must not be dumped.
        platform_sleep_ns(3000000000ull);
    });
    std::string hb = read_file(dir + "/psx_freeze_heartbeat.json");
    std::string where;
    ASSERT_TRUE(json_valid(hb, &where)) << where;
    EXPECT_EQ(member_text(hb, "fatal"), "\"GPU \\\"bad\\\" command\\\\\"");
    EXPECT_TRUE(dumps_in(dir).empty());
}

} // namespace

namespace {

// A machine that never moves.
void frozen_read(WatchdogReadings* r)
{
    std::memset(r, 0, sizeof *r);
    r->wall = 1700000000;
    r->frame = 42;
    r->cur_fn = 0x80010000u;
}

size_t ring_samples(const std::string& text, const char* key)
{
    size_t ring = text.find(std::string("\"") + key + "\":[\n");
    if (ring == std::string::npos) return 0;
    size_t end = text.find("  ],\n", ring);
    size_t n = 0;
    for (size_t p = text.find("{\"wall\":", ring); p != std::string::npos && p < end; p = text.find("{\"wall\":", p + 1))
        ++n;
    return n;
}

// Stops the watchdog and puts its sources and folder back, also when a test ends early.
struct WatchdogGuard {
    ~WatchdogGuard()
    {
        watchdog_stop();
        watchdog_sources_reset();
        watchdog_set_output_dir("");
    }
};

TEST(WatchdogInProcess, NoHangInTheFirstNineteenSamplesThenOneDumpWithTheCutLabel)
{
    WatchdogGuard guard;
    std::string dir = test_temp_dir();
    watchdog_set_output_dir(dir.c_str());
    watchdog_sources.read = frozen_read;
    ASSERT_EQ(watchdog_start("a-label-of-forty-characters-0123456789ab"), 1);
    EXPECT_EQ(watchdog_start("another"), 1);  // already running: nothing changes
    EXPECT_EQ(watchdog_running(), 1);
    // Dumps are counted before the heartbeat is read: a heartbeat of fewer than 20 samples
    // was written before any classification could have asked for a dump.
    std::string hb;
    size_t dumps_before = 0, samples = 0;
    ASSERT_TRUE(wait_for(10, [&] {
        dumps_before = dumps_in(dir).size();
        hb = read_file(dir + "/psx_freeze_heartbeat.json");
        samples = ring_samples(hb, "ring");
        return samples >= 17;
    }));
    EXPECT_TRUE(samples >= 20 || dumps_before == 0) << samples << " samples, " << dumps_before << " dumps";
    EXPECT_EQ(member_text(hb, "backend"), "\"a-label-of-forty-characters-012\"");
    ASSERT_TRUE(wait_for(10, [&] { return heartbeat_count(dir, "automatic_freeze_dumps") == 1; }));
    watchdog_stop();
    EXPECT_EQ(watchdog_running(), 0);
    watchdog_sources_reset();
    watchdog_set_output_dir("");
    auto dumps = dumps_in(dir);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_NE(dumps[0].find("/psx_freeze_dump_a-label-of-forty-characters-012_1700000000_"), std::string::npos)
        << dumps[0];
    std::string dump = read_file(dumps[0]);
    // The dump came at the 20th sample, the first one classified.
    EXPECT_EQ(ring_samples(dump, "heartbeat_ring"), 20u);
    EXPECT_EQ(member_text(dump, "wedge_kind_name"), "\"hard_freeze\"");
    FreezeEventState ev{};
    watchdog_freeze_state(&ev);
    EXPECT_EQ(ev.automatic_dumps, 1u);
    EXPECT_EQ(ev.hard_done, 1u);
}

} // namespace
