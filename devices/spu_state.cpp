// The SPU's save-state chunk: the register file, the voices and the engine state (everything
// but sound RAM and the CD-audio ring, which travel in chunks of their own). Little-endian, no
// padding. The short form carries the 24 hardware voices, the long form adds the 24
// replacement voices; each may end with the cycle remainder.
#include <cstring>

#include "cdrom/checksum.h"
#include "core/timing.h"
#include "devices/spu_internal.h"

namespace {

constexpr uint32_t k_voice_record = 114;
constexpr uint32_t k_voices_offset = 512;
constexpr uint32_t k_engine_offset = k_voices_offset + k_spu_voices * k_voice_record;  // 3248
constexpr uint32_t k_engine_bytes = 64;
constexpr uint32_t k_repl_offset = k_engine_offset + k_engine_bytes;                  // 3312
constexpr uint32_t k_repl_record = 16 + 1 + k_voice_record;                           // 131
static_assert(k_repl_offset == k_spu_state_short_bare, "short form layout");
static_assert(k_repl_offset + k_spu_voices * k_repl_record == k_spu_state_long_bare, "long form layout");

struct Writer {
    uint8_t* p;
    void u8(uint8_t v) { *p++ = v; }
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
};

struct Reader {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint16_t u16() {
        const uint16_t lo = u8();
        return uint16_t(lo | uint16_t(u8()) << 8);
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | uint32_t(u16()) << 16;
    }
};

void write_voice(Writer& w, const SpuVoice& v, const SpuVolumeSweep sw[2])
{
    w.u32(uint32_t(v.active));
    w.u32(v.cur_addr);
    w.u32(v.repeat_addr);
    w.u32(uint32_t(v.bank_slot));
    w.u32(uint32_t(v.pending_bank_slot));
    for (int j = 0; j < 28; ++j) w.u16(uint16_t(v.decoded[3 + j]));
    for (int j = 0; j < 3; ++j) w.u16(uint16_t(v.decoded[j]));
    w.u32(uint32_t(v.index));
    w.u32(v.pitch_counter);
    w.u16(uint16_t(v.s1));
    w.u16(uint16_t(v.s2));
    w.u8(v.block_flags);
    w.u16(uint16_t(v.env_level));
    w.u32(uint32_t(v.env_counter));
    w.u8(v.env_phase);
    for (int s = 0; s < 2; ++s) {
        w.u16(uint16_t(sw[s].level));
        w.u32(uint32_t(sw[s].counter));
    }
}

// Reads one voice record; false when a field is out of range.
bool read_voice(Reader& r, SpuVoice& v, SpuVolumeSweep sw[2])
{
    v.active = int32_t(r.u32());
    v.cur_addr = r.u32();
    v.repeat_addr = r.u32();
    v.bank_slot = int32_t(r.u32());
    v.pending_bank_slot = int32_t(r.u32());
    for (int j = 0; j < 28; ++j) v.decoded[3 + j] = int16_t(r.u16());
    for (int j = 0; j < 3; ++j) v.decoded[j] = int16_t(r.u16());
    v.index = int32_t(r.u32());
    v.pitch_counter = r.u32();
    v.s1 = int16_t(r.u16());
    v.s2 = int16_t(r.u16());
    v.block_flags = r.u8();
    const uint16_t level = r.u16();
    v.env_level = int16_t(level);
    v.env_counter = int32_t(r.u32());
    v.env_phase = r.u8();
    for (int s = 0; s < 2; ++s) {
        sw[s].level = int16_t(r.u16());
        sw[s].counter = int32_t(r.u32());
    }
    const int32_t slots = int32_t(k_spu_bank_slots);
    return v.bank_slot >= 0 && v.bank_slot <= slots && v.pending_bank_slot >= 0 &&
           v.pending_bank_slot <= slots && v.index >= 0 && v.index <= 28 && v.env_phase <= ADSR_RELEASE &&
           level <= 0x7FFF && v.cur_addr <= k_spu_ram_mask && v.repeat_addr <= k_spu_ram_mask;
}

void write_engine(Writer& w, const SpuState& s)
{
    w.u32(s.transfer_addr);
    w.u32(s.key_on_count);
    w.u32(s.endx);
    w.u32(s.kon_shadow);
    w.u32(s.koff_shadow);
    w.u8(s.irq_flag);
    w.u16(s.noise_level);
    w.u32(uint32_t(s.noise_timer));
    w.u32(s.reverb_addr);
    w.u8(s.reverb_toggle);
    w.u32(uint32_t(s.reverb_in_l));
    w.u32(uint32_t(s.reverb_in_r));
    w.u32(uint32_t(s.reverb_out_l));
    w.u32(uint32_t(s.reverb_out_r));
    w.u32(s.capture_pos);
    for (int side = 0; side < 2; ++side) {
        w.u16(uint16_t(s.main_sweeps[side].level));
        w.u32(uint32_t(s.main_sweeps[side].counter));
    }
}

bool read_engine(Reader& r, SpuState& s)
{
    s.transfer_addr = r.u32();
    s.key_on_count = r.u32();
    s.endx = r.u32();
    s.kon_shadow = r.u32();
    s.koff_shadow = r.u32();
    s.irq_flag = r.u8();
    s.noise_level = r.u16();
    s.noise_timer = int32_t(r.u32());
    s.reverb_addr = r.u32();
    s.reverb_toggle = r.u8();
    s.reverb_in_l = int32_t(r.u32());
    s.reverb_in_r = int32_t(r.u32());
    s.reverb_out_l = int32_t(r.u32());
    s.reverb_out_r = int32_t(r.u32());
    s.capture_pos = r.u32();
    for (int side = 0; side < 2; ++side) {
        s.main_sweeps[side].level = int16_t(r.u16());
        s.main_sweeps[side].counter = int32_t(r.u32());
    }
    return s.transfer_addr <= k_spu_ram_mask && s.reverb_addr <= k_spu_ram_mask && s.capture_pos <= 0x3FF &&
           s.irq_flag <= 1 && s.reverb_toggle <= 1 && s.endx <= 0xFFFFFF;
}

// The staging copy of a load: filled and checked completely before it replaces g_spu.
SpuState s_staged;

} // namespace

uint32_t spu_state_size() { return g_spu.replacement_in_use ? k_spu_state_long : k_spu_state_short; }

bool spu_state_size_valid(uint32_t size)
{
    return size == k_spu_state_short_bare || size == k_spu_state_short || size == k_spu_state_long_bare ||
           size == k_spu_state_long;
}

void spu_save_state(uint8_t* out)
{
    if (!out) return;
    spu_run();
    Writer w{out};
    for (uint16_t reg : g_spu.regs) w.u16(reg);
    for (uint32_t v = 0; v < k_spu_voices; ++v) write_voice(w, g_spu.voices[v], g_spu.sweeps[v]);
    write_engine(w, g_spu);
    if (g_spu.replacement_in_use) {
        for (uint32_t r = 0; r < k_spu_voices; ++r) {
            for (uint16_t reg : g_spu.repl_regs[r]) w.u16(reg);
            w.u8(g_spu.repl_mode[r]);
            write_voice(w, g_spu.voices[k_spu_voices + r], g_spu.sweeps[k_spu_voices + r]);
        }
    }
    const uint64_t now = timing_now();
    const uint64_t rem = g_spu.clock_started && now >= g_spu.last_cycle ? now - g_spu.last_cycle : 0;
    w.u32(uint32_t(rem % k_spu_cycles_per_frame));
}

int spu_load_state(const uint8_t* data, uint32_t size)
{
    if (!data || !spu_state_size_valid(size)) return 0;
    const bool long_form = size >= k_spu_state_long_bare;
    s_staged = g_spu;
    SpuState& s = s_staged;
    Reader r{data};
    for (uint16_t& reg : s.regs) reg = r.u16();
    bool ok = true;
    for (uint32_t v = 0; v < k_spu_voices; ++v) ok = read_voice(r, s.voices[v], s.sweeps[v]) && ok;
    ok = read_engine(r, s) && ok;
    for (uint32_t i = k_spu_voices; i < k_spu_voice_entries; ++i) {
        s.voices[i] = SpuVoice{};
        s.sweeps[i][0] = s.sweeps[i][1] = SpuVolumeSweep{};
    }
    std::memset(s.repl_regs, 0, sizeof s.repl_regs);
    std::memset(s.repl_mode, 0, sizeof s.repl_mode);
    if (long_form) {
        for (uint32_t i = 0; i < k_spu_voices; ++i) {
            for (uint16_t& reg : s.repl_regs[i]) reg = r.u16();
            s.repl_mode[i] = r.u8();
            ok = s.repl_mode[i] <= 3 && ok;
            ok = read_voice(r, s.voices[k_spu_voices + i], s.sweeps[k_spu_voices + i]) && ok;
        }
    }
    if (!ok) return 0;
    const bool full = size == k_spu_state_short || size == k_spu_state_long;
    const uint32_t rem = full ? r.u32() % k_spu_cycles_per_frame : 0;

    s.replacement_in_use = long_form;
    const uint64_t now = timing_now();
    s.last_cycle = now - (rem < now ? rem : now);
    s.clock_started = true;
    s.running = false;
    g_spu = s;
    spu_output_reset();
    return 1;
}

void spu_state_digest(uint32_t out[3])
{
    if (!out) return;
    static uint8_t blob[k_spu_state_long];
    spu_save_state(blob);
    const uint32_t size = spu_state_size();
    out[0] = ~crc32_update(0xFFFFFFFFu, blob, k_voices_offset);
    out[1] = ~crc32_update(0xFFFFFFFFu, blob + k_voices_offset, k_engine_offset - k_voices_offset);
    out[2] = ~crc32_update(0xFFFFFFFFu, blob + k_engine_offset, size - k_engine_offset);
}
