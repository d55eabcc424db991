// Function discovery over the code regions. Functions are keyed like the runtime's tables:
// BIOS code by its canonical key, game code by its guest PC. A function's body is what its
// entry reaches through fall-through and conditional branches; calls and jumps leave it.
#include "tools/recompiler/rc_discover.h"

#include <cstdio>

#include "core/decode.h"

namespace {

constexpr uint32_t k_phys = 0x1FFFFFFF;
constexpr uint32_t k_rom_phys = 0x1FC00000;
constexpr uint32_t k_rom_size = 0x80000;
constexpr uint32_t k_ram_mirror_mask = 0x1FFFFF;
constexpr uint32_t k_max_jump_table = 512;

struct Discovery {
    RcProgram* prog;
    const RcBiosLayout* layout;
    bool whole_image;
    std::set<uint64_t> entries;   // (side << 32) | key
    std::vector<uint64_t> work;
    std::set<uint32_t> missing;   // BIOS keys referenced but not translatable
};

uint64_t ident(uint32_t side, uint32_t key) { return (uint64_t(side) << 32) | key; }

bool region_contains(const RcRegion* r, uint32_t run) { return run - r->run_base < r->size; }

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Queues a function entry at a guest address, looked up on the preferred side first (the
// game's RAM may overlap a window the BIOS copies code to); false when nothing can be
// translated there.
bool add_entry(Discovery& d, uint32_t address, uint32_t prefer)
{
    if (address & 3) return false;
    uint32_t run = 0, key = 0;
    const RcRegion* r = rc_locate(*d.prog, *d.layout, address, prefer, &run, &key);
    if (!r) return false;
    uint32_t side = r->kind == k_rc_region_game ? k_rc_game : k_rc_bios;
    DecodedInsn di;
    decode_insn(rc_word(r, run), &di);
    if (di.flags & k_dec_refused) {
        if (side == k_rc_bios) d.missing.insert(key);
        return false;
    }
    if (d.entries.insert(ident(side, key)).second) d.work.push_back(ident(side, key));
    return true;
}

// A code address candidate from data (pointer words, address constants): only aligned
// addresses inside a region whose first word decodes.
void add_candidate(Discovery& d, uint32_t address, uint32_t prefer)
{
    if ((address & 3) || address == 0) return;
    uint32_t seg = address >> 29;
    if (seg != 0 && seg != 4 && seg != 5) return;  // KUSEG, KSEG0, KSEG1 only
    add_entry(d, address, prefer);
}

// Targets of a jump table ending in JR rX at pc: the LW that loaded rX and the LUI that
// formed its base, within the few instructions before; the table size from a SLTIU bound.
std::vector<uint32_t> jump_table(const RcRegion* r, uint32_t pc, uint32_t reg)
{
    std::vector<uint32_t> out;
    int32_t lw_off = 0;
    int lw_base = -1;
    uint32_t base_hi = 0;
    bool have_hi = false;
    uint32_t bound = 0;
    for (uint32_t back = 1; back <= 12 && pc - back * 4 >= r->run_base && region_contains(r, pc - back * 4); back++) {
        DecodedInsn di;
        decode_insn(rc_word(r, pc - back * 4), &di);
        if (lw_base < 0) {
            if (di.op == k_op_lw && di.rt == reg) {
                lw_base = di.rs;
                lw_off = int32_t(di.imm);
            }
            continue;
        }
        if (!have_hi && di.op == k_op_lui && di.rt == lw_base) {
            base_hi = di.uimm << 16;
            have_hi = true;
        }
        if (di.op == k_op_sltiu && bound == 0) bound = di.uimm;
    }
    if (lw_base < 0 || !have_hi) return out;
    uint32_t table = base_hi + uint32_t(lw_off);
    uint32_t count = bound != 0 && bound <= k_max_jump_table ? bound : k_max_jump_table;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t at = table + i * 4;
        // The table must lie in the same image as the code.
        uint32_t tphys = at & k_phys, rphys = r->run_base & k_phys;
        uint32_t word_run = r->run_base + (tphys - rphys);
        if (tphys - rphys >= r->size) break;
        uint32_t t = rc_word(r, word_run);
        if ((t & 3) || !region_contains(r, t) || (t & k_phys) - rphys >= r->size) break;
        if ((t >> 29) != (r->run_base >> 29)) break;
        out.push_back(t);
    }
    return out;
}

// The body of one function. stop_at_entries: a fall-through into another function's entry
// ends the body there (that function runs on its own).
void trace(Discovery& d, RcFunction& f, bool stop_at_entries)
{
    const RcRegion* r = f.region;
    uint32_t side = f.side;
    std::vector<uint32_t> work{f.entry};
    f.heads.insert(f.entry);
    // Address constants: LUI values seen in the body, by register.
    while (!work.empty()) {
        uint32_t a = work.back();
        work.pop_back();
        uint32_t lui_value[32] = {};
        bool lui_known[32] = {};
        while (region_contains(r, a) && !f.insns.count(a)) {
            if (a != f.entry && stop_at_entries && !f.heads.count(a) &&
                d.entries.count(ident(side, side == k_rc_game ? a : rc_canonical_key(*d.layout, a))))
                break;
            DecodedInsn di;
            decode_insn(rc_word(r, a), &di);
            f.insns.insert(a);
            if (di.flags & k_dec_refused) break;
            if (di.op == k_op_lui) {
                lui_value[di.rt] = di.uimm << 16;
                lui_known[di.rt] = true;
            } else if ((di.op == k_op_addiu || di.op == k_op_ori) && lui_known[di.rs]) {
                uint32_t v = di.op == k_op_addiu ? lui_value[di.rs] + di.imm : lui_value[di.rs] | di.uimm;
                add_candidate(d, v, side);
            }
            if (di.writes != 0 && di.op != k_op_lui) {
                for (uint32_t i = 1; i < 32; i++)
                    if (di.writes & (1u << i)) lui_known[i] = false;
            }
            if (di.op == k_op_break) break;
            if (di.op == k_op_syscall) {
                f.resumes.insert(a + 4);
                f.heads.insert(a + 4);
                a += 4;
                continue;
            }
            if (!(di.flags & k_dec_control)) {
                a += 4;
                continue;
            }
            // The delay slot belongs to the transfer.
            if (region_contains(r, a + 4)) f.insns.insert(a + 4);
            uint32_t after = a + 8;
            if (di.flags & k_dec_branch) {
                uint32_t t = decode_static_target(&di, a);
                if (region_contains(r, t)) {
                    f.heads.insert(t);
                    work.push_back(t);
                }
                if (di.flags & k_dec_link) f.resumes.insert(after);
                if (!rc_branch_always_taken(di) && region_contains(r, after)) {
                    f.heads.insert(after);
                    work.push_back(after);
                }
                break;
            }
            if (di.op == k_op_j || di.op == k_op_jal) {
                add_entry(d, decode_static_target(&di, a), side);
                if (di.op == k_op_j) break;
            } else if (di.op == k_op_jr) {
                if (di.rs != 31) {
                    for (uint32_t t : jump_table(r, a, di.rs)) {
                        f.heads.insert(t);
                        f.resumes.insert(t);
                        work.push_back(t);
                    }
                }
                break;
            }
            // JAL, JALR: the call returns to the point after the delay slot.
            f.resumes.insert(after);
            f.heads.insert(after);
            a = after;
        }
    }
    // Resume points must be instructions of the body.
    for (auto it = f.resumes.begin(); it != f.resumes.end();) {
        if (!f.insns.count(*it)) it = f.resumes.erase(it);
        else ++it;
    }
    f.low = *f.insns.begin();
    f.high = *f.insns.rbegin() + 4;
}

// Every word of every region that points at code (whole-image mode).
void scan_pointers(Discovery& d)
{
    for (const RcRegion& r : d.prog->regions) {
        for (uint32_t off = 0; off + 4 <= r.size; off += 4) {
            uint32_t w = rc_word(&r, r.run_base + off);
            DecodedInsn di;
            decode_insn(w, &di);
            uint32_t side = r.kind == k_rc_region_game ? k_rc_game : k_rc_bios;
            if (di.op == k_op_jal) add_entry(d, decode_static_target(&di, r.run_base + off), side);
            else add_candidate(d, w, side);
        }
    }
}

RcFunction make_function(Discovery& d, uint64_t id)
{
    RcFunction f;
    f.side = RcSide(id >> 32);
    f.key = uint32_t(id);
    uint32_t run = f.key;
    f.region = f.side == k_rc_game ? rc_game_region(*d.prog) : rc_region_of_key(*d.prog, f.key, &run);
    f.entry = run;
    return f;
}

} // namespace

bool rc_branch_always_taken(const DecodedInsn& d)
{
    if (d.op == k_op_beq) return d.rs == d.rt;
    if (d.op == k_op_bgez || d.op == k_op_bgezal || d.op == k_op_blez) return d.rs == 0;
    return false;
}

uint32_t rc_canonical_key(const RcBiosLayout& layout, uint32_t address)
{
    uint32_t p = address & k_phys;
    if (p < 0x800000) p &= k_ram_mirror_mask;
    uint32_t kernel_size = layout.kernel_ram_hi - layout.kernel_ram_lo;
    uint32_t kernel_rom = k_rom_phys + layout.kernel_rom_off;
    if (layout.has_kernel && p - kernel_rom < kernel_size) p = p - kernel_rom + layout.kernel_ram_lo;
    if (layout.has_shell && p - layout.shell_ram < layout.shell_size)
        p = p - layout.shell_ram + k_rom_phys + layout.shell_rom_off;
    return p;
}

const RcRegion* rc_region_of_key(const RcProgram& prog, uint32_t key, uint32_t* run_address)
{
    // Copies first: their keys lie inside the ROM's key range (shell) or low RAM (kernel).
    for (int pass = 0; pass < 2; pass++) {
        for (const RcRegion& r : prog.regions) {
            if (r.kind == k_rc_region_game) continue;
            bool copy = r.kind == k_rc_kernel || r.kind == k_rc_shell;
            if (copy != (pass == 0)) continue;
            uint32_t key_base = r.kind == k_rc_shell || r.kind == k_rc_rom ? r.rom_source : (r.run_base & k_phys);
            if (key - key_base < r.size) {
                *run_address = r.run_base + (key - key_base);
                return &r;
            }
        }
    }
    return nullptr;
}

const RcRegion* rc_game_region(const RcProgram& prog)
{
    for (const RcRegion& r : prog.regions)
        if (r.kind == k_rc_region_game) return &r;
    return nullptr;
}

const RcRegion* rc_locate(const RcProgram& prog, const RcBiosLayout& layout, uint32_t address, uint32_t prefer,
                          uint32_t* run_address, uint32_t* key)
{
    const RcRegion* g = rc_game_region(prog);
    uint32_t p = address & k_phys;
    if (p < 0x800000) p &= k_ram_mirror_mask;
    bool in_game = g && p - (g->run_base & k_phys) < g->size;
    if (in_game && prefer == k_rc_game) {
        *run_address = *key = g->run_base + (p - (g->run_base & k_phys));
        return g;
    }
    uint32_t k = rc_canonical_key(layout, address);
    if (const RcRegion* r = rc_region_of_key(prog, k, run_address)) {
        *key = k;
        return r;
    }
    if (in_game) {
        *run_address = *key = g->run_base + (p - (g->run_base & k_phys));
        return g;
    }
    return nullptr;
}

uint32_t rc_word(const RcRegion* region, uint32_t run_address)
{
    uint32_t off = region->offset + (run_address - region->run_base);
    const uint8_t* p = region->bytes->data() + off;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void rc_discover(RcProgram* prog, const RcBiosLayout& layout, const std::vector<uint32_t>& entries,
                 bool whole_image, bool strict)
{
    Discovery d;
    d.prog = prog;
    d.layout = &layout;
    d.whole_image = whole_image;
    for (uint32_t e : entries) {
        if (e & 3) throw RcError("seed " + hex(e) + " is not instruction-aligned");
        if (!add_entry(d, e, k_rc_game)) {
            std::string msg = "seed " + hex(e) + " lies outside the BIOS image and the game, or is not code";
            if (strict) throw RcError(msg);
            prog->warnings.push_back(msg);
        }
    }
    if (whole_image) scan_pointers(d);

    // Pass 1: follow the control flow until no new entry appears.
    while (!d.work.empty()) {
        uint64_t id = d.work.back();
        d.work.pop_back();
        RcFunction f = make_function(d, id);
        trace(d, f, true);
    }
    // Pass 2: the final bodies, ended where they run into another function.
    prog->functions.clear();
    std::set<uint64_t> final_entries = d.entries;
    for (uint64_t id : final_entries) {
        RcFunction f = make_function(d, id);
        trace(d, f, true);
        prog->functions.push_back(std::move(f));
    }
    prog->missing.clear();
    for (uint32_t key : d.missing) {
        if (d.entries.count(ident(k_rc_bios, key))) continue;
        uint32_t run = 0;
        rc_region_of_key(*prog, key, &run);
        prog->missing.push_back({run, key});
    }
}
