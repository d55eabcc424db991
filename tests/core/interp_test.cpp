// The MIPS interpreter: every opcode with its edge values, refused encodings, load delays,
// address-error exceptions (with and without BEV, also in a delay slot) and COP0/COP2 moves.
#include <string>
#include <utility>
#include <vector>

#include "core/decode.h"
#include "geometry/gte.h"
#include "interp_fixture.h"

using namespace interp_test;

namespace {

// Runs single MIPS instructions through interp_step and compares registers, memory, the next PC
// and runtime state with values worked out by hand. Tables feed ordinary opcodes, refused
// encodings and address errors to three parameterized tests, while the InterpTest cases follow
// state that outlasts a step, such as a pending load, a delivered interrupt or an unwind. A result
// of 0 means that execution goes on at next; 1 means that the step ended with the new address in
// ctx.pc or with an abort pending. Site rules, the timing batch depth and the unwind flag are
// global, so the tests that set them also reset them.
constexpr uint32_t PC = 0x80110000;     // interpreted game code: loads are visible at once
constexpr uint32_t DATA = 0x80180000;   // data word used by the memory cases
// General registers use 0 to 31, so 32 and 33 cannot collide with one; set_reg and get_reg turn
// them into the separate hi and lo fields.
constexpr int HI = 32, LO = 33;         // pseudo register numbers of the case table
enum : uint32_t { zero = 0, v0 = 2, a0 = 4, t0 = 8, t1 = 9, t2 = 10, sp = 29, ra = 31 };

using Regs = std::vector<std::pair<int, uint32_t>>;
using Mem = std::vector<std::pair<uint32_t, uint32_t>>;

// One row of the opcode table. Only registers and words listed in out and mem_out are compared, so
// a side effect on an unlisted register goes unnoticed; a row that must show "unchanged" has to
// list the old value, as special_1 does with t1 = 3.
struct OpCase {
    const char* name;
    uint32_t insn;
    Regs in;
    Regs out;
    int result;      // interp_step's result
    uint32_t next;   // *next for result 0, the PC field for result 1
    // Pairs of address and word. Both memory lists default to empty, so rows without memory
    // operands can end at next.
    Mem mem_in = {};
    Mem mem_out = {};
};

class InterpOpTest : public MachineTest, public ::testing::WithParamInterface<OpCase> {};

void set_reg(CpuContext& c, int r, uint32_t v) {
    if (r == HI) c.hi = v;
    else if (r == LO) c.lo = v;
    else c.gpr[r] = v;
}
uint32_t get_reg(const CpuContext& c, int r) { return r == HI ? c.hi : r == LO ? c.lo : c.gpr[r]; }

// Loads the row's state, executes one step and checks whichever address output belongs to the
// expected result. A taken or untaken branch finishes its delay slot inside the same step, which
// is why both outcomes have result 1.
TEST_P(InterpOpTest, RegistersNextPcAndResult) {
    const OpCase& k = GetParam();
    for (auto& m : k.mem_in) put32(m.first, m.second);
    for (auto& r : k.in) set_reg(ctx, r.first, r.second);
    put32(PC, k.insn);
    // Branch rows fetch their delay slot from memory, so a harmless instruction must be there
    // before the step.
    put32(PC + 4, k_nop);
    Regs expected = k.out;
    uint32_t next = 0;
    // Neither next nor ctx.pc starts at an address that a row expects, so an output the step
    // forgot to write cannot pass by accident.
    ctx.pc = 0;
    int result = interp_step(&ctx, PC, k.insn, &next);
    // A refused instruction also returns 1, so the result alone would not tell a branch from an
    // abort.
    EXPECT_FALSE(interp_abort_pending());
    EXPECT_EQ(result, k.result);
    if (k.result == 0) {
        EXPECT_EQ(next, k.next);
    } else {
        EXPECT_EQ(ctx.pc, k.next);
    }
    for (auto& r : expected) EXPECT_EQ(get_reg(ctx, r.first), r.second) << "register " << r.first;
    // Checked after every row, not just write_to_r0, where ADDU computes 5 + 6 = 11 and the sum
    // must be dropped.
    EXPECT_EQ(ctx.gpr[0], 0u);
    for (auto& m : k.mem_out) EXPECT_EQ(get32(m.first), m.second) << std::hex << "word at " << m.first;
}

const uint32_t W = 0x44332211;     // memory word: bytes 11 22 33 44
// No byte value is shared with W, so each merged result shows where every byte came from: LWL at
// offset 1 puts 22 11 on top of CC DD and gives 0x2211CCDD.
const uint32_t OLD = 0xAABBCCDD;   // register value merged by LWL/LWR, stored by SWL/SWR
const uint32_t SEQ = PC + 4;
// Address after the delay slot: where an untaken branch continues, and also the link value of the
// call instructions.
const uint32_t FALL = PC + 8;
// Branch offsets count words from the delay slot, not from the branch: 4 words past PC + 4 is PC +
// 0x14.
const uint32_t TARGET = PC + 4 + (4 << 2);

// Immediates are written as 16-bit patterns: backward_branch uses 0xFFFF, that is -1 word, so PC +
// 4 - 4 leads back to PC. Division truncates toward zero and the remainder takes the dividend's
// sign, so -7 / 2 gives LO = -3 and HI = -1. Dividing by zero raises nothing: HI keeps the
// dividend, and signed LO is -1 for 5 but 1 for -5. In sltiu_sign_extended the immediate becomes
// 0xFFFFFFFF, which makes 0x7FFFFFFF the smaller unsigned value.
const OpCase k_cases[] = {
    // Shifts, also by register (only rs & 31 counts).
    {"sll", R(0, 0, t0, t1, 4), {{t0, 0x80000001}}, {{t1, 0x00000010}}, 0, SEQ},
    {"srl", R(2, 0, t0, t1, 4), {{t0, 0x80000010}}, {{t1, 0x08000001}}, 0, SEQ},
    {"sra", R(3, 0, t0, t1, 4), {{t0, 0x80000010}}, {{t1, 0xF8000001}}, 0, SEQ},
    {"sllv_by_33", R(4, t2, t0, t1), {{t0, 0x80000001}, {t2, 33}}, {{t1, 0x00000002}}, 0, SEQ},
    {"srlv_by_36", R(6, t2, t0, t1), {{t0, 0x80000000}, {t2, 36}}, {{t1, 0x08000000}}, 0, SEQ},
    {"srav_by_31", R(7, t2, t0, t1), {{t0, 0x80000000}, {t2, 31}}, {{t1, 0xFFFFFFFF}}, 0, SEQ},
    {"sllv_by_0", R(4, t2, t0, t1), {{t0, 0x12345678}, {t2, 0x20}}, {{t1, 0x12345678}}, 0, SEQ},
    // Arithmetic: no overflow exception anywhere.
    {"add_overflow", R(32, t0, t2, t1), {{t0, 0x7FFFFFFF}, {t2, 1}}, {{t1, 0x80000000}}, 0, SEQ},
    {"addu", R(33, t0, t2, t1), {{t0, 0xFFFFFFFF}, {t2, 2}}, {{t1, 1}}, 0, SEQ},
    {"sub_overflow", R(34, t0, t2, t1), {{t0, 0x80000000}, {t2, 1}}, {{t1, 0x7FFFFFFF}}, 0, SEQ},
    {"subu", R(35, t0, t2, t1), {{t0, 1}, {t2, 2}}, {{t1, 0xFFFFFFFF}}, 0, SEQ},
    {"and", R(36, t0, t2, t1), {{t0, 0xF0F0}, {t2, 0xFF00}}, {{t1, 0xF000}}, 0, SEQ},
    {"or", R(37, t0, t2, t1), {{t0, 0xF0F0}, {t2, 0xFF00}}, {{t1, 0xFFF0}}, 0, SEQ},
    {"xor", R(38, t0, t2, t1), {{t0, 0xF0F0}, {t2, 0xFF00}}, {{t1, 0x0FF0}}, 0, SEQ},
    {"nor", R(39, t0, t2, t1), {{t0, 0xF0F0}, {t2, 0xFF00}}, {{t1, 0xFFFF000F}}, 0, SEQ},
    {"slt_signed", R(42, t0, t2, t1), {{t0, 0xFFFFFFFF}, {t2, 1}}, {{t1, 1}}, 0, SEQ},
    {"sltu_unsigned", R(43, t0, t2, t1), {{t0, 0xFFFFFFFF}, {t2, 1}}, {{t1, 0}}, 0, SEQ},
    {"write_to_r0", R(33, t0, t2, zero), {{t0, 5}, {t2, 6}}, {{zero, 0}}, 0, SEQ},
    // Multiply and divide.
    {"mult_signed", R(24, t0, t2, 0), {{t0, 0xFFFFFFFE}, {t2, 3}}, {{HI, 0xFFFFFFFF}, {LO, 0xFFFFFFFA}}, 0, SEQ},
    {"multu", R(25, t0, t2, 0), {{t0, 0xFFFFFFFF}, {t2, 0xFFFFFFFF}}, {{HI, 0xFFFFFFFE}, {LO, 1}}, 0, SEQ},
    {"div", R(26, t0, t2, 0), {{t0, uint32_t(-7)}, {t2, 2}}, {{LO, uint32_t(-3)}, {HI, uint32_t(-1)}}, 0, SEQ},
    {"div_by_zero_positive", R(26, t0, t2, 0), {{t0, 5}, {t2, 0}}, {{LO, 0xFFFFFFFF}, {HI, 5}}, 0, SEQ},
    {"div_by_zero_negative", R(26, t0, t2, 0), {{t0, uint32_t(-5)}, {t2, 0}}, {{LO, 1}, {HI, uint32_t(-5)}}, 0, SEQ},
    {"div_min_by_minus_one", R(26, t0, t2, 0), {{t0, 0x80000000}, {t2, 0xFFFFFFFF}}, {{LO, 0x80000000}, {HI, 0}}, 0, SEQ},
    {"divu", R(27, t0, t2, 0), {{t0, 0xFFFFFFFF}, {t2, 0x10}}, {{LO, 0x0FFFFFFF}, {HI, 0xF}}, 0, SEQ},
    {"divu_by_zero", R(27, t0, t2, 0), {{t0, 7}, {t2, 0}}, {{LO, 0xFFFFFFFF}, {HI, 7}}, 0, SEQ},
    {"mfhi", R(16, 0, 0, t1), {{HI, 0x1234}}, {{t1, 0x1234}}, 0, SEQ},
    {"mflo", R(18, 0, 0, t1), {{LO, 0x5678}}, {{t1, 0x5678}}, 0, SEQ},
    {"mthi", R(17, t0, 0, 0), {{t0, 0x9ABC}}, {{HI, 0x9ABC}}, 0, SEQ},
    {"mtlo", R(19, t0, 0, 0), {{t0, 0xDEF0}}, {{LO, 0xDEF0}}, 0, SEQ},
    {"special_1_changes_nothing", R(1, t0, t2, t1), {{t0, 1}, {t2, 2}, {t1, 3}}, {{t1, 3}}, 0, SEQ},
    {"special_40_changes_nothing", R(40, t0, t2, t1), {{t0, 1}, {t2, 2}, {t1, 3}}, {{t1, 3}}, 0, SEQ},
    // Branches and jumps (the delay slot is a NOP).
    {"beq_taken", I(4, t0, t2, 4), {{t0, 3}, {t2, 3}}, {}, 1, TARGET},
    {"beq_not_taken", I(4, t0, t2, 4), {{t0, 3}, {t2, 4}}, {}, 1, FALL},
    {"bne_taken", I(5, t0, t2, 4), {{t0, 3}, {t2, 4}}, {}, 1, TARGET},
    {"bne_not_taken", I(5, t0, t2, 4), {{t0, 3}, {t2, 3}}, {}, 1, FALL},
    {"blez_zero", I(6, t0, 0, 4), {{t0, 0}}, {}, 1, TARGET},
    {"blez_positive", I(6, t0, 0, 4), {{t0, 1}}, {}, 1, FALL},
    {"bgtz_positive", I(7, t0, 0, 4), {{t0, 1}}, {}, 1, TARGET},
    {"bgtz_negative", I(7, t0, 0, 4), {{t0, 0x80000000}}, {}, 1, FALL},
    {"bltz_negative", I(1, t0, 0, 4), {{t0, 0xFFFFFFFF}}, {}, 1, TARGET},
    {"bgez_zero", I(1, t0, 1, 4), {{t0, 0}}, {}, 1, TARGET},
    {"bltzal_not_taken_links", I(1, t0, 16, 4), {{t0, 1}}, {{ra, PC + 8}}, 1, FALL},
    {"bgezal_taken_links", I(1, t0, 17, 4), {{t0, 1}}, {{ra, PC + 8}}, 1, TARGET},
    {"backward_branch", I(4, 0, 0, 0xFFFF), {}, {}, 1, PC},
    {"j", J(2, 0x80120000), {}, {}, 1, 0x80120000},
    {"jal", J(3, 0x80120000), {}, {{ra, PC + 8}}, 1, 0x80120000},
    {"jr", R(8, t0, 0, 0), {{t0, 0x80130000}}, {}, 1, 0x80130000},
    {"jalr_ra", R(9, t0, 0, ra), {{t0, 0x80130000}}, {{ra, PC + 8}}, 1, 0x80130000},
    {"jalr_other_rd", R(9, t0, 0, t1), {{t0, 0x80130000}}, {{t1, PC + 8}}, 1, 0x80130000},
    // Immediates: ADDI has no overflow exception; SLTIU compares the sign-extended value.
    {"addi_overflow", I(8, t0, t1, 1), {{t0, 0x7FFFFFFF}}, {{t1, 0x80000000}}, 0, SEQ},
    {"addiu_negative", I(9, t0, t1, 0xFFFF), {{t0, 0}}, {{t1, 0xFFFFFFFF}}, 0, SEQ},
    {"slti", I(10, t0, t1, 0xFFFF), {{t0, 0xFFFFFFFE}}, {{t1, 1}}, 0, SEQ},
    {"sltiu_sign_extended", I(11, t0, t1, 0xFFFF), {{t0, 0x7FFFFFFF}}, {{t1, 1}}, 0, SEQ},
    {"andi_zero_extended", I(12, t0, t1, 0x8001), {{t0, 0xFFFFFFFF}}, {{t1, 0x8001}}, 0, SEQ},
    {"ori_zero_extended", I(13, t0, t1, 0x8000), {{t0, 0x00010000}}, {{t1, 0x00018000}}, 0, SEQ},
    {"xori", I(14, t0, t1, 0xFFFF), {{t0, 0x0000F0F0}}, {{t1, 0x00000F0F}}, 0, SEQ},
    {"lui", I(15, 0, t1, 0x8001), {}, {{t1, 0x80010000}}, 0, SEQ},
    // Loads.
    {"lb_sign", I(32, t0, t1, 3), {{t0, DATA}}, {{t1, 0xFFFFFF80}}, 0, SEQ, {{DATA, 0x80000000}}},
    {"lbu", I(36, t0, t1, 3), {{t0, DATA}}, {{t1, 0x80}}, 0, SEQ, {{DATA, 0x80000000}}},
    {"lh_sign", I(33, t0, t1, 2), {{t0, DATA}}, {{t1, 0xFFFF8001}}, 0, SEQ, {{DATA, 0x80010000}}},
    {"lhu", I(37, t0, t1, 2), {{t0, DATA}}, {{t1, 0x8001}}, 0, SEQ, {{DATA, 0x80010000}}},
    {"lw_negative_offset", I(35, t0, t1, 0xFFFC), {{t0, DATA + 4}}, {{t1, W}}, 0, SEQ, {{DATA, W}}},
    {"lwl_0", I(34, t0, t1, 0), {{t0, DATA}, {t1, OLD}}, {{t1, 0x11BBCCDD}}, 0, SEQ, {{DATA, W}}},
    {"lwl_1", I(34, t0, t1, 1), {{t0, DATA}, {t1, OLD}}, {{t1, 0x2211CCDD}}, 0, SEQ, {{DATA, W}}},
    {"lwl_2", I(34, t0, t1, 2), {{t0, DATA}, {t1, OLD}}, {{t1, 0x332211DD}}, 0, SEQ, {{DATA, W}}},
    {"lwl_3", I(34, t0, t1, 3), {{t0, DATA}, {t1, OLD}}, {{t1, W}}, 0, SEQ, {{DATA, W}}},
    {"lwr_0", I(38, t0, t1, 0), {{t0, DATA}, {t1, OLD}}, {{t1, W}}, 0, SEQ, {{DATA, W}}},
    {"lwr_1", I(38, t0, t1, 1), {{t0, DATA}, {t1, OLD}}, {{t1, 0xAA443322}}, 0, SEQ, {{DATA, W}}},
    {"lwr_2", I(38, t0, t1, 2), {{t0, DATA}, {t1, OLD}}, {{t1, 0xAABB4433}}, 0, SEQ, {{DATA, W}}},
    {"lwr_3", I(38, t0, t1, 3), {{t0, DATA}, {t1, OLD}}, {{t1, 0xAABBCC44}}, 0, SEQ, {{DATA, W}}},
    // Stores.
    {"sb", I(40, t0, t1, 1), {{t0, DATA}, {t1, 0x1234ABCD}}, {}, 0, SEQ, {{DATA, W}}, {{DATA, 0x4433CD11}}},
    {"sh", I(41, t0, t1, 2), {{t0, DATA}, {t1, 0x1234ABCD}}, {}, 0, SEQ, {{DATA, W}}, {{DATA, 0xABCD2211}}},
    {"sw", I(43, t0, t1, 0), {{t0, DATA}, {t1, OLD}}, {}, 0, SEQ, {{DATA, W}}, {{DATA, OLD}}},
    {"swl_0", I(42, t0, t1, 0), {{t0, DATA}, {t1, OLD}}, {}, 0, SEQ, {{DATA, W}}, {{DATA, 0x443322AA}}},
    {"swl_1", I(42, t0, t1, 1), {{t0, DATA}, {t1, OLD}}, {}, 0, SEQ, {{DATA, W}}, {{DATA, 0x4433AABB}}},
    {"swl_2", I(42, t0, t1, 2), {{t0, DATA}, {t1, OLD}}, {}, 0, SEQ, {{DATA, W}}, {{DATA, 0x44AABBCC}}},
    {"swl_3", I(42, t0, t1, 3), {{t0, DATA}, {t1, OLD}}, {}, 0, SEQ, {{DATA, W}}, {{DATA, OLD}}},
    {"swr_0", I(46, t0, t1, 0), {{t0, DATA}, {t1, OLD}}, {}, 0, SEQ, {{DATA, W}}, {{DATA, OLD}}},
    {"swr_1", I(46, t0, t1, 1), {{t0, DATA}, {t1, OLD}}, {}, 0, SEQ, {{DATA, W}}, {{DATA, 0xBBCCDD11}}},
    {"swr_2", I(46, t0, t1, 2), {{t0, DATA}, {t1, OLD}}, {}, 0, SEQ, {{DATA, W}}, {{DATA, 0xCCDD2211}}},
    {"swr_3", I(46, t0, t1, 3), {{t0, DATA}, {t1, OLD}}, {}, 0, SEQ, {{DATA, W}}, {{DATA, 0xDD332211}}},
    // COP0 moves (SR = 12, Cause = 13).
    {"mtc0_then_state", COP(0, 4, t0, 12), {{t0, 0x00400000}}, {}, 0, SEQ},
    {"mfc0", COP(0, 0, t1, 14), {}, {{t1, 0}}, 0, SEQ},
};

// The row name becomes the suffix of the test name, so it must be unique within the suite and
// consist of letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<OpCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryOpcode, InterpOpTest, ::testing::ValuesIn(k_cases), case_name);

// ---- Refused encodings -------------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    uint32_t insn;
    // Compared as text with the abort record, so rewording a reason in the interpreter means
    // changing the rows here too.
    const char* reason;
};
class InterpRefusedTest : public MachineTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refused word must end the step, leave a record that names the instruction itself, raise the
// abort count by exactly one and leave the register it names untouched.
TEST_P(InterpRefusedTest, SetsTheAbortWithItsReason) {
    const RefusedCase& k = GetParam();
    ctx.gpr[t0] = 0x1234;
    // The count is not assumed to start at zero; the check below compares it with this baseline.
    uint64_t aborts = interp_abort_count();
    uint32_t next = 0;
    EXPECT_EQ(interp_step(&ctx, PC, k.insn, &next), 1);
    // Stops here on failure, because the record read next would describe no abort of this step.
    ASSERT_TRUE(interp_abort_pending());
    InterpAbort ab;
    interp_abort_get(&ab);
    EXPECT_STREQ(ab.reason, k.reason);
    EXPECT_EQ(ab.pc, PC);
    EXPECT_EQ(ab.insn, k.insn);
    EXPECT_EQ(interp_abort_count(), aborts + 1);
    // The cop1 and cop3 rows encode a move into t0, so this would catch a register write made
    // before the refusal.
    EXPECT_EQ(ctx.gpr[t0], 0x1234u);
}

// The reason tells at which decoding level a word was turned down: opcode 1 with rt = 2 is
// recognized as REGIMM and fails on rt, while opcode 39 already fails as a primary opcode. Unknown
// SPECIAL functions are not in this table, because they execute without effect, as special_1 and
// special_40 show.
const RefusedCase k_refused[] = {
    {"regimm_rt_2", I(1, t0, 2, 4), "REGIMM rt"},
    {"cop0_rs_8", COP(0, 8, 0, 0), "COP0 op"},
    {"cop0_tlbr", COP(0, 16, 0, 0, 1), "COP0 op"},
    {"cop2_rs_8", COP(2, 8, 0, 0), "COP2 op"},
    {"cop1", COP(1, 0, t0, 0), "primary opcode"},
    {"cop3", COP(3, 0, t0, 0), "primary opcode"},
    {"opcode_39", I(39, t0, t1, 0), "primary opcode"},
    {"lwc0", I(48, t0, t1, 0), "primary opcode"},
    {"swc3", I(59, t0, t1, 0), "primary opcode"},
};
INSTANTIATE_TEST_SUITE_P(Refused, InterpRefusedTest, ::testing::ValuesIn(k_refused),
                         [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// ---- Delay slots -----------------------------------------------------------------------------------

using InterpTest = MachineTest;

// The outer branch has already fixed its target when the slot is refused, so both facts are
// visible afterwards: the abort names the slot at PC + 4, and ctx.pc holds the branch target
// instead of the jump's 0x80140000.
TEST_F(InterpTest, BranchInADelaySlotIsRefusedAndTheFirstBranchStillSetsItsTarget) {
    // BEQ of r0 with itself is taken unconditionally, so no register setup is needed.
    program(PC, {I(4, 0, 0, 4), J(2, 0x80140000)});
    uint32_t next;
    EXPECT_EQ(step(PC, &next), 1);
    ASSERT_TRUE(interp_abort_pending());
    InterpAbort ab;
    interp_abort_get(&ab);
    EXPECT_STREQ(ab.reason, "control-transfer in delay slot");
    EXPECT_EQ(ab.pc, PC + 4);
    EXPECT_EQ(ctx.pc, TARGET);
}

// Each slot instruction changes the register that its branch reads. Evaluating too late would give
// visibly different results: 2 == 1 is false, so the BEQ would end at FALL, and the JR would land
// on 0x80130008.
TEST_F(InterpTest, DelaySlotRunsAfterTheConditionAndTheLinkAreComputed) {
    // beq t0, t1 with "addiu t0, t0, 1" in the slot: the condition used the old t0.
    program(PC, {I(4, t0, t1, 4), I(9, t0, t0, 1)});
    ctx.gpr[t0] = 1;
    ctx.gpr[t1] = 1;
    uint32_t next;
    EXPECT_EQ(step(PC, &next), 1);
    EXPECT_EQ(ctx.pc, TARGET);
    EXPECT_EQ(ctx.gpr[t0], 2u);
    // jr t0 with "addiu t0, t0, 8" in the slot jumps to the old t0.
    program(PC, {R(8, t0, 0, 0), I(9, t0, t0, 8)});
    ctx.gpr[t0] = 0x80130000;
    EXPECT_EQ(step(PC, &next), 1);
    EXPECT_EQ(ctx.pc, 0x80130000u);
    EXPECT_EQ(ctx.gpr[t0], 0x80130008u);
}

// ---- Exceptions ---------------------------------------------------------------------------------------

struct ExcCase {
    const char* name;
    uint32_t insn;
    uint32_t address;  // t0 + offset that faults
    // Exception code as it stands in Cause from bit 2 up: 4 for a faulting load or jump target, 5
    // for a store.
    uint32_t code;
    // SR bit 22, which selects the vector in ROM at 0xBFC00180 instead of the one in RAM at
    // 0x80000080.
    bool bev;
};
class InterpExceptionTest : public MachineTest, public ::testing::WithParamInterface<ExcCase> {};

// An address error is a normal result and not an abort: the step returns 1 with ctx.pc at the
// vector, and COP0 describes the fault.
TEST_P(InterpExceptionTest, AddressErrorEntersTheVector) {
    const ExcCase& k = GetParam();
    ctx.gpr[t0] = DATA;
    ctx.gpr[t1] = 0x5555;
    // Only the jump rows read t2; it gives them a target that is not word-aligned.
    ctx.gpr[t2] = DATA + 2;
    ctx.cop0[k_cop0_sr] = 0x0000000D | (k.bev ? (1u << 22) : 0);  // IEc, KUc clear... bits 0, 2, 3 set
    // Starts with BD, both software bits and a different exception code set, so the check below
    // proves that the first and last are replaced while bits 8 and 9 survive.
    ctx.cop0[k_cop0_cause] = 0x80000300 | (9u << 2);
    put32(DATA, W);
    uint32_t next;
    EXPECT_EQ(interp_step(&ctx, PC, k.insn, &next), 1);
    EXPECT_FALSE(interp_abort_pending());
    EXPECT_EQ(ctx.pc, k.bev ? 0xBFC00180u : 0x80000080u);
    // For the jump rows too EPC names the jump itself, while the misaligned target appears in
    // cop0[8].
    EXPECT_EQ(ctx.cop0[k_cop0_epc], PC);
    EXPECT_EQ(ctx.cop0[8], k.address);
    EXPECT_EQ(ctx.cop0[k_cop0_cause], 0x00000300u | (k.code << 2));  // BD clear, software bits kept
    // Entry pushes the mode stack by two bits: 0xD is 001101, which becomes 110100. The two low
    // bits end up clear, so the handler starts in kernel mode with interrupts off.
    EXPECT_EQ(ctx.cop0[k_cop0_sr] & 0x3F, 0x34u);                    // (0xD & 0xF) << 2
    EXPECT_EQ(ctx.gpr[t1], 0x5555u);                                 // the load did not happen
    EXPECT_EQ(get32(DATA), W);                                       // nor the store
}

// t0 holds DATA, which is word-aligned, so the immediate alone decides the fault: offset 2 breaks
// the word rule of LW, while the halfword rows need an odd offset. Both vectors are covered for
// loads, stores and jumps.
const ExcCase k_exceptions[] = {
    {"lw_bit1", I(35, t0, t1, 2), DATA + 2, 4, false},
    {"lw_bit1_bev", I(35, t0, t1, 2), DATA + 2, 4, true},
    {"lh_odd", I(33, t0, t1, 1), DATA + 1, 4, false},
    {"lhu_odd_bev", I(37, t0, t1, 3), DATA + 3, 4, true},
    {"sw_odd", I(43, t0, t1, 1), DATA + 1, 5, false},
    {"sh_odd_bev", I(41, t0, t1, 1), DATA + 1, 5, true},
    {"jr_misaligned", R(8, t2, 0, 0), DATA + 2, 4, false},
    {"jalr_misaligned_bev", R(9, t2, 0, ra), DATA + 2, 4, true},
};
INSTANTIATE_TEST_SUITE_P(AddressErrors, InterpExceptionTest, ::testing::ValuesIn(k_exceptions),
                         [](const ::testing::TestParamInfo<ExcCase>& i) { return std::string(i.param.name); });

// A fault in the slot must be restartable from the branch, so EPC holds PC and not PC + 4, and BD
// (bit 31 of Cause) is set. The branch had already been taken, yet the exception vector has to
// replace its target.
TEST_F(InterpTest, ExceptionInADelaySlotKeepsTheVectorAndNamesTheBranch) {
    // beq taken, with a misaligned lw in its slot.
    program(PC, {I(4, 0, 0, 4), I(35, t0, t1, 2)});
    ctx.gpr[t0] = DATA;
    for (bool bev : {false, true}) {
        ctx.cop0[k_cop0_sr] = bev ? (1u << 22) : 0;
        // Cleared each time round, so that the expected 0x80000010 comes from this exception and
        // not from the previous pass.
        ctx.cop0[k_cop0_cause] = 0;
        uint32_t next;
        EXPECT_EQ(step(PC, &next), 1);
        EXPECT_EQ(ctx.pc, bev ? 0xBFC00180u : 0x80000080u);
        EXPECT_EQ(ctx.cop0[k_cop0_epc], PC);
        EXPECT_EQ(ctx.cop0[k_cop0_cause], 0x80000000u | (4u << 2));
        EXPECT_EQ(ctx.cop0[8], DATA + 2);
    }
    // JAL's slot: the vector wins over the call.
    program(PC, {J(3, 0x80020000), I(43, t0, t1, 1)});
    ctx.cop0[k_cop0_sr] = 0;
    uint32_t next;
    EXPECT_EQ(step(PC, &next), 1);
    // The store at DATA + 1 faults before the call is made, so neither the callee nor the return
    // address may decide where execution goes.
    EXPECT_EQ(ctx.pc, 0x80000080u);
    EXPECT_EQ(ctx.cop0[k_cop0_cause], 0x80000000u | (5u << 2));
    // An instruction outside a delay slot afterwards has BD clear again.
    EXPECT_EQ(interp_step(&ctx, PC, I(35, t0, t1, 1), &next), 1);
    EXPECT_EQ(ctx.cop0[k_cop0_cause] & 0x80000000u, 0u);
    EXPECT_EQ(ctx.cop0[k_cop0_epc], PC);
}

// ---- Load delay -------------------------------------------------------------------------------------------

TEST_F(InterpTest, KernelLoadIsSeenOneInstructionLate) {
    // The delay depends on the address of the executing code: low RAM has it, whereas the game
    // code at PC does not.
    const uint32_t K = 0x00001000;  // kernel code
    program(K, {I(35, t2, t0, 0), R(33, t0, 0, t1), R(33, t0, 0, a0)});
    put32(DATA, 0xCAFE);
    ctx.gpr[t2] = DATA;
    ctx.gpr[t0] = 7;
    uint32_t next;
    EXPECT_EQ(step(K, &next), 0);
    EXPECT_EQ(ctx.gpr[t0], 7u);  // not yet
    EXPECT_TRUE(load_delay_pending());
    EXPECT_EQ(step(K + 4, &next), 0);
    EXPECT_EQ(ctx.gpr[t1], 7u);  // the delay slot sees the old value
    EXPECT_EQ(step(K + 8, &next), 0);
    EXPECT_EQ(ctx.gpr[a0], 0xCAFEu);
    EXPECT_EQ(ctx.gpr[t0], 0xCAFEu);
}

// The same LW runs from a ROM address and from game code; only the first may leave t0 unchanged
// after its step.
TEST_F(InterpTest, RomCodeLoadIsDelayedGameCodeLoadIsNot) {
    put32(DATA, 0xBEEF);
    ctx.gpr[t2] = DATA;
    uint32_t next;
    interp_step(&ctx, 0xBFC01000, I(35, t2, t0, 0), &next);
    EXPECT_EQ(ctx.gpr[t0], 0u);
    // Commits the pending value by hand, in place of the next instruction that would otherwise do
    // it.
    load_delay_apply(ctx.gpr);
    EXPECT_EQ(ctx.gpr[t0], 0xBEEFu);
    // Without this, the value left by the first load would satisfy the next check even if the
    // second load did nothing.
    ctx.gpr[t0] = 0;
    interp_step(&ctx, PC, I(35, t2, t0, 0), &next);
    EXPECT_EQ(ctx.gpr[t0], 0xBEEFu);
    EXPECT_FALSE(load_delay_pending());
}

// An unaligned load pair must work although the first half is still pending: LWL has to merge with
// the value in flight and not with the old register.
TEST_F(InterpTest, KernelLwlMergesIntoTheLoadedValue) {
    const uint32_t K = 0x00002000;
    put32(DATA, 0x11223344);
    put32(DATA + 4, W);
    ctx.gpr[t2] = DATA;
    ctx.gpr[t0] = OLD;
    uint32_t next;
    interp_step(&ctx, K, I(35, t2, t0, 0), &next);       // lw t0, 0(t2)
    interp_step(&ctx, K + 4, I(34, t2, t0, 5), &next);   // lwl t0, 5(t2)
    load_delay_apply(ctx.gpr);
    // Address DATA + 5 is byte 1 of W, so LWL supplies 0x2211 for the upper half and the pending
    // word keeps 0x3344 below it: 0x22113344. Merging with the old register would give 0x2211CCDD.
    EXPECT_EQ(ctx.gpr[t0], (W << 16) | (0x11223344u & 0xFFFF));
}

// Takes a pending load out into a record, drops it, puts it back and checks that it still arrives
// in t0.
TEST_F(InterpTest, LoadDelaySaveRestoreAndReset) {
    put32(DATA, 0x77);
    ctx.gpr[t2] = DATA;
    uint32_t next;
    interp_step(&ctx, 0x1000, I(35, t2, t0, 0), &next);
    LoadDelayRecord rec;
    load_delay_save(&rec);
    EXPECT_EQ(rec.reg, t0);
    EXPECT_EQ(rec.value, 0x77u);
    EXPECT_EQ(rec.pending, 1u);
    load_delay_reset();
    EXPECT_FALSE(load_delay_pending());
    load_delay_restore(&rec);
    // Null is accepted by both calls and leaves the restored load in place, since the apply below
    // still delivers 0x77.
    load_delay_restore(nullptr);
    load_delay_save(nullptr);
    load_delay_apply(ctx.gpr);
    EXPECT_EQ(ctx.gpr[t0], 0x77u);
}

// ---- COP0 and interrupts -------------------------------------------------------------------------------

TEST_F(InterpTest, MtcCauseWritesOnlyTheSoftwareBitsAndRfePopsTheStack) {
    // All five exception code bits are set. Writing all ones may add only bits 8 and 9, so 0x7C
    // becomes 0x37C.
    ctx.cop0[k_cop0_cause] = 0x0000007C;
    ctx.gpr[t0] = 0xFFFFFFFF;
    uint32_t next;
    interp_step(&ctx, PC, COP(0, 4, t0, 13), &next);
    EXPECT_EQ(ctx.cop0[k_cop0_cause], 0x0000037Cu);
    ctx.cop0[k_cop0_sr] = 0x0000003C;  // KUo IEo KUp IEp set, current clear
    // RFE copies bits 2 to 5 down into bits 0 to 3: 111100 becomes 111111.
    EXPECT_EQ(interp_step(&ctx, PC, COP(0, 16, 0, 0, 0x10), &next), 0);
    EXPECT_EQ(ctx.cop0[k_cop0_sr], 0x0000003Fu);  // bits 4 and 5 stay
    EXPECT_FALSE(irq_rfe_armed());  // outside a handler run RFE ends nothing
}

// MTC0 to SR that enables a pending software interrupt takes it before the next instruction:
// the handler (interpreted, in RAM) runs nested; returning to EPC goes on after the MTC0,
// returning elsewhere moves the flow there.
TEST_F(InterpTest, MtcSrEnablingAPendingSoftwareInterruptTakesItAtOnce) {
    struct {
        const char* name;
        // Delivery needs both the mask bit for software interrupt 0 (0x100) and the current enable
        // bit (0x001); 0x100 alone leaves the request pending.
        uint32_t sr;              // value written
        uint32_t handler_return;  // 0: back to EPC
        int result;
        uint32_t pc_field;
        uint32_t handler_runs;
    } cases[] = {
        {"resumes_after_the_write", 0x101, 0, 0, 0x1234, 1},
        {"moves_the_flow", 0x101, 0x80150000, 1, 0x80150000, 1},
        {"interrupts_disabled", 0x100, 0, 0, 0x1234, 0},
    };
    for (auto& c : cases) {
        timing_add_cycles(0x1000);  // past the cooldown of the previous delivery
        install_irq_handler(c.handler_return);
        ctx.cop0[k_cop0_sr] = 0;
        ctx.cop0[k_cop0_cause] = 0x100;  // software interrupt 0 pending
        ctx.gpr[t0] = c.sr;
        // Arbitrary marker: it must survive a handler that returns to EPC and be replaced only
        // when the flow moves.
        ctx.pc = 0x1234;
        uint64_t runs = irq_handler_runs();
        uint32_t next = 0;
        EXPECT_EQ(interp_step(&ctx, PC, COP(0, 4, t0, 12), &next), c.result) << c.name;
        EXPECT_EQ(ctx.pc, c.pc_field) << c.name;
        // next is filled in even when the result is 1, although the address to follow is then the
        // one in ctx.pc.
        EXPECT_EQ(next, PC + 4) << c.name;
        EXPECT_EQ(irq_handler_runs() - runs, c.handler_runs) << c.name;
        // The count kept in guest memory is compared without a baseline, so it has to start from
        // zero for each case.
        EXPECT_EQ(get32(k_irq_count), c.handler_runs) << c.name;
        if (c.handler_runs == 0) continue;
        // The newest record is the last one, so its index is the total less one.
        const IrqContextRecord* rec = irq_context_at(irq_context_total() - 1);
        ASSERT_NE(rec, nullptr);
        // The interrupt is taken after the write has completed, so returning to EPC does not
        // execute the MTC0 again.
        EXPECT_EQ(rec->epc, PC + 4) << c.name;
        EXPECT_EQ(ctx.cop0[k_cop0_cause] & 0x300, 0u) << c.name;  // the handler cleared it
    }
}

// From game code the moved value is visible at once, yet the context still notes t1 as the latest
// load target, with no credit left.
TEST_F(InterpTest, MfcMakesItsTargetThePendingLoadRegister) {
    ctx.cop0[k_cop0_sr] = 0x1234;
    uint32_t next;
    interp_step(&ctx, PC, COP(0, 0, t1, 12), &next);
    EXPECT_EQ(ctx.gpr[t1], 0x1234u);
    EXPECT_EQ(ctx.pending_load_reg, t1);
    EXPECT_EQ(ctx.pending_credit, 0u);
}

// SYSCALL (function 12) with a4-style argument 1 or 2 in register 4 completes within the step and
// goes on; BREAK (function 13) ends in a halt.
TEST_F(InterpTest, SyscallAndBreakReachTheirRuntimeEntries) {
    uint32_t next;
    ctx.pc = 0x42;
    ctx.gpr[4] = 1;  // EnterCriticalSection is handled natively: go on
    // Current interrupt enable plus mask bit 10. Entering must clear the enable and report 1 in
    // register 2, because interrupts were on; leaving must set both bits again.
    ctx.cop0[k_cop0_sr] = 0x401;
    EXPECT_EQ(interp_step(&ctx, PC, 0x0000000C, &next), 0);
    EXPECT_EQ(next, PC + 4);
    EXPECT_EQ(ctx.pc, 0x42u);  // the PC field is put back
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(ctx.cop0[k_cop0_sr] & 1, 0u);
    ctx.gpr[4] = 2;  // ExitCriticalSection as well
    EXPECT_EQ(interp_step(&ctx, PC, 0x0000000C, &next), 0);
    EXPECT_EQ(ctx.cop0[k_cop0_sr] & 0x401, 0x401u);
    EXPECT_EQ(ctx.pc, 0x42u);
    // BREAK halts through the trap with its 20-bit code.
    EXPECT_TRUE(runs_into_halt([&] { interp_step(&ctx, PC, (0x12345u << 6) | 13, &next); }));
    EXPECT_EQ(g_halt_text, "BREAK @ PC=0x80110000, code=0x12345");
}

// ---- COP2 -------------------------------------------------------------------------------------------------

TEST_F(InterpTest, Cop2MovesLoadsAndStoresReachTheGte) {
    uint32_t next;
    ctx.gpr[t0] = 0x00050003;
    interp_step(&ctx, PC, COP(2, 4, t0, 0), &next);  // mtc2 t0, VXY0
    interp_step(&ctx, PC, COP(2, 0, t1, 0), &next);  // mfc2 t1, VXY0
    EXPECT_EQ(ctx.gpr[t1], 0x00050003u);
    ctx.gpr[t0] = 0x1000;
    interp_step(&ctx, PC, COP(2, 6, t0, 0), &next);  // ctc2 t0, RT11RT12
    interp_step(&ctx, PC, COP(2, 2, t2, 0), &next);  // cfc2 t2
    EXPECT_EQ(ctx.gpr[t2], 0x1000u);
    put32(DATA, 0x00200010);
    ctx.gpr[a0] = DATA;
    interp_step(&ctx, PC, I(50, a0, 12, 0), &next);  // lwc2 SXY0, 0(a0)
    EXPECT_EQ(gte_read_data(&ctx, 12), 0x00200010u);
    // Stores to the following word, so that the check cannot be satisfied by the word the load
    // came from.
    interp_step(&ctx, PC, I(58, a0, 12, 4), &next);  // swc2 SXY0, 4(a0)
    EXPECT_EQ(get32(DATA + 4), 0x00200010u);
    // NCLIP of a clockwise triangle gives a non-zero MAC0.
    gte_write_data(&ctx, 12, 0x00000000);
    // Each word packs x in the low half and y in the high half, so the corners are (0, 0), (16, 0)
    // and (0, 16), and the cross product is 16 * 16 = 256.
    gte_write_data(&ctx, 13, 0x00000010);
    gte_write_data(&ctx, 14, 0x00100000);
    interp_step(&ctx, PC, 0x4A000000 | 0x1400006, &next);
    EXPECT_NE(ctx.gte_data[24], 0u);
}

// ---- Bookkeeping ------------------------------------------------------------------------------------------

TEST_F(InterpTest, ExecutedBitmapsMarkWordsAndPages) {
    uint32_t next;
    interp_step(&ctx, 0x80012344, k_nop, &next);
    EXPECT_TRUE(interp_word_executed(0x12344));
    EXPECT_FALSE(interp_word_executed(0x12340));
    EXPECT_TRUE(interp_page_executed(0x12000));
    EXPECT_FALSE(interp_page_executed(0x13000));
    // At 9 MB the offset lies beyond main RAM and must answer false.
    EXPECT_FALSE(interp_word_executed(0x900000));
}

// Plausible is not the same as executable: LWC0 (48) passes here but is refused by interp_step,
// whereas SPECIAL 1 fails here and yet steps without effect.
TEST_F(InterpTest, PlausibleInstructionTable) {
    struct {
        uint32_t word;
        bool plausible;
    } cases[] = {
        {0x00000000, true},  {R(1, 0, 0, 0), false}, {R(5, 0, 0, 0), false}, {R(12, 0, 0, 0), true},
        {R(43, 0, 0, 0), true}, {R(44, 0, 0, 0), false}, {I(1, 0, 2, 0), false}, {I(1, 0, 17, 0), true},
        {I(16, 0, 0, 0), true}, {I(17, 0, 0, 0), false}, {I(39, 0, 0, 0), false}, {I(46, 0, 0, 0), true},
        {I(48, 0, 0, 0), true}, {I(58, 0, 0, 0), true}, {I(59, 0, 0, 0), false}, {0xFFFFFFFF, false},
    };
    for (auto& c : cases) EXPECT_EQ(interp_is_plausible_insn(c.word), c.plausible) << std::hex << c.word;
}

TEST_F(InterpTest, IssueStepChargesOneCycleAndLoadsChargeTheirOwn) {
    uint32_t next;
    g_timing.batch_depth = 1;  // keep the charges in the batch
    uint64_t before = timing_now();
    interp_step(&ctx, PC, R(33, t0, t1, t2), &next);
    EXPECT_EQ(timing_now(), before + 1);
    put32(DATA, 1);
    ctx.gpr[t0] = DATA;
    // Taken again after the setup, so that only the load is measured: 1 cycle for the step plus 7
    // for the access makes 8.
    before = timing_now();
    interp_step(&ctx, PC, I(35, t0, t1, 0), &next);  // step + 7 with no load retired
    EXPECT_EQ(timing_now(), before + 8);
    g_timing.batch_depth = 0;
}

// ---- Sites ----------------------------------------------------------------------------------------------

uint32_t g_site_pc;
// The rule callbacks are plain function pointers without a user argument, so the test passes them
// the current site through these globals.
uint32_t g_site_kinds;
// Zero means that no rule applies at this address.
uint32_t sites_at(uint32_t pc) { return pc == g_site_pc ? g_site_kinds : 0; }
// Gives each kind a recognizable answer: a constant for angles, a true condition for BLTZ, the
// loaded value plus one for clip edges, and the operand sum for the rest.
uint32_t site_value(CpuContext*, uint32_t kind, uint32_t, uint32_t, uint32_t a, uint32_t b) {
    if (kind == k_site_angle) return 0x4000;
    if (kind == k_site_bltz) return 1;
    if (kind == k_site_clip_edge) return a + 1;
    return a + b;
}
int32_t margin() { return 3; }
uint32_t bias() { return 10; }
// Positional initializer: the order must follow the fields of InterpSiteRules. The callbacks after
// the first four stay null.
const InterpSiteRules k_rules = {sites_at, site_value, margin, bias, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST_F(InterpTest, WidescreenSitesApplyOnlyAtTheirPc) {
    interp_set_site_rules(&k_rules);
    g_site_pc = PC;
    uint32_t next;
    g_site_kinds = k_site_angle;
    interp_step(&ctx, PC, I(9, 0, t1, 5), &next);
    EXPECT_EQ(ctx.gpr[t1], 0x4000u);
    // Same instruction and same kind, but two words away from the site, so the plain ADDIU result
    // of 5 must appear.
    interp_step(&ctx, PC + 8, I(9, 0, t1, 5), &next);
    EXPECT_EQ(ctx.gpr[t1], 5u);
    g_site_kinds = k_site_bias;
    interp_step(&ctx, PC, I(9, 0, t1, 5), &next);
    // The immediate 5 plus the bias of 10.
    EXPECT_EQ(ctx.gpr[t1], 15u);
    g_site_kinds = k_site_negsub;
    ctx.gpr[t0] = 4;
    interp_step(&ctx, PC, R(35, 0, t0, t1), &next);
    // The negation of 4 is lowered further by the margin of 3, giving -7.
    EXPECT_EQ(ctx.gpr[t1], uint32_t(-4 - 3));
    // A branch-keep site turns a taken branch into a fall-through while the margin is positive.
    g_site_kinds = k_site_branch_keep;
    program(PC, {I(4, 0, 0, 4), k_nop});
    step(PC, &next);
    EXPECT_EQ(ctx.pc, FALL);
    g_site_kinds = k_site_bltz;
    // 5 is not negative, so an ordinary BLTZ would fall through; the rule's answer of 1 is what
    // makes it jump.
    ctx.gpr[t0] = 5;
    program(PC, {I(1, t0, 0, 4), k_nop});
    step(PC, &next);
    EXPECT_EQ(ctx.pc, TARGET);
    g_site_kinds = k_site_clip_edge;
    put32(DATA, 100);
    ctx.gpr[t0] = DATA;
    interp_step(&ctx, PC, I(35, t0, t1, 0), &next);
    EXPECT_EQ(ctx.gpr[t1], 101u);
    // The site globals still name PC here, so getting 100 back shows that removing the rules is
    // enough to restore the plain load.
    interp_set_site_rules(nullptr);
    interp_step(&ctx, PC, I(35, t0, t1, 0), &next);
    EXPECT_EQ(ctx.gpr[t1], 100u);
}

// ---- Calls ------------------------------------------------------------------------------------------------

TEST_F(InterpTest, CallToCodeThatNeedNotBeInterpretedRunsNestedAndContinuesAfterIt) {
    program(PC, {J(3, 0x80020000), k_nop});
    ctx.pc = 0x777;
    uint32_t next = 0;
    EXPECT_EQ(step(PC, &next), 0);  // the callee ran and returned to PC + 8
    EXPECT_EQ(g_test_bios.calls, 1u);
    EXPECT_EQ(g_test_bios.last_target, 0x80020000u);
    EXPECT_EQ(g_test_bios.last_return, PC + 8);
    EXPECT_EQ(next, PC + 8);
    // A callee that returns normally leaves no trace in the PC field.
    EXPECT_EQ(ctx.pc, 0x777u);
    // A callee that leaves a PC behind ends the step there.
    g_test_bios.result_pc = 0x80050000;
    EXPECT_EQ(step(PC, &next), 1);
    EXPECT_EQ(ctx.pc, 0x80050000u);
}

// Imitates a callee that leaves with a stack pointer different from the caller's.
void move_sp(CpuContext* c) { c->gpr[sp] += 16; }

TEST_F(InterpTest, TranslatedCalleeThatReturnsElsewhereStartsAnUnwind) {
    program(PC, {J(3, 0x80020000), k_nop});
    // Provides a translated function at the call target, so the JAL runs run_entry from the test
    // image.
    test_game_install(0x80010000, 0x80098000, {0x80020000});
    ctx.gpr[sp] = 0x801FFF00;
    uint32_t next = 0;
    EXPECT_EQ(step(PC, &next), 0);  // r31 and sp match: interpretation continues after the call
    EXPECT_EQ(g_test_game.runs, 1u);
    EXPECT_EQ(next, PC + 8);
    EXPECT_EQ(guest_unwind_pending, 0u);
    g_test_game.action = move_sp;  // the callee leaves with another sp
    // r31 is still PC + 8, so only the changed sp tells this return from the normal one above.
    EXPECT_EQ(step(PC, &next), 1);
    EXPECT_EQ(guest_unwind_pending, 1u);
    EXPECT_EQ(ctx.pc, PC + 8);  // the PC field is r31
    // The flag is global and would otherwise still announce an unwind after this test.
    guest_unwind_pending = 0;
}

}  // namespace
