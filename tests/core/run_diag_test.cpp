// Return mismatch table, watchdog scan, return-address tripwire, exit origin and the host
// sleep clamp.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu_context.h"
#include "core/run_diag.h"
#include "diag/crash.h"

namespace {

class RunDiagTest : public ::testing::Test {
protected:
    void SetUp() override { exec_mismatch_reset(); }
    void TearDown() override { exec_mismatch_reset(); }
};

uint32_t home(uint32_t a, uint32_t b) { return ((a * 433u) ^ (b * 567u)) & 0x3FF; }

TEST_F(RunDiagTest, CountsKeysAndReportsTheTopBucket)
{
    uint32_t ka = 0, kb = 0, va = 0, vb = 0, unique = 0;
    uint64_t top = 7;
    exec_watchdog_scan(&ka, &kb, &va, &vb, &top, &unique);
    EXPECT_EQ(top, 0u);
    EXPECT_EQ(unique, 0u);

    dispatch_mismatch_record(0x80010000, 0x801FFF00, 0x80020000, 0x801FFE00);
    for (int i = 0; i < 3; i++) dispatch_mismatch_record(0x80030000, 1, 0x80040000, 2);
    exec_watchdog_scan(&ka, &kb, &va, &vb, &top, &unique);
    EXPECT_EQ(ka, 0x80030000u);
    EXPECT_EQ(kb, 0x80040000u);
    EXPECT_EQ(va, 1u);
    EXPECT_EQ(vb, 2u);
    EXPECT_EQ(top, 3u);
    EXPECT_EQ(unique, 2u);
    exec_watchdog_scan(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);  // every pointer may be null

    ExecMismatchFirst first{};
    exec_mismatch_first(&first);
    EXPECT_EQ(first.filled, 1u);
    EXPECT_EQ(first.key_a, 0x80010000u);
    EXPECT_EQ(first.key_b, 0x80020000u);
    EXPECT_EQ(first.value_a, 0x801FFF00u);
}

TEST_F(RunDiagTest, FullProbeWindowAddsToTheHomeBucket)
{
    // Sixteen distinct keys that share one home bucket fill its probe window.
    const uint32_t target = home(0, 0);
    std::vector<uint32_t> keys;
    for (uint32_t a = 1; keys.size() < 17; a++)
        if (home(a * 1024, 0) == target) keys.push_back(a * 1024);
    for (size_t i = 0; i < 16; i++) dispatch_mismatch_record(keys[i], 0, 0, 0);
    uint32_t unique = 0;
    uint64_t top = 0;
    exec_watchdog_scan(nullptr, nullptr, nullptr, nullptr, &top, &unique);
    EXPECT_EQ(unique, 16u);
    EXPECT_EQ(top, 1u);
    // The seventeenth key finds no room: the home bucket (the first key's) counts it.
    dispatch_mismatch_record(keys[16], 0, 0, 0);
    uint32_t ka = 0;
    exec_watchdog_scan(&ka, nullptr, nullptr, nullptr, &top, &unique);
    EXPECT_EQ(unique, 16u);
    EXPECT_EQ(top, 2u);
    EXPECT_EQ(ka, keys[0]);
}

TEST_F(RunDiagTest, TripwireLatchesOnce)
{
    CpuContext ctx{};
    ctx.gpr[29] = 0x801FFF00;
    ExecRaTripwire tw{};
    exec_ra_tripwire_record(&ctx, 5, 6, 7);  // r31 is not 1
    exec_ra_tripwire(&tw);
    EXPECT_EQ(tw.latched, 0u);
    ctx.gpr[31] = 1;
    exec_ra_tripwire_record(&ctx, 1, 6, 7);  // a = 1 never latches
    exec_ra_tripwire(&tw);
    EXPECT_EQ(tw.latched, 0u);
    exec_ra_tripwire_record(&ctx, 5, 6, 7);
    exec_ra_tripwire_record(&ctx, 8, 9, 10);
    exec_ra_tripwire(&tw);
    EXPECT_EQ(tw.latched, 1u);
    EXPECT_EQ(tw.site, 5u);
    EXPECT_EQ(tw.pc, 6u);
    EXPECT_EQ(tw.prev_ra, 7u);
    EXPECT_EQ(tw.sp, 0x801FFF00u);
}

TEST_F(RunDiagTest, ExitOriginIgnoresNull)
{
    exec_set_exit_origin("tcp_quit");
    exec_set_exit_origin(nullptr);
    EXPECT_STREQ(crash_exit_origin.load(), "tcp_quit");
    exec_set_exit_origin("unknown");
}

TEST_F(RunDiagTest, SleepMillisecondsIsClamped)
{
    EXPECT_EQ(host_sleep_ms_to_us(5000000), 1000000000u);
    EXPECT_EQ(host_sleep_ms_to_us(1000000), 1000000000u);
    EXPECT_EQ(host_sleep_ms_to_us(999999), 999999000u);
    EXPECT_EQ(host_sleep_ms_to_us(UINT32_MAX), 1000000000u);
    EXPECT_EQ(host_sleep_ms_to_us(3), 3000u);
    EXPECT_EQ(host_sleep_ms_to_us(0), 0u);
    // The sleeps wait at least what they are asked for, in their own units (only a lower bound:
    // a loaded machine may wait longer).
    uint64_t t0 = host_now_ms();
    host_sleep_ms(20);
    EXPECT_GE(host_now_ms() - t0, 20u) << "host_sleep_ms(20) returned early";
    t0 = host_now_ms();
    host_sleep_us(20000);
    EXPECT_GE(host_now_ms() - t0, 20u) << "host_sleep_us(20000) returned early";
}

}  // namespace
