// R3000A instruction decoder: one plain record per instruction word, shared by the
// interpreter, the translator and the diagnostics. Decoding has no side effects and no
// state; every 32-bit word decodes (unknown encodings get an "unknown" operation).
#pragma once

#include <cstdint>

enum DecodeOp : uint8_t {
    k_op_sll, k_op_srl, k_op_sra, k_op_sllv, k_op_srlv, k_op_srav,
    k_op_jr, k_op_jalr, k_op_syscall, k_op_break,
    k_op_mfhi, k_op_mthi, k_op_mflo, k_op_mtlo,
    k_op_mult, k_op_multu, k_op_div, k_op_divu,
    k_op_add, k_op_addu, k_op_sub, k_op_subu,
    k_op_and, k_op_or, k_op_xor, k_op_nor, k_op_slt, k_op_sltu,
    k_op_special_other,  // a SPECIAL function that changes nothing
    k_op_bltz, k_op_bgez, k_op_bltzal, k_op_bgezal,
    k_op_regimm_other,   // REGIMM with an rt that is no branch
    k_op_j, k_op_jal, k_op_beq, k_op_bne, k_op_blez, k_op_bgtz,
    k_op_addi, k_op_addiu, k_op_slti, k_op_sltiu, k_op_andi, k_op_ori, k_op_xori, k_op_lui,
    k_op_mfc0, k_op_cfc0, k_op_mtc0, k_op_ctc0, k_op_rfe, k_op_cop0_other,
    k_op_mfc2, k_op_cfc2, k_op_mtc2, k_op_ctc2, k_op_cop2_cmd, k_op_cop2_other,
    k_op_lb, k_op_lh, k_op_lwl, k_op_lw, k_op_lbu, k_op_lhu, k_op_lwr,
    k_op_sb, k_op_sh, k_op_swl, k_op_sw, k_op_swr,
    k_op_lwc2, k_op_swc2,
    k_op_unknown,        // any other primary opcode (COP1, COP3, LWC0/1/3, SWC0/1/3, 39 ...)
    k_op_count
};

// Flags of a decoded instruction.
enum : uint32_t {
    k_dec_branch = 1u << 0,       // conditional branch (BEQ, BNE, BLEZ, BGTZ, REGIMM branches)
    k_dec_jump = 1u << 1,         // J, JAL, JR, JALR
    k_dec_link = 1u << 2,         // writes a return address (JAL, JALR, BLTZAL, BGEZAL)
    k_dec_load = 1u << 3,         // reads guest memory into a GPR or the GTE
    k_dec_store = 1u << 4,        // writes guest memory
    k_dec_cop0 = 1u << 5,
    k_dec_cop2 = 1u << 6,
    k_dec_register_target = 1u << 7,  // JR, JALR: the target comes from rs
    k_dec_exception = 1u << 8,    // SYSCALL, BREAK
    k_dec_refused = 1u << 9,      // the interpreter refuses it (unknown encodings)
    k_dec_hilo = 1u << 10,        // reads or writes HI/LO
    k_dec_control = k_dec_branch | k_dec_jump,  // has a delay slot
};

struct DecodedInsn {
    uint32_t word;
    DecodeOp op;
    uint8_t rs, rt, rd, sa;
    uint8_t funct;       // bits 0-5
    uint8_t primary;     // bits 26-31
    uint32_t flags;
    uint32_t imm;        // sign-extended 16-bit immediate
    uint32_t uimm;       // zero-extended 16-bit immediate
    uint32_t target;     // 26-bit jump field
    uint32_t reads;      // GPRs read, one bit per register (bit 0 never set)
    uint32_t writes;     // GPRs written, one bit per register (bit 0 never set)
    uint8_t access_size; // bytes moved by a load or store (0 otherwise)
};

// Decodes one instruction word.
void decode_insn(uint32_t word, DecodedInsn* out);
// Fast class query: the operation alone.
DecodeOp decode_op(uint32_t word);
// Lower-case mnemonic of an operation ("addiu", "lwc2", "unknown" ...).
const char* decode_op_name(DecodeOp op);
// Destination of a direct branch or jump at pc (J/JAL: region | target << 2; branches:
// pc + 4 + imm << 2). 0 for other instructions.
uint32_t decode_static_target(const DecodedInsn* d, uint32_t pc);

// True for an instruction that has a delay slot (any branch or jump).
inline bool decode_is_control_transfer(uint32_t word) {
    uint32_t p = word >> 26;
    if (p >= 1 && p <= 7) return true;
    return p == 0 && ((word & 0x3F) == 8 || (word & 0x3F) == 9);
}
