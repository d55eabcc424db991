// Host-allocated windows: allocation, guest access through the bus, storage offsets, the
// save-state record, and page snapshots during a render pass.
#include "bus_fixture.h"

#include <cstring>

#include "core/timing.h"

namespace {

using HostWindowTest = BusTest;

// The steps share one growing window, so their order matters: an expected address depends on the
// requests granted before it. A result of 0 means the request was refused.
struct AllocStep {
    uint32_t len, align, result;
};

TEST_F(HostWindowTest, Exp1AllocationAlignsAndRefusesBadRequests)
{
    // After 16 bytes the used part ends at 0x10, so 4 bytes at alignment 8 land there. Alignment 3
    // is no power of two, length 0 is refused, and 8192 is refused although offset 0x2000 lies
    // inside the window. The 3 bytes at 0x14 end at 0x17, which alignment 4 rounds up to 0x18.
    const AllocStep steps[] = {
        {16, 0, 0x9F000000}, {4, 8, 0x9F000010}, {1, 3, 0},      {0, 4, 0},
        {4, 8192, 0},        {3, 1, 0x9F000014}, {4, 4, 0x9F000018},
        {0x100000, 0, 0},    // does not fit any more
    };
    for (const AllocStep& s : steps)
        EXPECT_EQ(bus_alloc_exp1(s.len, s.align), s.result) << s.len << "/" << s.align;
    // 0x18 + 4: the padding byte counts as used, while refused requests consume nothing.
    EXPECT_EQ(bus_exp1_used(), 0x1Cu);
}

TEST_F(HostWindowTest, ExtraRamFillsOnceAndIsZeroed)
{
    // Planted straight in host storage, since the bus reaches the window only after allocation.
    bus_ram_base()[k_bus_ram_storage + 5] = 0x77;  // stale byte from an earlier run
    EXPECT_EQ(bus_alloc_extra_ram(0x800000, 0), 0x80800000u);
    EXPECT_EQ(bus_ram_base()[k_bus_ram_storage + 5], 0);
    EXPECT_EQ(bus_alloc_extra_ram(1, 0), 0u);
    // The full extra RAM takes nothing from this window, which has its own 1 MiB.
    EXPECT_EQ(bus_alloc_exp1(0x100000, 0), 0x9F000000u);
}

TEST_F(HostWindowTest, GuestAccessesNeedEveryByteInsideTheUsedPart)
{
    ASSERT_EQ(bus_alloc_extra_ram(8, 0), 0x80800000u);
    ASSERT_EQ(bus_alloc_exp1(6, 0), 0x9F000000u);
    bus_write32(0x80800004, 0xA1B2C3D4);
    EXPECT_EQ(bus_read32(0x00800004), 0xA1B2C3D4u);
    // The upper half of the little-endian word, read through another segment's address of the same
    // storage.
    EXPECT_EQ(bus_read16(0xA0800006), 0xA1B2u);
    EXPECT_EQ(bus_read32(0x80800006), 0u);  // runs past the used length
    bus_write16(0xBF000004, 0xBEEF);
    EXPECT_EQ(bus_read16(0x1F000004), 0xBEEFu);
    EXPECT_EQ(bus_read32(0x1F000004), 0xFFFFFFFFu);  // straddles the end: open bus
    // Offsets 4 and 5 are in use, but the store is not split: a partial write would leave 0x5678
    // there.
    bus_write32(0x1F000004, 0x12345678);             // dropped
    EXPECT_EQ(bus_read16(0x1F000004), 0xBEEFu);
}

TEST_F(HostWindowTest, WordOffsetsIndexTheRamBlockForBothRamAndWindow)
{
    EXPECT_EQ(bus_ram_word_offset(0x80800010), 0x10u);  // nothing allocated: 2 MiB RAM mirror
    ASSERT_EQ(bus_alloc_extra_ram(0x20, 0), 0x80800000u);
    EXPECT_EQ(bus_ram_word_offset(0x80800010), 0x800010u);
    EXPECT_EQ(bus_ram_word_offset(0x80800013), 0x800010u);
    // 0x20 is the first unused offset, so the address folds as a RAM mirror: 0x800020 & 0x1FFFFF =
    // 0x20.
    EXPECT_EQ(bus_ram_word_offset(0x80800020), 0x20u);  // past the used part
    EXPECT_EQ(bus_ram_word_offset(0xA0100004), 0x100004u);
    bus_write32(0x80800010, 0xCAFEBABE);
    uint32_t via_offset;
    std::memcpy(&via_offset, bus_ram_base() + bus_ram_word_offset(0x80800010), 4);
    EXPECT_EQ(via_offset, 0xCAFEBABEu);

    // Loose: any address with a bit of 23..31 set is tried against the window.
    EXPECT_EQ(bus_ram_word_offset_loose(0x81800010), 0x800010u);
    // The strict form does not take this address for the window and folds it into the 2 MiB RAM.
    EXPECT_EQ(bus_ram_word_offset(0x81800010), 0x10u);
    EXPECT_EQ(bus_ram_word_offset_loose(0x80000010), 0x10u);
}

TEST_F(HostWindowTest, LastWindowWordStaysInsideStorage)
{
    ASSERT_EQ(bus_alloc_extra_ram(0x800000, 0), 0x80800000u);
    const uint32_t off = bus_ram_word_offset(0x80FFFFFC);
    EXPECT_EQ(off, 0xFFFFFCu);
    bus_write32(0x80FFFFFC, 0x01020304);
    uint32_t v;
    std::memcpy(&v, bus_ram_base() + off, 4);
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_TRUE(bus_in_extra_ram(0x80FFFFFC, 4));
    // Five bytes from the last word would end one byte past the window.
    EXPECT_FALSE(bus_in_extra_ram(0x80FFFFFC, 5));
    EXPECT_FALSE(bus_in_extra_ram(0x80000000, 4));
    EXPECT_FALSE(bus_in_extra_ram(0x80800000, 0));
}

TEST_F(HostWindowTest, EmptyWindowsHaveNoRecord)
{
    EXPECT_EQ(bus_ext_state_size(), 0u);
    EXPECT_EQ(bus_ext_state_tag(), 0u);
    // A bare 16-byte record with version byte 1 is refused as well: with nothing allocated, a load
    // reports failure rather than an empty success.
    const uint8_t rec[16] = {1, 0, 0, 0, 0, 0, 0x80, 0};
    EXPECT_FALSE(bus_ext_load_state(rec, sizeof rec));
}

TEST_F(HostWindowTest, RecordRoundTripsAndRefusesOtherLengths)
{
    ASSERT_NE(bus_alloc_exp1(16, 0), 0u);
    ASSERT_NE(bus_alloc_extra_ram(32, 0), 0u);
    for (uint32_t i = 0; i < 16; ++i) bus_write8(0x9F000000 + i, uint8_t(i + 1));
    for (uint32_t i = 0; i < 32; ++i) bus_write8(0x80800000 + i, uint8_t(0x80 + i));
    EXPECT_EQ(bus_ext_state_size(), 16u + 32u + 16u);
    // The tag depends on the two used lengths, not on the contents. Multiplying only the first
    // keeps swapped lengths from giving the same tag.
    EXPECT_EQ(bus_ext_state_tag(), (16u * 0x01000193u) ^ 32u ^ 0x4D4F4402u);
    std::vector<uint8_t> rec(bus_ext_state_size());
    EXPECT_EQ(bus_ext_save_state(rec.data()), rec.size());
    const uint64_t hash = bus_ext_hash();

    // One byte changes in each window, so the hash matches again only if the load restores both
    // parts.
    bus_write8(0x9F000003, 0xEE);
    bus_write8(0x8080001F, 0xEE);
    EXPECT_NE(bus_ext_hash(), hash);
    ASSERT_TRUE(bus_ext_load_state(rec.data(), uint32_t(rec.size())));
    EXPECT_EQ(bus_ext_hash(), hash);
    EXPECT_EQ(bus_read8(0x9F000003), 4u);

    // Any mismatch refuses the record and changes nothing.
    std::vector<uint8_t> bad = rec;
    bad[0] = 2;  // version
    // The record holds 1 here, so 0x55 surviving to the end shows that the refused loads wrote
    // nothing.
    bus_write8(0x9F000000, 0x55);
    EXPECT_FALSE(bus_ext_load_state(bad.data(), uint32_t(bad.size())));
    EXPECT_FALSE(bus_ext_load_state(rec.data(), uint32_t(rec.size() - 1)));
    ASSERT_NE(bus_alloc_exp1(4, 0), 0u);  // lengths now differ from the record
    EXPECT_FALSE(bus_ext_state_valid(rec.data(), uint32_t(rec.size())));
    EXPECT_EQ(bus_read8(0x9F000000), 0x55u);
}

// Budget callback for the render pass. FAIL() records the failure and returns from this function
// only, so the test itself would run on.
void never_called(uint64_t) { FAIL() << "render pass budget exceeded"; }

TEST_F(HostWindowTest, RenderPassStoresAreRolledBack)
{
    // Three 4 KiB pages; the stores below touch the first and the third.
    ASSERT_NE(bus_alloc_extra_ram(0x3000, 0), 0u);
    bus_write32(0x80800100, 0x11111111);
    bus_write32(0x80802100, 0x22222222);
    const uint64_t before = bus_ext_hash();

    timing_init();
    SchedulerCheckpoint rec{};
    ASSERT_TRUE(timing_save_scheduler(&rec, 1000000, never_called));
    ASSERT_TRUE(render_pass_active());
    bus_write32(0x80800100, 0x33333333);
    EXPECT_EQ(bus_ext_snapshot_count(), 1u);
    bus_write32(0x80800FFC, 0x44444444);  // same page: no new snapshot
    EXPECT_EQ(bus_ext_snapshot_count(), 1u);
    bus_write16(0x80802100, 0x5555);
    EXPECT_EQ(bus_ext_snapshot_count(), 2u);
    EXPECT_EQ(bus_read32(0x80800100), 0x33333333u);
    // Puts the saved pages back and empties the snapshot list; the scheduler is restored by its
    // own call afterwards.
    bus_ext_restore_pages();
    timing_restore_scheduler(&rec);

    EXPECT_EQ(bus_ext_snapshot_count(), 0u);
    EXPECT_EQ(bus_ext_hash(), before);
    EXPECT_EQ(bus_read32(0x80800100), 0x11111111u);
    EXPECT_EQ(bus_read32(0x80802100), 0x22222222u);
}

TEST_F(HostWindowTest, LoadDuringRenderPassSnapshotsFirst)
{
    // 0x1800 bytes reach into a second page, so loading the whole record must snapshot two pages,
    // the second only half used.
    ASSERT_NE(bus_alloc_exp1(0x1800, 0), 0u);
    bus_write32(0x9F000000, 0xAAAA5555);
    std::vector<uint8_t> rec(bus_ext_state_size());
    bus_ext_save_state(rec.data());
    // Makes live memory differ from the record, so the final hash tells a rollback from the loaded
    // contents.
    bus_write32(0x9F000000, 0x12121212);
    const uint64_t before = bus_ext_hash();

    timing_init();
    SchedulerCheckpoint cp{};
    ASSERT_TRUE(timing_save_scheduler(&cp, 1000000, never_called));
    ASSERT_TRUE(bus_ext_load_state(rec.data(), uint32_t(rec.size())));
    EXPECT_EQ(bus_ext_snapshot_count(), 2u);
    EXPECT_EQ(bus_read32(0x9F000000), 0xAAAA5555u);
    bus_ext_restore_pages();
    timing_restore_scheduler(&cp);
    EXPECT_EQ(bus_ext_hash(), before);
}

} // namespace
