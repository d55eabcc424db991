// Load timing: cycles charged per device, the read-absorb credits of the load delay, the
// environment switches and the loads' RAM fast paths.
#include "bus_fixture.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/gen_cycles.h"
#include "core/load_timing.h"
#include "core/timing.h"
#include "tests/support/temp_env.h"

namespace {

// Runs loads through the cpu_load functions and measures what each adds to the clock and leaves in
// the context as pending load, pending credit and read_absorb slots. A load outside the scratchpad
// costs 1 for the instruction, 2 for the access, the device's wait, and 2 more when no load is in
// flight. SetUp therefore puts k_no_load_reg in both load registers, as the zero of a fresh
// context is itself a register number. Switches set through set_env hold until TearDown.
class LoadTimingTest : public BusTest {
protected:
    CpuContext ctx{};

    void SetUp() override
    {
        BusTest::SetUp();
        timing_clock_reset();
        timing_init();
        ctx = CpuContext{};
        ctx.pending_load_reg = k_no_load_reg;
        ctx.last_load_reg = k_no_load_reg;
    }
    void TearDown() override
    {
        env_.clear();  // earlier values back
        // Comes after the clear so that the switches follow the restored environment and not the
        // values of this test.
        cpu_load_switches_reset();
    }
    // Sets a switch for the rest of the test.
    void set_env(const char* name, const char* value)
    {
        env_.emplace_back(new ScopedEnv(name, value));
        cpu_load_switches_reset();
    }
    // Each entry restores its variable when destroyed, so it lives on the heap, where growth of
    // the vector cannot end it early.
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    // Cycles charged by one call.
    template <class F>
    uint64_t cycles_of(F f)
    {
        const uint64_t before = timing_now();
        f();
        return timing_now() - before;
    }
    // Any width other than 4 or 2 takes the byte path. The mask has one bit for each register the
    // instruction reads, so 1u << 9 stands for r9.
    uint64_t load(uint32_t addr, uint32_t width, uint32_t target = 5, uint32_t mask = 0)
    {
        return cycles_of([&] {
            if (width == 4) cpu_load32_slow(&ctx, addr, target, mask);
            else if (width == 2) cpu_load16_slow(&ctx, addr, target, mask);
            else cpu_load8(&ctx, addr, target, mask);
        });
    }
};

struct ChargeCase {
    const char* what;
    uint32_t addr;
    uint32_t width;
    bool mmio_wait;
    uint32_t wait;  // wait states of the device
};

void PrintTo(const ChargeCase& c, std::ostream* os) { *os << c.what; }

// The wait can depend on the width as well as the device: the SPU costs 36 for a word but 16 for a
// halfword, and the CD-ROM 6 for a byte but 12 for a halfword.
const ChargeCase k_charge_cases[] = {
    {"RAM word", 0x80001000, 4, true, 3},
    {"RAM byte in a mirror", 0x00201001, 1, true, 3},
    {"ROM word", 0xBFC00100, 4, true, 0},
    {"SPU word", 0x1F801C00, 4, true, 36},
    {"SPU halfword", 0x1F801C02, 2, true, 16},
    {"SPU word without I/O waits", 0x1F801C00, 4, false, 0},
    {"CD-ROM byte", 0x1F801801, 1, true, 6},
    {"CD-ROM halfword", 0x1F801800, 2, true, 12},
    {"I_STAT word", 0x1F801070, 4, true, 1},
    {"DMA register", 0xBF8010F0, 4, true, 1},
    {"timer register", 0x1F801120, 4, true, 1},
    {"GPU status", 0x1F801814, 4, true, 1},
    {"MDEC status", 0x1F801824, 4, true, 1},
    {"memory control", 0x1F801020, 4, true, 1},
    {"serial port", 0x1F801044, 2, true, 1},
    {"unlisted I/O", 0x1F801024, 4, true, 0},
    {"expansion 2", 0x1F802000, 1, true, 0},
    {"exp1 region", 0x1F000000, 4, true, 0},
};

class LoadChargeTable : public LoadTimingTest, public ::testing::WithParamInterface<ChargeCase> {};

TEST_P(LoadChargeTable, ChargesInstructionBaseWaitAndTheFirstLoadPenalty)
{
    const ChargeCase& c = GetParam();
    if (!c.mmio_wait) set_env("PSX_MMIO_WAIT", "0");
    // No load pending and no credit: 1 (instruction) + 2 (access) + wait + 2 (no load in flight).
    EXPECT_EQ(load(c.addr, c.width, 7), 1u + 2u + c.wait + 2u);
    // The credit covers the access and the wait, but neither the instruction cycle nor the
    // penalty: an SPU word costs 1 + 2 + 36 + 2 = 41 cycles and leaves a credit of 38.
    EXPECT_EQ(ctx.pending_credit, 2u + c.wait);
    EXPECT_EQ(ctx.pending_load_reg, 7);
}

INSTANTIATE_TEST_SUITE_P(Devices, LoadChargeTable, ::testing::ValuesIn(k_charge_cases));

TEST_F(LoadTimingTest, ScratchpadLoadChargesOnlyTheInstruction)
{
    // The scratchpad skips access, wait and penalty alike, yet the load still becomes the pending
    // one for r9.
    EXPECT_EQ(load(0x1F800010, 4, 9), 1u);
    EXPECT_EQ(ctx.pending_credit, 0u);
    EXPECT_EQ(ctx.pending_load_reg, 9);
}

TEST_F(LoadTimingTest, PendingCreditRetiresToItsRegister)
{
    // RAM waits 3 cycles, so the total is 1 + 2 + 3 + 2 = 8, of which 2 + 3 = 5 become credit.
    EXPECT_EQ(load(0x80000100, 4, 5), 8u);
    EXPECT_EQ(ctx.pending_credit, 5u);
    // The next instruction's step retires the load: its register receives the credit.
    gen_step(&ctx, 0);
    EXPECT_EQ(ctx.read_absorb[5], 5);
    EXPECT_EQ(ctx.last_load_reg, 5);
    EXPECT_EQ(ctx.pending_load_reg, k_no_load_reg);
}

TEST_F(LoadTimingTest, BackToBackLoadsSkipThePenaltyAndRetireTheFirst)
{
    EXPECT_EQ(load(0x80000100, 4, 5), 8u);
    EXPECT_EQ(load(0x80000104, 4, 6), 6u);  // 1 + 2 + 3: a load was in flight
    EXPECT_EQ(ctx.last_load_reg, 5);
    EXPECT_EQ(ctx.pending_load_reg, 6);
}

TEST_F(LoadTimingTest, LoadToTheSameRegisterRetiresIntoSlotZero)
{
    load(0x80000100, 4, 5);
    load(0x80000104, 4, 5);
    // The second load overwrites r5, so the first retires under register 0 and its credit of 5
    // must not turn up in slot 5.
    EXPECT_EQ(ctx.last_load_reg, 0);
    EXPECT_EQ(ctx.read_absorb[5], 0);
    EXPECT_EQ(ctx.pending_load_reg, 5);
}

TEST_F(LoadTimingTest, CreditAbsorbsTheInstructionCycleAndReadsClearCredits)
{
    // absorb_which selects the slot that pays for instruction cycles. Slot 7 still has credit, so
    // the load costs 2 + 3 + 2 = 7 instead of 8.
    ctx.absorb_which = 7;
    ctx.read_absorb[7] = 3;
    ctx.read_absorb[9] = 4;
    ctx.read_absorb[10] = 4;
    EXPECT_EQ(load(0x80000100, 4, 5, (1u << 9) | 1u), 7u);  // the instruction cycle was absorbed
    EXPECT_EQ(ctx.read_absorb[9], 0);   // the base register's credit is cleared
    EXPECT_EQ(ctx.read_absorb[10], 4);  // others keep theirs
    EXPECT_EQ(ctx.absorb_which, 0);
}

TEST_F(LoadTimingTest, LoadDelayOffChargesNothing)
{
    set_env("PSX_LOAD_DELAY", "0");
    EXPECT_FALSE(cpu_load_delay_enabled());
    // With the delay off, even the 36 wait cycles of an SPU word vanish and the load bookkeeping
    // must not move, so a copy is kept to compare against.
    const CpuContext before = ctx;
    EXPECT_EQ(load(0x80000100, 4, 5), 0u);
    EXPECT_EQ(load(0x1F801C00, 4, 5), 0u);
    EXPECT_EQ(cycles_of([&] { cpu_load_lwc2(&ctx, 0x80000100); }), 0u);
    EXPECT_EQ(std::memcmp(&ctx.read_absorb, &before.read_absorb, sizeof ctx.read_absorb), 0);
    EXPECT_EQ(ctx.pending_load_reg, before.pending_load_reg);
}

TEST_F(LoadTimingTest, PollProofAddsCyclesToRamLoadsOnly)
{
    set_env("PSX_POLL_PROOF", "5");
    EXPECT_EQ(load(0x80000100, 4, 5), 8u + 5u);
    // A fresh context again has no load in flight, so I_STAT costs 1 + 2 + 1 + 2 = 6, without the
    // extra 5.
    ctx = CpuContext{};
    ctx.pending_load_reg = ctx.last_load_reg = k_no_load_reg;
    EXPECT_EQ(load(0x1F801070, 4, 5), 6u);
}

TEST_F(LoadTimingTest, Lwc2HasNoInstructionCycleAndNoTarget)
{
    poke32(0x200, 0x13572468);
    uint32_t v = 0;
    // The access counts 1 here, so the credit is 1 + 3 = 4. The address is a mirror of the word
    // stored at 0x200.
    EXPECT_EQ(cycles_of([&] { v = cpu_load_lwc2(&ctx, 0x80200200); }), 1u + 3u + 2u);
    EXPECT_EQ(v, 0x13572468u);
    EXPECT_EQ(ctx.pending_load_reg, k_no_load_reg);
    EXPECT_EQ(ctx.pending_credit, 4u);
    EXPECT_EQ(cpu_load_lwc2(&ctx, 0xBFC00010), test_rom_word(4));
}

TEST_F(LoadTimingTest, LoadsReturnTheBusValues)
{
    poke32(0x300, 0x8899AABB);
    EXPECT_EQ(cpu_load32_slow(&ctx, 0xA0000300, 2, 0), 0x8899AABBu);
    // Guest memory is little-endian: the upper half 0x8899 sits at offset 2, and the top byte 0x88
    // at offset 3.
    EXPECT_EQ(cpu_load16_slow(&ctx, 0x80000302, 2, 0), 0x8899u);
    EXPECT_EQ(cpu_load8(&ctx, 0x80200303, 2, 0), 0x88u);  // zero-extended, through the mirror
    EXPECT_EQ(cpu_load8(&ctx, 0xBFC00004, 2, 0), test_rom_word(1) & 0xFF);
    EXPECT_EQ(cpu_load32_untimed(0x80000300), 0x8899AABBu);
    EXPECT_EQ(cpu_load16_untimed(0x80000300), 0xAABBu);
    EXPECT_EQ(cpu_load8_untimed(0x80000301), 0xAAu);
}

TEST_F(LoadTimingTest, StallCyclesFollowTheClockScale)
{
    EXPECT_EQ(cycles_of([] { cpu_add_stall_cycles(10); }), 10u);
    EXPECT_EQ(cycles_of([] { cpu_add_cycles_unscaled(10); }), 10u);
    g_timing.clock_scale = 0x8000;  // clock multiplier 2
    timing_modes_refresh();
    // At half scale each stall cycle adds half a cycle and the remainder carries over, so it must
    // start at zero: the first single cycle charges 0, the second completes a whole one, and ten
    // more charge 5.
    g_timing.scale_fraction = 0;
    EXPECT_EQ(cycles_of([] { cpu_add_stall_cycles(1); }), 0u);
    EXPECT_EQ(cycles_of([] { cpu_add_stall_cycles(1); }), 1u);
    EXPECT_EQ(cycles_of([] { cpu_add_stall_cycles(10); }), 5u);
    EXPECT_EQ(cycles_of([] { cpu_add_cycles_unscaled(10); }), 10u);
    // g_timing outlives the test, so full scale is put back.
    g_timing.clock_scale = 0x10000;
    timing_modes_refresh();
}

} // namespace
