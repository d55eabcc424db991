// R3000A instruction decoder: fields, operation, flags and the registers read and written.
#include "core/decode.h"

#include <cstring>

// Turns a 32-bit instruction word into an operation and a record of its fields, flags and register
// masks. decode_op picks the operation from the primary opcode, asking special_op or a second
// field where one opcode covers several operations. decode_insn cuts out the fields, calls
// decode_op and fills in the rest from the operation; decode_static_target then works on that
// finished record. Nothing is kept between calls. The name table is indexed by the DecodeOp value,
// so its order must follow the enum: a swapped pair compiles and prints wrong names.
static const char* const k_op_names[k_op_count] = {
    "sll", "srl", "sra", "sllv", "srlv", "srav",
    "jr", "jalr", "syscall", "break",
    "mfhi", "mthi", "mflo", "mtlo",
    "mult", "multu", "div", "divu",
    "add", "addu", "sub", "subu",
    "and", "or", "xor", "nor", "slt", "sltu",
    "special?",
    "bltz", "bgez", "bltzal", "bgezal",
    "regimm?",
    "j", "jal", "beq", "bne", "blez", "bgtz",
    "addi", "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui",
    "mfc0", "cfc0", "mtc0", "ctc0", "rfe", "cop0?",
    "mfc2", "cfc2", "mtc2", "ctc2", "cop2", "cop2?",
    "lb", "lh", "lwl", "lw", "lbu", "lhu", "lwr",
    "sb", "sh", "swl", "sw", "swr",
    "lwc2", "swc2",
    "unknown",
};

// Gaps such as 1 or 5 fall to k_op_special_other. The all-zero word lands on case 0 and decodes as
// sll with register 0 as destination, which writes nothing.
static DecodeOp special_op(uint32_t funct) {
    switch (funct) {
    case 0: return k_op_sll;
    case 2: return k_op_srl;
    case 3: return k_op_sra;
    case 4: return k_op_sllv;
    case 6: return k_op_srlv;
    case 7: return k_op_srav;
    case 8: return k_op_jr;
    case 9: return k_op_jalr;
    case 12: return k_op_syscall;
    case 13: return k_op_break;
    case 16: return k_op_mfhi;
    case 17: return k_op_mthi;
    case 18: return k_op_mflo;
    case 19: return k_op_mtlo;
    case 24: return k_op_mult;
    case 25: return k_op_multu;
    case 26: return k_op_div;
    case 27: return k_op_divu;
    case 32: return k_op_add;
    case 33: return k_op_addu;
    case 34: return k_op_sub;
    case 35: return k_op_subu;
    case 36: return k_op_and;
    case 37: return k_op_or;
    case 38: return k_op_xor;
    case 39: return k_op_nor;
    case 42: return k_op_slt;
    case 43: return k_op_sltu;
    default: return k_op_special_other;
    }
}

DecodeOp decode_op(uint32_t word) {
    uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    switch (word >> 26) {
    case 0: return special_op(word & 0x3F);
    case 1:
        // Under opcode 1, rt selects the branch instead of naming a register. The match is exact:
        // rt = 2 is k_op_regimm_other, which decode_insn marks as refused.
        switch (rt) {
        case 0: return k_op_bltz;
        case 1: return k_op_bgez;
        case 16: return k_op_bltzal;
        case 17: return k_op_bgezal;
        default: return k_op_regimm_other;
        }
    case 2: return k_op_j;
    case 3: return k_op_jal;
    case 4: return k_op_beq;
    case 5: return k_op_bne;
    case 6: return k_op_blez;
    case 7: return k_op_bgtz;
    case 8: return k_op_addi;
    case 9: return k_op_addiu;
    case 10: return k_op_slti;
    case 11: return k_op_sltiu;
    case 12: return k_op_andi;
    case 13: return k_op_ori;
    case 14: return k_op_xori;
    case 15: return k_op_lui;
    case 16:
        switch (rs) {
        case 0: return k_op_mfc0;
        case 2: return k_op_cfc0;
        case 4: return k_op_mtc0;
        case 6: return k_op_ctc0;
        // 0x42000010 has primary 16, rs 16 and low bits 0x10, so it is rfe. Bits 6-20 are not
        // looked at.
        case 16: return (word & 0x3F) == 0x10 ? k_op_rfe : k_op_cop0_other;
        default: return k_op_cop0_other;
        }
    case 18:
        // With the top bit of rs set, the lower bits belong to a coprocessor command, so this test
        // covers rs 16-31 before the exact register-move values: 0x4A180001 has rs 16 and is a
        // command.
        if (rs >= 16) return k_op_cop2_cmd;
        switch (rs) {
        case 0: return k_op_mfc2;
        case 2: return k_op_cfc2;
        case 4: return k_op_mtc2;
        case 6: return k_op_ctc2;
        default: return k_op_cop2_other;
        }
    case 32: return k_op_lb;
    case 33: return k_op_lh;
    case 34: return k_op_lwl;
    case 35: return k_op_lw;
    case 36: return k_op_lbu;
    case 37: return k_op_lhu;
    case 38: return k_op_lwr;
    case 40: return k_op_sb;
    case 41: return k_op_sh;
    case 42: return k_op_swl;
    case 43: return k_op_sw;
    case 46: return k_op_swr;
    case 50: return k_op_lwc2;
    case 58: return k_op_swc2;
    default: return k_op_unknown;
    }
}

// Register 0 gives an empty mask: it always reads as zero and ignores writes, so it can never
// create a dependency. r must stay below 32 for the shift to be defined.
static uint32_t bit(uint32_t r) { return r == 0 ? 0 : 1u << r; }

void decode_insn(uint32_t word, DecodedInsn* d) {
    // The cases below set only what applies to them and rely on this clear for the rest, which
    // also lets a caller reuse a record.
    std::memset(d, 0, sizeof *d);
    d->word = word;
    d->primary = uint8_t(word >> 26);
    d->rs = uint8_t((word >> 21) & 31);
    d->rt = uint8_t((word >> 16) & 31);
    d->rd = uint8_t((word >> 11) & 31);
    d->sa = uint8_t((word >> 6) & 31);
    d->funct = uint8_t(word & 0x3F);
    d->uimm = word & 0xFFFF;
    // The int16_t cast must come first, as it does the sign extension: 0xFFFC becomes 0xFFFFFFFC,
    // or -4.
    d->imm = uint32_t(int32_t(int16_t(word & 0xFFFF)));
    d->target = word & 0x3FFFFFF;
    d->op = decode_op(word);
    // From here on rs, rt and rd are one-bit masks, while d->rs and the others stay register
    // numbers.
    uint32_t rs = bit(d->rs), rt = bit(d->rt), rd = bit(d->rd);
    switch (d->op) {
    case k_op_sll: case k_op_srl: case k_op_sra:
        d->reads = rt; d->writes = rd; break;
    case k_op_sllv: case k_op_srlv: case k_op_srav:
    case k_op_add: case k_op_addu: case k_op_sub: case k_op_subu:
    case k_op_and: case k_op_or: case k_op_xor: case k_op_nor: case k_op_slt: case k_op_sltu:
        d->reads = rs | rt; d->writes = rd; break;
    case k_op_jr:
        d->flags = k_dec_jump | k_dec_register_target; d->reads = rs; break;
    case k_op_jalr:
        d->flags = k_dec_jump | k_dec_register_target | k_dec_link; d->reads = rs; d->writes = rd; break;
    case k_op_syscall: case k_op_break:
        d->flags = k_dec_exception; break;
    case k_op_mfhi: case k_op_mflo:
        // HI and LO have no bit in reads or writes. Only k_dec_hilo shows that an mflo depends on
        // an earlier mult.
        d->flags = k_dec_hilo; d->writes = rd; break;
    case k_op_mthi: case k_op_mtlo:
        d->flags = k_dec_hilo; d->reads = rs; break;
    case k_op_mult: case k_op_multu: case k_op_div: case k_op_divu:
        d->flags = k_dec_hilo; d->reads = rs | rt; break;
    case k_op_special_other: break;
    case k_op_bltz: case k_op_bgez:
        d->flags = k_dec_branch; d->reads = rs; break;
    case k_op_bltzal: case k_op_bgezal:
        // Register 31 is in the mask whether or not the branch would be taken, since decoding
        // knows no register values.
        d->flags = k_dec_branch | k_dec_link; d->reads = rs; d->writes = bit(31); break;
    case k_op_regimm_other: d->flags = k_dec_refused; break;
    case k_op_j: d->flags = k_dec_jump; break;
    case k_op_jal: d->flags = k_dec_jump | k_dec_link; d->writes = bit(31); break;
    case k_op_beq: case k_op_bne:
        d->flags = k_dec_branch; d->reads = rs | rt; break;
    case k_op_blez: case k_op_bgtz:
        d->flags = k_dec_branch; d->reads = rs; break;
    case k_op_addi: case k_op_addiu: case k_op_slti: case k_op_sltiu:
    case k_op_andi: case k_op_ori: case k_op_xori:
        d->reads = rs; d->writes = rt; break;
    case k_op_lui: d->writes = rt; break;
    case k_op_mfc0: case k_op_cfc0: d->flags = k_dec_cop0; d->writes = rt; break;
    case k_op_mtc0: case k_op_ctc0: d->flags = k_dec_cop0; d->reads = rt; break;
    case k_op_rfe: d->flags = k_dec_cop0; break;
    case k_op_cop0_other: d->flags = k_dec_cop0 | k_dec_refused; break;
    // Only rt is a general register in these moves; rd names the coprocessor's register and so
    // stays out of the masks.
    case k_op_mfc2: case k_op_cfc2: d->flags = k_dec_cop2; d->writes = rt; break;
    case k_op_mtc2: case k_op_ctc2: d->flags = k_dec_cop2; d->reads = rt; break;
    case k_op_cop2_cmd: d->flags = k_dec_cop2; break;
    case k_op_cop2_other: d->flags = k_dec_cop2 | k_dec_refused; break;
    case k_op_lb: case k_op_lbu:
        d->flags = k_dec_load; d->reads = rs; d->writes = rt; d->access_size = 1; break;
    case k_op_lh: case k_op_lhu:
        d->flags = k_dec_load; d->reads = rs; d->writes = rt; d->access_size = 2; break;
    case k_op_lw:
        d->flags = k_dec_load; d->reads = rs; d->writes = rt; d->access_size = 4; break;
    case k_op_lwl: case k_op_lwr:  // merges into the old value of rt
        d->flags = k_dec_load; d->reads = rs | rt; d->writes = rt; d->access_size = 4; break;
    case k_op_sb: d->flags = k_dec_store; d->reads = rs | rt; d->access_size = 1; break;
    case k_op_sh: d->flags = k_dec_store; d->reads = rs | rt; d->access_size = 2; break;
    // swl and swr move one to four bytes depending on the address, so 4 is their upper limit.
    case k_op_sw: case k_op_swl: case k_op_swr:
        d->flags = k_dec_store; d->reads = rs | rt; d->access_size = 4; break;
    // Here rt names a GTE register, so unlike lw there is no general register written, and swc2
    // below reads only the base rs.
    case k_op_lwc2: d->flags = k_dec_load | k_dec_cop2; d->reads = rs; d->access_size = 4; break;
    case k_op_swc2: d->flags = k_dec_store | k_dec_cop2; d->reads = rs; d->access_size = 4; break;
    case k_op_unknown: d->flags = k_dec_refused; break;
    case k_op_count: break;
    }
}

// The bounds check keeps k_op_count and larger values from indexing past the table.
const char* decode_op_name(DecodeOp op) { return op < k_op_count ? k_op_names[op] : "unknown"; }

uint32_t decode_static_target(const DecodedInsn* d, uint32_t pc) {
    // The region comes from the delay slot's address, not the jump's: at pc 0x8FFFFFFC it is
    // 0x90000000. With pc 0x80010000 and field 0x4100 the result is 0x80010400.
    if (d->op == k_op_j || d->op == k_op_jal) return ((pc + 4) & 0xF0000000) | (d->target << 2);
    // Unsigned wrap-around makes backward branches work: imm 0xFFFFFFFF shifts to 0xFFFFFFFC, so a
    // branch at 0x80010008 gives 0x8001000C - 4, its own address.
    if (d->flags & k_dec_branch) return pc + 4 + (d->imm << 2);
    return 0;
}
