// Fast forms of the everyday GTE commands (RTPS, RTPT, NCDS, NCDT, NCS, NCT, NCCS, NCCT),
// run straight on the context's registers with FLAG kept in a local. Each is a template
// on the sf and lm fields, so the shift and the lower IR limit are constants. The 44-bit
// accumulator checks vanish when the translation cannot overflow (else one rarely taken
// branch each); saturations are min/max, and their FLAG bits are collected as "excess"
// words ORed per component and turned into FLAG once per command. They give exactly what
// the working-copy commands give; the executor uses them when nothing else needs to see
// the command (see gte_execute.cpp).
#include "core/cpu_context.h"
#include "geometry/gte.h"
#include "geometry/gte_work.h"

namespace {

inline int32_t lo16(uint32_t v) { return static_cast<int16_t>(v); }
inline int32_t hi16(uint32_t v) { return static_cast<int16_t>(v >> 16); }
inline int64_t mul(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }

constexpr int64_t k_mac44_max = 0x7FFFFFFFFFFLL;

// Accumulator i (1..3) of a 44-bit sum: flags an overflow (rare) and returns the sum
// wrapped to 44 bits. Without Checked the caller has shown that no overflow can happen.
template <bool Checked>
inline int64_t acc44(int64_t t, int i, uint32_t& flag) {
    if (Checked && __builtin_expect(static_cast<uint64_t>(t + k_mac44_max + 1) >> 44 != 0, 0)) {
        flag |= t > 0 ? 1u << (31 - i) : 1u << (28 - i);
        return gte_sext44(t);
    }
    return t;
}

// A 32-bit translation T becomes T * 4096 in the accumulator, and up to three 16 x 16-bit
// products follow (each at most 2^30 in size): with |T| within this bound no partial sum
// can leave the 44-bit range.
constexpr int64_t k_safe_translation = 0x7FFFFFFFLL - 3 * 0x40000LL - 1;
inline bool translation_safe(const uint32_t* t) {
    bool ok = true;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        const int64_t v = static_cast<int32_t>(t[i]);
        ok &= v >= -k_safe_translation && v <= k_safe_translation;
    }
    return ok;
}

inline uint32_t color5(int32_t ir) {
    const int32_t c = ir < 0 ? 0 : (ir > 0xF80 ? 0xF80 : ir);
    return static_cast<uint32_t>(c) >> 7;
}

// Writes IR1..IR3 and MAC1..MAC3 in their canonical form, with IRGB/ORGB that follow IR.
inline void store_mac_ir(uint32_t* d, const int32_t mac[3], const int32_t ir[3]) {
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        d[25 + i] = static_cast<uint32_t>(mac[i]);
        d[9 + i] = static_cast<uint32_t>(ir[i]);
    }
    d[28] = d[29] = color5(ir[0]) | (color5(ir[1]) << 5) | (color5(ir[2]) << 10);
}

inline void store_flag(uint32_t* c, uint32_t flag) {
    c[31] = flag | ((flag & k_flag_error_mask) ? 0x80000000u : 0);
}

struct Matrix {
    int32_t m[3][3];
};
inline Matrix load_matrix(const uint32_t* c) {
    return {{{lo16(c[0]), hi16(c[0]), lo16(c[1])}, {hi16(c[1]), lo16(c[2]), hi16(c[2])}, {lo16(c[3]), hi16(c[3]), lo16(c[4])}}};
}

// The exact division of H by SZ3 (an unsigned 1.16 quotient, at most 0x1FFFF).
inline uint32_t divide(uint32_t h, uint32_t sz3, uint32_t& flag, const uint8_t* unr) {
    if (h >= 2 * sz3) {
        flag |= k_flag_div;
        return 0x1FFFF;
    }
    const int z = __builtin_clz(sz3) - 16;
    const uint64_t n = static_cast<uint64_t>(h) << z;
    const uint32_t dv = sz3 << z;
    const uint32_t u = unr[((dv & 0x7FC0) + 0x40) >> 7] + 0x101u;
    const int32_t d2 = static_cast<int32_t>(0x2000080 - dv * u) >> 8;
    const uint32_t d3 = (0x80u + static_cast<uint32_t>(d2) * u) >> 8;
    const uint64_t q = (n * d3 + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFF : static_cast<uint32_t>(q);
}

inline uint32_t mac0_flag(int64_t v) {
    return (static_cast<uint32_t>(v > 0x7FFFFFFFLL) << 16) | (static_cast<uint32_t>(v < -0x80000000LL) << 15);
}

// What one perspective transform leaves behind.
// IR limit in 64-bit form, without the FLAG bit.
template <bool Lm>
inline int64_t limit_ir(int64_t v) {
    const int64_t lo = Lm ? 0 : -0x8000;
    return v < lo ? lo : (v > 0x7FFF ? 0x7FFF : v);
}

// Bits that are non-zero exactly when the 32-bit MAC value v lies outside the IR range, so
// the callers OR them per component and set FLAG once at the end.
template <bool Lm>
inline uint32_t ir_excess(int64_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return Lm ? u & ~0x7FFFu : (u + 0x8000u) & ~0xFFFFu;
}

struct Projected {
    int32_t mac[3], ir[3];
    uint32_t sz3, sxy, q;
};

// The range checks of a projection, as excess bits ORed over its vertices (non-zero:
// the FLAG bit is set) and turned into FLAG once.
struct ProjectionExcess {
    uint32_t ir1 = 0, ir2 = 0;  // bits 24, 23
    uint64_t z16 = 0;           // bit 22: depth outside a signed 16-bit value
    uint64_t z_u16 = 0;         // bit 18: depth outside an unsigned 16-bit value
    uint64_t sx = 0, sy = 0;    // bits 14, 13: screen position outside -0x400..0x3FF
    uint32_t to_flag() const {
        return (static_cast<uint32_t>(ir1 != 0) << 24) | (static_cast<uint32_t>(ir2 != 0) << 23) |
               (static_cast<uint32_t>(z16 != 0) << 22) | (static_cast<uint32_t>(z_u16 != 0) << 18) |
               (static_cast<uint32_t>(sx != 0) << 14) | (static_cast<uint32_t>(sy != 0) << 13);
    }
};

// MAC0 overflow of a 64-bit screen sum (rare, so one branch).
inline void check_mac0(int64_t v, uint32_t& flag) {
    if (__builtin_expect((static_cast<uint64_t>(v) + 0x80000000ull) >> 32 != 0, 0)) flag |= mac0_flag(v);
}

// One perspective transform of vertex n (0..2).
template <int Shift, bool Lm, bool Checked>
__attribute__((always_inline)) inline void rtp_vertex(const uint32_t* d, const Matrix& rt, const int64_t tr[3],
                                                      uint32_t h, int32_t ofx, int32_t ofy, int n, uint32_t& flag,
                                                      ProjectionExcess& ex, const uint8_t* unr, Projected& out) {
    const int32_t vx = lo16(d[2 * n]), vy = hi16(d[2 * n]), vz = lo16(d[2 * n + 1]);
    int64_t s[3];
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r) {
        int64_t t = acc44<Checked>(tr[r] + mul(rt.m[r][0], vx), r + 1, flag);
        t = acc44<Checked>(t + mul(rt.m[r][1], vy), r + 1, flag);
        s[r] = acc44<Checked>(t + mul(rt.m[r][2], vz), r + 1, flag);
        out.mac[r] = static_cast<int32_t>(s[r] >> Shift);
        out.ir[r] = static_cast<int32_t>(limit_ir<Lm>(out.mac[r]));
    }
    // IR3 is limited as usual, but its FLAG bit looks at the depth, not at MAC3.
    ex.ir1 |= ir_excess<Lm>(out.mac[0]);
    ex.ir2 |= ir_excess<Lm>(out.mac[1]);
    const int64_t z = s[2] >> 12;
    ex.z16 |= (static_cast<uint64_t>(z) + 0x8000u) & ~0xFFFFull;
    ex.z_u16 |= static_cast<uint64_t>(z) & ~0xFFFFull;
    out.sz3 = static_cast<uint32_t>(z < 0 ? 0 : (z > 0xFFFF ? 0xFFFF : z));

    out.q = divide(h, out.sz3, flag, unr);
    const int64_t sx = mul(out.ir[0], static_cast<int32_t>(out.q)) + ofx;
    const int64_t sy = mul(out.ir[1], static_cast<int32_t>(out.q)) + ofy;
    check_mac0(sx, flag);
    check_mac0(sy, flag);
    ex.sx |= (static_cast<uint64_t>(sx) + 0x4000000u) & ~0x7FFFFFFull;
    ex.sy |= (static_cast<uint64_t>(sy) + 0x4000000u) & ~0x7FFFFFFull;
    const int64_t x2 = sx >> 16, y2 = sy >> 16;
    const int32_t sx2 = static_cast<int32_t>(x2 < -0x400 ? -0x400 : (x2 > 0x3FF ? 0x3FF : x2));
    const int32_t sy2 = static_cast<int32_t>(y2 < -0x400 ? -0x400 : (y2 > 0x3FF ? 0x3FF : y2));
    out.sxy = (static_cast<uint32_t>(sy2) << 16) | (static_cast<uint32_t>(sx2) & 0xFFFF);
}

template <int Shift, bool Lm, int Count, bool Checked>
__attribute__((always_inline)) inline void rtp_body(CpuContext* ctx) {
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    const uint8_t* unr = gte_unr_table();
    const Matrix rt = load_matrix(c);
    const int64_t tr[3] = {static_cast<int64_t>(static_cast<int32_t>(c[5])) * 4096,
                           static_cast<int64_t>(static_cast<int32_t>(c[6])) * 4096,
                           static_cast<int64_t>(static_cast<int32_t>(c[7])) * 4096};
    const uint32_t h = c[26] & 0xFFFF;
    const int32_t ofx = static_cast<int32_t>(c[24]), ofy = static_cast<int32_t>(c[25]);
    uint32_t flag = 0;
    ProjectionExcess ex;
    Projected p[Count];
#pragma GCC unroll 3
    for (int n = 0; n < Count; ++n) rtp_vertex<Shift, Lm, Checked>(d, rt, tr, h, ofx, ofy, n, flag, ex, unr, p[n]);
    flag |= ex.to_flag();
    const Projected& last = p[Count - 1];

    // The depth and screen FIFOs.
    if constexpr (Count == 3) {
        d[16] = d[19] & 0xFFFF;
        d[17] = p[0].sz3;
        d[18] = p[1].sz3;
        d[19] = p[2].sz3;
        d[12] = p[0].sxy;
        d[13] = p[1].sxy;
        d[14] = d[15] = p[2].sxy;
    } else {
        d[16] = d[17] & 0xFFFF;
        d[17] = d[18] & 0xFFFF;
        d[18] = d[19] & 0xFFFF;
        d[19] = last.sz3;
        d[12] = d[13];
        d[13] = d[14];
        d[14] = d[15] = last.sxy;
    }
    store_mac_ir(d, last.mac, last.ir);

    // Depth cue factor from the last vertex.
    const int64_t dq = static_cast<int64_t>(last.q) * lo16(c[27]) + static_cast<int32_t>(c[28]);
    flag |= mac0_flag(dq);
    d[24] = static_cast<uint32_t>(static_cast<int32_t>(dq));
    const int64_t ir0 = dq >> 12;
    flag |= static_cast<uint32_t>(ir0 < 0 || ir0 > 0x1000) << 12;
    d[8] = static_cast<uint32_t>(ir0 < 0 ? 0 : (ir0 > 0x1000 ? 0x1000 : ir0));
    store_flag(c, flag);
}

template <int Shift, bool Lm, int Count>
void rtp(CpuContext* ctx) {
    if (translation_safe(ctx->gte_ctrl + 5)) rtp_body<Shift, Lm, Count, false>(ctx);
    else rtp_body<Shift, Lm, Count, true>(ctx);
}

// The normal-colour commands: light stage, colour matrix, then (End) the depth cue, a
// plain push, or the colour scaling, and the colour FIFO push.
enum End { k_depth_cue, k_push, k_color };

template <int Shift, bool Lm, End E, int Count, bool Checked>
__attribute__((always_inline)) inline void normal_color_body(CpuContext* ctx) {
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    int64_t l[3][3], lc[3][3];
    {
        const Matrix a = load_matrix(c + 8), b = load_matrix(c + 16);
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i)
#pragma GCC unroll 3
            for (int j = 0; j < 3; ++j) {
                l[i][j] = a.m[i][j];
                lc[i][j] = b.m[i][j];
            }
    }
    const int64_t bk[3] = {static_cast<int64_t>(static_cast<int32_t>(c[13])) * 4096,
                           static_cast<int64_t>(static_cast<int32_t>(c[14])) * 4096,
                           static_cast<int64_t>(static_cast<int32_t>(c[15])) * 4096};
    const int64_t fc[3] = {static_cast<int64_t>(static_cast<int32_t>(c[21])) * 4096,
                           static_cast<int64_t>(static_cast<int32_t>(c[22])) * 4096,
                           static_cast<int64_t>(static_cast<int32_t>(c[23])) * 4096};
    const uint32_t rgbc = d[6];
    const int64_t ir0 = lo16(d[8]);
    // The colour bytes times 16, as every colour stage uses them.
    const int64_t col16[3] = {static_cast<int64_t>(rgbc & 0xFF) * 16, static_cast<int64_t>((rgbc >> 8) & 0xFF) * 16,
                              static_cast<int64_t>((rgbc >> 16) & 0xFF) * 16};
    uint32_t flag = 0;
    uint32_t sat[3] = {0, 0, 0};        // non-zero: IR i + 1 was limited
    uint32_t color_sat[3] = {0, 0, 0};  // non-zero: colour byte i was limited
    int64_t mac[3], ir[3];
    uint32_t rgb[Count];
// Kept as a loop: unrolled, the three vertices crowd the registers and spill more.
#pragma GCC unroll 1
    for (int n = 0; n < Count; ++n) {
        const int64_t vx = lo16(d[2 * n]), vy = hi16(d[2 * n]), vz = lo16(d[2 * n + 1]);
        // Light matrix: three 16-bit products never leave the 44-bit range.
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
            const int64_t sum = l[i][0] * vx + l[i][1] * vy + l[i][2] * vz;
            mac[i] = static_cast<int32_t>(sum >> Shift);
            ir[i] = limit_ir<Lm>(mac[i]);
            sat[i] |= ir_excess<Lm>(mac[i]);
        }
        // Colour matrix with the background colour; every row reads the IR of the stage before.
        int64_t sum[3];
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
            int64_t t = acc44<Checked>(bk[i] + lc[i][0] * ir[0], i + 1, flag);
            t = acc44<Checked>(t + lc[i][1] * ir[1], i + 1, flag);
            sum[i] = acc44<Checked>(t + lc[i][2] * ir[2], i + 1, flag);
        }
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
            mac[i] = static_cast<int32_t>(sum[i] >> Shift);
            ir[i] = limit_ir<Lm>(mac[i]);
            sat[i] |= ir_excess<Lm>(mac[i]);
        }
        if constexpr (E == k_depth_cue) {
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i) {
                const int64_t a = col16[i] * ir[i];
                // The intermediate goes through the 32-bit MAC and is limited regardless of lm.
                const int64_t dd = static_cast<int32_t>(acc44<Checked>(fc[i] - a, i + 1, flag) >> Shift);
                const int64_t di = limit_ir<false>(dd);
                sat[i] |= ir_excess<false>(dd);
                // a + IR * IR0 stays far inside 44 bits (|a| < 2^27, the product at most 2^30).
                mac[i] = static_cast<int32_t>((a + di * ir0) >> Shift);
                ir[i] = limit_ir<Lm>(mac[i]);
                sat[i] |= ir_excess<Lm>(mac[i]);
            }
        } else if constexpr (E == k_color) {
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i) {
                mac[i] = static_cast<int32_t>((col16[i] * ir[i]) >> Shift);
                ir[i] = limit_ir<Lm>(mac[i]);
                sat[i] |= ir_excess<Lm>(mac[i]);
            }
        }
        // Colour FIFO entry: MAC / 16 limited to a byte (outside 0..255 exactly when MAC
        // has bits beyond 0xFFF).
        uint32_t out = rgbc & 0xFF000000u;
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
            const int64_t v = mac[i] >> 4;
            const int64_t b = v < 0 ? 0 : (v > 255 ? 255 : v);
            color_sat[i] |= static_cast<uint32_t>(mac[i]) & ~0xFFFu;
            out |= static_cast<uint32_t>(b) << (8 * i);
        }
        rgb[n] = out;
    }
    if constexpr (Count == 3) {
        d[20] = rgb[0];
        d[21] = rgb[1];
        d[22] = rgb[2];
    } else {
        d[20] = d[21];
        d[21] = d[22];
        d[22] = rgb[0];
    }
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i)
        flag |= (static_cast<uint32_t>(sat[i] != 0) << (24 - i)) | (static_cast<uint32_t>(color_sat[i] != 0) << (21 - i));
    const int32_t mac32[3] = {static_cast<int32_t>(mac[0]), static_cast<int32_t>(mac[1]), static_cast<int32_t>(mac[2])};
    const int32_t ir32[3] = {static_cast<int32_t>(ir[0]), static_cast<int32_t>(ir[1]), static_cast<int32_t>(ir[2])};
    store_mac_ir(d, mac32, ir32);
    store_flag(c, flag);
}

template <int Shift, bool Lm, End E, int Count>
void normal_color(CpuContext* ctx) {
    const uint32_t* c = ctx->gte_ctrl;
    if (translation_safe(c + 13) && (E != k_depth_cue || translation_safe(c + 21)))
        normal_color_body<Shift, Lm, E, Count, false>(ctx);
    else
        normal_color_body<Shift, Lm, E, Count, true>(ctx);
}

template <int Shift, bool Lm>
constexpr void fill(GteFastTable& t, uint32_t index_bits) {
    t.fn[0x01 | index_bits] = rtp<Shift, Lm, 1>;
    t.fn[0x30 | index_bits] = rtp<Shift, Lm, 3>;
    t.fn[0x13 | index_bits] = normal_color<Shift, Lm, k_depth_cue, 1>;
    t.fn[0x16 | index_bits] = normal_color<Shift, Lm, k_depth_cue, 3>;
    t.fn[0x1E | index_bits] = normal_color<Shift, Lm, k_push, 1>;
    t.fn[0x20 | index_bits] = normal_color<Shift, Lm, k_push, 3>;
    t.fn[0x1B | index_bits] = normal_color<Shift, Lm, k_color, 1>;
    t.fn[0x3F | index_bits] = normal_color<Shift, Lm, k_color, 3>;
}

constexpr GteFastTable make_table() {
    GteFastTable t{};
    fill<0, false>(t, 0x00);
    fill<12, false>(t, 0x40);
    fill<0, true>(t, 0x80);
    fill<12, true>(t, 0xC0);
    return t;
}

}  // namespace

const GteFastTable gte_fast_table = make_table();
