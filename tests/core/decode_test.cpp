// The instruction decoder: operation, fields, flags and register sets.
#include <gtest/gtest.h>

#include "core/decode.h"

namespace {

// Each row gives an instruction word and what decoding it must yield. The register sets are bit
// masks in which bit n stands for general register n, so t0 (register 8) is 1u << 8.
struct DecodeCase {
    uint32_t word;
    DecodeOp op;
    uint32_t flags;
    uint32_t reads;
    uint32_t writes;
};

TEST(Decode, OperationsFlagsAndRegisters) {
    // The masks cover general registers only: mult reports HI/LO through a flag and lwc2 shows no
    // write. lwl reads its own destination, t1, because it merges memory bytes into the old value.
    const DecodeCase cases[] = {
        {0x00000000, k_op_sll, 0, 0, 0},                                           // nop writes r0: nothing
        {0x01095021, k_op_addu, 0, (1u << 8) | (1u << 9), 1u << 10},              // addu t2, t0, t1
        {0x03E00008, k_op_jr, k_dec_jump | k_dec_register_target, 1u << 31, 0},   // jr ra
        {0x0100F809, k_op_jalr, k_dec_jump | k_dec_register_target | k_dec_link, 1u << 8, 1u << 31},
        {0x0C004010, k_op_jal, k_dec_jump | k_dec_link, 0, 1u << 31},
        {0x1109FFFF, k_op_beq, k_dec_branch, (1u << 8) | (1u << 9), 0},
        {0x05100004, k_op_bltzal, k_dec_branch | k_dec_link, 1u << 8, 1u << 31},
        {0x05020004, k_op_regimm_other, k_dec_refused, 0, 0},
        {0x8D090004, k_op_lw, k_dec_load, 1u << 8, 1u << 9},
        {0x89090004, k_op_lwl, k_dec_load, (1u << 8) | (1u << 9), 1u << 9},
        {0xAD090004, k_op_sw, k_dec_store, (1u << 8) | (1u << 9), 0},
        {0x40086000, k_op_mfc0, k_dec_cop0, 0, 1u << 8},
        {0x42000010, k_op_rfe, k_dec_cop0, 0, 0},
        {0x48880000, k_op_mtc2, k_dec_cop2, 1u << 8, 0},
        {0x4A180001, k_op_cop2_cmd, k_dec_cop2, 0, 0},
        {0xC9090000, k_op_lwc2, k_dec_load | k_dec_cop2, 1u << 8, 0},
        {0x0000000C, k_op_syscall, k_dec_exception, 0, 0},
        {0x00000018 | (8u << 21) | (9u << 16), k_op_mult, k_dec_hilo, (1u << 8) | (1u << 9), 0},
        {0x44000000, k_op_unknown, k_dec_refused, 0, 0},
        {0x00000001, k_op_special_other, 0, 0, 0},
    };
    for (const DecodeCase& c : cases) {
        DecodedInsn d;
        decode_insn(c.word, &d);
        EXPECT_EQ(d.op, c.op) << std::hex << c.word << " " << decode_op_name(d.op);
        // The op-only decoder must agree with the full one for the same word.
        EXPECT_EQ(d.op, decode_op(c.word));
        EXPECT_EQ(d.flags, c.flags) << std::hex << c.word;
        EXPECT_EQ(d.reads, c.reads) << std::hex << c.word;
        EXPECT_EQ(d.writes, c.writes) << std::hex << c.word;
        // A REGIMM word with an unlisted rt field, such as 0x05020004 (rt = 2), must still count
        // as a control transfer, although its expected flags hold only k_dec_refused.
        EXPECT_EQ(decode_is_control_transfer(c.word), (d.flags & k_dec_control) != 0 || d.op == k_op_regimm_other)
            << std::hex << c.word;
    }
}

TEST(Decode, FieldsAndStaticTargets) {
    DecodedInsn d;
    decode_insn(0x2508FFFC, &d);  // addiu t0, t0, -4
    // The same 16 bits, 0xFFFC, are checked sign-extended as -4 and zero-extended.
    EXPECT_EQ(d.imm, 0xFFFFFFFCu);
    EXPECT_EQ(d.uimm, 0xFFFCu);
    // The offset counts words from the delay slot: 0x80010000 + 4 - 4 gives the branch's own
    // address.
    decode_insn(0x1109FFFF, &d);  // beq t0, t1, -1 (to itself)
    EXPECT_EQ(decode_static_target(&d, 0x80010000), 0x80010000u);
    // The index 0x4010 shifted left by two is 0x10040; the slot at 0x90000000 supplies the top
    // four bits.
    decode_insn(0x0C004010, &d);
    EXPECT_EQ(decode_static_target(&d, 0x8FFFFFFC), 0x90010040u);  // the region of the slot
    // A load has no static target, which is reported as 0.
    decode_insn(0x8D090004, &d);
    EXPECT_EQ(decode_static_target(&d, 0x80010000), 0u);
    EXPECT_EQ(d.access_size, 4u);
    EXPECT_STREQ(decode_op_name(k_op_swc2), "swc2");
    EXPECT_STREQ(decode_op_name(k_op_count), "unknown");
}

}  // namespace
