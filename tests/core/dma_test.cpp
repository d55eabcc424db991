// The DMA controller: registers, channel modes, completion timing, DICR semantics, the GPU
// list walker and the state record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/dma.h"
#include "core/irq.h"
#include "geometry/widescreen.h"
#include "gpu/dma_prescan.h"
#include "core/root_counter.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "bus_fixture.h"
#include "diag/crash.h"

#include <sys/stat.h>
#include <cstdio>
#include "fake_devices.h"

namespace {

// Drives the DMA controller through its register interface against recorded fake devices, a fresh
// bus fixture and a hand-advanced guest clock. A typical test enables a channel, writes MADR and
// BCR, starts it with CHCR, lets cycles pass, then compares RAM, the words the fake device saw,
// the register values and bit 3 of the interrupt status. The start write comes last because it
// acts on what the other registers hold at that moment. The clock, interrupt state and fake device
// pointer are globals, so the fixture sets them up anew for each test. The list tests add a
// builder for linked packets and tell apart a walk that finishes inside the CHCR write from one
// the scheduler steps.
constexpr uint32_t k_madr = 0x1F801080, k_bcr = 0x1F801084, k_chcr = 0x1F801088;
constexpr uint32_t k_dpcr = 0x1F8010F0, k_dicr = 0x1F8010F4;
// Channels sit 16 bytes apart, so channel 6 has its MADR at 0x1F8010E0.
uint32_t madr(int ch) { return k_madr + 16 * uint32_t(ch); }
uint32_t bcr(int ch) { return k_bcr + 16 * uint32_t(ch); }
// In the CHCR values below, bit 24 starts the channel, bit 28 is the manual trigger, bit 0 set
// means from RAM, bit 1 makes the address step backwards, and bits 9 and 10 pick the mode: 0x200
// request, 0x400 linked list.
uint32_t chcr(int ch) { return k_chcr + 16 * uint32_t(ch); }

class DmaTest : public BusTest {
protected:
    FakeDmaDevices dev;
    // The controller is handed the address of this member, so a test can swap a port after SetUp
    // and the next transfer uses it.
    DmaDevicePorts ports = fake_dma_ports();

    // Two tests call this again inside their loops to get a fresh machine for a second run. It
    // leaves the contents of dev and the walk batching switch as they are, so those loops reset
    // both themselves.
    void SetUp() override {
        BusTest::SetUp();
        // The global points at the member itself, so assigning a new value to dev clears the
        // recordings without breaking the link.
        g_fake_dma = &dev;
        dma_set_device_ports(&ports);
        timing_set_device_table(nullptr);
        timing_init();
        timing_clock_reset();
        vblank_set_pal(0);
        irq_reset();
        timers_reset();
        dma_reset();
        timing_add_cycles(1);  // devices current
    }
    void TearDown() override {
        // Detach the ports before the fake they deliver to, the reverse of the order in SetUp.
        dma_set_device_ports(nullptr);
        g_fake_dma = nullptr;
    }

    void put32(uint32_t off, uint32_t v) { poke32(off, v); }
    uint32_t get32(uint32_t off) { return peek_ram32(off); }
    // Sets the top bit of the channel's four-bit DPCR field and keeps its priority and the other
    // channels: for channel 2 the reset value 0x07654321 becomes 0x07654B21.
    void enable(int ch) { dma_write_reg32(k_dpcr, dma_read_reg(k_dpcr) | (8u << (4 * ch))); }
    // Bit 3 of the interrupt status is the DMA interrupt, shared by all seven channels.
    bool irq3() const { return (irq_stat_value() >> 3) & 1; }
    // Clears the interrupt status bit alone. The flag in DICR stays pending, and the difference
    // matters to the tests of repeated interrupts.
    void ack_irq3() { irq_set_stat_value(irq_stat_value() & ~8u); }
    // Guest time passes as the CPU would add it; every device is caught up.
    void run(uint32_t cycles) {
        timing_add_cycles(cycles);
        timing_sync();
    }
};

TEST_F(DmaTest, ResetValuesAndDisabledChannel) {
    EXPECT_EQ(dma_read_reg(k_dpcr), 0x07654321u);
    EXPECT_EQ(dma_read_reg(k_dicr), 0u);
    put32(0x100, 0x12345678);
    dma_write_reg32(madr(2), 0x100);
    dma_write_reg32(bcr(2), 0x00010001);
    dma_write_reg32(chcr(2), 0x01000201);  // start, from RAM, request mode
    // The start bit reads back as written: a channel that is off in DPCR neither runs nor drops
    // the request.
    EXPECT_EQ(dma_read_reg(chcr(2)), 0x01000201u);
    EXPECT_EQ(uint32_t(dev.gp0.size()), 0u);
    // Enabling the channel later does not start it.
    enable(2);
    EXPECT_EQ(uint32_t(dev.gp0.size()), 0u);
}

// Channel 6 fills a table of links from the top down, each word holding the address of the one
// below it. Four words from 0x1000 end at 0x0FF4, which gets the terminator 0xFFFFFF, and 0x0FF0
// must stay untouched.
TEST_F(DmaTest, OrderingTableClear) {
    enable(6);
    dma_write_reg32(k_dicr, 0x00C00000);  // channel 6 enable, master enable
    // The top address bit selects a mirror of RAM: the words land at 0x1000, while the register
    // keeps the value as written.
    dma_write_reg32(madr(6), 0x80001000);
    dma_write_reg32(bcr(6), 4);
    dma_write_reg32(chcr(6), 0x11000002);
    EXPECT_EQ(get32(0x1000), 0x000FFCu);
    EXPECT_EQ(get32(0x0FFC), 0x000FF8u);
    EXPECT_EQ(get32(0x0FF8), 0x000FF4u);
    EXPECT_EQ(get32(0x0FF4), 0xFFFFFFu);
    EXPECT_EQ(get32(0x0FF0), 0u);
    EXPECT_EQ(dma_read_reg(madr(6)), 0x80001000u);
    // Completion clears both the start bit and the trigger bit, so 0x11000002 leaves just the step
    // direction.
    EXPECT_EQ(dma_read_reg(chcr(6)), 0x00000002u);
    // Bit 30 is the flag of channel 6 (24 + 6) and bit 31 the summary of a pending interrupt. The
    // enables in bits 22 and 23 remain.
    EXPECT_EQ(dma_read_reg(k_dicr), 0xC0C00000u);
    EXPECT_TRUE(irq3());
}

TEST_F(DmaTest, PendingFlagSuppressesTheSecondInterrupt) {
    enable(6);
    dma_write_reg32(k_dicr, 0x00C00000);
    dma_write_reg32(madr(6), 0x2000);
    dma_write_reg32(bcr(6), 2);
    dma_write_reg32(chcr(6), 0x11000002);
    ASSERT_TRUE(irq3());
    ack_irq3();
    // The flag of the first run still holds bit 31 high, so this completion makes no 0 to 1 change
    // there, and that change is what raises the interrupt.
    dma_write_reg32(chcr(6), 0x11000002);
    EXPECT_FALSE(irq3());
    EXPECT_EQ(dma_read_reg(k_dicr) & 0x40000000u, 0x40000000u);
    // Acknowledging every flag (a 1 clears) re-arms the interrupt.
    dma_write_reg32(k_dicr, 0x7FC00000);
    EXPECT_EQ(dma_read_reg(k_dicr), 0x00C00000u);
    dma_write_reg32(chcr(6), 0x11000002);
    EXPECT_TRUE(irq3());
}

TEST_F(DmaTest, DisabledChannelInterruptCompletesSilently) {
    enable(6);
    dma_write_reg32(k_dicr, 0x00800000);  // master only
    dma_write_reg32(bcr(6), 1);
    dma_write_reg32(chcr(6), 0x11000002);
    EXPECT_EQ(dma_read_reg(chcr(6)) & 0x01000000u, 0u);
    // With the channel's own enable bit clear, completion does not even set its flag.
    EXPECT_EQ(dma_read_reg(k_dicr), 0x00800000u);
    EXPECT_FALSE(irq3());
}

// One DICR write, from a stored state to the expected read-back. The before value leaves out bit
// 31, since that bit is computed, and the test masks it off when it checks its setup. The irq
// field says whether this one write raises the interrupt.
struct DicrCase {
    const char* name;
    uint32_t before;  // stored DICR before the write
    uint32_t value, mask;
    uint32_t after;   // DICR as read
    bool irq;
};

class DmaDicrTest : public DmaTest, public ::testing::WithParamInterface<DicrCase> {};

TEST_P(DmaDicrTest, WriteSemantics) {
    const DicrCase& c = GetParam();
    // Reach the "before" value: enables and force through a write, flags through completions.
    dma_write_reg32(k_dicr, c.before & 0x00FF807F);
    uint32_t flags = (c.before >> 24) & 0x7F;
    if (flags) {
        uint32_t saved = dma_read_reg(k_dicr);
        // A flag is set only for a channel whose interrupt is enabled, so the needed enables are
        // switched on for a moment. For a before value of 0x01800000, flags is 1, DICR becomes
        // 0x00810000, the update sets bit 24, and writing back 0x00800000 leaves 0x01800000 below
        // bit 31.
        dma_write_reg32(k_dicr, saved | (flags << 16) | 0x00800000);
        enable(6);
        for (int ch = 0; ch < 7; ch++) {
            if (flags & (1u << ch)) dma_update_irq(ch);
        }
        dma_write_reg32(k_dicr, saved);  // flags written as 0 stay
    }
    ASSERT_EQ(dma_read_reg(k_dicr) & 0x7FFFFFFF, c.before);
    // Reaching the before state may itself have raised the interrupt. Clear it so that the check
    // below sees the effect of the tested write alone.
    ack_irq3();
    dma_write_reg(k_dicr, c.value, c.mask);
    EXPECT_EQ(dma_read_reg(k_dicr), c.after);
    EXPECT_EQ(irq3(), c.irq);
}

// Bit 31 reads as 1 when force is set, or when master is set with a flag pending. In
// master_with_pending_flag the channel's enable bit 16 is 0 and bit 31 still rises. An interrupt
// needs bit 31 to go from 0 to 1, hence none in force_kept_no_new_irq. In masked_ack_outside_mask
// the 1 written to bit 24 lies outside the mask, so the flag survives, while the master bit inside
// the mask is cleared.
INSTANTIATE_TEST_SUITE_P(
    Cases, DmaDicrTest,
    ::testing::Values(
        DicrCase{"force_raises", 0, 0x00808000, 0xFFFFFFFF, 0x80808000, true},
        DicrCase{"force_kept_no_new_irq", 0x00008000, 0x00008000, 0xFFFFFFFF, 0x80008000, false},
        DicrCase{"master_with_pending_flag", 0x01000000, 0x00800000, 0xFFFFFFFF, 0x81800000, true},
        DicrCase{"ack_flag", 0x01800000, 0x01800000, 0xFFFFFFFF, 0x00800000, false},
        DicrCase{"zero_keeps_flag", 0x01000000, 0x00000000, 0xFFFFFFFF, 0x01000000, false},
        DicrCase{"unused_bits_dropped", 0, 0x00007F80, 0xFFFFFFFF, 0x00000000, false},
        DicrCase{"low_bits_kept", 0, 0x0000007F, 0xFFFFFFFF, 0x0000007F, false},
        DicrCase{"bit31_not_stored", 0, 0x80000000, 0xFFFFFFFF, 0x00000000, false},
        DicrCase{"byte_write_of_enables", 0, 0x00FF0000, 0x00FF0000, 0x00FF0000, false},
        DicrCase{"masked_ack_outside_mask", 0x01800000, 0x01000000, 0x00FF0000, 0x01000000, false}),
    [](const ::testing::TestParamInfo<DicrCase>& info) { return std::string(info.param.name); });

TEST_F(DmaTest, SpuTransferCompletes768CyclesLater) {
    enable(4);
    dma_write_reg32(k_dicr, 0x00900000);
    for (uint32_t i = 0; i < 16; i++) put32(0x3000 + 4 * i, 0xA0 + i);
    dma_write_reg32(madr(4), 0x3000);
    dma_write_reg32(bcr(4), 0x00010010);
    // Settle guest time already added, so that the delay is counted from the start of the
    // transfer.
    timing_sync();
    dma_write_reg32(chcr(4), 0x01000201);  // from RAM, request mode, 1 block of 16
    // The words move and MADR advances inside the CHCR write. Only completion waits, for 48 cycles
    // per word: 16 * 48 = 768.
    EXPECT_EQ(uint32_t(dev.spu.size()), 16u);
    EXPECT_EQ(dev.spu[15], 0xAFu);
    EXPECT_EQ(dma_read_reg(madr(4)), 0x3040u);
    EXPECT_EQ(dma_cycles_to_next(), 768u);
    run(767);
    // One cycle short of the delay the channel still reads as busy, which pins the completion to
    // an exact cycle.
    EXPECT_NE(dma_read_reg(chcr(4)) & 0x01000000u, 0u);
    EXPECT_FALSE(irq3());
    run(1);
    EXPECT_EQ(dma_read_reg(chcr(4)) & 0x01000000u, 0u);
    EXPECT_TRUE(irq3());
}

TEST_F(DmaTest, SpuTransferToRam) {
    enable(4);
    dev.spu_read_value = 0x5A5A1234;
    dma_write_reg32(madr(4), 0x4000);
    // Two blocks of two words, so four words and a completion 192 cycles later.
    dma_write_reg32(bcr(4), 0x00020002);
    dma_write_reg32(chcr(4), 0x01000200);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(get32(0x4000 + 4 * i), 0x5A5A1234u);
    EXPECT_EQ(dma_cycles_to_next(), 4u * 48);
}

TEST_F(DmaTest, InsaneRequestLengthEndsTheRun) {
    enable(4);
    dma_write_reg32(bcr(4), 0x00100000);  // block size 0 = 0x10000, 16 blocks
    // The process id in the name keeps test processes running side by side out of each other's
    // reports.
    const std::string dir = std::string(KORV_TEST_BINARY_DIR) + "/dma_fatal_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    crash_set_report_dir(dir.c_str());
    // The write ends the process, so it runs in a child. The parent learns what happened from the
    // exit code and from the report the child leaves in the directory, which therefore has to be
    // set beforehand.
    EXPECT_EXIT(dma_write_reg32(chcr(4), 0x01000201), ::testing::ExitedWithCode(1), "");
    crash_set_report_dir(nullptr);
    std::string report;
    // If no report was written the string stays empty, and the search for the message below fails
    // the test.
    if (std::FILE* f = std::fopen((dir + "/psx_last_run_report.json").c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) report.append(buf, n);
        std::fclose(f);
    }
    std::remove((dir + "/psx_last_run_report.json").c_str());
    std::error_code ec;  // the fatal path also leaves a freeze dump there
    // rmdir removes only an empty directory, so the dumps have to go first. The error code
    // overloads keep a missing directory from throwing.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind("psx_freeze_", 0) == 0) std::filesystem::remove(e.path(), ec);
    rmdir(dir.c_str());
    EXPECT_NE(report.find("DMA ch4 insane transfer length 0x100000 words (MADR=0x00000000 BCR=0x00100000 "
                          "CHCR=0x01000201)"),
              std::string::npos)
        << report.substr(0, 400);
    EXPECT_TRUE(dev.spu.empty());
}

TEST_F(DmaTest, GpuBlockModeCompletesOneCyclePerWord) {
    enable(2);
    dma_write_reg32(k_dicr, 0x00840000);
    for (uint32_t i = 0; i < 3; i++) put32(0x5000 + 4 * i, 0xE1000000 + i);
    dma_write_reg32(madr(2), 0x5000);
    dma_write_reg32(bcr(2), 3);
    timing_sync();
    dma_write_reg32(chcr(2), 0x01000001);
    ASSERT_EQ(uint32_t(dev.gp0.size()), 3u);
    EXPECT_EQ(dev.gp0[2], 0xE1000002u);
    // The port receives the RAM address of each word along with its value: the third word from
    // 0x5000 comes from 0x5008.
    EXPECT_EQ(dev.gp0_last_source, 0x5008u);
    // As on the SPU channel the words are delivered at the start and the interrupt follows later,
    // here after one cycle for each of the three words.
    run(2);
    EXPECT_FALSE(irq3());
    run(1);
    EXPECT_TRUE(irq3());
    EXPECT_EQ(dma_read_reg(madr(2)), 0x500Cu);
}

TEST_F(DmaTest, GpuRequestModeWithZeroBlockSizeCompletesAtOnce) {
    enable(2);
    dma_write_reg32(k_dicr, 0x00840000);
    // Five blocks of size 0. On this channel that means no words, so the interrupt is there
    // without any guest time passing, whereas the SPU channel takes a size of 0 as 0x10000.
    dma_write_reg32(bcr(2), 0x00050000);
    dma_write_reg32(chcr(2), 0x01000201);
    EXPECT_EQ(uint32_t(dev.gp0.size()), 0u);
    EXPECT_TRUE(irq3());
}

TEST_F(DmaTest, GpuReadToRamInRequestMode) {
    enable(2);
    dev.gpu_read_value = 0x7FFF7FFF;
    dma_write_reg32(madr(2), 0x6000);
    dma_write_reg32(bcr(2), 0x00020002);
    dma_write_reg32(chcr(2), 0x01000200);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(get32(0x6000 + 4 * i), 0x7FFF7FFFu);
    EXPECT_EQ(dma_read_reg(madr(2)), 0x6010u);
}

class DmaListTest : public DmaTest {
protected:
    // Builds a list at the given RAM offsets; words[i] are the packet words of node i.
    void build_list(const std::vector<uint32_t>& nodes, const std::vector<std::vector<uint32_t>>& words) {
        // A header holds the word count in its top byte and the next address in the low 24 bits,
        // with 0xFFFFFF ending the list. Nodes 0x1000 and 0x1010 with words {0xAA} and {} give
        // 0x01001010 at 0x1000, 0xAA at 0x1004 and 0x00FFFFFF at 0x1010. Both vectors need the
        // same length, and a packet can have at most 255 words.
        for (size_t i = 0; i < nodes.size(); i++) {
            uint32_t next = i + 1 < nodes.size() ? nodes[i + 1] : 0xFFFFFF;
            put32(nodes[i], uint32_t(words[i].size()) << 24 | next);
            for (size_t w = 0; w < words[i].size(); w++) put32(nodes[i] + 4 + 4 * uint32_t(w), words[i][w]);
        }
    }
    // Outside a catch-up the CHCR write holds the CPU until the walk ends, so the walk is over and
    // the clock has advanced when this returns. Callers measure the walk by reading the counter
    // before and after.
    void start_list(uint32_t start) {
        enable(2);
        dma_write_reg32(k_dicr, 0x00840000);
        dma_write_reg32(madr(2), start);
        timing_sync();
        dma_write_reg32(chcr(2), 0x01000401);
    }
};

TEST_F(DmaListTest, ThreeEmptyNodesTakeThreeHeaderSteps) {
    build_list({0x1000, 0x1010, 0x1020}, {{}, {}, {}});
    uint64_t before = g_timing.counter;
    start_list(0x1000);
    EXPECT_FALSE(dma_gpu_list_active());
    EXPECT_EQ(g_timing.counter - before, 3u);
    // MADR follows the links, so a finished walk leaves the end marker in it.
    EXPECT_EQ(dma_read_reg(madr(2)), 0xFFFFFFu);
    EXPECT_TRUE(irq3());
    EXPECT_EQ(uint32_t(dev.gp0.size()), 0u);
    EXPECT_EQ(gpu_list_walk_empty_count(), 0xFFFFu);  // the walk ended
    DmaGpuListStats st;
    dma_gpu_list_stats(&st);
    EXPECT_EQ(st.completions, 1u);
    EXPECT_EQ(st.last_nodes, 3u);
    EXPECT_EQ(st.last_steps, 3u);
    DmaHoldTotals totals;
    uint64_t seq = 0;
    const DmaHoldEntry* ring = dma_stats(&totals, &seq);
    ASSERT_GE(seq, 1u);
    // The ring is indexed by a running count, so the newest hold is at seq - 1, modulo the
    // capacity.
    EXPECT_EQ(ring[(seq - 1) % k_dma_hold_capacity].held_cycles, 3u);
}

// A reset machine starts every count again: list statistics, holds and the CD read log of
// the run before it are gone.
TEST_F(DmaListTest, ResetStartsEveryCountAgain) {
    build_list({0x1000, 0x1010}, {{0x11}, {}});
    start_list(0x1000);
    run(4);
    const uint8_t data[4] = {1, 2, 3, 4};
    // A sector number of 16 makes this write count in the CD read log, which gives the reset
    // something to clear there.
    ASSERT_TRUE(dma_inject_ram_write(0x100, data, 4, 16));
    DmaGpuListStats st;
    dma_gpu_list_stats(&st);
    ASSERT_EQ(st.completions, 1u);
    DmaHoldTotals totals;
    uint64_t seq = 0;
    dma_stats(&totals, &seq);
    ASSERT_GE(seq, 1u);
    ASSERT_GE(dma_cd_read_log_total(), 1u);

    dma_reset();
    dma_gpu_list_stats(&st);
    EXPECT_EQ(st.starts, 0u);
    EXPECT_EQ(st.completions, 0u);
    EXPECT_EQ(st.last_nodes, 0u);
    EXPECT_EQ(st.max_steps, 0u);
    dma_stats(&totals, &seq);
    EXPECT_EQ(seq, 0u);
    EXPECT_EQ(totals.holds, 0u);
    EXPECT_EQ(totals.held_cycles, 0u);
    EXPECT_EQ(dma_cd_read_log_total(), 0u);
    // Start from a value the call would not produce, so that -1 proves it was written for an index
    // not in the log.
    int32_t lba = 5;
    EXPECT_EQ(dma_cd_read_log_entry(0, &lba, nullptr, nullptr), 0u);
    EXPECT_EQ(lba, -1);

    // The next run counts from one.
    start_list(0x1000);
    run(4);
    dma_gpu_list_stats(&st);
    EXPECT_EQ(st.completions, 1u);
    EXPECT_EQ(st.last_nodes, 2u);
}

TEST_F(DmaListTest, PacketWordsAreDeliveredOnePerCycle) {
    build_list({0x2000, 0x2100}, {{0x11, 0x22}, {0x33}});
    uint64_t before = g_timing.counter;
    start_list(0x2000);
    // Header (1), node begin (free), 2 words (2), header (1), node begin, 1 word (1).
    EXPECT_EQ(g_timing.counter - before, 5u);
    ASSERT_EQ(uint32_t(dev.gp0.size()), 3u);
    EXPECT_EQ(dev.gp0[0], 0x11u);
    EXPECT_EQ(dev.gp0[1], 0x22u);
    EXPECT_EQ(dev.gp0[2], 0x33u);
    EXPECT_EQ(dev.gp0_last_source, 0x2104u);
}

// A held walk with the scheduler told of the walk's end (followed once, then counted down)
// ends at the same cycle with the same words as the walk stepped event by event, for lists
// shorter than a batch, spanning many batches, and longer than the distance followed at once
// (a loop of four-word packets up to the node limit: about 1.3 million cycles).
TEST_F(DmaListTest, BatchedHeldWalkMatchesTheSteppedWalk) {
    struct Shape {
        const char* name;
        std::vector<uint32_t> nodes;
        std::vector<std::vector<uint32_t>> words;
        bool loop;  // the last node links back to the first
    };
    std::vector<uint32_t> many_nodes;
    std::vector<std::vector<uint32_t>> many_words;
    for (uint32_t i = 0; i < 40; i++) {
        many_nodes.push_back(0x4000 + 0x100 * i);
        // Lengths cycle through 0, 5, up to 30 words, which mixes in empty packets. Even the
        // longest takes 124 bytes with its header and fits the 0x100 spacing.
        many_words.push_back(std::vector<uint32_t>(i % 7 * 5, 0x1000 + i));
    }
    const Shape shapes[] = {
        {"short", {0x1000, 0x1010, 0x1100}, {{0x11}, {}, {0x21, 0x22, 0x23}}, false},
        {"many batches", many_nodes, many_words, false},
        {"past the followed distance", {0x8000}, {{0x31, 0x32, 0x33, 0x34}}, true},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        uint64_t cycles[2] = {};
        std::vector<uint32_t> words[2];
        uint64_t batched[2] = {};
        for (int batch = 0; batch < 2; batch++) {
            // Both runs have to begin from the same machine state, or their cycle counts could not
            // be compared.
            SetUp();
            dev = FakeDmaDevices{};
            dma_walk_batch_set(batch != 0);
            build_list(shape.nodes, shape.words);
            // Keep the count byte and replace the end marker with the first node: 0x04FFFFFF
            // becomes 0x04008000, a packet that links to itself.
            if (shape.loop) put32(shape.nodes.back(), (get32(shape.nodes.back()) & 0xFF000000u) | shape.nodes[0]);
            // This counter is read as a difference, so the comparison does not depend on where it
            // starts.
            const uint64_t events = dma_walk_batched_events();
            const uint64_t before = g_timing.counter;
            start_list(shape.nodes[0]);
            EXPECT_FALSE(dma_gpu_list_active());
            EXPECT_TRUE(irq3());
            cycles[batch] = g_timing.counter - before;
            words[batch] = dev.gp0;
            batched[batch] = dma_walk_batched_events() - events;
            // The switch is global and SetUp does not touch it, so turn batching back on for the
            // tests that follow.
            dma_walk_batch_set(true);
        }
        EXPECT_EQ(batched[0], 0u);
        EXPECT_GT(batched[1], 0u);
        EXPECT_EQ(cycles[1], cycles[0]);
        // Comparing inside EXPECT_TRUE keeps a failure message down to the two sizes, as the
        // looping shape delivers about a million words.
        EXPECT_TRUE(words[1] == words[0]) << words[1].size() << " words against " << words[0].size();
        if (shape.loop) {
            // The node limit of 0x40000 times five cycles (one header, four words) is 1310720,
            // above 1048576. This shows that the loop really ran past the distance followed at
            // once.
            EXPECT_GT(cycles[0], uint64_t(1) << 20);
        }
    }
}

// A list whose packets reach the GPU through the block entry gives it the same words from the
// same sources and ends at the same cycle as word by word, with the walk held and batched (the
// packets then go as blocks) and with it stepped event by event, up to a packet that ends at
// the end of RAM.
TEST_F(DmaListTest, BlockDeliveryMatchesWordByWord) {
    std::vector<uint32_t> nodes;
    std::vector<std::vector<uint32_t>> words;
    for (uint32_t i = 0; i < 30; i++) {
        nodes.push_back(0x4000 + 0x100 * i);
        std::vector<uint32_t> w(i % 9 * 4 + (i == 7 ? 60 : 0));
        // The high half carries the packet number and the low half the position, so a lost or
        // swapped word shows up in the comparison.
        for (size_t k = 0; k < w.size(); k++) w[k] = 0x10000 * i + uint32_t(k);
        words.push_back(w);
    }
    // The header is at 0x1FFFF0 and the last word at 0x1FFFFC, directly below 0x200000. A block
    // delivery must reach that word and not go beyond it.
    nodes.push_back(0x1FFFF0);  // three words up to the end of 2 MiB of RAM
    words.push_back({0x71, 0x72, 0x73});
    for (bool batch : {true, false}) {
        SCOPED_TRACE(batch ? "held walk batched" : "held walk stepped");
        uint64_t cycles[2] = {};
        FakeDmaDevices seen[2];
        for (int block = 0; block < 2; block++) {
            SetUp();
            dev = FakeDmaDevices{};
            // With a null block port the walker falls back to the single word port, which gives
            // the reference run. Set it after SetUp, just before the walk that uses it.
            ports.gpu_write_gp0_block = block ? fdma_gp0_block : nullptr;
            dma_walk_batch_set(batch);
            build_list(nodes, words);
            const uint64_t before = g_timing.counter;
            start_list(nodes[0]);
            EXPECT_FALSE(dma_gpu_list_active());
            EXPECT_TRUE(irq3());
            cycles[block] = g_timing.counter - before;
            // Copy the recordings now, because the next pass clears dev.
            seen[block] = dev;
            ports.gpu_write_gp0_block = nullptr;
            dma_walk_batch_set(true);
        }
        EXPECT_EQ(seen[0].gp0_blocks, 0u);
        // Stepped event by event, a step's budget pays for one word only.
        if (batch) {
            // Of the 31 packets 27 carry words, so more than 20 blocks means that most packets
            // went through the block port.
            EXPECT_GT(seen[1].gp0_blocks, 20u);
        }
        EXPECT_EQ(cycles[1], cycles[0]);
        EXPECT_TRUE(seen[1].gp0 == seen[0].gp0) << seen[1].gp0.size() << " words against " << seen[0].gp0.size();
        EXPECT_TRUE(seen[1].gp0_sources == seen[0].gp0_sources);
        EXPECT_EQ(seen[1].gp0_last_source, 0x1FFFFCu);
    }
}

TEST_F(DmaListTest, EndlessListStopsAtTheNodeLimit) {
    // Such a walk would never meet an end marker. The limit of 0x40000 nodes stops it, and it
    // still counts as a normal completion with an interrupt, but MADR keeps the node address
    // instead of 0xFFFFFF.
    put32(0x3000, 0x00003000);  // an empty node pointing at itself
    start_list(0x3000);
    EXPECT_FALSE(dma_gpu_list_active());
    EXPECT_EQ(dma_read_reg(madr(2)), 0x3000u);
    DmaGpuListStats st;
    dma_gpu_list_stats(&st);
    EXPECT_EQ(st.last_nodes, 0x40000u);
    EXPECT_TRUE(irq3());
}

TEST_F(DmaListTest, WalkInsideCatchUpProceedsThroughTheScheduler) {
    build_list({0x1000, 0x1010}, {{0xAA}, {}});
    enable(2);
    dma_write_reg32(madr(2), 0x1000);
    // With this flag set the CHCR write cannot hold the CPU, so it returns with the walk pending
    // and run() can then step it cycle by cycle. Clear it straight after the write, before time is
    // advanced. Several tests below use the same method to look inside a walk.
    g_timing.in_catch_up = 1;  // as if a device started the channel during a catch-up
    dma_write_reg32(chcr(2), 0x01000401);
    g_timing.in_catch_up = 0;
    EXPECT_TRUE(dma_gpu_list_active());
    EXPECT_EQ(dma_cycles_to_next(), 1u);
    run(1);  // header
    EXPECT_EQ(uint32_t(dev.gp0.size()), 0u);
    run(1);  // the packet word (node begin was free)
    EXPECT_EQ(uint32_t(dev.gp0.size()), 1u);
    run(1);  // second header ends the walk
    EXPECT_FALSE(dma_gpu_list_active());
}

TEST_F(DmaListTest, WalkCountsEmptyPacketsUntilItEnds) {
    build_list({0x1000, 0x1010, 0x1020, 0x1030}, {{}, {}, {}, {0xAA}});
    enable(2);
    dma_write_reg32(madr(2), 0x1000);
    g_timing.in_catch_up = 1;
    dma_write_reg32(chcr(2), 0x01000401);
    g_timing.in_catch_up = 0;
    // 0xFFFF stands for no empty packet seen. It is the value before the first header and again
    // after the walk.
    EXPECT_EQ(gpu_list_walk_empty_count(), 0xFFFFu);
    run(1);
    EXPECT_EQ(gpu_list_walk_empty_count(), 0u);  // the first empty packet is slot 0
    run(2);
    // The value is the index of the latest empty packet, not a total: three empty packets give 2.
    EXPECT_EQ(gpu_list_walk_empty_count(), 2u);
    run(1);  // the header of the packet with a word
    EXPECT_EQ(gpu_list_walk_empty_count(), 2u);
    // The packet's one word is delivered here, and since its link is the end marker the walk ends
    // in the same cycle.
    run(1);
    EXPECT_FALSE(dma_gpu_list_active());
    EXPECT_EQ(gpu_list_walk_empty_count(), 0xFFFFu);
}

TEST_F(DmaListTest, PacketChangedDuringTheWalkDropsTheUiAnalysis) {
    // The widescreen settings are global. Start from defaults here and restore them at the end, so
    // that other tests do not run with the analysis switched on.
    ws_reset_all();
    ws_set_full_2d(true);
    ws_configure(16, 9, 0, 0, k_ws_projection);
    ws_set_auto_ui_squash(true);
    // A 16 x 16 sprite in slot 0 at (100, 100).
    build_list({0x1000, 0x1010, 0x1100}, {{}, {0x7C808080, 0x00640064, 0x7F000000}, {}});
    enable(2);
    dma_write_reg32(madr(2), 0x1000);
    g_timing.in_catch_up = 1;
    dma_write_reg32(chcr(2), 0x01000401);
    g_timing.in_catch_up = 0;
    EXPECT_EQ(gpu_ui_count(), 1u);  // the prescan ran before the first packet
    run(1);                          // the first (empty) packet
    // The address is node 0x1010 plus 4 for the header plus 4 for the first word, so this is the
    // position word. Its low half is X, which goes from 100 to 101.
    put32(0x1018, 0x00640065);       // the sprite moves before DMA reaches it
    // More than enough: one header, three words and the last header take five cycles.
    run(10);
    EXPECT_FALSE(dma_gpu_list_active());
    EXPECT_EQ(gpu_ui_count(), 0u);
    EXPECT_EQ(gpu_list_stats()->stale_why[k_stale_words_changed], 1u);
    // The stale address names the header of the changed packet, not the changed word.
    EXPECT_EQ(gpu_list_stats()->stale_addr, 0x1010u);
    ASSERT_EQ(uint32_t(dev.gp0.size()), 3u);  // the words are still fed, as they now are
    EXPECT_EQ(dev.gp0[1], 0x00640065u);
    ws_reset_all();
}

TEST_F(DmaListTest, StopCancelsTheWalkWithoutInterrupt) {
    build_list({0x1000, 0x1010, 0x1020}, {{}, {0xAA}, {}});
    enable(2);
    // The channel interrupt is enabled on purpose: without it, the missing interrupt after the
    // cancel would prove nothing.
    dma_write_reg32(k_dicr, 0x00840000);
    dma_write_reg32(madr(2), 0x1000);
    g_timing.in_catch_up = 1;
    dma_write_reg32(chcr(2), 0x01000401);
    g_timing.in_catch_up = 0;
    run(1);  // the first (empty) packet
    EXPECT_EQ(gpu_list_walk_empty_count(), 0u);
    // The same mode with the start bit clear. Writing this to a running channel drops the rest of
    // the walk and counts as a cancel, not a completion.
    dma_write_reg32(chcr(2), 0x00000401);
    EXPECT_FALSE(dma_gpu_list_active());
    EXPECT_FALSE(irq3());
    DmaGpuListStats st;
    dma_gpu_list_stats(&st);
    EXPECT_EQ(st.cancels, 1u);
    EXPECT_EQ(gpu_list_walk_empty_count(), 0xFFFFu);  // the cancel ended the walk
}

TEST_F(DmaTest, CdromStreamsOneWordPerCycle) {
    enable(3);
    dma_write_reg32(k_dicr, 0x00880000);
    // More words than the transfer asks for, so BCR decides where it ends and not the device
    // running dry.
    dev.cdrom_words = 100;
    dev.cdrom_next_word = 0x1000;
    // The running total is also the index the next entry will get, which is how the new entry is
    // looked up further down.
    const uint32_t log_before = dma_cd_read_log_total();
    dma_write_reg32(madr(3), 0x8000);
    dma_write_reg32(bcr(3), 0x00010004);
    timing_sync();
    dma_write_reg32(chcr(3), 0x11000000);
    EXPECT_TRUE(dma_cdrom_active());
    EXPECT_EQ(dma_cycles_to_next(), 1u);
    run(3);
    EXPECT_EQ(get32(0x8008), 0x1002u);
    // Unlike the SPU and GPU block transfers, words reach RAM as time passes: after three cycles
    // the fourth is still missing, and the interrupt comes with it.
    EXPECT_EQ(get32(0x800C), 0u);
    EXPECT_FALSE(irq3());
    run(1);
    EXPECT_EQ(get32(0x800C), 0x1003u);
    EXPECT_TRUE(irq3());
    EXPECT_FALSE(dma_cdrom_active());
    EXPECT_EQ(dma_read_reg(madr(3)), 0x8010u);
    ASSERT_EQ(dma_cd_read_log_total(), log_before + 1);
    int32_t lba = 5;
    uint32_t dest = 0, size = 0;
    EXPECT_EQ(dma_cd_read_log_entry(log_before, &lba, &dest, &size), log_before);
    EXPECT_EQ(dest, 0x8000u);
    // The log keeps the length in bytes, four words here, and the address where the transfer
    // began, not the advanced MADR.
    EXPECT_EQ(size, 16u);
    const DmaCdromRecord* hist = nullptr;
    ASSERT_EQ(dma_cdrom_history(&hist), 1u);
    EXPECT_EQ(hist[0].moved_words, 4u);
    EXPECT_EQ(hist[0].completed, 1);
    EXPECT_EQ(hist[0].first_words[3], 0x1003u);
}

TEST_F(DmaTest, CdromFromRamMovesNothing) {
    enable(3);
    dma_write_reg32(k_dicr, 0x00880000);
    dev.cdrom_words = 100;
    dma_write_reg32(bcr(3), 4);
    dma_write_reg32(chcr(3), 0x11000001);
    // The start and trigger bits drop at once, yet this is no completion: no interrupt follows
    // even though it is enabled, and the drive's words stay unread.
    EXPECT_EQ(dma_read_reg(chcr(3)), 0x00000001u);
    EXPECT_FALSE(dma_cdrom_active());
    run(10);
    EXPECT_FALSE(irq3());
    EXPECT_EQ(dev.cdrom_words, 100u);
}

TEST_F(DmaTest, CdromStopClosesTheHistoryAsIncomplete) {
    enable(3);
    // An empty drive keeps the transfer waiting, so the second CHCR write meets an active channel.
    dev.cdrom_words = 0;  // nothing to deliver yet
    dma_write_reg32(bcr(3), 8);
    dma_write_reg32(chcr(3), 0x11000000);
    dma_write_reg32(chcr(3), 0x00000000);
    const DmaCdromRecord* hist = nullptr;
    ASSERT_EQ(dma_cdrom_history(&hist), 1u);
    // The record is kept after a stop, and the completed field tells it from a finished transfer.
    EXPECT_EQ(hist[0].completed, 0);
    EXPECT_FALSE(dma_cdrom_active());
}

TEST_F(DmaTest, MdecInputMovesOneWordPerCycle) {
    enable(0);
    dma_write_reg32(k_dicr, 0x00810000);
    dev.mdec_in_ready = true;
    for (uint32_t i = 0; i < 8; i++) put32(0x9000 + 4 * i, 0x100 + i);
    dma_write_reg32(madr(0), 0x9000);
    dma_write_reg32(bcr(0), 0x00020004);  // request mode: 2 blocks of 4 words
    timing_sync();
    dma_write_reg32(chcr(0), 0x01000201);
    EXPECT_TRUE(dev.mdec_in.empty());  // words move with guest time
    // Stopping at five words, inside the second block of four, shows that block borders neither
    // add time nor hold words back.
    run(5);
    ASSERT_EQ(dev.mdec_in.size(), 5u);
    EXPECT_EQ(dev.mdec_in[4], 0x104u);
    EXPECT_FALSE(irq3());
    run(3);
    ASSERT_EQ(dev.mdec_in.size(), 8u);
    EXPECT_TRUE(irq3());
    EXPECT_EQ(dev.mdec_added, 8u);
    EXPECT_EQ(dma_read_reg(madr(0)), 0x9020u);
}

TEST_F(DmaTest, MdecOutputCosts14CyclesPerWord) {
    enable(1);
    dma_write_reg32(k_dicr, 0x00820000);
    dev.mdec_out_ready = true;
    dev.mdec_out_left = 100;
    dev.mdec_out_next = 0x700;
    dma_write_reg32(madr(1), 0xA000);
    dma_write_reg32(bcr(1), 0x00010002);
    timing_sync();
    dma_write_reg32(chcr(1), 0x01000200);
    EXPECT_EQ(dma_cycles_to_next(), 14u);
    // Two words at 14 cycles need 28. At 27 just the first has arrived, and the next cycle brings
    // the second one together with the interrupt.
    run(27);
    EXPECT_EQ(get32(0xA000), 0x700u);
    EXPECT_EQ(get32(0xA004), 0u);
    EXPECT_FALSE(irq3());
    run(1);
    EXPECT_EQ(get32(0xA004), 0x701u);
    EXPECT_TRUE(irq3());
}

TEST_F(DmaTest, PioAndStepDirection) {
    enable(5);
    // Nonzero values, so that the zeros read back are known to come from the transfer.
    put32(0x7000, 0xDEAD);
    put32(0x6FFC, 0xBEEF);
    dma_write_reg32(madr(5), 0x7000);
    dma_write_reg32(bcr(5), 2);
    dma_write_reg32(chcr(5), 0x01000002);  // to RAM, decrementing: writes zeros
    EXPECT_EQ(get32(0x7000), 0u);
    EXPECT_EQ(get32(0x6FFC), 0u);
    // Stepping backwards, MADR ends one word below the last one written: 0x7000 - 2 * 4.
    EXPECT_EQ(dma_read_reg(madr(5)), 0x6FF8u);
}

TEST_F(DmaTest, RegisterWindowEdges) {
    dma_write_reg32(madr(1), 0xFFFFFFFF);
    EXPECT_EQ(dma_read_reg(madr(1)), 0xFFFFFFFFu);
    dma_write_reg32(madr(1) + 0xC, 5);
    // The fourth word of a channel's window holds no register: writes are dropped and reads give
    // 0.
    EXPECT_EQ(dma_read_reg(madr(1) + 0xC), 0u);
    uint64_t reads = dma_unmapped_reads(), writes = dma_unmapped_writes();
    EXPECT_EQ(dma_read_reg(0x1F8010F8), 0u);
    dma_write_reg32(0x1F8010FC, 1);
    // An address that is not a multiple of four counts as an unmapped write as well, so two are
    // expected along with the one to 0x1F8010FC.
    dma_write_reg32(madr(1) + 2, 1);
    EXPECT_EQ(dma_unmapped_reads(), reads + 1);
    EXPECT_EQ(dma_unmapped_writes(), writes + 2);
    // A narrow write merges under its mask and does not touch the start bit.
    dma_write_reg(bcr(1), 0x12340000, 0xFFFF0000);
    EXPECT_EQ(dma_read_reg(bcr(1)), 0x12340000u);
}

TEST_F(DmaTest, InjectRamWriteValidation) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A write is refused for an unaligned address, a length that is not a multiple of four, null
    // data with a nonzero length, or a range past the end of RAM. A length of zero succeeds even
    // with null data.
    EXPECT_FALSE(dma_inject_ram_write(0x102, data, 8, -1));
    EXPECT_FALSE(dma_inject_ram_write(0x100, data, 6, -1));
    EXPECT_FALSE(dma_inject_ram_write(0x100, nullptr, 8, -1));
    EXPECT_FALSE(dma_inject_ram_write(0x1FFFFC, data, 8, -1));  // runs past the end of RAM
    EXPECT_TRUE(dma_inject_ram_write(0x100, nullptr, 0, -1));
    uint32_t before = dma_cd_read_log_total();
    // The mirror address 0x80000100 lands at 0x100, and the bytes form little-endian words: 1, 2,
    // 3, 4 reads as 0x04030201.
    EXPECT_TRUE(dma_inject_ram_write(0x80000100, data, 8, 16));
    EXPECT_EQ(get32(0x100), 0x04030201u);
    EXPECT_EQ(get32(0x104), 0x08070605u);
    EXPECT_EQ(dma_cd_read_log_total(), before + 1);
    EXPECT_TRUE(dma_inject_ram_write(0x1C0000, data, 8, 16));  // inside the kernel window: no log
    EXPECT_EQ(dma_cd_read_log_total(), before + 1);
    // The context depth is back at 0 after the refused, the empty and the accepted calls alike.
    EXPECT_EQ(dma_context()->depth, 0u);
}

TEST_F(DmaTest, StateRoundTrip) {
    enable(4);
    dma_write_reg32(k_dicr, 0x00900000);
    dma_write_reg32(madr(4), 0x3000);
    dma_write_reg32(bcr(4), 0x00010004);
    dma_write_reg32(chcr(4), 0x01000201);
    std::vector<uint8_t> rec(dma_state_size());
    // Pins the record layout. The bad record tests below patch fixed offsets and rely on this
    // size.
    ASSERT_EQ(rec.size(), 253u);
    dma_save_state(rec.data());
    dma_reset();
    // The highest value means that nothing is scheduled, so the completion time found after the
    // load comes from the record.
    EXPECT_EQ(dma_cycles_to_next(), 0xFFFFFFFFu);
    ASSERT_TRUE(dma_load_state(rec.data(), rec.size()));
    // The four words moved before the save, so MADR is already past them, and the completion is
    // still the full 192 cycles away.
    EXPECT_EQ(dma_read_reg(madr(4)), 0x3010u);
    EXPECT_EQ(dma_cycles_to_next(), 4u * 48);
    std::vector<uint8_t> again(253);
    dma_save_state(again.data());
    // Saving again and comparing bytes catches a field that the load misses or alters, without
    // naming each one.
    EXPECT_EQ(again, rec);
}

struct BadRecord {
    const char* name;
    size_t offset;   // byte patched (253 = truncate the record instead)
    uint8_t value;
};

class DmaBadStateTest : public DmaTest, public ::testing::WithParamInterface<BadRecord> {};

TEST_P(DmaBadStateTest, RefusedRecordLeavesStateUntouched) {
    enable(6);
    dma_write_reg32(madr(2), 0x1234);
    dma_write_reg32(k_dicr, 0x00840000);
    std::vector<uint8_t> before(253);
    dma_save_state(before.data());
    std::vector<uint8_t> rec(253, 0);
    // This byte and the zeroed channel 2 MADR differ from the live state, so a load that copied
    // some fields before refusing the record would be noticed.
    rec[0] = 0x77;            // channel 0 MADR differs
    // The walker fields are given an active walk, so that the patched phase and word counts
    // describe one in progress.
    rec[146] = 1;             // walker active
    rec[147] = 1;             // phase 1
    const BadRecord& c = GetParam();
    size_t size = 253;
    if (c.offset >= 253) {
        size = 252;
    } else {
        rec[c.offset] = c.value;
    }
    // Set after the before record is saved. The two records still have to match at the end, so
    // this count is not part of them and needs its own check.
    gpu_list_walk_restore(7);  // a failed load must leave the walk's count alone
    EXPECT_FALSE(dma_load_state(rec.data(), size));
    std::vector<uint8_t> after(253);
    dma_save_state(after.data());
    EXPECT_EQ(after, before);
    EXPECT_EQ(gpu_list_walk_empty_count(), 7u);
    EXPECT_EQ(dma_read_reg(madr(2)), 0x1234u);
}

// In done_above_count the node word count is left at 0, so 3 words done is impossible. Offset 253
// lies one past the last byte and selects the 252-byte record instead of a patch.
INSTANTIATE_TEST_SUITE_P(Cases, DmaBadStateTest,
                         ::testing::Values(BadRecord{"phase_4", 147, 4}, BadRecord{"phase_255", 147, 255},
                                           // words done (offset 166) above the node word count (162)
                                           BadRecord{"done_above_count", 166, 3},
                                           BadRecord{"short_record", 253, 0}),
                         [](const ::testing::TestParamInfo<BadRecord>& info) { return std::string(info.param.name); });

TEST_F(DmaTest, TraceRingRecordsStartCompletionAndDicr) {
    enable(6);
    dma_write_reg32(k_dicr, 0x00C00000);
    dma_write_reg32(bcr(6), 1);
    dma_write_reg32(chcr(6), 0x11000002);
    const DmaTraceEntry* ring = nullptr;
    uint64_t seq = dma_trace_ring(&ring);
    // The DICR write, the start and the completion give one entry each. The writes to DPCR and BCR
    // are not traced.
    ASSERT_EQ(seq, 3u);
    EXPECT_EQ(ring[0].kind, k_dma_trace_dicr);
    EXPECT_EQ(ring[0].dicr_after, 0x00C00000u);
    EXPECT_EQ(ring[1].kind, k_dma_trace_start);
    EXPECT_EQ(ring[1].channel, 6u);
    EXPECT_EQ(ring[1].words, 1u);
    // The start entry shows CHCR with the trigger bit already cleared: 0x11000002 was written.
    EXPECT_EQ(ring[1].chcr, 0x01000002u);
    EXPECT_EQ(ring[2].kind, k_dma_trace_completion);
    EXPECT_EQ(ring[2].dicr_before, 0x00C00000u);
    EXPECT_EQ(ring[2].dicr_after, 0xC0C00000u);
    EXPECT_EQ(ring[2].istat_after & 8u, 8u);
    dma_trace_clear();
    // A null pointer is accepted when just the count is wanted.
    EXPECT_EQ(dma_trace_ring(nullptr), 0u);
}

TEST_F(DmaTest, CdReadLogReportsOldestValidIndex) {
    // The log is never reset: ask one past the newest entry.
    uint32_t total = dma_cd_read_log_total();
    int32_t lba = 0;
    // Once the log is full, the oldest index still held is the total minus the capacity. Here the
    // reset in SetUp leaves the total at 0, so the expected index is 0.
    uint32_t oldest = total > k_dma_cd_read_log_capacity ? total - k_dma_cd_read_log_capacity : 0;
    EXPECT_EQ(dma_cd_read_log_entry(total, &lba, nullptr, nullptr), oldest);
    EXPECT_EQ(lba, -1);
}

}  // namespace
