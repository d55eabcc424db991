// The I/O register window: interrupt registers, memory control and RAM_SIZE, unmapped
// accesses, device dispatch and the catch-up before every access.
#include "bus_fixture.h"

#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/irq.h"
#include "core/root_counter.h"
#include "core/timing.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

namespace {

class IoTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        timing_init();
        irq_reset();
    }
    // A decode leaves the movie decoder's activity stamp behind, and the next test's guest
    // clock starts again at zero: it would count as a movie playing just now there (which
    // switches off the widescreen margins, among others). The decoder goes back to power-on.
    void TearDown() override
    {
        mdec_init();
        BusTest::TearDown();
    }
    uint32_t last_trace_index() const
    {
        uint32_t pos = 0;
        bus_imask_trace(&pos, nullptr);
        return (pos + k_imask_trace_entries - 1) % k_imask_trace_entries;
    }
};

TEST_F(IoTest, AcknowledgeClearsOnlyZeroBitsAndCountsVblank)
{
    irq_set_stat_value(0x5);  // VBLANK and CD-ROM pending
    const uint64_t acks = bus_vblank_ack_count();
    bus_write32(0xBF801070, 0xFFFFFFFE);
    EXPECT_EQ(irq_stat_value(), 0x4u);
    EXPECT_EQ(bus_vblank_ack_count(), acks + 1);
    bus_write32(0x1F801070, 0x7FF);
    EXPECT_EQ(irq_stat_value(), 0x4u);
    EXPECT_EQ(bus_vblank_ack_count(), acks + 1);
}

// The watchdog tells a polled VBLANK wait from a spin by the acknowledgements made outside an
// interrupt handler: the handler's own do not count.
TEST_F(IoTest, VblankAcknowledgedOutsideAHandlerIsCountedAsPolled)
{
    const uint64_t acks = bus_vblank_ack_count(), polled = bus_vblank_polled_ack_count();
    irq_set_stat_value(0x1);
    bus_write32(0x1F801070, ~1u);  // a polling wait
    EXPECT_EQ(bus_vblank_ack_count(), acks + 1);
    EXPECT_EQ(bus_vblank_polled_ack_count(), polled + 1);
    irq_set_stat_value(0x1);
    irq_set_in_handler(true);
    bus_write32(0x1F801070, ~1u);  // the kernel's handler
    irq_set_in_handler(false);
    EXPECT_EQ(bus_vblank_ack_count(), acks + 2);
    EXPECT_EQ(bus_vblank_polled_ack_count(), polled + 1);
    irq_set_stat_value(0x4);
    bus_write32(0x1F801070, ~4u);  // another line
    EXPECT_EQ(bus_vblank_polled_ack_count(), polled + 1);
}

// A wait on a device (a drive's status, the sound unit's) reads its registers from the guest's
// own code: those reads are counted for the watchdog, an interrupt handler's are not, and RAM
// reads are no device reads.
TEST_F(IoTest, DeviceReadsOutsideAHandlerAreCountedAsPolls)
{
    const uint64_t before = bus_device_poll_count();
    bus_read8(0x1F801800);    // CD-ROM status
    bus_read16(0x1F801DAE);   // SPU status
    bus_read32(0xBF801070);   // I_STAT through KSEG1
    EXPECT_EQ(bus_device_poll_count(), before + 3);
    irq_set_in_handler(true);
    bus_read8(0x1F801800);
    bus_read32(0x1F801070);
    irq_set_in_handler(false);
    EXPECT_EQ(bus_device_poll_count(), before + 3);
    bus_read32(0x80000100);   // RAM
    EXPECT_EQ(bus_device_poll_count(), before + 3);
}

TEST_F(IoTest, NarrowAcknowledgeTouchesOnlyItsBits)
{
    struct Case {
        uint32_t addr, width, value, before, after;
    } cases[] = {
        {0x1F801070, 2, 0x0000, 0x7FF, 0x000},  // low half: every line
        {0x1F801072, 2, 0x0000, 0x7FF, 0x7FF},  // high half holds no line
        {0x1F801070, 1, 0x00, 0x7FF, 0x700},    // first byte: lines 0..7
        {0x1F801071, 1, 0xFA, 0x7FF, 0x2FF},    // second byte: 0 in bits 0 and 2 -> lines 8, 10
    };
    for (const Case& c : cases) {
        irq_set_stat_value(c.before);
        if (c.width == 2) bus_write16(c.addr, uint16_t(c.value));
        else bus_write8(c.addr, uint8_t(c.value));
        EXPECT_EQ(irq_stat_value(), c.after) << std::hex << c.addr;
    }
}

TEST_F(IoTest, ByteWriteOfImaskBit7IsTraced)
{
    irq_set_mask_value(0x45);
    cpu_store_pc = 0x80012000;
    cpu_current_function = 0x80011F00;
    const uint32_t sets = bus_imask_irq7_enable_count();
    bus_write8(0x1F801074, 0x80 | 0x45);
    EXPECT_EQ(irq_mask_value(), 0xC5u);
    const ImaskTraceEntry& e = bus_imask_trace(nullptr, nullptr)[last_trace_index()];
    EXPECT_EQ(e.old_mask, 0x45u);
    EXPECT_EQ(e.new_mask, 0xC5u);
    EXPECT_EQ(e.width, 8);
    EXPECT_EQ(e.irq7_set, 1);
    EXPECT_EQ(e.irq7_cleared, 0);
    EXPECT_EQ(e.store_pc, 0x80012000u);
    EXPECT_EQ(e.function, 0x80011F00u);
    EXPECT_EQ(bus_imask_irq7_enable_count(), sets + 1);

    const uint32_t clears = bus_imask_irq7_disable_count();
    bus_write16(0x1F801074, 0x0005);
    EXPECT_EQ(irq_mask_value(), 0x05u);
    EXPECT_EQ(bus_imask_trace(nullptr, nullptr)[last_trace_index()].irq7_cleared, 1);
    EXPECT_EQ(bus_imask_irq7_disable_count(), clears + 1);
}

TEST_F(IoTest, SecondImaskByteReplacesLinesEightToTen)
{
    irq_set_mask_value(0x7FF);
    uint32_t total_before = 0;
    bus_imask_trace(nullptr, &total_before);
    bus_write8(0x1F801075, 0x12);
    EXPECT_EQ(irq_mask_value(), 0x2FFu);  // bits 8..10 = 0,1,0; bit 12 of the value dropped
    uint32_t total_after = 0;
    bus_imask_trace(nullptr, &total_after);
    EXPECT_EQ(total_after, total_before + 1);
}

TEST_F(IoTest, ImaskWriteRecomputesTheCauseMirror)
{
    uint32_t cause = 0;
    irq_set_cause_cell(&cause);
    irq_set_stat_value(0x1);
    bus_write32(0x1F801074, 0x1);
    EXPECT_EQ(cause & 0x400, 0x400u);
    bus_write32(0x1F801070, 0);
    EXPECT_EQ(cause & 0x400, 0u);
    irq_set_cause_cell(nullptr);
}

TEST_F(IoTest, RamSizeAndMemoryControlHalvesMerge)
{
    bus_write32(0x1F801060, 0x00000B88);
    bus_write16(0x1F801062, 0x1234);
    EXPECT_EQ(bus_read32(0x1F801060), 0x12340B88u);
    EXPECT_EQ(bus_read16(0x1F801062), 0x1234u);
    EXPECT_EQ(bus_read8(0x1F801061), 0x0Bu);

    bus_write32(0x1F801010, 0x13243F);
    bus_write8(0x1F801013, 0xAB);
    EXPECT_EQ(bus_read32(0x1F801010), 0xAB13243Fu);
    EXPECT_EQ(bus_read16(0x1F801010), 0x243Fu);
}

struct UnmappedCase {
    uint32_t addr;
    uint32_t width;
    bool counted;
};

TEST_F(IoTest, UnmappedAccessesAreCountedByWidth)
{
    const UnmappedCase reads[] = {
        {0x1F801814, 2, true},   // GPU status is a 32-bit port
        {0x1F801814, 1, true},
        {0x1F801800, 2, true},   // CD-ROM registers are bytes
        {0x1F802000, 4, false},  // expansion 2 answers 0 uncounted for words
        {0x1F802000, 2, true},   // ... and counted for halves
        {0x1F802010, 1, false},
        {0x1F801C00, 1, true},   // SPU has no byte access
        {0x1F801050, 1, false},  // serial port
        {0x1F803000, 4, true},
    };
    EXPECT_EQ(bus_read32(0x1F801814), gpu_read_status());  // the word port is mapped
    for (const UnmappedCase& c : reads) {
        const uint64_t before = bus_counters()->unmapped_io_reads;
        const uint32_t v = c.width == 4 ? bus_read32(c.addr) : c.width == 2 ? bus_read16(c.addr) : bus_read8(c.addr);
        EXPECT_EQ(bus_counters()->unmapped_io_reads - before, c.counted ? 1u : 0u) << std::hex << c.addr << " w" << c.width;
        if (c.counted) {
            EXPECT_EQ(v, 0u);
        }
    }
    const UnmappedCase writes[] = {
        {0x1F801810, 2, true}, {0x1F801800, 2, true}, {0x1F801C00, 1, true},
        {0x1F802000, 4, false}, {0x1F802000, 2, true}, {0x1F802000, 1, false}, {0x1F803000, 4, true},
    };
    for (const UnmappedCase& c : writes) {
        const uint64_t before = bus_counters()->unmapped_io_writes;
        if (c.width == 4) bus_write32(c.addr, 0x55);
        else if (c.width == 2) bus_write16(c.addr, 0x55);
        else bus_write8(c.addr, 0x55);
        EXPECT_EQ(bus_counters()->unmapped_io_writes - before, c.counted ? 1u : 0u) << std::hex << c.addr << " w" << c.width;
    }
}

TEST_F(IoTest, EveryAccessCatchesTheDevicesUpAndIsCounted)
{
    // Cycles batched by translated code must reach the counter before a register is touched.
    g_timing.batch = 12;
    g_timing.batch_limit = 64;
    const uint64_t now = timing_now();
    const uint64_t accesses = bus_io_access_count();
    bus_read32(0x1F801070);
    EXPECT_EQ(g_timing.batch, 0u);
    EXPECT_EQ(timing_now(), now);
    EXPECT_EQ(timing_device_time(), g_timing.counter);
    bus_write8(0x1F801074, 0);
    EXPECT_EQ(bus_io_access_count(), accesses + 2);
}

TEST_F(IoTest, DmaAndTimerRegistersAreReachedInEveryWidth)
{
    // DPCR is stored as written.
    bus_write32(0x1F8010F0, 0x12345678);
    EXPECT_EQ(dma_dpcr_value(), 0x12345678u);
    EXPECT_EQ(bus_read32(0x1F8010F0), 0x12345678u);
    EXPECT_EQ(bus_read16(0x1F8010F2), 0x1234u);
    EXPECT_EQ(bus_read8(0x1F8010F1), 0x56u);
    bus_write16(0x1F8010F2, 0x0BAD);
    EXPECT_EQ(dma_dpcr_value(), 0x0BAD5678u);
    bus_write8(0x1F8010F0, 0x9A);
    EXPECT_EQ(dma_dpcr_value(), 0x0BAD569Au);

    // A byte write of a root counter target merges with the register's other bytes.
    bus_write32(0x1F801108, 0x1234);
    bus_write8(0x1F801109, 0x56);
    EXPECT_EQ(timers_read(0x1F801108) & 0xFFFF, 0x5634u);
    EXPECT_EQ(bus_read16(0x1F801108), timers_read(0x1F801108) & 0xFFFF);
}

// Narrow MDEC writes reach the register as one word without reading it: a data-port read
// would consume an output word, and the status that reads at the control address would reset
// the decoder (bit 31) or change its DMA enables.
TEST_F(IoTest, NarrowMdecWritesNeverReadTheRegister)
{
    mdec_init();
    // A 24-bit decode of one macroblock, six DC-only blocks: 768 bytes pending.
    bus_write32(0x1F801820, 0x30000006);
    for (int i = 0; i < 6; i++) bus_write32(0x1F801820, 0xFE000000u | uint32_t(i * 16));
    MdecSnapshot snap;
    mdec_get_state(&snap);
    ASSERT_EQ(snap.output_size, 768u);
    ASSERT_EQ(snap.output_pos, 0u);

    // Halfword and byte writes of the data port, each a word with the other lanes zero: a
    // command word 0 does nothing, and no output word is consumed.
    bus_write16(0x1F801820, 0x0000);
    bus_write16(0x1F801822, 0x0000);
    bus_write8(0x1F801821, 0x00);
    mdec_get_state(&snap);
    EXPECT_EQ(snap.output_pos, 0u);
    EXPECT_EQ(snap.counters.dma_read_underflows, 0u);
    uint32_t words = 0;
    while (mdec_dma_out_ready()) {
        bus_read32(0x1F801820);
        words++;
    }
    EXPECT_EQ(words, 768u / 4);

    // A parameter halfword lands in the low lane of its word.
    bus_write32(0x1F801820, 0x40000000); // luminance table: 16 words
    bus_write16(0x1F801822, 0x1234);
    mdec_get_state(&snap);
    EXPECT_EQ(snap.input_count, 2u);
    EXPECT_EQ(snap.busy, 1u);

    // Control: the DMA enables survive a write of the low half, the high half sets them, and
    // its bit 31 resets (the table command above is abandoned).
    bus_write32(0x1F801824, 0x60000000);
    bus_write16(0x1F801824, 0x0000);
    mdec_get_state(&snap);
    EXPECT_EQ(snap.enable_dma_in, 1u);
    EXPECT_EQ(snap.enable_dma_out, 1u);
    EXPECT_EQ(snap.busy, 1u);
    bus_write8(0x1F801827, 0x40);
    mdec_get_state(&snap);
    EXPECT_EQ(snap.enable_dma_in, 1u);
    EXPECT_EQ(snap.enable_dma_out, 0u);
    EXPECT_EQ(snap.busy, 1u);
    bus_write16(0x1F801826, 0x8000);
    mdec_get_state(&snap);
    EXPECT_EQ(snap.busy, 0u);
    EXPECT_EQ(snap.enable_dma_in, 0u);
    EXPECT_EQ(mdec_control_value(), 0u);
}

TEST_F(IoTest, InitZeroesTheRegisters)
{
    bus_write32(0x1F801060, 0xB88);
    bus_write32(0x1F801000, 0x1F000000);
    irq_set_stat_value(3);
    irq_set_mask_value(3);
    bus_init(test_bios_file().c_str());
    EXPECT_EQ(bus_read32(0x1F801060), 0u);
    EXPECT_EQ(bus_read32(0x1F801000), 0u);
    EXPECT_EQ(irq_stat_value(), 0u);
    EXPECT_EQ(irq_mask_value(), 0u);
}

} // namespace

namespace {

psx_bios_image g_gp0_image{};
BiosModule g_gp0_module{};

class Gp0SourceTest : public IoTest {
protected:
    CpuContext ctx{};
    void SetUp() override
    {
        IoTest::SetUp();
        ctx = CpuContext{};
        bus_set_sr_cell(&ctx.cop0[k_cop0_sr]);
        ctx.gpr[4] = 0x80012344;  // a0: one word past the word the routine has just read
        // The shell's upload routine still equals its ROM source (shell code comes from ROM
        // offset RAM address - 0x18000).
        const uint32_t w = test_rom_word((0x50B1C - 0x18000) / 4);
        poke32(0x50B1C, w);
    }
    void TearDown() override { bus_set_sr_cell(nullptr); }
    static void activate_bios(uint32_t crc)
    {
        g_gp0_image = {};
        g_gp0_image.crc32 = crc;
        g_gp0_module = {};
        g_gp0_module.image = &g_gp0_image;
        bios_backend_activate(&g_gp0_module);
    }
    uint32_t source_after_store(uint32_t store_pc)
    {
        cpu_store_pc = store_pc;
        bus_write32(0x1F801810, 0);  // GP0 NOP
        return gpu_regs()->gp0_next_source_addr;
    }
};

TEST_F(Gp0SourceTest, ShellUploadRoutineNamesTheRamWordItRead)
{
    activate_bios(k_bus_guard_bios_crc32);
    EXPECT_EQ(source_after_store(0x80050B1C), 0x12340u);
    EXPECT_EQ(source_after_store(0x80050B20), 0x1F801810u);
}

TEST_F(Gp0SourceTest, OtherBiosOrChangedCodeNamesTheRegister)
{
    activate_bios(k_bus_guard_bios_crc32 ^ 0x10);
    EXPECT_EQ(source_after_store(0x80050B1C), 0x1F801810u);
    activate_bios(k_bus_guard_bios_crc32);
    bus_ram_base()[0x50B1C] ^= 0x40;
    EXPECT_EQ(source_after_store(0x80050B1C), 0x1F801810u);
}

} // namespace
