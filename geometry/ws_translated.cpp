// The cull-site rewrites as translated code calls them: the translator emits one call after
// each ALU instruction and at each conditional branch listed as a widescreen site, with the
// operands the instruction read. Kinds are tested in the same order the interpreter uses.
#include "core/cpu_context.h"
#include "geometry/widescreen.h"
#include "geometry/ws_internal.h"

namespace {
uint32_t op_of(uint32_t w) { return w >> 26; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
int32_t simm_of(uint32_t w) { return int16_t(w & 0xFFFF); }
}  // namespace

uint32_t ws_gen_alu_site(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t a, uint32_t b, uint32_t v) {
    uint32_t op = op_of(insn);
    uint32_t imm = uint32_t(simm_of(insn));
    int out = 0;
    switch (op) {
    case 8:
    case 9:
        if (ws_angle_site_value(pc, insn, &out)) return uint32_t(out);
        if (op == 9 && rs_of(insn) == 0 && rt_of(insn) != 0 && ws_is_signed_x_bound_site(pc, insn))
            return ws_cull_margin() > 0 ? uint32_t(ws_widen_signed_edge(simm_of(insn))) : v;
        if (ws_is_bias_lower_site(pc)) return v - uint32_t(ws_bias_amount());
        if (ws_is_bias_site(pc)) return v + uint32_t(ws_bias_amount());
        return v;
    case 10:
        if (ws_aspect_cone_site(ctx->gpr, pc, insn, int(v), &out)) return uint32_t(out);
        if (ws_keep_site_result(pc, insn, int(v), &out)) return uint32_t(out);
        if (ws_is_depth_site(pc)) return uint32_t(int32_t(a) < ws_depth_threshold(int32_t(imm)));
        if (ws_is_slti_lower_site(pc)) return uint32_t(ws_slti_lower_site_value(int32_t(a), int32_t(imm)));
        if (ws_is_slti_site(pc)) return uint32_t(ws_slti_site_value(int32_t(a), int32_t(imm)));
        return v;
    case 11:
        if (ws_keep_site_result(pc, insn, int(v), &out)) return uint32_t(out);
        if (ws_is_depth_site(pc)) return uint32_t(a < uint32_t(ws_depth_threshold(int32_t(imm))));
        if (ws_is_vxrange_site(pc)) return ws_cull_margin() > 0 ? uint32_t(ws_vxrange_site_value(a, int32_t(imm))) : v;
        if (ws_is_range_site(pc)) return uint32_t(a < imm + 2u * uint32_t(ws_bias_amount()));
        return v;
    case 13:
        if (rs_of(insn) == 0 && rt_of(insn) != 0 && ws_is_signed_x_bound_site(pc, insn) && ws_cull_margin() > 0)
            return uint32_t(ws_widen_signed_edge(simm_of(insn)));
        return v;
    case 15:
        if (ws_is_signed_x_bound_site(pc, insn)) return uint32_t(ws_scale_x_extent(int32_t(v)));
        return v;
    case 0: {
        uint32_t f = insn & 0x3F;
        if (f == 42 || f == 43) {
            if (ws_scale_site_result(pc, insn, a, b, &out)) return uint32_t(out);
            if (f == 42 && ws_aspect_cone_site(ctx->gpr, pc, insn, int(v), &out)) return uint32_t(out);
            if (ws_keep_site_result(pc, insn, int(v), &out)) return uint32_t(out);
            return v;
        }
        if ((f == 34 || f == 35) && rs_of(insn) == 0 && ws_is_negsub_site(pc))
            return 0u - b - uint32_t(ws_cull_margin());
        return v;
    }
    default: return v;
    }
}

bool ws_gen_branch_site(uint32_t pc, uint32_t insn, uint32_t rs_value, bool taken) {
    uint32_t op = op_of(insn);
    if (op == 1 && rt_of(insn) == 0 && ws_is_bltz_site(pc)) taken = ws_bltz_outcome(int32_t(rs_value));
    if (op == 1 && rt_of(insn) == 1 && ws_is_bgez_site(pc)) taken = ws_bgez_outcome(int32_t(rs_value));
    if (taken && ws_is_branch_keep_site(pc) && ws_cull_margin() > 0) taken = false;
    if (op == 5) return ws_masked_reject_outcome(pc, insn, rs_value, taken);
    if (op == 1 || op == 6 || op == 7) return ws_nclip_branch_outcome(pc, insn, int32_t(rs_value), taken);
    return taken;
}

uint32_t ws_gen_load_site(uint32_t pc, uint32_t insn, uint32_t v) {
    if (op_of(insn) == 35) {
        if (ws_is_local_viewport_width_site(pc)) return uint32_t(ws_local_viewport_width_value(int32_t(v)));
        if (ws_is_plane_nx_site(pc)) return uint32_t(ws_plane_nx_value(int32_t(v)));
        if (ws_is_xclip_load_site(pc)) return ws_xclip_load_value(v);
    }
    if (ws_is_clip_edge_x_load_site(pc)) return uint32_t(ws_clip_edge_x_value(int32_t(v)));
    return v;
}

uint32_t ws_gen_store_site(uint32_t pc, uint32_t v) {
    return ws_is_backdrop_x_site(pc) ? uint32_t(ws_backdrop_x_value(int32_t(v))) : v;
}
