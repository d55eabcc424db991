// Thunk decoding: a tiny constant-propagating walk over the thunk's instructions.
#include "tools/recompiler/rc_input_thunks.h"

#include <cstdio>
#include <fstream>

#include "core/decode.h"
#include "tools/recompiler/rc_discover.h"
#include "tools/recompiler/rc_input.h"

namespace {

// Each address in the thunks file becomes an RcThunk by walking its instructions and tracking
// which registers hold known constants, up to the jump. decode_thunk locates the code, feeds what
// precedes the jump to step, then takes the target and a function number from the same Consts.
// rc_read_thunks runs this per address, throws or warns on a failure, and swaps the function
// marker for a word of the BIOS image.
constexpr int k_max_thunk_insns = 8;

// Registers with known constant values while walking a thunk.
struct Consts {
    uint32_t value[32] = {};
    // Bit r says value[r] is valid; r0 starts known as zero, so ADDIU or ORI from r0 yields a
    // constant.
    uint32_t known = 1;  // r0
    bool has(uint32_t r) const { return (known >> r) & 1; }
    void set(uint32_t r, uint32_t v)
    {
        if (r == 0) return;
        value[r] = v;
        known |= 1u << r;
    }
};

// Applies one instruction to the constants; returns false when it is none of the forms a thunk
// may hold (it then also forgets what the instruction writes).
bool step(Consts& c, const DecodedInsn& d)
{
    switch (d.op) {
    case k_op_lui: c.set(d.rt, d.uimm << 16); return true;
    case k_op_addiu:
    case k_op_addi:
        if (!c.has(d.rs)) break;
        // The immediate is sign-extended and the sum wraps: LUI 0x8001 then ADDIU -4 gives
        // 0x8000FFFC. ORI below zero-extends instead.
        c.set(d.rt, c.value[d.rs] + d.imm);
        return true;
    case k_op_ori:
        if (!c.has(d.rs)) break;
        c.set(d.rt, c.value[d.rs] | d.uimm);
        return true;
    case k_op_special_other: return true;  // nop forms
    case k_op_sll:
        if (d.word == 0) return true;  // nop
        break;
    default: break;
    }
    // Matters for the delay slot, where the walk goes on after a false: a stale constant must not
    // pass for the function number.
    c.known &= ~d.writes;
    return false;
}

// The thunk at address, or false with the reason.
bool decode_thunk(const RcProgram& prog, const RcOptions& opt, uint32_t address, RcThunk* out, std::string* why)
{
    uint32_t run = 0, key = 0;
    // A misaligned address fails like one in no region. The walk starts at run, which is measured
    // against the region's run_base.
    const RcRegion* r = (address & 3) ? nullptr : rc_locate(prog, opt.layout, address, k_rc_game, &run, &key);
    if (!r) {
        *why = "is not in the BIOS image or the game";
        return false;
    }
    Consts c;
    for (int i = 0; i < k_max_thunk_insns; i++) {
        uint32_t pc = run + uint32_t(i) * 4;
        if (pc - r->run_base + 4 > r->size) break;
        DecodedInsn d;
        decode_insn(rc_word(r, pc), &d);
        if (d.op != k_op_j && d.op != k_op_jr) {
            if (!step(c, d)) {
                *why = "holds " + std::string(decode_op_name(d.op)) + " at " + rc_hex(pc) + " before its jump";
                return false;
            }
            continue;
        }
        if (d.op == k_op_jr && !c.has(d.rs)) {
            *why = "jumps through a register that holds no constant";
            return false;
        }
        uint32_t target = d.op == k_op_j ? decode_static_target(&d, pc) : c.value[d.rs];
        // The slot is applied after the target is taken, since JR reads its register before the
        // slot runs. The slot may still load the function number. A slot past the region's end is
        // skipped and the target stands.
        if (pc + 4 - r->run_base + 4 <= r->size) {
            DecodedInsn slot;
            decode_insn(rc_word(r, pc + 4), &slot);
            step(c, slot);
        }
        out->address = address;
        out->target = target;
        out->function = 0;
        out->vector_index = -1;
        for (const RcVector& v : opt.vectors) {
            // Masking lets a jump through any segment match the vector's physical address. Without
            // a constant in the index register the thunk stays a plain jump, with index -1.
            if ((target & k_rc_phys) != v.address || !c.has(uint32_t(v.index_reg))) continue;
            out->vector_index = int(c.value[v.index_reg] & 0xFFFF);
            // The 1 is only a marker that the number lies inside the table.
            if (c.value[v.index_reg] < v.count) out->function = 1;  // read by the caller from the image
        }
        return true;
    }
    *why = "does not jump within " + std::to_string(k_max_thunk_insns) + " instructions";
    return false;
}

// Little-endian read; phys must be a physical ROM address whose four bytes all lie in bios.
uint32_t rom_word(const std::vector<uint8_t>& bios, uint32_t phys)
{
    size_t o = phys - k_rc_rom_phys;
    return uint32_t(bios[o]) | uint32_t(bios[o + 1]) << 8 | uint32_t(bios[o + 2]) << 16 | uint32_t(bios[o + 3]) << 24;
}

} // namespace

std::vector<RcThunk> rc_read_thunks(const RcProgram& prog, const RcOptions& opt, const std::vector<uint8_t>& bios,
                                    std::vector<std::string>* warnings)
{
    std::vector<RcThunk> out;
    if (opt.bios_thunks.empty()) return out;
    // An unreadable file throws even when not strict; only addresses that fail to decode can
    // become warnings.
    if (!std::ifstream(opt.bios_thunks).good()) throw RcError("cannot read the thunks file " + opt.bios_thunks);
    for (uint32_t a : rc_read_seeds_file(opt.bios_thunks)) {
        RcThunk t;
        std::string why;
        if (!decode_thunk(prog, opt, a, &t, &why)) {
            std::string msg = "bios_thunks " + rc_hex(a) + " (" + opt.bios_thunks + ") " + why;
            if (opt.strict) throw RcError(msg);
            warnings->push_back(msg);
            continue;
        }
        if (t.function) {
            // Entries are four bytes each, so function number 0x33 reads the word 0xCC bytes into
            // the table.
            for (const RcVector& v : opt.vectors)
                if ((t.target & k_rc_phys) == v.address) t.function = rom_word(bios, v.table_rom + uint32_t(t.vector_index) * 4);
        }
        out.push_back(t);
    }
    return out;
}
