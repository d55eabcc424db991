// The reverb unit: work-area addressing, writes, interrupt checks and the output.
#include "spu_fixture.h"

namespace {

using SpuReverb = SpuTest;

int16_t ram16(uint32_t a) { return int16_t(spu_ram()[a] | spu_ram()[a + 1] << 8); }
void set16(uint32_t a, int16_t v)
{
    spu_ram()[a] = uint8_t(uint16_t(v));
    spu_ram()[a + 1] = uint8_t(uint16_t(v) >> 8);
}
void reg(uint32_t off, uint16_t v) { g_spu.regs[off / 2] = v; }

TEST_F(SpuReverb, AddressAdvancesAndWrapsToBase)
{
    wr(0x1A2, 0xF000);  // base 0x78000
    EXPECT_EQ(g_spu.reverb_addr, 0x78000u);
    spu_reverb(0, 0, false);
    EXPECT_EQ(g_spu.reverb_addr, 0x78002u);
    g_spu.reverb_addr = 0x7FFFE;
    spu_reverb(0, 0, false);
    EXPECT_EQ(g_spu.reverb_addr, 0x78000u);
    // An address below the base (the base moved) comes back to the base.
    g_spu.reverb_addr = 0x100;
    spu_reverb(0, 0, false);
    EXPECT_EQ(g_spu.reverb_addr, 0x78000u);
    // mBASE 0xFFFF leaves an 8-byte work area.
    wr(0x1A2, 0xFFFF);
    for (int i = 0; i < 8; ++i) {
        spu_reverb(0, 0, true);
        EXPECT_GE(g_spu.reverb_addr, 0x7FFF8u);
    }
}

struct AddrCase {
    uint32_t cur;       // reverb_addr
    uint16_t m;         // mLSAME
    uint32_t written;   // address of the written sample
};

TEST_F(SpuReverb, OffsetsWrapInsideTheWorkArea)
{
    // base 0x70000, size 0x10000.
    const AddrCase cases[] = {
        {0x70000, 0x0000, 0x70000},
        {0x70000, 0x0010, 0x70080},
        {0x7FFFE, 0x0001, 0x70006},   // past the end: back to the base
        {0x78000, 0x1FFF, 0x77FF8},   // offset 0xFFF8: wraps around once
        {0x70002, 0xFFFF, 0x7FFFA},   // offset 0x7FFF8 mod 0x10000
    };
    for (const AddrCase& c : cases) {
        std::memset(spu_ram() + 0x70000, 0, 0x10000);
        std::memset(g_spu.regs + SPU_REG_REVERB_FIRST, 0, 64);
        reg(0x1A2, 0xE000);
        reg(0x1FC, 0x7FFF);  // vLIN
        reg(0x1C4, 0x7FFF);  // vIIR
        reg(0x1D4, c.m);     // mLSAME
        reg(0x1D6, 0x0800);  // mRSAME elsewhere
        reg(0x1E4, 0x0900);  // mLDIFF
        reg(0x1E6, 0x0A00);  // mRDIFF
        reg(0x1F4, 0x0B00);
        reg(0x1F6, 0x0C00);
        reg(0x1F8, 0x0D00);
        reg(0x1FA, 0x0E00);
        g_spu.reverb_addr = c.cur;
        spu_reverb(0x1000, 0, true);
        // [mLSAME] = old + ((Lin + 0 - old) x vIIR) with old 0: Lin x 0x7FFF >> 15.
        const int32_t lin = (0x7FFF * 0x1000) >> 15;
        EXPECT_EQ(ram16(c.written), (lin * 0x7FFF) >> 15) << std::hex << c.cur << " " << c.m;
    }
}

TEST_F(SpuReverb, WritesDisabledStillReadsAndAdvances)
{
    reg(0x1A2, 0xE000);
    g_spu.reverb_addr = 0x70000;
    reg(0x1FC, 0x7FFF);
    reg(0x1FE, 0x7FFF);
    reg(0x1C4, 0x4000);
    reg(0x1D4, 0x0010);
    reg(0x184, 0x7FFF);
    reg(0x186, 0x7FFF);
    reg(0x1F8, 0x0020);  // mLAPF2
    reg(0x1C2, 0x0000);  // dAPF2 0: the output reads [mLAPF2]
    reg(0x1D2, 0x0000);
    set16(0x70100, 1234);  // [mLAPF2]
    std::vector<uint8_t> before(spu_ram() + 0x70000, spu_ram() + 0x80000);
    spu_reverb(5000, 5000, false);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), spu_ram() + 0x70000));
    EXPECT_EQ(g_spu.reverb_out_l, (1234 * 0x7FFF) >> 15);
    EXPECT_EQ(g_spu.reverb_addr, 0x70002u);
    spu_reverb(5000, 5000, true);
    EXPECT_FALSE(std::equal(before.begin(), before.end(), spu_ram() + 0x70000));
}

TEST_F(SpuReverb, SilentInputGivesSilence)
{
    reg(0x1A2, 0xE000);
    g_spu.reverb_addr = 0x70000;
    reg(0x184, 0x7FFF);
    reg(0x186, 0x7FFF);
    for (int i = 0; i < 100; ++i) {
        spu_reverb(20000, -20000, true);  // vLIN = vRIN = 0
        EXPECT_EQ(g_spu.reverb_out_l, 0);
        EXPECT_EQ(g_spu.reverb_out_r, 0);
    }
}

TEST_F(SpuReverb, IrqInsideTheWorkArea)
{
    reg(0x1A2, 0xE000);
    g_spu.reverb_addr = 0x70000;
    reg(0x1D4, 0x0010);  // mLSAME: [m - 2] is read at 0x7007E, written at 0x70080
    wr(0x1A4, uint16_t(0x70080 / 8));
    wr(0x1AA, k_ctrl_irq);
    irq_set_stat_value(0);
    spu_reverb(0, 0, false);  // reads only: 0x7007E is unit 0xE00F, not 0xE010
    EXPECT_EQ((irq_stat_value() >> 9) & 1, 0u);
    g_spu.reverb_addr = 0x70000;
    spu_reverb(0, 0, true);
    EXPECT_EQ((irq_stat_value() >> 9) & 1, 1u);
    SpuEvent ev;
    spu_events_read(&ev, 1);
    EXPECT_EQ(ev.addr, 0x70080u);
}

TEST_F(SpuReverb, ZeroAllPassDelayReadsTheFreshWrite)
{
    reg(0x1A2, 0xE000);
    g_spu.reverb_addr = 0x70000;
    reg(0x1C0, 0x0000);  // dAPF1 0
    reg(0x1C6, 0x7FFF);  // vCOMB1
    reg(0x1D8, 0x0040);  // mLCOMB1
    reg(0x1F4, 0x0080);  // mLAPF1
    reg(0x1F8, 0x00C0);  // mLAPF2
    reg(0x1C2, 0x0010);  // dAPF2
    reg(0x1D0, 0x4000);  // vAPF1
    reg(0x1D2, 0x0000);  // vAPF2
    set16(0x70200, 8000);  // [mLCOMB1]
    set16(0x70400, 3000);  // [mLAPF1] before the run
    spu_reverb(0, 0, true);
    const int32_t lc = (0x7FFF * 8000) >> 15;
    const int32_t a1 = lc - ((3000 * 0x4000) >> 15);
    EXPECT_EQ(ram16(0x70400), a1);
    // a2 = [mLAPF1 - 0] (the value just written) + a1 x vAPF1 - 0.
    EXPECT_EQ(ram16(0x70600), a1 + ((a1 * 0x4000) >> 15));
}

} // namespace

// Register and sound-RAM values a game can set make the reflection's difference three times
// the 16-bit range; its product with vIIR then needs more than 32 bits, and the result clamps.
TEST_F(SpuReverb, ReflectionOfExtremeValuesClampsInsteadOfWrapping)
{
    std::memset(spu_ram() + 0x70000, 0, 0x10000);
    std::memset(g_spu.regs + SPU_REG_REVERB_FIRST, 0, 64);
    reg(0x1A2, 0xE000);  // base 0x70000
    reg(0x1FC, 0x8000);  // vLIN -1.0: Lin = -32767 for an input of 32767
    reg(0x1C4, 0x8000);  // vIIR -1.0
    reg(0x1CE, 0x8000);  // vWALL -1.0
    reg(0x1D4, 0x0100);  // mLSAME: written at 0x70800, old read at 0x707FE
    reg(0x1E0, 0x0200);  // dLSAME: read at 0x71000
    reg(0x1D6, 0x0800);
    reg(0x1E4, 0x0900);
    reg(0x1E6, 0x0A00);
    set16(0x707FE, 0x7FFF);
    set16(0x71000, 0x7FFF);
    g_spu.reverb_addr = 0x70000;
    spu_reverb(0x7FFF, 0, true);
    // old + ((-32767 - 32767 - 32767) x -1.0) = 32767 + 98301: clamped to the top.
    EXPECT_EQ(ram16(0x70800), 0x7FFF);
}
