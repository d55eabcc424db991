// The sound processor (SPU): 24 hardware voices, reverb, 512 KiB sound RAM, the CD-audio
// input ring, replacement voices for mod code, the float shadow mix, and the output ring that
// host audio drains. Everything runs on the emulation thread; the SPU is caught up lazily
// (spu_run) by every register access, DMA word, CD-audio push, save and host pump, producing
// one stereo frame per 768 guest cycles.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Registers, sound RAM and DMA ----

// addr 0x1F801C00..0x1F801FFF; 16-bit register value. 0x1F801E00..0x1F801E5F reads the
// current voice volumes; other addresses outside the register file read 0.
uint16_t spu_read_register(uint32_t addr);
// 16-bit guest write; addresses outside 0x1F801C00..0x1F801DFF are ignored.
void spu_write_register(uint32_t addr, uint32_t value);
// SPUCNT as stored; bit 6 gates the sample tick. Does not catch the SPU up.
uint16_t spu_control_register();
// DMA channel 4 words at the transfer address (which then advances by 4, wrapping).
void spu_dma_write_word(uint32_t word);
uint32_t spu_dma_read_word();
// The transfer address of the next FIFO or DMA access (a byte address).
uint32_t spu_transfer_address();

// Resets the whole SPU: bank slots, sound RAM, registers, voices, rings, CD-audio ring,
// shadow; the clock restarts at the next spu_run.
void spu_reset();

uint8_t* spu_ram();
uint32_t spu_ram_size();  // 0x80000
// Copies min(len, 0x80000 - addr) bytes; 0 when addr > 0x7FFFF or dst is null.
uint32_t spu_ram_read(uint32_t addr, void* dst, uint32_t len);

// The interrupt test of every sound RAM access: with SPUCNT bit 6 set, the first 8-byte unit
// of [address, address + length) equal to the IRQ address register raises line 9 once until
// the guest clears bit 6.
void spu_irq_check(uint32_t address, uint32_t length);

// ---- Voice event ring (allocated on the first event, 2^20 entries) ----

enum SpuEventKind : uint8_t {
    SPU_EVENT_KEYON = 1,
    SPU_EVENT_KEYOFF = 2,
    SPU_EVENT_END_STOP = 3,
    SPU_EVENT_END_LOOP = 4,
    SPU_EVENT_IRQ = 5,
};

struct SpuEvent {
    uint64_t seq;
    uint32_t frame;      // probe_frame_index when recorded
    uint8_t kind;        // SpuEventKind
    uint8_t voice;       // 0..47; 0xFF for an interrupt
    uint16_t pitch;
    uint32_t addr;
    uint16_t adsr_lo, adsr_hi;
    uint16_t vol_l, vol_r;
    uint32_t reserved;
};
static_assert(sizeof(SpuEvent) == 32, "SpuEvent is a 32-byte record");

constexpr uint32_t k_spu_event_ring_entries = 1u << 20;

// The debug name of an event kind ("KEYON" ...), "?" for others.
const char* spu_event_kind_name(uint32_t kind);
uint64_t spu_event_count();
// The newest min(n, recorded, 2^20) events, oldest first; 0 for null out or n = 0.
uint32_t spu_events_read(SpuEvent* out, uint32_t n);
void spu_events_clear();
// True once the ring's storage exists (it is allocated by the first event).
bool spu_events_allocated();
// Frees the ring's storage and forgets its events (shutdown); the next event allocates again.
void spu_events_release();

// ---- Snapshots for the debug commands (each zeroes its record first; null does nothing) ----

struct SpuStatusSnapshot {
    uint16_t ctrl;
    uint32_t active_mask;
    int16_t main_l, main_r;
    int16_t cd_l, cd_r;
    uint32_t key_on_count;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    int32_t last_peak;
    int32_t peak;
    uint32_t cd_frames;
    uint64_t cd_push_frames;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
};

struct SpuRegsSnapshot {
    uint16_t ctrl;
    uint16_t main_l, main_r;
    uint32_t kon, koff;
    uint32_t pmon, non, eon;
    uint32_t endx;
    uint32_t active_mask;
    uint8_t irq_flag;
    uint8_t reverb_on;
    uint32_t reverb_mbase;
    uint32_t irq_addr;
    uint32_t reverb_cur;
    uint32_t capture_pos;
    uint16_t noise_lfsr;
    uint16_t pad0;
    uint32_t sweep_l_mask, sweep_r_mask;
    uint32_t sweep_main;
};

struct SpuVoiceSnapshot {
    int32_t active;
    uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, loop;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    uint8_t flags;
    uint8_t sample_idx;
    uint16_t phase;
    uint16_t env;
    uint8_t env_phase;
    int16_t vol_cur_l, vol_cur_r;
};

void spu_get_status(SpuStatusSnapshot* out);
void spu_get_voices(SpuRegsSnapshot* out);
void spu_get_voice(uint32_t v, SpuVoiceSnapshot* out);

// ---- Sample engine and output ring ----

// Catches the SPU up to timing_now: one stereo frame per 768 cycles, in passes of at most
// 2048 frames. A nested call returns at once; a clock that moved back restarts the cadence.
void spu_run();
// The function spu_run asks once per call before producing frames: non-zero holds the
// frames back from the output ring (they are still produced). Null: always append.
void spu_set_sample_callback(int (*fn)());

constexpr uint32_t k_spu_output_frames = 16384;
void spu_output_reset();
uint32_t spu_output_available();
// Copies min(n, available) stereo frames (interleaved L, R) and consumes them.
uint32_t spu_output_pull(int16_t* dst, uint32_t n);
void spu_output_skip(uint32_t n);
uint64_t spu_output_drops();

// ---- CD-audio input ring (352800 frames, 8 s) ----

constexpr uint32_t k_spu_cd_ring_frames = 352800;
// Appends n interleaved stereo frames; the oldest frames give way when full.
void spu_cd_audio_push(const int16_t* frames, int32_t n);
void spu_cd_audio_reset();
uint32_t spu_cd_audio_frames();
uint64_t spu_cd_audio_pushed();
uint64_t spu_cd_audio_overflow();
uint64_t spu_cd_audio_underflow();
// The ring's save-state chunk: u32 count, then the frames oldest first.
uint32_t spu_cd_audio_state_size();
void spu_cd_audio_save(uint8_t* out);
// 1 on success; 0 (nothing changed) for a malformed chunk.
int spu_cd_audio_load(const uint8_t* data, uint32_t size);

// ---- Save-state chunk ----

constexpr uint32_t k_spu_state_short_bare = 3312;
constexpr uint32_t k_spu_state_short = 3316;
constexpr uint32_t k_spu_state_long_bare = 6456;
constexpr uint32_t k_spu_state_long = 6460;

// 6460 while replacement voices are in use, else 3316.
uint32_t spu_state_size();
bool spu_state_size_valid(uint32_t size);
// Catches the SPU up, then writes spu_state_size() bytes (null: nothing).
void spu_save_state(uint8_t* out);
// Whether a blob may be loaded: one of the four sizes and every field in the range the mixer
// keeps it in (addresses in sound RAM, bank slots 0..31, block positions, envelope and sweep
// levels, counters and phases, the noise timer, the reverb's input and output, replacement
// modes). Changes nothing; a refusal names the field in why (when given).
bool spu_state_check(const uint8_t* data, uint32_t size, char* why = nullptr, size_t why_size = 0);
// 1 on success; a blob that fails spu_state_check changes nothing and gives 0.
int spu_load_state(const uint8_t* data, uint32_t size);
// CRC-32 of the register file, the 24 hardware voices and the rest of a fresh blob.
void spu_state_digest(uint32_t out[3]);

// ---- Replacement sample voices (mod code) ----

int spu_sample_register(uint32_t slot, const void* data, uint32_t len);
int spu_sample_assign(uint32_t voice, uint32_t slot);
// params: volume L, volume R, pitch, start, ADSR1, ADSR2, current level, repeat address.
int spu_sample_play(uint32_t r, uint32_t slot, const uint16_t params[8], uint32_t mode);
// Keys on again every replacement voice of the mask that has played a sample (its last sample,
// registers and mode), as spu_sample_play would start it.
void spu_sample_key_on(uint32_t mask);
void spu_sample_key_off(uint32_t mask);
int spu_sample_set_volume(uint32_t r, uint16_t left, uint16_t right);
uint32_t spu_sample_voices_active();
bool spu_replacement_in_use();

// ---- Float shadow mix ----

struct ShadowStatus {
    uint32_t ran;
    uint32_t active;
    uint64_t degrade_count;
    float correlation;
    float level_ratio;
    float gain;
    char reason[160];
};

void spu_shadow_set_default(bool on);
bool spu_shadow_enabled();
void spu_shadow_reset();
// Called with every pass of canonical output (interleaved stereo); may replace the frames.
void spu_shadow(int16_t* frames, int32_t n);
void spu_shadow_status(ShadowStatus* out);
