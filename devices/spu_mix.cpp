// The SPU's sample engine: catches up to the guest clock one stereo frame per 768 cycles,
// decodes ADPCM blocks, runs envelopes, volume sweeps and noise, interpolates, mixes CD audio,
// writes the capture buffers, feeds the reverb and fills the output ring.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/timing.h"
#include "devices/spu_internal.h"
#include "devices/spu_rules.h"
#include "devices/spu_taps.h"

namespace {

// Output ring: 16384 stereo frames.
struct OutputRing {
    int16_t frames[k_spu_output_frames][2];
    uint32_t read;
    uint32_t count;
    uint64_t drops;
};
OutputRing s_out;

int (*s_sample_callback)();

// Per-pass buffers.
int16_t s_pass[k_spu_pass_frames][2];
int16_t s_voice_mix[k_spu_pass_frames][2];

// The built-in silent block: shift 0, filter 0, loop end without repeat.
const uint8_t k_silent_block[16] = {0x00, 0x01};

// What one pass reads once.
struct PassSetup {
    uint16_t ctrl;
    uint32_t eon, non;
    int32_t cd_vol_l, cd_vol_r;
    uint32_t entries;       // 24, or 48 while replacement voices are in use
    bool voices_active;     // some voice entry was active at the start of the pass
    ShadowFrame* capture;   // shadow capture records, null when off
};

inline int16_t sample_at(const SpuVoice& v, int32_t j) { return v.decoded[3 + j]; }

void fetch_block(uint32_t i, SpuVoice& v)
{
    uint32_t addr;
    if (v.block_flags & 1) {
        addr = v.repeat_addr & k_spu_ram_mask;
        v.cur_addr = addr;
        const bool repeat = (v.block_flags & 2) != 0;
        spu_event_record(repeat ? SPU_EVENT_END_LOOP : SPU_EVENT_END_STOP, i, addr);
        if (!repeat) {
            v.env_phase = ADSR_RELEASE;
            v.env_counter = 0;
            v.env_level = 0;
        }
    } else {
        addr = v.cur_addr & k_spu_ram_mask;
    }
    if (addr > 0x7FFF0) addr = 0;

    const uint8_t* block = k_silent_block;
    if (v.bank_slot == 0) {
        spu_irq_touch(addr, 16);
        block = g_spu_ram_bytes + addr;
    } else {
        uint32_t size = 0;
        const uint8_t* data = spu_bank_data(v.bank_slot, &size);
        if (data && size >= 16 && addr <= size - 16) block = data + addr;
    }
    v.decoded[0] = v.decoded[3 + 25];
    v.decoded[1] = v.decoded[3 + 26];
    v.decoded[2] = v.decoded[3 + 27];
    spu_adpcm_decode(&v, block);
    const uint8_t flags = block[1];
    if (flags & 4) {
        v.repeat_addr = addr;
        if (i < k_spu_voices) g_spu.regs[i * 8 + SPU_VREG_REPEAT] = uint16_t(addr >> 3);
    }
    v.block_flags = flags;
    v.index = 0;
    v.cur_addr = (addr + 16) & k_spu_ram_mask;
    if (i < k_spu_voices && (flags & 1)) g_spu.endx |= 1u << i;
}

// The Gaussian weights regrouped by phase: for phase p the four taps, oldest sample first.
struct GaussTaps {
    alignas(8) int16_t w[256][4];
};
GaussTaps make_gauss_taps()
{
    GaussTaps t;
    for (uint32_t p = 0; p < 256; ++p) {
        t.w[p][0] = k_spu_gauss[255 - p];
        t.w[p][1] = k_spu_gauss[511 - p];
        t.w[p][2] = k_spu_gauss[256 + p];
        t.w[p][3] = k_spu_gauss[p];
    }
    return t;
}
const GaussTaps s_gauss_taps = make_gauss_taps();

// The interpolated sample from four samples x[0..3] (oldest first) and their four weights,
// before the final shift. The sum is exact in 32 bits: the weights' magnitudes add up to about
// 0x8000, so it stays within 2^30.
inline int32_t gauss4(const int16_t* x, const int16_t* g)
{
#if defined(__SSE2__)
    const __m128i xv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x));
    const __m128i gv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g));
    const __m128i pairs = _mm_madd_epi16(xv, gv);
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_srli_si128(pairs, 4)));
#else
    return g[0] * x[0] + g[1] * x[1] + g[2] * x[2] + g[3] * x[3];
#endif
}

// The interpolated sample from x[0..3] (oldest first); bits 4..11 of `frac` (the position's
// fraction) choose the taps.
inline int32_t interpolate_at(const int16_t* x, uint32_t frac)
{
    return int16_t(gauss4(x, s_gauss_taps.w[(frac >> 4) & 0xFF]) >> 15);
}

void capture_voice(ShadowVoiceEntry& e, const SpuVoice& v, int16_t vol_l, int16_t vol_r)
{
    const int32_t w = v.index;
    e.x[0] = sample_at(v, (w > 1 ? w : 1) - 1);
    e.x[1] = sample_at(v, w);
    e.x[2] = sample_at(v, (w < 26 ? w : 26) + 1);
    e.x[3] = sample_at(v, (w < 25 ? w : 25) + 2);
    e.t = float(v.pitch_counter) / 4096.0f;
    e.level = uint16_t(v.env_level);
    e.vol_l = int16_t(vol_l / 2);
    e.vol_r = int16_t(vol_r / 2);
    e.valid = 1;
}

inline void ram_store16_checked(uint32_t addr, int16_t value)
{
    spu_irq_touch(addr, 2);
    g_spu_ram_bytes[addr] = uint8_t(uint16_t(value));
    g_spu_ram_bytes[addr + 1] = uint8_t(uint16_t(value) >> 8);
}

// What the voice stage leaves for the rest of a frame: the sums of the voices outside the
// reverb ([0]) and of those feeding it ([1]), so that each voice adds into one pair (the dry
// mix is both sums, the reverb input the second), and the outputs of voices 1 and 3.
int32_t s_sum[2][k_spu_pass_frames + 3][2]; // 3 spare frames for mix_frames4's last group
int16_t s_capture[k_spu_pass_frames][2];
int16_t s_noise_at[k_spu_pass_frames];  // the noise generator's value during each frame

// Volume sweeps of one voice entry, stepped per frame when the register asks for it.
struct VoiceSweeps {
    uint16_t reg_l, reg_r;
    bool on_l, on_r;
    SpuVolumeSweep* l;
    SpuVolumeSweep* r;
};

// One frame's step of a voice's sweeping volumes; *vol_l and *vol_r take their levels.
inline void step_sweeps(const VoiceSweeps& sw, int32_t* vol_l, int32_t* vol_r)
{
    if (sw.on_l) {
        spu_sweep_step_inline(sw.reg_l, *sw.l);
        *vol_l = sw.l->level;
    }
    if (sw.on_r) {
        spu_sweep_step_inline(sw.reg_r, *sw.r);
        *vol_r = sw.r->level;
    }
}

#if defined(__SSE2__)
// Frames [0, n) of a block stretch into sum[0 .. n), four at a time: the voice's position
// starts at pos (below sample 28 for every frame) and moves by pitch; the level (at most
// 0x7FFF) holds, and so do the volumes vol_l and vol_r, or with kSweep they are the frames'
// own in vols_l[0 .. n) and vols_r[0 .. n) (low 16 bits, 3 readable entries past n). A last
// group of fewer than four repeats its last position in the spare lanes and adds nothing for
// them (sum has room for them). The same arithmetic as the one-frame loop: multiply-adds of
// 16-bit values whose sums are exact in 32 bits, the interpolated sample cut to 16 bits, and
// products that fit 16 bits (so no clamp can apply).
template <bool kSweep>
void mix_frames4(const int16_t* decoded, uint32_t pos, uint32_t pitch, int32_t level, int32_t vol_l,
                 int32_t vol_r, const int32_t* vols_l, const int32_t* vols_r, int32_t (*sum)[2], uint32_t n)
{
    const __m128i lev = _mm_set1_epi32(level & 0xFFFF);
    __m128i vl = _mm_set1_epi32(vol_l & 0xFFFF), vr = _mm_set1_epi32(vol_r & 0xFFFF);
    const int16_t(*const taps)[4] = s_gauss_taps.w;
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    for (uint32_t j = 0; j < n; j += 4) {
        const uint32_t valid = n - j; // 4 or more: a whole group
        const uint32_t p0 = pos;
        const uint32_t p1 = valid > 1 ? p0 + pitch : p0;
        const uint32_t p2 = valid > 2 ? p1 + pitch : p1;
        const uint32_t p3 = valid > 3 ? p2 + pitch : p2;
        pos = p3 + pitch;
        const __m128i x01 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(decoded + (p0 >> 12))),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(decoded + (p1 >> 12))));
        const __m128i x23 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(decoded + (p2 >> 12))),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(decoded + (p3 >> 12))));
        const __m128i g01 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps[(p0 >> 4) & 0xFF])),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps[(p1 >> 4) & 0xFF])));
        const __m128i g23 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps[(p2 >> 4) & 0xFF])),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps[(p3 >> 4) & 0xFF])));
        // Lanes: the two pair sums of frames 0 and 1, then of frames 2 and 3.
        const __m128 m01 = _mm_castsi128_ps(_mm_madd_epi16(x01, g01));
        const __m128 m23 = _mm_castsi128_ps(_mm_madd_epi16(x23, g23));
        const __m128i first = _mm_castps_si128(_mm_shuffle_ps(m01, m23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i second = _mm_castps_si128(_mm_shuffle_ps(m01, m23, _MM_SHUFFLE(3, 1, 3, 1)));
        __m128i raw = _mm_srai_epi32(_mm_add_epi32(first, second), 15);
        raw = _mm_srai_epi32(_mm_slli_epi32(raw, 16), 16);
        // Each lane holds a 16-bit value and its sign: one multiply-add against (factor, 0) is
        // the plain product.
        const __m128i out = _mm_srai_epi32(_mm_madd_epi16(raw, lev), 15);
        if (kSweep) {
            vl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vols_l + j));
            vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vols_r + j));
        }
        const __m128i keep = _mm_cmplt_epi32(lane, _mm_set1_epi32(int32_t(valid < 4 ? valid : 4)));
        const __m128i l = _mm_and_si128(_mm_srai_epi32(_mm_madd_epi16(out, vl), 15), keep);
        const __m128i r = _mm_and_si128(_mm_srai_epi32(_mm_madd_epi16(out, vr), 15), keep);
        __m128i* at = reinterpret_cast<__m128i*>(sum[j]);
        _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm_unpacklo_epi32(l, r)));
        _mm_storeu_si128(at + 1, _mm_add_epi32(_mm_loadu_si128(at + 1), _mm_unpackhi_epi32(l, r)));
    }
}
#endif

// Frames from now on whose envelope tick only adds `inc` to the counter (the tick after them
// steps): at most `limit`. Only for a counter inside its usual range 0..0x7FFF (any other
// value, as a loaded state may hold, is left to the per-frame rule: 0).
inline uint32_t quiet_frames(int32_t counter, int32_t inc, uint32_t limit)
{
    if (counter < 0 || counter > 0x7FFF || inc < 0) return 0;
    if (inc == 0) return limit;
    const uint32_t q = uint32_t(0x7FFF - counter) / uint32_t(inc);
    return q < limit ? q : limit;
}

// The common case of voice_stage: a sounding voice without noise or shadow capture, its hot
// fields held in locals. kSweep: a volume sweeps (else vol_l and vol_r are fixed). The frames
// go in runs over which the envelope level holds: only the run's last frame may step it, and
// the counter takes the run's other ticks at once. Within a run, the frames up to the end of
// the current block go four at a time (mix_frames4), the rest in a tight loop without calls,
// the position in one number.
template <bool kReverb, bool kSweep>
void voice_stage_plain(uint32_t i, SpuVoice& v, const uint16_t* regs, int32_t vol_l, int32_t vol_r,
                       const VoiceSweeps& sw, int capture_slot, uint32_t f0, uint32_t f1)
{
    const uint32_t pitch = regs[SPU_VREG_PITCH] & 0x3FFF;
    const uint16_t adsr1 = regs[SPU_VREG_ADSR1], adsr2 = regs[SPU_VREG_ADSR2];
    int32_t (*const sum)[2] = s_sum[kReverb ? 1 : 0];
    uint32_t pc = v.pitch_counter;
    int32_t index = v.index;
    int32_t level = uint16_t(v.env_level);
    int32_t counter = v.env_counter;
    uint8_t phase = v.env_phase;
    bool sounding = true;
    int32_t inc = 0;
    bool quiet = spu_envelope_quiet_inc(adsr1, adsr2, level, phase, &inc);
    uint32_t f = f0;
    while (f < f1 && sounding) {
        // This run: the quiet frames, then the frame whose tick steps (unless the pass ends).
        const uint32_t left = f1 - f;
        const uint32_t q = quiet ? quiet_frames(counter, inc, left) : 0;
        const uint32_t run_end = f + (q < left ? q + 1 : left);
        const bool steps = q < left;
        const uint32_t run_start = f;
        bool restart = false;
        while (f < run_end) {
            if (uint32_t(index) >= 28) {
                // The frames before this one took their quiet ticks.
                const int32_t at = counter + inc * int32_t(f - run_start);
                v.index = index;
                v.env_level = int16_t(level);
                v.env_counter = at;
                v.env_phase = phase;
                fetch_block(i, v);
                index = 0;
                if (uint16_t(v.env_level) != level || v.env_counter != at || v.env_phase != phase) {
                    // A block end without repeat released the voice: a new run starts here.
                    level = uint16_t(v.env_level);
                    counter = v.env_counter;
                    phase = v.env_phase;
                    quiet = spu_envelope_quiet_inc(adsr1, adsr2, level, phase, &inc);
                    restart = true;
                    break;
                }
            }
#if defined(__SSE2__)
            const bool by_four = capture_slot < 0 && level <= 0x7FFF;
#else
            const bool by_four = false;
#endif
            if (pc >= 0x1000 || (kSweep && !by_four)) {
                // One frame: the position carries whole samples past the block's end, or the
                // sweeps step (after the fetch, which may start the frame over) without the
                // four-frame path.
                if (kSweep) step_sweeps(sw, &vol_l, &vol_r);
                const int32_t raw = interpolate_at(&v.decoded[index], pc);
                const int32_t out = spu_clamp16((raw * level) >> 15);
                // Whole samples advance the index, but not past the block's end (the rest carries).
                const uint32_t next = pc + pitch;
                const uint32_t room = uint32_t(28 - index);
                const uint32_t whole = next >> 12;
                const uint32_t step = whole < room ? whole : room;
                pc = next - (step << 12);
                index += int32_t(step);
                if (capture_slot >= 0) s_capture[f][capture_slot] = int16_t(out);
                sum[f][0] += (vol_l * out) >> 15;
                sum[f][1] += (vol_r * out) >> 15;
                ++f;
                continue;
            }
            // Index and fraction as one position: it moves by the pitch each frame, and a
            // position at or past sample 28 is the block's end (index 28, the rest carried).
            constexpr uint32_t k_block_end = 28u << 12;
            uint32_t pos = uint32_t(index) << 12 | pc;
            if (by_four) {
#if defined(__SSE2__)
                const uint32_t to_end = pitch != 0 ? (k_block_end - pos + pitch - 1) / pitch : UINT32_MAX;
                uint32_t n = to_end < run_end - f ? to_end : run_end - f;
                if (kSweep) {
                    // The sweeps' levels for the next frames first (they do not depend on
                    // the voice), in chunks.
                    constexpr uint32_t k_chunk = 64;
                    alignas(16) int32_t vols_l[k_chunk + 3], vols_r[k_chunk + 3];
                    if (n > k_chunk) n = k_chunk;
                    for (uint32_t k = 0; k < n; ++k) {
                        step_sweeps(sw, &vol_l, &vol_r);
                        vols_l[k] = vol_l & 0xFFFF;
                        vols_r[k] = vol_r & 0xFFFF;
                    }
                    for (uint32_t k = n; k < n + 3; ++k) vols_l[k] = vols_r[k] = 0;
                    mix_frames4<true>(v.decoded, pos, pitch, level, vol_l, vol_r, vols_l, vols_r, &sum[f], n);
                } else {
                    mix_frames4<false>(v.decoded, pos, pitch, level, vol_l, vol_r, nullptr, nullptr, &sum[f], n);
                }
                pos += n * pitch;
                f += n;
#endif
            } else {
                while (f < run_end && pos < k_block_end) {
                    const int32_t raw = interpolate_at(&v.decoded[pos >> 12], pos);
                    const int32_t out = spu_clamp16((raw * level) >> 15);
                    if (capture_slot >= 0) s_capture[f][capture_slot] = int16_t(out);
                    sum[f][0] += (vol_l * out) >> 15;
                    sum[f][1] += (vol_r * out) >> 15;
                    pos += pitch;
                    ++f;
                }
            }
            if (pos < k_block_end) {
                index = int32_t(pos >> 12);
                pc = pos & 0xFFF;
            } else {
                index = 28;
                pc = pos - k_block_end;
            }
        }
        if (restart) continue;
        const uint32_t done = f - run_start;
        if (steps) {
            counter += inc * int32_t(done - 1);
            sounding = spu_envelope_tick(adsr1, adsr2, level, counter, phase);
            quiet = spu_envelope_quiet_inc(adsr1, adsr2, level, phase, &inc);
        } else {
            counter += inc * int32_t(done);
        }
    }
    v.pitch_counter = pc;
    v.index = index;
    v.env_level = int16_t(level);
    v.env_counter = counter;
    v.env_phase = phase;
    if (!sounding) {
        v.active = 0;
        // The sweeps go on stepping over the rest of the frames.
        if (kSweep)
            for (; f < f1; ++f) step_sweeps(sw, &vol_l, &vol_r);
    }
}

// Sweeping voices: a stretch over which the levels hold goes with fixed volumes when it is at
// least this long (or ends the pass); otherwise this many frames step the sweeps one by one.
constexpr uint32_t k_sweep_hold_min = 8;
constexpr uint32_t k_sweep_stretch = 32;

// One voice entry over frames [f0, f1): its volume sweeps step every frame (sounding or not);
// while it sounds it fetches, interpolates (or takes the noise), applies the envelope and
// volumes and adds into the frames' sums. Voices never read each other, so a pass may run each
// voice over all its frames at once (see ram_conflict for the one exception).
void voice_stage(uint32_t i, const PassSetup& ps, uint32_t f0, uint32_t f1)
{
    SpuVoice& v = g_spu.voices[i];
    const uint16_t* regs = spu_voice_regs(i);
    const uint16_t reg_l = regs[SPU_VREG_VOL_L], reg_r = regs[SPU_VREG_VOL_R];
    const bool sweep_l = (reg_l & 0x8000) != 0, sweep_r = (reg_r & 0x8000) != 0;
    if (!v.active && !sweep_l && !sweep_r) return;
    SpuVolumeSweep& sw_l = g_spu.sweeps[i][0];
    SpuVolumeSweep& sw_r = g_spu.sweeps[i][1];
    const bool noise = i < k_spu_voices ? ((ps.non >> i) & 1) != 0 : (g_spu.repl_mode[i - k_spu_voices] & 1) != 0;
    const bool reverb = i < k_spu_voices ? ((ps.eon >> i) & 1) != 0 : (g_spu.repl_mode[i - k_spu_voices] & 2) != 0;
    const int capture_slot = i == 1 ? 0 : (i == 3 ? 1 : -1);
    if (v.active && !noise && !ps.capture) {
        const int32_t vol_l = int16_t(uint16_t(reg_l << 1)), vol_r = int16_t(uint16_t(reg_r << 1));
        const VoiceSweeps sw = {reg_l, reg_r, sweep_l, sweep_r, &sw_l, &sw_r};
        if (sweep_l || sweep_r) {
            // Stretches over which both levels hold mix with fixed volumes while the sweeps
            // only count; the rest steps the sweeps frame by frame, a few frames at a time.
            uint32_t f = f0;
            while (f < f1 && v.active) {
                int32_t inc_l = 0, inc_r = 0;
                uint32_t hold = f1 - f;
                if (sweep_l) hold = spu_sweep_hold(reg_l, sw_l, hold, &inc_l);
                if (sweep_r && hold > 0) hold = spu_sweep_hold(reg_r, sw_r, hold, &inc_r);
                if (hold >= k_sweep_hold_min || hold == f1 - f) {
                    const int32_t l = sweep_l ? sw_l.level : vol_l, r = sweep_r ? sw_r.level : vol_r;
                    if (reverb) voice_stage_plain<true, false>(i, v, regs, l, r, sw, capture_slot, f, f + hold);
                    else voice_stage_plain<false, false>(i, v, regs, l, r, sw, capture_slot, f, f + hold);
                    if (sweep_l) spu_sweep_skip(sw_l, hold, inc_l);
                    if (sweep_r) spu_sweep_skip(sw_r, hold, inc_r);
                    f += hold;
                } else {
                    const uint32_t n = f1 - f < k_sweep_stretch ? f1 - f : k_sweep_stretch;
                    if (reverb) voice_stage_plain<true, true>(i, v, regs, vol_l, vol_r, sw, capture_slot, f, f + n);
                    else voice_stage_plain<false, true>(i, v, regs, vol_l, vol_r, sw, capture_slot, f, f + n);
                    f += n;
                }
            }
            // A voice that stopped leaves its sweeps going on over the rest of the frames.
            if (sweep_l) spu_sweep_run(reg_l, sw_l, f1 - f);
            if (sweep_r) spu_sweep_run(reg_r, sw_r, f1 - f);
        } else {
            if (reverb) voice_stage_plain<true, false>(i, v, regs, vol_l, vol_r, sw, capture_slot, f0, f1);
            else voice_stage_plain<false, false>(i, v, regs, vol_l, vol_r, sw, capture_slot, f0, f1);
        }
        return;
    }
    if (!v.active) {
        if (sweep_l) spu_sweep_run(reg_l, sw_l, f1 - f0);
        if (sweep_r) spu_sweep_run(reg_r, sw_r, f1 - f0);
        return;
    }
    const uint32_t pitch = regs[SPU_VREG_PITCH] & 0x3FFF;
    int32_t (*const sum)[2] = s_sum[reverb ? 1 : 0];
    for (uint32_t f = f0; f < f1; ++f) {
        if (sweep_l) spu_sweep_step_inline(reg_l, sw_l);
        if (sweep_r) spu_sweep_step_inline(reg_r, sw_r);
        if (!v.active) continue;
        if (v.index >= 28 || v.index < 0) fetch_block(i, v);
        const int32_t raw = noise ? s_noise_at[f] : interpolate_at(&v.decoded[v.index], v.pitch_counter);
        const int32_t out = spu_clamp16((raw * int32_t(uint16_t(v.env_level))) >> 15);
        const int32_t vol_l = sweep_l ? sw_l.level : int16_t(uint16_t(reg_l << 1));
        const int32_t vol_r = sweep_r ? sw_r.level : int16_t(uint16_t(reg_r << 1));
        if (ps.capture) capture_voice(ps.capture[f].voices[i], v, int16_t(vol_l), int16_t(vol_r));
        spu_envelope_step_inline(v, regs);
        // Whole samples advance the index, but not past the block's end (the rest carries).
        const uint32_t pc = v.pitch_counter + pitch;
        const uint32_t room = uint32_t(28 - v.index);
        const uint32_t whole = pc >> 12;
        const uint32_t step = whole < room ? whole : room;
        v.pitch_counter = pc - (step << 12);
        v.index += int32_t(step);
        if (capture_slot >= 0) s_capture[f][capture_slot] = int16_t(out);
        sum[f][0] += (vol_l * out) >> 15;
        sum[f][1] += (vol_r * out) >> 15;
    }
}

// Whether [addr, addr + 16 n) (with the fetch's wrap to 0 past 0x7FFF0) can touch a region
// that the pass writes: the capture buffers and, with reverb writes on, the work area.
bool range_written(uint32_t addr, uint64_t n, bool reverb_writes, uint32_t reverb_base)
{
    addr &= k_spu_ram_mask;
    const uint64_t end = uint64_t(addr) + 16 * n;
    if (addr < 0x1000 || end > 0x7FFF0) return true;
    return reverb_writes && end > reverb_base;
}

// True when some sounding voice could, within k frames, fetch a block of sound RAM that this
// pass also writes. Every block a voice fetches lies within its fetch count of its current or
// its repeat address (loop starts only point back at blocks already fetched). Such passes run
// frame by frame, so the voice reads what the earlier frames wrote.
bool ram_conflict(const PassSetup& ps, uint32_t k)
{
    const bool reverb_writes = (ps.ctrl & 0x80) != 0;
    const uint32_t reverb_base = uint32_t(g_spu.regs[SPU_REG_MBASE]) * 8;
    for (uint32_t i = 0; i < ps.entries; ++i) {
        const SpuVoice& v = g_spu.voices[i];
        if (!v.active || v.bank_slot != 0) continue;
        const uint32_t pitch = spu_voice_regs(i)[SPU_VREG_PITCH] & 0x3FFF;
        const uint64_t samples = (uint64_t(v.pitch_counter) + uint64_t(pitch) * k) >> 12;
        const uint64_t fetches = (samples + 28) / 28 + 2;
        if (range_written(v.cur_addr, fetches, reverb_writes, reverb_base) ||
            range_written(v.repeat_addr, fetches, reverb_writes, reverb_base))
            return true;
    }
    return false;
}

bool s_force_frame_order;

// One frame with the SPU enabled; returns the frame's output.
void mix_frame(const PassSetup& ps, uint32_t f, int16_t out[2])
{
    int32_t main_vol[2];
    for (int s = 0; s < 2; ++s) {
        const uint16_t reg = g_spu.regs[SPU_REG_MAIN_VOL_L + s];
        main_vol[s] = spu_volume_value(reg, g_spu.main_sweeps[s]);
        if (reg & 0x8000) spu_sweep_step_inline(reg, g_spu.main_sweeps[s]);
    }

    int32_t wet[2] = {s_sum[1][f][0], s_sum[1][f][1]};
    int32_t dry[2] = {s_sum[0][f][0] + wet[0], s_sum[0][f][1] + wet[1]};
    const int16_t* capture_out = s_capture[f];
    ShadowFrame* cap = ps.capture ? &ps.capture[f] : nullptr;
    s_voice_mix[f][0] = spu_clamp16(dry[0]);
    s_voice_mix[f][1] = spu_clamp16(dry[1]);

    int16_t cd_l, cd_r;
    const bool cd_on = (ps.ctrl & 1) != 0;
    spu_cd_audio_pop(&cd_l, &cd_r, cd_on);
    if (cd_on) {
        const int32_t l = (cd_l * ps.cd_vol_l) >> 15, r = (cd_r * ps.cd_vol_r) >> 15;
        dry[0] += l;
        dry[1] += r;
        if (ps.ctrl & 4) {
            wet[0] += l;
            wet[1] += r;
        }
    }

    const uint32_t pos = g_spu.capture_pos & 0x3FE;
    ram_store16_checked(0x000 + pos, cd_l);
    ram_store16_checked(0x400 + pos, cd_r);
    ram_store16_checked(0x800 + pos, capture_out[0]);
    ram_store16_checked(0xC00 + pos, capture_out[1]);
    g_spu.capture_pos = (pos + 2) & 0x3FF;

    int32_t rev[2];
    if (g_spu.reverb_toggle == 0) {
        g_spu.reverb_in_l = wet[0];
        g_spu.reverb_in_r = wet[1];
        g_spu.reverb_toggle = 1;
        rev[0] = g_spu.reverb_out_l;
        rev[1] = g_spu.reverb_out_r;
    } else {
        const int32_t in_l = spu_clamp16((wet[0] + g_spu.reverb_in_l) >> 1);
        const int32_t in_r = spu_clamp16((wet[1] + g_spu.reverb_in_r) >> 1);
        const int32_t prev_l = g_spu.reverb_out_l, prev_r = g_spu.reverb_out_r;
        spu_reverb(in_l, in_r, (ps.ctrl & 0x80) != 0);
        g_spu.reverb_toggle = 0;
        rev[0] = (prev_l + g_spu.reverb_out_l) >> 1;
        rev[1] = (prev_r + g_spu.reverb_out_r) >> 1;
    }

    for (int s = 0; s < 2; ++s) {
        int32_t v = spu_clamp16(rev[s] + dry[s]);
        v = (v * main_vol[s]) >> 15;
        out[s] = int16_t(v > 0x7FFF ? 0x7FFF : v);
    }
    if (cap) {
        cap->main_l = int16_t(main_vol[0] / 2);
        cap->main_r = int16_t(main_vol[1] / 2);
        cap->enabled = 1;
        spu_shadow_set_captured(f + 1);
    }
}

void append_output(const int16_t (*frames)[2], uint32_t k)
{
    for (uint32_t i = 0; i < k; ++i) {
        if (s_out.count == k_spu_output_frames) {
            s_out.read = (s_out.read + 1) & (k_spu_output_frames - 1);
            s_out.count--;
            s_out.drops++;
        }
        const uint32_t w = (s_out.read + s_out.count) & (k_spu_output_frames - 1);
        s_out.frames[w][0] = frames[i][0];
        s_out.frames[w][1] = frames[i][1];
        s_out.count++;
    }
}

void run_pass(uint32_t k, bool append)
{
    PassSetup ps;
    const uint16_t* regs = g_spu.regs;
    ps.ctrl = regs[SPU_REG_CTRL];
    ps.eon = regs[SPU_REG_EON_LO] | uint32_t(regs[SPU_REG_EON_HI]) << 16;
    ps.non = regs[SPU_REG_NON_LO] | uint32_t(regs[SPU_REG_NON_HI]) << 16;
    ps.cd_vol_l = int16_t(regs[SPU_REG_CD_VOL_L]);
    ps.cd_vol_r = int16_t(regs[SPU_REG_CD_VOL_R]);
    ps.entries = g_spu.replacement_in_use ? k_spu_voice_entries : k_spu_voices;
    const bool enabled = (ps.ctrl & 0x8000) != 0;
    ps.voices_active = false;
    if (enabled)
        for (uint32_t i = 0; i < ps.entries && !ps.voices_active; ++i)
            ps.voices_active = g_spu.voices[i].active != 0;
    ps.capture = spu_shadow_begin_pass();
    if (ps.capture) std::memset(ps.capture, 0, sizeof(ShadowFrame) * k);

    if (enabled) {
        // The noise generator steps once per frame after the voices; its value for each frame
        // is known before the voices run.
        for (uint32_t f = 0; f < k; ++f) {
            s_noise_at[f] = int16_t(g_spu.noise_level);
            spu_noise_step(ps.ctrl);
        }
        std::memset(s_sum[0], 0, sizeof(s_sum[0][0]) * k);
        std::memset(s_sum[1], 0, sizeof(s_sum[1][0]) * k);
        std::memset(s_capture, 0, sizeof(s_capture[0]) * k);
    }
    const bool frame_order = ps.voices_active && (s_force_frame_order || ram_conflict(ps, k));
    if (ps.voices_active && !frame_order)
        for (uint32_t i = 0; i < ps.entries; ++i) voice_stage(i, ps, 0, k);

    int32_t peak = 0;
    for (uint32_t f = 0; f < k; ++f) {
        int16_t* out = s_pass[f];
        if (frame_order)
            for (uint32_t i = 0; i < ps.entries; ++i) voice_stage(i, ps, f, f + 1);
        if (!enabled) {
            out[0] = out[1] = 0;
            if (ps.capture) {
                for (int s = 0; s < 2; ++s)
                    (s ? ps.capture[f].main_r : ps.capture[f].main_l) =
                        int16_t(spu_volume_value(regs[SPU_REG_MAIN_VOL_L + s], g_spu.main_sweeps[s]) / 2);
                ps.capture[f].enabled = 0;
                spu_shadow_set_captured(f + 1);
            }
            continue;
        }
        mix_frame(ps, f, out);
        int32_t l = out[0] < 0 ? -out[0] : out[0];
        int32_t r = out[1] < 0 ? -out[1] : out[1];
        const int32_t m = l > r ? l : r;
        if (m != 0) g_spu.nonzero_frames++;
        if (m > peak) peak = m;
    }
    if (enabled) audio_tap_observe(AUDIO_TAP_VOICES, &s_voice_mix[0][0], int32_t(k));
    g_spu.last_peak = peak;
    g_spu.frames_total += k;
    if (peak > g_spu.max_peak) g_spu.max_peak = peak;

    spu_shadow(&s_pass[0][0], int32_t(k));
    audio_tap_observe(AUDIO_TAP_SPU_OUT, &s_pass[0][0], int32_t(k));
    if (append) append_output(s_pass, k);
}

} // namespace

// ---- Rules shared by the voices ----

void spu_adpcm_decode(SpuVoice* v, const uint8_t block[16])
{
    uint32_t shift = block[0] & 0x0F;
    if (shift > 12) shift = 12;
    uint32_t filter = block[0] >> 4;
    if (block[0] > 0x4F) filter = 0;
    int16_t* out = &v->decoded[3];
    if (filter == 0) {
        // No prediction ((0 + 32) >> 6 adds nothing), and a scaled value always fits 16 bits.
        for (int b = 0; b < 14; ++b) {
            const uint8_t byte = block[2 + b];
            out[2 * b] = int16_t((int32_t(int8_t(uint8_t(byte << 4))) >> 4) * 4096 >> shift);
            out[2 * b + 1] = int16_t((int32_t(int8_t(byte)) >> 4) * 4096 >> shift);
        }
        v->s1 = out[27];
        v->s2 = out[26];
        return;
    }
    const int32_t f0 = k_spu_adpcm_filters[filter][0], f1 = k_spu_adpcm_filters[filter][1];
    int32_t s1 = v->s1, s2 = v->s2;
    for (int b = 0; b < 14; ++b) {
        const uint8_t byte = block[2 + b];
        for (int h = 0; h < 2; ++h) {
            const int32_t nibble = int32_t(int8_t(uint8_t(((h ? byte >> 4 : byte) & 0x0F) << 4))) >> 4;
            const int32_t t = (nibble * 4096) >> shift;
            const int32_t s = spu_clamp16(t + ((f0 * s1 + f1 * s2 + 32) >> 6));
            s2 = s1;
            s1 = s;
            *out++ = int16_t(s);
        }
    }
    v->s1 = int16_t(s1);
    v->s2 = int16_t(s2);
}

bool spu_rate_tick(uint32_t rate, bool decreasing, bool exponential, int32_t* level, uint32_t top,
                   int32_t* counter)
{
    return spu_rate_tick_inline(rate & 0x7F, decreasing, exponential, *level, top == 124, *counter);
}

void spu_envelope_step(SpuVoice* v, const uint16_t* regs) { spu_envelope_step_inline(*v, regs); }

void spu_sweep_step(uint16_t reg, SpuVolumeSweep* sweep) { spu_sweep_step_inline(reg, *sweep); }

void spu_sweep_advance(uint16_t reg, SpuVolumeSweep* sweep, uint32_t n) { spu_sweep_run(reg, *sweep, n); }

void spu_noise_step(uint16_t ctrl)
{
    g_spu.noise_timer -= int32_t((ctrl >> 8) & 3) + 4;
    if (g_spu.noise_timer >= 0) return;
    const uint16_t n = g_spu.noise_level;
    const uint16_t parity = ((n >> 15) ^ (n >> 12) ^ (n >> 11) ^ (n >> 10) ^ 1) & 1;
    g_spu.noise_level = uint16_t((n << 1) | parity);
    g_spu.noise_timer += 0x20000 >> ((ctrl >> 10) & 0xF);
    if (g_spu.noise_timer < 0) g_spu.noise_timer += 0x20000 >> ((ctrl >> 10) & 0xF);
}

// ---- The engine ----

void spu_mix_reset()
{
    g_spu.clock_started = false;
    g_spu.running = false;
    g_spu.last_cycle = 0;
}

void spu_set_sample_callback(int (*fn)()) { s_sample_callback = fn; }

void spu_mix_force_frame_order(bool on) { s_force_frame_order = on; }

void spu_run()
{
    const uint64_t now = timing_now();
    if (!g_spu.clock_started) {
        g_spu.clock_started = true;
        g_spu.last_cycle = now;
        return;
    }
    if (now < g_spu.last_cycle) {
        g_spu.last_cycle = now;
        return;
    }
    const uint64_t elapsed = now - g_spu.last_cycle;
    if (elapsed < k_spu_cycles_per_frame || g_spu.running) return;
    uint64_t n = elapsed / k_spu_cycles_per_frame;
    g_spu.last_cycle += n * k_spu_cycles_per_frame;
    g_spu.running = true;
    const bool append = !s_sample_callback || s_sample_callback() == 0;
    while (n > 0) {
        const uint32_t k = n > k_spu_pass_frames ? k_spu_pass_frames : uint32_t(n);
        run_pass(k, append);
        n -= k;
    }
    g_spu.running = false;
}

// ---- Output ring ----

void spu_output_clear()
{
    s_out.read = 0;
    s_out.count = 0;
    s_out.drops = 0;
}

void spu_output_reset()
{
    s_out.read = 0;
    s_out.count = 0;
}

uint32_t spu_output_available() { return s_out.count; }

uint32_t spu_output_pull(int16_t* dst, uint32_t n)
{
    if (!dst) return 0;
    const uint32_t k = n < s_out.count ? n : s_out.count;
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t r = (s_out.read + i) & (k_spu_output_frames - 1);
        dst[2 * i] = s_out.frames[r][0];
        dst[2 * i + 1] = s_out.frames[r][1];
    }
    s_out.read = (s_out.read + k) & (k_spu_output_frames - 1);
    s_out.count -= k;
    return k;
}

void spu_output_skip(uint32_t n)
{
    const uint32_t k = n < s_out.count ? n : s_out.count;
    s_out.read = (s_out.read + k) & (k_spu_output_frames - 1);
    s_out.count -= k;
}

uint64_t spu_output_drops() { return s_out.drops; }
