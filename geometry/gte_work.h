// The working copy of the GTE registers that one command runs on, and the command
// building blocks. Private to geometry/.
#pragma once

#include <cstdint>

#include "geometry/gte.h"

struct CpuContext;

struct GteVector {
    int16_t x, y, z;
};

struct GteWorkRegs {
    GteVector v[3];
    uint32_t sxy[4];  // SXY0, SXY1, SXY2, SXYP (y in the high half)
    uint16_t sz[4];   // SZ0..SZ3
    uint32_t rgbc;
    uint32_t rgb[3];  // RGB0..RGB2
    uint32_t res1;
    int16_t rt[3][3];
    int32_t tr[3];
    int16_t l[3][3];
    int32_t bk[3];
    int16_t lc[3][3];
    int32_t fc[3];
    int32_t ofx, ofy;  // 16.16
    uint16_t h;
    int16_t dqa;
    int32_t dqb;
    int16_t zsf3, zsf4;
    int16_t ir[4];     // IR0..IR3
    int32_t mac[4];    // MAC0..MAC3
    uint16_t otz;
    uint32_t lzcs;
    uint32_t lzcr;
    uint32_t flag;
};

// FLAG bits.
enum : uint32_t {
    k_flag_ir0 = 1u << 12,
    k_flag_sy2 = 1u << 13,
    k_flag_sx2 = 1u << 14,
    k_flag_mac0_neg = 1u << 15,
    k_flag_mac0_pos = 1u << 16,
    k_flag_div = 1u << 17,
    k_flag_sz3_otz = 1u << 18,
    k_flag_error_mask = 0x7F87E000u,  // bits that set the summary bit 31
};

// Command word fields.
inline uint32_t gte_cmd_opcode(uint32_t cmd) { return cmd & 0x3F; }
inline int gte_cmd_shift(uint32_t cmd) { return (cmd >> 19) & 1 ? 12 : 0; }
inline bool gte_cmd_lm(uint32_t cmd) { return (cmd >> 10) & 1; }
inline uint32_t gte_cmd_mx(uint32_t cmd) { return (cmd >> 17) & 3; }
inline uint32_t gte_cmd_v(uint32_t cmd) { return (cmd >> 15) & 3; }
inline uint32_t gte_cmd_cv(uint32_t cmd) { return (cmd >> 13) & 3; }

// Builds the working copy from the context and writes it back.
void gte_work_load(GteWorkRegs* w, const CpuContext* ctx);
void gte_work_store(const GteWorkRegs* w, CpuContext* ctx);
// One register of a working copy by number, with the rules of the moves.
uint32_t gte_work_read_data(const GteWorkRegs* w, uint32_t n);
void gte_work_write_data(GteWorkRegs* w, uint32_t n, uint32_t value);
uint32_t gte_work_read_control(const GteWorkRegs* w, uint32_t n);
void gte_work_write_control(GteWorkRegs* w, uint32_t n, uint32_t value);

// Sets bit 31 of FLAG when any error bit is set.
inline void gte_flag_summary(GteWorkRegs* w) {
    if (w->flag & k_flag_error_mask) w->flag |= 0x80000000u;
}

// 44-bit accumulator helpers: check of MAC i (1..3) and the sign extension from bit 43.
inline void gte_check_mac44(GteWorkRegs* w, int i, int64_t value) {
    if (value > 0x7FFFFFFFFFFLL) w->flag |= 1u << (31 - i);
    else if (value < -0x80000000000LL) w->flag |= 1u << (28 - i);
}
inline int64_t gte_sext44(int64_t value) {
    return static_cast<int64_t>(static_cast<uint64_t>(value) << 20) >> 20;
}
// IR i (1..3) from a 32-bit value limited to [lm ? 0 : -0x8000, 0x7FFF], FLAG bit 25 - i.
inline void gte_set_ir(GteWorkRegs* w, int i, int32_t value, bool lm) {
    int32_t lo = lm ? 0 : -0x8000;
    if (value < lo) { value = lo; w->flag |= 1u << (25 - i); }
    else if (value > 0x7FFF) { value = 0x7FFF; w->flag |= 1u << (25 - i); }
    w->ir[i] = static_cast<int16_t>(value);
}

// Shared stages of the light, colour and matrix commands (rules in gte_commands.cpp).
void gte_set_mac_ir(GteWorkRegs* w, int i, int64_t sum, int shift, bool lm);
void gte_color_fifo_push(GteWorkRegs* w);

// The commands. Each takes the working copy and the command word.
void gte_rtp_vertex(GteWorkRegs* w, const CpuContext* ctx, GteVector v, bool last, uint32_t cmd);
void gte_rtps(GteWorkRegs* w, const CpuContext* ctx, uint32_t cmd);
void gte_rtpt(GteWorkRegs* w, const CpuContext* ctx, uint32_t cmd);
void gte_nclip(GteWorkRegs* w);
void gte_op_inline(GteWorkRegs* w, uint32_t cmd);
void gte_sqr_inline(GteWorkRegs* w, uint32_t cmd);
void gte_avsz3_inline(GteWorkRegs* w);
void gte_avsz4_inline(GteWorkRegs* w);
void gte_dpcs(GteWorkRegs* w, uint32_t cmd);
void gte_intpl(GteWorkRegs* w, uint32_t cmd);
void gte_mvmva(GteWorkRegs* w, uint32_t cmd);
void gte_ncd_vertex(GteWorkRegs* w, const GteVector& v, uint32_t cmd);
void gte_cdp(GteWorkRegs* w, uint32_t cmd);
void gte_nc_vertex(GteWorkRegs* w, const GteVector& v, uint32_t cmd);
void gte_ncc_vertex(GteWorkRegs* w, const GteVector& v, uint32_t cmd);
void gte_cc_inline(GteWorkRegs* w, uint32_t cmd);
void gte_dcpl(GteWorkRegs* w, uint32_t cmd);
void gte_dpct(GteWorkRegs* w, uint32_t cmd);
void gte_gpf(GteWorkRegs* w, uint32_t cmd);
void gte_gpl(GteWorkRegs* w, uint32_t cmd);
void gte_ncct(GteWorkRegs* w, uint32_t cmd);

// Clears FLAG and runs one per-vertex colour step (gte_nc_vertex, gte_ncc_vertex,
// gte_ncd_vertex) over V0 .. V(count-1): the single and triple forms of NC, NCC and NCD.
template <void (*Vertex)(GteWorkRegs*, const GteVector&, uint32_t)>
inline void gte_each_vertex(GteWorkRegs* w, uint32_t cmd, int count) {
    w->flag = 0;
    for (int n = 0; n < count; ++n) Vertex(w, w->v[n], cmd);
}

// Standalone forms with their own FLAG reset and summary bit; nothing in the runtime calls
// them (the executor runs the same work in line).
void gte_op(GteWorkRegs* w, uint32_t cmd);
void gte_sqr(GteWorkRegs* w, uint32_t cmd);
void gte_avsz3(GteWorkRegs* w, uint32_t cmd);
void gte_avsz4(GteWorkRegs* w, uint32_t cmd);
void gte_ncs(GteWorkRegs* w, uint32_t cmd);
void gte_nct(GteWorkRegs* w, uint32_t cmd);
void gte_ncds(GteWorkRegs* w, uint32_t cmd);
void gte_ncdt(GteWorkRegs* w, uint32_t cmd);
void gte_nccs(GteWorkRegs* w, uint32_t cmd);
void gte_nccs_vertex(GteWorkRegs* w, const GteVector& v, uint32_t cmd);
void gte_cc(GteWorkRegs* w, uint32_t cmd);

// The reciprocal seed table of the perspective division (gte_unr_table gives the same bytes).
struct GteUnrTable {
    uint8_t v[257];
};
extern const GteUnrTable gte_unr;

// The fast forms of the everyday commands (gte_fast_table) are declared in gte.h.

// Fast NCLIP and AVSZ3 (gte_nclip.cpp, gte_fast.cpp): straight on the context's registers.
// NCLIP keeps the NCLIP records as gte_nclip does and hands a command that precision culling
// or widened culling must see to gte_nclip on a working copy.
void gte_fast_nclip(CpuContext* ctx);
void gte_fast_avsz3(CpuContext* ctx);

// A 32-bit translation T becomes T * 4096 in the accumulator, and up to three 16 x 16-bit
// products follow (each at most 2^30 in size): with |T| within this bound no partial sum
// can leave the 44-bit range, and no sum shifted by 12 leaves 32 bits.
constexpr int64_t k_gte_safe_translation = 0x7FFFFFFFLL - 3 * 0x40000LL - 1;
// The fast RTPT of sf = Shift, lm = Lm: the vector form of gte_fast_rtpt.cpp (with SSE2),
// which hands a command it cannot take to the scalar form of gte_fast.cpp.
template <int Shift, bool Lm>
void gte_rtpt_lanes(CpuContext* ctx);
template <int Shift, bool Lm>
void gte_rtpt_scalar(CpuContext* ctx);

// The end of a normal-colour command after the light and colour matrices: the depth cue
// (NCDS, NCDT), a plain push (NCS, NCT) or the colour scaling (NCCS, NCCT).
enum GteColorEnd { k_gte_depth_cue, k_gte_push, k_gte_color };
// The fast NCT, NCCT or NCDT of sf = Shift, lm = Lm in vector lanes (gte_fast_color3.cpp, with
// SSE2), for a command that the vector forms may take (see gte_fast.cpp).
template <int Shift, bool Lm, GteColorEnd E>
void gte_color3_lanes(CpuContext* ctx);

// True while the projection settings change nothing (field of view 1:1, no squash, dome,
// depth probe, view override or view offset): kept up to date by every setter.
extern bool gte_projection_plain;

// How RTPS and RTPT run (gte_projection_route) is declared in gte.h.
void gte_refresh_projection_route();

// Projection state read by the perspective transform (gte_view.cpp).
struct GteProjectionState {
    uint32_t fov_num, fov_den;
    uint32_t squash_num, squash_den;
    uint32_t dome_num, dome_den;
    bool dome_on;
    bool far_exemption;
    uint32_t far_threshold;
    bool override_active;
    bool probe_on;
    uint32_t probe_min_depth;
};
const GteProjectionState* gte_projection_state();
const struct ViewOverride* gte_view_override_record();
const struct ViewOffset* gte_view_offset_record();
// Depth statistics and the depth probe, fed by the perspective transform.
void gte_note_depth(uint32_t sz3);
void gte_probe_depth(uint32_t key, uint32_t sz3);
// Key of the vertex for the unsquash list and the depth probe (see gte_view.cpp).
uint32_t gte_unsquash_key(const CpuContext* ctx);
bool gte_unsquash_exempt(uint32_t key);
