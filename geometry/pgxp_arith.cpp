// How precise values travel through guest arithmetic: the ALU hook (register and immediate
// forms, shifts, LUI, HI/LO moves), the multiply/divide hook and the MVMVA report. A result
// keeps a precise half only where the integer operation provably moved it unchanged or by a
// known integer; in CPU mode registers also carry doubles that survive shifts, products and
// quotients.
#include <cmath>
#include <utility>

#include "core/cpu_context.h"
#include "geometry/pgxp_internal.h"

namespace {

// Follows precise values from the inputs to the outputs of each reported CPU instruction and of
// MVMVA. The hooks at the outside read operand shadows from the shared g_pgxp state, let a helper
// chosen by instruction form build the result's shadow, and store it under the integer word it
// describes; a later reader checks that word before believing the shadow. Helpers first make the
// destination plain, so an early return leaves nothing precise behind. CPU-mode doubles run
// alongside: they are worked out from the operands before the destination changes, then replace or
// kill the destination's old double.
enum : uint32_t {
    k_sll = 0, k_srl = 2, k_sra = 3, k_sllv = 4, k_srlv = 6, k_srav = 7,
    k_mfhi = 16, k_mthi = 17, k_mflo = 18, k_mtlo = 19,
    k_mult = 24, k_multu = 25, k_div = 26, k_divu = 27,
    k_add = 32, k_addu = 33, k_sub = 34, k_subu = 35, k_and = 36, k_or = 37, k_xor = 38, k_nor = 39,
};
enum : uint32_t { k_addi = 8, k_addiu = 9, k_andi = 12, k_ori = 13, k_xori = 14, k_lui = 15 };

// Half h (0 low, 1 high) of shadow s is usable for operand value v.
bool usable_half(const PgxpShadow& s, uint32_t v, uint32_t h) {
    if (!pgxp_live(s)) return false;
    if (!(s.flags & (h ? k_pgxp_y : k_pgxp_x))) return false;
    // Only the asked half has to match, so one half outlives a change to the other: a shadow of
    // 0x00120034 still serves the low half of 0x00990034, but not its high half.
    return ((s.value ^ v) >> (16 * h) & 0xFFFF) == 0;
}
int32_t half_precise(const PgxpShadow& s, uint32_t h) { return h ? s.y16 : s.x16; }
uint16_t frac_flag(uint32_t h) { return h ? k_pgxp_y_frac : k_pgxp_x_frac; }

// The operand's precise 16.16 half when usable, else its integer half.
int32_t half_or_integer(const PgxpShadow& s, uint32_t v, uint32_t h, bool* used) {
    if (usable_half(s, v, h)) {
        *used = true;
        return half_precise(s, h);
    }
    *used = false;
    // The fallback is in 16.16 as well, with the half's sign on top: 0x0005FFFE gives 5.0 for the
    // high half and -2.0 for the low half.
    return h ? int32_t(v & 0xFFFF0000u) : int32_t(uint32_t(pgxp_lo16(v)) << 16);
}

// z usable: fully valid, bound to its operand, non-zero depth.
bool has_z(const PgxpShadow* s, uint32_t v) {
    return s && pgxp_live(*s) && (s->flags & (k_pgxp_x | k_pgxp_y | k_pgxp_z)) == (k_pgxp_x | k_pgxp_y | k_pgxp_z) &&
           s->value == v && s->z != 0;
}

// Serves results that are one operand unchanged, such as ADDU or OR with register 0. The whole
// shadow moves, depth included, and this works outside CPU mode too.
void copy_or_plain(PgxpShadow& d, const PgxpShadow& s, uint32_t result) {
    if (pgxp_live(s)) {
        d = s;
        pgxp_rebind_shadow(d, result);
    } else {
        pgxp_plain(d, result);
    }
}

// ADD..SUBU with both operands real registers (CPU mode).
void add_sub(PgxpShadow& d, const PgxpShadow& A, uint32_t a, const PgxpShadow& B, uint32_t b, uint32_t result,
             bool sub) {
    pgxp_plain(d, result);
    if (!g_pgxp.cpu_mode) return;
    const uint32_t al = a & 0xFFFF, bl = b & 0xFFFF;
    // The halves are added separately below, which holds only without a carry or borrow between
    // them. 0x0001FFFF + 2 is 0x00020001, yet the high halves alone would give 1, so such a result
    // stays plain.
    if (sub ? (al < bl) : (al + bl > 0xFFFF)) return;
    if (!(usable_half(A, a, 0) || usable_half(A, a, 1) || usable_half(B, b, 0) || usable_half(B, b, 1))) return;
    bool ax, ay, bx, by;
    const int64_t x1 = half_or_integer(A, a, 0, &ax), x2 = half_or_integer(B, b, 0, &bx);
    const int64_t y1 = half_or_integer(A, a, 1, &ay), y2 = half_or_integer(B, b, 1, &by);
    // The sum is taken in 64 bits and cut to 32, so it wraps as the 16-bit half does: 32767.5 +
    // 1.0 becomes -32767.5, next to an integer half of -32768.
    d.x16 = int32_t(sub ? x1 - x2 : x1 + x2);
    d.y16 = int32_t(sub ? y1 - y2 : y1 + y2);
    d.flags = k_pgxp_x | k_pgxp_y;
    // A fraction flag passes on only from a half whose precise value was used; the integer
    // fallback has no fraction to report.
    if (ax && (A.flags & k_pgxp_x_frac)) d.flags |= k_pgxp_x_frac;
    if (bx && (B.flags & k_pgxp_x_frac)) d.flags |= k_pgxp_x_frac;
    if (ay && (A.flags & k_pgxp_y_frac)) d.flags |= k_pgxp_y_frac;
    if (by && (B.flags & k_pgxp_y_frac)) d.flags |= k_pgxp_y_frac;
    // Depth survives when exactly one operand carries it, as with a vertex plus an offset. With
    // two depths neither is chosen, and a subtraction takes depth only from its left operand.
    if (has_z(&A, a) && !has_z(&B, b)) {
        d.z = A.z;
        d.flags |= k_pgxp_z;
    } else if (!sub && has_z(&B, b) && !has_z(&A, a)) {
        d.z = B.z;
        d.flags |= k_pgxp_z;
    }
}

void add_immediate(PgxpShadow& d, const PgxpShadow& A, uint32_t a, int32_t simm, uint32_t result) {
    pgxp_plain(d, result);
    if (!g_pgxp.cpu_mode || result != a + uint32_t(simm)) return;
    // The immediate counts by its low 16 bits, so a negative one passes only when it is larger in
    // size than the low half: with -5, a low half of 3 gives 3 + 0xFFFB = 0xFFFE and goes on,
    // while a low half of 5 carries and stays plain.
    if ((a & 0xFFFF) + (uint32_t(simm) & 0xFFFF) > 0xFFFF) return;
    if (!pgxp_live(A) || !(usable_half(A, a, 0) || usable_half(A, a, 1))) return;
    bool ux;
    d.x16 = int32_t(int64_t(half_or_integer(A, a, 0, &ux)) + int64_t(simm) * 0x10000);
    d.flags = k_pgxp_x | k_pgxp_y;
    if (ux && (A.flags & k_pgxp_x_frac)) d.flags |= k_pgxp_x_frac;
    if ((a >> 16) == (result >> 16) && (A.flags & k_pgxp_y)) {
        d.y16 = A.y16;
        if (A.flags & k_pgxp_y_frac) d.flags |= k_pgxp_y_frac;
    } else {
        // A negative immediate can lower the high half: 0x00050003 - 5 is 0x0004FFFE. The stored
        // high value no longer fits then, so the integer high half of the result is used.
        d.y16 = int32_t(result & 0xFFFF0000u);
    }
    if ((A.flags & 7) == 7 && A.value == a && A.z != 0) {
        d.z = A.z;
        d.flags |= k_pgxp_z;
    }
}

// A shift by 16 moves one half whole into the other, so its fraction survives and its fraction
// flag changes sides. Any other amount would mix the halves.
void shift16(PgxpShadow& d, const PgxpShadow& T, uint32_t t, bool left, uint32_t result) {
    pgxp_plain(d, result);
    if (!g_pgxp.cpu_mode || !pgxp_live(T)) return;
    if (!left) {
        // The vacated high half is known exactly from the result: 0 after SRL, or the sign fill
        // after SRA, where 0xFFFE0007 becomes 0xFFFFFFFE and the high half reads -1.0.
        d.y16 = int32_t(result & 0xFFFF0000u);
        if ((T.flags & k_pgxp_y) && ((T.value ^ t) >> 16) == 0) {
            d.x16 = T.y16;
            d.flags = k_pgxp_x | k_pgxp_y;
            if (T.flags & k_pgxp_y_frac) d.flags |= k_pgxp_x_frac;
        } else {
            d.flags = k_pgxp_y;
        }
    } else if ((T.flags & k_pgxp_x) && ((T.value ^ t) & 0xFFFF) == 0) {
        d.y16 = T.x16;
        d.x16 = 0;
        d.flags = k_pgxp_x | k_pgxp_y;
        if (T.flags & k_pgxp_x_frac) d.flags |= k_pgxp_y_frac;
    } else {
        d.flags = k_pgxp_x;
    }
}

// Returns false when it fell back to the signed integer, so callers can drop a result in which no
// operand was precise.
bool precise_or_integer(uint32_t r, uint32_t v, double* out) {
    if (pgxp_precise_value(r, v, out)) return true;
    *out = double(int32_t(v));
    return false;
}

// The CPU-mode double of an ALU result; false when none results.
bool alu_double(uint32_t insn, uint32_t result, uint32_t a, uint32_t b, double* out) {
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, funct = insn & 63;
    double p, q;
    if (op == k_addi || op == k_addiu) {
        const int32_t simm = int16_t(insn & 0xFFFF);
        if (rs == 0 || result != a + uint32_t(simm) || !pgxp_precise_value(rs, a, &p)) return false;
        *out = p + simm;
        return true;
    }
    if (op != 0) return false;
    switch (funct) {
    case k_sll: case k_srl: case k_sra: case k_sllv: case k_srlv: case k_srav: {
        // For shifts a holds the rt value and b the shift amount, unlike the add forms, where a
        // belongs to rs and b to rt.
        const uint32_t n = b & 31;
        if (!pgxp_precise_value(rt, a, &p)) return false;
        const bool left = funct == k_sll || funct == k_sllv;
        if (left && result != (a << n)) return false;
        // SRL of a negative word is not a division of its signed value: 0x80000000 >> 1 is
        // 0x40000000, while scaling the double would give -2^30.
        if ((funct == k_srl || funct == k_srlv) && int32_t(a) < 0) return false;
        *out = std::ldexp(p, left ? int(n) : -int(n));
        return true;
    }
    case k_mfhi: case k_mflo: {
        const PgxpDouble& d = g_pgxp.reg_d[funct == k_mfhi ? k_pgxp_hi : k_pgxp_lo];
        if (!pgxp_double_bound(d, result)) return false;
        *out = d.value;
        return true;
    }
    case k_mthi: case k_mtlo:
        return pgxp_precise_value(rs, a, out);
    case k_add: case k_addu: case k_sub: case k_subu: {
        const bool sub = funct >= k_sub;
        if (result != (sub ? a - b : a + b)) return false;
        const bool pa = precise_or_integer(rs, a, &p), pb = precise_or_integer(rt, b, &q);
        if (!pa && !pb) return false;
        *out = sub ? p - q : p + q;
        return true;
    }
    case k_or:
        // OR carries a double only as a register move; a true OR of two registers has no
        // arithmetic meaning for one.
        if (rs == 0) return pgxp_precise_value(rt, b, out);
        if (rt == 0) return pgxp_precise_value(rs, a, out);
        return false;
    default: return false;
    }
}

}  // namespace

// Reads a two-half shadow as a single 32-bit number, which works only when the number lies in the
// low half and the high half is its plain extension.
bool pgxp_shadow_precise32(const PgxpShadow& s, uint32_t v, double* out) {
    if (!pgxp_live(s) || s.value != v || (s.flags & 3) != 3) return false;
    if (!(pgxp_fits_s16(v) || v <= 0xFFFF)) return false;
    // The high half must be exactly the integer one, without a fraction. The low half is stored
    // signed, so for 0x0000C000 a stored -16383.5 gets 65536 added and yields 49152.5; for
    // 0xFFFFC000 it stays -16383.5.
    if (s.y16 != int32_t(v & 0xFFFF0000u)) return false;
    *out = s.x16 / 65536.0 + ((v >= 0x8000 && v <= 0xFFFF) ? 65536.0 : 0.0);
    return true;
}

// The double is preferred over the shadow because it also covers values that do not fit a 16-bit
// half. Numbers 0 to 33 are valid, HI and LO included.
bool pgxp_precise_value(uint32_t r, uint32_t v, double* out) {
    if (r >= 34) return false;
    const PgxpDouble& d = g_pgxp.reg_d[r];
    if (pgxp_double_bound(d, v)) {
        *out = d.value;
        return true;
    }
    return pgxp_shadow_precise32(g_pgxp.reg[r], v, out);
}

void pgxp_combine_logic(PgxpShadow* d, const PgxpShadow* A, uint32_t a, const PgxpShadow* B, uint32_t b,
                        uint32_t r) {
    // The result is built in a local and copied out last, so d may be the same shadow as A or B.
    PgxpShadow out;
    pgxp_plain(out, r);
    // The operand with depth goes first, since the loop takes the first one that fits each half
    // and depth is kept only if both halves come from that operand.
    if (!has_z(A, a) && has_z(B, b)) {
        std::swap(A, B);
        std::swap(a, b);
    }
    const PgxpShadow* ops[2] = {A, B};
    const uint32_t vals[2] = {a, b};
    int source[2] = {-1, -1};
    for (uint32_t h = 0; h < 2; ++h) {
        const uint32_t rh = (r >> (16 * h)) & 0xFFFF;
        for (int k = 0; k < 2; ++k) {
            const PgxpShadow* s = ops[k];
            if (!s || !usable_half(*s, vals[k], h)) continue;
            const uint32_t oh = (vals[k] >> (16 * h)) & 0xFFFF;
            const bool frac = s->flags & frac_flag(h);
            if (!pgxp_half_integer_ok(half_precise(*s, h), int16_t(oh), oh, frac)) continue;
            // A half follows its operand only if the low 11 bits are unchanged; the upper bits may
            // differ and move the value by a whole number. Masking 0x0810 to 0x0010 shifts 2064.25
            // by -2048 to 16.25.
            if (((oh ^ rh) & 0x7FF) != 0) continue;
            const int32_t v = half_precise(*s, h) + int32_t(uint32_t(int32_t(int16_t(rh)) - int32_t(int16_t(oh))) << 16);
            (h ? out.y16 : out.x16) = v;
            out.flags |= uint16_t((h ? k_pgxp_y : k_pgxp_x) | (frac ? frac_flag(h) : 0));
            source[h] = k;
            break;
        }
    }
    // A zero half without a precise source is still known exactly, as when ANDI clears the high
    // half. It does not count as a source, so such a result gets no depth.
    if (source[0] < 0 && (r & 0xFFFF) == 0) {
        out.x16 = 0;
        out.flags |= k_pgxp_x;
    }
    if (source[1] < 0 && r <= 0xFFFF) {
        out.y16 = 0;
        out.flags |= k_pgxp_y;
    }
    if (source[0] >= 0 && source[0] == source[1]) {
        const int k = source[0];
        if (has_z(ops[k], vals[k]) && !has_z(ops[1 - k], vals[1 - k])) {
            out.z = ops[k]->z;
            out.flags |= k_pgxp_z;
        }
    }
    *d = out;
}

void pgxp_on_alu(CpuContext*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    if (!g_pgxp.active) return;
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const uint32_t funct = insn & 63;
    uint32_t dst;
    if (op == 0) dst = funct == k_mthi ? k_pgxp_hi : funct == k_mtlo ? k_pgxp_lo : rd;
    else dst = rt;
    // Register 0 cannot change, so it must not gain a shadow.
    if (dst == 0) return;

    double dv = 0;
    // This must come before the destination is written: in ADDIU r4, r4, 1 the double and shadow
    // read here are the ones replaced below.
    const bool has_double = g_pgxp.cpu_mode && alu_double(insn, result, a, b, &dv);

    // Operands are copied first: the destination, written in place, may be one of them.
    const PgxpShadow S = g_pgxp.reg[rs];
    const PgxpShadow T = g_pgxp.reg[rt];
    PgxpShadow& d = g_pgxp.reg[dst];
    if (op == 0) {
        switch (funct) {
        case k_add: case k_addu: case k_sub: case k_subu: {
            const bool sub = funct >= k_sub;
            // Adding or subtracting register 0 is a move. Register 0 on the left is a move only
            // for addition; in a subtraction it negates, so that goes through add_sub.
            if (rt == 0) copy_or_plain(d, S, result);
            else if (!sub && rs == 0) copy_or_plain(d, T, result);
            else add_sub(d, S, a, T, b, result, sub);
            break;
        }
        case k_or:
            if (rt == 0) { copy_or_plain(d, S, result); break; }
            if (rs == 0) { copy_or_plain(d, T, result); break; }
            pgxp_combine_logic(&d, &S, a, &T, b, result);
            break;
        case k_and: case k_xor: case k_nor:
            // Register 0 is passed as null, which offers no precise half to combine; halves that
            // come out zero are still marked exact.
            pgxp_combine_logic(&d, rs ? &S : nullptr, a, rt ? &T : nullptr, b, result);
            break;
        case k_sll: case k_srl: case k_sra: case k_sllv: case k_srlv: case k_srav:
            // By other amounts the two-half shadow is lost, but in CPU mode the double computed
            // above can still carry the value on.
            if ((b & 31) == 16 && rt != 0) shift16(d, T, a, funct == k_sll || funct == k_sllv, result);
            else pgxp_plain(d, result);
            break;
        case k_mfhi: case k_mflo:
            if (g_pgxp.cpu_mode) copy_or_plain(d, g_pgxp.reg[funct == k_mfhi ? k_pgxp_hi : k_pgxp_lo], result);
            else pgxp_plain(d, result);
            break;
        case k_mthi: case k_mtlo:
            if (g_pgxp.cpu_mode && rs != 0) copy_or_plain(d, S, result);
            else pgxp_plain(d, result);
            break;
        default: pgxp_plain(d, result); break;
        }
    } else {
        switch (op) {
        case k_addi: case k_addiu: {
            const int32_t simm = int16_t(insn & 0xFFFF);
            if (simm == 0) copy_or_plain(d, S, result);
            else add_immediate(d, S, a, simm, result);
            break;
        }
        case k_andi: case k_ori: case k_xori:
            pgxp_combine_logic(&d, rs ? &S : nullptr, a, nullptr, b, result);
            // Covers the LUI and ORI pair that builds a constant: with a zero low half in rs, the
            // result's low half is the immediate itself. LUI 5 then ORI 0x10 gives a high half of
            // 5.0 and a low half of 16.0.
            if (op == k_ori && (a & 0xFFFF) == 0 && !(d.flags & k_pgxp_x)) {
                d.x16 = int32_t((b & 0xFFFF) << 16);
                d.flags |= k_pgxp_x;
            }
            break;
        case k_lui:
            pgxp_plain(d, result);
            d.y16 = int32_t(result & 0xFFFF0000u);
            d.flags = k_pgxp_x | k_pgxp_y;
            break;
        default: pgxp_plain(d, result); break;
        }
    }
    if (!g_pgxp.cpu_mode) return;
    if (has_double) pgxp_double_set(g_pgxp.reg_d[dst], dv, result);
    else pgxp_double_kill(g_pgxp.reg_d[dst]);
}

void pgxp_on_muldiv(CpuContext*, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b) {
    if (!g_pgxp.active) return;
    // Both results are cleared before any exit, so a product or quotient that cannot be followed
    // leaves no old precision in HI or LO. The operands are general registers and are not
    // affected.
    pgxp_plain(g_pgxp.reg[k_pgxp_hi], hi);
    pgxp_plain(g_pgxp.reg[k_pgxp_lo], lo);
    pgxp_double_kill(g_pgxp.reg_d[k_pgxp_hi]);
    pgxp_double_kill(g_pgxp.reg_d[k_pgxp_lo]);
    if (!g_pgxp.cpu_mode) return;
    const uint32_t funct = insn & 63, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const bool is_unsigned = funct == k_multu || funct == k_divu;
    // The integer fallback reads words as signed, which agrees with the unsigned forms only while
    // the top bit is clear.
    if (is_unsigned && (int32_t(a) < 0 || int32_t(b) < 0)) return;
    double f, g;
    const bool pf = precise_or_integer(rs, a, &f), pg = precise_or_integer(rt, b, &g);
    if (!pf && !pg) return;
    if (funct == k_mult || funct == k_multu) {
        const int64_t product = int64_t(int32_t(a)) * int64_t(int32_t(b));
        // LO alone must hold the whole signed product. 0x10000 * 0x10000 leaves LO at 0 while the
        // product is 2^32, so no double is set.
        if (product != int64_t(int32_t(lo))) return;
        pgxp_double_set(g_pgxp.reg_d[k_pgxp_lo], f * g, lo);
    } else if (funct == k_div || funct == k_divu) {
        // Besides a zero divisor, this leaves out 0x80000000 / -1, whose quotient does not fit 32
        // bits. Otherwise the double keeps what the integer drops: 7 / 2 puts 3 in LO and 3.5
        // beside it, while HI, the remainder, gets none.
        if (b == 0 || g == 0.0 || (b == 0xFFFFFFFFu && a == 0x80000000u)) return;
        pgxp_double_set(g_pgxp.reg_d[k_pgxp_lo], f / g, lo);
    }
}

namespace {

// A precise matrix or vector entry from half h of a shadow, else the integer.
bool entry_precise(const PgxpShadow& s, uint32_t h, int16_t integer, double* out) {
    *out = integer;
    if (!pgxp_live(s) || !(s.flags & (h ? k_pgxp_y : k_pgxp_x))) return false;
    const uint32_t bound = (s.value >> (16 * h)) & 0xFFFF;
    if (bound != uint16_t(integer)) return false;
    const int32_t p = half_precise(s, h);
    if (!pgxp_half_integer_ok(p, integer, bound, s.flags & frac_flag(h))) return false;
    *out = p / 65536.0;
    return true;
}

// Here v is the full register word, so a 16-bit IR value must be sign-extended by the caller
// before it can match.
bool data_precise(uint32_t n, uint32_t v, double* out) {
    if (pgxp_double_bound(g_pgxp.data_d[n], v)) {
        *out = g_pgxp.data_d[n].value;
        return true;
    }
    return pgxp_shadow_precise32(g_pgxp.data[n], v, out);
}

bool ctrl_precise(uint32_t n, uint32_t v, double* out) {
    if (pgxp_double_bound(g_pgxp.ctrl_d[n], v)) {
        *out = g_pgxp.ctrl_d[n].value;
        return true;
    }
    return pgxp_shadow_precise32(g_pgxp.ctrl[n], v, out);
}

}  // namespace

void pgxp_after_mvmva(const PgxpMvmvaReport* r) {
    if (!g_pgxp.active || !r) return;
    // With v = 3 the vector was IR1..IR3 before the command: read their precise values
    // before the results replace those shadows.
    double vir[3];
    bool vir_precise[3] = {false, false, false};
    if (r->v == 3)
        for (uint32_t i = 0; i < 3; ++i)
            vir_precise[i] = data_precise(9 + i, uint32_t(int32_t(r->vector[i])), &vir[i]);
    // IR1..IR3 and MAC1..MAC3 become plain first, in every mode, so the returns below cannot leave
    // the previous command's precision on new results.
    for (uint32_t i = 0; i < 3; ++i) {
        pgxp_plain(g_pgxp.data[9 + i], uint32_t(int32_t(r->ir[i])));
        pgxp_plain(g_pgxp.data[25 + i], uint32_t(r->mac[i]));
        pgxp_double_kill(g_pgxp.data_d[9 + i]);
        pgxp_double_kill(g_pgxp.data_d[25 + i]);
    }
    if (!g_pgxp.cpu_mode || r->mx > 2 || r->cv == 2) return;
    bool any = false;
    double m[3][3], v[3], t[3];
    // Each matrix starts eight control registers after the last and packs its nine entries two to
    // a word, low half first: entry 5 (row 1, column 2) is the high half of word start + 2.
    const uint32_t start = r->mx * 8;
    for (uint32_t k = 0; k < 9; ++k)
        any |= entry_precise(g_pgxp.ctrl[start + k / 2], k % 2, r->matrix[k / 3][k % 3], &m[k / 3][k % 3]);
    for (uint32_t i = 0; i < 3; ++i) {
        if (r->v < 3) {
            // A vector takes two data registers: x and y are the halves of the first, and z is the
            // low half of the second.
            const PgxpShadow& s = g_pgxp.data[2 * r->v + (i == 2 ? 1 : 0)];
            any |= entry_precise(s, i == 1 ? 1 : 0, r->vector[i], &v[i]);
        } else {
            v[i] = vir_precise[i] ? vir[i] : r->vector[i];
            any |= vir_precise[i];
        }
    }
    for (uint32_t i = 0; i < 3; ++i) {
        t[i] = double(r->translation[i]);
        if (r->cv <= 1) {
            const uint32_t n = (r->cv == 0 ? 5 : 13) + i;
            // The report holds the translation times 4096, so dividing recovers the register word
            // to match against the shadow; the precise value is then scaled back up. Without a
            // translation, t stays at the reported integer.
            const uint32_t tv = uint32_t(int32_t(r->translation[i] / 4096));
            double p;
            if (ctrl_precise(n, tv, &p)) {
                t[i] = p * 4096.0;
                any = true;
            }
        }
    }
    if (!any) return;
    for (uint32_t i = 0; i < 3; ++i) {
        // These are the two accumulator overflow bits that gte_check_mac44 sets for MAC i + 1:
        // bits 30 and 27 for the first row. An overflowed row keeps its plain result.
        const uint32_t overflow = (1u << (30 - i)) | (1u << (27 - i));
        if (r->flag & overflow) continue;
        int64_t integer = r->translation[i];
        for (uint32_t j = 0; j < 3; ++j) integer += int64_t(r->matrix[i][j]) * r->vector[j];
        // Repeating the integer sum proves that these inputs give the reported MAC. If it differs,
        // for instance because MAC lost high bits, the precise sum would describe another number.
        if ((integer >> r->shift) != int64_t(r->mac[i])) continue;
        double sum = t[i];
        for (uint32_t j = 0; j < 3; ++j) sum += m[i][j] * v[j];
        const double value = sum / (r->shift ? 4096.0 : 1.0);
        pgxp_double_set(g_pgxp.data_d[25 + i], value, uint32_t(r->mac[i]));
        // IR shares the double only when it was not limited: a MAC of 40000 leaves IR at 32767
        // with its saturation bit set, and 40000 would then be wrong for IR.
        if (!(r->flag & (1u << (24 - i))) && int32_t(r->ir[i]) == r->mac[i])
            pgxp_double_set(g_pgxp.data_d[9 + i], value, uint32_t(int32_t(r->ir[i])));
    }
}
