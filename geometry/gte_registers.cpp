// GTE register file: the four moves (MFC2, CFC2, MTC2, CTC2; LWC2/SWC2 use the same
// reads and writes), the canonical form of the registers, and the working copy that a
// command runs on.
#include "core/cpu_context.h"
#include "geometry/gte.h"
#include "geometry/gte_work.h"
#include "geometry/pgxp.h"

namespace {

// Control registers that hold one signed halfword: RT33, L33, LB3, H, DQA, ZSF3, ZSF4.
constexpr uint32_t k_ctrl_halfword_set = 0x6C101010u;

// Sign-extends the low halfword into a full word and drops the high half: 0x00018000 becomes
// 0xFFFF8000.
inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }
inline int16_t lo16(uint32_t v) { return static_cast<int16_t>(v); }
inline int16_t hi16(uint32_t v) { return static_cast<int16_t>(v >> 16); }
// Both halves pass through uint16_t first; without that, a negative low half would sign-extend and
// fill the high half with ones.
inline uint32_t pack16(int16_t lo, int16_t hi) {
    return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}

// The registers I of r brought to one signed or unsigned halfword.
template <int... I>
inline void sext16_each(uint32_t* r) { ((r[I] = sext16(r[I])), ...); }
template <int... I>
inline void zext16_each(uint32_t* r) { ((r[I] = zext16(r[I])), ...); }

// Counts the leading bits equal to the sign bit. Complementing a negative value turns its run of
// ones into zeros: 0xFFFF0000 becomes 0x0000FFFF, which gives 16.
inline uint32_t leading_bits(uint32_t value) {
    if (value & 0x80000000u) value = ~value;
    // Both 0 and 0xFFFFFFFF arrive here as 0, for which __builtin_clz is undefined, so the full
    // width is returned directly.
    if (value == 0) return 32;
    return static_cast<uint32_t>(__builtin_clz(value));
}

// Limits the result to 0..31 so that one component can't spill into its neighbour in color15.
// 0xF80 >> 7 is exactly 31, while 0x7FFF >> 7 would be 255.
inline uint32_t color_component(int32_t ir) {
    if (ir < 0) return 0;
    if (ir >= 0xF80) return 31;
    return static_cast<uint32_t>(ir) >> 7;
}

inline uint32_t color15(int32_t ir1, int32_t ir2, int32_t ir3) {
    return color_component(ir1) | (color_component(ir2) << 5) | (color_component(ir3) << 10);
}

// Tells the shadow engine about an MTC2 to SXY register n, unless native overlay code
// runs; returns the value to store.
uint32_t tell_sxy(uint32_t n, uint32_t value) {
    // The callers assign the returned value, so the shadow engine is told before the register
    // itself changes. For register 15 the two older entries have already moved down by then.
    if (!pgxp_native_suspended()) pgxp_on_sxy_write(n, value);
    return value;
}

// Nine halfwords lie row by row, low half first, so rows straddle words: the second row starts in
// the high half of c[1]. store_matrix must mirror this layout.
void load_matrix(int16_t m[3][3], const uint32_t* c) {
    m[0][0] = lo16(c[0]); m[0][1] = hi16(c[0]);
    m[0][2] = lo16(c[1]); m[1][0] = hi16(c[1]);
    m[1][1] = lo16(c[2]); m[1][2] = hi16(c[2]);
    m[2][0] = lo16(c[3]); m[2][1] = hi16(c[3]);
    m[2][2] = lo16(c[4]);
}

void store_matrix(const int16_t m[3][3], uint32_t* c) {
    c[0] = pack16(m[0][0], m[0][1]);
    c[1] = pack16(m[0][2], m[1][0]);
    c[2] = pack16(m[1][1], m[1][2]);
    c[3] = pack16(m[2][0], m[2][1]);
    // The ninth entry has a word to itself and is sign-extended, because control registers 4, 12
    // and 20 are in k_ctrl_halfword_set.
    c[4] = sext16(static_cast<uint16_t>(m[2][2]));
}

}  // namespace

uint32_t gte_leading_bits(uint32_t value) { return leading_bits(value); }

uint32_t gte_color15_from_ir(int32_t ir1, int32_t ir2, int32_t ir3) { return color15(ir1, ir2, ir3); }

// Derives the mirrors on each read, 15 from 14, 28 and 29 from IR1..IR3, 31 from 30, so their
// stored words don't affect the result. Numbers above 31 read as 0.
uint32_t gte_read_data(const CpuContext* ctx, uint32_t n) {
    if (n > 31) return 0;
    const uint32_t* d = ctx->gte_data;
    switch (n) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11:
        return sext16(d[n]);
    case 7: case 16: case 17: case 18: case 19:
        return zext16(d[n]);
    case 15:
        return d[14];
    case 28: case 29:
        return gte_color15_from_ir(lo16(d[9]), lo16(d[10]), lo16(d[11]));
    case 31:
        return gte_leading_bits(d[30]);
    default:
        return d[n];
    }
}

uint32_t gte_read_control(const CpuContext* ctx, uint32_t n) {
    if (n > 31) return 0;
    uint32_t v = ctx->gte_ctrl[n];
    // H (register 26) is also read sign-extended, so 0x8000 reads as 0xFFFF8000, although the
    // working copy holds it as an unsigned halfword.
    return (k_ctrl_halfword_set >> n) & 1 ? sext16(v) : v;
}

// The registers are named one by one rather than found in a loop: the halfword control
// registers are the bits of k_ctrl_halfword_set.
void gte_normalize_registers(CpuContext* ctx) {
    uint32_t* d = ctx->gte_data;
    sext16_each<1, 3, 5, 8, 9, 10, 11>(d);
    zext16_each<7, 16, 17, 18, 19>(d);
    d[15] = d[14];
    d[28] = d[29] = color15(lo16(d[9]), lo16(d[10]), lo16(d[11]));
    d[31] = leading_bits(d[30]);
    // Ties the mask to the register list of the next statement: changing k_ctrl_halfword_set alone
    // stops the build here, and the list must then be changed with it.
    static_assert(k_ctrl_halfword_set == (1u << 4 | 1u << 12 | 1u << 20 | 1u << 26 | 1u << 27 | 1u << 29 | 1u << 30),
                  "the halfword control registers below");
    sext16_each<4, 12, 20, 26, 27, 29, 30>(ctx->gte_ctrl);
}

// The register file is kept in its canonical form (the moves and commands write nothing
// else, a context starts normalised and a loaded state is normalised), so a move writes its
// own register and the ones that mirror it.
void gte_write_data(CpuContext* ctx, uint32_t n, uint32_t value) {
    if (n > 31) return;
    uint32_t* d = ctx->gte_data;
    switch (n) {
    case 1: case 3: case 5: case 8:
        d[n] = sext16(value);
        break;
    case 9: case 10: case 11:
        d[n] = sext16(value);
        // The packed colour depends on all three of these registers, so a write to one refreshes
        // both mirrors. IR0 (register 8) has no part in it.
        d[28] = d[29] = gte_color15_from_ir(lo16(d[9]), lo16(d[10]), lo16(d[11]));
        break;
    case 7: case 16: case 17: case 18: case 19:
        d[n] = zext16(value);
        break;
    case 12: case 13:
        d[n] = tell_sxy(n, value);
        break;
    case 14:
        d[14] = d[15] = tell_sxy(n, value);
        break;
    case 15:
        // Pushes onto the three-entry queue: A, B, C with D written becomes B, C, D. The moves
        // must run in this order, or an entry would be overwritten before it is copied.
        d[12] = d[13];
        d[13] = d[14];
        d[14] = d[15] = tell_sxy(n, value);
        break;
    case 28:
        // Each five-bit field is expanded by 7 bits, the inverse of color_component: 31 becomes
        // 0xF80 and packs back to 31. The masked value can therefore be stored as the mirror
        // without recomputing it.
        d[9] = (value & 0x1F) << 7;
        d[10] = ((value >> 5) & 0x1F) << 7;
        d[11] = ((value >> 10) & 0x1F) << 7;
        d[28] = d[29] = value & 0x7FFF;
        break;
    case 29:
        // The written value is dropped; the register just shows the colour of IR1..IR3 again.
        // Register 31 below likewise ignores its value and follows register 30.
        d[28] = d[29] = gte_color15_from_ir(lo16(d[9]), lo16(d[10]), lo16(d[11]));
        break;
    case 30:
        d[30] = value;
        d[31] = gte_leading_bits(value);
        break;
    case 31:
        d[31] = gte_leading_bits(d[30]);
        break;
    default:
        d[n] = value;
        break;
    }
}

void gte_write_control(CpuContext* ctx, uint32_t n, uint32_t value) {
    if (n > 31) return;
    uint32_t* c = ctx->gte_ctrl;
    if (n == 31) {
        // Bits 12 to 30 are taken from the value and the low 12 are cleared. Bit 31 isn't copied:
        // it is set exactly when the value has a bit of k_flag_error_mask.
        c[31] = (value & 0x7FFFF000u) | ((value & k_flag_error_mask) ? 0x80000000u : 0);
    } else if ((k_ctrl_halfword_set >> n) & 1) {
        c[n] = sext16(value);
    } else {
        c[n] = value;
    }
}

void gte_state_loaded(CpuContext* ctx) {
    // Loaded words may be in any form, while gte_write_data updates only the written register and
    // its mirrors, so the whole file has to be normalised once here.
    gte_normalize_registers(ctx);
    pgxp_vertex_batch_reset();
}

void pgxp_on_swc2_sxy(uint32_t address, uint32_t n) {
    // Only the four SXY registers have a screen-vertex shadow to carry to memory; other numbers
    // are ignored.
    if (n < 12 || n > 15 || pgxp_native_suspended()) return;
    pgxp_copy_sxy_to_memory(address, n);
}

// ---- Working copy ------------------------------------------------------------------------

void gte_work_load(GteWorkRegs* w, const CpuContext* ctx) {
    // Unpacks the register file into typed fields. Registers 28 and 29 are not loaded, since
    // gte_work_store rebuilds them from ir.
    const uint32_t* d = ctx->gte_data;
    const uint32_t* c = ctx->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        w->v[i].x = lo16(d[2 * i]);
        w->v[i].y = hi16(d[2 * i]);
        w->v[i].z = lo16(d[2 * i + 1]);
    }
    w->rgbc = d[6];
    w->otz = static_cast<uint16_t>(d[7]);
    for (int i = 0; i < 4; ++i) w->ir[i] = lo16(d[8 + i]);
    // sxy[3] is the mirror of sxy[2] and is stored back as it stands, so code that changes one has
    // to keep the other equal. The same holds for register 15 in the canonical form.
    for (int i = 0; i < 4; ++i) w->sxy[i] = d[12 + i];
    for (int i = 0; i < 4; ++i) w->sz[i] = static_cast<uint16_t>(d[16 + i]);
    for (int i = 0; i < 3; ++i) w->rgb[i] = d[20 + i];
    w->res1 = d[23];
    for (int i = 0; i < 4; ++i) w->mac[i] = static_cast<int32_t>(d[24 + i]);
    w->lzcs = d[30];
    w->lzcr = gte_leading_bits(d[30]);

    load_matrix(w->rt, c + 0);
    for (int i = 0; i < 3; ++i) w->tr[i] = static_cast<int32_t>(c[5 + i]);
    load_matrix(w->l, c + 8);
    for (int i = 0; i < 3; ++i) w->bk[i] = static_cast<int32_t>(c[13 + i]);
    load_matrix(w->lc, c + 16);
    for (int i = 0; i < 3; ++i) w->fc[i] = static_cast<int32_t>(c[21 + i]);
    w->ofx = static_cast<int32_t>(c[24]);
    w->ofy = static_cast<int32_t>(c[25]);
    // H is taken as unsigned, unlike the register's sign-extended form: 0xFFFF8000 loads as
    // 0x8000. The store extends it again.
    w->h = static_cast<uint16_t>(c[26]);
    w->dqa = lo16(c[27]);
    w->dqb = static_cast<int32_t>(c[28]);
    w->zsf3 = lo16(c[29]);
    w->zsf4 = lo16(c[30]);
    // Drops the summary bit, which has to be rebuilt from the error bits before the copy is
    // stored.
    w->flag = c[31] & 0x7FFFF000u;
}

void gte_work_store(const GteWorkRegs* w, CpuContext* ctx) {
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = pack16(w->v[i].x, w->v[i].y);
        d[2 * i + 1] = sext16(static_cast<uint16_t>(w->v[i].z));
    }
    d[6] = w->rgbc;
    d[7] = w->otz;
    for (int i = 0; i < 4; ++i) d[8 + i] = sext16(static_cast<uint16_t>(w->ir[i]));
    for (int i = 0; i < 4; ++i) d[12 + i] = w->sxy[i];
    for (int i = 0; i < 4; ++i) d[16 + i] = w->sz[i];
    for (int i = 0; i < 3; ++i) d[20 + i] = w->rgb[i];
    d[23] = w->res1;
    for (int i = 0; i < 4; ++i) d[24 + i] = static_cast<uint32_t>(w->mac[i]);
    // Keeps the colour mirrors in step with whatever the command left in IR1..IR3.
    d[28] = d[29] = gte_color15_from_ir(w->ir[1], w->ir[2], w->ir[3]);
    d[30] = w->lzcs;
    d[31] = w->lzcr;

    store_matrix(w->rt, c + 0);
    for (int i = 0; i < 3; ++i) c[5 + i] = static_cast<uint32_t>(w->tr[i]);
    store_matrix(w->l, c + 8);
    for (int i = 0; i < 3; ++i) c[13 + i] = static_cast<uint32_t>(w->bk[i]);
    store_matrix(w->lc, c + 16);
    for (int i = 0; i < 3; ++i) c[21 + i] = static_cast<uint32_t>(w->fc[i]);
    c[24] = static_cast<uint32_t>(w->ofx);
    c[25] = static_cast<uint32_t>(w->ofy);
    c[26] = sext16(w->h);
    c[27] = sext16(static_cast<uint16_t>(w->dqa));
    c[28] = static_cast<uint32_t>(w->dqb);
    c[29] = sext16(static_cast<uint16_t>(w->zsf3));
    c[30] = sext16(static_cast<uint16_t>(w->zsf4));
    // FLAG goes out unchanged, with no summary bit derived here; gte_nclip, for one, calls
    // gte_flag_summary before its copy is stored.
    c[31] = w->flag;
}

// The by-number accessors of a working copy go through a context image, so they follow
// exactly the rules of the moves.
uint32_t gte_work_read_data(const GteWorkRegs* w, uint32_t n) {
    CpuContext tmp{};
    gte_work_store(w, &tmp);
    return gte_read_data(&tmp, n);
}

void gte_work_write_data(GteWorkRegs* w, uint32_t n, uint32_t value) {
    CpuContext tmp{};
    gte_work_store(w, &tmp);
    // gte_work_load strips bit 31 from FLAG, so the copy's own value is kept aside and put back
    // after the reload.
    uint32_t flag = w->flag;
    // A write to registers 12 to 15 also reaches the shadow engine through tell_sxy, even though
    // the target is a temporary image.
    gte_write_data(&tmp, n, value);
    gte_work_load(w, &tmp);
    w->flag = flag;
}

uint32_t gte_work_read_control(const GteWorkRegs* w, uint32_t n) {
    CpuContext tmp{};
    gte_work_store(w, &tmp);
    // A working copy keeps FLAG without its summary bit; a read sees it rebuilt.
    if (tmp.gte_ctrl[31] & k_flag_error_mask) tmp.gte_ctrl[31] |= 0x80000000u;
    return gte_read_control(&tmp, n);
}

void gte_work_write_control(GteWorkRegs* w, uint32_t n, uint32_t value) {
    CpuContext tmp{};
    gte_work_store(w, &tmp);
    uint32_t flag = w->flag;
    gte_write_control(&tmp, n, value);
    gte_work_load(w, &tmp);
    // For FLAG itself the value comes from the image, where gte_write_control has just derived the
    // summary bit; the reload would have lost it. Other registers leave the old FLAG in place.
    w->flag = n == 31 ? tmp.gte_ctrl[31] : flag;
}
