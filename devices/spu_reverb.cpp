// The SPU's reverb unit: same-side and different-side IIR reflections, four comb taps and two
// all-pass stages over a work area from mBASE x 8 to the end of sound RAM. Runs once for every
// two output frames.
#include <cstring>

#include "devices/spu_internal.h"

namespace {

enum ReverbReg : uint32_t {
    R_DAPF1 = 0x1C0 / 2, R_DAPF2, R_VIIR, R_VCOMB1, R_VCOMB2, R_VCOMB3, R_VCOMB4, R_VWALL,
    R_VAPF1, R_VAPF2, R_MLSAME, R_MRSAME, R_MLCOMB1, R_MRCOMB1, R_MLCOMB2, R_MRCOMB2,
    R_DLSAME, R_DRSAME, R_MLDIFF, R_MRDIFF, R_MLCOMB3, R_MRCOMB3, R_MLCOMB4, R_MRCOMB4,
    R_DLDIFF, R_DRDIFF, R_MLAPF1, R_MRAPF1, R_MLAPF2, R_MRAPF2, R_VLIN, R_VRIN,
};

// One step's view of the unit: its registers (0x1C0..0x1FF, copied so that the sound RAM
// stores cannot make the compiler read them again) and the work area.
struct Work {
    uint16_t regs[32];
    uint32_t base, size;
    int32_t cur_rel; // the current address's offset into the work area
    bool writes;
    bool irq;        // SPUCNT bit 6: every access runs the interrupt test
};

inline int32_t mul(int32_t a, int32_t b) { return (a * b) >> 15; }

// An offset wrapped into the work area (any number of turns, either way).
uint32_t wrap_offset(int64_t rel, uint32_t size)
{
    rel %= int64_t(size);
    return uint32_t(rel < 0 ? rel + size : rel);
}

// The byte address of the sample at register offset m (8-byte units, -0xFFFF..0xFFFF) plus o
// bytes, wrapped within the work area.
inline uint32_t address(const Work& w, int32_t m, int32_t o)
{
    const int32_t rel = w.cur_rel + m * 8 + o;
    const uint32_t in_area = uint32_t(rel) < w.size ? uint32_t(rel) : wrap_offset(rel, w.size);
    return (w.base + in_area) & 0x7FFFE;
}

inline int32_t reg_s(const Work& w, uint32_t r) { return int16_t(w.regs[r - R_DAPF1]); }
inline int32_t reg_u(const Work& w, uint32_t r) { return w.regs[r - R_DAPF1]; }

inline int32_t load(const Work& w, int32_t m, int32_t o = 0)
{
    const uint32_t a = address(w, m, o);
    if (w.irq) spu_irq_check(a, 1);
    uint16_t v;
    std::memcpy(&v, g_spu_ram_bytes + a, 2);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap16(v);
#endif
    return int16_t(v);
}

inline void store(const Work& w, int32_t m, int32_t value)
{
    if (!w.writes) return;
    const uint32_t a = address(w, m, 0);
    if (w.irq) spu_irq_check(a, 1);
    uint16_t v = uint16_t(value);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap16(v);
#endif
    std::memcpy(g_spu_ram_bytes + a, &v, 2); // sound RAM is little-endian
}

// One reflection: [dst] = clamp16(old + ((in + [src] x vWALL - old) x vIIR)), old = [dst - 2].
// The difference reaches about three times the 16-bit range, so its product with vIIR needs
// more than 32 bits; the result is clamped to 16 bits once, at the end.
__attribute__((always_inline)) inline void reflect(const Work& w, uint32_t dst, uint32_t src, int32_t in)
{
    const int32_t old = load(w, reg_u(w, dst), -2);
    const int32_t d = load(w, reg_u(w, src));
    if (!w.writes) return;
    const int64_t diff = int64_t(in) + mul(d, reg_s(w, R_VWALL)) - old;
    const int64_t v = old + ((diff * reg_s(w, R_VIIR)) >> 15);
    store(w, reg_u(w, dst), int32_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)));
}

} // namespace

void spu_reverb(int32_t in_l, int32_t in_r, bool writes_enabled)
{
    Work w;
    w.base = uint32_t(g_spu.regs[SPU_REG_MBASE]) * 8;
    w.size = k_spu_ram_bytes - w.base;
    w.cur_rel = int32_t(g_spu.reverb_addr) - int32_t(w.base);
    std::memcpy(w.regs, &g_spu.regs[R_DAPF1], sizeof(w.regs));
    w.irq = (g_spu.regs[SPU_REG_CTRL] & 0x40) != 0;
    const int32_t out_vol_l = int16_t(g_spu.regs[SPU_REG_REVERB_VOL_L]);
    const int32_t out_vol_r = int16_t(g_spu.regs[SPU_REG_REVERB_VOL_R]);
    w.writes = writes_enabled;

    const int32_t lin = mul(reg_s(w, R_VLIN), in_l);
    const int32_t rin = mul(reg_s(w, R_VRIN), in_r);

    reflect(w, R_MLSAME, R_DLSAME, lin);
    reflect(w, R_MRSAME, R_DRSAME, rin);
    reflect(w, R_MLDIFF, R_DRDIFF, lin);
    reflect(w, R_MRDIFF, R_DLDIFF, rin);

    // Every access runs its interrupt check, so the reads go in a fixed order.
    const uint32_t combs_l[4] = {R_MLCOMB1, R_MLCOMB2, R_MLCOMB3, R_MLCOMB4};
    const uint32_t combs_r[4] = {R_MRCOMB1, R_MRCOMB2, R_MRCOMB3, R_MRCOMB4};
    int32_t lc = 0, rc = 0;
    for (uint32_t i = 0; i < 4; ++i) lc += mul(reg_s(w, R_VCOMB1 + i), load(w, reg_u(w, combs_l[i])));
    for (uint32_t i = 0; i < 4; ++i) rc += mul(reg_s(w, R_VCOMB1 + i), load(w, reg_u(w, combs_r[i])));

    const int32_t vapf1 = reg_s(w, R_VAPF1), vapf2 = reg_s(w, R_VAPF2);
    const int32_t dapf1 = reg_u(w, R_DAPF1), dapf2 = reg_u(w, R_DAPF2);

    const int32_t a1 = spu_clamp16(lc - mul(load(w, reg_u(w, R_MLAPF1) - dapf1), vapf1));
    store(w, reg_u(w, R_MLAPF1), a1);
    const int32_t b1 = spu_clamp16(rc - mul(load(w, reg_u(w, R_MRAPF1) - dapf1), vapf1));
    store(w, reg_u(w, R_MRAPF1), b1);

    int32_t x = load(w, reg_u(w, R_MLAPF1) - dapf1);
    int32_t y = load(w, reg_u(w, R_MLAPF2) - dapf2);
    const int32_t a2 = spu_clamp16(x + mul(a1, vapf1) - mul(y, vapf2));
    store(w, reg_u(w, R_MLAPF2), a2);
    x = load(w, reg_u(w, R_MRAPF1) - dapf1);
    y = load(w, reg_u(w, R_MRAPF2) - dapf2);
    const int32_t b2 = spu_clamp16(x + mul(b1, vapf1) - mul(y, vapf2));
    store(w, reg_u(w, R_MRAPF2), b2);

    x = load(w, reg_u(w, R_MLAPF2) - dapf2);
    g_spu.reverb_out_l = mul(spu_clamp16(x + mul(a2, vapf2)), out_vol_l);
    x = load(w, reg_u(w, R_MRAPF2) - dapf2);
    g_spu.reverb_out_r = mul(spu_clamp16(x + mul(b2, vapf2)), out_vol_r);

    uint32_t next = (g_spu.reverb_addr + 2) & 0x7FFFE;
    if (next <= w.base) next = w.base;
    g_spu.reverb_addr = next;
}
