// The serial port's registers and transfer timing, driven on a fake clock.
#include "core/timing.h"
#include "platform/env.h"
#include "sio_fixture.h"

using namespace siotest;

namespace {

// Time stands still until a test calls run, so the checks can sit one cycle before and exactly on
// an event. Writes to CTRL and DATA start the work; results are read from STAT, DATA, I_STAT and
// the port's own counters.
class SioPort : public ::testing::Test {
protected:
    void SetUp() override { fresh_port(); }
};

TEST_F(SioPort, ResetValues)
{
    // Bits 0 and 2 say that the transmitter is ready and idle. Bit 1, a received byte waiting, is
    // clear.
    EXPECT_EQ(stat(), 0x0005);
    EXPECT_EQ(sio_read_register(k_ctrl), 0u);
    EXPECT_EQ(sio_read_register(k_mode), 0u);
    EXPECT_EQ(sio_read_register(k_baud), 0u);
    EXPECT_EQ(data(), 0xFF);
    // The argument is the interrupt mask, and 0xFFFFFFFF means that no event is due.
    EXPECT_EQ(sio_cycles_to_next_event(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioPort, ModeAndBaudReadBackAndStatIgnoresWrites)
{
    sio_write_register(k_mode, 0x000D);
    sio_write_register(k_baud, 0x0088);
    sio_write_register(k_stat, 0xFFFF);
    EXPECT_EQ(sio_read_register(k_mode), 0x000Du);
    EXPECT_EQ(sio_read_register(k_baud), 0x0088u);
    EXPECT_EQ(stat(), 0x0005);
}

TEST_F(SioPort, SecondPortReadsZero)
{
    for (uint32_t off = 0x10; off < 0x20; off += 2) {
        sio_write_register(0x1F801040 + off, 0x1234);
        EXPECT_EQ(sio_read_register(0x1F801040 + off), 0u) << off;
    }
}

TEST_F(SioPort, ByteShiftThenAcknowledgeWithInterrupt)
{
    // Bit 0 enables transmit, bit 1 selects the device and bit 12 enables the acknowledge
    // interrupt.
    ctrl(0x1003);
    send(0x01);
    EXPECT_EQ(stat() & 0x05, 0);
    // The baud register is still 0 after the reset, so the 1088 cycles do not come from it.
    EXPECT_EQ(sio_cycles_to_next_event(0xFF), 1088u);
    EXPECT_EQ(sio_cycles_to_next_event(0x7F), 0xFFFFFFFFu);  // line 7 masked: no event
    run(1087);
    EXPECT_EQ(stat() & 0x07, 0);
    run(1);
    EXPECT_EQ(stat() & 0x07, 0x07);
    EXPECT_EQ(data(), 0xFF);
    EXPECT_EQ(stat() & 0x280, 0);
    EXPECT_FALSE(irq7());
    // The acknowledge is a second event, counted from the end of the shift: 1088 + 170 = 1258
    // cycles after the write.
    EXPECT_EQ(sio_cycles_to_next_event(0xFF), 170u);
    run(169);
    EXPECT_FALSE(irq7());
    run(1);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(sio_stat_register() & 0x280, 0x280);
    EXPECT_EQ(sio_cycles_to_next_event(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioPort, OneLargeStepHandlesShiftAndAcknowledge)
{
    ctrl(0x1003);
    send(0x01);
    // 5000 cycles pass both deadlines in one call, so the port must work through the shift and
    // then the acknowledge without losing either.
    run(5000);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(sio_stat_register() & 0x287, 0x287);
}

TEST_F(SioPort, SecondByteWaitsInTheBufferAndThirdIsDropped)
{
    ctrl(0x1003);
    // This byte goes straight to the shifter, the next one fills the single buffer place, and the
    // third finds both taken.
    send(0x01);
    send(0x42);
    EXPECT_EQ(stat() & 0x05, 0);
    send(0x00);  // a third: lost
    SioPaceState pace;
    sio_get_pace_state(&pace);
    EXPECT_EQ(pace.tx_writes_buffered, 1u);
    EXPECT_EQ(pace.tx_writes_dropped_busy, 1u);
    run(1088);
    EXPECT_EQ(stat() & 0x07, 0x06);  // bits 1 and 2, not 0: the second byte shifts now
    EXPECT_EQ(data(), 0xFF);
    // The buffered byte starts as soon as the first shift ends, without waiting for the
    // acknowledge, so it completes at 2 x 1088 = 2176 cycles.
    run(1087);
    EXPECT_EQ(sio_stat_register() & 0x01, 0);
    run(1);
    EXPECT_EQ(sio_stat_register() & 0x07, 0x07);
    EXPECT_EQ(data(), 0x41);  // the pad answered the command byte
    sio_get_pace_state(&pace);
    EXPECT_EQ(pace.tx_buffer_promoted, 1u);
}

// A reset port counts from zero again: the transmit counts of the machine before it are gone.
TEST_F(SioPort, ResetStartsTheCountsAgain)
{
    ctrl(0x1003);
    send(0x01);
    send(0x42);
    send(0x00);
    // Without a count above zero here, the zeros checked after the reset would prove nothing.
    ASSERT_GT(sio_tx_write_count(), 0u);
    sio_reset();
    SioPaceState pace;
    sio_get_pace_state(&pace);
    EXPECT_EQ(pace.tx_writes_buffered, 0u);
    EXPECT_EQ(pace.tx_writes_dropped_busy, 0u);
    EXPECT_EQ(sio_tx_write_count(), 0u);
    EXPECT_EQ(sio_card_max_state(), 0u);
}

TEST_F(SioPort, AcknowledgeSeenByExactlyTwoStatReads)
{
    ctrl(0x1003);
    send(0x01);
    run(1088 + 170);
    // No time passes between these reads, so it is the reading that uses up bit 7, not the clock.
    // A driver loop must look at the bit within its first two reads.
    EXPECT_NE(stat() & 0x80, 0);
    EXPECT_NE(stat() & 0x80, 0);
    EXPECT_EQ(stat() & 0x80, 0);
}

TEST_F(SioPort, CtrlAcknowledgeClearsBits7And9)
{
    ctrl(0x1003);
    send(0x01);
    run(1088 + 170);
    // 0x1013 is the running 0x1003 plus bit 4, so the selection stays open while both bits are
    // cleared.
    ctrl(0x1013);
    EXPECT_EQ(stat() & 0x280, 0);
}

TEST_F(SioPort, InterruptEnableAtAcknowledgeTimeStillRaises)
{
    ctrl(0x0003);
    send(0x01);
    run(1088);
    // The enable bit is set after the shift but before the acknowledge: the port looks at CTRL
    // when the acknowledge arrives, not when the byte was written.
    ctrl(0x1003);
    run(170);
    EXPECT_TRUE(irq7());
}

TEST_F(SioPort, NoInterruptEnableSetsBit7Only)
{
    ctrl(0x0003);
    send(0x01);
    run(1088 + 170);
    EXPECT_FALSE(irq7());
    // The acknowledge itself still shows in bit 7; the interrupt flag, bit 9, stays clear along
    // with I_STAT.
    EXPECT_EQ(sio_stat_register() & 0x280, 0x080);
}

TEST_F(SioPort, TransmitDisabledByteIsCountedAndIgnored)
{
    ctrl(0x0002);
    // Compared as a difference, so the test does not depend on the count starting at zero.
    const uint32_t gated = sio_tx_gated_count();
    send(0x01);
    EXPECT_EQ(sio_tx_gated_count(), gated + 1);
    EXPECT_EQ(stat(), 0x0005);
    EXPECT_EQ(sio_cycles_to_next_event(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioPort, EmptySlotAnswersFFWithoutAcknowledge)
{
    sio_pad_set_connected(1, 0);
    auto r = transfer(1, {0x01});
    EXPECT_EQ(r[0].byte, 0xFF);
    EXPECT_FALSE(r[0].ack);
    // exchange_byte has already cleared I_STAT bit 7, so this checks that no late acknowledge
    // follows, well beyond the usual 1258 cycles.
    run(10000);
    EXPECT_FALSE(irq7());
}

TEST_F(SioPort, FirstByteOtherThanPadOrCardFindsNobody)
{
    auto r = transfer(0, {0x55, 0x42});
    EXPECT_EQ(r[0].byte, 0xFF);
    EXPECT_FALSE(r[0].ack);
}

TEST_F(SioPort, TransmitEnableFallingCancelsTheTransfer)
{
    ctrl(0x1003);
    send(0x01);
    // Only bit 0 falls; the device stays selected. The port is idle at once, and the byte's
    // pending event is gone.
    ctrl(0x1002);
    EXPECT_EQ(stat() & 0x05, 0x05);
    EXPECT_EQ(sio_cycles_to_next_event(0xFF), 0xFFFFFFFFu);
    run(5000);
    EXPECT_FALSE(irq7());
}

TEST_F(SioPort, ResetBitRestoresRegisters)
{
    sio_write_register(k_mode, 0x0D);
    ctrl(0x1003);
    send(0x01);
    // Bit 6 resets the port and is not stored itself: CTRL reads back 0.
    ctrl(0x0040);
    EXPECT_EQ(stat(), 0x0005);
    EXPECT_EQ(sio_read_register(k_ctrl), 0u);
    EXPECT_EQ(sio_read_register(k_mode), 0u);
    EXPECT_EQ(sio_cycles_to_next_event(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioPort, ReselectStartsANewAccess)
{
    // The pad's exchange ends with the selection: the next selection must address it again.
    auto first = transfer(0, {0x01, 0x42});
    EXPECT_EQ(first[1].byte, 0x41);
    auto second = transfer(0, {0x42});
    EXPECT_EQ(second[0].byte, 0xFF);
    EXPECT_FALSE(second[0].ack);
}

TEST_F(SioPort, SlotBitSelectsTheController)
{
    // The two slots get different types so that the id in the answer shows which one replied.
    sio_pad_set_analog(1, 1, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(transfer(0, {0x01, 0x42})[1].byte, 0x41);
    EXPECT_EQ(transfer(1, {0x01, 0x42})[1].byte, 0x73);
}

TEST_F(SioPort, ByteTraceCountsExchangedBytes)
{
    const uint32_t before = sio_trace_count();
    transfer(0, {0x01, 0x42, 0x00});
    EXPECT_EQ(sio_trace_count(), before + 3);
}

TEST_F(SioPort, TraceRingsAreAllocatedOnlyWhenArmed)
{
    uint32_t head = 0, total = 0;
    // The rings may already be armed when this test starts, so the null checks apply only if they
    // are not.
    if (!sio_trace_armed()) {
        EXPECT_EQ(sio_trace_ring(&head, &total), nullptr);
        EXPECT_EQ(sio_irq_trace_ring(nullptr, nullptr), nullptr);
        EXPECT_EQ(sio_card_txn_ring(nullptr, nullptr), nullptr);
    }
    ASSERT_TRUE(sio_trace_arm());
    ASSERT_NE(sio_trace_ring(nullptr, nullptr), nullptr);
    transfer(0, {0x01, 0x42});
    const SioByteTraceEntry* ring = sio_trace_ring(&head, &total);
    // The total keeps growing while the ring wraps, so the newest entry is at (total - 1) masked
    // by the capacity: with a total of 2 it is slot 1.
    const SioByteTraceEntry& last = ring[(total - 1) & (k_sio_byte_trace_capacity - 1)];
    EXPECT_EQ(last.seq, total - 1);
    EXPECT_EQ(last.tx, 0x42);
    EXPECT_EQ(last.rx, 0x41);
    EXPECT_EQ(last.dev_post, 1);  // controller
    const SioIrqTraceEntry* irqs = sio_irq_trace_ring(&head, &total);
    ASSERT_GE(total, 1u);
    EXPECT_EQ(irqs[(total - 1) & (k_sio_irq_trace_capacity - 1)].source, 2);  // pad
}

// PSX_SIO_PAD_SYNC_RX=1: a controller byte is answered at once, its interrupt 1258 cycles
// later; card bytes keep the normal timing.
TEST_F(SioPort, SynchronousReceiveMode)
{
    platform_env_set("PSX_SIO_PAD_SYNC_RX", "1");
    fresh_port();  // a reset reads the switch afresh
    ctrl(0x1003);
    send(0x01);
    const uint8_t answer = data();
    const uint16_t st = sio_stat_register();
    // One event replaces the usual two, at 1088 + 170 cycles.
    EXPECT_EQ(sio_cycles_to_next_event(0xFF), 1258u);
    run(1257);
    const bool early = irq7();
    run(1);
    const bool due = irq7();
    ctrl(0);
    // A card byte waits for its shift as usual.
    TempFolder dir;
    memcard_open(dir.path.c_str(), nullptr);
    ctrl(0x1003);
    send(0x81);
    const uint8_t card_at_once = uint8_t(sio_rx_register());
    const uint32_t card_next = sio_cycles_to_next_event(0xFF);
    ctrl(0);
    // The results were kept in locals, so the switch is off and the port reset before anything is
    // checked.
    platform_env_set("PSX_SIO_PAD_SYNC_RX", nullptr);
    fresh_port();
    EXPECT_EQ(answer, 0xFF);
    EXPECT_EQ(st & 0x85, 0);
    EXPECT_FALSE(early);
    EXPECT_TRUE(due);
    EXPECT_EQ(card_at_once, 0xFF);
    EXPECT_EQ(card_next, 1088u);
}

TEST_F(SioPort, DiagnosticsAccessors)
{
    int pending = -1, countdown = -1, busy = -1;
    uint16_t st = 0, ct = 0;
    ctrl(0x1003);
    sio_get_timing_state(&pending, &countdown, &st, &ct, &busy);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(countdown, 0);
    EXPECT_EQ(st, 0x0005);
    EXPECT_EQ(ct, 0x1003);
    EXPECT_EQ(busy, 0);
    sio_get_timing_state(nullptr, nullptr, nullptr, nullptr, nullptr);
    SioPaceState pace;
    sio_get_pace_state(&pace);
    EXPECT_EQ(pace.model, 1);
    EXPECT_EQ(pace.quantum_cycles, 64);
    uint8_t burst[80];
    // The fill pattern makes the zeros below show that all 80 bytes were written.
    std::memset(burst, 0xAB, sizeof burst);
    sio_get_burst_stats(burst);
    for (uint8_t b : burst) EXPECT_EQ(b, 0);
}

// The GPU's host-vblank hold during netplay reads the port's transfer state:
// busy from the first byte of a controller read until the deselect, and no longer busy once
// the selection has had no byte for ten NTSC frames.
TEST_F(SioPort, TransferBusyReachesTheGpuLink)
{
    // The stall is measured on this global counter, which the test moves by hand, so it is put
    // back at the end for other tests.
    const uint64_t saved_counter = g_timing.counter;
    auto busy = [] { return sio_transfer_busy(); };
    EXPECT_FALSE(busy());
    ctrl(select_ctrl(0));
    EXPECT_FALSE(busy());  // selected, but nothing sent yet
    send(0x01);
    EXPECT_TRUE(busy());   // the byte is shifting
    run(1088 + 170);
    EXPECT_TRUE(busy());   // the controller owns the selection between bytes
    // 5644800 is 10 x 564480 cycles, a frame at 60 Hz of the 33.8688 MHz CPU clock. One cycle
    // short of that still counts as busy.
    g_timing.counter += 5644800 - 1;
    EXPECT_TRUE(busy());
    g_timing.counter += 1;
    EXPECT_FALSE(busy());  // stalled for ten frames
    exchange_byte(0, 0x42);
    EXPECT_TRUE(busy());   // a new byte is progress again
    ctrl(0);
    EXPECT_FALSE(busy());
    g_timing.counter = saved_counter;
}

}  // namespace
