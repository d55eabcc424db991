// Automatic widescreen sites of interpreted code: the BLTZ and SLTI/SLTIU window tests and
// the backdrop scaling idiom scanner with its constant and scratchpad-load tracers. Results
// are cached per PC and stay valid while the bus's code generation and the word at the PC
// are unchanged.
#include "core/interp_sites.h"

#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/code_integrity.h"

// ---- Module state (emulation thread) ----------------------------------------------------

const InterpSiteRules* interp_site_table;

// One cached answer for a PC: kind 0 = no site (or test failed), 1 or 2.
struct SiteCacheEntry {
    uint32_t pc;
    uint32_t generation;
    uint32_t word;
    uint8_t valid;
    uint8_t kind;
    int16_t distance;
};
constexpr uint32_t k_cache_entries = 8192;
static SiteCacheEntry s_backdrop_cache[k_cache_entries];
static SiteCacheEntry s_bltz_cache[k_cache_entries];
static SiteCacheEntry s_slti_cache[k_cache_entries];

// ---- Instruction fields -------------------------------------------------------------------

static inline uint32_t op_of(uint32_t w) { return w >> 26; }
static inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
static inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
static inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
static inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
static inline uint32_t funct_of(uint32_t w) { return w & 0x3F; }
static inline int32_t simm_of(uint32_t w) { return int16_t(w & 0xFFFF); }
static inline bool is_special(uint32_t w, uint32_t f) { return op_of(w) == 0 && funct_of(w) == f; }
static inline bool is_j_or_jal(uint32_t w) { return op_of(w) == 2 || op_of(w) == 3; }
static inline bool is_cond_branch(uint32_t w) { return op_of(w) == 1 || (op_of(w) >= 4 && op_of(w) <= 7); }
static inline bool is_addi(uint32_t w) { return op_of(w) == 8 || op_of(w) == 9; }
// ADDU or OR whose only non-zero source is reg.
static inline bool is_copy_of(uint32_t w, uint32_t reg) {
    if (!is_special(w, 0x21) && !is_special(w, 0x25)) return false;
    return (rs_of(w) == reg && rt_of(w) == 0) || (rs_of(w) == 0 && rt_of(w) == reg);
}
// SUBU, or ADDU with two non-zero sources, reading reg.
static inline bool is_mix_reading(uint32_t w, uint32_t reg) {
    bool subu = is_special(w, 0x23);
    bool addu2 = is_special(w, 0x21) && rs_of(w) != 0 && rt_of(w) != 0;
    return (subu || addu2) && (rs_of(w) == reg || rt_of(w) == reg);
}
// The register an instruction writes for the scanner: rd of SPECIAL, rt of I-type ALU
// operations and loads; 0 for anything else.
static inline uint32_t dest_of(uint32_t w) {
    uint32_t op = op_of(w);
    if (op == 0) return rd_of(w);
    if ((op >= 8 && op <= 15) || (op >= 32 && op <= 38)) return rt_of(w);
    return 0;
}

// ---- Windows of guest words ----------------------------------------------------------------

struct CodeWindow {
    uint32_t words[260];
    uint32_t count;
    uint32_t base;  // RAM offset of words[0]
};

// Loads the RAM words from offset - before to offset + after (both inclusive), clipped to RAM.
// False when the offset is not in RAM.
static bool load_window(uint32_t pc, uint32_t before, uint32_t after, CodeWindow* w, uint32_t* index) {
    const uint8_t* ram = bus_ram_view.base;
    uint32_t size = ram ? bus_ram_view.size : 0;
    uint32_t phys = pc & 0x1FFFFFFC;
    if (!ram || phys >= 0x800000) return false;
    uint32_t m = phys & bus_ram_view.mask;
    if (m >= size) return false;
    uint32_t lo = m >= before ? m - before : 0;
    uint32_t hi = m + after <= size - 4 ? m + after : size - 4;
    w->base = lo;
    w->count = (hi - lo) / 4 + 1;
    std::memcpy(w->words, ram + lo, w->count * 4);
    *index = (m - lo) / 4;
    return true;
}

// ---- Per-PC caches --------------------------------------------------------------------------

static SiteCacheEntry* cache_slot(SiteCacheEntry* cache, uint32_t pc) { return &cache[(pc & 0x7FFC) / 4]; }

static bool cache_valid(const SiteCacheEntry* e, uint32_t pc, uint32_t generation, uint32_t word) {
    return e->valid && e->pc == pc && e->generation == generation && e->word == word;
}

static void cache_store(SiteCacheEntry* e, uint32_t pc, uint32_t generation, uint32_t word, uint8_t kind,
                        int16_t distance) {
    *e = SiteCacheEntry{pc, generation, word, 1, kind, distance};
}

void interp_site_caches_clear() {
    std::memset(s_backdrop_cache, 0, sizeof s_backdrop_cache);
    std::memset(s_bltz_cache, 0, sizeof s_bltz_cache);
    std::memset(s_slti_cache, 0, sizeof s_slti_cache);
}

void interp_set_site_rules(const InterpSiteRules* rules) {
    interp_site_table = rules;
    interp_site_caches_clear();
}

// ---- Automatic screen-x tests ------------------------------------------------------------------

// Runs one automatic test through its cache: bltz selects the BLTZ test (window immediates
// and the BLTZ pattern at the PC), else the SLTI/SLTIU test (window immediates only).
static bool auto_test(uint32_t pc, bool bltz) {
    const InterpSiteRules* t = interp_site_table;
    if (!t || !t->auto_window_has_screen_imms || (bltz && !t->auto_bltz_pattern_at)) return false;
    uint32_t word = dispatch_read_code_word(pc);
    uint32_t generation = bus_dirty_generation();
    SiteCacheEntry* e = cache_slot(bltz ? s_bltz_cache : s_slti_cache, pc);
    if (cache_valid(e, pc, generation, word)) return e->kind != 0;
    CodeWindow w;
    uint32_t at = 0;
    bool pass = load_window(pc, 512, 512, &w, &at) && t->auto_window_has_screen_imms(w.words, w.count) &&
                (!bltz || t->auto_bltz_pattern_at(w.words, w.count, at));
    cache_store(e, pc, generation, word, pass ? 1 : 0, 0);
    return pass;
}

bool interp_auto_bltz_site(uint32_t pc) { return auto_test(pc, true); }
bool interp_auto_slti_site(uint32_t pc) { return auto_test(pc, false); }

// ---- Tracers ---------------------------------------------------------------------------------

// The instruction before position p on the way back: p - 1, or, when p is not reached by
// falling through (two words before it a J or JAL, whose delay slot is p - 1), the delay
// slot of the one conditional branch in the window that targets p. -1 when there is none,
// more than one, or the walk has been redirected too often.
static int step_back(const uint32_t* words, uint32_t count, int p, int* redirects) {
    if (p >= 2 && is_j_or_jal(words[p - 2])) {
        if (++*redirects > 4) return -1;
        int found = -1;
        for (int b = 0; b < int(count); b++) {
            if (is_cond_branch(words[b]) && b + 1 + simm_of(words[b]) == p) {
                if (found >= 0) return -1;
                found = b;
            }
        }
        return found < 0 ? -1 : found + 1;
    }
    return p - 1;
}

bool interp_trace_constant(const uint32_t* words, uint32_t count, int index, int floor, uint32_t reg, int steps,
                           uint32_t* out) {
    if (reg == 0) {
        *out = 0;
        return true;
    }
    if (steps <= 0) return false;
    int redirects = 0;
    for (int i = step_back(words, count, index, &redirects); i >= floor; i = step_back(words, count, i, &redirects)) {
        uint32_t w = words[i];
        if (dest_of(w) != reg) continue;
        uint32_t op = op_of(w);
        if (op == 15) {  // LUI
            *out = (w & 0xFFFF) << 16;
            return true;
        }
        if (op == 13 || op == 9) {  // ORI, ADDIU from a traced register
            uint32_t v;
            if (!interp_trace_constant(words, count, i, floor, rs_of(w), steps - 1, &v)) return false;
            *out = op == 13 ? (v | (w & 0xFFFF)) : v + uint32_t(simm_of(w));
            return true;
        }
        if ((is_special(w, 0x21) || is_special(w, 0x25)) && (rs_of(w) == 0 || rt_of(w) == 0))
            return interp_trace_constant(words, count, i, floor, rs_of(w) ? rs_of(w) : rt_of(w), steps - 1, out);
        return false;
    }
    return false;
}

bool interp_trace_scratch_load(const uint32_t* words, uint32_t count, int index, int floor, uint32_t reg,
                               int steps) {
    if (reg == 0 || steps <= 0) return false;
    int redirects = 0;
    for (int i = step_back(words, count, index, &redirects); i >= floor; i = step_back(words, count, i, &redirects)) {
        uint32_t w = words[i];
        if (dest_of(w) != reg) continue;
        uint32_t op = op_of(w);
        if (is_addi(w)) return interp_trace_scratch_load(words, count, i, floor, rs_of(w), steps - 1);
        if (is_special(w, 0x21) || is_special(w, 0x25))
            return interp_trace_scratch_load(words, count, i, floor, rs_of(w), steps - 1) ||
                   interp_trace_scratch_load(words, count, i, floor, rt_of(w), steps - 1);
        if (op == 33 || op == 37) {  // LH, LHU from the scratchpad halfword 0x1F800176
            uint32_t c;
            return interp_trace_constant(words, count, i, floor, rs_of(w), 4, &c) &&
                   c + uint32_t(simm_of(w)) == 0x1F800176u;
        }
        return false;
    }
    return false;
}

// ---- Backdrop idiom scanner ----------------------------------------------------------------------

static void add_site(InterpBackdropSite* sites, uint32_t* n, uint32_t max, uint32_t pc, uint8_t kind,
                     int16_t distance) {
    for (uint32_t i = 0; i < *n; i++)
        if (sites[i].pc == pc) return;
    if (*n < max) sites[(*n)++] = InterpBackdropSite{pc, kind, distance};
}

// The two site instructions after the SRA at index s whose result is q; adds them to the list
// when both are found and their immediates differ.
static void scan_sites(const uint32_t* words, uint32_t count, uint32_t base, uint32_t s, uint32_t q,
                       InterpBackdropSite* sites, uint32_t* n, uint32_t max) {
    uint32_t end = s + 8;  // last index of the site window (inclusive)
    uint32_t o = 0;
    int first = -1, second = -1;
    int32_t imm1 = 0, imm2 = 0;
    uint32_t stop_after = 0xFFFFFFFF;  // a J ends the window after its delay slot
    for (uint32_t i = s + 1; i <= end && i < count && i <= stop_after; i++) {
        uint32_t w = words[i];
        uint32_t op = op_of(w);
        if (op == 3 || is_cond_branch(w) || is_special(w, 8) || is_special(w, 9)) return;
        if (op == 2) {
            stop_after = i + 1;
            continue;
        }
        if (first < 0) {
            if (is_copy_of(w, q)) {
                uint32_t d = rd_of(w);
                if (d == q) return;
                uint32_t addiu = (9u << 26) | (d << 21) | (q << 16);
                bool pattern = count - (i + 1) >= 7 && words[i + 1] == ((q << 16) | (q << 11) | (16u << 6)) &&
                               words[i + 2] == ((1u << 26) | (q << 21) | (1u << 16) | 3u) &&
                               (words[i + 3] & 0xFFFF0000u) == addiu && words[i + 4] == ((d << 11) | 0x21u) &&
                               words[i + 5] == words[i + 3];
                if (pattern) {
                    end = i + 14;
                    i += 5;  // the copy and the five words are stepped over
                    continue;
                }
                first = int(i);
                imm1 = 0;
                o = d;
                continue;
            }
            if (is_addi(w) && rs_of(w) == q) {
                if (rt_of(w) == q) return;
                first = int(i);
                imm1 = simm_of(w);
                o = rt_of(w);
                continue;
            }
            if (is_mix_reading(w, q)) {
                q = rd_of(w);
                continue;
            }
            if (dest_of(w) == q) return;
            continue;
        }
        if (is_copy_of(w, q) && rd_of(w) != o) {
            second = int(i);
            imm2 = 0;
            break;
        }
        if (is_addi(w) && rs_of(w) == q && rt_of(w) != o) {
            second = int(i);
            imm2 = simm_of(w);
            break;
        }
        if (is_mix_reading(w, q)) return;
        uint32_t d = dest_of(w);
        if (d != 0 && (d == q || d == o)) return;
    }
    if (first < 0 || second < 0 || imm1 == imm2) return;
    int32_t diff = imm1 > imm2 ? imm1 - imm2 : imm2 - imm1;
    int16_t distance = int16_t(diff);
    add_site(sites, n, max, base + 4 * uint32_t(first), imm1 < imm2 ? 1 : 2, distance);
    add_site(sites, n, max, base + 4 * uint32_t(second), imm1 < imm2 ? 2 : 1, distance);
}

uint32_t interp_backdrop_scan(const uint32_t* words, uint32_t count, uint32_t base, InterpBackdropSite* sites,
                              uint32_t max) {
    uint32_t n = 0;
    for (uint32_t m = 0; m < count; m++) {
        uint32_t w = words[m];
        if (!is_special(w, 0x18) || rs_of(w) == rt_of(w)) continue;
        for (int pick = 0; pick < 2; pick++) {
            uint32_t k = pick == 0 ? rs_of(w) : rt_of(w);
            uint32_t x = pick == 0 ? rt_of(w) : rs_of(w);
            int floor = int(m) >= 48 ? int(m) - 48 : 0;
            uint32_t c;
            if (!interp_trace_constant(words, count, int(m), floor, k, 4, &c) || c != 0x66666667u) continue;
            if (!interp_trace_scratch_load(words, count, int(m), floor, x, 8)) continue;
            // MFHI of the product, then SRA of its result by 5, within 16 instructions.
            int hi = -1;
            for (uint32_t i = m + 1; i <= m + 16 && i < count; i++) {
                uint32_t v = words[i];
                if (op_of(v) >= 1 && op_of(v) <= 7) break;
                if (is_special(v, 8) || is_special(v, 9)) break;
                if (hi < 0) {
                    if (is_special(v, 0x10)) hi = int(rd_of(v));
                    continue;
                }
                if (is_special(v, 3) && rt_of(v) == uint32_t(hi) && sa_of(v) == 5) {
                    scan_sites(words, count, base, i, rd_of(v), sites, &n, max);
                    break;
                }
            }
        }
    }
    return n;
}

// ---- The hook -----------------------------------------------------------------------------------

bool interp_backdrop_hook(CpuContext* ctx, uint32_t pc, uint32_t insn) {
    const InterpSiteRules* t = interp_site_table;
    uint32_t generation = bus_dirty_generation();
    SiteCacheEntry* e = cache_slot(s_backdrop_cache, pc);
    if (!cache_valid(e, pc, generation, insn)) {
        uint8_t kind = 0;
        int16_t distance = 0;
        CodeWindow w;
        uint32_t at = 0;
        if (load_window(pc, 512, 516, &w, &at)) {
            InterpBackdropSite sites[32];
            uint32_t n = interp_backdrop_scan(w.words, w.count, w.base, sites, 32);
            uint32_t m = w.base + 4 * at;
            for (uint32_t i = 0; i < n; i++) {
                if (sites[i].pc == m) {
                    kind = sites[i].kind;
                    distance = sites[i].distance;
                }
            }
        }
        cache_store(e, pc, generation, insn, kind, distance);
    }
    if (e->kind == 0 || !t->auto_backdrop_value) return false;
    uint32_t* r = ctx->gpr;
    bool special = op_of(insn) == 0;
    uint32_t dest = special ? rd_of(insn) : rt_of(insn);
    if (dest == 0) return false;
    uint32_t input = special ? (rt_of(insn) != 0 ? r[rt_of(insn)] : r[rs_of(insn)])
                             : r[rs_of(insn)] + uint32_t(simm_of(insn));
    uint32_t result = t->auto_backdrop_value(input, e->kind == 2, e->distance);
    r[dest] = result;
    r[0] = 0;
    InterpBackdropEvent ev{};
    ev.pc = pc & 0x1FFFFFFF;
    ev.kind = e->kind;
    ev.distance = e->distance;
    ev.input = input;
    ev.result = result;
    ev.r23_low = r[23] & 0xFFFF;
    uint32_t scratch = 0;
    bus_peek32(0x1F800174, &scratch);
    ev.scratch_high = scratch >> 16;
    uint32_t word = 0;
    bus_peek32((r[16] + 3) & ~3u, &word);
    ev.r16_byte = (word >> ((r[16] * 8 - 8) & 31)) & 0xFF;
    ev.r20 = r[20];
    ev.r16 = r[16];
    if (t->record_backdrop_event) t->record_backdrop_event(&ev);
    if (ev.r23_low >= 1 && ev.r23_low <= 256 && t->set_backdrop_bounds) {
        uint32_t v = ctx->read32(r[20] + 4 * ev.r23_low);
        t->set_backdrop_bounds(r[20], r[20] + v + 1024);
    }
    return true;
}
