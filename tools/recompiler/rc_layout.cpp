// A bare run of the reset code: registers, main RAM and the ROM; device registers read as
// zero and ignore writes, so polling loops spin until the step budget ends. Every RAM byte
// stored from a register that a ROM load of the same width filled remembers its ROM source;
// runs of such bytes whose sources follow each other are the copies (word loops, and the byte
// loops of a memcpy in C alike). The words the run leaves at the exception and call vectors
// show the stubs it installed there.
#include "tools/recompiler/rc_layout.h"

#include <cstdio>

#include "core/decode.h"

namespace {

constexpr uint32_t k_rom_size = 0x80000;
constexpr uint64_t k_steps = 4000000;
constexpr uint32_t k_min_copy = 0x100;  // bytes: shorter copies are data, not code
constexpr uint32_t k_no_source = 0xFFFFFFFFu;
constexpr uint32_t k_vectors[] = {0x80, 0xA0, 0xB0, 0xC0};

struct Machine {
    const std::vector<uint8_t>* rom;
    std::vector<uint8_t> ram = std::vector<uint8_t>(k_rc_ram_size, 0);
    uint32_t r[32] = {};
    uint32_t source[32];       // ROM address the value in each register was loaded from, k_no_source none
    uint8_t source_width[32];  // bytes that load read
    std::vector<uint32_t> copied = std::vector<uint32_t>(k_rc_ram_size, k_no_source);  // RAM byte -> ROM byte
};

uint32_t read32(const Machine& m, uint32_t address)
{
    uint32_t p = address & k_rc_phys;
    const uint8_t* b = nullptr;
    if (p < 0x800000) b = m.ram.data() + (p & (k_rc_ram_size - 1) & ~3u);
    else if (p - k_rc_rom_phys < k_rom_size) b = m.rom->data() + ((p - k_rc_rom_phys) & ~3u);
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

// Where a load of `size` bytes at address comes from: its ROM address, the ROM source of RAM
// bytes copied there before, or k_no_source.
uint32_t load_source(const Machine& m, uint32_t address, uint32_t size)
{
    uint32_t a = address & k_rc_phys & ~(size - 1);
    if (a - k_rc_rom_phys < k_rom_size) return a;
    if (a >= 0x800000) return k_no_source;
    a &= k_rc_ram_size - 1;
    const uint32_t first = m.copied[a];
    if (first == k_no_source) return k_no_source;
    for (uint32_t i = 1; i < size; i++)
        if (m.copied[(a + i) & (k_rc_ram_size - 1)] != first + i) return k_no_source;
    return first;
}

// A store of `size` bytes; src is the ROM address its value came from when the register was
// filled by a load of the same width.
void store(Machine& m, uint32_t address, uint32_t value, uint32_t size, uint32_t src)
{
    uint32_t p = address & k_rc_phys;
    if (p >= 0x800000) return;
    p &= (k_rc_ram_size - 1) & ~(size - 1);
    for (uint32_t i = 0; i < size; i++) {
        m.ram[(p + i) & (k_rc_ram_size - 1)] = uint8_t(value >> (8 * i));
        m.copied[(p + i) & (k_rc_ram_size - 1)] = src == k_no_source ? k_no_source : src + i;
    }
}

// Follows a stub of up to six words at a vector: lui/addiu/ori into registers, then j or jr.
// The address it jumps to, or 0 when it does not jump there plainly.
uint32_t stub_target(const Machine& m, uint32_t vector)
{
    uint32_t r[32] = {};
    uint32_t pc = 0x80000000u | vector;
    for (int i = 0; i < 6; i++, pc += 4) {
        DecodedInsn d;
        decode_insn(read32(m, pc), &d);
        switch (d.op) {
        case k_op_lui: r[d.rt] = d.uimm << 16; break;
        case k_op_addiu: case k_op_addi: r[d.rt] = r[d.rs] + d.imm; break;
        case k_op_ori: r[d.rt] = r[d.rs] | d.uimm; break;
        case k_op_j: return ((pc + 4) & 0xF0000000u) | (d.target << 2);
        case k_op_jr: return r[d.rs];
        case k_op_sll: if (d.rd == 0) break; return 0;  // nop
        default: return 0;
        }
        r[0] = 0;
    }
    return 0;
}

// Whether the copy of `size` bytes from ROM `rom` to RAM `ram` lies within one the reset code made.
bool made_by_reset(const RcResetReport& r, uint32_t rom, uint32_t ram, uint32_t size)
{
    for (const RcCopy& c : r.copies)
        if (ram >= c.ram && ram + size <= c.ram + c.size && rom == c.rom + (ram - c.ram)) return true;
    return false;
}

} // namespace

bool rc_inspect_reset(const std::vector<uint8_t>& bios, RcResetReport* out)
{
    *out = RcResetReport{};
    if (bios.size() != k_rom_size) return false;
    Machine m;
    m.rom = &bios;
    for (uint32_t& s : m.source) s = k_no_source;
    for (uint8_t& w : m.source_width) w = 0;
    uint32_t pc = 0xBFC00000u, next = pc + 4;
    uint32_t kernel_segment = 0;
    bool segment_seen = false;  // KUSEG is segment 0: a flag of its own
    uint64_t step = 0;
    for (; step < k_steps; step++) {
        DecodedInsn d;
        decode_insn(read32(m, pc), &d);
        uint32_t after = next + 4;
        uint32_t rs = m.r[d.rs], rt = m.r[d.rt];
        uint32_t v = 0, src = k_no_source;
        uint8_t width = 0;
        int dest = -1;
        bool stop = false;
        auto pass_on = [&](int from) {
            src = m.source[from];
            width = m.source_width[from];
        };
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
            if (d.rt == 0) pass_on(d.rs);
            else if (d.rs == 0) pass_on(d.rt);
            break;
        case k_op_sub: case k_op_subu: dest = d.rd; v = rs - rt; break;
        case k_op_and: dest = d.rd; v = rs & rt; break;
        case k_op_or:
            dest = d.rd;
            v = rs | rt;
            if (d.rt == 0) pass_on(d.rs);
            else if (d.rs == 0) pass_on(d.rt);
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
        case k_op_lw: case k_op_lh: case k_op_lhu: case k_op_lb: case k_op_lbu: {
            const uint32_t a = rs + d.imm;
            const uint32_t size = d.op == k_op_lw ? 4 : (d.op == k_op_lh || d.op == k_op_lhu) ? 2 : 1;
            dest = d.rt;
            v = load(m, a, size, d.op == k_op_lh || d.op == k_op_lb);
            src = load_source(m, a, size);
            width = uint8_t(size);
            break;
        }
        case k_op_sw: case k_op_sh: case k_op_sb: {
            const uint32_t size = d.op == k_op_sw ? 4 : d.op == k_op_sh ? 2 : 1;
            store(m, rs + d.imm, rt, size, m.source_width[d.rt] == size ? m.source[d.rt] : k_no_source);
            break;
        }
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
            m.source_width[dest] = src == k_no_source ? 0 : width;
        }
        // The first instruction run from low RAM gives the kernel's segment.
        if (!segment_seen && (next & k_rc_phys) < 0x10000 && (next >> 29) != 5 && m.copied[next & k_rc_phys] != k_no_source) {
            kernel_segment = next & 0xE0000000u;
            segment_seen = true;
        }
        pc = next;
        next = after;
        if (pc & 3) break;
    }
    out->steps = step;
    out->kernel_segment = segment_seen ? kernel_segment : 0x80000000u;
    // Runs of copied bytes whose ROM sources follow each other.
    for (uint32_t a = 0; a < k_rc_ram_size;) {
        if (m.copied[a] == k_no_source) {
            ++a;
            continue;
        }
        uint32_t b = a + 1;
        while (b < k_rc_ram_size && m.copied[b] == m.copied[a] + (b - a)) ++b;
        if (b - a >= k_min_copy) out->copies.push_back({a, m.copied[a], b - a});
        a = b;
    }
    for (uint32_t vec : k_vectors) {
        bool written = false;
        for (uint32_t i = 0; i < 16; i++) written = written || m.ram[vec + i] != 0;
        if (written) out->stubs.push_back({vec, stub_target(m, vec)});
    }
    return true;
}

bool rc_derive_layout(const std::vector<uint8_t>& bios, RcBiosLayout* out)
{
    RcResetReport report;
    if (!rc_inspect_reset(bios, &report)) return false;
    const RcCopy* kernel = nullptr;
    const RcCopy* shell = nullptr;
    for (const RcCopy& c : report.copies) {
        if (c.ram + c.size <= 0x10000) {
            if (!kernel || c.size > kernel->size) kernel = &c;
        } else if (!shell || c.size > shell->size) {
            shell = &c;
        }
    }
    if (!kernel) return false;
    RcBiosLayout l = *out;
    l.has_kernel = true;
    l.kernel_rom_off = kernel->rom - k_rc_rom_phys;
    l.kernel_ram_lo = kernel->ram;
    l.kernel_ram_hi = kernel->ram + kernel->size;
    l.kernel_run_segment = report.kernel_segment;
    l.kernel_patch_ranges.clear();
    l.has_shell = shell != nullptr;
    if (shell) {
        l.shell_rom_off = shell->rom - k_rc_rom_phys;
        l.shell_ram = shell->ram;
        l.shell_size = shell->size;
    }
    *out = l;
    return true;
}

std::string rc_reset_report_text(const RcResetReport& r, const RcBiosLayout& used, bool layout_given)
{
    char b[200];
    std::string out;
    for (const RcCopy& c : r.copies) {
        const bool low = c.ram + c.size <= 0x10000;
        std::snprintf(b, sizeof b, "found: the reset code copies ROM 0x%08X..0x%08X to RAM 0x%X..0x%X (0x%X bytes)%s\n",
                      0xA0000000u | c.rom, (0xA0000000u | c.rom) + c.size, c.ram, c.ram + c.size, c.size,
                      low ? " (in the first 64 KiB: a kernel copy)" : "");
        out += b;
    }
    if (r.copies.empty()) out += "found: the reset code copies no code from the ROM into RAM (within its first steps)\n";
    std::snprintf(b, sizeof b, "found: the code copied to low RAM runs in segment 0x%08X (%s)\n", r.kernel_segment,
                  r.kernel_segment == 0 ? "KUSEG: runtime_base 0000xxxx" : r.kernel_segment == 0x80000000u
                                                                              ? "KSEG0: runtime_base 8000xxxx"
                                                                              : "KSEG1: runtime_base A000xxxx");
    out += b;
    for (const RcStub& s : r.stubs) {
        if (s.target) std::snprintf(b, sizeof b, "found: a stub at 0x%X that jumps to 0x%08X\n", s.vector, s.target);
        else std::snprintf(b, sizeof b, "found: code at 0x%X that is no plain jump\n", s.vector);
        out += b;
    }
    if (!layout_given) return out;
    // The layout in use against what the reset code did.
    const RcCopy* kernel = nullptr;
    for (const RcCopy& c : r.copies)
        if (c.ram + c.size <= 0x10000 && (!kernel || c.size > kernel->size)) kernel = &c;
    if (used.has_kernel) {
        const uint32_t rom = k_rc_rom_phys + used.kernel_rom_off;
        if (!made_by_reset(r, rom, used.kernel_ram_lo, used.kernel_ram_hi - used.kernel_ram_lo)) {
            std::snprintf(b, sizeof b,
                          "note: the kernel copy in use (ROM 0x%08X to RAM 0x%X..0x%X) is not a copy the reset code "
                          "made; check the profile against the lines above\n",
                          0xA0000000u | rom, used.kernel_ram_lo, used.kernel_ram_hi);
            out += b;
        }
        if (kernel && used.kernel_run_segment != r.kernel_segment) {
            std::snprintf(b, sizeof b,
                          "note: the kernel copy in use runs in segment 0x%08X, the reset code runs it in 0x%08X; its "
                          "runtime_base should read %08X\n",
                          used.kernel_run_segment, r.kernel_segment, r.kernel_segment | used.kernel_ram_lo);
            out += b;
        }
    }
    if (used.has_shell) {
        const uint32_t rom = k_rc_rom_phys + used.shell_rom_off;
        if (!made_by_reset(r, rom, used.shell_ram, used.shell_size)) {
            std::snprintf(b, sizeof b,
                          "note: the shell copy in use (ROM 0x%08X to RAM 0x%X, 0x%X bytes) is not a copy the reset code "
                          "made; check the profile against the lines above\n",
                          0xA0000000u | rom, used.shell_ram, used.shell_size);
            out += b;
        }
    }
    return out;
}
