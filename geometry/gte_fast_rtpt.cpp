// The fast RTPT with its three vertices in the lanes of SSE2 registers (lane 3 repeats
// vertex 2, so a check ORed over all four lanes sees each vertex once): the transform one
// matrix row at a time, the depths, the three divisions at once, the screen positions and
// every range check as lane masks, FLAG put together once at the end. It takes a command
// whose translation is safe (no sum can leave 32 bits after the shift, see gte_fast.cpp)
// and whose vertices hold no x = y = -0x8000 pair; the scalar form takes every other one.
// The results are exactly those of the working-copy RTPT; how each step stays exact is
// said where it is done.
#include "core/cpu_context.h"
#include "geometry/gte_vector.h"
#include "geometry/gte_work.h"

#if defined(__SSE2__)

namespace {

// The division of H by the depths sz (0..0xFFFF per lane), as the scalar divide gives it:
// the quotient, or 0x1FFFF where h >= 2 * sz; those lanes are cleared in ok.
//  - The normalising shift z (leading zeros of sz as a halfword) is 142 minus the exponent
//    of sz as a float; adding z to the exponents of sz and h gives sz << z and h << z exactly
//    (h = 0 becomes a tiny float that truncates to 0). Lanes that overflow compute anything.
//  - The seed u is (0x40000 / (i + 0x100) + 1) / 2 (at least 0x101), the table's rule: the
//    single-precision quotient is never within a rounding step of the next integer (in any
//    rounding mode), so its truncation is the integer quotient.
//  - The two refinement steps multiply halfwords: dv * u is (dv - 0x10000) * u (dv's low
//    half read as signed) plus u << 16, and d2 lies within 0x10000 - 0xFF .. 0x10000 + 0xBC,
//    so d2 * u is (d2 - 0x10000) * u, a signed halfword product, plus u << 16.
//  - The last product (below 2^35) takes the unsigned 64-bit multiply of lanes 0, 2 and 1, 3.
inline __m128i divide_lanes(__m128i sz, uint32_t h, __m128i& ok) {
    const __m128i hv = gte_splat(h);
    ok = _mm_cmpgt_epi32(_mm_add_epi32(sz, sz), hv);
    const __m128i sz_bits = _mm_castps_si128(_mm_cvtepi32_ps(sz));
    const __m128i h_bits = _mm_castps_si128(_mm_cvtepi32_ps(hv));
    const __m128i z_exp = _mm_sub_epi32(gte_splat(142u << 23), _mm_and_si128(sz_bits, gte_splat(0x7F800000u)));
    const __m128i dv = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_add_epi32(sz_bits, z_exp)));
    const __m128i n = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_add_epi32(h_bits, z_exp)));
    const __m128i index = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(dv, gte_splat(0x7FC0)), gte_splat(0x40)), 7);
    const __m128 seed_div = _mm_div_ps(_mm_set1_ps(262144.0f), _mm_cvtepi32_ps(_mm_add_epi32(index, gte_splat(0x100))));
    const __m128i u = _mm_max_epi16(_mm_srli_epi32(_mm_add_epi32(_mm_cvttps_epi32(seed_div), gte_splat(1)), 1), gte_splat(0x101));
    const __m128i u16 = _mm_slli_epi32(u, 16);
    const __m128i d2 = _mm_srai_epi32(_mm_sub_epi32(_mm_sub_epi32(gte_splat(0x2000080), u16), _mm_madd_epi16(dv, u)), 8);
    const __m128i d3 =
        _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_sub_epi32(d2, gte_splat(0x10000)), u), u16), gte_splat(0x80)), 8);
    const __m128i round = _mm_set1_epi64x(0x8000);
    const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(n, d3), round), 16);
    const __m128i odd = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), _mm_srli_epi64(d3, 32)), round), 16);
    const __m128i q = _mm_or_si128(_mm_and_si128(even, _mm_set1_epi64x(0xFFFFFFFF)), _mm_slli_epi64(odd, 32));
    const __m128i limit = gte_splat(0x1FFFF);
    const __m128i use = _mm_andnot_si128(_mm_cmpgt_epi32(q, limit), ok);
    return _mm_or_si128(_mm_and_si128(use, q), _mm_andnot_si128(use, limit));
}

// A screen coordinate in whole pixels, (ir * q + of) >> 16 exactly, from ir as a zero-extended
// halfword per lane, q (at most 0x1FFFF) and the offset's halves. With q = sq + 0x10000 * k,
// sq its low half read as signed and k = (q + 0x8000) >> 16, the sum is ir * sq + of_low
// (inside 31 bits) plus 0x10000 times (ir * k + of_high).
inline __m128i screen_lanes(__m128i ir, __m128i q, __m128i k, __m128i of_low, __m128i of_high) {
    const __m128i low = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ir, q), of_low), 16);
    return _mm_add_epi32(_mm_add_epi32(low, of_high), _mm_madd_epi16(ir, k));
}

// MAC0 overflow of the screen sums whose whole pixels are x, y (rare: only when a position
// is far off screen): a sum leaves 32 bits exactly when its whole pixels leave 16 bits.
__attribute__((noinline)) uint32_t screen_mac0_flags(__m128i x, __m128i y) {
    int32_t v[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 4), y);
    uint32_t flag = 0;
    for (int32_t p : v) flag |= (static_cast<uint32_t>(p > 0x7FFF) << 16) | (static_cast<uint32_t>(p < -0x8000) << 15);
    return flag;
}

template <int Shift, bool Lm>
void rtpt_lanes(CpuContext* ctx) {
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    const __m128i zero = _mm_setzero_si128();

    const GteVertexLanes v = gte_vertex_lanes(d);
    const __m128i tr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 5));  // TRX, TRY, TRZ, (L11, L12)
    {
        const __m128i bound = gte_splat(static_cast<uint32_t>(k_gte_safe_translation));
        const __m128i unsafe = _mm_or_si128(_mm_cmpgt_epi32(tr, bound), _mm_cmpgt_epi32(_mm_sub_epi32(zero, bound), tr));
        const __m128i paired = _mm_cmpeq_epi32(v.xy, gte_splat(0x80008000u));
        const __m128i refuse = _mm_or_si128(_mm_and_si128(unsafe, _mm_setr_epi32(-1, -1, -1, 0)), paired);
        if (__builtin_expect(_mm_movemask_ps(_mm_castsi128_ps(refuse)) != 0, 0)) {
            gte_rtpt_scalar<Shift, Lm>(ctx);
            return;
        }
    }

    // The rows of the rotation times the vertices.
    const GteRowProducts rows = gte_row_products(c, v);
    const __m128i a1 = rows.a[0], a2 = rows.a[1], a3 = rows.a[2];
    const __m128i b1 = rows.b[0], b2 = rows.b[1], b3 = rows.b[2];
    // The depth: the third sum shifted by 12 whatever sf says.
    const __m128i depth = _mm_add_epi32(_mm_shuffle_epi32(tr, 0xAA), gte_quotient4096(a3, b3));
    __m128i mac1, mac2, mac3;
    if constexpr (Shift != 0) {
        mac1 = _mm_add_epi32(_mm_shuffle_epi32(tr, 0x00), gte_quotient4096(a1, b1));
        mac2 = _mm_add_epi32(_mm_shuffle_epi32(tr, 0x55), gte_quotient4096(a2, b2));
        mac3 = depth;
    } else {
        // Without sf the MAC is the sum's low word, which wraps the same way in 32 bits.
        const __m128i tr12 = _mm_slli_epi32(tr, 12);
        mac1 = _mm_add_epi32(_mm_shuffle_epi32(tr12, 0x00), _mm_add_epi32(a1, b1));
        mac2 = _mm_add_epi32(_mm_shuffle_epi32(tr12, 0x55), _mm_add_epi32(a2, b2));
        mac3 = _mm_add_epi32(_mm_shuffle_epi32(tr12, 0xAA), _mm_add_epi32(a3, b3));
    }

    // IR1 and IR2 of every vertex as zero-extended halfwords; a MAC outside the IR range
    // sets bit 24 or 23. IR3's bit looks at the depth (bit 22), as does the SZ3 limit (bit 18).
    __m128i ir12 = _mm_packs_epi32(mac1, mac2);
    if (Lm) ir12 = _mm_max_epi16(ir12, zero);
    const __m128i ir1 = _mm_unpacklo_epi16(ir12, zero);
    const __m128i ir2 = _mm_unpackhi_epi16(ir12, zero);
    constexpr int32_t ir_low = Lm ? 0 : -0x8000;
    __m128i flags = _mm_or_si128(gte_bit_outside(mac1, ir_low, 0x7FFF - ir_low, 1u << 24),
                                 gte_bit_outside(mac2, ir_low, 0x7FFF - ir_low, 1u << 23));
    flags = _mm_or_si128(flags, gte_bit_outside(depth, -0x8000, 0xFFFF, 1u << 22));
    flags = _mm_or_si128(flags, gte_bit_outside(depth, 0, 0xFFFF, k_flag_sz3_otz));
    // SZ3 = the depth limited to 0..0xFFFF: a signed pack of depth - 0x8000 (which cannot
    // wrap with a safe translation) and the sign bit flipped back.
    const __m128i sz = _mm_unpacklo_epi16(
        _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(depth, gte_splat(0x8000)), zero), _mm_set1_epi16(-0x8000)), zero);

    __m128i ok;
    const __m128i q = divide_lanes(sz, c[26] & 0xFFFF, ok);
    flags = _mm_or_si128(flags, _mm_andnot_si128(ok, gte_splat(k_flag_div)));

    // Screen positions and their limits (bits 14 and 13).
    const __m128i k = _mm_srli_epi32(_mm_add_epi32(q, gte_splat(0x8000)), 16);
    const __m128i of = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 24));  // OFX, OFY
    const __m128i of_low = _mm_and_si128(of, gte_splat(0xFFFF));
    const __m128i of_high = _mm_srai_epi32(of, 16);
    const __m128i sx = screen_lanes(ir1, q, k, _mm_shuffle_epi32(of_low, 0x00), _mm_shuffle_epi32(of_high, 0x00));
    const __m128i sy = screen_lanes(ir2, q, k, _mm_shuffle_epi32(of_low, 0x55), _mm_shuffle_epi32(of_high, 0x55));
    flags = _mm_or_si128(flags, gte_bit_outside(sx, -0x400, 0x7FF, k_flag_sx2));
    flags = _mm_or_si128(flags, gte_bit_outside(sy, -0x400, 0x7FF, k_flag_sy2));
    __m128i xy16 = _mm_packs_epi32(sx, sy);
    xy16 = _mm_min_epi16(_mm_max_epi16(xy16, _mm_set1_epi16(-0x400)), _mm_set1_epi16(0x3FF));
    const __m128i sxy = _mm_unpacklo_epi16(xy16, _mm_unpackhi_epi64(xy16, xy16));

    // MAC1..3 and IR1..3 of the last vertex (lane 3 holds vertex 2 again), and IRGB/ORGB.
    const __m128i last_mac = _mm_unpackhi_epi64(_mm_unpackhi_epi32(mac1, mac2), mac3);
    __m128i last_ir16 = _mm_packs_epi32(last_mac, last_mac);
    if (Lm) last_ir16 = _mm_max_epi16(last_ir16, zero);
    const __m128i last_ir = _mm_srai_epi32(_mm_unpacklo_epi16(last_ir16, last_ir16), 16);
    const uint32_t irgb = gte_vector_color15(last_ir16);

    // The stores: each vector store also writes the word after its registers, which a later
    // store puts right (MAC3 + 1 is IRGB, IR3 + 1 is SXY0, SZ0 is the old SZ3).
    const uint32_t old_sz3 = d[19] & 0xFFFF;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_slli_si128(sz, 4));
    d[16] = old_sz3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 25), last_mac);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 9), last_ir);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), sxy);
    d[28] = d[29] = irgb;

    uint32_t flag = gte_flag_lanes(flags);
    if (__builtin_expect((flag & (k_flag_sx2 | k_flag_sy2)) != 0, 0)) flag |= screen_mac0_flags(sx, sy);

    // Depth cue factor from the last vertex.
    const uint32_t q2 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(q, 0xAA)));
    const int64_t dq = static_cast<int64_t>(q2) * static_cast<int16_t>(c[27]) + static_cast<int32_t>(c[28]);
    if (__builtin_expect((static_cast<uint64_t>(dq) + 0x80000000u) >> 32 != 0, 0))
        flag |= (static_cast<uint32_t>(dq > 0) << 16) | (static_cast<uint32_t>(dq < 0) << 15);
    d[24] = static_cast<uint32_t>(dq);
    // IR0 = dq >> 12 limited to 0..0x1000: outside exactly when dq is outside 0..0x1000FFF.
    const bool ir0_outside = static_cast<uint64_t>(dq) > 0x1000FFFu;
    flag |= static_cast<uint32_t>(ir0_outside) << 12;
    d[8] = ir0_outside ? (dq < 0 ? 0u : 0x1000u) : static_cast<uint32_t>(dq >> 12);
    c[31] = flag | ((flag & k_flag_error_mask) ? 0x80000000u : 0);
}

}  // namespace

template <int Shift, bool Lm>
void gte_rtpt_lanes(CpuContext* ctx) {
    rtpt_lanes<Shift, Lm>(ctx);
}

template void gte_rtpt_lanes<0, false>(CpuContext*);
template void gte_rtpt_lanes<12, false>(CpuContext*);
template void gte_rtpt_lanes<0, true>(CpuContext*);
template void gte_rtpt_lanes<12, true>(CpuContext*);

#endif
