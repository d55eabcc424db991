// Propagation of precise values through ALU, shift, multiply, divide and MVMVA results.
#include <utility>

#include "pgxp_fixture.h"

namespace {

// Both halves precise, without depth. Comparing flags for equality with this value therefore also
// shows that no depth flag is set.
constexpr uint16_t k_xy = k_pgxp_x | k_pgxp_y;

// MIPS function codes of the register-format instructions, passed to enc_r.
enum : uint32_t { SLL = 0, SRL = 2, SRA = 3, MFHI = 16, MTHI = 17, MFLO = 18, MULT = 24, MULTU = 25, DIV = 26,
                  DIVU = 27, ADDU = 33, SUBU = 35, AND = 36, OR = 37, SLT = 42 };
// Primary opcodes of the immediate-format instructions, passed to enc_i. They are a separate
// number space from the function codes above.
enum : uint32_t { ADDIU = 9, ANDI = 12, ORI = 13, LUI = 15 };

class PgxpArith : public PgxpTest {};

TEST_F(PgxpArith, AddImmediateMovesThePreciseLowHalfInCpuModeOnly) {
    give(3, 100, fx(100.25), 0, k_xy);
    alu(enc_i(ADDIU, 3, 2, 16), 116, 100, 16);
    EXPECT_EQ(reg(2).flags, 0) << "plain without CPU mode";
    EXPECT_TRUE(pgxp_live(reg(2)));
    pgxp_set_cpu_mode(true);
    alu(enc_i(ADDIU, 3, 2, 16), 116, 100, 16);
    EXPECT_EQ(reg(2).flags, k_xy);
    EXPECT_EQ(reg(2).x16, fx(116.25));
    double d = 0;
    ASSERT_TRUE(pgxp_precise_value(2, 116, &d));
    EXPECT_DOUBLE_EQ(d, 116.25);
}

// Adding zero is a register move, so the whole shadow is copied, depth included, and this needs no
// CPU mode. The word 0x00320064 packs y = 50 in the high half and x = 100 in the low half.
TEST_F(PgxpArith, AddImmediateOfZeroCopiesTheShadow) {
    give(3, 0x00320064, fx(100.25), fx(50.5), k_xy | k_pgxp_z, 500);
    alu(enc_i(ADDIU, 3, 2, 0), 0x00320064, 0x00320064, 0);
    EXPECT_EQ(reg(2).flags, k_xy | k_pgxp_z);
    EXPECT_EQ(reg(2).z, 500);
}

// As a signed half 0xFFF0 is -16, and -16 + 32 = 16 looks harmless, but the 32-bit sum 0x00010010
// also carries one into the high half. Adding to x alone would leave y out of step with the word.
TEST_F(PgxpArith, AddImmediateWithACarryOutOfTheLowHalfIsPlain) {
    pgxp_set_cpu_mode(true);
    give(3, 0x0000FFF0, fx(-16.0), 0, k_xy);
    alu(enc_i(ADDIU, 3, 2, 0x20), 0x00010010, 0x0000FFF0, 0x20);
    EXPECT_EQ(reg(2).flags, 0);
}

// Register zero may be either operand of ADDU, while SUBU is a move only when it is the one
// subtracted. CPU mode is not switched on here, so these moves must be recognised before that mode
// matters.
TEST_F(PgxpArith, MovesThroughAddWithRegisterZero) {
    give(3, 0x00320064, fx(100.25), fx(50.5), k_xy);
    alu(enc_r(ADDU, 0, 3, 2), 0x00320064, 0, 0x00320064);
    EXPECT_EQ(reg(2).x16, fx(100.25));
    alu(enc_r(OR, 3, 0, 4), 0x00320064, 0x00320064, 0);
    EXPECT_EQ(reg(4).y16, fx(50.5));
    alu(enc_r(SUBU, 3, 0, 5), 0x00320064, 0x00320064, 0);
    EXPECT_EQ(reg(5).flags, k_xy);
}

// One precise operand is enough to make the sum precise, the other supplying its integer halves:
// 100.25 + 2 = 102.25 and 50.5 + 1 = 51.5. The subtraction gives 100.25 - 2 = 98.25. The first
// call repeats the same addition with CPU mode off, to show that the mode is what makes the
// difference.
TEST_F(PgxpArith, AddOfTwoRegistersAddsThePreciseHalves) {
    give(3, 0x00320064, fx(100.25), fx(50.5), k_xy);
    give(4, 0x00010002, fx(2.0), fx(1.0), 0);  // integer operand
    alu(enc_r(ADDU, 3, 4, 2), 0x00330066, 0x00320064, 0x00010002);
    EXPECT_EQ(reg(2).flags, 0) << "CPU mode off";
    pgxp_set_cpu_mode(true);
    alu(enc_r(ADDU, 3, 4, 2), 0x00330066, 0x00320064, 0x00010002);
    EXPECT_EQ(reg(2).flags, k_xy);
    EXPECT_EQ(reg(2).x16, fx(102.25));
    EXPECT_EQ(reg(2).y16, fx(51.5));
    alu(enc_r(SUBU, 3, 4, 6), 0x00310062, 0x00320064, 0x00010002);
    EXPECT_EQ(reg(6).x16, fx(98.25));
}

// A shift by 16 moves one half exactly onto the other. The half left empty is an exact zero and
// stays valid, hence both flags after SRL. A shift by 4 mixes bits of y into x, as 0x00032006
// shows, so no half can be carried over.
TEST_F(PgxpArith, ShiftBySixteenMovesHalvesInCpuMode) {
    pgxp_set_cpu_mode(true);
    give(3, 0x00320064, fx(100.25), fx(50.5), k_xy);
    alu(enc_r(SRL, 0, 3, 2, 16), 0x32, 0x00320064, 16);
    EXPECT_EQ(reg(2).x16, fx(50.5));
    EXPECT_EQ(reg(2).flags, k_xy);
    alu(enc_r(SLL, 0, 3, 4, 16), 0x00640000, 0x00320064, 16);
    EXPECT_EQ(reg(4).y16, fx(100.25));
    EXPECT_EQ(reg(4).x16, 0);
    alu(enc_r(SRA, 0, 3, 5, 4), 0x00032006, 0x00320064, 4);
    EXPECT_EQ(reg(5).flags, 0) << "other shift amounts are plain";
}

// A double can follow shift amounts that the halves cannot. 5.5 shifted left by 4 is 88 while the
// word is 80, and shifting that right by 3 gives 11 beside the word 10, so the fraction lost by
// the integers survives the round trip.
TEST_F(PgxpArith, ShiftsCarryTheDoubleInCpuMode) {
    pgxp_set_cpu_mode(true);
    ctx.gpr[3] = 5;
    // The last argument is the word that the double belongs to, which later reads have to match.
    pgxp_double_set(g_pgxp.reg_d[3], 5.5, 5);
    alu(enc_r(SLL, 0, 3, 2, 4), 80, 5, 4);
    double d = 0;
    ASSERT_TRUE(pgxp_precise_value(2, 80, &d));
    EXPECT_DOUBLE_EQ(d, 88.0);
    alu(enc_r(SRA, 0, 2, 4, 3), 10, 80, 3);
    ASSERT_TRUE(pgxp_precise_value(4, 10, &d));
    EXPECT_DOUBLE_EQ(d, 11.0);
    // The word is -3. SRL fills with a zero bit and gives 0x7FFFFFFE, a large positive number,
    // whereas halving the double would give -1.75.
    pgxp_double_set(g_pgxp.reg_d[6], -3.5, 0xFFFFFFFDu);
    alu(enc_r(SRL, 0, 6, 7, 1), 0x7FFFFFFE, 0xFFFFFFFDu, 1);
    EXPECT_FALSE(pgxp_precise_value(7, 0x7FFFFFFE, &d)) << "no SRL of a negative value";
}

// 0x123 & 0x3FF is still 0x123, so the fraction .5 is kept. 0x123 & 0xFF is 0x23, which differs
// within the low eleven bits, so x is no longer precise. The high half of such a small result is a
// known zero and remains valid.
TEST_F(PgxpArith, LogicKeepsAHalfWhoseLowElevenBitsAgree) {
    give(3, 0x00000123, fx(291.5), 0, k_xy);
    alu(enc_i(ANDI, 3, 2, 0x3FF), 0x123, 0x123, 0x3FF);
    EXPECT_EQ(reg(2).x16, fx(291.5));
    EXPECT_TRUE(reg(2).flags & k_pgxp_x);
    alu(enc_i(ANDI, 3, 4, 0xFF), 0x23, 0x123, 0xFF);
    EXPECT_FALSE(reg(4).flags & k_pgxp_x);
    EXPECT_TRUE(reg(4).flags & k_pgxp_y) << "a result below 0x10000 has y = 0";
}

// The AND clears x from 0x123 to 0, so its low bits do not agree, yet both halves are valid
// because a zero result is known exactly. ORI on register zero loads a constant, which is exact
// too: 0x40 becomes 64.0.
TEST_F(PgxpArith, LogicMovesThePreciseHalfByTheIntegerChange) {
    give(3, 0x08000123, fx(291.5), fx(2048.25), k_xy);
    give(4, 0x00000000, 0, 0, 0);
    alu(enc_r(AND, 3, 4, 2), 0, 0x08000123, 0);
    EXPECT_EQ(reg(2).flags, k_xy) << "zero halves are exact";
    alu(enc_i(ORI, 0, 5, 0x40), 0x40, 0, 0x40);
    EXPECT_EQ(reg(5).x16, fx(64));
    EXPECT_TRUE(reg(5).flags & k_pgxp_x);
}

// The instruction sets the complete word from a constant, so no earlier precision is involved. In
// 16.16 form the high half 0x1234 is 0x12340000, the same bits as the register word.
TEST_F(PgxpArith, LuiIsFullyValidEvenWithoutCpuMode) {
    alu(enc_i(LUI, 0, 2, 0x1234), 0x12340000, 0, 0x1234);
    EXPECT_EQ(reg(2).flags, k_xy);
    EXPECT_EQ(reg(2).x16, 0);
    EXPECT_EQ(reg(2).y16, int32_t(0x12340000));
}

// The result is a truth value and not a coordinate, so the fraction of the operand must not follow
// it.
TEST_F(PgxpArith, ComparisonsArePlain) {
    give(3, 5, fx(5.5), 0, k_xy);
    alu(enc_r(SLT, 3, 0, 2), 0, 5, 0);
    EXPECT_EQ(reg(2).flags, 0);
    EXPECT_EQ(reg(2).value, 0u);
}

// LUI would otherwise set both flags, so a write that slipped through would show up.
TEST_F(PgxpArith, WritesToRegisterZeroAreIgnored) {
    alu(enc_i(LUI, 0, 0, 0x1234), 0x12340000, 0, 0x1234);
    EXPECT_EQ(reg(0).flags, 0);
}

// The numbers after the instruction are HI, LO and the two operands. Register 4 has no precise
// value, so its integer 4 is used: 10.5 * 4 = 42 beside LO = 40. Division keeps the fraction that
// the integer quotient drops, 10.5 / 4 = 2.625 beside 2. HI gets no double from the product.
TEST_F(PgxpArith, MultiplyAndDivideGiveLoADouble) {
    pgxp_set_cpu_mode(true);
    give(3, 10, fx(10.5), 0, k_xy);
    ctx.gpr[4] = 4;
    pgxp_on_muldiv(&ctx, enc_r(MULT, 3, 4, 0), 0, 40, 10, 4);
    double d = 0;
    ASSERT_TRUE(pgxp_precise_value(k_pgxp_lo, 40, &d));
    EXPECT_DOUBLE_EQ(d, 42.0);
    EXPECT_FALSE(pgxp_precise_value(k_pgxp_hi, 0, &d));
    alu(enc_r(MFLO, 0, 0, 5), 40, 40, 0);
    ASSERT_TRUE(pgxp_precise_value(5, 40, &d));
    EXPECT_DOUBLE_EQ(d, 42.0);

    pgxp_on_muldiv(&ctx, enc_r(DIV, 3, 4, 0), 2, 2, 10, 4);
    ASSERT_TRUE(pgxp_precise_value(k_pgxp_lo, 2, &d));
    EXPECT_DOUBLE_EQ(d, 2.625);
}

// In these four cases a double would not match the integer result. MULTU reads 0x80000000 as
// +2147483648 while the double is negative. -2147483648 / -1 does not fit in 32 bits. Dividing by
// zero has no quotient. The product of 65536.5 with itself exceeds 32 bits, so LO holds only its
// low part; HI still gets a live shadow of its integer 1.
TEST_F(PgxpArith, MultiplyAndDivideEdgeCasesGiveNoDouble) {
    pgxp_set_cpu_mode(true);
    double d = 0;
    give(3, 0x80000000u, 0, 0, 0);
    pgxp_double_set(g_pgxp.reg_d[3], -2147483648.0, 0x80000000u);
    give(4, 2, fx(2.5), 0, k_xy);
    pgxp_on_muldiv(&ctx, enc_r(MULTU, 3, 4, 0), 1, 0, 0x80000000u, 2);
    EXPECT_FALSE(pgxp_precise_value(k_pgxp_lo, 0, &d)) << "MULTU of a negative word";
    give(4, 0xFFFFFFFFu, 0, 0, 0);
    pgxp_double_set(g_pgxp.reg_d[4], -1.0, 0xFFFFFFFFu);
    pgxp_on_muldiv(&ctx, enc_r(DIV, 3, 4, 0), 0, 0x80000000u, 0x80000000u, 0xFFFFFFFFu);
    EXPECT_FALSE(pgxp_precise_value(k_pgxp_lo, 0x80000000u, &d)) << "the overflowing division";
    give(5, 7, fx(7.5), 0, k_xy);
    pgxp_on_muldiv(&ctx, enc_r(DIVU, 5, 0, 0), 7, 0xFFFFFFFFu, 7, 0);
    EXPECT_FALSE(pgxp_precise_value(k_pgxp_lo, 0xFFFFFFFFu, &d)) << "division by zero";
    give(6, 0x10000, 0, 0, 0);
    pgxp_double_set(g_pgxp.reg_d[6], 65536.5, 0x10000);
    pgxp_on_muldiv(&ctx, enc_r(MULT, 6, 6, 0), 1, 0, 0x10000, 0x10000);
    EXPECT_FALSE(pgxp_precise_value(k_pgxp_lo, 0, &d)) << "a product beyond LO";
    EXPECT_TRUE(pgxp_live(reg(k_pgxp_hi)));
    EXPECT_EQ(reg(k_pgxp_hi).value, 1u);
}

// HI holds a full shadow and not just a double, so the fraction survives both moves.
TEST_F(PgxpArith, MoveToHiAndBack) {
    pgxp_set_cpu_mode(true);
    give(3, 0x00320064, fx(100.25), fx(50.5), k_xy);
    alu(enc_r(MTHI, 3, 0, 0), 0x00320064, 0x00320064, 0);
    alu(enc_r(MFHI, 0, 0, 2), 0x00320064, 0x00320064, 0);
    EXPECT_EQ(reg(2).x16, fx(100.25));
}

// Describes an identity transform: 0x1000 is 1.0 with twelve fraction bits, and the shift by 12
// removes that scale again. MAC and IR therefore equal the input vector (100, 50, 10), and a
// double found in a result can be compared directly with the input.
PgxpMvmvaReport mvmva_report(uint32_t mx, uint32_t v, uint32_t cv) {
    PgxpMvmvaReport r{};
    r.mx = mx;
    r.v = v;
    r.cv = cv;
    r.shift = 12;
    for (int i = 0; i < 3; ++i) r.matrix[i][i] = 0x1000;
    r.vector[0] = 100;
    r.vector[1] = 50;
    r.vector[2] = 10;
    r.mac[0] = 100;
    r.mac[1] = 50;
    r.mac[2] = 10;
    r.ir[0] = 100;
    r.ir[1] = 50;
    r.ir[2] = 10;
    return r;
}

// In the GTE's data registers 0 is the xy word of the first vector, 9 to 11 are IR1 to IR3 and 25
// to 27 are MAC1 to MAC3. The x and y rows get 100.25 and 50.5, while z has only its integer, so
// the third row yields exactly 10.0.
TEST_F(PgxpArith, MvmvaCarriesAPreciseVectorIntoMacAndIr) {
    pgxp_set_cpu_mode(true);
    PgxpShadow& v0 = g_pgxp.data[0];
    // Binds the shadow to the word first; the precise halves and flags are then laid over it.
    pgxp_plain(v0, 0x00320064);
    v0.x16 = fx(100.25);
    v0.y16 = fx(50.5);
    v0.flags = k_xy;
    const PgxpMvmvaReport r = mvmva_report(0, 0, 3);
    pgxp_after_mvmva(&r);
    ASSERT_TRUE(pgxp_double_bound(g_pgxp.data_d[25], 100));
    EXPECT_DOUBLE_EQ(g_pgxp.data_d[25].value, 100.25);
    EXPECT_DOUBLE_EQ(g_pgxp.data_d[10].value, 50.5);
    ASSERT_TRUE(pgxp_double_bound(g_pgxp.data_d[27], 10)) << "every row gets a double once one input is precise";
    EXPECT_DOUBLE_EQ(g_pgxp.data_d[27].value, 10.0);
}

TEST_F(PgxpArith, MvmvaWithTheFaultyTranslationOrMatrixThreeIsPlain) {
    pgxp_set_cpu_mode(true);
    // Each pair changes one selector from the combination (0, 3) that gives precise results above,
    // so a failure points to that selector.
    for (auto [mx, cv] : {std::pair<uint32_t, uint32_t>{0, 2}, {3, 3}}) {
        PgxpShadow& v0 = g_pgxp.data[0];
        pgxp_plain(v0, 0x00320064);
        v0.x16 = fx(100.25);
        v0.flags = k_xy;
        const PgxpMvmvaReport r = mvmva_report(mx, 0, cv);
        pgxp_after_mvmva(&r);
        EXPECT_FALSE(pgxp_double_bound(g_pgxp.data_d[25], 100));
        EXPECT_EQ(g_pgxp.data[25].flags, 0);
        EXPECT_EQ(g_pgxp.data[9].flags, 0);
        // Plain does not mean untracked: the shadow must still follow the new integer result.
        EXPECT_TRUE(pgxp_live(g_pgxp.data[9]));
    }
}

}  // namespace
