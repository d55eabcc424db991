// BiosTcb support: validity, status, the current-thread word, and the register copy into and
// out of a BiosTcb in guest RAM.
#include <gtest/gtest.h>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/thread.h"
#include "tests/core/bus_fixture.h"
#include "tests/core/scheduler_halt_report.h"

namespace {

constexpr uint32_t k_block = 0x80001000;
constexpr uint32_t k_base = 0x80002000;

class ThreadTest : public BusTest {
protected:
    CpuContext ctx{};
    void SetUp() override
    {
        BusTest::SetUp();
        irq_reset();
        exec_thread_ctx_ring_reset();
        ctx = CpuContext{};
        ctx.read32 = bus_read32;
        ctx.write32 = bus_write32;
    }
    void TearDown() override
    {
        irq_set_cause_cell(nullptr);
        irq_reset();
    }
    void anchors(uint32_t base, uint32_t size)
    {
        ctx.write32(k_kernel_tcb_base, base);
        ctx.write32(k_kernel_tcb_size, size);
    }
};

TEST_F(ThreadTest, TcbValidityIsArithmetic)
{
    const struct {
        uint32_t base, size, tcb;
        bool valid;
    } cases[] = {
        {k_base, 3 * 192, k_base, true},
        {k_base, 3 * 192, k_base + 192, true},
        {k_base, 3 * 192, k_base + 2 * 192, true},
        {k_base, 3 * 192, k_base + 3 * 192, false},  // one past the table
        {k_base, 3 * 192, k_base + 100, false},      // not on a TCB boundary
        {k_base, 3 * 192, k_base - 192, false},      // below the base wraps to a huge offset
        {k_base, 3 * 192, 0, false},
        {0, 3 * 192, 0, false},                      // no table
        {k_base, 0, k_base, false},
        {k_base, 200, k_base + 192, true},           // the size need not be a multiple of 192
    };
    for (const auto& c : cases) {
        anchors(c.base, c.size);
        EXPECT_EQ(exec_tcb_valid(&ctx, c.tcb), c.valid) << std::hex << c.base << " " << c.size << " " << c.tcb;
    }
}

TEST_F(ThreadTest, StatusOnlyOfValidTcbs)
{
    anchors(k_base, 2 * 192);
    ctx.write32(k_base + 192, k_tcb_in_use);
    ctx.write32(k_base + 100, 0x4000);  // inside the table but not a TCB
    EXPECT_EQ(exec_tcb_status(&ctx, k_base + 192), k_tcb_in_use);
    EXPECT_EQ(exec_tcb_status(&ctx, k_base), 0u);
    EXPECT_EQ(exec_tcb_status(&ctx, k_base + 100), 0u);
}

TEST_F(ThreadTest, CurrentThreadWord)
{
    // No process block: reads give 0 and writes are skipped.
    exec_set_current_tcb(&ctx, k_base);
    EXPECT_EQ(exec_current_tcb(&ctx), 0u);
    EXPECT_EQ(peek_ram32(0), 0u);
    ctx.write32(k_kernel_process_ptr, k_block);
    EXPECT_EQ(exec_current_tcb(&ctx), 0u);
    exec_set_current_tcb(&ctx, k_base + 192);
    EXPECT_EQ(peek_ram32(0x1000), k_base + 192);
    EXPECT_EQ(exec_current_tcb(&ctx), k_base + 192);
}

TEST_F(ThreadTest, SaveAndRestoreRoundTrip)
{
    const uint32_t tcb = k_base + 192;
    poke32(0x2000 + 192 + tcb_reg_offset(26), 0xDEADBEEF);
    for (uint32_t n = 1; n < 32; n++) ctx.gpr[n] = 0x1000 + n;
    ctx.hi = 0x4141;
    ctx.lo = 0x4242;
    ctx.cop0[k_cop0_sr] = 0x40000413;  // IEc/KUc = 11, bit 4 set
    ctx.cop0[k_cop0_cause] = 0x24;
    ctx.cop0[k_cop0_epc] = 0x80050000;
    save_context_to_tcb(&ctx, tcb, 0x80012340);
    const uint32_t off = 0x2000 + 192;
    EXPECT_EQ(peek_ram32(off + tcb_reg_offset(1)), 0x1001u);
    EXPECT_EQ(peek_ram32(off + tcb_reg_offset(31)), 0x101Fu);
    EXPECT_EQ(peek_ram32(off + tcb_reg_offset(26)), 0xDEADBEEFu);  // k0 slot never written
    EXPECT_EQ(peek_ram32(off + k_tcb_resume_pc), 0x80012340u);
    EXPECT_EQ(peek_ram32(off + k_tcb_hi), 0x4141u);
    EXPECT_EQ(peek_ram32(off + k_tcb_lo), 0x4242u);
    EXPECT_EQ(peek_ram32(off + k_tcb_sr), 0x4000040Cu);  // stack pushed, bits 4 and 5 replaced
    EXPECT_EQ(peek_ram32(off + k_tcb_cause), 0x24u);

    // Restore into a cleared context; an enabled pending line sets Cause bit 10 again.
    CpuContext back{};
    back.read32 = bus_read32;
    back.write32 = bus_write32;
    back.gpr[26] = 0x77;
    irq_set_cause_cell(&back.cop0[k_cop0_cause]);
    irq_set_mask_value(1);
    irq_set_stat_value(1);
    EXPECT_EQ(restore_context_from_tcb(&back, tcb), 0x80012340u);
    for (uint32_t n = 1; n < 32; n++) {
        if (n != 26) {
            EXPECT_EQ(back.gpr[n], 0x1000 + n) << n;
        }
    }
    EXPECT_EQ(back.gpr[26], 0x80012340u);  // k0 = the resume PC
    EXPECT_EQ(back.hi, 0x4141u);
    EXPECT_EQ(back.lo, 0x4242u);
    EXPECT_EQ(back.cop0[k_cop0_sr], 0x40000403u);
    EXPECT_EQ(back.cop0[k_cop0_cause], 0x424u);

    ThreadContextRecord recs[4];
    ASSERT_EQ(exec_thread_ctx_ring_copy(recs, 4, nullptr), 2u);
    EXPECT_EQ(recs[0].kind, 0);
    EXPECT_EQ(recs[0].sp, 0x101Du);
    EXPECT_EQ(recs[0].ra, 0x101Fu);
    EXPECT_EQ(recs[0].epc, 0x80050000u);
    EXPECT_EQ(recs[1].kind, 1);
    EXPECT_EQ(recs[1].tcb, tcb);
    EXPECT_EQ(recs[1].pc, 0x80012340u);
}

TEST_F(ThreadTest, ContextRingKeepsTheNewest256)
{
    for (uint32_t i = 0; i < 300; i++) save_context_to_tcb(&ctx, k_base, 0x80010000 + 4 * i);
    static ThreadContextRecord recs[300];
    uint64_t total = 0;
    ASSERT_EQ(exec_thread_ctx_ring_copy(recs, 300, &total), 256u);
    EXPECT_EQ(total, 300u);
    EXPECT_EQ(recs[0].seq, 44u);
    EXPECT_EQ(recs[0].pc, 0x80010000u + 4 * 44);
    EXPECT_EQ(recs[255].seq, 299u);
    ASSERT_EQ(exec_thread_ctx_ring_copy(recs, 3, nullptr), 3u);  // the newest three
    EXPECT_EQ(recs[2].seq, 299u);
}

TEST_F(ThreadTest, LegacyLoadTakesEveryRegisterIncludingK0)
{
    for (uint32_t n = 1; n < 32; n++) poke32(0x2000 + tcb_reg_offset(n), 0x500 + n);
    poke32(0x2000 + k_tcb_resume_pc, 0x80030040);
    poke32(0x2000 + k_tcb_sr, 0x0000040C);
    poke32(0x2000 + k_tcb_cause, 0x1234);
    EXPECT_EQ(exec_tcb_load_all(&ctx, k_base), 0x80030040u);
    EXPECT_EQ(ctx.gpr[26], 0x51Au);
    EXPECT_EQ(ctx.gpr[31], 0x51Fu);
    EXPECT_EQ(ctx.cop0[k_cop0_sr], 0x403u);
    EXPECT_EQ(ctx.cop0[k_cop0_cause], 0u);  // Cause is not part of the legacy load
}

using ThreadDeathTest = ThreadTest;

TEST_F(ThreadDeathTest, SentinelNeverEntersOrLeavesATcb)
{
    HaltReport report("sentinel");
    EXPECT_EXIT(save_context_to_tcb(&ctx, k_base, k_exception_sentinel), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(report.crash_line(),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x80002000 resume PC (save_context_to_tcb)");
    poke32(0x2000 + k_tcb_resume_pc, k_exception_sentinel);
    EXPECT_EXIT(restore_context_from_tcb(&ctx, k_base), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(report.crash_line(),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x80002000 resume PC (restore_context_from_tcb)");
}

} // namespace
