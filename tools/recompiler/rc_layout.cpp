// A bare run of the reset code: registers, main RAM and the ROM; device registers read as
// zero and ignore writes, so polling loops spin until the step budget ends. Every RAM word
// stored from a register that a ROM load filled remembers its ROM source; runs of such words
// whose sources follow each other are the copies.
#include "tools/recompiler/rc_layout.h"

#include <map>

#include "core/decode.h"

namespace {

constexpr uint32_t k_phys = 0x1FFFFFFF;
constexpr uint32_t k_rom_phys = 0x1FC00000;
constexpr uint32_t k_rom_size = 0x80000;
constexpr uint32_t k_ram_size = 0x200000;
constexpr uint64_t k_steps = 4000000;
constexpr uint32_t k_min_copy = 0x100;  // bytes: shorter copies are data, not code
constexpr uint32_t k_no_source = 0xFFFFFFFFu;

struct Machine {
    const std::vector<uint8_t>* rom;
    std::vector<uint8_t> ram = std::vector<uint8_t>(k_ram_size, 0);
    uint32_t r[32] = {};
    uint32_t source[32];  // ROM source of the value in each register, k_no_source when none
    std::map<uint32_t, uint32_t> copied;  // RAM word address -> ROM source of the word stored
};

uint32_t read32(const Machine& m, uint32_t address)
{
    uint32_t p = address & k_phys;
    const uint8_t* b = nullptr;
    if (p < 0x800000) b = m.ram.data() + (p & (k_ram_size - 1) & ~3u);
    else if (p - k_rom_phys < k_rom_size) b = m.rom->data() + ((p - k_rom_phys) & ~3u);
    if (!b) return 0;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t load(const Machine& m, uint32_t address, uint32_t size, bool sign)
{
    uint32_t w = read32(m, address);
    uint32_t shift = (address & 3) * 8;
    if (size == 4) return w;
    uint32_t v = (w >> shift) & (size == 1 ? 0xFFu : 0xFFFFu);
    if (sign) v = size == 1 ? uint32_t(int32_t(int8_t(v))) : uint32_t(int32_t(int16_t(v)));
    return v;
}

void store(Machine& m, uint32_t address, uint32_t value, uint32_t size, uint32_t src)
{
    uint32_t p = address & k_phys;
    if (p >= 0x800000) return;
    p &= k_ram_size - 1;
    for (uint32_t i = 0; i < size; i++) m.ram[(p + i) & (k_ram_size - 1)] = uint8_t(value >> (8 * i));
    if (size == 4 && src != k_no_source) m.copied[p & ~3u] = src;
    else m.copied.erase(p & ~3u);
}

} // namespace

bool rc_derive_layout(const std::vector<uint8_t>& bios, RcBiosLayout* out)
{
    if (bios.size() != k_rom_size) return false;
    Machine m;
    m.rom = &bios;
    for (uint32_t& s : m.source) s = k_no_source;
    uint32_t pc = 0xBFC00000u, next = pc + 4;
    uint32_t kernel_segment = 0;
    for (uint64_t step = 0; step < k_steps; step++) {
        DecodedInsn d;
        decode_insn(read32(m, pc), &d);
        uint32_t after = next + 4;
        uint32_t rs = m.r[d.rs], rt = m.r[d.rt];
        uint32_t v = 0, src = k_no_source;
        int dest = -1;
        bool stop = false;
        switch (d.op) {
        case k_op_sll: dest = d.rd; v = rt << d.sa; break;
        case k_op_srl: dest = d.rd; v = rt >> d.sa; break;
        case k_op_sra: dest = d.rd; v = uint32_t(int32_t(rt) >> d.sa); break;
        case k_op_sllv: dest = d.rd; v = rt << (rs & 31); break;
        case k_op_srlv: dest = d.rd; v = rt >> (rs & 31); break;
        case k_op_srav: dest = d.rd; v = uint32_t(int32_t(rt) >> (rs & 31)); break;
        case k_op_add: case k_op_addu:
            dest = d.rd;
            v = rs + rt;
            if (d.rt == 0) src = m.source[d.rs];
            else if (d.rs == 0) src = m.source[d.rt];
            break;
        case k_op_sub: case k_op_subu: dest = d.rd; v = rs - rt; break;
        case k_op_and: dest = d.rd; v = rs & rt; break;
        case k_op_or:
            dest = d.rd;
            v = rs | rt;
            if (d.rt == 0) src = m.source[d.rs];
            else if (d.rs == 0) src = m.source[d.rt];
            break;
        case k_op_xor: dest = d.rd; v = rs ^ rt; break;
        case k_op_nor: dest = d.rd; v = ~(rs | rt); break;
        case k_op_slt: dest = d.rd; v = int32_t(rs) < int32_t(rt); break;
        case k_op_sltu: dest = d.rd; v = rs < rt; break;
        case k_op_addi: case k_op_addiu: dest = d.rt; v = rs + d.imm; break;
        case k_op_slti: dest = d.rt; v = int32_t(rs) < int32_t(d.imm); break;
        case k_op_sltiu: dest = d.rt; v = rs < d.imm; break;
        case k_op_andi: dest = d.rt; v = rs & d.uimm; break;
        case k_op_ori: dest = d.rt; v = rs | d.uimm; break;
        case k_op_xori: dest = d.rt; v = rs ^ d.uimm; break;
        case k_op_lui: dest = d.rt; v = d.uimm << 16; break;
        case k_op_mfc0: case k_op_cfc0: case k_op_mfc2: case k_op_cfc2: dest = d.rt; v = 0; break;
        case k_op_mfhi: case k_op_mflo: dest = d.rd; v = 0; break;
        case k_op_lw: {
            uint32_t a = rs + d.imm;
            dest = d.rt;
            v = load(m, a, 4, false);
            if ((a & k_phys) - k_rom_phys < k_rom_size) src = a & k_phys & ~3u;
            else if ((a & k_phys) < 0x800000) {
                auto it = m.copied.find(a & k_phys & (k_ram_size - 1) & ~3u);
                if (it != m.copied.end()) src = it->second;
            }
            break;
        }
        case k_op_lb: dest = d.rt; v = load(m, rs + d.imm, 1, true); break;
        case k_op_lbu: dest = d.rt; v = load(m, rs + d.imm, 1, false); break;
        case k_op_lh: dest = d.rt; v = load(m, rs + d.imm, 2, true); break;
        case k_op_lhu: dest = d.rt; v = load(m, rs + d.imm, 2, false); break;
        case k_op_sw: store(m, rs + d.imm, rt, 4, m.source[d.rt]); break;
        case k_op_sh: store(m, rs + d.imm, rt, 2, k_no_source); break;
        case k_op_sb: store(m, rs + d.imm, rt, 1, k_no_source); break;
        case k_op_beq: if (rs == rt) after = next + d.imm * 4; break;
        case k_op_bne: if (rs != rt) after = next + d.imm * 4; break;
        case k_op_blez: if (int32_t(rs) <= 0) after = next + d.imm * 4; break;
        case k_op_bgtz: if (int32_t(rs) > 0) after = next + d.imm * 4; break;
        case k_op_bltz: if (int32_t(rs) < 0) after = next + d.imm * 4; break;
        case k_op_bgez: if (int32_t(rs) >= 0) after = next + d.imm * 4; break;
        case k_op_bltzal: m.r[31] = next + 4; if (int32_t(rs) < 0) after = next + d.imm * 4; break;
        case k_op_bgezal: m.r[31] = next + 4; if (int32_t(rs) >= 0) after = next + d.imm * 4; break;
        case k_op_j: after = (next & 0xF0000000u) | (d.target << 2); break;
        case k_op_jal: m.r[31] = next + 4; after = (next & 0xF0000000u) | (d.target << 2); break;
        case k_op_jr: after = rs; break;
        case k_op_jalr: after = rs; if (d.rd) m.r[d.rd] = next + 4; break;
        case k_op_syscall: case k_op_break: case k_op_unknown: stop = true; break;
        default: break;  // multiply, divide, coprocessor moves: no effect on the copies
        }
        if (stop) break;
        if (dest > 0) {
            m.r[dest] = v;
            m.source[dest] = src;
        }
        // The first instruction run from low RAM gives the kernel's segment.
        if (!kernel_segment && (next & k_phys) < 0x10000 && (next >> 29) != 5 && m.copied.count(next & k_phys))
            kernel_segment = next & 0xE0000000u;
        pc = next;
        next = after;
        if (pc & 3) break;
    }
    // Runs of copied words whose ROM sources follow each other.
    struct Copy {
        uint32_t ram, rom, size;
    };
    std::vector<Copy> copies;
    for (const auto& w : m.copied) {
        if (!copies.empty() && copies.back().ram + copies.back().size == w.first &&
            copies.back().rom + copies.back().size == w.second) {
            copies.back().size += 4;
        } else {
            copies.push_back({w.first, w.second, 4});
        }
    }
    const Copy* kernel = nullptr;
    const Copy* shell = nullptr;
    for (const Copy& c : copies) {
        if (c.size < k_min_copy) continue;
        if (c.ram + c.size <= 0x10000) {
            if (!kernel || c.size > kernel->size) kernel = &c;
        } else if (!shell || c.size > shell->size) {
            shell = &c;
        }
    }
    if (!kernel) return false;
    RcBiosLayout l = *out;
    l.has_kernel = true;
    l.kernel_rom_off = kernel->rom - k_rom_phys;
    l.kernel_ram_lo = kernel->ram;
    l.kernel_ram_hi = kernel->ram + kernel->size;
    l.kernel_run_segment = kernel_segment ? kernel_segment : 0x80000000u;
    l.kernel_patch_ranges.clear();
    l.has_shell = shell != nullptr;
    if (shell) {
        l.shell_rom_off = shell->rom - k_rom_phys;
        l.shell_ram = shell->ram;
        l.shell_size = shell->size;
    }
    *out = l;
    return true;
}
