// The SPU as the guest sees it: the register file, sound RAM with its transfer FIFO and DMA
// channel 4 words, the sound RAM interrupt (line 9), key-on and key-off, the voice event ring,
// the reset of the whole SPU and the snapshots the debug commands read.
#include <cstdlib>
#include <cstring>

#include "core/irq.h"
#include "core/probe.h"
#include "devices/spu_internal.h"
#include "platform/memory.h"
#include "devices/spu_taps.h"

// Holds the register file and the live state derived from it. Register writes are kept in regs
// even where a handler also acts on them, and some reads come from the live fields instead.
SpuState g_spu;
uint8_t g_spu_ram_bytes[k_spu_ram_bytes];

namespace {

// Registers are 16 bits wide, so a register's index is its byte offset halved. Offset 0x1E gives
// index 15, which is voice 1 (15 >> 3), field 7 (15 & 7).
constexpr uint32_t k_reg_base = 0x1F801C00;
constexpr uint32_t k_reg_end = 0x1F801E00;       // end of the register file
// The window past the register file spans 0x60 bytes. At four bytes per voice, left then right,
// that covers 24 voices.
constexpr uint32_t k_volume_window_end = 0x1F801E60;
constexpr uint32_t k_irq_line = 9;

// Voice event ring: allocated by the first event (32 MiB), never at reset.
SpuEvent* s_events;
// Remembers a failed allocation so that later events do not try it again. Only spu_events_release
// clears it.
bool s_events_failed;
// Counts events since the last clear and is not wrapped. Its low bits choose the ring slot, so the
// ring size must be a power of two.
uint64_t s_event_seq;
uint32_t s_event_write;

bool ensure_event_ring()
{
    if (s_events) return true;
    if (s_events_failed) return false;
    s_events = static_cast<SpuEvent*>(std::calloc(k_spu_event_ring_entries, sizeof(SpuEvent)));
    if (!s_events) s_events_failed = true;
    return s_events != nullptr;
}

void ram_store16(uint32_t addr, uint16_t value)
{
    g_spu_ram_bytes[addr] = uint8_t(value);
    g_spu_ram_bytes[addr + 1] = uint8_t(value >> 8);
}

// Restarts a voice from its registers, whether or not it was already playing. Its volume sweeps
// live in g_spu.sweeps, outside SpuVoice, so they carry on undisturbed.
void key_on(uint32_t v)
{
    SpuVoice& voice = g_spu.voices[v];
    const uint16_t* regs = spu_voice_regs(v);
    // Must be read before the assignment below, which wipes the whole voice, including this field.
    const int32_t pending = voice.pending_bank_slot;
    voice = SpuVoice{};
    voice.bank_slot = pending;
    voice.env_phase = ADSR_ATTACK;
    // An ADPCM block holds 28 samples, 0 to 27, so this index stands past the end of a block.
    voice.index = 28;
    voice.active = 1;
    // The register counts 8-byte units, and clearing bit 0 aligns the address to a 16-byte block:
    // 0x1003 becomes 0x1002, byte address 0x8010.
    voice.cur_addr = uint32_t(regs[SPU_VREG_START] & 0xFFFE) * 8;
    voice.repeat_addr = uint32_t(regs[SPU_VREG_REPEAT] & 0xFFFE) * 8;
    g_spu.key_on_count++;
    g_spu.endx &= ~(1u << v);
    spu_event_record(SPU_EVENT_KEYON, v, voice.cur_addr);
}

// Moves a playing voice into its release phase and leaves it active. A voice that is not active is
// skipped and leaves no event.
void key_off(uint32_t v)
{
    SpuVoice& voice = g_spu.voices[v];
    if (!voice.active) return;
    spu_event_record(SPU_EVENT_KEYOFF, v, voice.cur_addr);
    voice.env_phase = ADSR_RELEASE;
    voice.env_counter = 0;
}

// Applies the action to the voice of each set bit, lowest first. With first = 16, bit 2 means
// voice 18; bits that would pass the last voice are ignored.
void key_bits(uint32_t value, uint32_t first, void (*action)(uint32_t))
{
    for (uint32_t i = 0; i < 16 && first + i < k_spu_voices; ++i)
        if (value & (1u << i)) action(first + i);
}

void fire_irq(uint32_t byte_addr)
{
    g_spu.irq_flag = 1;
    irq_raise(k_irq_line, byte_addr);
    spu_event_record(SPU_EVENT_IRQ, 0xFF, byte_addr);
}

// Built afresh on each read. With control 0x21 the low six bits give 0x21 and bit 5 adds 0x80,
// making 0xA1; a pending interrupt makes it 0xE1.
uint16_t status_value()
{
    const uint16_t ctrl = g_spu.regs[SPU_REG_CTRL];
    uint16_t s = ctrl & 0x3F;
    if (g_spu.irq_flag) s |= 0x40;
    if (ctrl & 0x20) s |= 0x80;
    if (g_spu.capture_pos & 0x200) s |= 0x800;
    return s;
}

uint32_t active_mask()
{
    uint32_t m = 0;
    for (uint32_t v = 0; v < k_spu_voices; ++v)
        if (g_spu.voices[v].active) m |= 1u << v;
    return m;
}

} // namespace

// ---- Voice event ring ----

void spu_event_record(uint8_t kind, uint32_t voice, uint32_t addr)
{
    // Without a ring the event is still counted, so spu_event_count can grow while spu_events_read
    // returns nothing.
    if (!ensure_event_ring()) {
        s_event_seq++;
        return;
    }
    // Once the ring is full, the new event replaces the oldest one.
    SpuEvent& e = s_events[s_event_seq & (k_spu_event_ring_entries - 1)];
    e = SpuEvent{};
    e.seq = s_event_seq;
    e.frame = uint32_t(probe_frame_index());
    e.kind = kind;
    e.voice = uint8_t(voice);
    e.addr = addr;
    // The registers are copied now, because the guest may rewrite them before anyone reads the
    // event.
    if (voice < k_spu_voice_entries) {
        const uint16_t* regs = spu_voice_regs(voice);
        e.pitch = regs[SPU_VREG_PITCH];
        e.adsr_lo = regs[SPU_VREG_ADSR1];
        e.adsr_hi = regs[SPU_VREG_ADSR2];
        e.vol_l = regs[SPU_VREG_VOL_L];
        e.vol_r = regs[SPU_VREG_VOL_R];
    }
    s_event_write = uint32_t((s_event_seq + 1) & (k_spu_event_ring_entries - 1));
    s_event_seq++;
}

const char* spu_event_kind_name(uint32_t kind)
{
    static const char* const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind < 6 ? names[kind] : "?";
}

uint64_t spu_event_count() { return s_event_seq; }

// Copies the newest n events, oldest of them first, and returns how many were copied. With 10
// recorded and n = 4, out receives sequence numbers 6 to 9.
uint32_t spu_events_read(SpuEvent* out, uint32_t n)
{
    if (!out || n == 0 || !s_events) return 0;
    uint64_t count = n;
    if (count > s_event_seq) count = s_event_seq;
    if (count > k_spu_event_ring_entries) count = k_spu_event_ring_entries;
    const uint64_t first = s_event_seq - count;
    for (uint64_t i = 0; i < count; ++i)
        out[i] = s_events[(first + i) & (k_spu_event_ring_entries - 1)];
    return uint32_t(count);
}

// Empties the ring but keeps its memory; spu_events_release is the one that frees it and allows a
// new allocation attempt.
void spu_events_clear()
{
    s_event_seq = 0;
    s_event_write = 0;
    if (s_events) std::memset(s_events, 0, size_t(k_spu_event_ring_entries) * sizeof(SpuEvent));
}

bool spu_events_allocated() { return s_events != nullptr; }

void spu_events_release()
{
    std::free(s_events);
    s_events = nullptr;
    s_events_failed = false;
    s_event_seq = 0;
    s_event_write = 0;
}

// ---- Sound RAM ----

uint8_t* spu_ram() { return g_spu_ram_bytes; }
uint32_t spu_ram_size() { return k_spu_ram_bytes; }

uint32_t spu_ram_read(uint32_t addr, void* dst, uint32_t len)
{
    if (addr > k_spu_ram_mask || !dst) return 0;
    // Cuts the read at the end of sound RAM. Comparing len with the space left, instead of adding
    // it to addr, avoids overflow for huge lengths.
    const uint32_t n = len < k_spu_ram_bytes - addr ? len : k_spu_ram_bytes - addr;
    std::memcpy(dst, g_spu_ram_bytes + addr, n);
    return n;
}

// Tests an access against the interrupt address in 8-byte units. Four bytes at 0x1006 end at
// 0x1009, so they touch units 0x200 and 0x201, and either can match.
void spu_irq_check(uint32_t address, uint32_t length)
{
    if (!(g_spu.regs[SPU_REG_CTRL] & 0x40) || length == 0) return;
    address &= k_spu_ram_mask;
    const uint16_t target = g_spu.regs[SPU_REG_IRQ_ADDR];
    const uint32_t last = (address + length - 1) >> 3;
    for (uint32_t u = address >> 3; u <= last; ++u) {
        // The cast turns unit 0x10000 into 0, so a range that runs past the end of sound RAM is
        // also tested against its start.
        if (uint16_t(u) == target) {
            if (!g_spu.irq_flag) fire_irq(u * 8);
            return;
        }
    }
}

uint32_t spu_transfer_address() { return g_spu.transfer_addr; }

void spu_dma_write_word(uint32_t word)
{
    // Must come before the transfer, or this run would already see the new word and the advanced
    // address.
    spu_run();
    const uint32_t a = g_spu.transfer_addr;
    spu_irq_check(a, 4);
    // A word that would cross the end of sound RAM is not stored, yet the address still advances
    // and wraps: 0x7FFFE goes on to 2.
    if (a + 3 <= k_spu_ram_mask) {
        g_spu_ram_bytes[a] = uint8_t(word);
        g_spu_ram_bytes[a + 1] = uint8_t(word >> 8);
        g_spu_ram_bytes[a + 2] = uint8_t(word >> 16);
        g_spu_ram_bytes[a + 3] = uint8_t(word >> 24);
    }
    g_spu.transfer_addr = (a + 4) & k_spu_ram_mask;
}

uint32_t spu_dma_read_word()
{
    spu_run();
    const uint32_t a = g_spu.transfer_addr;
    spu_irq_check(a, 4);
    uint32_t word = 0;
    if (a + 3 <= k_spu_ram_mask)
        word = uint32_t(g_spu_ram_bytes[a]) | uint32_t(g_spu_ram_bytes[a + 1]) << 8 |
               uint32_t(g_spu_ram_bytes[a + 2]) << 16 | uint32_t(g_spu_ram_bytes[a + 3]) << 24;
    g_spu.transfer_addr = (a + 4) & k_spu_ram_mask;
    return word;
}

// ---- Registers ----

uint16_t spu_control_register() { return g_spu.regs[SPU_REG_CTRL]; }

void spu_write_register(uint32_t addr, uint32_t value32)
{
    if (addr < k_reg_base || addr >= k_reg_end) return;
    spu_run();
    const uint16_t value = uint16_t(value32);
    audio_event_record(AUDIO_EVENT_REG, addr, value);
    const uint32_t r = (addr - k_reg_base) >> 1;
    // Stored before the handlers run, because they read the file back: spu_irq_check must see the
    // new control value and interrupt address.
    g_spu.regs[r] = value;

    if (r < k_spu_voices * 8) {
        const uint32_t v = r >> 3, field = r & 7;
        if (field == SPU_VREG_VOL_L || field == SPU_VREG_VOL_R)
            spu_volume_restart(value, g_spu.sweeps[v][field]);
        else if (field == SPU_VREG_REPEAT)
            g_spu.voices[v].repeat_addr = (uint32_t(value) * 8) & 0x7FFF0;
        // The other voice fields are only stored here. The start address, for one, takes effect at
        // the next key-on.
        return;
    }
    switch (r) {
    case SPU_REG_MAIN_VOL_L:
    case SPU_REG_MAIN_VOL_R: spu_volume_restart(value, g_spu.main_sweeps[r - SPU_REG_MAIN_VOL_L]); break;
    case SPU_REG_KON_LO:
        // The shadow joins both halves for the snapshots. Keying follows the bits of this write
        // alone, so writing a 1 again restarts the voice.
        g_spu.kon_shadow = (g_spu.kon_shadow & 0xFFFF0000u) | value;
        key_bits(value, 0, key_on);
        break;
    case SPU_REG_KON_HI:
        g_spu.kon_shadow = (g_spu.kon_shadow & 0xFFFFu) | uint32_t(value) << 16;
        key_bits(value, 16, key_on);
        break;
    case SPU_REG_KOFF_LO:
        g_spu.koff_shadow = (g_spu.koff_shadow & 0xFFFF0000u) | value;
        key_bits(value, 0, key_off);
        break;
    case SPU_REG_KOFF_HI:
        g_spu.koff_shadow = (g_spu.koff_shadow & 0xFFFFu) | uint32_t(value) << 16;
        key_bits(value, 16, key_off);
        break;
    // Also sends the reverb's current address back to the start of its new work area.
    case SPU_REG_MBASE: g_spu.reverb_addr = uint32_t(value) * 8; break;
    // A new interrupt address can match where the transfer address already stands, so it is tested
    // at once.
    case SPU_REG_IRQ_ADDR: spu_irq_check(g_spu.transfer_addr, 2); break;
    case SPU_REG_TRANSFER_ADDR:
        g_spu.transfer_addr = uint32_t(value) * 8;
        if ((g_spu.regs[SPU_REG_CTRL] & 0x40) && value == g_spu.regs[SPU_REG_IRQ_ADDR] && !g_spu.irq_flag)
            fire_irq(uint32_t(value) * 8);
        break;
    // Nothing is queued: each halfword goes straight to sound RAM and moves the address on by two.
    case SPU_REG_FIFO: {
        const uint32_t a = g_spu.transfer_addr;
        spu_irq_check(a, 2);
        if (a + 1 < k_spu_ram_bytes) ram_store16(a, value);
        g_spu.transfer_addr = (a + 2) & k_spu_ram_mask;
        break;
    }
    case SPU_REG_CTRL:
        // Clearing bit 6 acknowledges the interrupt. Writing it as 1 leaves a pending flag set, so
        // the guest has to write 0 and then 1 to get another.
        if (!(value & 0x40)) g_spu.irq_flag = 0;
        else spu_irq_check(g_spu.transfer_addr, 2);
        break;
    default: break;
    }
}

uint16_t spu_read_register(uint32_t addr)
{
    if (addr >= k_reg_end && addr < k_volume_window_end) {
        spu_run();
        // Offset 6 in the window gives voice 1, side 1, the right volume.
        const uint32_t v = (addr - k_reg_end) / 4, side = (addr >> 1) & 1;
        return uint16_t(spu_volume_value(g_spu.regs[v * 8 + side], g_spu.sweeps[v][side]));
    }
    if (addr < k_reg_base || addr >= k_reg_end) return 0;
    spu_run();
    const uint32_t r = (addr - k_reg_base) >> 1;
    if (r < k_spu_voices * 8) {
        const uint32_t v = r >> 3, field = r & 7;
        // Bit 15 selects sweep mode, where the register reads as the moving level and not as the
        // value written.
        if ((field == SPU_VREG_VOL_L || field == SPU_VREG_VOL_R) && (g_spu.regs[r] & 0x8000))
            return uint16_t(g_spu.sweeps[v][field].level);
        if (field == SPU_VREG_LEVEL) return uint16_t(g_spu.voices[v].env_level);
        return g_spu.regs[r];
    }
    switch (r) {
    case SPU_REG_MAIN_VOL_L:
    case SPU_REG_MAIN_VOL_R:
        if (g_spu.regs[r] & 0x8000) return uint16_t(g_spu.main_sweeps[r - SPU_REG_MAIN_VOL_L].level);
        return g_spu.regs[r];
    case SPU_REG_CUR_MAIN_L:
    case SPU_REG_CUR_MAIN_R: {
        const uint32_t side = r - SPU_REG_CUR_MAIN_L;
        return uint16_t(spu_volume_value(g_spu.regs[SPU_REG_MAIN_VOL_L + side], g_spu.main_sweeps[side]));
    }
    case SPU_REG_STATUS: return status_value();
    // Comes from the live end flags, so guest writes to this register are never read back. Key-on
    // clears a voice's bit.
    case SPU_REG_ENDX_LO: return uint16_t(g_spu.endx & 0xFFFF);
    case SPU_REG_ENDX_HI: return uint16_t((g_spu.endx >> 16) & 0xFF);
    default: return g_spu.regs[r];
    }
}

// ---- Reset ----

void spu_reset()
{
    spu_bank_clear();
    // Zero through fresh pages: sound RAM that nothing writes stays out of memory.
    platform_zero_memory(g_spu_ram_bytes, sizeof g_spu_ram_bytes);
    g_spu = SpuState{};
    // The ring lives outside g_spu, so it needs its own clear; sequence numbers start again at 0.
    spu_events_clear();
    spu_mix_reset();
    spu_cd_audio_reset();
    spu_shadow_reset();
    spu_output_clear();
}

// ---- Snapshots ----

void spu_get_status(SpuStatusSnapshot* out)
{
    // The snapshot functions do not call spu_run, so they show the SPU as of its last run.
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->ctrl = g_spu.regs[SPU_REG_CTRL];
    out->active_mask = active_mask();
    out->main_l = int16_t(spu_volume_value(g_spu.regs[SPU_REG_MAIN_VOL_L], g_spu.main_sweeps[0]) / 2);
    out->main_r = int16_t(spu_volume_value(g_spu.regs[SPU_REG_MAIN_VOL_R], g_spu.main_sweeps[1]) / 2);
    out->cd_l = int16_t(g_spu.regs[SPU_REG_CD_VOL_L]);
    out->cd_r = int16_t(g_spu.regs[SPU_REG_CD_VOL_R]);
    out->key_on_count = g_spu.key_on_count;
    out->render_frames = g_spu.frames_total;
    out->nonzero_frames = g_spu.nonzero_frames;
    out->last_peak = g_spu.last_peak;
    out->peak = g_spu.max_peak;
    out->cd_frames = spu_cd_audio_frames();
    out->cd_push_frames = spu_cd_audio_pushed();
    out->cd_overflow_frames = spu_cd_audio_overflow();
    out->cd_underflow_frames = spu_cd_audio_underflow();
}

void spu_get_voices(SpuRegsSnapshot* out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    const uint16_t* r = g_spu.regs;
    out->ctrl = r[SPU_REG_CTRL];
    out->main_l = r[SPU_REG_MAIN_VOL_L];
    out->main_r = r[SPU_REG_MAIN_VOL_R];
    // Keeps 24 voice bits; the shadows also hold whatever the guest wrote above them.
    out->kon = g_spu.kon_shadow & 0xFFFFFF;
    out->koff = g_spu.koff_shadow & 0xFFFFFF;
    out->pmon = r[SPU_REG_PMON_LO] | uint32_t(r[SPU_REG_PMON_HI]) << 16;
    out->non = r[SPU_REG_NON_LO] | uint32_t(r[SPU_REG_NON_HI]) << 16;
    out->eon = r[SPU_REG_EON_LO] | uint32_t(r[SPU_REG_EON_HI]) << 16;
    out->endx = g_spu.endx;
    out->active_mask = active_mask();
    out->irq_flag = g_spu.irq_flag;
    out->reverb_on = (r[SPU_REG_CTRL] >> 7) & 1;
    out->reverb_mbase = uint32_t(r[SPU_REG_MBASE]) * 8;
    out->irq_addr = uint32_t(r[SPU_REG_IRQ_ADDR]) * 8;
    out->reverb_cur = g_spu.reverb_addr;
    out->capture_pos = g_spu.capture_pos;
    out->noise_lfsr = g_spu.noise_level;
    for (uint32_t v = 0; v < k_spu_voices; ++v) {
        if (r[v * 8 + SPU_VREG_VOL_L] & 0x8000) out->sweep_l_mask |= 1u << v;
        if (r[v * 8 + SPU_VREG_VOL_R] & 0x8000) out->sweep_r_mask |= 1u << v;
    }
    // Bit 0 is the left sweep and bit 1 the right: 0x8000 >> 14 is 2.
    out->sweep_main = ((r[SPU_REG_MAIN_VOL_L] >> 15) & 1) | ((r[SPU_REG_MAIN_VOL_R] >> 14) & 2);
}

void spu_get_voice(uint32_t v, SpuVoiceSnapshot* out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    // An invalid voice number leaves the caller with an all-zero snapshot.
    if (v >= k_spu_voices) return;
    const SpuVoice& voice = g_spu.voices[v];
    const uint16_t* r = spu_voice_regs(v);
    out->active = voice.active;
    out->vol_l = r[SPU_VREG_VOL_L];
    out->vol_r = r[SPU_VREG_VOL_R];
    out->pitch = r[SPU_VREG_PITCH];
    out->start = r[SPU_VREG_START];
    out->adsr_lo = r[SPU_VREG_ADSR1];
    out->adsr_hi = r[SPU_VREG_ADSR2];
    // This is the register as last written, in 8-byte units, while repeat_addr below is the byte
    // address the voice holds.
    out->loop = r[SPU_VREG_REPEAT];
    out->cur_addr = voice.cur_addr;
    out->repeat_addr = voice.repeat_addr;
    out->flags = voice.block_flags;
    out->sample_idx = uint8_t(voice.index);
    out->phase = uint16_t(voice.pitch_counter);
    out->env = uint16_t(voice.env_level);
    out->env_phase = voice.env_phase;
    out->vol_cur_l = spu_volume_value(r[SPU_VREG_VOL_L], g_spu.sweeps[v][0]);
    out->vol_cur_r = spu_volume_value(r[SPU_VREG_VOL_R], g_spu.sweeps[v][1]);
}
