// SSE2 helpers shared by the vector forms of the fast GTE commands (gte_fast.cpp and the
// three-vertex forms of gte_fast_rtpt.cpp and gte_fast_color3.cpp). Private to geometry/.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

inline __m128i gte_splat(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }

// Lanes where x lies outside lo .. lo + span (span below 0x7FFFFFFF) carry the FLAG bit:
// x - lo within span as unsigned values is a signed compare with both sides offset by 2^31.
inline __m128i gte_bit_outside(__m128i x, int32_t lo, uint32_t span, uint32_t bit) {
    const __m128i offset = _mm_add_epi32(x, gte_splat(0x80000000u - static_cast<uint32_t>(lo)));
    const __m128i inside = _mm_cmpgt_epi32(gte_splat((span + 1) ^ 0x80000000u), offset);
    return _mm_andnot_si128(inside, gte_splat(bit));
}

// floor((a + b) / 4096) of two 32-bit lanes whose sum may need 33 bits: the mean rounded
// down, (a & b) + ((a ^ b) >> 1), always fits, and shifted by 11 more it is the quotient.
inline __m128i gte_quotient4096(__m128i a, __m128i b) {
    return _mm_srai_epi32(_mm_add_epi32(_mm_and_si128(a, b), _mm_srai_epi32(_mm_xor_si128(a, b), 1)), 11);
}

// The three vertices V0..V2 in lanes, V2 repeated in lane 3 (so that a check ORed over the
// four lanes sees each vertex once): (VX, VY) pairs, and VZ as (VZ, 0) and (0, VZ) halfword
// pairs for the multiply-add with a matrix row's last entry.
struct GteVertexLanes {
    __m128i xy, z_low, z_high;
};
inline GteVertexLanes gte_vertex_lanes(const uint32_t* d) {
    const __m128i v01 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i v22 = _mm_shuffle_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + 4)), _MM_SHUFFLE(1, 1, 0, 0));
    const __m128i z = _mm_unpackhi_epi64(v01, v22);  // the high halves are anything
    return {_mm_unpacklo_epi64(v01, v22), _mm_and_si128(z, gte_splat(0xFFFF)), _mm_slli_epi32(z, 16)};
}

// The products of the rows of a 3 x 3 halfword matrix at m (the layout of RT, LLM and LCM)
// with vertex lanes: row r is a[r] + b[r], a the paired product of its first two entries
// (32 bits when the vertices hold no x = y = -0x8000 pair), b the third entry's product.
struct GteRowProducts {
    __m128i a[3], b[3];
};
inline GteRowProducts gte_row_products(const uint32_t* m, const GteVertexLanes& v) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));  // (M11, M12) (M13, M21) (M22, M23) (M31, M32)
    GteRowProducts p;
    p.a[0] = _mm_madd_epi16(v.xy, _mm_shuffle_epi32(w, 0x00));
    p.a[1] = _mm_madd_epi16(v.xy, _mm_shuffle_epi32(_mm_srli_si128(w, 6), 0x00));
    p.a[2] = _mm_madd_epi16(v.xy, _mm_shuffle_epi32(w, 0xFF));
    p.b[0] = _mm_madd_epi16(v.z_low, _mm_shuffle_epi32(w, 0x55));   // (M13, M21) . (z, 0)
    p.b[1] = _mm_madd_epi16(v.z_high, _mm_shuffle_epi32(w, 0xAA));  // (M22, M23) . (0, z)
    p.b[2] = _mm_madd_epi16(v.z_low, _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(m[4])), 0x00));
    return p;
}

// IRGB/ORGB from IR1..IR3 as the first three halfwords of ir16: each limited to 0..0xF80,
// shifted to five bits and packed.
inline uint32_t gte_vector_color15(__m128i ir16) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c5 = _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(ir16, zero), _mm_set1_epi16(0xF80)), 7);
    const __m128i packed = _mm_madd_epi16(c5, _mm_setr_epi16(1, 32, 1024, 0, 0, 0, 0, 0));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(packed) + _mm_cvtsi128_si32(_mm_shuffle_epi32(packed, 0x55)));
}

// The horizontal OR of the four lanes of flags.
inline uint32_t gte_flag_lanes(__m128i flags) {
    flags = _mm_or_si128(flags, _mm_shuffle_epi32(flags, 0x4E));
    flags = _mm_or_si128(flags, _mm_shuffle_epi32(flags, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(flags));
}
#endif
