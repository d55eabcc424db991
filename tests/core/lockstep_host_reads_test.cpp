// The host's own reads of guest memory stay out of lockstep traces: the BIOS run loop's look
// at a call trampoline, the probes' read of the current thread and the thread-trace reader
// are made under the host access depth, so a recording holds guest accesses only and a
// replay serves the host from memory instead of the trace.
#include <gtest/gtest.h>

#include "core/cpu_context.h"
#include "core/bus.h"
#include "core/dispatch.h"
#include "core/gen_tables.h"
#include "core/irq.h"
#include "core/lockstep.h"
#include "core/probe.h"
#include "core/timing.h"
#include "tests/core/bus_fixture.h"

namespace {

class LockstepHostReadTest : public BusTest {
protected:
    CpuContext ctx{};

    void SetUp() override
    {
        BusTest::SetUp();
        timing_init();
        irq_reset();
        probe_reset();
        lockstep_reset_all();
        gen_tree_install(nullptr);
        guest_run_depth = 0;
        guest_unwind_pending = 0;
        bus_install_callbacks(&ctx);
        ctx.pending_load_reg = k_no_load_reg;
        ctx.last_load_reg = k_no_load_reg;
        // Kernel anchors: word 0x108 -> process block at 0x300, whose first word is the TCB.
        poke32(0x108, 0x80000300);
        poke32(0x300, 0x80000400);
    }
    void TearDown() override
    {
        lockstep_reset_all();
        probe_reset();
    }
    // Ends the recording begun by the test and returns the operations it holds.
    static uint32_t recorded_ops()
    {
        uint32_t ops = 0xFFFFFFFF, irq = 0;
        EXPECT_TRUE(shadow_record_end(&ops, &irq));
        return ops;
    }
};

TEST_F(LockstepHostReadTest, StackChangeProbeReadsTheThreadWithoutRecordingIt)
{
    ctx.gpr[29] = 0x801FFF00;
    probe_function_entry(&ctx, 0x80010000);  // first entry: remembers the stack
    ASSERT_TRUE(shadow_record_begin());
    ctx.gpr[29] = 0x800F0000;                // another 64 KiB region: the probe reads the TCB
    probe_function_entry(&ctx, 0x80010100);
    ctx.read32(0x80000300);                  // one guest load, which is recorded
    EXPECT_EQ(recorded_ops(), 1u);
    ASSERT_EQ(probe_stack_change_count(), 1u);
    ProbeStackChange change{};
    ASSERT_TRUE(probe_stack_change_get(0, &change));
    EXPECT_EQ(change.tcb, 0x80000400u);      // the read itself still happened
    EXPECT_EQ(host_access_depth(), 0u);
}

TEST_F(LockstepHostReadTest, CallTrampolineWordsAreNotRecorded)
{
    // addiu t0, zero, 0 / jr t0 / nop / nop at 0xB0: the run loop serves it without running
    // it (t0 = target 0, which ends the call chain).
    poke32(0xB0, 0x24080000);
    poke32(0xB4, 0x01000008);
    poke32(0xB8, 0);
    poke32(0xBC, 0);
    ctx.gpr[8] = 0x1234;
    ctx.gpr[29] = 0x801FFF00;
    ASSERT_TRUE(shadow_record_begin());
    gen_bios_dispatch(&ctx, 0x800000B0);
    EXPECT_EQ(ctx.gpr[8], 0u);  // the trampoline was read and followed
    EXPECT_EQ(recorded_ops(), 0u);
    EXPECT_EQ(host_access_depth(), 0u);
}

TEST_F(LockstepHostReadTest, ReplayServesHostReadsFromMemoryAndGuestReadsFromTheTrace)
{
    poke32(0x2000, 0x11111111);
    ASSERT_TRUE(shadow_record_begin());
    EXPECT_EQ(ctx.read32(0x80002000), 0x11111111u);
    ASSERT_EQ(recorded_ops(), 1u);
    poke32(0x2000, 0x22222222);  // memory moved on after the recording
    ASSERT_TRUE(shadow_replay_begin());
    host_access_enter();
    EXPECT_EQ(ctx.read32(0x80002000), 0x22222222u);  // the host sees memory
    host_access_leave();
    EXPECT_EQ(ctx.read32(0x80002000), 0x11111111u);  // the guest sees the recorded value
    uint32_t replayed = 0, kind = 9, pc, address, expected, actual;
    EXPECT_TRUE(shadow_replay_end(&replayed, &kind, &pc, &address, &expected, &actual));
    EXPECT_EQ(replayed, 1u);
    EXPECT_EQ(kind, 0u);
}

}  // namespace
