// Render passes on a whole machine in the test process: a pass that writes memory, registers,
// devices and guest time leaves the machine image byte-for-byte as it was; a pass that reads
// the CD-ROM is cut off at the read; a runaway pass is stopped by the watchdog; eight faults
// disable passes for the session. The drawing side is a recording stand-in here (the GL side
// is tested with the renderer); the host side under test is the real one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/bus.h"
#include "core/timing.h"
#include "geometry/gte.h"
#include "present/gte_projection.h"
#include "present/interp_track.h"
#include "present/render_pass.h"
#include "present/stereo_capture.h"
#include "present/pass_plan.h"
#include "state_fixture.h"
#include "tests/support/temp_env.h"

namespace {

struct Backend {
    int begins = 0, ends = 0, kept = 0;
    uint32_t leaks = 0;
};
Backend g_be;

const RenderPassBackend k_backend = {
    [] { return 0; },
    [] { return 0; },
    [] { return 0; },
    [](int, int, int, int, int, int, int) { return ++g_be.begins, 1; },
    [](int, int, int, int, int) { return ++g_be.begins, 1; },
    [](int, int, int, int) { return ++g_be.begins, 1; },
    [](uint32_t, int keep) {
        ++g_be.ends;
        g_be.kept += keep;
    },
    [](int, int keep) { return ++g_be.ends, g_be.kept += keep, 1; },
    [](int keep) { return ++g_be.ends, g_be.kept += keep, 1; },
    [] { return g_be.leaks; },
    [] { return 1; },
    nullptr,
    nullptr,
    nullptr,
    [](uint64_t, uint64_t, const int32_t*) { return 1; },
    nullptr,
};

class RenderPassMachine : public StateMachineTest {
protected:
    void SetUp() override
    {
        StateMachineTest::SetUp();
        g_be = Backend{};
        render_pass_set_backend(&k_backend);
        render_pass_reset();
    }
    void TearDown() override
    {
        render_pass_set_backend(nullptr);
        render_pass_reset();
        StateMachineTest::TearDown();
    }
    RenderPassStats stats()
    {
        RenderPassStats s;
        render_pass_stats_copy(&s);
        return s;
    }
    int run(RenderGuestFn fn, RenderPassMode mode = k_render_pass_inbetween)
    {
        RenderPassArgs a = {16, 0x8000, 0, 0, 320, 240};
        return render_pass_run(&ctx, &a, fn, nullptr, mode);
    }
};

// Everything a render function may touch: RAM, the scratchpad, registers, guest time, a GP0
// word, an interrupt mask, and a dropped SPU store.
int scribble(CpuContext* c, void*, uint32_t arg)
{
    EXPECT_EQ(arg, 0x8000u);
    for (uint32_t a = 0x80010000u; a < 0x80011000u; a += 4) c->write32(a, a ^ 0xDEADBEEF);
    c->write16(0x1F800010u, 0x1234);
    c->write8(0x801FFFF0u, 0x55);
    c->write32(0x1F801810u, 0x00000000u);  // GP0 no-op
    c->write32(0x1F801074u, 0x7FF);         // I_MASK
    c->write16(0x1F801D80u, 0x3FFF);        // SPU main volume: dropped
    for (uint32_t& r : c->gpr) r ^= 0x0F0F0F0Fu;
    c->gte_ctrl[5] += 100;
    c->pc = 0x80012340u;
    timing_add_cycles(50000);
    return 1;
}

TEST_F(RenderPassMachine, KeptPassLeavesTheMachineAsItWas)
{
    const std::vector<uint8_t> before = snapshot();
    const uint64_t digest = render_pass_state_hash(&ctx);
    const uint64_t cycle = timing_now();
    ASSERT_EQ(run(scribble), 1);
    EXPECT_EQ(differing_chunks(before, snapshot()), "");
    EXPECT_EQ(render_pass_state_hash(&ctx), digest);
    EXPECT_EQ(timing_now(), cycle);
    EXPECT_FALSE(render_pass_active());
    const RenderPassStats s = stats();
    EXPECT_EQ(s.passes, 1u);
    EXPECT_EQ(s.dropped[k_render_pass_drop_spu], 1u);
    EXPECT_EQ(s.dropped[k_render_pass_drop_gpu], 0u);
    EXPECT_GE(s.guest_cycles_last, 50000u);
    EXPECT_EQ(g_be.kept, 1);
}

int read_cdrom(CpuContext* c, void*, uint32_t)
{
    c->write32(0x80010000u, 1);
    (void)c->read8(0x1F801800u);
    ADD_FAILURE() << "the guest function went on after a refused device read";
    return 1;
}

TEST_F(RenderPassMachine, DeviceReadAbortsAndRollsBack)
{
    const std::vector<uint8_t> before = snapshot();
    const uint64_t digest = render_pass_state_hash(&ctx);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(read_cdrom), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(differing_chunks(before, snapshot()), "");
    EXPECT_EQ(render_pass_state_hash(&ctx), digest);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.device_reads, 1u);
    EXPECT_EQ(s.last_device_read, 0x1F801800u);
    EXPECT_EQ(s.aborted, 1u);
    EXPECT_EQ(g_be.kept, 0);
    EXPECT_NE(err.find("korvinale: render pass device read=0x1F801800"), std::string::npos) << err;
    EXPECT_NE(err.find("korvinale: render pass rolled back (read from an uncheckpointed device)\n"), std::string::npos)
        << err;
    // The same read outside a pass is served.
    EXPECT_TRUE(render_pass_device_read(0x1F801800u, 1));
}

int runaway(CpuContext* c, void*, uint32_t)
{
    for (uint32_t i = 0;; ++i) {
        c->write32(0x80010000u + (i & 0xFFC), i);
        timing_add_cycles(1000);
    }
}

TEST_F(RenderPassMachine, WatchdogStopsARunawayPass)
{
    const std::vector<uint8_t> before = snapshot();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(runaway), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(differing_chunks(before, snapshot()), "");
    const RenderPassStats s = stats();
    EXPECT_EQ(s.watchdog, 1u);
    EXPECT_GE(s.guest_cycles_last, render_pass_watchdog_arm());
    EXPECT_LT(s.guest_cycles_last, render_pass_watchdog_arm() + 0x4000 + 1000);
    EXPECT_NE(err.find("korvinale: render pass rolled back (guest-cycle watchdog)\n"), std::string::npos) << err;
}

TEST_F(RenderPassMachine, EightFaultsDisablePasses)
{
    testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(run(read_cdrom), 0);
    EXPECT_EQ(run(scribble), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const RenderPassStats s = stats();
    EXPECT_EQ(s.disabled, 1u);
    EXPECT_EQ(s.last_failure.reason, std::string("status"));
    EXPECT_EQ(s.last_failure.status, 3u);
    for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(render_pass_availability(kind), 3);
    const std::string line = "korvinale: render passes disabled for this session after 8 faults\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
}

TEST_F(RenderPassMachine, VramLeakFailsThePass)
{
    const std::vector<uint8_t> before = snapshot();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run([](CpuContext*, void*, uint32_t) { return ++g_be.leaks, 1; }), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(differing_chunks(before, snapshot()), "");
    EXPECT_EQ(stats().vram_leaks, 1u);
    EXPECT_EQ(stats().aborted, 1u);
}

TEST_F(RenderPassMachine, RefusalsLeaveNoTrace)
{
    const std::vector<uint8_t> before = snapshot();
    const struct {
        RenderPassArgs args;
        RenderPassMode mode;
    } cases[] = {
        {{16, 0, 0, 0, 16, 16}, k_render_pass_inbetween},      // alpha 0
        {{16, 65536, 0, 0, 16, 16}, k_render_pass_inbetween},  // alpha 1.0
        {{16, 100, 0, 0, 0, 16}, k_render_pass_inbetween},     // empty rectangle
        {{15, 100, 0, 0, 16, 16}, k_render_pass_inbetween},    // short record
    };
    for (const auto& c : cases) EXPECT_EQ(render_pass_run(&ctx, &c.args, scribble, nullptr, c.mode), 0);
    EXPECT_EQ(stats().argument_refused, 4u);
    EXPECT_EQ(stats().last_failure.reason, std::string("arguments"));
    RenderPassArgs wide = {16, 0, 1000, 0, 25, 16};
    EXPECT_EQ(render_pass_run_local_view(&ctx, &wide, scribble, nullptr), 0);
    EXPECT_EQ(stats().argument_refused, 5u);
    // Local views need a netplay session, which this machine has not.
    RenderPassArgs ok = {16, 0, 0, 0, 16, 16};
    EXPECT_EQ(render_pass_run_local_view(&ctx, &ok, scribble, nullptr), 0);
    EXPECT_EQ(stats().last_failure.status, 4u);
    EXPECT_EQ(g_be.begins, 0);
    EXPECT_EQ(differing_chunks(before, snapshot()), "");
    // Without a drawing side nothing is available.
    render_pass_set_backend(nullptr);
    EXPECT_EQ(render_pass_availability(0), 1);
}

// Guest code run by the dispatcher inside the sandbox: its RAM store lands (and is rolled
// back), its SPU store is dropped, and the span counts.
TEST_F(RenderPassMachine, GuestSpanRunsInsideTheSandbox)
{
    const uint32_t code[] = {
        0x3C088001u,  // lui   t0, 0x8001
        0x34091234u,  // ori   t1, zero, 0x1234
        0xAD090000u,  // sw    t1, 0(t0)
        0x3C0A1F80u,  // lui   t2, 0x1F80
        0xA5491D80u,  // sh    t1, 0x1D80(t2)   SPU main volume
        0x00000000u,  // nop
    };
    for (uint32_t i = 0; i < 6; ++i) ctx.write32(0x80030000u + 4 * i, code[i]);
    EXPECT_EQ(render_pass_run_span(&ctx, 0x80030000u, 0x80030014u), 0);  // outside a pass
    const std::vector<uint8_t> before = snapshot();
    ASSERT_EQ(run([](CpuContext* c, void*, uint32_t) {
                  EXPECT_EQ(render_pass_run_span(c, 0x80030000u, 0x80030014u), 1);
                  EXPECT_EQ(c->read32(0x80010000u), 0x1234u);
                  return 1;
              }),
              1);
    EXPECT_EQ(differing_chunks(before, snapshot()), "");
    const RenderPassStats s = stats();
    EXPECT_EQ(s.spans, 1u);
    EXPECT_EQ(s.span_failures, 0u);
    EXPECT_EQ(s.dropped[k_render_pass_drop_spu], 1u);
}

// Sets the GTE camera: a rotation about z by angle (radians) and a translation in x.
void set_camera(CpuContext* c, double angle, int32_t tx)
{
    const int16_t cs = int16_t(std::lround(std::cos(angle) * 4096)), sn = int16_t(std::lround(std::sin(angle) * 4096));
    const int16_t m[9] = {cs, int16_t(-sn), 0, sn, cs, 0, 0, 0, 4096};
    for (int w = 0; w < 4; ++w) c->gte_ctrl[w] = uint16_t(m[2 * w]) | (uint32_t(uint16_t(m[2 * w + 1])) << 16);
    c->gte_ctrl[4] = 4096;
    c->gte_ctrl[5] = uint32_t(tx);
    c->gte_ctrl[6] = c->gte_ctrl[7] = 0;
}

// Two frames of one call site projecting the same vertex twice; returns the recorder.
ProjectionRecorder* record_two_frames(CpuContext* c, double turn, uint32_t frames_apart)
{
    ProjectionRecorder* r = gte_projection_recorder_create(16);
    c->gpr[31] = 0x80040010u;
    c->gte_data[0] = 0x00100020u;
    c->gte_data[1] = 0x40;
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(gte_projection_record_begin(r), 1);
        EXPECT_EQ(gte_projection_hook(), static_cast<GteProjectionHook>(gte_projection_hook));
        for (int k = 0; k < 2; ++k) {
            set_camera(c, f * turn, f * 100);
            gte_projection_hook(c, 0x00180001u, 0);  // RTPS
        }
        gte_projection_record_end(r, frames_apart, 1000);
    }
    return r;
}

TEST_F(RenderPassMachine, ProjectionRecordsPairAndReplayOncePerRecord)
{
    static ProjectionRecorder* s_r;
    s_r = record_two_frames(&ctx, 0.4, 1);
    ProjectionStats st;
    gte_projection_stats(s_r, &st);
    EXPECT_EQ(st.records, 2u);
    EXPECT_EQ(st.matched, 2u);
    EXPECT_EQ(st.paired, 2u);
    EXPECT_EQ(st.changed, 2u);
    EXPECT_EQ(gte_projection_replay_begin(s_r, 0x8000), 0);  // only inside a pass
    ASSERT_EQ(run([](CpuContext* c, void*, uint32_t) {
                  EXPECT_EQ(gte_projection_record_begin(s_r), 0);  // refused inside a pass
                  EXPECT_EQ(gte_projection_replay_begin(s_r, 0x8000), 1);
                  for (int k = 0; k < 3; ++k) {
                      set_camera(c, 0.4, 100);
                      const int replaced = gte_projection_hook(c, 0x00180001u, 0);
                      EXPECT_EQ(replaced, k < 2 ? 1 : 0) << k;
                      EXPECT_EQ(int32_t(c->gte_ctrl[5]), k < 2 ? 50 : 100) << k;
                      const int16_t m12 = int16_t(c->gte_ctrl[0] >> 16);
                      EXPECT_NEAR(m12, k < 2 ? -std::lround(std::sin(0.2) * 4096) : -std::lround(std::sin(0.4) * 4096), 2);
                  }
                  return 1;
              }),
              1);
    ProjectionStats after;
    gte_projection_stats(s_r, &after);
    EXPECT_EQ(after.replays, 2u);
    // Outside the pass an armed replay disarms at the next call and removes the hook.
    EXPECT_NE(gte_projection_hook(), nullptr);
    set_camera(&ctx, 0.4, 100);
    EXPECT_EQ(gte_projection_hook(&ctx, 0x00180001u, 0), 0);
    EXPECT_EQ(gte_projection_hook(), nullptr);
    gte_projection_recorder_destroy(s_r);
}

TEST_F(RenderPassMachine, ProjectionRecordsRefuseBigTurnsAndFarFrames)
{
    const struct {
        double turn;
        uint32_t apart;
        uint32_t matched, paired;
    } cases[] = {{1.3, 1, 2, 0}, {0.4, 0, 0, 0}, {0.4, 9, 0, 0}, {0.4, 8, 2, 2}};
    for (const auto& c : cases) {
        ProjectionRecorder* r = record_two_frames(&ctx, c.turn, c.apart);
        ProjectionStats st;
        gte_projection_stats(r, &st);
        EXPECT_EQ(st.matched, c.matched) << c.turn << " " << c.apart;
        EXPECT_EQ(st.paired, c.paired) << c.turn << " " << c.apart;
        EXPECT_EQ(st.unmatched, 2 - c.matched);
        gte_projection_records_clear();
        gte_projection_stats(r, &st);
        EXPECT_EQ(st.records, 0u);
        gte_projection_recorder_destroy(r);
    }
    EXPECT_EQ(gte_projection_recorder_create(0), nullptr);
    EXPECT_EQ(gte_projection_recorder_create(0x40001), nullptr);
}

TEST_F(RenderPassMachine, StereoPairsPublishOnlyWithBothEyes)
{
    const std::vector<uint8_t> before = snapshot();
    RenderPassArgs bad = {16, 0, 0, 0, 64, 64};
    EXPECT_EQ(stereo_capture_pair(&ctx, &bad, [](CpuContext*, void*, uint32_t) { return 1L; }, nullptr), 0);
    bad.alpha_q16 = 9;
    EXPECT_EQ(stereo_capture_pair(&ctx, &bad, [](CpuContext*, void*, uint32_t) { return 1L; }, nullptr), 0);
    StereoCaptureStats s;
    stereo_capture_stats_copy(&s);
    EXPECT_EQ(s.refused, 2u);
    EXPECT_STREQ(s.last_failure, "arguments");

    RenderPassArgs a = {16, 1, 0, 0, 64, 64};
    static int s_eyes_seen;
    s_eyes_seen = 0;
    auto both = [](CpuContext* c, void*, uint32_t eye) {
        s_eyes_seen |= 1 << eye;
        c->write32(0x80010000u, eye + 1);  // each eye starts from the same RAM
        EXPECT_EQ(render_pass_set_pass_tag(eye ? 32 : -32, 0, 0), 1);
        return 1L;
    };
    ASSERT_EQ(stereo_capture_pair(&ctx, &a, both, nullptr), 1);
    EXPECT_EQ(s_eyes_seen, 3);
    stereo_capture_stats_copy(&s);
    EXPECT_EQ(s.pairs, 1u);
    EXPECT_EQ(s.last_pair_id, s.attempts);
    EXPECT_EQ(s.eye_cycles[0], s.eye_cycles[1]);
    EXPECT_EQ(s.eye_view[0][0], -32);
    EXPECT_EQ(s.eye_view[1][0], 32);
    const uint64_t good = s.last_pair_id;

    // The right eye declines: nothing is published and the earlier pair is retained. A slow
    // machine can make the first pair cost more than the frame budget, and then pairs are shed
    // until the thirtieth attempt runs: try until one runs.
    auto left_only = [](CpuContext*, void*, uint32_t eye) { return eye == 0 ? 1L : 0L; };
    for (int attempt = 0; attempt < 30; ++attempt) {
        const uint64_t shed = s.shed;
        EXPECT_EQ(stereo_capture_pair(&ctx, &a, left_only, nullptr), 0);
        stereo_capture_stats_copy(&s);
        if (s.shed == shed) break;
    }
    EXPECT_EQ(s.failed, 1u);
    EXPECT_EQ(s.last_failed_eye, 1);
    EXPECT_STREQ(s.last_failed_reason, "eye_refused_or_discarded");
    EXPECT_EQ(s.retained_pair_id, good);
    EXPECT_EQ(differing_chunks(before, snapshot()), "");
    EXPECT_EQ(stereo_capture_availability(), 0);
}

TEST_F(RenderPassMachine, EnvironmentSwitches)
{
    const struct {
        const char* value;
        uint64_t limit;
        bool message;
    } watchdog[] = {{"5000", 5000, true},   {"1000", 1000, true},       {"999", 8000000, false},
                    {"8000000", 8000000, false}, {"12ab", 8000000, false}, {nullptr, 8000000, false}};
    for (const auto& c : watchdog) {
        ScopedEnv env("PSX_RENDER_PASS_WATCHDOG", c.value);
        render_pass_env_reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(render_pass_watchdog_arm(), c.limit) << (c.value ? c.value : "unset");
        EXPECT_EQ(render_pass_watchdog_arm(), c.limit);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string line = "korvinale: render pass watchdog lowered to " + std::to_string(c.limit) +
                                 " guest cycles (PSX_RENDER_PASS_WATCHDOG)\n";
        EXPECT_EQ(err, c.message ? line : "");
    }
    {
        // The lowered limit is what stops a runaway pass.
        ScopedEnv env("PSX_RENDER_PASS_WATCHDOG", "20000");
        render_pass_env_reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(runaway), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_LT(stats().guest_cycles_last, 20000u + 0x4000 + 1000);
    }
    const struct {
        const char* value;
        double fraction;
    } budget[] = {{"3", 0.8}, {"101", 0.8}, {"5", 0.05}, {"100", 1.0}, {"50", 0.5}, {"x", 0.8}};
    for (const auto& c : budget) {
        ScopedEnv env("PSX_RENDER_PASS_BUDGET", c.value);
        render_pass_env_reset();
        EXPECT_DOUBLE_EQ(pass_budget_fraction(), c.fraction) << c.value;
    }
    {
        ScopedEnv env("PSX_RENDER_PASS_VERIFY", "1");
        render_pass_env_reset();
        ASSERT_EQ(run(scribble), 1);
        EXPECT_EQ(stats().verify_checks, 1u);
        EXPECT_EQ(stats().verify_mismatch, 0u);
    }
    {
        ScopedEnv env("PSX_RENDER_PASS_VERIFY", "0");
        render_pass_env_reset();
        EXPECT_EQ(render_pass_verify_enabled(), 0);
    }
    render_pass_env_reset();
}

// While the mod runtime runs the guest to a cycle the sandbox cannot open: the pass is refused
// before the guest function runs, instead of running with real device stores.
TEST_F(RenderPassMachine, RefusedWhileTheGuestRunsToACycle)
{
    SchedulerCheckpoint rtc;
    ASSERT_TRUE(timing_run_to_cycle_begin(&rtc, 100000));
    const std::vector<uint8_t> before = snapshot();
    EXPECT_EQ(run([](CpuContext*, void*, uint32_t) {
                  ADD_FAILURE() << "the guest function ran without the sandbox";
                  return 1;
              }),
              0);
    EXPECT_EQ(differing_chunks(before, snapshot()), "");
    EXPECT_EQ(stats().checkpoint_refused, 1u);
    EXPECT_EQ(stats().last_failure.reason, std::string("checkpoint"));
    EXPECT_EQ(g_be.ends, 1);
    EXPECT_EQ(g_be.kept, 0);
    timing_run_to_cycle_end(&rtc);
}

// The value tracker writes interpolated values into guest memory; a pass's rollback takes
// them back.
TEST_F(RenderPassMachine, TrackedAnglesInterpolateTheShortWayAndRollBack)
{
    const uint32_t addr = 0x80020000u;
    GuestValueTracker* t = interp_track_create(8);
    ASSERT_NE(t, nullptr);
    auto put = [&](int16_t a, int32_t v) {
        ctx.write16(addr, uint16_t(a));
        ctx.write16(addr + 2, 0);
        ctx.write16(addr + 4, 0);
        ctx.write32(addr + 8, uint32_t(v));
    };
    interp_track_frame_begin(t, 10);
    put(4000, 100);
    ASSERT_EQ(interp_track_record(t, 5, addr, 0), 1);
    ASSERT_EQ(interp_track_record(t, 6, addr + 8, 0), 1);
    interp_track_frame_begin(t, 11);
    put(100, 0);
    ASSERT_EQ(interp_track_record(t, 5, addr, 0), 1);
    put(100, 300);  // recorded again: the later value counts
    ASSERT_EQ(interp_track_record(t, 6, addr + 8, 0), 1);
    ASSERT_EQ(interp_track_record(t, 6, addr + 8, 0), 1);
    TrackPairStats st;
    EXPECT_EQ(interp_track_pair_frames(t, nullptr, &st), 2u);
    EXPECT_EQ(st.count, 2u);
    TrackedValue v;
    ASSERT_EQ(interp_track_lookup(t, 5, addr, 0.5, &v), 1);
    EXPECT_EQ(v.v[0] & 0xFFF, (4000 + 98) & 0xFFF);  // through 4095 and 0
    const std::vector<uint8_t> before = snapshot();
    static GuestValueTracker* s_t;
    s_t = t;
    ASSERT_EQ(run([](CpuContext* c, void*, uint32_t) {
                  interp_track_apply(s_t, 0.5);
                  EXPECT_EQ(c->read16(0x80020000u), (4000 + 98) & 0xFFF);
                  EXPECT_EQ(c->read32(0x80020008u), 200u);
                  return 1;
              }),
              1);
    EXPECT_EQ(differing_chunks(before, snapshot()), "");
    // Frames nine apart do not pair.
    interp_track_frame_begin(t, 20);
    ASSERT_EQ(interp_track_record(t, 5, addr, 0), 1);
    EXPECT_EQ(interp_track_pair_frames(t, nullptr, &st), 0u);
    EXPECT_EQ(st.frames_apart, 9u);
    interp_track_free(t);
}

}  // namespace
