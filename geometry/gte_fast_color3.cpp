// The fast NCT, NCCT and NCDT with their three vertices in the lanes of SSE2 registers
// (lane 3 repeats vertex 2): each stage - the light matrix, the colour matrix with the
// background colour, then the colour scaling or the depth cue - one matrix row or colour
// component at a time for the three vertices, every limit a lane mask, FLAG put together
// once. gte_fast.cpp hands it the commands its vector forms may take (safe background and
// far colours, no x = y = -0x8000 vertex, no colour-matrix row starting with two -0x8000
// entries); the results are exactly those of the working-copy commands.
#include "core/cpu_context.h"
#include "geometry/gte_vector.h"
#include "geometry/gte_work.h"

#if defined(__SSE2__)

namespace {

// One stage's three rows of MAC values, with the translation t (words TX, TY, TZ in lanes
// 0..2, 1.0 = 4096 after the shift) broadcast to its row: the sum's low word without sf,
// the sum shifted by 12 with it (it cannot leave 32 bits with a safe translation).
template <int Shift>
inline void stage_macs(const GteRowProducts& p, __m128i t, __m128i mac[3]) {
    if constexpr (Shift != 0) {
        mac[0] = _mm_add_epi32(_mm_shuffle_epi32(t, 0x00), gte_quotient4096(p.a[0], p.b[0]));
        mac[1] = _mm_add_epi32(_mm_shuffle_epi32(t, 0x55), gte_quotient4096(p.a[1], p.b[1]));
        mac[2] = _mm_add_epi32(_mm_shuffle_epi32(t, 0xAA), gte_quotient4096(p.a[2], p.b[2]));
    } else {
        const __m128i t12 = _mm_slli_epi32(t, 12);
        mac[0] = _mm_add_epi32(_mm_shuffle_epi32(t12, 0x00), _mm_add_epi32(p.a[0], p.b[0]));
        mac[1] = _mm_add_epi32(_mm_shuffle_epi32(t12, 0x55), _mm_add_epi32(p.a[1], p.b[1]));
        mac[2] = _mm_add_epi32(_mm_shuffle_epi32(t12, 0xAA), _mm_add_epi32(p.a[2], p.b[2]));
    }
}

// IR1..IR3 of three MAC rows, limited to [Lm ? 0 : -0x8000, 0x7FFF]: ir12 holds IR1 of the
// four lanes in its low halfwords and IR2 in its high ones, ir3 holds IR3 twice. Row i ORs
// into excess[i] bits that are non-zero exactly where its MAC was limited (the MAC offset
// to start the range at 0, with the range's bits cleared), so that FLAG is set once.
template <bool Lm>
inline void stage_irs(const __m128i mac[3], __m128i& ir12, __m128i& ir3, __m128i excess[3]) {
    ir12 = _mm_packs_epi32(mac[0], mac[1]);
    ir3 = _mm_packs_epi32(mac[2], mac[2]);
    if (Lm) {
        ir12 = _mm_max_epi16(ir12, _mm_setzero_si128());
        ir3 = _mm_max_epi16(ir3, _mm_setzero_si128());
    }
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        const __m128i e = Lm ? _mm_andnot_si128(gte_splat(0x7FFF), mac[i])
                             : _mm_andnot_si128(gte_splat(0xFFFF), _mm_add_epi32(mac[i], gte_splat(0x8000)));
        excess[i] = _mm_or_si128(excess[i], e);
    }
}

// FLAG bit where any lane of excess is non-zero.
inline __m128i bit_where_nonzero(__m128i excess, uint32_t bit) {
    return _mm_andnot_si128(_mm_cmpeq_epi32(excess, _mm_setzero_si128()), gte_splat(bit));
}

template <int Shift, bool Lm, GteColorEnd E>
void color3_lanes(CpuContext* ctx) {
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    const __m128i zero = _mm_setzero_si128();
    __m128i ir_excess[3] = {zero, zero, zero};  // limited IR1..IR3 (FLAG bits 24..22)
    __m128i mac[3], ir12, ir3;

    // Light matrix times the vertices.
    stage_macs<Shift>(gte_row_products(c + 8, gte_vertex_lanes(d)), zero, mac);
    stage_irs<Lm>(mac, ir12, ir3, ir_excess);

    // Colour matrix times IR1..IR3 of each vertex, plus the background colour: the IRs as
    // vertex lanes, (IR1, IR2) pairs and IR3 beside a zero.
    {
        GteVertexLanes irv;
        irv.xy = _mm_unpacklo_epi16(ir12, _mm_unpackhi_epi64(ir12, ir12));
        irv.z_low = _mm_unpacklo_epi16(ir3, zero);
        irv.z_high = _mm_unpacklo_epi16(zero, ir3);
        const __m128i bk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 13));  // RBK, GBK, BBK, (LR1, LR2)
        stage_macs<Shift>(gte_row_products(c + 16, irv), bk, mac);
        stage_irs<Lm>(mac, ir12, ir3, ir_excess);
    }

    if constexpr (E != k_gte_push) {
        // Each IR times its colour byte times 16: the IRs as zero-extended halfwords, the
        // colour words with high halves 0, so a multiply-add takes one product.
        const uint32_t rgbc = d[6];
        const __m128i ir[3] = {_mm_unpacklo_epi16(ir12, zero), _mm_unpackhi_epi16(ir12, zero), _mm_unpacklo_epi16(ir3, zero)};
        __m128i a[3];
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) a[i] = _mm_madd_epi16(ir[i], gte_splat(((rgbc >> (8 * i)) & 0xFF) * 16));
        if constexpr (E == k_gte_depth_cue) {
            // FC * 4096 - a through the 32-bit MAC, limited regardless of lm (bits 24..22),
            // then a + that times IR0.
            const __m128i fc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 21));  // RFC, GFC, BFC, (L11, L12)
            const __m128i ir0 = gte_splat(d[8] & 0xFFFF);
            const __m128i f[3] = {_mm_shuffle_epi32(fc, 0x00), _mm_shuffle_epi32(fc, 0x55), _mm_shuffle_epi32(fc, 0xAA)};
            __m128i dd[3];
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i)
                dd[i] = Shift ? _mm_add_epi32(f[i], _mm_srai_epi32(_mm_sub_epi32(zero, a[i]), 12))
                              : _mm_sub_epi32(_mm_slli_epi32(f[i], 12), a[i]);
            __m128i di12, di3;
            stage_irs<false>(dd, di12, di3, ir_excess);
            const __m128i di[3] = {_mm_unpacklo_epi16(di12, zero), _mm_unpackhi_epi16(di12, zero),
                                   _mm_unpacklo_epi16(di3, zero)};
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i) {
                mac[i] = _mm_add_epi32(a[i], _mm_madd_epi16(di[i], ir0));
                if (Shift) mac[i] = _mm_srai_epi32(mac[i], 12);
            }
        } else {
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i) mac[i] = Shift ? _mm_srai_epi32(a[i], 12) : a[i];
        }
        stage_irs<Lm>(mac, ir12, ir3, ir_excess);
    }

    // The colour FIFO: each MAC / 16 limited to a byte (outside 0..255 exactly when the MAC
    // is outside 0..0xFFF, bits 21..19), with the code byte of RGBC. The bytes come out by
    // component (R of the four lanes, G, B, B) and are interleaved into one word per vertex.
    __m128i flags = zero;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        flags = _mm_or_si128(flags, bit_where_nonzero(ir_excess[i], 1u << (24 - i)));
        flags = _mm_or_si128(flags, bit_where_nonzero(_mm_andnot_si128(gte_splat(0xFFF), mac[i]), 1u << (21 - i)));
    }
    const __m128i rg = _mm_packs_epi32(_mm_srai_epi32(mac[0], 4), _mm_srai_epi32(mac[1], 4));
    const __m128i bb = _mm_packs_epi32(_mm_srai_epi32(mac[2], 4), _mm_srai_epi32(mac[2], 4));
    const __m128i bytes = _mm_packus_epi16(rg, bb);  // R0..R3, G0..G3, B0..B3, B0..B3
    const __m128i rg_pairs = _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 4));
    const __m128i b_code = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 8), _mm_set1_epi8(static_cast<char>(d[6] >> 24)));
    const __m128i rgb = _mm_unpacklo_epi16(rg_pairs, b_code);

    // The stores: each vector store also writes the word after its registers, which is put
    // right (RES1 follows RGB2, IRGB follows MAC3, SXY0 follows IR3).
    const uint32_t res1 = d[23];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 20), rgb);
    d[23] = res1;
    const __m128i last_mac = _mm_unpackhi_epi64(_mm_unpackhi_epi32(mac[0], mac[1]), mac[2]);
    __m128i last_ir16 = _mm_packs_epi32(last_mac, last_mac);
    if (Lm) last_ir16 = _mm_max_epi16(last_ir16, zero);
    const uint32_t sxy0 = d[12];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 25), last_mac);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 9), _mm_srai_epi32(_mm_unpacklo_epi16(last_ir16, last_ir16), 16));
    d[12] = sxy0;
    d[28] = d[29] = gte_vector_color15(last_ir16);
    const uint32_t flag = gte_flag_lanes(flags);
    c[31] = flag | ((flag & k_flag_error_mask) ? 0x80000000u : 0);
}

}  // namespace

template <int Shift, bool Lm, GteColorEnd E>
void gte_color3_lanes(CpuContext* ctx) {
    color3_lanes<Shift, Lm, E>(ctx);
}

#define KORV_GTE_COLOR3(E)                                   \
    template void gte_color3_lanes<0, false, E>(CpuContext*);  \
    template void gte_color3_lanes<12, false, E>(CpuContext*); \
    template void gte_color3_lanes<0, true, E>(CpuContext*);   \
    template void gte_color3_lanes<12, true, E>(CpuContext*);
KORV_GTE_COLOR3(k_gte_depth_cue)
KORV_GTE_COLOR3(k_gte_push)
KORV_GTE_COLOR3(k_gte_color)
#undef KORV_GTE_COLOR3

#endif
