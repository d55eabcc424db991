// The controller's save-state chunk: fixed size, round trip of a read in progress, refusal of
// a chunk of another size, and counts and positions out of range clamped before use.
#include "cdrom_rig.h"

#include "cdrom/cdrom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace cdrig;

namespace {

void put_i32(std::vector<uint8_t>& b, size_t off, int32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}
int32_t get_i32(const std::vector<uint8_t>& b, size_t off)
{
    return int32_t(uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
                   uint32_t(b[off + 3]) << 24);
}

std::vector<uint8_t> save()
{
    std::vector<uint8_t> b(cdrom_state_size());
    cdrom_save_state(b.data());
    return b;
}

struct CdromState : ::testing::Test {
    Temp tmp;
    discw::DiscLayout layout;
    void SetUp() override
    {
        reset_clock();
        cdrom_init_with_image(nullptr);
        ASSERT_EQ(cdrom_init(make_data_disc(tmp, "st", 200, false, &layout).c_str()), 1);
    }
    void TearDown() override { cdrom_init_with_image(nullptr); }
    // Starts a read at DATA.BIN's first sector and waits for it.
    void read_one()
    {
        const uint32_t a = layout.file_lba[1] + 150;
        auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
        command(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)});
        ack();
        command(0x06);
        ack();
        advance_until_flag(4000000);
    }
};

TEST_F(CdromState, SizeIsFixed)
{
    EXPECT_EQ(cdrom_state_size(), 4935u);
    read_one();
    EXPECT_EQ(cdrom_state_size(), 4935u);
    EXPECT_EQ(save().size(), 4935u);
}

TEST_F(CdromState, ARoundTripKeepsTheSectorAndTheReadPosition)
{
    read_one();
    ASSERT_EQ(flag(), 1);
    const std::vector<uint8_t> chunk = save();
    EXPECT_EQ(get_i32(chunk, 2413), 2048);
    const std::vector<uint8_t> first = read_data(8);
    EXPECT_EQ(stamped_lba(first.data()), layout.file_lba[1]);
    ack();
    cdrom_init_with_image(nullptr);
    ASSERT_EQ(cdrom_init(make_data_disc(tmp, "st2").c_str()), 1);
    ASSERT_EQ(cdrom_load_state(chunk.data(), uint32_t(chunk.size())), 1);
    EXPECT_EQ(save(), chunk);
    const std::vector<uint8_t> again = read_data(8);
    EXPECT_EQ(again, first);
}

TEST_F(CdromState, AChunkOfAnotherSizeChangesNothing)
{
    read_one();
    const std::vector<uint8_t> before = save();
    std::vector<uint8_t> other(4934, 0xFF);
    EXPECT_EQ(cdrom_load_state(other.data(), 4934), 0);
    EXPECT_EQ(cdrom_load_state(nullptr, 4935), 0);
    EXPECT_EQ(save(), before);
}

// Buffer 0's size and read position are normalised on load: a buffer the controller cannot
// hold loads empty, a read position past its size starts it over.
TEST_F(CdromState, BufferSizeAndPositionOutOfRangeAreNormalised)
{
    std::vector<uint8_t> chunk = save();
    for (int32_t stored : {4000, -7}) {
        std::vector<uint8_t> b = chunk;
        put_i32(b, 2413, stored);
        ASSERT_EQ(cdrom_load_state(b.data(), uint32_t(b.size())), 1);
        EXPECT_EQ(get_i32(save(), 2413), 0) << stored;
    }
    std::vector<uint8_t> b = chunk;
    put_i32(b, 2413, 100);
    put_i32(b, 2405, 500);
    ASSERT_EQ(cdrom_load_state(b.data(), uint32_t(b.size())), 1);
    EXPECT_EQ(get_i32(save(), 2405), 0);
}

// Counts and positions the controller never holds are refused whole, naming the field, and
// change nothing.
TEST_F(CdromState, CountsAndPositionsOutOfRangeAreRefusedByName)
{
    read_one();
    const std::vector<uint8_t> chunk = save();
    struct Case {
        size_t offset;
        int32_t stored;
        const char* why;
    };
    const Case cases[] = {
        {37, 1000, "param_count=1000 (want 0..16)"},
        {61, -3, "response_count=-3"},
        {57, 99, "response_read=99"},
        {4761, 99999, "last_size=99999"},
        {4925, 77, "queued_count=77"},
        {4891, 0, "instant_max_per_frame=0 (want 1..4096)"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = chunk;
        put_i32(b, c.offset, c.stored);
        char why[200];
        EXPECT_FALSE(cdrom_state_check(b.data(), uint32_t(b.size()), why, sizeof why)) << c.why;
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        EXPECT_EQ(cdrom_load_state(b.data(), uint32_t(b.size())), 0) << c.why;
        EXPECT_EQ(save(), chunk) << c.why;
    }
}

TEST_F(CdromState, AnInterruptDueIsRetimedFromTheLoad)
{
    std::vector<uint8_t> b = save();
    b[4] = 0;                // no flag yet
    put_i32(b, 17, 100000);  // due in 100000 cycles
    b[3] = 0x1F;             // every level enabled
    ASSERT_EQ(cdrom_load_state(b.data(), uint32_t(b.size())), 1);
    EXPECT_EQ(get_i32(save(), 17), 100000);
    advance(40000);
    EXPECT_EQ(get_i32(save(), 17), 60000);
}

TEST_F(CdromState, ShellOpenWithTheErrorBitReopensTheShell)
{
    std::vector<uint8_t> b = save();
    b[1] = 0x11;  // shell open, error
    ASSERT_EQ(cdrom_load_state(b.data(), uint32_t(b.size())), 1);
    EXPECT_EQ(cdrom_is_disc_ready(), 0);
    advance(67737600 + 100000);
    EXPECT_EQ(cdrom_is_disc_ready(), 1);
}

} // namespace
