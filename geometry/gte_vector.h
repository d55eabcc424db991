// SSE2 helpers shared by the vector forms of the fast GTE commands (gte_fast.cpp,
// gte_fast_rtpt.cpp). Private to geometry/.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

// IRGB/ORGB from IR1..IR3 as the first three halfwords of ir16: each limited to 0..0xF80,
// shifted to five bits and packed.
inline uint32_t gte_vector_color15(__m128i ir16) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c5 = _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(ir16, zero), _mm_set1_epi16(0xF80)), 7);
    const __m128i packed = _mm_madd_epi16(c5, _mm_setr_epi16(1, 32, 1024, 0, 0, 0, 0, 0));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(packed) + _mm_cvtsi128_si32(_mm_shuffle_epi32(packed, 0x55)));
}
#endif
