// The serial port's save-state chunk: round trips in the middle of transfers, the older
// sizes, refused sizes and refused contents.
#include "sio_fixture.h"

using namespace siotest;
using Bytes = std::vector<uint8_t>;

namespace {

// The length is asked from the port at run time, so this returns a chunk of the current size.
// Tests of older sizes pass the same bytes with a smaller length.
Bytes save()
{
    Bytes b(sio_card_state_size());
    sio_card_save_state(b.data());
    return b;
}

// Little-endian read; off + 3 must lie inside the chunk. Each byte is widened before its shift, so
// a top byte of 0x80 or more does not land in the sign bit of an int. Bytes 40 04 00 00 give 0x440
// = 1088.
uint32_t le32(const Bytes& b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

void put32(Bytes& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

class SioState : public ::testing::Test {
protected:
    TempFolder dir;
    void SetUp() override { fresh_port(); }
    // gtest calls this before it destroys the fixture's members, so the call is made while dir
    // still exists.
    void TearDown() override { memcard_open(nullptr, nullptr); }
};

TEST_F(SioState, SizeAndSections)
{
    EXPECT_EQ(sio_card_state_size(), 565u);
    // The ends are cumulative offsets, so each section starts where the one before it ends: the
    // cards take bytes 38 to 474. The last end must equal the chunk size.
    SioStateSummary s;
    sio_card_state_summary(&s);
    EXPECT_EQ(s.registers_end, 10u);
    EXPECT_EQ(s.controllers_end, 38u);
    EXPECT_EQ(s.cards_end, 475u);
    EXPECT_EQ(s.timing_end, 533u);
    EXPECT_EQ(s.extras_end, 565u);
}

TEST_F(SioState, FieldOffsets)
{
    sio_write_register(k_mode, 0xBEEF);
    sio_pad_set_analog(1, 1, 0x80, 0x80, 0x80, 0x80);
    ctrl(0x3003);
    // No cycles are run between this send and the save, so the byte is still in the shifter with
    // its full 1088 cycles left.
    send(0x01);
    Bytes b = save();
    EXPECT_EQ(b[0], 0x01);                         // tx_byte
    EXPECT_EQ(b[4] | b[5] << 8, 0xBEEF);           // MODE
    EXPECT_EQ(b[6] | b[7] << 8, 0x3003);           // CTRL
    EXPECT_EQ(b[11], 1);                           // slot 1 analog
    EXPECT_EQ(b[12], 3);                           // both connected
    EXPECT_EQ(b[184], 0x08);                       // FLAG
    EXPECT_EQ(le32(b, 479), 1u);                   // shift_active
    EXPECT_EQ(b[483], 0x01);                       // shift byte
    EXPECT_EQ(le32(b, 484), 1088u);                // shift_remaining
    EXPECT_EQ(le32(b, 513), 2u);                   // bus owner: pad
    EXPECT_EQ(Bytes(b.begin() + 541, b.begin() + 547), Bytes(6, 0xFF));
    EXPECT_EQ(b[563], 1);                          // analog preference
}

TEST_F(SioState, RoundTripInTheMiddleOfACardWriteContinuesAtTheSameByte)
{
    memcard_open(dir.path.c_str(), nullptr);
    uint8_t data[128];
    for (int i = 0; i < 128; ++i) data[i] = uint8_t(0xC0 ^ i);
    const Bytes tx = write_command(0x0050, data, write_checksum(0x0050, data));
    ctrl(select_ctrl(0));
    for (size_t i = 0; i < 70; ++i) exchange_byte(0, tx[i]);
    // Byte 70 is sent without waiting for its reply. The chunk is then taken 500 cycles into a
    // 1088-cycle shift, with the card command also unfinished.
    send(tx[70]);
    run(500);  // mid-shift
    const Bytes chunk = save();

    // Wreck the port, then restore it.
    ctrl(0x0040);
    fresh_port();
    memcard_open(dir.path.c_str(), nullptr);
    ASSERT_EQ(sio_card_load_state(chunk.data(), chunk.size()), 1);
    // Saving again right after the load must give identical bytes; a field that is written but not
    // restored would show up here.
    EXPECT_EQ(save(), chunk);
    // 1088 - 500 = 588 cycles finish the interrupted shift, and 170 more pass before the reply is
    // read.
    run(588 + 170);
    EXPECT_EQ(sio_rx_register(), 0x00);
    std::vector<Reply> rest;
    // The select value stays the same with bit 0x10 added, so the loop goes on with byte 71 of the
    // same command instead of starting a new one.
    ctrl(uint16_t(select_ctrl(0) | 0x10));
    for (size_t i = 71; i < tx.size(); ++i) rest.push_back(exchange_byte(0, tx[i]));
    ctrl(0);
    EXPECT_EQ(rest.back().byte, 0x47);
    uint8_t frame[128];
    ASSERT_EQ(memcard_read_frame(0, 0x50, frame), 0);
    EXPECT_EQ(0, std::memcmp(frame, data, 128));
}

TEST_F(SioState, PadExchangeRoundTrip)
{
    sio_pad_set_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
    ctrl(select_ctrl(0));
    exchange_byte(0, 0x01);
    exchange_byte(0, 0x42);
    const Bytes chunk = save();
    // Deselecting breaks off the exchange. The port is not selected again after the load, so the
    // chunk has to bring back CTRL as well as the position in the reply.
    ctrl(0);
    ASSERT_EQ(sio_card_load_state(chunk.data(), chunk.size()), 1);
    Bytes rest;
    for (int i = 0; i < 7; ++i) rest.push_back(exchange_byte(0, 0x00).byte);
    // Two of the nine bytes went out before the save, so seven remain: 0x5A, two button bytes with
    // nothing pressed, then the sticks. The last pair given to sio_pad_set_analog (0x30, 0x40)
    // comes before the first (0x10, 0x20).
    EXPECT_EQ(rest, (Bytes{0x5A, 0xFF, 0xFF, 0x30, 0x40, 0x10, 0x20}));
}

// Older sizes: the chunk of that size (the current one cut short) loads with the missing
// fields defaulted.
TEST_F(SioState, OlderSizes)
{
    sio_pad_set_type(0, 2, 0x90, 0x80, 0x80, 0x80);
    sio_pad_set_analog(1, 1, 0x80, 0x80, 0x80, 0x80);
    // Slot 1: guest locks analog mode.
    transfer(1, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    transfer(1, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    // The map 01 00 is the reverse of the default 00 01, so the table below can tell a restored
    // map from a defaulted one.
    transfer(1, {0x01, 0x4D, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    transfer(1, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});  // rotary position 0x10
    const Bytes full = save();

    struct Case {
        size_t size;
        Bytes map;
        int locked1;
        int rotary_dir;   // direction the next poll at the same LX reports (0: position kept)
    };
    // Each shorter size loses one more group of fields: 561 drops the mode lock, 557 also the
    // rotary position, and 541 also the rumble map.
    const Case cases[] = {
        {565, {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 0},
        {561, {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
        {557, {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 1},
        {541, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 1},
    };
    for (const Case& c : cases) {
        fresh_port();
        sio_pad_set_type(0, 2, 0x90, 0x80, 0x80, 0x80);
        sio_pad_set_type(1, 1, 0x80, 0x80, 0x80, 0x80);
        ASSERT_EQ(sio_card_state_check(full.data(), c.size), 1) << c.size;
        ASSERT_EQ(sio_card_load_state(full.data(), c.size), 1) << c.size;
        EXPECT_EQ(sio_pad_mode_locked(1), c.locked1) << c.size;
        // Saved before the poll below, because a poll updates the rotary position.
        Bytes b = save();
        EXPECT_EQ(Bytes(b.begin() + 547, b.begin() + 553), c.map) << c.size;
        EXPECT_EQ(b[564], 1) << c.size;  // slot 1 analog preference
        EXPECT_EQ(b[563], 2) << c.size;  // slot 0 rotary: preference 2
        // LX is still 0x90. With the stored position 0x10 kept, nothing has moved and the
        // direction is 0; with a defaulted position the same LX counts as a turn and reports 1.
        auto poll = transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(poll[7].byte & 0x0F, c.rotary_dir) << c.size;
    }
}

TEST_F(SioState, OldestSizeGetsAWorkingRumbleMap)
{
    sio_pad_set_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    const Bytes full = save();
    // The part cut off here holds a map of six 0xFF bytes, which drives no motor. The load must
    // supply 00 01 instead, so that the first two data bytes of the poll, 0x7F and 0xC0, reach the
    // small and the large motor.
    ASSERT_EQ(sio_card_load_state(full.data(), 541), 1);
    transfer(0, {0x01, 0x42, 0x00, 0x7F, 0xC0, 0, 0, 0, 0});
    uint8_t small = 0, large = 0;
    sio_pad_get_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x7F);
    EXPECT_EQ(large, 0xC0);
}

TEST_F(SioState, RefusedSizesChangeNothing)
{
    Bytes big(600, 0);
    const Bytes before = save();
    // Besides 0 and 1, these are the direct neighbours of the accepted sizes 541, 557, 561 and
    // 565. The buffer has 600 bytes, so even 566 describes memory that exists.
    for (size_t size : {0, 1, 540, 542, 556, 558, 560, 562, 564, 566}) {
        EXPECT_EQ(sio_card_state_check(big.data(), size), 0) << size;
        EXPECT_EQ(sio_card_load_state(big.data(), size), 0) << size;
    }
    EXPECT_EQ(sio_card_state_check(nullptr, 565), 0);
    EXPECT_EQ(sio_card_load_state(nullptr, 565), 0);
    EXPECT_EQ(save(), before);
}

TEST_F(SioState, ReplyLengthAboveEightLoadsIdle)
{
    ctrl(select_ctrl(0));
    exchange_byte(0, 0x01);
    exchange_byte(0, 0x42);
    Bytes chunk = save();
    // Unlike the contents refused in the next test, a reply length over 8 is accepted, but the pad
    // exchange is dropped: its state and the three bytes from 29 on come back as zero.
    chunk[29] = 9;
    ASSERT_EQ(sio_card_load_state(chunk.data(), chunk.size()), 1);
    Bytes b = save();
    EXPECT_EQ(le32(b, 13), 0u);
    EXPECT_EQ(b[29], 0);
    EXPECT_EQ(b[30], 0);
    EXPECT_EQ(b[31], 0);
}

// Values that index tables or pick paths are checked before anything is applied.
TEST_F(SioState, OutOfRangeContentIsRefusedWhole)
{
    struct Corruption {
        const char* what;
        size_t offset;
        uint32_t value;
        int width;
    };
    // Most values sit just past their limit. The negative ones would pass a signed check that
    // tests only the upper bound. The saved card records start at 185 and 328, 143 bytes each,
    // with the count 137 bytes in; the second ends at 471, where the bus device begins.
    const Corruption cases[] = {
        {"pad exchange state", 13, 3, 4},
        {"selected slot", 17, 2, 4},
        {"selected slot negative", 17, 0xFFFFFFFF, 4},
        {"pad type", 10, 4, 1},
        {"requested type", 34, 7, 1},
        {"card state", 38, 23, 4},
        {"card slot", 42, 2, 4},
        {"card data count", 179, 129, 4},
        {"card data count negative", 179, 0x80000000u, 4},
        {"saved card state", 185, 99, 4},
        {"saved card count", 185 + 137, 200, 4},
        {"second saved card count", 328 + 137, 129, 4},
        {"bus device", 471, 3, 4},
        {"bus owner", 513, 4, 4},
    };
    sio_pad_set_buttons(0, 0x1234);
    const Bytes good = save();
    for (const Corruption& c : cases) {
        Bytes bad = good;
        if (c.width == 4) put32(bad, c.offset, c.value);
        else bad[c.offset] = uint8_t(c.value);
        // Something else in the chunk differs too, so a partial apply would show.
        bad[0] = 0x77;
        EXPECT_EQ(sio_card_load_state(bad.data(), bad.size()), 0) << c.what;
        EXPECT_EQ(save(), good) << c.what;
    }
    // A card state that reads the frame at the data count needs a count below 128.
    Bytes bad = good;
    // State 10 is valid in itself, as the last load shows, so the first refusal depends on the
    // count. 127 is the last index of a 128-byte frame.
    put32(bad, 38, 10);
    put32(bad, 179, 128);
    EXPECT_EQ(sio_card_load_state(bad.data(), bad.size()), 0);
    put32(bad, 179, 127);
    EXPECT_EQ(sio_card_load_state(bad.data(), bad.size()), 1);
}

TEST_F(SioState, ByteTraceSequenceContinuesFromTheChunk)
{
    transfer(0, {0x01, 0x42, 0, 0, 0});
    const Bytes chunk = save();
    const uint32_t stored = le32(chunk, 537);
    transfer(0, {0x01, 0x42, 0, 0, 0});
    transfer(0, {0x01, 0x42, 0, 0, 0});
    // Without this check the test could pass even if the load left the counter alone.
    ASSERT_NE(sio_trace_count(), stored);
    ASSERT_EQ(sio_card_load_state(chunk.data(), chunk.size()), 1);
    EXPECT_EQ(sio_trace_count(), stored);
}

}  // namespace

namespace {

// An end-of-transfer pending in an older format's chunk: counts down once per serving and
// then raises the interrupt with STAT's transfer bits.
TEST_F(SioState, LegacyPendingTransferCompletes)
{
    // The chunk has the current size; only its pending and countdown fields are set by hand, as an
    // older format would have left them.
    Bytes chunk = save();
    put32(chunk, 521, 1);  // pending
    put32(chunk, 525, 3);  // countdown
    ASSERT_EQ(sio_card_load_state(chunk.data(), chunk.size()), 1);
    EXPECT_EQ(sio_cycles_to_next_event(0xFF), 3u);
    int pending = 0, countdown = 0;
    sio_get_timing_state(&pending, &countdown, nullptr, nullptr, nullptr);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(countdown, 3);
    // Zero cycles on purpose: the countdown falls by one per call, not by elapsed time. It goes 3,
    // 2, 1 without an interrupt, and the third call reaches 0.
    sio_run_cycles(0);
    sio_run_cycles(0);
    EXPECT_FALSE(irq7());
    sio_run_cycles(0);
    EXPECT_TRUE(irq7());
    // All four bits 0x200, 0x80, 0x04 and 0x01 must be set, not just one of them.
    EXPECT_EQ(sio_stat_register() & 0x285, 0x285);
    sio_get_timing_state(&pending, &countdown, nullptr, nullptr, nullptr);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(sio_cycles_to_next_event(0xFF), 0xFFFFFFFFu);
}

}  // namespace
