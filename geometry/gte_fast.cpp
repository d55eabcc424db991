// Fast forms of the everyday GTE commands (RTPS, RTPT, NCDS, NCDT, NCS, NCT, NCCS, NCCT),
// run straight on the context's registers with FLAG kept in a local. Each is a template
// on the sf and lm fields, so the shift and the lower IR limit are constants. The 44-bit
// accumulator checks vanish when the translation cannot overflow (else one rarely taken
// branch each); saturations are a range test and a select, and their FLAG bits are
// collected as "excess" words ORed per component and turned into FLAG once per command.
// With SSE2 the matrix stages of a command whose sums provably stay in 32 bits run on the
// three rows at once (paired 16-bit multiply-adds, saturating packs for the IR limits); the
// scalar forms take the rest. RTPT, NCT, NCCT and NCDT have vector forms of their own with
// the three vertices in lanes (gte_fast_rtpt.cpp, gte_fast_color3.cpp). They give exactly
// what the working-copy commands give; the executor uses them when nothing else needs to
// see the command (see gte_execute.cpp).
#include <cstring>

#include "core/cpu_context.h"
#include "geometry/gte.h"
#include "geometry/gte_vector.h"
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

// |T| within this bound keeps every partial sum in 44 bits (see gte_work.h).
constexpr int64_t k_safe_translation = k_gte_safe_translation;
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
inline uint32_t divide(uint32_t h, uint32_t sz3, uint32_t& flag) {
    if (h >= 2 * sz3) {
        flag |= k_flag_div;
        return 0x1FFFF;
    }
    const int z = __builtin_clz(sz3) - 16;
    const uint64_t n = static_cast<uint64_t>(h) << z;
    const uint32_t dv = sz3 << z;
    const uint32_t u = gte_unr.v[((dv & 0x7FC0) + 0x40) >> 7] + 0x101u;
    const int32_t d2 = static_cast<int32_t>(0x2000080 - dv * u) >> 8;
    const uint32_t d3 = (0x80u + static_cast<uint32_t>(d2) * u) >> 8;
    const uint64_t q = (n * d3 + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFF : static_cast<uint32_t>(q);
}

inline uint32_t mac0_flag(int64_t v) {
    return (static_cast<uint32_t>(v > 0x7FFFFFFFLL) << 16) | (static_cast<uint32_t>(v < -0x80000000LL) << 15);
}

// IR limit of a 32-bit MAC value, [Lm ? 0 : -0x8000, 0x7FFF], without the FLAG bit: one
// range test and a select, the edge taken from the sign.
template <bool Lm>
inline int32_t limit_ir(int32_t v) {
    const uint32_t u = Lm ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v) + 0x8000u;
    const int32_t edge = Lm ? (~v >> 31) & 0x7FFF : (v >> 31) ^ 0x7FFF;
    return u > (Lm ? 0x7FFFu : 0xFFFFu) ? edge : v;
}

// Bits that are non-zero exactly when the 32-bit MAC value v lies outside the IR range, so
// the callers OR them per component and set FLAG once at the end.
template <bool Lm>
inline uint32_t ir_excess(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return Lm ? u & ~0x7FFFu : (u + 0x8000u) & ~0xFFFFu;
}

struct Projected {
    int32_t mac[3], ir[3];
    uint32_t sz3, sxy, q;
};

// The range checks of a projection, ORed over its vertices and turned into FLAG once. Each
// word holds the value offset so that the range starts at 0; the bits above the range are
// masked off at the end (masking commutes with OR).
struct ProjectionExcess {
    uint32_t ir1 = 0, ir2 = 0;  // bits 24, 23: MAC (+ 0x8000 without lm) beyond 0x7FFF / 0xFFFF
    uint32_t z16 = 0;           // bit 22: depth + 0x8000 beyond 0xFFFF
    uint32_t z_u16 = 0;         // bit 18: depth beyond 0xFFFF
    uint32_t sx = 0, sy = 0;    // bits 14, 13: screen position + 0x400 beyond 0x7FF
    template <bool Lm>
    uint32_t to_flag() const {
        constexpr uint32_t ir_mask = Lm ? ~0x7FFFu : ~0xFFFFu;
        return (static_cast<uint32_t>((ir1 & ir_mask) != 0) << 24) | (static_cast<uint32_t>((ir2 & ir_mask) != 0) << 23) |
               (static_cast<uint32_t>((z16 & ~0xFFFFu) != 0) << 22) | (static_cast<uint32_t>((z_u16 & ~0xFFFFu) != 0) << 18) |
               (static_cast<uint32_t>((sx & ~0x7FFu) != 0) << 14) | (static_cast<uint32_t>((sy & ~0x7FFu) != 0) << 13);
    }
};

// MAC0 overflow of a 64-bit screen sum (rare, so one branch).
inline void check_mac0(int64_t v, uint32_t& flag) {
    if (__builtin_expect((static_cast<uint64_t>(v) + 0x80000000ull) >> 32 != 0, 0)) flag |= mac0_flag(v);
}

// A screen coordinate: the 16.16 sum shifted to whole pixels (at most 17 bits) and limited
// to -0x400..0x3FF; it is outside exactly when the sum is outside -0x4000000..0x3FFFFFF.
inline int32_t limit_screen(int32_t v) {
    return static_cast<uint32_t>(v) + 0x400u > 0x7FFu ? (v >> 31) ^ 0x3FF : v;
}

// A depth (a 44-bit sum shifted by 12, so 32 bits) limited to 0..0xFFFF.
inline uint32_t limit_depth(int32_t z) {
    return static_cast<uint32_t>(z) > 0xFFFFu ? static_cast<uint32_t>(~z >> 31) & 0xFFFFu : static_cast<uint32_t>(z);
}

// Half of a register word as a signed value.
inline int32_t half(const uint32_t* words, int index) {
    int16_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(words) + 2 * index, 2);
    return v;
}

// The depth z (the third sum shifted by 12), the division and the screen position of a
// vertex whose IR1 and IR2 are ir1 and ir2.
__attribute__((always_inline)) inline void rtp_screen(int32_t z, int32_t ir1, int32_t ir2, uint32_t h, int32_t ofx,
                                                      int32_t ofy, uint32_t& flag, ProjectionExcess& ex, Projected& out) {
    ex.z16 |= static_cast<uint32_t>(z) + 0x8000u;
    ex.z_u16 |= static_cast<uint32_t>(z);
    out.sz3 = limit_depth(z);

    out.q = divide(h, out.sz3, flag);
    const int64_t sx = mul(ir1, static_cast<int32_t>(out.q)) + ofx;
    const int64_t sy = mul(ir2, static_cast<int32_t>(out.q)) + ofy;
    check_mac0(sx, flag);
    check_mac0(sy, flag);
    const int32_t x2 = static_cast<int32_t>(sx >> 16), y2 = static_cast<int32_t>(sy >> 16);
    ex.sx |= static_cast<uint32_t>(x2) + 0x400u;
    ex.sy |= static_cast<uint32_t>(y2) + 0x400u;
    out.sxy = (static_cast<uint32_t>(limit_screen(y2)) << 16) | (static_cast<uint32_t>(limit_screen(x2)) & 0xFFFF);
}

// One perspective transform of vertex n (0..2).
template <int Shift, bool Lm, bool Checked>
__attribute__((always_inline)) inline void rtp_vertex(const uint32_t* d, const Matrix& rt, const int64_t tr[3],
                                                      uint32_t h, int32_t ofx, int32_t ofy, int n, uint32_t& flag,
                                                      ProjectionExcess& ex, Projected& out) {
    const int32_t vx = half(d, 4 * n), vy = half(d, 4 * n + 1), vz = half(d, 4 * n + 2);
    int64_t s[3];
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r) {
        int64_t t = acc44<Checked>(tr[r] + mul(rt.m[r][0], vx), r + 1, flag);
        t = acc44<Checked>(t + mul(rt.m[r][1], vy), r + 1, flag);
        s[r] = acc44<Checked>(t + mul(rt.m[r][2], vz), r + 1, flag);
        out.mac[r] = static_cast<int32_t>(s[r] >> Shift);
        out.ir[r] = limit_ir<Lm>(out.mac[r]);
    }
    // IR3 is limited as usual, but its FLAG bit looks at the depth, not at MAC3.
    ex.ir1 |= Lm ? static_cast<uint32_t>(out.mac[0]) : static_cast<uint32_t>(out.mac[0]) + 0x8000u;
    ex.ir2 |= Lm ? static_cast<uint32_t>(out.mac[1]) : static_cast<uint32_t>(out.mac[1]) + 0x8000u;
    rtp_screen(static_cast<int32_t>(s[2] >> 12), out.ir[0], out.ir[1], h, ofx, ofy, flag, ex, out);
}


#if defined(__SSE2__)
// The rotation and translation in vector registers, for the projections of a command whose
// translation is safe and whose vertices hold no x = y = -0x8000 pair: each row's first two
// products are then one paired 16-bit multiply-add that cannot leave 32 bits.
struct VectorTransform {
    __m128i xy;    // (RT11, RT12), (RT21, RT22), (RT31, RT32), 0
    __m128i z;     // (RT13, 0), (RT23, 0), (RT33, 0), 0
    __m128i tr;    // TRX, TRY, TRZ, 0
    __m128i tr12;  // the translation times 4096 wrapped to 32 bits (the sum's low word, sf = 0)
};

inline VectorTransform load_vector_transform(const uint32_t* c) {
    VectorTransform t;
    t.xy = _mm_setr_epi32(static_cast<int>(c[0]), static_cast<int>((c[1] >> 16) | (c[2] << 16)), static_cast<int>(c[3]), 0);
    t.z = _mm_setr_epi32(static_cast<int>(c[1] & 0xFFFF), static_cast<int>(c[2] >> 16), static_cast<int>(c[4] & 0xFFFF), 0);
    t.tr = _mm_setr_epi32(static_cast<int>(c[5]), static_cast<int>(c[6]), static_cast<int>(c[7]), 0);
    t.tr12 = _mm_slli_epi32(t.tr, 12);
    return t;
}

// True when one of the first Count vertices has x = y = -0x8000.
template <int Count>
inline bool has_paired_minimum(const uint32_t* d) {
    bool any = false;
#pragma GCC unroll 3
    for (int n = 0; n < Count; ++n) any |= d[2 * n] == 0x80008000u;
    return any;
}

// The transform of vertex n in vector registers: the three rows at once. The sum s of a row
// is TR * 4096 + a + b with a, b the 32-bit partial products; s >> 12 is TR plus the floor
// of (a + b) / 4096, taken as the parts' quotients plus the carry of their remainders, and
// the low word of s (MAC without sf) wraps the same way in 32 bits.
template <int Shift, bool Lm>
__attribute__((always_inline)) inline void rtp_vertex_vector(const uint32_t* d, const VectorTransform& t, uint32_t h,
                                                             int32_t ofx, int32_t ofy, int n, uint32_t& flag,
                                                             ProjectionExcess& ex, uint32_t& ir_miss, __m128i* mac_out,
                                                             __m128i* ir_out, __m128i* ir16_out, Projected& out) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + 2 * n));
    const __m128i a = _mm_madd_epi16(t.xy, _mm_shuffle_epi32(v, 0x00));
    const __m128i b = _mm_madd_epi16(t.z, _mm_shuffle_epi32(v, 0x55));
    const __m128i low = _mm_set1_epi32(0xFFF);
    const __m128i quotient = _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(a, 12), _mm_srai_epi32(b, 12)),
                                           _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low)), 12));
    const __m128i shifted = _mm_add_epi32(t.tr, quotient);
    const __m128i mac = Shift ? shifted : _mm_add_epi32(t.tr12, _mm_add_epi32(a, b));
    __m128i ir16 = _mm_packs_epi32(mac, mac);
    if (Lm) ir16 = _mm_max_epi16(ir16, _mm_setzero_si128());
    const __m128i ir = _mm_srai_epi32(_mm_unpacklo_epi16(ir16, ir16), 16);
    ir_miss |= ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(ir, mac))));
    *mac_out = mac;
    *ir_out = ir;
    *ir16_out = ir16;
    rtp_screen(_mm_cvtsi128_si32(_mm_shuffle_epi32(shifted, 0xAA)), _mm_cvtsi128_si32(ir),
               _mm_cvtsi128_si32(_mm_shuffle_epi32(ir, 0x55)), h, ofx, ofy, flag, ex, out);
}
#endif

template <int Shift, bool Lm, int Count, bool Checked, bool Vector>
__attribute__((always_inline)) inline void rtp_body(CpuContext* ctx) {
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    const Matrix rt = load_matrix(c);
    const int64_t tr[3] = {static_cast<int64_t>(static_cast<int32_t>(c[5])) * 4096,
                           static_cast<int64_t>(static_cast<int32_t>(c[6])) * 4096,
                           static_cast<int64_t>(static_cast<int32_t>(c[7])) * 4096};
    const uint32_t h = c[26] & 0xFFFF;
    const int32_t ofx = static_cast<int32_t>(c[24]), ofy = static_cast<int32_t>(c[25]);
    uint32_t flag = 0;
    ProjectionExcess ex;
    Projected p[Count];
    uint32_t irgb = 0;  // set by the vector path, which stores MAC and IR itself
#if defined(__SSE2__)
    if constexpr (Vector) {
        const VectorTransform vt = load_vector_transform(c);
        uint32_t ir_miss = 0;
        __m128i mac, ir, ir16;
#pragma GCC unroll 3
        for (int n = 0; n < Count; ++n)
            rtp_vertex_vector<Shift, Lm>(d, vt, h, ofx, ofy, n, flag, ex, ir_miss, &mac, &ir, &ir16, p[n]);
        flag |= ((ir_miss & 1) << 24) | ((ir_miss & 2) << 22);
        // MAC1..3 and IR1..3 of the last vertex; the words after them (IRGB, SXY0) are
        // written below.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 25), mac);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 9), ir);
        irgb = gte_vector_color15(ir16);
    } else
#endif
    {
#pragma GCC unroll 3
        for (int n = 0; n < Count; ++n) rtp_vertex<Shift, Lm, Checked>(d, rt, tr, h, ofx, ofy, n, flag, ex, p[n]);
    }
    flag |= ex.to_flag<Lm>();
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
    if constexpr (Vector) d[28] = d[29] = irgb;
    else store_mac_ir(d, last.mac, last.ir);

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
    if (!translation_safe(ctx->gte_ctrl + 5)) {
        rtp_body<Shift, Lm, Count, true, false>(ctx);
        return;
    }
#if defined(__SSE2__)
    if (!has_paired_minimum<Count>(ctx->gte_data)) {
        rtp_body<Shift, Lm, Count, false, true>(ctx);
        return;
    }
#endif
    rtp_body<Shift, Lm, Count, false, false>(ctx);
}

// The normal-colour commands: light stage, colour matrix, then (GteColorEnd, gte_work.h)
// the depth cue, a plain push, or the colour scaling, and the colour FIFO push.

// The colour FIFO: three results replace it, one result is pushed onto it.
template <int Count>
inline void push_colors(uint32_t* d, const uint32_t* rgb) {
    if constexpr (Count == 3) {
        d[20] = rgb[0];
        d[21] = rgb[1];
        d[22] = rgb[2];
    } else {
        d[20] = d[21];
        d[21] = d[22];
        d[22] = rgb[0];
    }
}

template <int Shift, bool Lm, GteColorEnd E, int Count, bool Checked>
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
        if constexpr (E == k_gte_depth_cue) {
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
        } else if constexpr (E == k_gte_color) {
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
    push_colors<Count>(d, rgb);
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i)
        flag |= (static_cast<uint32_t>(sat[i] != 0) << (24 - i)) | (static_cast<uint32_t>(color_sat[i] != 0) << (21 - i));
    const int32_t mac32[3] = {static_cast<int32_t>(mac[0]), static_cast<int32_t>(mac[1]), static_cast<int32_t>(mac[2])};
    const int32_t ir32[3] = {static_cast<int32_t>(ir[0]), static_cast<int32_t>(ir[1]), static_cast<int32_t>(ir[2])};
    store_mac_ir(d, mac32, ir32);
    store_flag(c, flag);
}

#if defined(__SSE2__)
// A 3 x 3 matrix of halfwords at c (the layout of RT, LLM and LCM) as the paired and single
// entries of a vector multiply-add (see VectorTransform); lane 3 holds anything (its
// results are never used).
inline void load_vector_matrix(const uint32_t* c, __m128i* xy, __m128i* z) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));      // words 0..3
    const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 1)); // words 1..4
    // (M11, M12), (M21, M22) from the middle of words 1 and 2, (M31, M32).
    const __m128i pairs = _mm_unpacklo_epi32(m, _mm_srli_si128(m, 6));
    *xy = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(pairs), _mm_castsi128_ps(m), _MM_SHUFFLE(3, 3, 1, 0)));
    // (M13, 0), (M23, 0), (M33, 0): the low half of word 1, the high half of word 2 moved
    // down, the low half of word 4.
    const __m128i singles = _mm_shufflelo_epi16(_mm_shuffle_epi32(m1, _MM_SHUFFLE(3, 3, 1, 0)), _MM_SHUFFLE(3, 3, 3, 0));
    *z = _mm_and_si128(singles, _mm_setr_epi32(0xFFFF, 0xFFFF, 0xFFFF, 0));
}

// The three rows of a matrix times the halfword vector (pair, single): MAC1..MAC3 of
// translation * 4096 + the products, shifted by Shift (tr12 is the translation times 4096
// wrapped to 32 bits).
template <int Shift>
inline __m128i vector_mac(__m128i mxy, __m128i mz, __m128i pair, __m128i single, __m128i tr, __m128i tr12) {
    const __m128i a = _mm_madd_epi16(mxy, pair);
    const __m128i b = _mm_madd_epi16(mz, single);
    if (Shift == 0) return _mm_add_epi32(tr12, _mm_add_epi32(a, b));
    const __m128i low = _mm_set1_epi32(0xFFF);
    return _mm_add_epi32(tr, _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(a, 12), _mm_srai_epi32(b, 12)),
                                           _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low)), 12)));
}

// IR1..IR3 from MAC1..MAC3, as halfwords (IR1, IR2, IR3, 0 repeated) and sign-extended
// words; the lanes that were limited are ORed into miss (bit i for IR i + 1).
template <bool Lm>
inline __m128i vector_ir(__m128i mac, __m128i* ir16, uint32_t& miss) {
    __m128i p = _mm_packs_epi32(mac, mac);
    if (Lm) p = _mm_max_epi16(p, _mm_setzero_si128());
    const __m128i ir = _mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16);
    miss |= ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(ir, mac))));
    *ir16 = p;
    return ir;
}

// FLAG of the normal-colour commands by limited IRs (bit i: IR i + 1, FLAG bit 24 - i) and,
// three bits up, limited colour bytes (bit i: byte i, FLAG bit 21 - i).
struct NormalColorFlags {
    uint32_t bits[64];
};
constexpr NormalColorFlags make_normal_color_flags() {
    NormalColorFlags t{};
    for (uint32_t i = 0; i < 64; ++i)
        for (uint32_t b = 0; b < 3; ++b)
            t.bits[i] |= (((i >> b) & 1) << (24 - b)) | (((i >> (b + 3)) & 1) << (21 - b));
    return t;
}
constexpr NormalColorFlags k_normal_color_flags = make_normal_color_flags();

// The normal-colour commands in vector registers, for a command whose background and far
// colours are safe translations, whose vertices hold no x = y = -0x8000 pair and whose
// colour matrix has no row starting with two -0x8000 entries.
template <int Shift, bool Lm, GteColorEnd E, int Count>
void normal_color_vector(CpuContext* ctx, __m128i lxy, __m128i lz, __m128i cxy, __m128i cz) {
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    const __m128i zero = _mm_setzero_si128();
    const __m128i bk = _mm_setr_epi32(static_cast<int>(c[13]), static_cast<int>(c[14]), static_cast<int>(c[15]), 0);
    const __m128i bk12 = _mm_slli_epi32(bk, 12);
    const __m128i fc = _mm_setr_epi32(static_cast<int>(c[21]), static_cast<int>(c[22]), static_cast<int>(c[23]), 0);
    const __m128i fc12 = _mm_slli_epi32(fc, 12);
    const uint32_t rgbc = d[6];
    // The colour bytes times 16 as words (high halves 0, so a multiply-add with a
    // sign-extended word takes its low half only), and IR0 the same way.
    const __m128i col16 = _mm_setr_epi32(static_cast<int>((rgbc & 0xFF) * 16), static_cast<int>(((rgbc >> 8) & 0xFF) * 16),
                                         static_cast<int>(((rgbc >> 16) & 0xFF) * 16), 0);
    const __m128i ir0 = _mm_set1_epi32(static_cast<int>(d[8] & 0xFFFF));
    uint32_t miss = 0;           // bit i: IR i + 1 was limited
    __m128i color_excess = zero;  // non-zero lane: colour byte i was limited
    __m128i mac = zero, ir = zero, ir16 = zero;
    uint32_t rgb[Count];
    for (int n = 0; n < Count; ++n) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + 2 * n));
        mac = vector_mac<Shift>(lxy, lz, _mm_shuffle_epi32(v, 0x00), _mm_shuffle_epi32(v, 0x55), zero, zero);
        ir = vector_ir<Lm>(mac, &ir16, miss);
        mac = vector_mac<Shift>(cxy, cz, _mm_shuffle_epi32(ir16, 0x00), _mm_shuffle_epi32(ir16, 0x55), bk, bk12);
        ir = vector_ir<Lm>(mac, &ir16, miss);
        if constexpr (E == k_gte_depth_cue) {
            const __m128i a = _mm_madd_epi16(ir, col16);
            // FC * 4096 - a through the 32-bit MAC, limited regardless of lm.
            const __m128i dd = Shift ? _mm_add_epi32(fc, _mm_srai_epi32(_mm_sub_epi32(zero, a), 12)) : _mm_sub_epi32(fc12, a);
            __m128i di16;
            const __m128i di = vector_ir<false>(dd, &di16, miss);
            mac = _mm_add_epi32(a, _mm_madd_epi16(di, ir0));
            if (Shift) mac = _mm_srai_epi32(mac, 12);
            ir = vector_ir<Lm>(mac, &ir16, miss);
        } else if constexpr (E == k_gte_color) {
            mac = _mm_madd_epi16(ir, col16);
            if (Shift) mac = _mm_srai_epi32(mac, 12);
            ir = vector_ir<Lm>(mac, &ir16, miss);
        }
        // Colour FIFO entry: MAC / 16 limited to a byte (outside 0..255 exactly when MAC has
        // bits beyond 0xFFF).
        color_excess = _mm_or_si128(color_excess, _mm_andnot_si128(_mm_set1_epi32(0xFFF), mac));
        const __m128i w = _mm_packs_epi32(_mm_srai_epi32(mac, 4), zero);
        rgb[n] = (static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, zero))) & 0xFFFFFFu) | (rgbc & 0xFF000000u);
    }
    push_colors<Count>(d, rgb);
    const uint32_t color_ok = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(color_excess, zero))));
    const uint32_t flag = k_normal_color_flags.bits[(miss & 7) | ((~color_ok & 7) << 3)];
    // MAC1..3 and IR1..3 of the last vertex; each vector store also writes the word after
    // them, which is put right (IRGB follows MAC3, SXY0 follows IR3).
    const uint32_t sxy0 = d[12];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 25), mac);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 9), ir);
    d[12] = sxy0;
    d[28] = d[29] = gte_vector_color15(ir16);
    store_flag(c, flag);
}
#endif

// The scalar forms, a function of their own so that their many loads are not hoisted
// above the vector form's tests.
template <int Shift, bool Lm, GteColorEnd E, int Count>
__attribute__((noinline)) void normal_color_scalar(CpuContext* ctx) {
    const uint32_t* c = ctx->gte_ctrl;
    if (translation_safe(c + 13) && (E != k_gte_depth_cue || translation_safe(c + 21)))
        normal_color_body<Shift, Lm, E, Count, false>(ctx);
    else
        normal_color_body<Shift, Lm, E, Count, true>(ctx);
}

#if defined(__SSE2__)
// Lanes 0..2 of the words at t (BK or FC) that are not safe translations (see
// translation_safe); lane 3 is cleared.
inline __m128i vector_translation_unsafe(const uint32_t* t) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i bound = _mm_set1_epi32(static_cast<int>(k_safe_translation));
    const __m128i unsafe = _mm_or_si128(_mm_cmpgt_epi32(v, bound), _mm_cmpgt_epi32(_mm_sub_epi32(_mm_setzero_si128(), bound), v));
    return _mm_and_si128(unsafe, _mm_setr_epi32(-1, -1, -1, 0));
}

// True when the vector forms may take a normal-colour command: safe background (and, for
// the depth cue, far) colours, no x = y = -0x8000 vertex, and no colour-matrix row whose
// first two entries are both -0x8000 (its products with such a pair of IRs would leave
// 32 bits).
template <GteColorEnd E, int Count>
inline bool normal_color_vector_allowed(const CpuContext* ctx) {
    const uint32_t* c = ctx->gte_ctrl;
    __m128i refuse = vector_translation_unsafe(c + 13);
    if (E == k_gte_depth_cue) refuse = _mm_or_si128(refuse, vector_translation_unsafe(c + 21));
    __m128i lcm_xy, lcm_z;
    load_vector_matrix(c + 16, &lcm_xy, &lcm_z);
    const __m128i paired = _mm_cmpeq_epi32(lcm_xy, _mm_set1_epi32(static_cast<int>(0x80008000u)));
    refuse = _mm_or_si128(refuse, _mm_and_si128(paired, _mm_setr_epi32(-1, -1, -1, 0)));
    return _mm_movemask_ps(_mm_castsi128_ps(refuse)) == 0 && !has_paired_minimum<Count>(ctx->gte_data);
}
#endif

template <int Shift, bool Lm, GteColorEnd E, int Count>
void normal_color(CpuContext* ctx) {
#if defined(__SSE2__)
    if (__builtin_expect(normal_color_vector_allowed<E, Count>(ctx), 1)) {
        // Three vertices run in lanes (gte_fast_color3.cpp), one in the rows' lanes.
        if constexpr (Count == 3) {
            gte_color3_lanes<Shift, Lm, E>(ctx);
        } else {
            __m128i lxy, lz, cxy, cz;
            load_vector_matrix(ctx->gte_ctrl + 8, &lxy, &lz);
            load_vector_matrix(ctx->gte_ctrl + 16, &cxy, &cz);
            normal_color_vector<Shift, Lm, E, Count>(ctx, lxy, lz, cxy, cz);
        }
        return;
    }
#endif
    normal_color_scalar<Shift, Lm, E, Count>(ctx);
}

template <int Shift, bool Lm>
constexpr void fill(GteFastTable& t, uint32_t index_bits) {
    t.fn[0x06 | index_bits] = gte_fast_nclip;
    t.fn[0x2D | index_bits] = gte_fast_avsz3;
    t.fn[0x01 | index_bits] = rtp<Shift, Lm, 1>;
#if defined(__SSE2__)
    t.fn[0x30 | index_bits] = gte_rtpt_lanes<Shift, Lm>;
#else
    t.fn[0x30 | index_bits] = rtp<Shift, Lm, 3>;
#endif
    t.fn[0x13 | index_bits] = normal_color<Shift, Lm, k_gte_depth_cue, 1>;
    t.fn[0x16 | index_bits] = normal_color<Shift, Lm, k_gte_depth_cue, 3>;
    t.fn[0x1E | index_bits] = normal_color<Shift, Lm, k_gte_push, 1>;
    t.fn[0x20 | index_bits] = normal_color<Shift, Lm, k_gte_push, 3>;
    t.fn[0x1B | index_bits] = normal_color<Shift, Lm, k_gte_color, 1>;
    t.fn[0x3F | index_bits] = normal_color<Shift, Lm, k_gte_color, 3>;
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

// AVSZ3: ZSF3 times the sum of SZ1..SZ3 into MAC0, and OTZ that sum shifted by 12 and limited
// to 0..0xFFFF.
void gte_fast_avsz3(CpuContext* ctx) {
    uint32_t* d = ctx->gte_data;
    const int64_t sum = static_cast<int64_t>(d[17] & 0xFFFF) + (d[18] & 0xFFFF) + (d[19] & 0xFFFF);
    const int64_t mac0 = static_cast<int64_t>(lo16(ctx->gte_ctrl[29])) * sum;
    uint32_t flag = mac0_flag(mac0);
    const int64_t otz = mac0 >> 12;
    if (__builtin_expect(static_cast<uint64_t>(otz) > 0xFFFF, 0)) flag |= k_flag_sz3_otz;
    d[24] = static_cast<uint32_t>(mac0);
    d[7] = otz < 0 ? 0u : otz > 0xFFFF ? 0xFFFFu : static_cast<uint32_t>(otz);
    store_flag(ctx->gte_ctrl, flag);
}

template <int Shift, bool Lm>
void gte_rtpt_scalar(CpuContext* ctx) {
    if (translation_safe(ctx->gte_ctrl + 5))
        rtp_body<Shift, Lm, 3, false, false>(ctx);
    else
        rtp_body<Shift, Lm, 3, true, false>(ctx);
}

template void gte_rtpt_scalar<0, false>(CpuContext*);
template void gte_rtpt_scalar<12, false>(CpuContext*);
template void gte_rtpt_scalar<0, true>(CpuContext*);
template void gte_rtpt_scalar<12, true>(CpuContext*);
