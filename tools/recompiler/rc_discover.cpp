// Function discovery over the code regions. Functions are keyed like the runtime's tables:
// BIOS code by its canonical key, game code by its guest PC. A function's body is what its
// entry reaches through fall-through and conditional branches; calls and jumps leave it.
#include "tools/recompiler/rc_discover.h"

#include <cstdio>
#include <map>

#include "core/decode.h"

namespace {

constexpr uint32_t k_ram_mirror_mask = 0x1FFFFF;
constexpr uint32_t k_max_jump_table = 512;
// A call target in a run of this many equal zero or all-ones words is padding, not code; a
// body that runs on into a longer run (code may hold a few NOPs in a row for timing) has no
// plausible end.
constexpr uint32_t k_padding_run = 16;
constexpr uint32_t k_padding_run_in_body = 64;
// How far back a jump table's base, index and bound are looked for.
constexpr uint32_t k_slice = 32;
// How far back a stack reload looks for its spill.
constexpr uint32_t k_spill_scan = 4096;
// A body longer than this never reached a plausible end.
constexpr uint32_t k_max_body = 1u << 17;
// A function with more instructions than this is cut into windows of k_window_bytes, so that
// the compiler never meets a function of unbounded size.
constexpr uint32_t k_max_function_insns = 8192;
constexpr uint32_t k_window_bytes = 0x4000;

struct Discovery {
    RcProgram* prog;
    const RcBiosLayout* layout;
    bool whole_image;
    std::set<uint64_t> entries;   // (side << 32) | key
    std::vector<uint64_t> work;
    std::set<uint32_t> missing;   // BIOS keys referenced but not translatable
    std::map<uint32_t, std::string> rejected;  // guest address -> why it is not a function
    std::set<uint64_t> rejected_ids;
    // While a body is traced: the entries it names, queued once the body proves plausible.
    std::vector<std::pair<uint32_t, uint32_t>> pending;  // (guest address, preferred side)
    bool collecting = false;
    std::set<uint32_t> unresolved;  // JR sites without known targets (final bodies)
    // Code of over-long functions cut into windows [lo, hi) of run addresses: a body
    // entered in a window stays in it, and flow that leaves the window goes through an entry
    // of the next part (a continuation function), so no emitted function grows past a
    // window's size.
    std::map<std::pair<const RcRegion*, uint32_t>, uint32_t> windows;  // (region, lo) -> hi
    // Entries named only by words of data (whole-image pointer scan), and the targets of the
    // jump tables recovered in the bodies: a data word that is a jump table's entry names a
    // case of the function holding the table, not a function of its own (as one, it would
    // carry a copy of the rest of that function's body).
    bool from_data = false;
    std::set<uint64_t> data_only;
    std::set<uint64_t> table_targets;
};

uint64_t ident(uint32_t side, uint32_t key) { return (uint64_t(side) << 32) | key; }

bool region_contains(const RcRegion* r, uint32_t run) { return run - r->run_base < r->size; }

bool padding_word(uint32_t w) { return w == 0 || w == 0xFFFFFFFFu; }

// True when the code at run address a is padding: at least `run` equal zero or all-ones words
// from a on (or up to the region's end). Padding before a does not count: a function may start
// with a NOP right after the alignment gap before it.
bool in_padding(const RcRegion* r, uint32_t a, uint32_t run = k_padding_run)
{
    uint32_t w = rc_word(r, a);
    if (!padding_word(w)) return false;
    uint32_t n = 1;
    for (uint32_t b = a + 4; n < run && region_contains(r, b) && rc_word(r, b) == w; b += 4) n++;
    return n >= run || !region_contains(r, a + n * 4);
}

// The window [lo, hi) holding run address a of region r; false when a lies in none.
bool window_of(const Discovery& d, const RcRegion* r, uint32_t a, uint32_t* lo, uint32_t* hi)
{
    auto it = d.windows.upper_bound({r, a});
    if (it == d.windows.begin()) return false;
    --it;
    if (it->first.first != r || a < it->first.second || a >= it->second) return false;
    *lo = it->first.second;
    *hi = it->second;
    return true;
}

// Queues a function entry at a guest address, looked up on the preferred side first (the
// game's RAM may overlap a window the BIOS copies code to); false when nothing can be
// translated there. BIOS code and data never name game code: the BIOS was built without the
// game, so a BIOS constant that happens to fall into the game's RAM is no entry of it.
bool add_entry(Discovery& d, uint32_t address, uint32_t prefer)
{
    if (address & 3) return false;
    if (d.collecting) {
        d.pending.push_back({address, prefer});
        return true;
    }
    uint32_t run = 0, key = 0;
    const RcRegion* r = rc_locate(*d.prog, *d.layout, address, prefer, &run, &key);
    if (!r) return false;
    uint32_t side = r->kind == k_rc_region_game ? k_rc_game : k_rc_bios;
    if (prefer == k_rc_bios && side == k_rc_game) return false;
    if (!d.from_data) d.data_only.erase(ident(side, key));
    if (d.entries.count(ident(side, key))) return true;
    if (d.rejected_ids.count(ident(side, key))) return false;
    if (in_padding(r, run)) {
        d.rejected.emplace(address, "lies in a run of padding words");
        return false;
    }
    DecodedInsn di;
    decode_insn(rc_word(r, run), &di);
    if (di.flags & k_dec_refused) {
        if (side == k_rc_bios) d.missing.insert(key);
        return false;
    }
    d.entries.insert(ident(side, key));
    d.work.push_back(ident(side, key));
    if (d.from_data) d.data_only.insert(ident(side, key));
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

// The value register reg holds just before pc, from the straight-line code before it: LUI,
// ADDIU, ORI and ADDU of known values, and a reload from the stack followed to the nearest
// spill to the same slot before it (within the function). False when unknown.
bool value_before(const RcRegion* r, uint32_t entry, uint32_t pc, uint32_t reg, int depth, uint32_t* out)
{
    if (reg == 0) {
        *out = 0;
        return true;
    }
    if (depth > 8) return false;
    for (uint32_t back = 1; back <= k_slice; back++) {
        uint32_t a = pc - back * 4;
        if (!region_contains(r, a)) return false;
        DecodedInsn di;
        decode_insn(rc_word(r, a), &di);
        if (!(di.writes & (1u << reg))) {
            if (a == entry) return false;
            continue;
        }
        uint32_t x = 0, y = 0;
        switch (di.op) {
        case k_op_lui:
            *out = di.uimm << 16;
            return true;
        case k_op_addiu:
            if (!value_before(r, entry, a, di.rs, depth + 1, &x)) return false;
            *out = x + di.imm;
            return true;
        case k_op_ori:
            if (!value_before(r, entry, a, di.rs, depth + 1, &x)) return false;
            *out = x | di.uimm;
            return true;
        case k_op_addu:
            if (!value_before(r, entry, a, di.rs, depth + 1, &x) || !value_before(r, entry, a, di.rt, depth + 1, &y))
                return false;
            *out = x + y;
            return true;
        case k_op_lw: {
            if (di.rs != 29) return false;
            // The spill: the nearest store of a register to the same stack slot before.
            for (uint32_t s = 1; s <= k_spill_scan; s++) {
                uint32_t b = a - s * 4;
                if (!region_contains(r, b)) return false;
                DecodedInsn st;
                decode_insn(rc_word(r, b), &st);
                if (st.op == k_op_sw && st.rs == 29 && st.imm == di.imm)
                    return value_before(r, entry, b, st.rt, depth + 1, out);
                if (b == entry) return false;
            }
            return false;
        }
        default:
            return false;
        }
    }
    return false;
}

// The instruction before pc (within k_slice) that last wrote reg; false when none.
bool writer_before(const RcRegion* r, uint32_t entry, uint32_t pc, uint32_t reg, uint32_t* at, DecodedInsn* out)
{
    for (uint32_t back = 1; back <= k_slice; back++) {
        uint32_t a = pc - back * 4;
        if (!region_contains(r, a)) return false;
        decode_insn(rc_word(r, a), out);
        if (out->writes & (1u << reg)) {
            *at = a;
            return true;
        }
        if (a == entry) return false;
    }
    return false;
}

// A jump table recovered at a JR: its targets, and whether it is a call table (the loaded
// word is tested against zero before the jump, as a dispatcher does with the empty slots of
// its function table: its targets are functions of their own, not cases of a switch).
struct JumpTable {
    std::vector<uint32_t> targets;
    bool calls = false;
};

// True when a word of the table is a code address in region r (same segment, aligned).
bool table_word_is_code(const RcRegion* r, uint32_t t)
{
    uint32_t rphys = r->run_base & k_rc_phys;
    if ((t & 3) || !region_contains(r, t) || (t & k_rc_phys) - rphys >= r->size) return false;
    return (t >> 29) == (r->run_base >> 29);
}

// True when a branch between from (exclusive) and pc (exclusive) tests reg against zero.
bool tested_against_zero(const RcRegion* r, uint32_t from, uint32_t pc, uint32_t reg)
{
    for (uint32_t a = from + 4; a < pc; a += 4) {
        DecodedInsn di;
        decode_insn(rc_word(r, a), &di);
        if ((di.op == k_op_beq || di.op == k_op_bne) &&
            ((di.rs == reg && di.rt == 0) || (di.rt == reg && di.rs == 0)))
            return true;
    }
    return false;
}

// The jump table ending in JR rX at pc: rX loaded by LW from base + index, the base a constant
// formed in the code before (LUI/ADDIU, or spilled to the stack and reloaded). The SLTIU that
// bounds the index gives the table's size: within it, a slot that holds no code address
// (zero, or out of the image) is a hole, not a target. Without a bound, the table ends at its
// first word that is no code address, so the reader never runs on into other data or code.
JumpTable jump_table(const RcRegion* r, uint32_t entry, uint32_t pc, uint32_t reg)
{
    JumpTable out;
    uint32_t lw_at = 0;
    DecodedInsn lw;
    if (!writer_before(r, entry, pc, reg, &lw_at, &lw) || lw.op != k_op_lw) return out;
    uint32_t base = 0;
    uint32_t index_reg = 0;
    uint32_t add_at = 0;
    DecodedInsn add;
    if (writer_before(r, entry, lw_at, lw.rs, &add_at, &add) && add.op == k_op_addu) {
        if (value_before(r, entry, add_at, add.rs, 0, &base)) index_reg = add.rt;
        else if (value_before(r, entry, add_at, add.rt, 0, &base)) index_reg = add.rs;
        else return out;
    } else if (!value_before(r, entry, lw_at, lw.rs, 0, &base)) {
        return out;
    }
    uint32_t table = base + lw.imm;
    // The unscaled index: the register the SLL by two shifted.
    uint32_t unscaled = 0;
    uint32_t sll_at = 0;
    DecodedInsn sll;
    if (index_reg != 0 && writer_before(r, entry, add_at, index_reg, &sll_at, &sll) && sll.op == k_op_sll && sll.sa == 2)
        unscaled = sll.rt;
    uint32_t bound = 0, any_bound = 0;
    for (uint32_t back = 1; back <= k_slice && region_contains(r, pc - back * 4); back++) {
        DecodedInsn di;
        decode_insn(rc_word(r, pc - back * 4), &di);
        if (di.op == k_op_sltiu) {
            if (any_bound == 0) any_bound = di.uimm;
            if (unscaled != 0 && di.rs == unscaled && bound == 0) bound = di.uimm;
        }
        if (pc - back * 4 == entry) break;
    }
    if (bound == 0) bound = any_bound;
    const bool bounded = bound != 0 && bound <= k_max_jump_table;
    const uint32_t count = bounded ? bound : k_max_jump_table;
    const uint32_t rphys = r->run_base & k_rc_phys;
    for (uint32_t i = 0; i < count; i++) {
        // The table must lie in the same image as the code.
        uint32_t tphys = (table + i * 4) & k_rc_phys;
        if (tphys - rphys >= r->size) break;
        uint32_t t = rc_word(r, r->run_base + (tphys - rphys));
        if (table_word_is_code(r, t)) out.targets.push_back(t);
        else if (!bounded) break;
    }
    out.calls = tested_against_zero(r, lw_at, pc, reg);
    return out;
}

// The body of one function. stop_at_entries: a fall-through into another function's entry
// ends the body there (that function runs on its own). Returns why the body is no plausible
// function (it runs into padding, past its region, or on without end), empty when it is.
std::string trace(Discovery& d, RcFunction& f, bool stop_at_entries)
{
    const RcRegion* r = f.region;
    uint32_t side = f.side;
    std::string implausible;
    uint32_t win_lo = 0, win_hi = 0;
    const bool windowed = window_of(d, r, f.entry, &win_lo, &win_hi);
    // Flow to t: within the body, or, outside the function's window, through an entry there.
    auto reach = [&](uint32_t t) {
        if (windowed && (t < win_lo || t >= win_hi)) {
            bool collecting = d.collecting;
            d.collecting = false;
            add_entry(d, t, side);
            d.collecting = collecting;
            return false;
        }
        return true;
    };
    std::vector<uint32_t> work{f.entry};
    f.heads.insert(f.entry);
    while (!work.empty()) {
        uint32_t a = work.back();
        work.pop_back();
        if (!reach(a)) continue;
        // Constants known in registers along the straight-line run: LUI values and what
        // ADDIU/ORI make of them or of $zero.
        uint32_t value[32] = {};
        bool known[32] = {true};
        bool from_lui[32] = {};
        for (;;) {
            if (!region_contains(r, a)) {
                implausible = "runs past the end of its code region";
                break;
            }
            if (f.insns.count(a)) break;
            if (a != f.entry && !reach(a)) break;
            if (a != f.entry && stop_at_entries && !f.heads.count(a) &&
                d.entries.count(ident(side, side == k_rc_game ? a : rc_canonical_key(*d.layout, a))))
                break;
            if (in_padding(r, a, k_padding_run_in_body)) {
                implausible = "runs into padding at " + rc_hex(a);
                break;
            }
            if (f.insns.size() >= k_max_body) {
                implausible = "never reaches an end within " + std::to_string(k_max_body) + " instructions";
                break;
            }
            DecodedInsn di;
            decode_insn(rc_word(r, a), &di);
            f.insns.insert(a);
            if (di.flags & k_dec_refused) break;
            bool set = false;
            if (di.op == k_op_lui) {
                value[di.rt] = di.uimm << 16;
                known[di.rt] = from_lui[di.rt] = set = true;
            } else if ((di.op == k_op_addiu || di.op == k_op_ori) && known[di.rs] && di.rt != 0) {
                uint32_t v = di.op == k_op_addiu ? value[di.rs] + di.imm : value[di.rs] | di.uimm;
                if (from_lui[di.rs]) add_candidate(d, v, side);
                value[di.rt] = v;
                from_lui[di.rt] = from_lui[di.rs];
                known[di.rt] = set = true;
            }
            if (di.writes != 0 && !set) {
                for (uint32_t i = 1; i < 32; i++)
                    if (di.writes & (1u << i)) known[i] = false;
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
            } else if (di.op == k_op_jr || di.op == k_op_jalr) {
                if (known[di.rs] && di.rs != 0) {
                    // A jump through a constant (call vector stubs, exception stubs).
                    add_entry(d, value[di.rs], side);
                } else if (di.op == k_op_jr && di.rs != 31) {
                    JumpTable table = jump_table(r, f.entry, a, di.rs);
                    if (table.targets.empty()) d.unresolved.insert(a);
                    // A call table's slots name functions: the jump is a tail call to one.
                    for (uint32_t t : table.targets) {
                        if (table.calls) {
                            add_entry(d, t, side);
                            continue;
                        }
                        d.table_targets.insert(ident(side, side == k_rc_game ? t : rc_canonical_key(*d.layout, t)));
                        f.heads.insert(t);
                        f.resumes.insert(t);
                        work.push_back(t);
                    }
                }
                if (di.op == k_op_jr) break;
            }
            // JAL, JALR: the call returns to the point after the delay slot; the callee may
            // change any register.
            for (uint32_t i = 1; i < 32; i++) known[i] = false;
            f.resumes.insert(after);
            f.heads.insert(after);
            a = after;
        }
        if (!implausible.empty()) break;
    }
    // Resume points and block heads must be instructions of the body.
    for (auto it = f.resumes.begin(); it != f.resumes.end();) {
        if (!f.insns.count(*it)) it = f.resumes.erase(it);
        else ++it;
    }
    for (auto it = f.heads.begin(); it != f.heads.end();) {
        if (!f.insns.count(*it) && *it != f.entry) it = f.heads.erase(it);
        else ++it;
    }
    if (f.insns.empty()) f.insns.insert(f.entry);
    f.low = *f.insns.begin();
    f.high = *f.insns.rbegin() + 4;
    return implausible;
}

// Call vector and exception stubs as the BIOS copies them out of the ROM:
// `addiu/ori rX,$zero,imm ; jr rX` and `lui rX,hi ; addiu/ori rX,rX,lo ; jr rX`. Their
// targets are entries wherever in the image the stubs lie.
void scan_stubs(Discovery& d)
{
    for (const RcRegion& r : d.prog->regions) {
        if (r.kind != k_rc_rom) continue;
        for (uint32_t off = 0; off + 8 <= r.size; off += 4) {
            DecodedInsn a, b, c;
            decode_insn(rc_word(&r, r.run_base + off), &a);
            decode_insn(rc_word(&r, r.run_base + off + 4), &b);
            if ((a.op == k_op_addiu || a.op == k_op_ori) && a.rs == 0 && a.rt != 0 && b.op == k_op_jr && b.rs == a.rt) {
                add_candidate(d, a.op == k_op_addiu ? a.imm : a.uimm, k_rc_bios);
                continue;
            }
            if (off + 12 > r.size || a.op != k_op_lui || a.rt == 0) continue;
            decode_insn(rc_word(&r, r.run_base + off + 8), &c);
            if ((b.op == k_op_addiu || b.op == k_op_ori) && b.rs == a.rt && b.rt == a.rt && c.op == k_op_jr && c.rs == a.rt)
                add_candidate(d, b.op == k_op_addiu ? (a.uimm << 16) + b.imm : (a.uimm << 16) | b.uimm, k_rc_bios);
        }
    }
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
            d.from_data = true;
            if (di.op == k_op_jal) add_entry(d, decode_static_target(&di, r.run_base + off), side);
            else add_candidate(d, w, side);
            d.from_data = false;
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
    uint32_t p = address & k_rc_phys;
    if (p < 0x800000) p &= k_ram_mirror_mask;
    uint32_t kernel_size = layout.kernel_ram_hi - layout.kernel_ram_lo;
    uint32_t kernel_rom = k_rc_rom_phys + layout.kernel_rom_off;
    if (layout.has_kernel && p - kernel_rom < kernel_size) p = p - kernel_rom + layout.kernel_ram_lo;
    if (layout.has_shell && p - layout.shell_ram < layout.shell_size)
        p = p - layout.shell_ram + k_rc_rom_phys + layout.shell_rom_off;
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
            uint32_t key_base = r.kind == k_rc_shell || r.kind == k_rc_rom ? r.rom_source : (r.run_base & k_rc_phys);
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
    uint32_t p = address & k_rc_phys;
    if (p < 0x800000) p &= k_ram_mirror_mask;
    bool in_game = g && p - (g->run_base & k_rc_phys) < g->size;
    if (in_game && prefer == k_rc_game) {
        *run_address = *key = g->run_base + (p - (g->run_base & k_rc_phys));
        return g;
    }
    uint32_t k = rc_canonical_key(layout, address);
    if (const RcRegion* r = rc_region_of_key(prog, k, run_address)) {
        *key = k;
        return r;
    }
    if (in_game) {
        *run_address = *key = g->run_base + (p - (g->run_base & k_rc_phys));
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
        if (e & 3) throw RcError("seed " + rc_hex(e) + " is not instruction-aligned");
        if (!add_entry(d, e, k_rc_game)) {
            std::string msg = "seed " + rc_hex(e) + " lies outside the BIOS image and the game, or is not code";
            if (strict) throw RcError(msg);
            prog->warnings.push_back(msg);
        }
    }
    if (whole_image) scan_pointers(d);
    scan_stubs(d);

    for (;;) {
        // Pass 1: follow the control flow until no new entry appears. A body that proves no
        // plausible function names no entries and is dropped.
        while (!d.work.empty()) {
            uint64_t id = d.work.back();
            d.work.pop_back();
            RcFunction f = make_function(d, id);
            d.collecting = true;
            d.pending.clear();
            std::string why = trace(d, f, true);
            d.collecting = false;
            if (!why.empty()) {
                d.entries.erase(id);
                d.rejected_ids.insert(id);
                d.rejected[f.entry] = why;
                continue;
            }
            std::vector<std::pair<uint32_t, uint32_t>> named;
            named.swap(d.pending);
            for (const auto& n : named) add_entry(d, n.first, n.second);
        }
        // Cases of a recovered jump table named only by data are no entries of their own.
        for (uint64_t id : d.data_only)
            if (d.table_targets.count(id)) d.entries.erase(id);
        // Pass 2: the final bodies, ended where they run into another function.
        prog->functions.clear();
        std::set<uint64_t> final_entries = d.entries;
        d.collecting = true;  // every entry is known by now
        d.unresolved.clear();
        for (uint64_t id : final_entries) {
            RcFunction f = make_function(d, id);
            trace(d, f, true);
            prog->functions.push_back(std::move(f));
        }
        d.collecting = false;
        // Over-long functions: their code is cut into windows and discovered again.
        bool cut = false;
        for (const RcFunction& f : prog->functions) {
            if (f.insns.size() <= k_max_function_insns) continue;
            const RcRegion* r = f.region;
            for (uint32_t lo = f.low - (f.low - r->run_base) % k_window_bytes; lo < f.high; lo += k_window_bytes) {
                uint32_t hi = lo + k_window_bytes - r->run_base > r->size ? r->run_base + r->size : lo + k_window_bytes;
                cut |= d.windows.emplace(std::make_pair(r, lo), hi).second;
            }
        }
        if (cut) {
            // Every body is traced again under the windows; the entries they add are queued.
            for (uint64_t id : final_entries) {
                RcFunction f = make_function(d, id);
                trace(d, f, true);
            }
        }
        if (d.work.empty() && !cut) break;
    }
    prog->rejected.assign(d.rejected.begin(), d.rejected.end());
    prog->unresolved_jumps.assign(d.unresolved.begin(), d.unresolved.end());
    if (!prog->rejected.empty()) {
        std::string msg = std::to_string(prog->rejected.size()) + " candidate function entries are padding or data, not translated:";
        size_t shown = 0;
        for (const auto& x : prog->rejected) {
            if (shown++ == 8) {
                msg += " ... (" + std::to_string(prog->rejected.size() - 8) + " more)";
                break;
            }
            msg += " " + rc_hex(x.first) + " (" + x.second + ")";
        }
        prog->warnings.push_back(msg);
    }
    if (!prog->unresolved_jumps.empty()) {
        std::string msg = std::to_string(prog->unresolved_jumps.size()) +
                          " indirect jumps have no known targets (their targets need seeds, --seed or --seeds-file):";
        size_t shown = 0;
        for (uint32_t a : prog->unresolved_jumps) {
            if (shown++ == 8) {
                msg += " ... (" + std::to_string(prog->unresolved_jumps.size() - 8) + " more)";
                break;
            }
            msg += " " + rc_hex(a);
        }
        prog->warnings.push_back(msg);
    }
    prog->missing.clear();
    for (uint32_t key : d.missing) {
        if (d.entries.count(ident(k_rc_bios, key))) continue;
        uint32_t run = 0;
        rc_region_of_key(*prog, key, &run);
        prog->missing.push_back({run, key});
    }
}
