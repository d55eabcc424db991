// The inline event check of translated code (gen_branch_hook): after a quiet check it counts
// the following quiet checks itself, and it goes to cpu_branch_hook whenever anything the
// quiet decision depends on may have changed, and for the check that runs the periodic
// safe-point services.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/gen_run_hooks.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "tests/core/bus_fixture.h"
#include "tests/core/fake_devices.h"

namespace {

constexpr uint32_t k_target = 0x80010040;
constexpr uint32_t k_safe_point_period = 16384;  // quiet checks between safe-point services

class GenBranchHookTest : public BusTest {
protected:
    FakeDevices fake;
    TimingDeviceTable table = fake_device_table();
    CpuContext ctx{};

    void SetUp() override
    {
        BusTest::SetUp();
        g_fake = &fake;
        timing_set_device_table(&table);
        fresh();
    }
    // Interrupts off (nothing is ever delivered here), no check made yet, devices current
    // and the deadline ahead.
    void fresh()
    {
        timing_init();
        irq_reset();
        std::memset(&ctx, 0, sizeof ctx);
        ctx.pending_load_reg = k_no_load_reg;
        ctx.last_load_reg = k_no_load_reg;
        timing_add_cycles(1);
    }
    void TearDown() override
    {
        irq_reset();
        timing_set_device_table(nullptr);
        g_fake = nullptr;
    }
    // A quiet check through the runtime: it arms the memo.
    void arm()
    {
        cpu_branch_hook(&ctx, k_target);
        ASSERT_NE(irq_quiet_memo.left, 0u);
    }
    // A fresh machine with the memo armed, then the change.
    void arm_then(void (*change)(CpuContext* ctx))
    {
        fresh();
        arm();
        change(&ctx);
    }
};

TEST_F(GenBranchHookTest, QuietChecksAfterAQuietCheckAreCountedInline)
{
    arm();
    const uint64_t before = irq_quiet_check_count();
    const uint32_t left = irq_quiet_memo.left;
    for (int i = 0; i < 3; i++) gen_branch_hook(&ctx, k_target);
    EXPECT_EQ(irq_quiet_memo.taken, 3u);
    EXPECT_EQ(irq_quiet_memo.left, left - 3);
    EXPECT_EQ(irq_quiet_check_count(), before + 3);  // folded into the counter when read
    EXPECT_EQ(irq_quiet_memo.taken, 0u);
}

// Each change of an input of the quiet decision sends the next check to the runtime.
struct Change {
    const char* name;
    void (*apply)(CpuContext* ctx);
};
const Change k_changes[] = {
    {"enabled line pending", [](CpuContext*) { irq_set_mask_value(1); irq_set_stat_value(1); }},
    {"software interrupt", [](CpuContext* c) { c->cop0[12] = 0x100; c->cop0[13] = 0x100; }},
    {"cycles in the batch", [](CpuContext*) { g_timing.batch = 3; }},
    {"external accumulator holds cycles",
     [](CpuContext*) {
         static uint32_t acc;
         acc = 2;
         g_timing.ext_acc = &acc;
         timing_modes_refresh();
     }},
};

TEST_F(GenBranchHookTest, ChangedInputsGoToTheRuntime)
{
    for (const Change& c : k_changes) {
        SCOPED_TRACE(c.name);
        arm_then(c.apply);
        const uint64_t now = timing_now();
        gen_branch_hook(&ctx, k_target);
        EXPECT_EQ(irq_quiet_memo.taken, 0u);  // not counted inline
        EXPECT_EQ(g_timing.counter, now);     // the runtime's check applied the pending cycles
        g_timing.ext_acc = nullptr;
        timing_modes_refresh();
    }
}

// Whatever may change what the decision depends on beyond I_STAT, I_MASK, SR and Cause
// disarms the memo.
const Change k_disarms[] = {
    {"handler entry", [](CpuContext*) { irq_set_in_handler(true); }},
    {"catch-up loop", [](CpuContext*) { timing_run_due_events(); }},
    {"timing reset", [](CpuContext* c) { timing_reset(c); }},
    {"idle-skip setting", [](CpuContext*) { timing_set_idle_skip(false); }},
    {"delivery reset", [](CpuContext*) { irq_delivery_reset(); }},
};

TEST_F(GenBranchHookTest, StateChangesDisarmTheMemo)
{
    for (const Change& c : k_disarms) {
        SCOPED_TRACE(c.name);
        arm_then(c.apply);
        EXPECT_EQ(irq_quiet_memo.left, 0u);
    }
}

TEST_F(GenBranchHookTest, MaskedPendingLineIsCountedByTheRuntimeAndNotMemoised)
{
    arm();
    irq_set_mask_value(1);  // interrupts are off: a quick exit of the runtime, not a memo
    irq_set_stat_value(1);
    const uint64_t before = irq_quiet_check_count();
    gen_branch_hook(&ctx, k_target);
    EXPECT_EQ(irq_quiet_check_count(), before + 1);
    EXPECT_EQ(irq_quiet_memo.left, 0u);
}

// The runtime takes exactly the checks whose count is a multiple of the safe-point period
// (they run the services), plus the first; the inline path never skips one.
TEST_F(GenBranchHookTest, PeriodicServiceChecksAlwaysReachTheRuntime)
{
    const uint32_t total = 2 * k_safe_point_period + 10;
    std::vector<uint64_t> runtime_at;
    for (uint32_t i = 0; i < total; i++) {
        const uint64_t count = irq_quiet_check_count() + 1;  // the number this check gets
        if (irq_quiet_memo.left == 0) runtime_at.push_back(count);
        gen_branch_hook(&ctx, k_target);
    }
    EXPECT_EQ(irq_quiet_check_count(), total);
    EXPECT_EQ(runtime_at, (std::vector<uint64_t>{1, k_safe_point_period, 2 * k_safe_point_period}));
}

}  // namespace
