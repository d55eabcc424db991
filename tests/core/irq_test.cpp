// Interrupt controller registers and the Cause mirror.
#include <gtest/gtest.h>

#include "core/irq.h"
#include "core/lockstep.h"
#include "diag/diag_rings.h"

namespace {

// Drives the interrupt controller through its register setters and irq_raise, then checks the
// status register, the trace ring and bit 10 of a Cause word that the fixture owns. SetUp arms the
// ring and takes its running total as the base, so traces() counts only entries added from then
// on. The cell points into the fixture object, so TearDown has to unregister it.
class IrqTest : public ::testing::Test {
protected:
    uint32_t cause = 0;
    uint64_t base = 0;
    uint64_t traces() const { return trace_irq_ring_total() - base; }
    void SetUp() override {
        trace_irq_ring_arm(1);
        base = trace_irq_ring_total();
        irq_reset();
        cause = 0x0000F0F0u;  // unrelated bits that the mirror must keep
        irq_set_cause_cell(&cause);
    }
    void TearDown() override {
        irq_set_cause_cell(nullptr);
        trace_irq_ring_arm(0);
    }
};

TEST_F(IrqTest, RaiseSetsLineAndTracesSource) {
    irq_raise(k_irq_cdrom, 7);
    EXPECT_EQ(irq_stat_value(), 1u << 2);
    ASSERT_EQ(traces(), 1u);
    IrqSourceRecord rec;
    ASSERT_EQ(trace_irq_ring_copy(&rec, 1), 1);
    EXPECT_EQ(rec.source, uint32_t(k_irq_cdrom));
    EXPECT_EQ(rec.value, 7u);
    EXPECT_EQ(cause, 0x0000F0F0u);  // masked: no mirror bit
}

TEST_F(IrqTest, MirrorFollowsPendingAndEnabled) {
    struct Case {
        uint32_t istat, imask;
        bool ip2;
    } cases[] = {
        {0x001, 0x001, true},  {0x001, 0x002, false}, {0x400, 0x400, true},
        {0x800, 0x800, false},  // bit 11 takes no part in the test
        {0x204, 0x200, true},  {0x000, 0x7FF, false},
    };
    // A single enabled line is enough: 0x204 with mask 0x200 leaves 0x200, so bit 10 goes up,
    // while 0x001 with mask 0x002 leaves nothing.
    for (const Case& c : cases) {
        irq_set_stat_value(c.istat);
        irq_set_mask_value(c.imask);
        irq_update_cause();
        EXPECT_EQ((cause & 0x400) != 0, c.ip2) << std::hex << c.istat << " " << c.imask;
        EXPECT_EQ(cause & ~0x400u, 0x0000F0F0u);
        EXPECT_EQ(irq_line_pending(), c.ip2);
    }
}

TEST_F(IrqTest, RegisteringTheCellRecomputesAtOnce) {
    irq_set_mask_value(0x8);
    irq_raise(k_irq_dma, 1);
    uint32_t other = 0;
    // No irq_update_cause follows: the line is already pending and enabled, so registration alone
    // must bring the new cell up to date.
    irq_set_cause_cell(&other);
    EXPECT_EQ(other, 0x400u);
}

TEST_F(IrqTest, LinesAboveTheRegisterAreIgnored) {
    irq_raise(32, 0);
    irq_raise(1000, 0);
    EXPECT_EQ(irq_stat_value(), 0u);
    EXPECT_EQ(traces(), 0u);
}

TEST_F(IrqTest, ResetForLoadKeepsRegisters) {
    irq_set_mask_value(0x1);
    irq_raise(0, 0);
    irq_set_in_handler(true);
    lockstep_host_access_depth = 2;
    irq_reset_for_load();
    EXPECT_EQ(lockstep_host_access_depth, 0);
    EXPECT_EQ(irq_stat_value(), 1u);
    EXPECT_EQ(irq_mask_value(), 1u);
    EXPECT_FALSE(irq_in_handler());
    // Unlike the reset for a load, the full reset zeroes both registers and drops bit 10 in the
    // registered cell.
    irq_reset();
    EXPECT_EQ(irq_stat_value(), 0u);
    EXPECT_EQ(irq_mask_value(), 0u);
    EXPECT_EQ(cause & 0x400, 0u);
}

}  // namespace
