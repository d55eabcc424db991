// Register moves: read rules, write side effects, FLAG masking and the canonical form.
#include <cstring>
#include <vector>

#include "geometry/gte_moves.h"
#include "gte_rig.h"

namespace {

enum Space { kData, kCtrl };

struct Move {
    Space space;
    uint32_t reg;
    uint32_t value;
};

// The writes run in order before the single read, so a case can build up state and then look at
// its side effect.
struct MoveCase {
    const char* name;
    std::vector<Move> writes;
    Space read_space;
    uint32_t read_reg;
    uint32_t expected;
};

class GteMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(GteMoves, ReadsBackAsTheHardwareDoes) {
    const MoveCase& c = GetParam();
    GteRig g;
    for (const Move& m : c.writes) (m.space == kData ? gte_write_data : gte_write_control)(&g.ctx, m.reg, m.value);
    uint32_t got = c.read_space == kData ? g.mfc2(c.read_reg) : g.cfc2(c.read_reg);
    EXPECT_EQ(got, c.expected) << c.name;
}

// Colour fields are IR / 128 limited to 0..31: 0xF7F gives 30, 0xF80 gives 31 and a negative value
// 0; writing IRGB goes back with 31 * 128 = 0xF80. LZCR counts the leading bits equal to the sign
// bit, so 0xFFFF0000 gives 16. The FLAG summary, bit 31, is the OR of bits 13..18 and 23..30,
// which is why bits 12 and 19..22 leave it clear.
const MoveCase k_move_cases[] = {
    {"IR1 negative sign-extends", {{kData, 9, 0x00018000}}, kData, 9, 0xFFFF8000},
    {"negative IR1 gives colour 0", {{kData, 10, 0x0F80}, {kData, 9, 0x00018000}}, kData, 28, 0x1F << 5},
    {"IR at 3968 saturates the colour", {{kData, 11, 0x0F80}}, kData, 29, 0x1F << 10},
    {"IR just below 3968 gives 30", {{kData, 11, 0x0F7F}}, kData, 29, 30u << 10},
    {"IRGB sets IR1", {{kData, 28, 0x7FFF}}, kData, 9, 0xF80},
    {"IRGB sets IR3", {{kData, 28, 0x7FFF}}, kData, 11, 0xF80},
    {"ORGB reads the IRGB colour", {{kData, 28, 0x7FFF}}, kData, 29, 0x7FFF},
    {"IRGB keeps only 15 bits", {{kData, 28, 0xFFFF8421}}, kData, 28, 0x0421},
    {"ORGB write is not stored", {{kData, 29, 0x1234}}, kData, 29, 0},
    {"ORGB write does not reach IRGB", {{kData, 29, 0x1234}}, kData, 28, 0},
    {"LZCR write is not stored", {{kData, 31, 0x5}}, kData, 31, 32},
    {"LZCR of 0", {{kData, 30, 0}}, kData, 31, 32},
    {"LZCR of -1", {{kData, 30, 0xFFFFFFFF}}, kData, 31, 32},
    {"LZCR of 1", {{kData, 30, 1}}, kData, 31, 31},
    {"LZCR of 0x80000000", {{kData, 30, 0x80000000}}, kData, 31, 1},
    {"LZCR of 0xFFFF0000", {{kData, 30, 0xFFFF0000}}, kData, 31, 16},
    {"VZ0 sign-extends", {{kData, 1, 0x12348001}}, kData, 1, 0xFFFF8001},
    {"OTZ zero-extends", {{kData, 7, 0xFFFF8001}}, kData, 7, 0x8001},
    {"SZ3 zero-extends", {{kData, 19, 0xFFFFFFFF}}, kData, 19, 0xFFFF},
    {"VXY0 keeps its word", {{kData, 0, 0x80017FFF}}, kData, 0, 0x80017FFF},
    {"SXYP reads SXY2", {{kData, 14, 0x00050006}}, kData, 15, 0x00050006},
    {"SXYP write pushes: SXY0 gets SXY1",
     {{kData, 12, 1}, {kData, 13, 2}, {kData, 14, 3}, {kData, 15, 4}}, kData, 12, 2},
    {"SXYP write pushes: SXY1 gets SXY2",
     {{kData, 12, 1}, {kData, 13, 2}, {kData, 14, 3}, {kData, 15, 4}}, kData, 13, 3},
    {"SXYP write pushes: SXY2 gets the value",
     {{kData, 12, 1}, {kData, 13, 2}, {kData, 14, 3}, {kData, 15, 4}}, kData, 14, 4},
    {"data register above 31 reads 0", {{kData, 32, 7}}, kData, 32, 0},
    {"FLAG keeps bits 12..30 and sets the summary", {{kCtrl, 31, 0xFFFFFFFF}}, kCtrl, 31, 0xFFFFF000},
    {"FLAG bit 12 alone sets no summary", {{kCtrl, 31, 0x00001000}}, kCtrl, 31, 0x00001000},
    {"FLAG bit 13 sets the summary", {{kCtrl, 31, 0x00002000}}, kCtrl, 31, 0x80002000},
    {"FLAG bits 19..22 set no summary", {{kCtrl, 31, 0x00780000}}, kCtrl, 31, 0x00780000},
    {"FLAG drops bits 0..11", {{kCtrl, 31, 0x00000FFF}}, kCtrl, 31, 0},
    {"H reads sign-extended", {{kCtrl, 26, 0x8000}}, kCtrl, 26, 0xFFFF8000},
    {"RT33 reads sign-extended", {{kCtrl, 4, 0x1234ABCD}}, kCtrl, 4, 0xFFFFABCD},
    {"ZSF4 reads sign-extended", {{kCtrl, 30, 0x00017FFF}}, kCtrl, 30, 0x7FFF},
    {"RT31RT32 keeps its word", {{kCtrl, 3, 0x8000FFFF}}, kCtrl, 3, 0x8000FFFF},
    {"DQB keeps its word", {{kCtrl, 28, 0x80000001}}, kCtrl, 28, 0x80000001},
    {"control register above 31 reads 0", {{kCtrl, 40, 7}}, kCtrl, 40, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, GteMoves, ::testing::ValuesIn(k_move_cases));

TEST(GteRegisters, OrgbAndLzcrWritesLeaveTheValueNowhere) {
    GteRig g;
    g.mtc2(29, 0x00ABCDEF);
    g.mtc2(31, 0x00ABCDEF);
    // Looks at both the value read and the stored word, since a read rule could hide a stray
    // stored copy.
    for (uint32_t r = 0; r < 32; ++r) {
        EXPECT_NE(g.mfc2(r), 0x00ABCDEFu) << "data " << r;
        EXPECT_NE(g.ctx.gte_data[r], 0x00ABCDEFu) << "data word " << r;
    }
}

TEST(GteRegisters, WritesAboveRegister31AreIgnored) {
    GteRig g;
    // The whole context is compared because an index past 31 must not reach whatever lies next to
    // the register arrays.
    CpuContext before = g.ctx;
    g.mtc2(40, 0x1234);
    g.ctc2(33, 0x1234);
    EXPECT_EQ(std::memcmp(&before, &g.ctx, sizeof before), 0);
}

TEST(GteRegisters, NormalizationRestoresDirectStores) {
    GteRig g;
    // Translated code stores these words directly, without the side effects.
    g.ctx.gte_data[9] = 0x00018000;
    // IR1 is negative and IR2 is 0xF80, so the rebuilt colour has red 0 and green 31, which is
    // 0x1F << 5 in both IRGB and ORGB.
    g.ctx.gte_data[10] = 0x00000F80;
    g.ctx.gte_data[19] = 0xFFFF1234;
    g.ctx.gte_data[30] = 1;
    g.ctx.gte_ctrl[26] = 0x00008000;
    // CTC2 would turn this into 0x1000; normalising does not apply that mask.
    g.ctx.gte_ctrl[31] = 0x00001FFF;
    gte_normalize_registers(&g.ctx);
    EXPECT_EQ(g.ctx.gte_data[9], 0xFFFF8000u);
    EXPECT_EQ(g.ctx.gte_data[28], 0x1Fu << 5);
    EXPECT_EQ(g.ctx.gte_data[29], 0x1Fu << 5);
    EXPECT_EQ(g.ctx.gte_data[19], 0x1234u);
    EXPECT_EQ(g.ctx.gte_data[31], 31u);
    EXPECT_EQ(g.ctx.gte_ctrl[26], 0xFFFF8000u);
    EXPECT_EQ(g.ctx.gte_ctrl[31], 0x00001FFFu) << "FLAG is left alone";
}

TEST(GteRegisters, StateLoadedNormalizes) {
    GteRig g;
    // SXYP mirrors SXY2, so loading a state in which the two differ must copy 14 over 15 without a
    // push.
    g.ctx.gte_data[14] = 0x00200010;
    g.ctx.gte_data[15] = 0;
    g.ctx.gte_data[1] = 0x00008000;
    gte_state_loaded(&g.ctx);
    EXPECT_EQ(g.ctx.gte_data[15], 0x00200010u);
    EXPECT_EQ(g.ctx.gte_data[1], 0xFFFF8000u);
}

// Words that exercise the halfword forms: sign bits, high garbage, the colour and leading-bit
// edges.
const uint32_t k_move_values[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x00018000, 0x12345678, 0x80000000,
                                  0xFFFFFFFF, 0xFFFF8001, 0x00000F80, 0x00007FFF, 0x0000FFFF, 0x7FFFFFFF};

// A context in the canonical form with every register set through the moves from a seed.
CpuContext canonical_context(uint32_t seed) {
    CpuContext ctx{};
    // The writes below keep the canonical form but rely on it being there at the start.
    gte_normalize_registers(&ctx);
    for (uint32_t n = 0; n < 32; ++n) {
        // A linear congruential step in wrapping unsigned arithmetic, so a seed gives the same
        // context on each run.
        seed = seed * 1103515245u + 12345u;
        gte_write_control(&ctx, n, seed);
        seed = seed * 1103515245u + 12345u;
        // The shift clears the top three bits of a data word, so LZCS is not negative here and
        // LZCR is at least 3.
        gte_write_data(&ctx, n, seed >> 3);
    }
    return ctx;
}

bool canonical(const CpuContext& ctx) {
    // Normalising leaves a canonical file as it is, so a difference on the copy shows a word in
    // the wrong form. FLAG is not touched by it and cannot make the result false.
    CpuContext n = ctx;
    gte_normalize_registers(&n);
    return std::memcmp(n.gte_data, ctx.gte_data, sizeof ctx.gte_data) == 0 &&
           std::memcmp(n.gte_ctrl, ctx.gte_ctrl, sizeof ctx.gte_ctrl) == 0;
}

// A move writes only its own register and the ones that mirror it, so the file must stay in
// the canonical form through every move and command (nothing normalises it on the way).
TEST(GteRegisters, MovesAndCommandsKeepTheFileCanonical) {
    // One context goes through the whole loop, so each move starts from what the moves before it
    // left; after a first failure the later messages may be consequences.
    CpuContext ctx = canonical_context(7);
    ASSERT_TRUE(canonical(ctx));
    for (uint32_t n = 0; n < 32; ++n) {
        for (uint32_t v : k_move_values) {
            gte_write_data(&ctx, n, v);
            EXPECT_TRUE(canonical(ctx)) << "MTC2 " << n << " " << std::hex << v;
            gte_write_control(&ctx, n, v);
            EXPECT_TRUE(canonical(ctx)) << "CTC2 " << n << " " << std::hex << v;
        }
    }
    // The low six bits pick the command: 0x0486012 is opcode 0x12 with sf at bit 19 and tx=3 at
    // bits 13 and 14. Bits above 19 lie outside the fields gte_cmd builds.
    const uint32_t commands[] = {0x0180001, 0x0280030, 0x1400006, 0x158002D, 0x168002E, 0x0F8002A,
                                 0x0E80413, 0x0F80416, 0x0486012, 0x0A8001B, 0x0D80420};
    for (uint32_t seed = 1; seed < 40; ++seed) {
        // Each seed gets a fresh context, but the commands run one after another on it, so each
        // takes in the results of the one before.
        CpuContext c = canonical_context(seed);
        for (uint32_t cmd : commands) {
            gte_execute_untimed(&c, cmd);
            EXPECT_TRUE(canonical(c)) << "command " << std::hex << cmd << " seed " << std::dec << seed;
        }
    }
}

// The inline moves of translated code give what the moves give, register by register.
TEST(GteRegisters, InlineMovesEqualTheMoves) {
    for (uint32_t n = 0; n < 32; ++n) {
        for (uint32_t v : k_move_values) {
            // Both copies start equal and receive the same writes, so comparing whole contexts
            // also finds a stray write to another register. The control comparison builds on the
            // data writes before it: if those differ, it fails too.
            CpuContext a = canonical_context(n + 3), b = a;
            gte_write_data(&a, n, v);
            gte_move_to_data(&b, n, v);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "MTC2 " << n << " " << std::hex << v;
            EXPECT_EQ(gte_move_from_data(&a, n), gte_read_data(&a, n)) << "MFC2 " << n;
            gte_write_control(&a, n, v);
            gte_move_to_control(&b, n, v);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "CTC2 " << n << " " << std::hex << v;
            EXPECT_EQ(gte_move_from_control(&a, n), gte_read_control(&a, n)) << "CFC2 " << n;
        }
    }
}

}  // namespace
