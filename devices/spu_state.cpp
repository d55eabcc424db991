// The SPU's save-state chunk: the register file, the voices and the engine state (everything
// but sound RAM and the CD-audio ring, which travel in chunks of their own). Little-endian, no
// padding. The short form carries the 24 hardware voices, the long form adds the 24
// replacement voices; each may end with the cycle remainder.
#include <cstring>

#include "core/timing.h"
#include "core/state_check.h"
#include "devices/spu_internal.h"
#include "platform/checksum.h"

namespace {

// 20 bytes of flags, addresses and slots, 62 of decoded samples, 20 of decoder and envelope state
// and 12 for two sweeps. It must change together with write_voice and read_voice.
constexpr uint32_t k_voice_record = 114;
// The register file comes first: 256 registers of two bytes.
constexpr uint32_t k_voices_offset = 512;
constexpr uint32_t k_engine_offset = k_voices_offset + k_spu_voices * k_voice_record;  // 3248
// The exact number of bytes that write_engine writes: 52 for the single fields and 12 for the two
// main volume sweeps.
constexpr uint32_t k_engine_bytes = 64;
constexpr uint32_t k_repl_offset = k_engine_offset + k_engine_bytes;                  // 3312
// Eight registers, the mode byte and a voice record in the same format as a hardware voice's.
constexpr uint32_t k_repl_record = 16 + 1 + k_voice_record;                           // 131
static_assert(k_repl_offset == k_spu_state_short_bare, "short form layout");
static_assert(k_repl_offset + k_spu_voices * k_repl_record == k_spu_state_long_bare, "long form layout");

// Writes byte by byte, so the result depends neither on the host's byte order nor on alignment. It
// has no bounds check: the buffer must hold the complete form.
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

// The counterpart of Writer, also without a bounds check; parse_blob verifies the size before the
// first read.
struct Reader {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint16_t u16() {
        // Read in a statement of its own because C++ does not fix the order in which the operands
        // of | are evaluated; two u8 calls in one expression could swap the bytes.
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
    // The record holds decoded entries 3..30 first and entries 0..2 after them, unlike the array
    // in memory. read_voice depends on the same order.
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

// Reads one voice record; the check names the first field out of the range the mixer keeps it
// in (counters below the step at bit 15, positions inside a block, addresses in sound RAM).
void read_voice(Reader& r, SpuVoice& v, SpuVolumeSweep sw[2], StateCheck& c)
{
    // All fields are read before any is checked, so the reader moves on by a full record even when
    // a value is refused.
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
    // Kept unsigned for the check below: a stored 0xFFFF is judged as 65535, not as -1.
    const uint16_t level = r.u16();
    v.env_level = int16_t(level);
    v.env_counter = int32_t(r.u32());
    v.env_phase = r.u8();
    for (int s = 0; s < 2; ++s) {
        sw[s].level = int16_t(r.u16());
        sw[s].counter = int32_t(r.u32());
    }
    c.range("active", v.active, 0, 1);
    c.range("cur_addr", v.cur_addr, 0, k_spu_ram_mask);
    c.range("repeat_addr", v.repeat_addr, 0, k_spu_ram_mask);
    // Only the number is checked, not whether the slot is filled, since the bank's contents are
    // not part of this chunk.
    c.range("bank_slot", v.bank_slot, 0, k_spu_bank_slots);
    c.range("pending_bank_slot", v.pending_bank_slot, 0, k_spu_bank_slots);
    // 28 is valid: it marks a block that is used up, the value a new key-on starts with.
    c.range("index", v.index, 0, 28);
    // The fraction carries at most one pitch step (below 0x4000) past a block's end.
    c.range("pitch_counter", v.pitch_counter, 0, 0x7FFF);
    c.range("env_level", level, 0, 0x7FFF);
    // The rate rule sets a counter to 0 as soon as bit 15 is set, so a resting counter stays below
    // 0x8000.
    c.range("env_counter", v.env_counter, 0, 0x7FFF);
    c.range("env_phase", v.env_phase, 0, ADSR_RELEASE);
    // spu_sweep_skip divides 0x7FFF minus the counter as an unsigned number, which a larger
    // counter would wrap to a huge one.
    c.range("volume_l_counter", sw[0].counter, 0, 0x7FFF);
    c.range("volume_r_counter", sw[1].counter, 0, 0x7FFF);
}

// The order and widths must match read_engine field by field, as the format has no tags. The clock
// fields are left out; the load sets them anew from the remainder.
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

// The largest reverb input a frame can sum: every voice entry and the CD input at full scale.
constexpr int32_t k_reverb_in_limit = int32_t(k_spu_voice_entries + 1) * 0x8000;

// Reads the whole block first and checks afterwards. key_on_count, the two key shadows,
// noise_level and the sweep levels may hold any value, so they have no check.
void read_engine(Reader& r, SpuState& s, StateCheck& c)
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
    c.range("transfer_addr", s.transfer_addr, 0, k_spu_ram_mask);
    // One bit for each of the 24 hardware voices.
    c.range("endx", s.endx, 0, 0xFFFFFF);
    c.range("irq_flag", s.irq_flag, 0, 1);
    // The noise timer steps down by 4..7 and is refilled by at most 0x20000.
    c.range("noise_timer", s.noise_timer, -8, 0x20000);
    c.range("reverb_addr", s.reverb_addr, 0, k_spu_ram_mask);
    c.range("reverb_toggle", s.reverb_toggle, 0, 1);
    c.range("reverb_in_l", s.reverb_in_l, -k_reverb_in_limit, k_reverb_in_limit);
    c.range("reverb_in_r", s.reverb_in_r, -k_reverb_in_limit, k_reverb_in_limit);
    // A 16-bit sample times a 16-bit volume, shifted by 15.
    c.range("reverb_out_l", s.reverb_out_l, -0x8000, 0x8000);
    c.range("reverb_out_r", s.reverb_out_r, -0x8000, 0x8000);
    c.range("capture_pos", s.capture_pos, 0, 0x3FF);
    c.range("main_volume_l_counter", s.main_sweeps[0].counter, 0, 0x7FFF);
    c.range("main_volume_r_counter", s.main_sweeps[1].counter, 0, 0x7FFF);
}

// Reads a blob into s (a copy of the live state) and checks every field; the remainder of a
// full-size blob goes to *remainder.
bool parse_blob(const uint8_t* data, uint32_t size, SpuState& s, uint32_t* remainder, StateCheck& c)
{
    // The only guard for Reader's unchecked reads, so it must come before them. The four valid
    // sizes are the two forms, each with or without the remainder.
    if (!data || !spu_state_size_valid(size))
        return c.fail("size %u (want %u, %u, %u or %u)", size, k_spu_state_short_bare, k_spu_state_short,
                      k_spu_state_long_bare, k_spu_state_long);
    // Enough to tell the forms apart, as the size is already known to be one of the four.
    const bool long_form = size >= k_spu_state_long_bare;
    Reader r{data};
    for (uint16_t& reg : s.regs) reg = r.u16();
    for (uint32_t v = 0; v < k_spu_voices; ++v) {
        // Gives the following checks their place, so that a message can name the voice; it is
        // cleared again before the engine fields.
        c.at("voice", int32_t(v));
        read_voice(r, s.voices[v], s.sweeps[v], c);
    }
    c.at(nullptr, -1);
    read_engine(r, s, c);
    // s starts as a copy of the live state, so a short blob would otherwise leave the current
    // replacement voices playing. For the long form the loop below fills them again.
    for (uint32_t i = k_spu_voices; i < k_spu_voice_entries; ++i) {
        s.voices[i] = SpuVoice{};
        s.sweeps[i][0] = s.sweeps[i][1] = SpuVolumeSweep{};
    }
    std::memset(s.repl_regs, 0, sizeof s.repl_regs);
    std::memset(s.repl_mode, 0, sizeof s.repl_mode);
    if (long_form) {
        for (uint32_t i = 0; i < k_spu_voices; ++i) {
            c.at("replacement voice", int32_t(i));
            for (uint16_t& reg : s.repl_regs[i]) reg = r.u16();
            s.repl_mode[i] = r.u8();
            c.range("mode", s.repl_mode[i], 0, 3);
            read_voice(r, s.voices[k_spu_voices + i], s.sweeps[k_spu_voices + i], c);
        }
        c.at(nullptr, -1);
    }
    // Only the two larger variants end with the remainder; a bare blob starts at a frame boundary.
    // The modulo keeps a stored value below one frame.
    const bool full = size == k_spu_state_short || size == k_spu_state_long;
    *remainder = full ? r.u32() % k_spu_cycles_per_frame : 0;
    // Follows the form that was read, so saving again after a load gives the same form.
    s.replacement_in_use = long_form;
    return c.ok;
}

// The staging copy of a check or load: filled and checked completely before it replaces g_spu.
SpuState s_staged;

} // namespace

// The size to reserve before spu_save_state. It grows once spu_sample_play has set the flag, so
// ask for it anew for each save.
uint32_t spu_state_size() { return g_spu.replacement_in_use ? k_spu_state_long : k_spu_state_short; }

bool spu_state_size_valid(uint32_t size)
{
    return size == k_spu_state_short_bare || size == k_spu_state_short || size == k_spu_state_long_bare ||
           size == k_spu_state_long;
}

// Writes exactly spu_state_size() bytes, always with the remainder; the bare sizes are only
// accepted on reading.
void spu_save_state(uint8_t* out)
{
    if (!out) return;
    // Runs first so that the voices written below are current and the remainder covers only the
    // time since that run.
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
    // Zero when the clock has not started or lies ahead of now, where the unsigned difference
    // would wrap.
    const uint64_t rem = g_spu.clock_started && now >= g_spu.last_cycle ? now - g_spu.last_cycle : 0;
    w.u32(uint32_t(rem % k_spu_cycles_per_frame));
}

// A dry run of the load: it parses into s_staged and leaves g_spu alone. Both functions share that
// one copy, so they must not run at the same time.
bool spu_state_check(const uint8_t* data, uint32_t size, char* why, size_t why_size)
{
    StateCheck c(why, why_size);
    s_staged = g_spu;
    uint32_t remainder = 0;
    return parse_blob(data, size, s_staged, &remainder, c);
}

int spu_load_state(const uint8_t* data, uint32_t size)
{
    StateCheck c(nullptr, 0);
    // Starting from the live state keeps the values of fields that the blob does not carry.
    s_staged = g_spu;
    SpuState& s = s_staged;
    uint32_t rem = 0;
    if (!parse_blob(data, size, s, &rem, c)) return 0;
    const uint64_t now = timing_now();
    // Places the last mixed frame the saved remainder before now: with now 1000 and rem 300 it is
    // 700, and a save at once finds 300 again. If rem exceeds now the result is 0 instead of a
    // wrapped value.
    s.last_cycle = now - (rem < now ? rem : now);
    s.clock_started = true;
    // The staged copy took this flag from the live state, and the loaded state must start outside
    // a run.
    s.running = false;
    // The only write to the live state, made after every field has passed, so a refused blob
    // changes nothing.
    g_spu = s;
    spu_output_reset();
    return 1;
}

// Three checksums, so that a difference can be traced to the registers, the hardware voices, or
// the engine with the replacement voices and the remainder.
void spu_state_digest(uint32_t out[3])
{
    if (!out) return;
    static uint8_t blob[k_spu_state_long];
    // This runs the SPU as any save does, so taking a digest also moves the mix forward.
    spu_save_state(blob);
    const uint32_t size = spu_state_size();
    // Starting from all ones and inverting the result is the usual CRC-32 convention.
    out[0] = ~crc32_update(0xFFFFFFFFu, blob, k_voices_offset);
    out[1] = ~crc32_update(0xFFFFFFFFu, blob + k_voices_offset, k_engine_offset - k_voices_offset);
    // The length depends on the form, so the replacement voices count only while they are in use.
    out[2] = ~crc32_update(0xFFFFFFFFu, blob + k_engine_offset, size - k_engine_offset);
}
