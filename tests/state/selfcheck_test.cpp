// The rollback selfcheck in the test process, on the in-process machine: its settings, when a
// window starts, the snapshot at a safe point, the aborts and their reasons, the masher and
// the report lines. The loads and replays resume the guest, so they run in the demo build
// (demo_selfcheck_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "app/app.h"
#include "core/probe.h"
#include "gpu/gpu.h"
#include "state/savestate.h"
#include "state/selfcheck.h"
#include "state_fixture.h"

namespace {

const char* const k_vars[] = {"PSX_RB_SELFCHECK",      "PSX_RB_SELFCHECK_INTERVAL",  "PSX_RB_SELFCHECK_SPAN",
                              "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME",     "PSX_RB_SELFCHECK_MASH",
                              "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

class Selfcheck : public StateMachineTest {
protected:
    EnvChanges env;
    void SetUp() override
    {
        StateMachineTest::SetUp();
        for (const char* v : k_vars) env.set(v, nullptr);
        env.set("PSX_RB_SELFCHECK", "1");
        selfcheck_reset();
        probe_set_boot_reached(false);
    }
    void TearDown() override
    {
        selfcheck_reset();
        probe_set_boot_reached(false);
        env.restore();
        StateMachineTest::TearDown();
    }
    std::string configure()
    {
        testing::internal::CaptureStderr();
        selfcheck_configure_from_env(&ctx, k_test_bios_id, k_test_entry);
        return testing::internal::GetCapturedStderr();
    }
    // Runs host frames until the selfcheck leaves `state` (at most `limit`); the frames run.
    uint32_t frames_while(SelfcheckState state, uint32_t limit)
    {
        uint32_t n = 0;
        while (selfcheck_state() == state && n < limit) {
            selfcheck_frame(0);
            ++n;
        }
        return n;
    }
    std::string frames(uint32_t n)
    {
        testing::internal::CaptureStderr();
        for (uint32_t i = 0; i < n; ++i) selfcheck_frame(0);
        return testing::internal::GetCapturedStderr();
    }
    // Configured, the entry reached and the window open (state 2) at boundary 900.
    void open_window()
    {
        configure();
        probe_set_boot_reached(true);
        ASSERT_EQ(frames_while(k_selfcheck_idle, 2000), 900u);
        ASSERT_EQ(selfcheck_state(), k_selfcheck_snapshot_pending);
    }
};

}  // namespace

TEST_F(Selfcheck, SettingsAndTheEnabledLine)
{
    const struct {
        std::vector<std::pair<const char*, const char*>> vars;
        std::string line;
    } cases[] = {
        {{}, "korvinale: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=0 rate=75 seed=12648430\n"},
        {{{"PSX_RB_SELFCHECK_SPAN", "2"}, {"PSX_RB_SELFCHECK_INTERVAL", "60"}, {"PSX_RB_SELFCHECK_PRIME", "9"}},
         "korvinale: selfcheck enabled interval=120 span=4 fault=0 prime=4 mash=0 rate=75 seed=12648430\n"},
        {{{"PSX_RB_SELFCHECK_SPAN", "500"}, {"PSX_RB_SELFCHECK_INTERVAL", "2000000"}, {"PSX_RB_SELFCHECK_PRIME", "0"}},
         "korvinale: selfcheck enabled interval=1000000 span=120 fault=0 prime=0 mash=0 rate=75 seed=12648430\n"},
        {{{"PSX_RB_SELFCHECK_FAULT", "1"}, {"PSX_RB_SELFCHECK_MASH", "3"}, {"PSX_RB_SELFCHECK_MASH_RATE", "0"},
          {"PSX_RB_SELFCHECK_MASH_SEED", "0"}},
         "korvinale: selfcheck enabled interval=600 span=32 fault=1 prime=1 mash=1 rate=1 seed=1\n"},
        {{{"PSX_RB_SELFCHECK_FAULT", "0"}, {"PSX_RB_SELFCHECK_MASH_RATE", "250"}, {"PSX_RB_SELFCHECK_SPAN", "x"}},
         "korvinale: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=0 rate=100 seed=12648430\n"},
    };
    for (const auto& k : cases) {
        for (const char* v : k_vars) env.set(v, nullptr);
        env.set("PSX_RB_SELFCHECK", "1");
        for (const auto& v : k.vars) env.set(v.first, v.second);
        selfcheck_reset();
        const std::string err = configure();
        EXPECT_NE(err.find(k.line), std::string::npos) << err;
        EXPECT_TRUE(selfcheck_armed());
        EXPECT_FALSE(selfcheck_window_open());
    }
    for (const char* off : {"0", "", "0x"}) {
        env.set("PSX_RB_SELFCHECK", off);
        selfcheck_reset();
        EXPECT_EQ(configure(), "") << off;
        EXPECT_FALSE(selfcheck_armed()) << off;
    }
}

// No window before the entry is reached or before boundary 900, nor during a 24-bit display,
// nor while held; then it opens, freezing overlay loading.
TEST_F(Selfcheck, WhenAWindowStarts)
{
    configure();
    EXPECT_EQ(frames_while(k_selfcheck_idle, 1200), 1200u);  // the entry was never reached
    selfcheck_reset();
    configure();
    probe_set_boot_reached(true);
    gpu_write_gp1(0x08000010u);  // 24-bit display
    EXPECT_EQ(frames_while(k_selfcheck_idle, 1000), 1000u);
    gpu_write_gp1(0x08000000u);
    for (int i = 0; i < 5; ++i) selfcheck_frame(1);  // held
    EXPECT_EQ(selfcheck_state(), k_selfcheck_idle);
    selfcheck_frame(0);
    EXPECT_EQ(selfcheck_state(), k_selfcheck_snapshot_pending);
    EXPECT_TRUE(selfcheck_window_open());
    EXPECT_FALSE(selfcheck_in_window());
    selfcheck_reset();
    configure();
    probe_set_boot_reached(true);
    EXPECT_EQ(frames_while(k_selfcheck_idle, 2000), 900u);  // the first window: boundary 900
}

TEST_F(Selfcheck, SnapshotAtASafePointThenRecording)
{
    open_window();
    testing::internal::CaptureStderr();
    selfcheck_snapshot_at_edge(&ctx, 0x80010000u);
    const std::string snap = testing::internal::GetCapturedStderr();
    EXPECT_EQ(snap.rfind("korvinale: selfcheck win#1 snap boundary=900 pc=0x80010000 bytes=", 0), 0u) << snap;
    EXPECT_NE(snap.find(" span=32 csv="), std::string::npos) << snap;
    EXPECT_EQ(snap.find("(picked)"), std::string::npos) << snap;
    EXPECT_EQ(selfcheck_state(), k_selfcheck_recording);
    EXPECT_TRUE(selfcheck_in_window());
    EXPECT_TRUE(selfcheck_past_snapshot());
    EXPECT_FALSE(selfcheck_replaying_input());
    // Pads are recorded while recording; the span ends with a load pending and armed.
    const uint8_t sticks[4] = {1, 2, 3, 4};
    selfcheck_record_pad(0, 0xFFBF, sticks, 1);
    selfcheck_record_pad(8, 0xFFBF, sticks, 1);  // ignored
    EXPECT_EQ(frames(32), "");
    EXPECT_EQ(selfcheck_state(), k_selfcheck_load_pending);
    EXPECT_TRUE(selfcheck_replaying_input());
    // No VBlank callback loads it here: ten frames later the window is given up.
    EXPECT_EQ(frames(10), "");
    EXPECT_EQ(frames(1), "korvinale: selfcheck win#1 aborted (no BB-edge load opportunity)\n");
    EXPECT_EQ(selfcheck_state(), k_selfcheck_idle);
    // The next window waits the interval.
    EXPECT_EQ(frames_while(k_selfcheck_idle, 2000), 600u);
}

// A snapshot PC: the hint when it can be resumed, else the first usable candidate ("picked");
// none at all waits for a later safe point. The return address is never one: a safe point
// inside a call (the kernel's wait, below 4096) waits for one the caller's code offers.
TEST_F(Selfcheck, SnapshotPcChoice)
{
    open_window();
    ctx.gpr[31] = 0x80020000u;
    ctx.pc = 0;
    testing::internal::CaptureStderr();
    selfcheck_snapshot_at_edge(&ctx, 0x80000bacu);  // inside the kernel: below 4096 physical
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(selfcheck_state(), k_selfcheck_snapshot_pending);
    ctx.pc = 0x80020010u;
    testing::internal::CaptureStderr();
    selfcheck_snapshot_at_edge(&ctx, 0x80000080u);  // an exception vector: never a resume point
    const std::string snap = testing::internal::GetCapturedStderr();
    EXPECT_NE(snap.find(" pc=0x80020010 "), std::string::npos) << snap;
    EXPECT_NE(snap.find("(picked)\n"), std::string::npos) << snap;
    EXPECT_EQ(selfcheck_state(), k_selfcheck_recording);

    selfcheck_reset();
    open_window();
    ctx.gpr[31] = 0x80000004u;  // below 4096 physical
    ctx.pc = 0x80010002u;       // unaligned
    testing::internal::CaptureStderr();
    selfcheck_snapshot_at_edge(&ctx, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(selfcheck_state(), k_selfcheck_snapshot_pending);
    EXPECT_EQ(frames(10), "");
    EXPECT_EQ(frames(1), "korvinale: selfcheck win#1 aborted (no BB-edge save opportunity)\n");
}

TEST_F(Selfcheck, UserSaveStateAbortsTheWindow)
{
    savestate_configure(dir.path.c_str(), k_test_bios_id, k_test_entry, "openbios", 0);
    open_window();
    testing::internal::CaptureStderr();
    selfcheck_snapshot_at_edge(&ctx, 0x80010000u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(frames(3), "");
    ASSERT_EQ(savestate_request_save(0), 1);
    EXPECT_EQ(frames(1), "korvinale: selfcheck win#1 aborted (user savestate during record)\n");
    EXPECT_EQ(selfcheck_state(), k_selfcheck_idle);
    EXPECT_FALSE(selfcheck_in_window());
    // A pending request also keeps the next window from starting.
    EXPECT_EQ(frames_while(k_selfcheck_idle, 700), 700u);
    savestate_reset();
}

TEST_F(Selfcheck, MasherIsXorshiftOverTheButtonTable)
{
    EXPECT_EQ(selfcheck_xorshift(1), 270369u);
    EXPECT_EQ(selfcheck_xorshift(0), 0xA5A5A5A5u);
    const uint16_t table = 0x0010 | 0x0040 | 0x0080 | 0x0020 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x0400 | 0x0800 |
                           0x0100 | 0x0200;
    uint32_t seed = 12648430u;
    int pressed = 0, released = 0, start = 0;
    for (int i = 0; i < 2000; ++i) {
        const SelfcheckMashStep a = selfcheck_mash_step(seed, 75);
        const SelfcheckMashStep b = selfcheck_mash_step(seed, 75);
        EXPECT_EQ(a.word, b.word);
        EXPECT_EQ(a.seed, b.seed);
        const uint16_t down = uint16_t(~a.word);
        if (down == 0) {
            ++released;
            EXPECT_LE(a.hold, 2u);
        } else {
            ++pressed;
            EXPECT_GE(a.hold, 1u);
            EXPECT_LE(a.hold, 3u);
            EXPECT_EQ(down & ~(table | 0x0008), 0) << std::hex << down;
            const int buttons = __builtin_popcount(down & table);
            EXPECT_GE(buttons, 1);
            EXPECT_LE(buttons, 3);
            start += (down & 0x0008) != 0;
        }
        seed = a.seed;
    }
    EXPECT_GT(pressed, released * 2);  // a rate of 75 %
    EXPECT_GT(start, 0);
    EXPECT_EQ(selfcheck_mash_step(seed, 0).word, 0xFFFF);
}

// The masher gives one word per frame boundary, holds it, and only while mashing is on.
TEST_F(Selfcheck, MasherInputPerBoundary)
{
    configure();
    uint16_t word = 0;
    EXPECT_FALSE(selfcheck_mash_input(&word));
    env.set("PSX_RB_SELFCHECK_MASH", "1");
    selfcheck_reset();
    configure();
    std::set<uint16_t> words;
    uint32_t seed = 12648430u, hold = 0;
    uint16_t expect = 0xFFFF;
    for (int f = 0; f < 200; ++f) {
        uint16_t first = 0, again = 0;
        ASSERT_TRUE(selfcheck_mash_input(&first));
        ASSERT_TRUE(selfcheck_mash_input(&again));
        EXPECT_EQ(first, again);
        if (hold > 0) {
            --hold;
        } else {
            const SelfcheckMashStep s = selfcheck_mash_step(seed, 75);
            expect = s.word;
            hold = s.hold;
            seed = s.seed;
        }
        EXPECT_EQ(first, expect) << f;
        words.insert(first);
        selfcheck_frame(0);
    }
    EXPECT_GT(words.size(), 10u);
}

TEST_F(Selfcheck, DiagnosticLines)
{
    configure();
    uint32_t saved[32];
    std::memcpy(saved, ctx.gpr, sizeof saved);
    testing::internal::CaptureStderr();
    selfcheck_dump_gpr_diff(saved, &ctx, "win#1 post_load_gpr");
    saved[2] ^= 1;
    saved[31] = 0x12345678u;
    selfcheck_dump_gpr_diff(saved, &ctx, "win#1 idx=3");
    for (int r = 0; r < 32; ++r) saved[r] = ctx.gpr[r] + 1;
    selfcheck_dump_gpr_diff(saved, &ctx, "x");
    const std::string out = testing::internal::GetCapturedStderr();
    char want[160];
    std::snprintf(want, sizeof want, "korvinale: selfcheck win#1 idx=3 gpr_diff n=2 r2=%08x/%08x r31=12345678/%08x\n",
                  ctx.gpr[2] ^ 1, ctx.gpr[2], ctx.gpr[31]);
    EXPECT_NE(out.find("korvinale: selfcheck win#1 post_load_gpr gpr_diff n=0 (none)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_NE(out.find("korvinale: selfcheck x gpr_diff n=32 r0="), std::string::npos) << out;
    EXPECT_NE(out.find(" r11=") , std::string::npos) << out;
    EXPECT_EQ(out.find(" r12="), std::string::npos) << out;
    EXPECT_NE(out.find(" ...\n"), std::string::npos) << out;

    StateDigestRecord a, b;
    selfcheck_record_digests(&a);
    b = a;
    char labels[64];
    EXPECT_EQ(selfcheck_diff_parts(&a, &b, labels, sizeof labels), 0);
    EXPECT_STREQ(labels, "-");
    b.core.ram ^= 1;
    b.av ^= 1;
    EXPECT_EQ(selfcheck_diff_parts(&a, &b, labels, sizeof labels), 2);
    EXPECT_STREQ(labels, "ram,av");
}
