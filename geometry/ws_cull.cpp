// Structured cull sites: entries that name a guest instruction by physical address and
// expected word (so a site never fires on replaced code) with per-site parameters: masked
// rejects, kept comparisons, scaled operands, widened angles, the widened aspect cone with
// hysteresis and queue guards, and NCLIP branches re-decided with the precise winding.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "geometry/gte.h"
#include "geometry/widescreen.h"
#include "geometry/ws_cone.h"
#include "geometry/ws_internal.h"

namespace {
// This is the capacity of each site table. The masked reject and NCLIP loaders end the program
// above 256 entries, while the others keep the first 256 and drop the rest.
constexpr int k_cap = 256;
constexpr int k_hyst = 512;

struct MaskedReject {
    uint32_t address, expected, mask;
};
struct Keep {
    uint32_t address, expected, result;
};
struct Scale {
    // operand chooses the side of the comparison that is scaled: 0 is rs, 1 is rt.
    uint32_t address, expected, operand;
    int32_t half_extent;
};
struct Angle {
    uint32_t address, expected;
};
// These values index both the per-site counters and the totals, so their number must stay equal to
// the array size of 8. Each evaluation counts k_calls and exactly one other entry, so k_calls
// equals the sum of the rest.
enum ConeCounter { k_calls, k_identity, k_vanilla_keep, k_visible_keep, k_guard_keep, k_hysteresis_keep, k_outside_reject, k_queue_reject };
struct ConeSite {
    uint32_t address, expected;
    int32_t cosine;
    uint8_t object_reg, x_reg, z_reg, y_reg, queue_guard;
    uint64_t counters[8];
};
// An object value of 0 marks a free slot, which is why a zeroed table is an empty one.
struct HystSlot {
    uint32_t site, object, last_frame;
    uint8_t keep;
};
struct NclipBranch {
    uint32_t address, word;
    uint8_t exact;
};

struct Cull {
    MaskedReject masked[k_cap];
    int masked_count;
    Keep keep[k_cap];
    int keep_count;
    Scale scale[k_cap];
    int scale_count;
    Angle angle[k_cap];
    int angle_count;
    uint64_t angle_calls, angle_unchanged;
    uint32_t angle_max_in, angle_max_out;
    ConeSite cone[k_cap];
    int cone_count;
    uint32_t forward_addr, type_offset;
    int32_t hysteresis, reserve;
    uint32_t queue_count_addr[3];
    int32_t queue_capacity[3];
    uint32_t queue_mask[3];
    HystSlot hyst[k_hyst];
    bool hyst_in_use;
    uint64_t totals[8];
    uint32_t queue_max[3];
    NclipBranch nclip[k_cap];
    int nclip_count;
    uint64_t nclip_rescues;
};
Cull s_cull;

int cut(int n) { return n < 0 ? 0 : std::min(n, k_cap); }
bool has_margin(int32_t* m) {
    *m = ws_cull_margin();
    return *m > 0;
}

// The message is a format string that must consume exactly one int. The call never returns, so
// loaders can use it in the middle of a check.
[[noreturn]] void fail(const char* message, int value) {
    std::fprintf(stderr, message, value);
    std::fflush(stderr);
    std::exit(1);
}

// Only four MIPS branches that compare one register with zero pass: bltz and bgez (opcode 1, rt 0
// or 1), blez (6) and bgtz (7). The linking forms have other rt values and are refused.
// ws_nclip_branch_outcome relies on this when it decodes the opcode.
bool valid_nclip_word(uint32_t w) {
    uint32_t op = w >> 26, rt = (w >> 16) & 31;
    if (op == 1) return rt == 0 || rt == 1;
    return (op == 6 || op == 7) && rt == 0;
}

// The lookup goes by address alone and returns the first match; the instruction word has been
// compared earlier, in ws_aspect_cone_site.
ConeSite* cone_by_address(uint32_t pc) {
    uint32_t a = ws_phys(pc);
    for (int i = 0; i < s_cull.cone_count; i++)
        if (s_cull.cone[i].address == a) return &s_cull.cone[i];
    return nullptr;
}
void count(ConeSite* site, ConeCounter c) {
    // A call for an address without a site still advances the totals.
    if (site) site->counters[c]++;
    s_cull.totals[c]++;
}
int16_t half_at(uint32_t address) { return int16_t(ws_signals()->read16(address)); }
}  // namespace

void ws_reset_cull() { s_cull = Cull{}; }

// ---- Loaders -----------------------------------------------------------------------------------------

void ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks, int n) {
    // The limit is tested before the pointers, so an oversized count ends the program even when an
    // array is null. A missing array or a count of 0 or less empties the table.
    if (n > k_cap) fail("korvinale: invalid masked reject site count %d\n", n);
    int count = addresses && expected && masks && n > 0 ? n : 0;
    for (int i = 0; i < count; i++) s_cull.masked[i] = MaskedReject{ws_phys(addresses[i]), expected[i], masks[i]};
    s_cull.masked_count = count;
    // Each loader makes this call last, once its entries and count are in place, so that whoever
    // collects the addresses again sees the new table.
    ws_sites_changed();
}
void ws_set_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results, int n) {
    int count = addresses && expected && results ? cut(n) : 0;
    for (int i = 0; i < count; i++) s_cull.keep[i] = Keep{ws_phys(addresses[i]), expected[i], results[i] != 0 ? 1u : 0u};
    s_cull.keep_count = count;
    ws_sites_changed();
}
void ws_set_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                        const int32_t* half_extents, int n) {
    int count = addresses && expected && operands && half_extents ? cut(n) : 0;
    for (int i = 0; i < count; i++)
        s_cull.scale[i] = Scale{ws_phys(addresses[i]), expected[i], operands[i] != 0 ? 1u : 0u, half_extents[i]};
    s_cull.scale_count = count;
    ws_sites_changed();
}
void ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int n) {
    int count = addresses && expected ? cut(n) : 0;
    for (int i = 0; i < count; i++) s_cull.angle[i] = Angle{ws_phys(addresses[i]), expected[i]};
    s_cull.angle_count = count;
    // The statistics describe the current list only, so they restart with every load.
    s_cull.angle_calls = s_cull.angle_unchanged = 0;
    s_cull.angle_max_in = s_cull.angle_max_out = 0;
    ws_sites_changed();
}

void ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const int32_t* cosines,
                        const uint8_t* object_regs, const uint8_t* x_regs, const uint8_t* z_regs, const uint8_t* y_regs,
                        const uint8_t* queue_guards, int n, uint32_t forward_addr, uint32_t object_type_offset,
                        int32_t hysteresis_pixels, int32_t queue_reserve, const uint32_t* queue_count_addrs,
                        const int32_t* queue_capacities, const uint32_t* queue_type_masks) {
    // The whole table is zeroed, which also clears the counters of the previous sites.
    std::fill(std::begin(s_cull.cone), std::end(s_cull.cone), ConeSite{});
    // The object registers and queue guards are optional. Without the former the index is 0, and
    // MIPS register 0 reads as zero; without the latter every site has its queue guard on.
    int count = addresses && expected && cosines && x_regs && z_regs && y_regs ? cut(n) : 0;
    for (int i = 0; i < count; i++) {
        ConeSite& c = s_cull.cone[i];
        c.address = ws_phys(addresses[i]);
        c.expected = expected[i];
        c.cosine = cosines[i];
        c.object_reg = object_regs ? (object_regs[i] & 31) : 0;
        c.x_reg = x_regs[i] & 31;
        c.z_reg = z_regs[i] & 31;
        c.y_reg = y_regs[i] & 31;
        c.queue_guard = queue_guards ? queue_guards[i] : 1;
    }
    s_cull.cone_count = count;
    s_cull.forward_addr = forward_addr;
    s_cull.type_offset = object_type_offset;
    s_cull.hysteresis = hysteresis_pixels;
    s_cull.reserve = queue_reserve;
    for (int q = 0; q < 3; q++) {
        // A count address or capacity of 0 leaves that queue without a limit, and a mask of 0
        // matches no object type.
        s_cull.queue_count_addr[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
        s_cull.queue_capacity[q] = queue_capacities ? queue_capacities[q] : 0;
        s_cull.queue_mask[q] = queue_type_masks ? queue_type_masks[q] : 0;
        s_cull.queue_max[q] = 0;
    }
    // Keep decisions made under the previous set of sites must not influence the new one.
    std::fill(std::begin(s_cull.hyst), std::end(s_cull.hyst), HystSlot{});
    s_cull.hyst_in_use = false;
    std::fill(std::begin(s_cull.totals), std::end(s_cull.totals), 0);
    ws_sites_changed();
}

void ws_set_nclip_branch_sites(const uint32_t* addresses, const uint32_t* words, int n) {
    if (n > k_cap) fail("korvinale: invalid NCLIP branch site count %d\n", n);
    int count = addresses && words && n > 0 ? n : 0;
    for (int i = 0; i < count; i++) {
        if (!valid_nclip_word(words[i])) fail("korvinale: invalid NCLIP branch word at site %d\n", i);
        // Entries start as not exact, so ws_mark_nclip_branch_exact has to be called after this
        // loader; loading again drops the marks.
        s_cull.nclip[i] = NclipBranch{ws_phys(addresses[i]), words[i], 0};
    }
    s_cull.nclip_count = count;
    ws_sites_changed();
}
// Address and word must both match a loaded entry. A mark that finds none ends the program, so a
// mismatch between the two lists cannot pass unnoticed.
void ws_mark_nclip_branch_exact(uint32_t address, uint32_t word) {
    if (s_cull.nclip_count == 0) fail("korvinale: NCLIP exact mark on an empty site table (%d sites)\n", 0);
    uint32_t a = ws_phys(address);
    for (int i = 0; i < s_cull.nclip_count; i++) {
        if (s_cull.nclip[i].address == a && s_cull.nclip[i].word == word) {
            s_cull.nclip[i].exact = 1;
            return;
        }
    }
    fail("korvinale: NCLIP exact mark names no site (%d sites)\n", s_cull.nclip_count);
}

// Addresses of the structured tables, for the site index: kind 0 masked, 1 keep, 2 scale,
// 3 angle, 4 cone, 5 NCLIP branch.
int ws_structured_list(int kind, uint32_t* out, int cap) {
    int n = 0;
    // Addresses beyond cap are dropped silently, and the return value is the number written, not
    // the size of the table.
    auto put = [&](uint32_t a) {
        if (n < cap) out[n++] = a;
    };
    switch (kind) {
    case 0: for (int i = 0; i < s_cull.masked_count; i++) put(s_cull.masked[i].address); break;
    case 1: for (int i = 0; i < s_cull.keep_count; i++) put(s_cull.keep[i].address); break;
    case 2: for (int i = 0; i < s_cull.scale_count; i++) put(s_cull.scale[i].address); break;
    case 3: for (int i = 0; i < s_cull.angle_count; i++) put(s_cull.angle[i].address); break;
    case 4: for (int i = 0; i < s_cull.cone_count; i++) put(s_cull.cone[i].address); break;
    case 5: for (int i = 0; i < s_cull.nclip_count; i++) put(s_cull.nclip[i].address); break;
    default: break;
    }
    return n;
}

// ---- Value forms -------------------------------------------------------------------------------------------

bool ws_masked_reject_value(uint32_t value, uint32_t mask) {
    int32_t m;
    // With a margin only the masked bits still reject: value 1 with mask 4 is kept, value 5 is
    // rejected. Without a margin any nonzero value rejects.
    return has_margin(&m) ? (value & mask) != 0 : value != 0;
}
int ws_keep_value(int vanilla, int result) {
    int32_t m;
    // The fixed result replaces the comparison only while a margin exists; otherwise the guest's
    // own result stands.
    return has_margin(&m) ? (result != 0 ? 1 : 0) : vanilla;
}
int32_t ws_scale_operand(int32_t value, int32_t half_extent) {
    int32_t m;
    if (!has_margin(&m) || half_extent <= 0) return value;
    // The operand grows by (half_extent + margin) / half_extent, rounded toward zero: 100 with
    // half extent 160 and margin 53 becomes 133. The product is taken in 64 bits and clamped, so a
    // large operand saturates and does not change sign.
    int64_t r = int64_t(value) * (int64_t(half_extent) + m) / half_extent;
    return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, r)));
}
int32_t ws_angle_site_widen(int32_t imm) {
    s_cull.angle_calls++;
    int32_t m;
    // Calls without a margin count as unchanged and leave the maxima alone.
    if (!has_margin(&m)) {
        s_cull.angle_unchanged++;
        return imm;
    }
    int32_t r = ws_widen_angle(imm, m);
    s_cull.angle_max_in = std::max(s_cull.angle_max_in, uint32_t(imm));
    s_cull.angle_max_out = std::max(s_cull.angle_max_out, uint32_t(r));
    return r;
}

// ---- Site handlers -------------------------------------------------------------------------------------------

bool ws_masked_reject_outcome(uint32_t pc, uint32_t word, uint32_t rs_value, bool vanilla_taken) {
    // The program counter is reduced to a physical address just as the loaders do, otherwise the
    // two would not compare equal. If the address matches but the word does not, the guest's own
    // outcome is returned.
    uint32_t a = ws_phys(pc);
    for (int i = 0; i < s_cull.masked_count; i++)
        if (s_cull.masked[i].address == a && s_cull.masked[i].expected == word)
            return ws_masked_reject_value(rs_value, s_cull.masked[i].mask);
    return vanilla_taken;
}

// True means that a site matched, even if the value equals the vanilla result; on false, out is
// left untouched.
bool ws_keep_site_result(uint32_t pc, uint32_t word, int vanilla_result, int* out) {
    uint32_t a = ws_phys(pc);
    for (int i = 0; i < s_cull.keep_count; i++) {
        if (s_cull.keep[i].address == a && s_cull.keep[i].expected == word) {
            if (out) *out = ws_keep_value(vanilla_result, int(s_cull.keep[i].result));
            return true;
        }
    }
    return false;
}

bool ws_scale_site_result(uint32_t pc, uint32_t word, uint32_t rs_value, uint32_t rt_value, int* out) {
    uint32_t a = ws_phys(pc);
    for (int i = 0; i < s_cull.scale_count; i++) {
        const Scale& s = s_cull.scale[i];
        if (s.address != a || s.expected != word) continue;
        uint32_t rs = rs_value, rt = rt_value;
        // The reference points at a local copy, so the guest register itself is not changed by the
        // scaling.
        uint32_t& v = s.operand == 0 ? rs : rt;
        v = uint32_t(ws_scale_operand(int32_t(v), s.half_extent));
        // Function code 0x2A is slt and compares signed; any other word at a scale site is
        // compared unsigned, as sltu does.
        if (out) *out = (word & 0x3F) == 0x2A ? (int32_t(rs) < int32_t(rt)) : (rs < rt);
        return true;
    }
    return false;
}

bool ws_angle_site_value(uint32_t pc, uint32_t word, int* out) {
    uint32_t a = ws_phys(pc);
    for (int i = 0; i < s_cull.angle_count; i++) {
        if (s_cull.angle[i].address == a && s_cull.angle[i].expected == word) {
            // The angle is the instruction's own 16-bit immediate, sign-extended.
            int32_t r = ws_angle_site_widen(int16_t(word & 0xFFFF));
            if (out) *out = r;
            return true;
        }
    }
    return false;
}

bool ws_aspect_cone_site(const uint32_t* gpr, uint32_t pc, uint32_t word, int vanilla_result, int* out) {
    uint32_t a = ws_phys(pc);
    for (int i = 0; i < s_cull.cone_count; i++) {
        const ConeSite& c = s_cull.cone[i];
        // Unlike in the other tables, an expected word of 0 matches any instruction at the
        // address.
        if (c.address != a || (c.expected != 0 && c.expected != word)) continue;
        // The coordinates are the low halves of the registers, read as signed: 0xFFFF becomes -1.
        // The order is x, z, y here and in the evaluation.
        int r = ws_aspect_cone_eval(pc, vanilla_result, gpr[c.object_reg], int16_t(gpr[c.x_reg] & 0xFFFF),
                                    int16_t(gpr[c.z_reg] & 0xFFFF), int16_t(gpr[c.y_reg] & 0xFFFF));
        if (out) *out = r;
        return true;
    }
    return false;
}

// The result is 0 to keep the object and 1 to reject it; without a margin the vanilla result
// passes through. The tests go from cheap and certain to doubtful: vanilla keep, visible cone,
// guard band, hysteresis, and finally queue space for the last two.
int ws_aspect_cone_eval(uint32_t pc, int vanilla_result, uint32_t object, int32_t x, int32_t z, int32_t y) {
    ConeSite* site = cone_by_address(pc);
    count(site, k_calls);
    int32_t m = ws_cull_margin();
    if (m <= 0) {
        count(site, k_identity);
        // Losing the margin forgets all hysteresis, so old decisions do not return with it. The
        // flag saves clearing 512 slots again on every following call.
        if (s_cull.hyst_in_use) {
            std::fill(std::begin(s_cull.hyst), std::end(s_cull.hyst), HystSlot{});
            s_cull.hyst_in_use = false;
        }
        return vanilla_result;
    }
    s_cull.hyst_in_use = true;
    const WsSignals* sig = ws_signals();
    uint32_t counts[3] = {};
    for (int q = 0; q < 3; q++) {
        // The counts are sampled before any decision, so queue_max also covers calls that end
        // early.
        if (s_cull.queue_count_addr[q] == 0) continue;
        counts[q] = sig->read16(s_cull.queue_count_addr[q]) & 0xFFFF;
        s_cull.queue_max[q] = std::max(s_cull.queue_max[q], counts[q]);
    }
    // Hysteresis slot of this site and object.
    uint32_t now = uint32_t(sig->frame());
    uint32_t key = ws_phys(pc);
    uint32_t h = (((object >> 2) * 433u) ^ ((key >> 2) * 119u)) % k_hyst;
    HystSlot* slot = nullptr;
    HystSlot* oldest = nullptr;
    // All eight probe positions are searched for an existing entry before any is claimed. Claiming
    // at the first free slot could create a second entry for a pair stored further along. Object 0
    // never matches, since it marks free slots.
    for (uint32_t k = 0; k < 8 && !slot; k++) {
        HystSlot& s = s_cull.hyst[(h + k) % k_hyst];
        if (s.site == key && s.object == object && s.object != 0) {
            s.last_frame = now;
            slot = &s;
        }
    }
    for (uint32_t k = 0; k < 8 && !slot; k++) {
        HystSlot& s = s_cull.hyst[(h + k) % k_hyst];
        // A slot unused for 121 frames or more may be taken over: last used at frame 100, it is
        // free from frame 221. The unsigned subtraction stays correct when the 32-bit frame number
        // wraps.
        if (s.object == 0 || now - s.last_frame >= 121) {
            s = HystSlot{key, object, now, 0};
            slot = &s;
        }
        // The signed difference orders the frames correctly across a wrap too. If none of the
        // eight slots can be claimed, the least recently used one is overwritten.
        if (!oldest || int32_t(s.last_frame - oldest->last_frame) < 0) oldest = &s;
    }
    if (!slot) {
        *oldest = HystSlot{key, object, now, 0};
        slot = oldest;
    }
    // An object the guest keeps is never rejected here, whatever the queues hold. It is also
    // remembered as kept, so hysteresis can hold it later.
    if (vanilla_result == 0) {
        slot->keep = 1;
        count(site, k_vanilla_keep);
        return 0;
    }
    // The forward vector is three consecutive signed halfwords, read in the same x, z, y order as
    // the point.
    int32_t fx = half_at(s_cull.forward_addr), fz = half_at(s_cull.forward_addr + 2),
            fy = half_at(s_cull.forward_addr + 4);
    // Without a site the cosine is 0, which the cone test answers with outside every time.
    int32_t cosine = site ? site->cosine : 0;
    auto cone = [&](int32_t extra) { return ws_point_in_widened_cone(x, z, y, fx, fz, fy, cosine, extra) != 0; };
    // The guard is taken off again to get the truly visible margin: with a margin of 57 and a
    // guard of 4 this is 53. Objects inside it are kept without looking at the queues.
    int32_t plain = m - g_wscfg.margin_guard;
    if (cone(plain < 0 ? 0 : plain)) {
        slot->keep = 1;
        count(site, k_visible_keep);
        return 0;
    }
    bool guard = cone(m);
    // Only an object kept at its last evaluation gets the larger limit. With m = 57 and a
    // hysteresis of 8, it enters at 57 but leaves at 65, which prevents flicker at the edge.
    bool hyst = !guard && slot->keep && cone(m + s_cull.hysteresis);
    if (!guard && !hyst) {
        slot->keep = 0;
        count(site, k_outside_reject);
        return 1;
    }
    if (!site || site->queue_guard) {
        // A null object has no type to read, so it is rejected before the memory access.
        bool reject = object == 0;
        if (!reject) {
            uint32_t type = sig->read8(object + s_cull.type_offset) & 0xFF;
            // The masks have 32 bits. A type of 32 or more belongs to no queue and is let through.
            if (type < 32) {
                for (int q = 0; q < 3; q++) {
                    if (!(s_cull.queue_mask[q] & (1u << type))) continue;
                    int32_t c = s_cull.queue_capacity[q];
                    if (c > 0 && s_cull.queue_count_addr[q] != 0) {
                        // Capacity 64 with reserve 8 gives a limit of 56, so a count of 55 passes
                        // and 56 rejects. A reserve above the capacity makes the limit 0, which
                        // rejects always.
                        int32_t limit = s_cull.reserve > c ? 0 : c - s_cull.reserve;
                        reject = int32_t(counts[q]) >= limit;
                    }
                    // The first queue whose mask holds the type decides alone, even when it has no
                    // limit set.
                    break;
                }
            }
        }
        if (reject) {
            slot->keep = 0;
            count(site, k_queue_reject);
            return 1;
        }
    }
    slot->keep = 1;
    count(site, guard ? k_guard_keep : k_hysteresis_keep);
    return 0;
}

bool ws_nclip_branch_outcome(uint32_t pc, uint32_t word, int32_t value, bool vanilla_taken) {
    int32_t m;
    // The branch is re-decided only with a positive cull margin and precise winding switched on.
    if (!has_margin(&m) || !ws_cull_margin_active()) return vanilla_taken;
    uint32_t a = ws_phys(pc);
    for (int i = 0; i < s_cull.nclip_count; i++) {
        const NclipBranch& b = s_cull.nclip[i];
        if (b.address != a || b.word != word) continue;
        int32_t sign = 0;
        // An exact site asks for the previous NCLIP's sign first and falls back to the last one;
        // other sites use the last one only.
        bool found = b.exact ? gte_prev_nclip_sign(value, &sign) || gte_last_nclip_sign(value, &sign)
                             : gte_last_nclip_sign(value, &sign);
        // With no precise sign for this value, the guest's decision stands.
        if (!found) return vanilla_taken;
        uint32_t op = word >> 26;
        // The precise sign takes the place of the register in the branch condition: bgtz, blez,
        // then bgez or bltz by the lowest rt bit.
        bool taken;
        if (op == 7)
            taken = sign > 0;
        else if (op == 6)
            taken = sign <= 0;
        else
            taken = (word >> 16) & 1 ? sign >= 0 : sign < 0;
        // Changed decisions count in both directions, taken to not taken as well as the reverse.
        if (taken != vanilla_taken) s_cull.nclip_rescues++;
        return taken;
    }
    return vanilla_taken;
}

// ---- Diagnostics ------------------------------------------------------------------------------------------------

bool ws_aspect_cone_site_info(uint32_t address, uint32_t out[18]) {
    ConeSite* site = cone_by_address(address);
    if (!site) return false;
    // The stored physical address is reported as its KSEG0 alias, for example 0x80012340 for
    // 0x00012340.
    out[0] = site->address | 0x80000000u;
    out[1] = 0;
    for (int i = 0; i < 8; i++) {
        // Each 64-bit counter fills two words, low half first, so the eight counters occupy out[2]
        // to out[17].
        out[2 + 2 * i] = uint32_t(site->counters[i]);
        out[3 + 2 * i] = uint32_t(site->counters[i] >> 32);
    }
    return true;
}
void ws_aspect_cone_totals(uint64_t out[8]) { std::copy(std::begin(s_cull.totals), std::end(s_cull.totals), out); }
void ws_angle_stats(uint64_t* calls, uint64_t* unchanged, uint32_t* max_in, uint32_t* max_out) {
    if (calls) *calls = s_cull.angle_calls;
    if (unchanged) *unchanged = s_cull.angle_unchanged;
    if (max_in) *max_in = s_cull.angle_max_in;
    if (max_out) *max_out = s_cull.angle_max_out;
}
uint64_t ws_nclip_rescue_count() { return s_cull.nclip_rescues; }
void ws_aspect_cone_queue_max(uint32_t out[3]) { std::copy(std::begin(s_cull.queue_max), std::end(s_cull.queue_max), out); }
