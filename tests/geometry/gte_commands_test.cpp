// Light, colour, matrix and averaging commands: the documented irregularities and limits.
#include "gte_rig.h"

namespace {

// Registers are loaded by number into a simulated geometry coprocessor, one command runs, and the
// result, colour, depth and FLAG registers are compared with hand-worked values. Operands must be
// in place before run, because a command reads the registers as they stand and overwrites some of
// them with its results. The tests share no state: they build their own GteRig, and the loops
// build a new one per case unless they test how results accumulate. The small helpers turn
// register numbers into signed IR and MAC values and FLAG masks.
constexpr uint32_t bit(int n) { return 1u << n; }

// Writes IR1 to IR3 only; IR0, the scale factor in data register 8, keeps its value and is loaded
// separately where a command needs it.
void set_ir(GteRig& g, int32_t ir1, int32_t ir2, int32_t ir3) {
    g.mtc2(9, static_cast<uint32_t>(ir1));
    g.mtc2(10, static_cast<uint32_t>(ir2));
    g.mtc2(11, static_cast<uint32_t>(ir3));
}

int32_t mac(const GteRig& g, int i) { return static_cast<int32_t>(g.mfc2(24 + i)); }
int32_t ir(const GteRig& g, int i) { return static_cast<int32_t>(g.mfc2(8 + i)); }

TEST(GteMvmva, FarColourTranslationOnlyReachesFlag) {
    // Rows of RT: (0x7FFF, 2, 3), (1, 0, 0), (0, 0, 1); V0 = (0x7FFF, 10, 20).
    GteRig g;
    g.ctc2(0, pack_xy(0x7FFF, 2));
    g.ctc2(1, pack_xy(3, 1));
    g.ctc2(2, 0);
    g.ctc2(3, 0);
    g.ctc2(4, 1);
    g.ctc2(21, 0x7FFFFFFF);  // RFC: huge
    g.ctc2(22, 5);
    g.ctc2(23, 0);
    g.mtc2(0, pack_xy(0x7FFF, 10));
    g.mtc2(1, 20);
    // The last argument, 2, selects the far colour as translation. GFC = 5 gives 5 * 4096 + 0x7FFF
    // = 53247, above 0x7FFF, so FLAG bit 23 is set although MAC2 ends at 0.
    g.run(gte_cmd(0x12, false, false, 0, 0, 2));
    EXPECT_EQ(mac(g, 1), 2 * 10 + 3 * 20) << "only the second and third columns";
    EXPECT_EQ(mac(g, 2), 0);
    EXPECT_EQ(mac(g, 3), 20);
    const uint32_t flag = g.cfc2(31);
    EXPECT_NE(flag & bit(30), 0u) << "RFC * 4096 + first column overflows 43 bits";
    EXPECT_NE(flag & bit(24), 0u) << "and does not fit IR1";
    EXPECT_NE(flag & bit(23), 0u) << "GFC * 4096 + 1 * 0x7FFF does not fit IR2 either";
    EXPECT_EQ(flag & bit(22), 0u);
    EXPECT_EQ(ir(g, 1), 80) << "IR1 itself comes from the result";

    // The same inputs with the ordinary translation use every column.
    GteRig h = g;
    // The copy can be reused because the first run changed only MAC, IR and FLAG, while this
    // command reads the matrix and V0.
    h.run(gte_cmd(0x12, false, false, 0, 0, 3));
    EXPECT_EQ(mac(h, 1), 0x7FFF * 0x7FFF + 80);
}

TEST(GteMvmva, ReservedMatrixUsesColourAndIr0) {
    GteRig g;
    g.mtc2(6, 0x00000010);  // R = 0x10
    g.mtc2(8, 7);           // IR0
    g.ctc2(1, pack_xy(5, 0));  // RT13 = 5
    g.ctc2(2, pack_xy(9, 0));  // RT22 = 9
    set_ir(g, 3, 4, 6);
    // Matrix 3 has the rows (-R * 16, R * 16, IR0), (RT13, RT13, RT13) and (RT22, RT22, RT22);
    // vector 3 is IR1 to IR3 and translation 3 adds nothing. MAC1 is -768 + 1024 + 42 = 298.
    g.run(gte_cmd(0x12, false, false, 3, 3, 3));
    EXPECT_EQ(mac(g, 1), -0x100 * 3 + 0x100 * 4 + 7 * 6);
    EXPECT_EQ(mac(g, 2), 5 * (3 + 4 + 6));
    EXPECT_EQ(mac(g, 3), 9 * (3 + 4 + 6));
}

struct ColourCase {
    int32_t ir1;
    uint32_t byte;
    bool flag;
};

TEST(GteColourFifo, ComponentLimits) {
    // The colour byte is MAC1 / 16 limited to 0..255: 4096 gives 256, which is cut to 255 and
    // flagged, while 4095 gives 255 unflagged. -16 gives -1, which becomes 0 with the flag.
    const ColourCase cases[] = {{4096, 255, true}, {4095, 255, false}, {4080, 255, false},
                                {16, 1, false},    {15, 0, false},    {-16, 0, true}};
    for (const ColourCase& c : cases) {
        GteRig g;
        g.mtc2(6, 0xAB000000);  // CODE byte
        g.mtc2(8, 1);           // IR0 = 1: GPF gives MAC1 = IR1
        set_ir(g, c.ir1, 0, 0);
        g.run(gte_cmd(0x3D));
        EXPECT_EQ(g.mfc2(22) & 0xFF, c.byte) << c.ir1;
        EXPECT_EQ(g.mfc2(22) >> 24, 0xABu) << "CODE comes from RGBC";
        EXPECT_EQ((g.cfc2(31) & bit(21)) != 0, c.flag) << c.ir1;
    }
}

TEST(GteColourFifo, PushesThroughThreeEntries) {
    GteRig g;
    g.mtc2(8, 1);
    for (int i = 1; i <= 3; ++i) {
        // 16 * i becomes colour byte i, so the three entries differ and their order shows: the
        // oldest ends in register 20, the newest in 22.
        set_ir(g, 16 * i, 0, 0);
        g.run(gte_cmd(0x3D));
    }
    EXPECT_EQ(g.mfc2(20) & 0xFF, 1u);
    EXPECT_EQ(g.mfc2(21) & 0xFF, 2u);
    EXPECT_EQ(g.mfc2(22) & 0xFF, 3u);
}

TEST(GteAverage, NegativeScaleGivesZeroWithFlag) {
    struct Case {
        int16_t zsf3;
        uint16_t sz;
        uint32_t otz;
        // -1 * 3 * 1 = -3 shifts down to -1, which is limited to 0 and flagged; a zero depth gives
        // a true 0 without the flag. The third case gives 767 after truncation.
        bool flag;
    } cases[] = {{-1, 1, 0, true}, {-1, 0, 0, false}, {0x555, 0x300, (0x555 * 3 * 0x300) >> 12, false},
                 {0x7FFF, 0xFFFF, 0xFFFF, true}};
    for (const auto& c : cases) {
        GteRig g;
        g.ctc2(29, static_cast<uint16_t>(c.zsf3));
        // All four depths are loaded, yet the expected factor is 3, so a sum that took in SZ0 as
        // well would fail.
        for (uint32_t r = 16; r <= 19; ++r) g.mtc2(r, c.sz);
        g.run(gte_cmd(0x2D));
        EXPECT_EQ(g.mfc2(7), c.otz) << c.zsf3 << " " << c.sz;
        EXPECT_EQ((g.cfc2(31) & bit(18)) != 0, c.flag) << c.zsf3 << " " << c.sz;
        // The widening comes before the multiplication because the last case, 0x7FFF * 3 * 0xFFFF,
        // does not fit 32 bits.
        EXPECT_EQ(g.mfc2(24), static_cast<uint32_t>(int64_t{c.zsf3} * 3 * c.sz)) << "MAC0 keeps the low 32 bits";
    }
}

TEST(GteAverage, Avsz4AddsAllFourDepths) {
    GteRig g;
    g.ctc2(30, 0x400);
    // The depths 0x100 to 0x400 add up to 0xA00 and differ from one another, so a skipped or
    // repeated one changes the sum. The expected OTZ is 0x280.
    for (uint32_t r = 16; r <= 19; ++r) g.mtc2(r, 0x100 * (r - 15));
    g.run(gte_cmd(0x2E));
    EXPECT_EQ(g.mfc2(7), (0x400u * 0xA00) >> 12);
}

TEST(GteDepthCue, FirstSaturationIgnoresLm) {
    // DPCS with R = 0x80, far colour 0 and IR0 = one half, sf set, lm set:
    // FC - colour is negative; only the final IR is limited at 0.
    GteRig g;
    g.mtc2(6, 0x00000080);
    g.mtc2(8, 0x800);
    // The first step gives IR1 = -0x800. Were lm to limit it to 0 there, nothing would be
    // subtracted and MAC1 would be 0x800 instead of 0x400.
    g.run(gte_cmd(0x10, true, true));
    EXPECT_EQ(mac(g, 1), 0x400) << "(0x800000 - 0x800 * 0x800) >> 12";
    EXPECT_EQ(ir(g, 1), 0x400);
    EXPECT_EQ(g.mfc2(22) & 0xFF, 0x40u);
}

TEST(GteDepthCue, InterpolatesTowardsTheFarColour) {
    GteRig g;
    g.mtc2(6, 0x00000040);
    g.ctc2(21, 0xC0 << 4);  // far red 0xC0 in the colour scale
    g.mtc2(8, 0x800);
    g.run(gte_cmd(0x10, true));
    EXPECT_EQ(g.mfc2(22) & 0xFF, 0x80u) << "half way between 0x40 and 0xC0";
}

TEST(GteCommands, SqrAndOpFollowTheShift) {
    GteRig g;
    set_ir(g, 0x1000, -0x2000, 3);
    g.run(gte_cmd(0x28, true));
    EXPECT_EQ(mac(g, 1), 0x1000);
    EXPECT_EQ(mac(g, 2), 0x4000);
    EXPECT_EQ(mac(g, 3), 0);
    GteRig o;
    o.ctc2(0, 2);      // D1 = RT11 = 2
    o.ctc2(2, 3);      // D2 = RT22 = 3
    o.ctc2(4, 5);      // D3 = RT33 = 5
    // Distinct small factors make a swapped operand or sign visible: the three results are -16, 9
    // and 1.
    set_ir(o, 7, 11, 13);
    o.run(gte_cmd(0x0C));
    EXPECT_EQ(mac(o, 1), 13 * 3 - 11 * 5);
    EXPECT_EQ(mac(o, 2), 7 * 5 - 13 * 2);
    EXPECT_EQ(mac(o, 3), 11 * 2 - 7 * 3);
}

TEST(GteCommands, LmLimitsIrAtZero) {
    for (bool lm : {false, true}) {
        GteRig g;
        g.mtc2(8, 1);
        set_ir(g, -5, 5, 0);
        g.run(gte_cmd(0x3D, false, lm));
        EXPECT_EQ(ir(g, 1), lm ? 0 : -5);
        // With lm the lower limit is 0, so -5 counts as saturated and sets the IR1 flag; without
        // lm it is in range.
        EXPECT_EQ((g.cfc2(31) & bit(24)) != 0, lm);
        EXPECT_EQ(mac(g, 1), -5) << "MAC keeps the value";
    }
}

TEST(GteCommands, GplAddsToThePreviousMac) {
    GteRig g;
    g.mtc2(25, 0x100);
    g.mtc2(8, 2);
    set_ir(g, 3, 0, 0);
    g.run(gte_cmd(0x3E, true));
    // With sf the old MAC1 is shifted up before the product 2 * 3 is added, and the final shift
    // drops that 6, leaving 0x100.
    EXPECT_EQ(mac(g, 1), ((0x100 << 12) + 6) >> 12);
    g.mtc2(25, 0x100);
    // The first run left its result 0x100 in IR1, so IR1 must be loaded again; otherwise the
    // product would be 2 * 0x100 rather than 6.
    set_ir(g, 3, 0, 0);
    g.run(gte_cmd(0x3E, false));
    EXPECT_EQ(mac(g, 1), 0x106);
}

}  // namespace
