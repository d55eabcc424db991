// The SPU's sample engine: catches up to the guest clock one stereo frame per 768 cycles,
// decodes ADPCM blocks, runs envelopes, volume sweeps and noise, interpolates, mixes CD audio,
// writes the capture buffers, feeds the reverb and fills the output ring.
#include <cstring>

#include "core/timing.h"
#include "devices/spu_internal.h"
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
        spu_irq_check(addr, 16);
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

inline int32_t interpolate(const SpuVoice& v)
{
    const uint32_t p = (v.pitch_counter >> 4) & 0xFF;
    const int32_t w = v.index;
    int32_t out = k_spu_gauss[255 - p] * sample_at(v, w - 3);
    out += k_spu_gauss[511 - p] * sample_at(v, w - 2);
    out += k_spu_gauss[256 + p] * sample_at(v, w - 1);
    out += k_spu_gauss[p] * sample_at(v, w);
    return int16_t(out >> 15);
}

inline void pitch_step(SpuVoice& v, const uint16_t* regs)
{
    v.pitch_counter += regs[SPU_VREG_PITCH] & 0x3FFF;
    while (v.pitch_counter >= 0x1000 && v.index < 28) {
        v.pitch_counter -= 0x1000;
        v.index++;
    }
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
    spu_irq_check(addr, 2);
    g_spu_ram_bytes[addr] = uint8_t(uint16_t(value));
    g_spu_ram_bytes[addr + 1] = uint8_t(uint16_t(value) >> 8);
}

// The voice stage of one frame: adds the voices to the dry and wet sums and returns the
// outputs of voices 1 and 3 for the capture buffers.
void mix_voices(const PassSetup& ps, ShadowFrame* cap, int32_t dry[2], int32_t wet[2],
                int16_t capture_out[2])
{
    for (uint32_t i = 0; i < ps.entries; ++i) {
        const uint16_t* regs = spu_voice_regs(i);
        if (regs[SPU_VREG_VOL_L] & 0x8000) spu_sweep_step(regs[SPU_VREG_VOL_L], &g_spu.sweeps[i][0]);
        if (regs[SPU_VREG_VOL_R] & 0x8000) spu_sweep_step(regs[SPU_VREG_VOL_R], &g_spu.sweeps[i][1]);
    }
    capture_out[0] = capture_out[1] = 0;
    for (uint32_t i = 0; i < ps.entries; ++i) {
        SpuVoice& v = g_spu.voices[i];
        if (!v.active) continue;
        const uint16_t* regs = spu_voice_regs(i);
        if (v.index >= 28 || v.index < 0) fetch_block(i, v);
        const bool noise = i < k_spu_voices ? ((ps.non >> i) & 1) != 0
                                            : (g_spu.repl_mode[i - k_spu_voices] & 1) != 0;
        const int32_t raw = noise ? int16_t(g_spu.noise_level) : interpolate(v);
        int32_t out = (raw * int32_t(uint16_t(v.env_level))) >> 15;
        out = spu_clamp16(out);
        const int16_t vol_l = spu_volume_value(regs[SPU_VREG_VOL_L], g_spu.sweeps[i][0]);
        const int16_t vol_r = spu_volume_value(regs[SPU_VREG_VOL_R], g_spu.sweeps[i][1]);
        if (cap) capture_voice(cap->voices[i], v, vol_l, vol_r);
        spu_envelope_step(&v, regs);
        pitch_step(v, regs);
        if (i == 1) capture_out[0] = int16_t(out);
        else if (i == 3) capture_out[1] = int16_t(out);
        if (out != 0) {
            const int32_t l = (vol_l * out) >> 15, r = (vol_r * out) >> 15;
            dry[0] += l;
            dry[1] += r;
            const bool reverb = i < k_spu_voices ? ((ps.eon >> i) & 1) != 0
                                                 : (g_spu.repl_mode[i - k_spu_voices] & 2) != 0;
            if (reverb) {
                wet[0] += l;
                wet[1] += r;
            }
        }
    }
}

// One frame with the SPU enabled; returns the frame's output.
void mix_frame(const PassSetup& ps, uint32_t f, int16_t out[2])
{
    int32_t main_vol[2];
    for (int s = 0; s < 2; ++s) {
        const uint16_t reg = g_spu.regs[SPU_REG_MAIN_VOL_L + s];
        main_vol[s] = spu_volume_value(reg, g_spu.main_sweeps[s]);
        if (reg & 0x8000) spu_sweep_step(reg, &g_spu.main_sweeps[s]);
    }

    int32_t dry[2] = {0, 0}, wet[2] = {0, 0};
    int16_t capture_out[2] = {0, 0};
    ShadowFrame* cap = ps.capture && f < k_spu_pass_frames ? &ps.capture[f] : nullptr;
    if (ps.voices_active) mix_voices(ps, cap, dry, wet, capture_out);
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

    spu_noise_step(ps.ctrl);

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

    int32_t peak = 0;
    for (uint32_t f = 0; f < k; ++f) {
        int16_t* out = s_pass[f];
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
    const int32_t f0 = k_spu_adpcm_filters[filter][0], f1 = k_spu_adpcm_filters[filter][1];
    int32_t s1 = v->s1, s2 = v->s2;
    int16_t* out = &v->decoded[3];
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

bool spu_rate_tick(uint32_t rate, bool decreasing, bool exponential, int32_t* level_io, uint32_t top,
                   int32_t* counter)
{
    const int32_t level = *level_io;
    const uint32_t shift = rate >> 2;
    int32_t step = decreasing ? -8 + int32_t(rate & 3) : 7 - int32_t(rate & 3);
    if (rate < 44) step *= 1 << (11 - shift);
    int32_t inc = rate < 48 ? 0x8000 : (shift - 11 < 32 ? 0x8000 >> (shift - 11) : 0);
    if (exponential) {
        if (!decreasing && level >= 0x6000) {
            if (rate < 40) step >>= 2;
            else if (rate >= 44) inc >>= 2;
            else {
                step >>= 1;
                inc = 0x4000;
            }
        } else if (decreasing) {
            step = (step * level) >> 15;
        }
    }
    if (inc == 0 && rate != top) inc = 1;
    *counter += inc;
    if (!(*counter & 0x8000)) return false;
    *counter = 0;
    *level_io = level + step;
    return true;
}

void spu_envelope_step(SpuVoice* v, const uint16_t* regs)
{
    const uint16_t adsr1 = regs[SPU_VREG_ADSR1], adsr2 = regs[SPU_VREG_ADSR2];
    int32_t level = uint16_t(v->env_level);
    switch (v->env_phase) {
    case ADSR_ATTACK:
        if (level != 0x7FFF) {
            spu_rate_tick((adsr1 >> 8) & 0x7F, false, (adsr1 & 0x8000) != 0, &level, 127,
                          &v->env_counter);
            if (level > 0x7FFF) level = 0x7FFF;
            break;
        }
        v->env_phase = ADSR_DECAY;
        [[fallthrough]];
    case ADSR_DECAY:
        spu_rate_tick(((adsr1 >> 4) & 0xF) * 4, true, true, &level, 127, &v->env_counter);
        if (level < 0) level = 0;
        if (uint32_t(level) < ((adsr1 & 0xFu) + 1) * 0x800) v->env_phase = ADSR_SUSTAIN;
        break;
    case ADSR_SUSTAIN: {
        const bool dec = (adsr2 & 0x4000) != 0;
        spu_rate_tick((adsr2 >> 6) & 0x7F, dec, (adsr2 & 0x8000) != 0, &level, 127,
                      &v->env_counter);
        if (level < 0) level = 0;
        if (level > 0x7FFF) level = 0x7FFF;
        break;
    }
    case ADSR_RELEASE:
        spu_rate_tick((adsr2 & 0x1F) * 4, true, (adsr2 & 0x20) != 0, &level, 124, &v->env_counter);
        if (level < 0) level = 0;
        break;
    default: return;
    }
    v->env_level = int16_t(level);
    if (v->env_phase == ADSR_RELEASE && level == 0) v->active = 0;
}

void spu_sweep_step(uint16_t reg, SpuVolumeSweep* sweep)
{
    const bool exponential = (reg & 0x4000) != 0, decreasing = (reg & 0x2000) != 0;
    const bool negative = (reg & 0x1000) != 0;
    int32_t cur = negative ? -int32_t(sweep->level) : sweep->level;
    if (cur < 0) cur = 0;
    if (cur > 0x7FFF) cur = 0x7FFF;
    if (!spu_rate_tick(reg & 0x7F, decreasing, exponential, &cur, 127, &sweep->counter)) return;
    cur = cur < 0 ? 0 : (cur > 0x7FFF ? 0x7FFF : cur);
    sweep->level = int16_t(negative ? -cur : cur);
}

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
