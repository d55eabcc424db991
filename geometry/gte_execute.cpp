// GTE command execution: the executor that runs one command word on a working copy of
// the registers, and the perspective transform (RTPS/RTPT) with its exact division.
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/gen_cycles.h"
#include "geometry/gte.h"
#include "geometry/gte_work.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/widescreen.h"

namespace {

// Written only by gte_set_projection_hook, which recomputes the route afterwards. A store without
// that step would leave RTPS and RTPT on the fast form, which does not call the hook.
GteProjectionHook g_projection_hook = nullptr;
uint64_t g_unknown_logged = 0;  // bit per opcode already reported as unknown

constexpr uint32_t k_op_rtps = 1;
constexpr uint32_t k_op_rtpt = 48;

// Opcodes that the GTE executes; every other opcode only clears FLAG.
constexpr uint64_t k_known_opcodes =
    (1ull << 1) | (1ull << 6) | (1ull << 12) | (1ull << 16) | (1ull << 17) | (1ull << 18) |
    (1ull << 19) | (1ull << 20) | (1ull << 22) | (1ull << 27) | (1ull << 28) | (1ull << 30) |
    (1ull << 32) | (1ull << 40) | (1ull << 41) | (1ull << 42) | (1ull << 45) | (1ull << 46) |
    (1ull << 48) | (1ull << 61) | (1ull << 62) | (1ull << 63);

// The reciprocal seed table: unr[i] = max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101).
constexpr GteUnrTable make_unr_table() {
    GteUnrTable t{};
    for (int i = 0; i < 257; ++i) {
        // Entry 0 is (1024 + 1) / 2 - 257 = 255. Entry 256 is (512 + 1) / 2 - 257 = -1, the one
        // negative result, which the next line raises to 0.
        int e = ((0x40000 / (i + 0x100)) + 1) / 2 - 0x101;
        t.v[i] = static_cast<uint8_t>(e < 0 ? 0 : e);
    }
    return t;
}

inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The exact GTE division of H by SZ3 (an unsigned 1.16 quotient, at most 0x1FFFF).
uint32_t gte_divide(uint32_t h, uint32_t sz3, uint32_t* flag) {
    // A quotient of 2.0 or more does not fit the 17 bits. A depth of 0 also ends here, because h
    // >= 0 holds for every h, so the leading-bit count below does not see a zero.
    if (h >= 2 * sz3) {
        *flag |= k_flag_div;
        return 0x1FFFF;
    }
    // Shifts the 16-bit depth up until bit 15 is set, so d lies in 0x8000..0xFFFF. H moves by the
    // same amount, which leaves the quotient unchanged.
    int z = __builtin_clz(sz3) - 16;  // sz3 > 0 here, so 0..15
    uint64_t n = static_cast<uint64_t>(h) << z;
    uint32_t d = sz3 << z;
    // The index rounds d to the nearest table step. d = 0x8000 gives 0 and d = 0xFFFF gives 0x8000
    // >> 7 = 256, which is why the table needs 257 entries.
    uint32_t u = gte_unr.v[((d & 0x7FC0) + 0x40) >> 7] + 0x101u;
    // One Newton-Raphson step refines the seed. With h = 1 and sz3 = 1: z = 15, d = 0x8000, u =
    // 0x200, d2 = 0x10000, d3 = 0x20000 and q = 0x10000, which is 1.0.
    int32_t d2 = static_cast<int32_t>(0x2000080 - d * u) >> 8;
    uint32_t d3 = (0x80u + static_cast<uint32_t>(d2) * u) >> 8;
    uint64_t q = (n * d3 + 0x8000) >> 16;
    // Rounding can carry the quotient past the limit; it is then clamped without setting the
    // divide flag.
    return q > 0x1FFFF ? 0x1FFFF : static_cast<uint32_t>(q);
}

// The 44-bit transform of one vertex by the rotation and translation (raw sums).
void transform(GteWorkRegs* w, const int64_t tr[3], GteVector v, int64_t s[3]) {
    for (int r = 0; r < 3; ++r) {
        // The matrix holds 1.0 as 4096, so the translation is scaled by 4096 to match. Each
        // partial sum is checked and wrapped on its own, so an overflow is flagged even when a
        // later term would bring the sum back into range.
        int64_t t = tr[r] * 4096 + static_cast<int64_t>(w->rt[r][0]) * v.x;
        gte_check_mac44(w, r + 1, t);
        t = gte_sext44(t) + static_cast<int64_t>(w->rt[r][1]) * v.y;
        gte_check_mac44(w, r + 1, t);
        // The last sum is left unchecked, because gte_rtp_vertex checks it once the view override
        // has had its chance to replace it.
        s[r] = gte_sext44(t) + static_cast<int64_t>(w->rt[r][2]) * v.z;
    }
}

// Re-projects the raw sums through the view override's camera.
void apply_view_override(const ViewOverride* vo, int64_t s[3]) {
    const int32_t m[3][3] = {{vo->m11, vo->m12, vo->m13}, {vo->m21, vo->m22, vo->m23},
                             {vo->m31, vo->m32, vo->m33}};
    const int32_t o[3] = {vo->ox, vo->oy, vo->oz};
    // Every row reads all three old sums, so the results are collected here before any of them is
    // overwritten.
    int64_t out[3];
    for (int r = 0; r < 3; ++r) {
        // A sum of about 44 bits times a 32-bit matrix entry exceeds 64 bits, hence the 128-bit
        // accumulator.
        __int128 acc = static_cast<__int128>(s[0]) * m[r][0] + static_cast<__int128>(s[1]) * m[r][1] +
                       static_cast<__int128>(s[2]) * m[r][2];
        // The shift removes the matrix scale (4096 = 1.0), so an identity row returns its sum
        // unchanged. The translation gets the same factor of 4096 as TR gets in transform.
        out[r] = static_cast<int64_t>(acc >> 12) + static_cast<int64_t>(o[r]) * 4096;
    }
    s[0] = out[0];
    s[1] = out[1];
    s[2] = out[2];
}

void report_unknown(uint32_t cmd) {
    uint32_t op = gte_cmd_opcode(cmd);
    // The bit is set before printing and is not cleared here, so a game that repeats an unknown
    // command in a loop prints one line per opcode. gte_unknown_opcode_count counts these bits.
    if (g_unknown_logged & (1ull << op)) return;
    g_unknown_logged |= 1ull << op;
    std::fprintf(stderr,
                 "korvinale: [gte] unknown GTE command opcode 0x%02X (command word 0x%08X): "
                 "FLAG cleared, nothing else changed\n",
                 op, cmd);
}

}  // namespace

constexpr GteUnrTable gte_unr = make_unr_table();

const uint8_t* gte_unr_table() { return gte_unr.v; }

void gte_set_projection_hook(GteProjectionHook hook) {
    g_projection_hook = hook;
    gte_refresh_projection_route();
}
GteProjectionHook gte_projection_hook() { return g_projection_hook; }

GteProjectionRoute gte_projection_route = k_gte_route_fast_counted;

void gte_refresh_projection_route() {
    // The first case that matches wins. Projection settings or a hook force the full path even for
    // native overlay code; native code comes before the precision test because it records nothing,
    // whatever the engine's state.
    if (!gte_projection_plain || g_projection_hook) gte_projection_route = k_gte_route_full;
    else if (g_pgxp.native) gte_projection_route = k_gte_route_fast_native;
    else if (g_pgxp.active || pgxp_projections_recorded) gte_projection_route = k_gte_route_full;
    else gte_projection_route = k_gte_route_fast_counted;
}

uint32_t gte_unknown_opcode_count() { return static_cast<uint32_t>(__builtin_popcountll(g_unknown_logged)); }

// Projects one vertex on the working copy and shifts it into the SZ and SXY FIFOs. FLAG bits are
// only added here, so the caller clears FLAG before the first vertex and sets the summary bit
// after the last one. The context is needed only for the unsquash key.
void gte_rtp_vertex(GteWorkRegs* w, const CpuContext* ctx, GteVector v, bool last, uint32_t cmd) {
    const GteProjectionState* ps = gte_projection_state();
    const ViewOverride* vo = gte_view_override_record();
    const ViewOffset* off = gte_view_offset_record();
    const int shift = gte_cmd_shift(cmd);
    const bool lm = gte_cmd_lm(cmd);
    const bool native = pgxp_native_suspended();

    // 1-4: transform, with the view offset and the override's camera.
    int64_t tr[3] = {w->tr[0], w->tr[1], w->tr[2]};
    // The override's translation is also stored as the view offset. Adding the offset while the
    // override is active would therefore count it twice, since apply_view_override adds ox, oy and
    // oz itself.
    if (!ps->override_active) {
        tr[0] += off->x;
        tr[1] += off->y;
        tr[2] += off->z;
    }
    int64_t s[3];
    transform(w, tr, v, s);
    if (ps->override_active) apply_view_override(vo, s);
    for (int r = 0; r < 3; ++r) {
        // The accumulator is 44 bits wide: an overflow is flagged and then wraps.
        gte_check_mac44(w, r + 1, s[r]);
        s[r] = gte_sext44(s[r]);
        w->mac[r + 1] = static_cast<int32_t>(s[r] >> shift);
    }

    // 5: IR1..IR3; IR3's flag looks at the depth, not at the saturated value.
    gte_set_ir(w, 1, w->mac[1], lm);
    gte_set_ir(w, 2, w->mac[2], lm);
    {
        // The flag bit that gte_set_ir raises for IR3 is discarded and decided again from the
        // depth. With shift 0 and a depth of 16, MAC3 is 65536 and IR3 saturates, yet no flag is
        // set because 16 is in range.
        uint32_t keep = w->flag;
        gte_set_ir(w, 3, w->mac[3], lm);
        w->flag = keep;
        int64_t z = s[2] >> 12;
        if (z < -0x8000 || z > 0x7FFF) w->flag |= 1u << 22;
    }

    // 6: SZ FIFO.
    w->sz[0] = w->sz[1];
    w->sz[1] = w->sz[2];
    w->sz[2] = w->sz[3];
    {
        // The depth is the sum >> 12 whatever the command's shift is. A vertex behind the camera
        // gets SZ3 = 0, which makes the division below saturate.
        int64_t z = s[2] >> 12;
        if (z < 0 || z > 0xFFFF) w->flag |= k_flag_sz3_otz;
        w->sz[3] = static_cast<uint16_t>(clamp64(z, 0, 0xFFFF));
    }
    const uint32_t sz3 = w->sz[3];

    // 7-9: division by the depth with the field-of-view scaled H.
    const uint32_t h_eff = gte_effective_h(w->h);
    const uint32_t q = gte_divide(h_eff, sz3, &w->flag);
    // IR is an integer and q is 1.16, so the product is 16.16: IR1 = 100 with q = 0x8000 (0.5)
    // gives 50.0 pixels.
    int64_t x = static_cast<int64_t>(w->ir[1]) * q;
    int64_t y = static_cast<int64_t>(w->ir[2]) * q;

    // 10-11: widescreen squash, dome ratio, depth statistics and probe.
    uint32_t ratio_num = 1, ratio_den = 1;
    const uint32_t key = gte_unsquash_key(ctx);
    bool squashed = false;
    bool suppressed_known = false, suppressed = false;
    // Asks for the frame's state at most once per vertex, and only when a ratio would really
    // change x.
    auto frame_suppressed = [&]() {
        if (!suppressed_known) {
            suppressed = ws_frame_suppressed();
            suppressed_known = true;
        }
        return suppressed;
    };
    if (ps->squash_num != ps->squash_den && !frame_suppressed() && !gte_unsquash_exempt(key)) {
        bool far_exempt = false;
        if (ps->far_exemption) {
            // The depth is noted before the threshold test, so near and far vertices both reach
            // the statistics.
            if (!native) gte_note_depth(sz3);
            far_exempt = sz3 >= ps->far_threshold;
        }
        if (!far_exempt) {
            // Only x is scaled, before OFX is added, so the squash is centred on the projection
            // centre. The ratio is kept because the precise vertex below must apply the same one.
            x = x * ps->squash_num / ps->squash_den;
            ratio_num = ps->squash_num;
            ratio_den = ps->squash_den;
            squashed = true;
        }
    }
    // The dome ratio is for far vertices that the squash left alone, so the two ratios are never
    // both applied to one vertex.
    if (!squashed && ps->dome_on && ps->dome_num != ps->dome_den && !frame_suppressed()) {
        if (!native) gte_note_depth(sz3);
        if (sz3 >= ps->far_threshold) {
            x = x * ps->dome_num / ps->dome_den;
            ratio_num = ps->dome_num;
            ratio_den = ps->dome_den;
        }
    }
    if (ps->probe_on && !native && sz3 >= ps->probe_min_depth) gte_probe_depth(key, sz3);

    // 12: screen position in 16.16.
    int64_t sx, sy;
    // Tests the enabled field and not override_active, so the focal lengths also apply when the
    // override's matrix is the identity.
    const bool projection_override = vo->enabled && vo->projection_override;
    // A depth of 0 takes the other branch, which uses the saturated quotient instead of dividing
    // by zero. In this branch the x computed above is unused, so neither the squash nor the dome
    // ratio applies.
    if (projection_override && sz3 != 0) {
        int64_t px = static_cast<int64_t>(w->ir[1]) * vo->focal_x / static_cast<int64_t>(sz3);
        int64_t py = static_cast<int64_t>(w->ir[2]) * vo->focal_y / static_cast<int64_t>(sz3);
        if (vo->divisor != 0) {
            px = px * h_eff / vo->divisor;
            py = py * h_eff / vo->divisor;
        }
        sx = px + w->ofx + vo->offset_x;
        sy = py + w->ofy + vo->offset_y;
    } else {
        sx = x + w->ofx;
        sy = y + w->ofy;
    }

    // 13-14: MAC0 overflow and the screen FIFO.
    if (sx > 0x7FFFFFFFLL) w->flag |= k_flag_mac0_pos;
    else if (sx < -0x80000000LL) w->flag |= k_flag_mac0_neg;
    if (sy > 0x7FFFFFFFLL) w->flag |= k_flag_mac0_pos;
    else if (sy < -0x80000000LL) w->flag |= k_flag_mac0_neg;
    // 0x4000000 is 0x400 in 16.16, so the flag is set exactly when the clamp below changes the
    // value: 1023.9 becomes 1023 unflagged, 1024.0 becomes 1023 flagged.
    if (sx < -0x4000000LL || sx >= 0x4000000LL) w->flag |= k_flag_sx2;
    if (sy < -0x4000000LL || sy >= 0x4000000LL) w->flag |= k_flag_sy2;
    const int32_t sx2 = static_cast<int32_t>(clamp64(sx >> 16, -0x400, 0x3FF));
    const int32_t sy2 = static_cast<int32_t>(clamp64(sy >> 16, -0x400, 0x3FF));
    w->sxy[0] = w->sxy[1];
    w->sxy[1] = w->sxy[2];
    // The newest entry is mirrored in slot 3. X is masked so that its sign bits do not overwrite
    // Y: x = -1, y = 2 packs to 0x0002FFFF.
    w->sxy[2] = w->sxy[3] = (static_cast<uint32_t>(sy2) << 16) | (static_cast<uint32_t>(sx2) & 0xFFFF);

    // 15-16: precise screen vertex for precision geometry.
    if (!native) {
        // The precise position may reach 4096 pixels either way, so a vertex that the FIFO clamps
        // at 1024 keeps its real place for longer.
        int32_t px = static_cast<int32_t>(clamp64(sx, -0x10000000LL, 0x0FFFFFFF));
        int32_t py = static_cast<int32_t>(clamp64(sy, -0x10000000LL, 0x0FFFFFFF));
        if (projection_override) {
            pgxp_push_screen_vertex(px, py, static_cast<uint16_t>(sz3), w->sxy[2]);
        } else {
            // The position is recomputed from the raw sums only if no integer stage saturated: IR1
            // and IR2 equal their unclamped sums, the quotient is below 2.0 and the depth was not
            // clamped. Otherwise the result would differ from what the GTE drew, and the
            // fixed-point position stays.
            if (pgxp_preserve_projection() && pgxp_shadow_engine_active() && shift != 0 && ratio_den > 0 &&
                w->ir[1] == (s[0] >> 12) && w->ir[2] == (s[1] >> 12) &&
                static_cast<int64_t>(h_eff) < 2 * (s[2] >> 12) && static_cast<int64_t>(sz3) == (s[2] >> 12) &&
                s[2] >= 4096 && s[2] <= 0x0FFFFFFF) {
                // The 12 fraction bits of s[0] and s[2] cancel out. With x = 100.5, depth 200 and
                // H = 200, scale is 16 and fx is 100.5 in 16.16, whereas IR1 holds only 100.
                double scale = static_cast<double>(h_eff) * 65536.0 / static_cast<double>(s[2]);
                double fx = static_cast<double>(s[0]) * scale * ratio_num / ratio_den + w->ofx;
                double fy = static_cast<double>(s[1]) * scale + w->ofy;
                // A plain cast rounds towards zero; floor matches the downward rounding of the >>
                // 16 above for negative positions.
                int32_t qx = static_cast<int32_t>(clamp64(static_cast<int64_t>(__builtin_floor(fx)), -0x10000000LL, 0x0FFFFFFF));
                int32_t qy = static_cast<int32_t>(clamp64(static_cast<int64_t>(__builtin_floor(fy)), -0x10000000LL, 0x0FFFFFFF));
                if (pgxp_preserve_test(qx, qy, w->sxy[2])) {
                    px = qx;
                    py = qy;
                }
            }
            pgxp_push_screen_vertex(px, py, static_cast<uint16_t>(sz3), w->sxy[2]);
            if (pgxp_projection_records() && shift != 0 && !lm) {
                double wd = static_cast<double>(s[2] >> 12);
                double ratio = static_cast<double>(ratio_num) / static_cast<double>(ratio_den);
                // Position times depth, so dividing by the third value gives pixels: OFX = 160,
                // depth 200, MAC1 = 50 and H = 400 give 32000 + 20000 = 52000, and 52000 / 200 =
                // 260.
                float rec[4] = {static_cast<float>(wd * w->ofx / 65536.0 + static_cast<double>(w->mac[1]) * h_eff * ratio),
                                static_cast<float>(wd * w->ofy / 65536.0 + static_cast<double>(w->mac[2]) * h_eff),
                                static_cast<float>(wd), static_cast<float>(h_eff / 2.0)};
                pgxp_attach_projection(rec);
            }
        }
        pgxp_cache_record(px, py, w->sxy[2]);
    }

    // 17: depth cue factor from the last vertex.
    if (last) {
        // Uses the quotient of this last vertex. With q = 0x8000, DQA = 0x100 and DQB = 0, p is
        // 0x800000 and IR0 is 0x800, half of its maximum. IR0 comes from the full 64-bit value,
        // not from the truncated MAC0.
        int64_t p = static_cast<int64_t>(q) * w->dqa + w->dqb;
        if (p > 0x7FFFFFFFLL) w->flag |= k_flag_mac0_pos;
        else if (p < -0x80000000LL) w->flag |= k_flag_mac0_neg;
        w->mac[0] = static_cast<int32_t>(p);
        int64_t ir0 = p >> 12;
        if (ir0 < 0 || ir0 > 0x1000) w->flag |= k_flag_ir0;
        w->ir[0] = static_cast<int16_t>(clamp64(ir0, 0, 0x1000));
    }
}

void gte_rtps(GteWorkRegs* w, const CpuContext* ctx, uint32_t cmd) {
    w->flag = 0;
    gte_rtp_vertex(w, ctx, w->v[0], true, cmd);
    gte_flag_summary(w);
}

void gte_rtpt(GteWorkRegs* w, const CpuContext* ctx, uint32_t cmd) {
    // Cleared once for all three vertices, so FLAG collects the errors of each. After three shifts
    // SXY0..SXY2 hold vertices 0..2, SZ1..SZ3 their depths, and SZ0 the SZ3 from before the
    // command.
    w->flag = 0;
    gte_rtp_vertex(w, ctx, w->v[0], false, cmd);
    gte_rtp_vertex(w, ctx, w->v[1], false, cmd);
    gte_rtp_vertex(w, ctx, w->v[2], true, cmd);
    gte_flag_summary(w);
}

void gte_execute_untimed(CpuContext* ctx, uint32_t cmd) { gte_execute(ctx, cmd, 0); }

namespace {

// The full path: a working copy of the registers, the hook, the projection settings and
// every precision-geometry record.
__attribute__((noinline)) void execute_full(CpuContext* ctx, uint32_t cmd, uint32_t flags) {
    const uint32_t op = gte_cmd_opcode(cmd);
    const bool timed = (flags & 0xFF) != 0;

    // Tested before the hook and the register load, so an unknown opcode triggers neither. It is
    // still timed when timing was asked for.
    if (!((k_known_opcodes >> op) & 1)) {
        // An opcode the GTE does not have: clear FLAG, change nothing else, say so once.
        report_unknown(cmd);
        ctx->gte_ctrl[31] = 0;
        if (timed) cpu_gte_begin_command(ctx, cmd);
        return;
    }

    const bool projects = op == k_op_rtps || op == k_op_rtpt;
    uint32_t saved_ctrl[8];
    bool restore_ctrl = false;
    if (projects && g_projection_hook) {
        // The hook writes straight into the context, so registers 0..7 are saved first, and it
        // runs before gte_work_load so that the working copy sees its changes. If it returns 0,
        // those changes stay.
        std::memcpy(saved_ctrl, ctx->gte_ctrl, sizeof saved_ctrl);
        restore_ctrl = g_projection_hook(ctx, cmd, flags) != 0;
    }

    GteWorkRegs w;
    gte_work_load(&w, ctx);
    const bool native = pgxp_native_suspended();
    if (projects && !native) ws_note_gte_projections(op == k_op_rtps ? 1 : 3);

    switch (op) {
    case 1: gte_rtps(&w, ctx, cmd); break;
    case 6: gte_nclip(&w); break;
    case 12: gte_op_inline(&w, cmd); break;
    case 16: gte_dpcs(&w, cmd); break;
    case 17: gte_intpl(&w, cmd); break;
    case 18: gte_mvmva(&w, cmd); break;
    // The lit commands go through gte_each_vertex, which clears FLAG first; color_pipeline clears
    // it only for commands without a light stage.
    case 19: gte_each_vertex<gte_ncd_vertex>(&w, cmd, 1); break;
    case 20: gte_cdp(&w, cmd); break;
    case 22: gte_each_vertex<gte_ncd_vertex>(&w, cmd, 3); break;
    case 27: gte_each_vertex<gte_ncc_vertex>(&w, cmd, 1); break;
    case 28: gte_cc_inline(&w, cmd); break;
    case 30: gte_each_vertex<gte_nc_vertex>(&w, cmd, 1); break;
    case 32: gte_each_vertex<gte_nc_vertex>(&w, cmd, 3); break;
    case 40: gte_sqr_inline(&w, cmd); break;
    case 41: gte_dcpl(&w, cmd); break;
    case 42: gte_dpct(&w, cmd); break;
    case 45: gte_avsz3_inline(&w); break;
    case 46: gte_avsz4_inline(&w); break;
    case 48: gte_rtpt(&w, ctx, cmd); break;
    case 61: gte_gpf(&w, cmd); break;
    case 62: gte_gpl(&w, cmd); break;
    case 63: gte_ncct(&w, cmd); break;
    default: break;
    }
    // The inline forms and vertex helpers set only the individual error bits, so the summary bit
    // is derived here, once the command has finished.
    gte_flag_summary(&w);

    pgxp_after_gte_command(op);

    if (projects && !native && gte_vertex_identity_enabled()) {
        // The return address identifies the calling code; the mask drops the segment bits, so
        // 0x80012340 and 0x00012340 count as one site.
        const uint32_t site = ctx->gpr[31] & 0x1FFFFFFFu;
        if (op == k_op_rtpt) {
            for (int i = 0; i < 3; ++i)
                gte_record_vertex_identity(ctx, w.sxy[i], site, w.v[i].x, w.v[i].y, w.v[i].z);
        } else {
            gte_record_vertex_identity(ctx, w.sxy[2], site, w.v[0].x, w.v[0].y, w.v[0].z);
        }
    }

    gte_work_store(&w, ctx);
    // Comes after the store, so registers 0..7 end as they were before the hook whatever the store
    // wrote. FLAG is register 31 and is not among the saved words.
    if (restore_ctrl) std::memcpy(ctx->gte_ctrl, saved_ctrl, sizeof saved_ctrl);
    if (timed) cpu_gte_begin_command(ctx, cmd);
}

// The end of every fast command: the precision-geometry hook (one test while it is off)
// and the timing.
template <bool Timed>
inline void finish_fast(CpuContext* ctx, uint32_t cmd) {
    if (__builtin_expect(pgxp_cpu_hooks_live, 0)) pgxp_after_gte_command(gte_cmd_opcode(cmd));
    if (Timed) gen_gte_begin(ctx, k_cpu_gte_cycles.v[gte_cmd_opcode(cmd)]);
}

// RTPS and RTPT by the projection route: the full path, or the fast form with (unless native
// overlay code runs) the scene's projection count after it (it reads nothing the command
// changes). A function of its own, so that the other fast commands save fewer registers.
template <bool Timed>
__attribute__((noinline)) void execute_projection(CpuContext* ctx, uint32_t cmd, uint32_t flags, GteFastCommand fast) {
    // The full path does its own projection count, precision hook and timing, so this returns at
    // once; going on would do them twice.
    if (__builtin_expect(gte_projection_route == k_gte_route_full, 0)) {
        execute_full(ctx, cmd, flags);
        return;
    }
    fast(ctx);
    if (gte_projection_route == k_gte_route_fast_counted)
        ws_note_gte_projections(gte_cmd_opcode(cmd) == k_op_rtps ? 1 : 3);
    finish_fast<Timed>(ctx, cmd);
}

// Every other fast command.
template <bool Timed>
__attribute__((noinline)) void execute_fast(CpuContext* ctx, uint32_t cmd, GteFastCommand fast) {
    fast(ctx);
    finish_fast<Timed>(ctx, cmd);
}

// The fast forms, while nothing else needs to see the command; the full path otherwise. Only
// tail calls, so no registers are saved before the command's own path.
template <bool Timed>
inline void execute(CpuContext* ctx, uint32_t cmd, uint32_t flags) {
    // The lookup covers opcode, sf and lm: opcode 48 with sf set and lm clear reads entry 48 + 64
    // = 112.
    const GteFastCommand fast = gte_fast_command(cmd);
    const uint32_t op = gte_cmd_opcode(cmd);
    if (__builtin_expect(!fast, 0))
        execute_full(ctx, cmd, flags);
    else if (op == k_op_rtps || op == k_op_rtpt)
        execute_projection<Timed>(ctx, cmd, flags, fast);
    else
        execute_fast<Timed>(ctx, cmd, fast);
}

}  // namespace

// The flags value must agree with the template argument: execute_full decides on timing from the
// low byte of flags, the fast paths from Timed.
void gte_command(CpuContext* ctx, uint32_t cmd) { execute<true>(ctx, cmd, 1); }

void gte_execute(CpuContext* ctx, uint32_t cmd, uint32_t flags) {
    // Only the low byte counts, as in execute_full: flags 0x100 runs untimed on either path.
    if (flags & 0xFF)
        execute<true>(ctx, cmd, flags);
    else
        execute<false>(ctx, cmd, flags);
}
