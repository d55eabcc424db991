// The widescreen engine's site rules as the interpreter asks them: one merged, sorted index of
// every listed site with the kinds that hold there (one binary search per asked PC), and the
// value function that turns each kind into the instruction's result, immediate or outcome.
#include <algorithm>
#include <vector>

#include "core/cpu_context.h"
#include "core/interp.h"
#include "geometry/widescreen.h"
#include "geometry/ws_internal.h"

namespace {
// The kind bits that hold at one guest address. After rebuild each address has exactly one entry
// and the entries ascend by address, which the binary search in ws_sites_at depends on.
struct IndexEntry {
    uint32_t address;
    uint32_t kinds;
};
std::vector<IndexEntry> s_index;
// Starts true so that the first lookup builds the index even if no list ever reports a change.
bool s_index_dirty = true;

// Plain list ids in ws_sites.cpp order, with the kind each one sets.
const uint32_t k_plain_kinds[] = {
    k_site_bias,   k_site_lower_bias, k_site_slti,     k_site_slti_lower, k_site_range,
    k_site_negsub, k_site_vxrange,    k_site_depth,    k_site_plane_nx,   k_site_xclip,
    k_site_bltz,   k_site_bgez,       k_site_branch_keep, k_site_clip_edge,
};
// Structured table kinds in ws_cull.cpp order.
const uint32_t k_structured_kinds[] = {k_site_branch_outcome, k_site_keep,        k_site_slt_scale,
                                       k_site_angle,          k_site_aspect_cone, k_site_branch_outcome};

// Listed addresses go in as they are, without ws_phys, while lookups reduce the PC first. A site
// is therefore found only if its list holds the physical address.
void rebuild() {
    std::vector<IndexEntry> all;
    const uint32_t* sites = nullptr;
    for (int id = 0;; id++) {
        int n = ws_plain_list(id, &sites);
        if (n < 0) break;
        // The list id indexes k_plain_kinds directly, so ws_plain_list must return -1 at id 14 at
        // the latest, and a new list needs its kind added at the same position.
        for (int i = 0; i < n; i++) all.push_back({sites[i], k_plain_kinds[id]});
    }
    // Shared by the copying lists. Each batch is moved into the vector before the next call
    // overwrites it.
    uint32_t buf[256];
    for (int kind = 0; kind < 6; kind++) {
        int n = ws_structured_list(kind, buf, 256);
        // Table kinds 0 and 5 both become k_site_branch_outcome, so the index no longer tells them
        // apart. site_value chooses between their rules by the opcode.
        for (int i = 0; i < n; i++) all.push_back({buf[i], k_structured_kinds[kind]});
    }
    int n = ws_signed_x_list(buf, 256);
    for (int i = 0; i < n; i++) all.push_back({buf[i], k_site_signed_x_bound});
    n = ws_backdrop_x_list(&sites);
    for (int i = 0; i < n; i++) all.push_back({sites[i], k_site_backdrop_x});
    n = ws_viewport_width_list(&sites);
    for (int i = 0; i < n; i++) all.push_back({sites[i], k_site_viewport_width});
    // Sorting brings equal addresses together, so the merge below needs to look only at the last
    // entry. Their order among themselves does not matter because the kinds are ORed.
    std::sort(all.begin(), all.end(), [](const IndexEntry& a, const IndexEntry& b) { return a.address < b.address; });
    s_index.clear();
    for (const IndexEntry& e : all) {
        if (!s_index.empty() && s_index.back().address == e.address)
            s_index.back().kinds |= e.kinds;
        else
            s_index.push_back(e);
    }
    // One kind per ADDI/ADDIU rewrite: the signed-x bound before the lower bias before the bias.
    for (IndexEntry& e : s_index) {
        // With all three bits set, this line already leaves only the signed-x bound. With the two
        // biases alone, the next line leaves the lower bias.
        if (e.kinds & k_site_signed_x_bound) e.kinds &= ~(k_site_bias | k_site_lower_bias);
        if (e.kinds & k_site_lower_bias) e.kinds &= ~k_site_bias;
    }
    s_index_dirty = false;
}

uint32_t op_of(uint32_t w) { return w >> 26; }

// The comparison result the guest instruction itself produces (SLT, SLTU, SLTI, SLTIU).
int vanilla_compare(uint32_t insn, uint32_t a, uint32_t b) {
    // Opcode 10 is SLTI, and opcode 0 with function 42 is SLT; other instructions compare
    // unsigned. With a = 0xFFFFFFFF and b = 1 the signed result is 1 and the unsigned result is 0.
    uint32_t op = op_of(insn);
    bool is_signed = op == 10 || (op == 0 && (insn & 0x3F) == 42);
    return is_signed ? int32_t(a) < int32_t(b) : a < b;
}

// A threshold t with (a < t) equal to the wanted result (a = 0xFFFFFFFF cannot be true).
uint32_t threshold_for(uint32_t a, bool result) { return result ? a + 1 : a; }

// The switch matches one single kind bit, so a caller with several bits must ask for each
// separately; a combined mask falls to the default and returns a unchanged. What a, b and the
// result mean depends on the kind: a comparison result, a branch outcome of 0 or 1, or a
// replacement operand.
uint32_t site_value(CpuContext* ctx, uint32_t kind, uint32_t pc, uint32_t insn, uint32_t a, uint32_t b) {
    int out = 0;
    switch (kind) {
    case k_site_slt_scale:
        // A false return from the rule means it gives no answer here, and the guest's own
        // comparison stands. The cone and keep cases work the same way.
        return ws_scale_site_result(pc, insn, a, b, &out) ? uint32_t(out) : uint32_t(vanilla_compare(insn, a, b));
    case k_site_aspect_cone: {
        int vanilla = vanilla_compare(insn, a, b);
        return ws_aspect_cone_site(ctx->gpr, pc, insn, vanilla, &out) ? uint32_t(out) : uint32_t(vanilla);
    }
    case k_site_keep: {
        int vanilla = vanilla_compare(insn, a, b);
        return ws_keep_site_result(pc, insn, vanilla, &out) ? uint32_t(out) : uint32_t(vanilla);
    }
    case k_site_bltz: return ws_bltz_outcome(int32_t(a)) ? 1 : 0;
    case k_site_bgez: return ws_bgez_outcome(int32_t(a)) ? 1 : 0;
    case k_site_branch_outcome:
        // Opcode 5 is BNE; other branches take the nclip rule.
        if (op_of(insn) == 5) return ws_masked_reject_outcome(pc, insn, a, b != 0) ? 1 : 0;
        return ws_nclip_branch_outcome(pc, insn, int32_t(a), b != 0) ? 1 : 0;
    case k_site_angle:
        return ws_angle_site_value(pc, insn, &out) ? uint32_t(out) : a + b;
    case k_site_signed_x_bound:
        // The index knows only the address, so the instruction word is checked as well before
        // anything is replaced.
        if (!ws_is_signed_x_bound_site(pc, insn)) return a;
        // Opcode 15 is LUI, whose value is scaled whether or not there is a cull margin. The other
        // forms get a widened copy of their own sign-extended immediate: 0xFFF0 is widened as -16.
        if (op_of(insn) == 15) return uint32_t(ws_scale_x_extent(int32_t(a)));
        if (ws_cull_margin() <= 0) return a;
        return uint32_t(ws_widen_signed_edge(int16_t(insn & 0xFFFF)));
    case k_site_depth: return uint32_t(ws_depth_threshold(int32_t(a)));
    // Unsigned wrap gives the right negative bound: 0 with a margin of 40 becomes 0xFFFFFFD8,
    // which is -40.
    case k_site_slti_lower: return a - uint32_t(ws_cull_margin());
    case k_site_slti: return a + uint32_t(ws_cull_margin());
    case k_site_vxrange:
        if (ws_cull_margin() <= 0) return a;
        // Here a is the bound and b the tested value. The wanted outcome is returned as a
        // threshold: for b = 350, true gives 351 and false gives 350.
        return threshold_for(b, ws_vxrange_site_value(b, int32_t(a)) != 0);
    // None of the lists in rebuild sets this kind, so ws_sites_at never reports it and a caller
    // has to ask for it by itself.
    case k_site_screen_x_imm:
        if (ws_cull_margin() <= 0) return a;
        return threshold_for(b, ws_screen_x_imm_value(b, int32_t(a)) != 0);
    case k_site_clip_edge: return uint32_t(ws_clip_edge_x_value(int32_t(a)));
    case k_site_viewport_width: return uint32_t(ws_local_viewport_width_value(int32_t(a)));
    case k_site_plane_nx: return uint32_t(ws_plane_nx_value(int32_t(a)));
    case k_site_xclip: return ws_xclip_load_value(a);
    case k_site_backdrop_x: return uint32_t(ws_backdrop_x_value(int32_t(a)));
    default: return a;
    }
}

int32_t rule_cull_margin() { return ws_cull_margin(); }
uint32_t rule_bias_amount() { return uint32_t(ws_bias_amount()); }
bool rule_auto_screen_x() { return ws_auto_screen_x_enabled() && ws_cull_margin() > 0; }
bool rule_window(const uint32_t* words, uint32_t count) { return ws_code_has_screen_clip_pair(words, int(count)); }
bool rule_bltz_at(const uint32_t* words, uint32_t count, uint32_t at) {
    return ws_code_has_screen_x_test(words, int(count), int(at));
}
bool rule_auto_backdrop() { return ws_auto_backdrop_enabled(); }
uint32_t rule_backdrop_value(uint32_t input, bool second, int32_t distance) {
    // The flag must be up only during this one call. A return added before it is lowered would
    // leave it set for later callers.
    ws_set_caller_records(true);
    int32_t r = ws_auto_backdrop_value(int32_t(input), second, distance);
    ws_set_caller_records(false);
    return uint32_t(r);
}
void rule_record(const InterpBackdropEvent* e) {
    ws_record_backdrop_event(e->pc, int32_t(e->kind), e->distance, int32_t(e->input), int32_t(e->result),
                             int32_t(e->r23_low), int32_t(e->scratch_high), int32_t(e->r16_byte), e->r20, e->r16);
}

// Filled by position, so the order here must follow the members of InterpSiteRules.
const InterpSiteRules k_rules = {
    ws_sites_at,     site_value,          rule_cull_margin,   rule_bias_amount, rule_auto_screen_x, rule_window,
    rule_bltz_at,    rule_auto_backdrop,  rule_backdrop_value, rule_record,     ws_set_backdrop_bounds,
};
}  // namespace

void ws_sites_changed() { s_index_dirty = true; }

// Returns 0 for an unlisted PC. Segment bits are dropped first, so 0x80012340 and 0xA0012340 both
// look up 0x00012340.
uint32_t ws_sites_at(uint32_t pc) {
    if (s_index_dirty) rebuild();
    uint32_t a = ws_phys(pc);
    auto it = std::lower_bound(s_index.begin(), s_index.end(), a,
                               [](const IndexEntry& e, uint32_t v) { return e.address < v; });
    // lower_bound may stop at the next higher site or at the end, so the address must still be
    // compared.
    return it != s_index.end() && it->address == a ? it->kinds : 0;
}

void ws_install_interp_rules() {
    rebuild();
    interp_set_site_rules(&k_rules);
}
