// GTE light, colour, matrix and averaging commands: everything except RTPS, RTPT and
// NCLIP. All arithmetic is on 64-bit sums checked against the 44-bit accumulators.
#include "geometry/gte_work.h"
#include "geometry/pgxp.h"

namespace {

inline int64_t mul(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }

inline int32_t color_byte(uint32_t rgb, int i) { return static_cast<int32_t>((rgb >> (8 * i)) & 0xFF); }

// IR i limited from a 64-bit value to [-0x8000, 0x7FFF] regardless of lm (depth cue).
void set_ir_unbounded_lm(GteWorkRegs* w, int i, int64_t value) {
    if (value < -0x8000) { value = -0x8000; w->flag |= 1u << (25 - i); }
    else if (value > 0x7FFF) { value = 0x7FFF; w->flag |= 1u << (25 - i); }
    w->ir[i] = static_cast<int16_t>(value);
}

void light_stage(GteWorkRegs* w, const GteVector& v, int s, bool lm) {
    for (int i = 0; i < 3; ++i) {
        int64_t sum = mul(w->l[i][0], v.x) + mul(w->l[i][1], v.y) + mul(w->l[i][2], v.z);
        gte_set_mac_ir(w, i + 1, sum, s, lm);
    }
}

// Every row reads IR1..IR3 as they were before the stage, so the sums come first.
void color_matrix_stage(GteWorkRegs* w, int s, bool lm) {
    int64_t sum[3];
    for (int i = 0; i < 3; ++i) {
        int64_t t = static_cast<int64_t>(w->bk[i]) * 4096 + mul(w->lc[i][0], w->ir[1]);
        gte_check_mac44(w, i + 1, t);
        t = gte_sext44(t) + mul(w->lc[i][1], w->ir[2]);
        gte_check_mac44(w, i + 1, t);
        sum[i] = gte_sext44(t) + mul(w->lc[i][2], w->ir[3]);
    }
    for (int i = 0; i < 3; ++i) gte_set_mac_ir(w, i + 1, sum[i], s, lm);
}

// MAC = colour byte * IR * 16 >> s, IR limited, then the colour FIFO push.
void color_out(GteWorkRegs* w, int s, bool lm) {
    for (int i = 0; i < 3; ++i) {
        int64_t m = (static_cast<int64_t>(color_byte(w->rgbc, i)) * w->ir[i + 1] * 16) >> s;
        w->mac[i + 1] = static_cast<int32_t>(m);
        gte_set_ir(w, i + 1, w->mac[i + 1], lm);
    }
    gte_color_fifo_push(w);
}

// Interpolates the inputs (already in MAC scale) towards the far colour by IR0.
void depth_cue_stage(GteWorkRegs* w, const int64_t a[3], int s, bool lm) {
    for (int i = 0; i < 3; ++i) {
        int64_t d = static_cast<int64_t>(w->fc[i]) * 4096 - a[i];
        gte_check_mac44(w, i + 1, d);
        // The intermediate goes through the 32-bit MAC register before it is limited.
        set_ir_unbounded_lm(w, i + 1, static_cast<int32_t>(gte_sext44(d) >> s));
    }
    for (int i = 0; i < 3; ++i) gte_set_mac_ir(w, i + 1, a[i] + mul(w->ir[i + 1], w->ir[0]), s, lm);
}

// Inputs of the depth cue, component i in MAC scale.
// The colour RGBC (DPCS).
inline int64_t cue_color(const GteWorkRegs* w, int i) { return static_cast<int64_t>(color_byte(w->rgbc, i)) << 16; }
// The oldest colour of the FIFO (DPCT, which pushes between its three steps).
inline int64_t cue_fifo_color(const GteWorkRegs* w, int i) { return static_cast<int64_t>(color_byte(w->rgb[0], i)) << 16; }
// IR1..IR3 (INTPL).
inline int64_t cue_ir(const GteWorkRegs* w, int i) { return static_cast<int64_t>(w->ir[i + 1]) * 4096; }
// The colour RGBC scaled by IR1..IR3 (NCDS, NCDT, CDP, DCPL).
inline int64_t cue_color_times_ir(const GteWorkRegs* w, int i) {
    return static_cast<int64_t>(color_byte(w->rgbc, i)) * w->ir[i + 1] * 16;
}

// Depth cue of the inputs that Input gives, then the colour FIFO push.
template <int64_t (*Input)(const GteWorkRegs*, int)>
inline void depth_cue_push(GteWorkRegs* w, int s, bool lm) {
    int64_t a[3];
    for (int i = 0; i < 3; ++i) a[i] = Input(w, i);
    depth_cue_stage(w, a, s, lm);
    gte_color_fifo_push(w);
}

// How a colour command ends after its colour-matrix stage.
enum ColorEnd { k_end_depth_cue, k_end_push, k_end_color_out };

// The pipeline shared by NC, NCC, NCD (Light: the light stage of vertex v first) and CC,
// CDP (no vertex: FLAG cleared instead): the colour matrix, then the End stage. Both
// choices are compile-time, so each command keeps a straight-line body.
template <bool Light, ColorEnd End>
inline void color_pipeline(GteWorkRegs* w, const GteVector* v, uint32_t cmd) {
    const int s = gte_cmd_shift(cmd);
    const bool lm = gte_cmd_lm(cmd);
    if constexpr (Light) light_stage(w, *v, s, lm);
    else w->flag = 0;
    color_matrix_stage(w, s, lm);
    if constexpr (End == k_end_depth_cue) depth_cue_push<cue_color_times_ir>(w, s, lm);
    else if constexpr (End == k_end_push) gte_color_fifo_push(w);
    else color_out(w, s, lm);
}

// GPF (Accumulate false) and GPL (true): MAC = [MAC << s +] IR * IR0, then the push.
template <bool Accumulate>
inline void general_product(GteWorkRegs* w, uint32_t cmd) {
    const int s = gte_cmd_shift(cmd);
    const bool lm = gte_cmd_lm(cmd);
    w->flag = 0;
    for (int i = 1; i <= 3; ++i) {
        const int64_t base = Accumulate ? static_cast<int64_t>(w->mac[i]) * (int64_t{1} << s) : 0;
        gte_set_mac_ir(w, i, base + mul(w->ir[i], w->ir[0]), s, lm);
    }
    gte_color_fifo_push(w);
}

}  // namespace

void gte_set_mac_ir(GteWorkRegs* w, int i, int64_t sum, int shift, bool lm) {
    gte_check_mac44(w, i, sum);
    w->mac[i] = static_cast<int32_t>(gte_sext44(sum) >> shift);
    gte_set_ir(w, i, w->mac[i], lm);
}

void gte_color_fifo_push(GteWorkRegs* w) {
    uint32_t c[3];
    for (int i = 0; i < 3; ++i) {
        int32_t v = w->mac[i + 1] >> 4;
        if (v < 0) { v = 0; w->flag |= 1u << (21 - i); }
        else if (v > 255) { v = 255; w->flag |= 1u << (21 - i); }
        c[i] = static_cast<uint32_t>(v);
    }
    w->rgb[0] = w->rgb[1];
    w->rgb[1] = w->rgb[2];
    w->rgb[2] = (w->rgbc & 0xFF000000u) | (c[2] << 16) | (c[1] << 8) | c[0];
}

void gte_op_inline(GteWorkRegs* w, uint32_t cmd) {
    const int s = gte_cmd_shift(cmd);
    const bool lm = gte_cmd_lm(cmd);
    const int32_t d1 = w->rt[0][0], d2 = w->rt[1][1], d3 = w->rt[2][2];
    const int64_t m1 = mul(w->ir[3], d2) - mul(w->ir[2], d3);
    const int64_t m2 = mul(w->ir[1], d3) - mul(w->ir[3], d1);
    const int64_t m3 = mul(w->ir[2], d1) - mul(w->ir[1], d2);
    w->flag = 0;
    gte_set_mac_ir(w, 1, m1, s, lm);
    gte_set_mac_ir(w, 2, m2, s, lm);
    gte_set_mac_ir(w, 3, m3, s, lm);
}

void gte_sqr_inline(GteWorkRegs* w, uint32_t cmd) {
    const int s = gte_cmd_shift(cmd);
    const bool lm = gte_cmd_lm(cmd);
    w->flag = 0;
    for (int i = 1; i <= 3; ++i) gte_set_mac_ir(w, i, mul(w->ir[i], w->ir[i]), s, lm);
}

static void average_depth(GteWorkRegs* w, int64_t mac0) {
    w->flag = 0;
    if (mac0 > 0x7FFFFFFFLL) w->flag |= k_flag_mac0_pos;
    else if (mac0 < -0x80000000LL) w->flag |= k_flag_mac0_neg;
    w->mac[0] = static_cast<int32_t>(mac0);
    int64_t otz = mac0 >> 12;
    if (otz < 0) { otz = 0; w->flag |= k_flag_sz3_otz; }
    else if (otz > 0xFFFF) { otz = 0xFFFF; w->flag |= k_flag_sz3_otz; }
    w->otz = static_cast<uint16_t>(otz);
}

void gte_avsz3_inline(GteWorkRegs* w) {
    int64_t sum = static_cast<int64_t>(w->sz[1]) + w->sz[2] + w->sz[3];
    average_depth(w, static_cast<int64_t>(w->zsf3) * sum);
}

void gte_avsz4_inline(GteWorkRegs* w) {
    int64_t sum = static_cast<int64_t>(w->sz[0]) + w->sz[1] + w->sz[2] + w->sz[3];
    average_depth(w, static_cast<int64_t>(w->zsf4) * sum);
}

void gte_dpcs(GteWorkRegs* w, uint32_t cmd) {
    w->flag = 0;
    depth_cue_push<cue_color>(w, gte_cmd_shift(cmd), gte_cmd_lm(cmd));
}

void gte_intpl(GteWorkRegs* w, uint32_t cmd) {
    w->flag = 0;
    depth_cue_push<cue_ir>(w, gte_cmd_shift(cmd), gte_cmd_lm(cmd));
}

void gte_mvmva(GteWorkRegs* w, uint32_t cmd) {
    const int s = gte_cmd_shift(cmd);
    const bool lm = gte_cmd_lm(cmd);
    const uint32_t mx = gte_cmd_mx(cmd), vsel = gte_cmd_v(cmd), cv = gte_cmd_cv(cmd);
    w->flag = 0;

    int16_t m[3][3];
    if (mx == 3) {
        // The reserved matrix selection reads a garbage matrix built from other registers.
        const int16_t r = static_cast<int16_t>(color_byte(w->rgbc, 0));
        m[0][0] = static_cast<int16_t>(-r * 16);
        m[0][1] = static_cast<int16_t>(r * 16);
        m[0][2] = w->ir[0];
        m[1][0] = m[1][1] = m[1][2] = w->rt[0][2];
        m[2][0] = m[2][1] = m[2][2] = w->rt[1][1];
    } else {
        const int16_t(*src)[3] = mx == 0 ? w->rt : (mx == 1 ? w->l : w->lc);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = src[i][j];
    }
    int16_t vec[3];
    if (vsel == 3) {
        vec[0] = w->ir[1];
        vec[1] = w->ir[2];
        vec[2] = w->ir[3];
    } else {
        vec[0] = w->v[vsel].x;
        vec[1] = w->v[vsel].y;
        vec[2] = w->v[vsel].z;
    }
    int64_t t[3] = {0, 0, 0};
    if (cv != 3) {
        const int32_t* tsrc = cv == 0 ? w->tr : (cv == 1 ? w->bk : w->fc);
        for (int i = 0; i < 3; ++i) t[i] = static_cast<int64_t>(tsrc[i]) * 4096;
    }

    for (int i = 0; i < 3; ++i) {
        if (cv == 2) {
            // Far-colour translation: the first column and the translation only reach FLAG.
            int64_t u = t[i] + mul(m[i][0], vec[0]);
            gte_check_mac44(w, i + 1, u);
            int64_t us = gte_sext44(u) >> s;
            if (us < -0x8000 || us > 0x7FFF) w->flag |= 1u << (25 - (i + 1));
            int64_t sum = mul(m[i][1], vec[1]) + mul(m[i][2], vec[2]);
            w->mac[i + 1] = static_cast<int32_t>(gte_sext44(sum) >> s);
            gte_set_ir(w, i + 1, w->mac[i + 1], lm);
        } else {
            int64_t acc = t[i] + mul(m[i][0], vec[0]);
            gte_check_mac44(w, i + 1, acc);
            acc = gte_sext44(acc) + mul(m[i][1], vec[1]);
            gte_check_mac44(w, i + 1, acc);
            acc = gte_sext44(acc) + mul(m[i][2], vec[2]);
            gte_set_mac_ir(w, i + 1, acc, s, lm);
        }
    }

    if (!pgxp_native_suspended()) {
        PgxpMvmvaReport rep;
        rep.mx = mx;
        rep.v = vsel;
        rep.cv = cv;
        rep.shift = s;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) rep.matrix[i][j] = m[i][j];
            rep.vector[i] = vec[i];
            rep.translation[i] = t[i];
            rep.mac[i] = w->mac[i + 1];
            rep.ir[i] = w->ir[i + 1];
        }
        rep.flag = w->flag;
        pgxp_after_mvmva(&rep);
    }
}

void gte_ncd_vertex(GteWorkRegs* w, const GteVector& v, uint32_t cmd) {
    color_pipeline<true, k_end_depth_cue>(w, &v, cmd);
}

void gte_cdp(GteWorkRegs* w, uint32_t cmd) { color_pipeline<false, k_end_depth_cue>(w, nullptr, cmd); }

void gte_nc_vertex(GteWorkRegs* w, const GteVector& v, uint32_t cmd) { color_pipeline<true, k_end_push>(w, &v, cmd); }

void gte_ncc_vertex(GteWorkRegs* w, const GteVector& v, uint32_t cmd) {
    color_pipeline<true, k_end_color_out>(w, &v, cmd);
}

void gte_cc_inline(GteWorkRegs* w, uint32_t cmd) { color_pipeline<false, k_end_color_out>(w, nullptr, cmd); }

void gte_dcpl(GteWorkRegs* w, uint32_t cmd) {
    w->flag = 0;
    depth_cue_push<cue_color_times_ir>(w, gte_cmd_shift(cmd), gte_cmd_lm(cmd));
}

void gte_dpct(GteWorkRegs* w, uint32_t cmd) {
    const int s = gte_cmd_shift(cmd);
    const bool lm = gte_cmd_lm(cmd);
    w->flag = 0;
    for (int n = 0; n < 3; ++n) depth_cue_push<cue_fifo_color>(w, s, lm);
}

void gte_gpf(GteWorkRegs* w, uint32_t cmd) { general_product<false>(w, cmd); }

void gte_gpl(GteWorkRegs* w, uint32_t cmd) { general_product<true>(w, cmd); }

void gte_ncct(GteWorkRegs* w, uint32_t cmd) { gte_each_vertex<gte_ncc_vertex>(w, cmd, 3); }

// ---- Standalone forms ---------------------------------------------------------------------

void gte_op(GteWorkRegs* w, uint32_t cmd) { gte_op_inline(w, cmd); gte_flag_summary(w); }
void gte_sqr(GteWorkRegs* w, uint32_t cmd) { gte_sqr_inline(w, cmd); gte_flag_summary(w); }
void gte_avsz3(GteWorkRegs* w, uint32_t) { gte_avsz3_inline(w); gte_flag_summary(w); }
void gte_avsz4(GteWorkRegs* w, uint32_t) { gte_avsz4_inline(w); gte_flag_summary(w); }
void gte_cc(GteWorkRegs* w, uint32_t cmd) { gte_cc_inline(w, cmd); gte_flag_summary(w); }

// Runs Vertex over the first `count` vertices with FLAG cleared first, then sets the
// summary bit.
template <void (*Vertex)(GteWorkRegs*, const GteVector&, uint32_t)>
void standalone_vertices(GteWorkRegs* w, uint32_t cmd, int count) {
    gte_each_vertex<Vertex>(w, cmd, count);
    gte_flag_summary(w);
}

void gte_ncs(GteWorkRegs* w, uint32_t cmd) { standalone_vertices<gte_nc_vertex>(w, cmd, 1); }
void gte_nct(GteWorkRegs* w, uint32_t cmd) { standalone_vertices<gte_nc_vertex>(w, cmd, 3); }
void gte_ncds(GteWorkRegs* w, uint32_t cmd) { standalone_vertices<gte_ncd_vertex>(w, cmd, 1); }
void gte_ncdt(GteWorkRegs* w, uint32_t cmd) { standalone_vertices<gte_ncd_vertex>(w, cmd, 3); }
void gte_nccs_vertex(GteWorkRegs* w, const GteVector& v, uint32_t cmd) { gte_ncc_vertex(w, v, cmd); }
void gte_nccs(GteWorkRegs* w, uint32_t cmd) { standalone_vertices<gte_ncc_vertex>(w, cmd, 1); }
