// VBLANK per video standard, its hold-offs, and the SPU sample tick.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/dma.h"
#include "core/irq.h"
#include "diag/diag_rings.h"
#include "core/root_counter.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "fake_devices.h"

namespace {

// The audio pump is a plain function without a context argument, so its calls are counted in a
// global that SetUp clears.
uint32_t g_hook_calls = 0;
void hook() { g_hook_calls++; }

class VblankTest : public ::testing::Test {
protected:
    FakeDevices fake;
    TimingDeviceTable table = real_devices_with_fake_neighbours();
    void SetUp() override {
        g_fake = &fake;
        trace_irq_ring_arm(1);
        // Taken once the ring is armed. Tests compare against this base because the total is not
        // assumed to start at zero.
        base = trace_irq_ring_total();
        timing_set_device_table(&table);
        timing_init();
        timing_clock_reset();
        vblank_set_pal(0);
        irq_reset();
        timers_reset();
        dma_reset();
        g_hook_calls = 0;
        vblank_set_audio_pump(hook);
        spu_tick_set_enabled(true);
    }
    uint64_t base = 0;
    // The device table and g_fake point into the fixture object, which gtest destroys after the
    // test, so both are cleared here. The handler flag is cleared as well, in case a test stops
    // early with it set.
    void TearDown() override {
        trace_irq_ring_arm(0);
        timing_set_device_table(nullptr);
        g_fake = nullptr;
        vblank_set_audio_pump(nullptr);
        vblank_set_pal(0);
        irq_set_in_handler(false);
    }
};

TEST_F(VblankTest, ThreeDueFramesRaiseThreeTimesInOneRun) {
    // Three frames fall due in one call and the 5 cycles left over stay in the accumulator. The
    // interrupt status has a single bit for VBLANK, so the three raises are proved by the counters
    // and the ring, not by the status.
    vblank_advance(3 * k_vblank_ntsc_frame + 5);
    EXPECT_EQ(vblank_count(), 3u);
    EXPECT_EQ(fake.gpu_vblanks, 3u);
    EXPECT_EQ(g_hook_calls, 3u);
    EXPECT_EQ(trace_irq_ring_total() - base, 3u);
    EXPECT_EQ(irq_stat_value() & 1, 1u);
    EXPECT_EQ(vblank_frame_cycles(), 5u);
    EXPECT_EQ(vblank_cycles_to_next(), k_vblank_ntsc_frame - 5);
}

TEST_F(VblankTest, NoVblankInsideAHandler) {
    irq_set_in_handler(true);
    vblank_advance(k_vblank_ntsc_frame * 2);
    EXPECT_EQ(vblank_count(), 0u);
    // Zero means a frame is already overdue. The held frames are not lost: once the handler flag
    // is cleared, vblank_run raises both without further cycles.
    EXPECT_EQ(vblank_cycles_to_next(), 0u);
    irq_set_in_handler(false);
    vblank_run();
    EXPECT_EQ(vblank_count(), 2u);
}

TEST_F(VblankTest, CardTransactionHoldsVblankForAtMostTenFrames) {
    fake.card_active = true;
    g_timing.counter = 1000;
    fake.sio_count = 1;  // a byte was exchanged now
    vblank_advance(k_vblank_ntsc_frame);
    EXPECT_EQ(vblank_count(), 0u);
    EXPECT_EQ(vblank_serial_activity_cycle(), 1000u);
    // One cycle before the limit, counted from the serial activity at cycle 1000. Setting the
    // counter directly adds nothing to the frame accumulator, so a single frame is due when the
    // hold ends.
    g_timing.counter = 1000 + 10ull * k_vblank_ntsc_frame - 1;
    vblank_run();
    EXPECT_EQ(vblank_count(), 0u);
    g_timing.counter += 1;
    vblank_run();
    EXPECT_EQ(vblank_count(), 1u);  // still active, but ten frame lengths passed
}

TEST_F(VblankTest, StandardSwitchKeepsTheAccumulator) {
    vblank_advance(1000);
    const uint64_t changes = vblank_standard_changes();
    EXPECT_EQ(vblank_set_pal(0), 0);
    EXPECT_EQ(vblank_standard_changes(), changes);
    // Any change needs a different standard, not a different number: 5 is stored as 1, so the
    // later call with 1 returns 0 and is not counted.
    EXPECT_EQ(vblank_set_pal(5), 1);
    EXPECT_EQ(vblank_is_pal(), 1);
    EXPECT_EQ(vblank_frame_length(), k_vblank_pal_frame);
    EXPECT_EQ(vblank_line_cycles(), k_vblank_pal_line);
    EXPECT_EQ(vblank_lines_per_frame(), k_vblank_pal_lines);
    EXPECT_EQ(vblank_frame_cycles(), 1000u);
    EXPECT_EQ(vblank_set_pal(1), 0);
    EXPECT_EQ(vblank_standard_changes(), changes + 1);
}

// The frame lengths are written out as numbers instead of taken from the module's constants, so a
// wrong constant cannot make the test agree with itself.
struct StandardCase {
    int pal;
    uint32_t frame;
};

class VblankStandardTest : public VblankTest, public ::testing::WithParamInterface<StandardCase> {};

TEST_P(VblankStandardTest, SchedulerRaisesVblankOnTheFrameCycle) {
    vblank_set_pal(GetParam().pal);
    irq_reset();
    const uint32_t frame = GetParam().frame;
    // Guest time advances in uneven chunks, as translated code would add it.
    uint64_t target = frame - 1;
    // The last chunk is cut to fit. For 564480 the loop adds 726 chunks of 777 and one of 377,
    // stopping at 564479, one cycle short of the frame.
    while (g_timing.counter < target) {
        uint64_t left = target - g_timing.counter;
        timing_add_cycles(uint32_t(left < 777 ? left : 777));
    }
    timing_sync();
    EXPECT_EQ(vblank_count(), 0u);
    timing_add_cycles(1);
    timing_sync();
    EXPECT_EQ(vblank_count(), 1u);
    // An empty accumulator shows that the raise came on the exact frame cycle and not later.
    EXPECT_EQ(vblank_frame_cycles(), 0u);
    timing_add_cycles(frame);
    timing_sync();
    EXPECT_EQ(vblank_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Standards, VblankStandardTest,
                         ::testing::Values(StandardCase{0, 564480}, StandardCase{1, 677376}));

TEST_F(VblankTest, SpuTickDistanceIsNeverZero) {
    fake.spu_control = 0x40;
    const struct {
        uint64_t now;
        uint32_t next;
    } cases[] = {{0, 768}, {1, 767}, {767, 1}, {768, 768}, {768 * 1000 + 300, 468}};
    // The distance is 768 minus the counter modulo 768. On a boundary that gives a full 768, and
    // 768300 leaves 300, so 468 remain.
    for (const auto& c : cases) {
        g_timing.counter = c.now;
        EXPECT_EQ(spu_tick_cycles_to_next(), c.next) << c.now;
    }
}

// Each step takes away one condition while the others hold: the control bit, the pump, then the
// enable flag. The result 0xFFFFFFFF stands for no tick due.
TEST_F(VblankTest, SpuTickRefusals) {
    fake.spu_control = 0x00;
    EXPECT_EQ(spu_tick_cycles_to_next(), 0xFFFFFFFFu);
    fake.spu_control = 0x40;
    vblank_set_audio_pump(nullptr);
    EXPECT_EQ(spu_tick_cycles_to_next(), 0xFFFFFFFFu);
    vblank_set_audio_pump(hook);
    spu_tick_set_enabled(false);
    EXPECT_EQ(spu_tick_cycles_to_next(), 0xFFFFFFFFu);
}

TEST_F(VblankTest, SpuTickPumpsAtEveryBoundaryThroughTheScheduler) {
    fake.spu_control = 0x40;
    timing_add_cycles(1);
    for (int i = 0; i < 10; i++) timing_add_cycles(300);  // up to cycle 3001
    timing_sync();
    // The next boundary, 3072, lies past cycle 3001. No frame ends this early, so the calls all
    // come from the tick and not from VBLANK.
    EXPECT_EQ(g_hook_calls, 3u);  // 768, 1536, 2304
    fake.spu_control = 0;
    // This runs to cycle 5001, past 3072, 3840 and 4608, and none of them may pump while the
    // control value is 0.
    timing_add_cycles(2000);
    timing_sync();
    EXPECT_EQ(g_hook_calls, 3u);
}

}  // namespace
