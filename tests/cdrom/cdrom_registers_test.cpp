// Register scripts on a fake clock: status bits, the interrupt flag before the line rises,
// the one-deep command queue, acknowledge, the data FIFO and DMA word service.
#include "cdrom_rig.h"

#include "cdrom/cdrom.h"

#include <gtest/gtest.h>

using namespace cdrig;

namespace {

struct CdromRegisters : ::testing::Test {
    Temp tmp;
    void SetUp() override
    {
        reset_clock();
        ASSERT_EQ(cdrom_init(make_data_disc(tmp, "regs").c_str()), 1);
    }
    void TearDown() override { cdrom_init_with_image(nullptr); }
};

TEST_F(CdromRegisters, StatusPortShowsFifoStateAndBank)
{
    EXPECT_EQ(read_reg(0, 0), 0x18);  // parameter FIFO empty and not full
    write_reg(2, 0, 0x11);
    EXPECT_EQ(read_reg(0, 0), 0x10);
    for (int i = 0; i < 15; i++) write_reg(2, 0, 0x22);
    EXPECT_EQ(read_reg(0, 0), 0x00);  // full
    write_reg(2, 0, 0x33);            // a 17th byte is dropped
    EXPECT_EQ(read_reg(0, 2) & 0x03, 2);
    EXPECT_EQ(read_reg(3, 0), 0x1F);  // irq_enable after init
    EXPECT_EQ(read_reg(3, 1), 0xE0);
}

TEST_F(CdromRegisters, FlagIsVisibleAtOnceButTheLineWaits5000Cycles)
{
    command(0x01);
    EXPECT_EQ(read_reg(3, 1), 0xE3);
    EXPECT_FALSE(line_raised());
    EXPECT_EQ(cdrom_cycles_to_next_event(0xFFFFFFFF), 5000u);
    EXPECT_EQ(cdrom_cycles_to_next_event(0x1), 0xFFFFFFFFu);  // CD-ROM line masked
    advance(4999);
    EXPECT_FALSE(line_raised());
    advance(1);
    EXPECT_TRUE(line_raised());
    EXPECT_EQ(response(), std::vector<uint8_t>({0x02}));
    EXPECT_EQ(read_reg(1, 0), 0);  // an exhausted FIFO reads 0
    // Once raised the controller has no further event while the guest holds the flag.
    EXPECT_EQ(cdrom_cycles_to_next_event(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST_F(CdromRegisters, MaskedLevelDoesNotRaiseUntilEnabled)
{
    write_reg(2, 1, 0x00);  // irq_enable = 0
    command(0x01);
    advance(10000);
    EXPECT_FALSE(line_raised());
    EXPECT_EQ(flag(), 3);
    write_reg(2, 1, 0x1F);
    EXPECT_TRUE(line_raised());
}

TEST_F(CdromRegisters, CommandWrittenWhileFlagSetRunsAfterAcknowledgeWithItsParameters)
{
    command(0x01);
    command(0x02, {0x00, 0x05, 0x10});  // Setloc queued behind the unacknowledged INT3
    EXPECT_EQ(read_reg(0, 0) & 0x80, 0x80);
    EXPECT_EQ(read_reg(0, 0) & 0x08, 0x08);  // its parameters left the FIFO with it
    EXPECT_EQ(cdrom_setloc_lba(), -1);
    advance(20000);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x02}));  // still GetStat's reply
    ack();
    EXPECT_EQ(read_reg(0, 0) & 0x80, 0);
    EXPECT_EQ(cdrom_setloc_lba(), 5 * 75 + 10 - 150);
    EXPECT_EQ(flag(), 3);
}

TEST_F(CdromRegisters, AcknowledgeWith0x40OnlyClearsTheParameterFifo)
{
    command(0x01);
    write_reg(2, 0, 0x01);
    write_reg(3, 1, 0x40);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(read_reg(0, 0) & 0x08, 0x08);
}

TEST_F(CdromRegisters, DataFifoDmaWordsAndRewind)
{
    command(0x02, {0x00, 0x02, 0x16});  // LBA 16, the volume descriptor
    ack();
    command(0x06);
    ack();
    ASSERT_GT(advance_until_flag(2000000), 0u);
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(cdrom_dma_words_available(), 0u);  // want-data clear
    EXPECT_EQ(cdrom_dma_read_word(), 0u);
    write_reg(3, 0, 0x80);
    EXPECT_EQ(read_reg(0, 0) & 0x40, 0x40);
    EXPECT_EQ(cdrom_dma_block_words(), 512u);
    EXPECT_EQ(cdrom_dma_read_word(), 0x30444301u);  // 01 'C' 'D' '0'
    EXPECT_EQ(read_reg(2, 0), '0');
    EXPECT_EQ(read_reg(2, 0), '1');
    write_reg(3, 0, 0x00);  // clearing want-data rewinds the buffer
    write_reg(3, 0, 0x80);
    EXPECT_EQ(read_reg(2, 0), 0x01);
    // Drain to 2 bytes short of the end: a word is not available and does not move.
    for (int i = 1; i < 2046; i++) read_reg(2, 0);
    EXPECT_EQ(cdrom_dma_words_available(), 0u);
    EXPECT_EQ(cdrom_dma_read_word(), 0u);
    EXPECT_EQ(read_reg(0, 0) & 0x40, 0x40);
    read_reg(2, 0);
    read_reg(2, 0);
    EXPECT_EQ(read_reg(0, 0) & 0x40, 0);
    EXPECT_EQ(read_reg(2, 0), 0);
}

TEST_F(CdromRegisters, DriveViewFollowsTheCurrentBuffer)
{
    CdromDriveView v;
    cdrom_drive_view(&v);
    EXPECT_EQ(v.sector_size, 0u);
    command(0x02, {0x00, 0x02, 0x20});
    ack();
    command(0x06);
    ack();
    advance_until_flag(2000000);
    write_reg(3, 0, 0x80);
    cdrom_dma_read_word();
    cdrom_drive_view(&v);
    EXPECT_EQ(v.lba, 20);
    EXPECT_EQ(v.sector_size, 2048u);
    EXPECT_EQ(v.read_position, 4u);
    EXPECT_EQ(v.data_available, 1u);
}

} // namespace
