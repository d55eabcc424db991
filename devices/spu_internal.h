// State shared by the SPU's files (registers, mixer, reverb, save state, replacement voices,
// shadow). Only devices/spu*.cpp include this header.
#pragma once

#include <cstdint>

#include "devices/spu.h"

constexpr uint32_t k_spu_ram_bytes = 0x80000;
constexpr uint32_t k_spu_ram_mask = 0x7FFFF;
constexpr uint32_t k_spu_voices = 24;        // hardware voices
constexpr uint32_t k_spu_voice_entries = 48; // plus the replacement voices
constexpr uint32_t k_spu_bank_slots = 31;    // sample bank slots 1..31
constexpr uint32_t k_spu_pass_frames = 2048; // largest pass of spu_run
constexpr uint32_t k_spu_cycles_per_frame = 768;

// Register file indexes (address - 0x1F801C00) / 2.
enum SpuReg : uint32_t {
    SPU_REG_MAIN_VOL_L = 0x180 / 2,
    SPU_REG_MAIN_VOL_R = 0x182 / 2,
    SPU_REG_REVERB_VOL_L = 0x184 / 2,
    SPU_REG_REVERB_VOL_R = 0x186 / 2,
    SPU_REG_KON_LO = 0x188 / 2,
    SPU_REG_KON_HI = 0x18A / 2,
    SPU_REG_KOFF_LO = 0x18C / 2,
    SPU_REG_KOFF_HI = 0x18E / 2,
    SPU_REG_PMON_LO = 0x190 / 2,
    SPU_REG_PMON_HI = 0x192 / 2,
    SPU_REG_NON_LO = 0x194 / 2,
    SPU_REG_NON_HI = 0x196 / 2,
    SPU_REG_EON_LO = 0x198 / 2,
    SPU_REG_EON_HI = 0x19A / 2,
    SPU_REG_ENDX_LO = 0x19C / 2,
    SPU_REG_ENDX_HI = 0x19E / 2,
    SPU_REG_MBASE = 0x1A2 / 2,
    SPU_REG_IRQ_ADDR = 0x1A4 / 2,
    SPU_REG_TRANSFER_ADDR = 0x1A6 / 2,
    SPU_REG_FIFO = 0x1A8 / 2,
    SPU_REG_CTRL = 0x1AA / 2,
    SPU_REG_TRANSFER_CTRL = 0x1AC / 2,
    SPU_REG_STATUS = 0x1AE / 2,
    SPU_REG_CD_VOL_L = 0x1B0 / 2,
    SPU_REG_CD_VOL_R = 0x1B2 / 2,
    SPU_REG_CUR_MAIN_L = 0x1B8 / 2,
    SPU_REG_CUR_MAIN_R = 0x1BA / 2,
    SPU_REG_REVERB_FIRST = 0x1C0 / 2,
};

// Offsets inside a voice's block of eight registers.
enum SpuVoiceReg : uint32_t {
    SPU_VREG_VOL_L = 0,
    SPU_VREG_VOL_R = 1,
    SPU_VREG_PITCH = 2,
    SPU_VREG_START = 3,
    SPU_VREG_ADSR1 = 4,
    SPU_VREG_ADSR2 = 5,
    SPU_VREG_LEVEL = 6,
    SPU_VREG_REPEAT = 7,
};

enum AdsrPhase : uint8_t { ADSR_ATTACK = 0, ADSR_DECAY = 1, ADSR_SUSTAIN = 2, ADSR_RELEASE = 3 };

struct SpuVoice {
    int32_t active;
    uint32_t cur_addr;           // next block to decode (sound RAM or bank offset)
    uint32_t repeat_addr;        // jump target at a loop-end block
    int32_t bank_slot;           // 1..31: reads the bank sample; 0: sound RAM
    int32_t pending_bank_slot;   // taken over by the next key-on
    // The interpolator's window: decoded[0..2] are samples 25..27 of the previous block (the
    // history), decoded[3..30] the 28 samples of the current block.
    int16_t decoded[31];
    int32_t index;               // position in the block, 0..28 (28: fetch before the next sample)
    uint32_t pitch_counter;      // 12 fraction bits
    int16_t s1, s2;              // ADPCM filter history
    uint8_t block_flags;         // bit 0 loop end, bit 1 repeat, bit 2 loop start
    int16_t env_level;           // 0..0x7FFF
    int32_t env_counter;
    uint8_t env_phase;           // AdsrPhase
};

struct SpuVolumeSweep {
    int16_t level;
    int32_t counter;
};

struct SpuState {
    uint16_t regs[256];
    SpuVoice voices[k_spu_voice_entries];
    SpuVolumeSweep sweeps[k_spu_voice_entries][2];
    SpuVolumeSweep main_sweeps[2];
    uint16_t repl_regs[k_spu_voices][8];  // replacement voices' registers
    uint8_t repl_mode[k_spu_voices];       // bit 0 noise, bit 1 reverb
    bool replacement_in_use;

    uint32_t transfer_addr;
    uint32_t key_on_count;
    uint32_t endx;
    uint32_t kon_shadow, koff_shadow;
    uint8_t irq_flag;

    uint16_t noise_level;
    int32_t noise_timer;
    uint32_t capture_pos;

    uint32_t reverb_addr;
    uint8_t reverb_toggle;
    int32_t reverb_in_l, reverb_in_r;
    int32_t reverb_out_l, reverb_out_r;

    uint64_t last_cycle;
    bool clock_started;
    bool running;

    uint64_t frames_total;
    uint64_t nonzero_frames;
    int32_t last_peak;
    int32_t max_peak;
};

extern SpuState g_spu;
extern uint8_t g_spu_ram_bytes[k_spu_ram_bytes];

// The eight registers of voice entry i (hardware 0..23, replacement 24..47).
inline uint16_t* spu_voice_regs(uint32_t i)
{
    return i < k_spu_voices ? &g_spu.regs[i * 8] : g_spu.repl_regs[i - k_spu_voices];
}

inline int16_t spu_clamp16(int32_t v)
{
    return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// A volume register's current value: the sweep level in sweep mode, else register x 2.
inline int16_t spu_volume_value(uint16_t reg, const SpuVolumeSweep& sweep)
{
    return (reg & 0x8000) ? sweep.level : int16_t(uint16_t(reg << 1));
}

// What a write to a volume register does to its sweep.
inline void spu_volume_restart(uint16_t value, SpuVolumeSweep& sweep)
{
    if (!(value & 0x8000)) sweep.level = int16_t(uint16_t(value << 1));
    sweep.counter = 0;
}

// The IRQ address test of a sound RAM access, with the common case (interrupt disabled) inline.
inline void spu_irq_touch(uint32_t address, uint32_t length)
{
    if (g_spu.regs[SPU_REG_CTRL] & 0x40) spu_irq_check(address, length);
}

// Voice event ring (spu_regs.cpp).
void spu_event_record(uint8_t kind, uint32_t voice, uint32_t addr);

// Mixer pieces (spu_mix.cpp).
void spu_mix_reset();
// Tests: run every pass frame by frame (all voices per frame) instead of voice by voice.
void spu_mix_force_frame_order(bool on);
void spu_output_clear();
// Decodes one 16-byte ADPCM block into v->decoded[3..] with the filter history in v.
void spu_adpcm_decode(SpuVoice* v, const uint8_t block[16]);
// One rate-rule tick (envelopes and sweeps): true when the counter stepped, with *level moved
// by the step (not clamped); false leaves *level as it was.
bool spu_rate_tick(uint32_t rate, bool decreasing, bool exponential, int32_t* level,
                   uint32_t top, int32_t* counter);
void spu_envelope_step(SpuVoice* v, const uint16_t* regs);
void spu_sweep_step(uint16_t reg, SpuVolumeSweep* sweep);
// n steps of spu_sweep_step at once (stretches over which the level holds cost one step).
void spu_sweep_advance(uint16_t reg, SpuVolumeSweep* sweep, uint32_t n);
void spu_noise_step(uint16_t ctrl);
extern const int16_t k_spu_gauss[512];
extern const int16_t k_spu_adpcm_filters[5][2];

// CD-audio ring pop (spu_cd_ring.cpp): one frame, silence when empty; counts an underflow
// when asked and the ring was ever fed.
void spu_cd_audio_pop(int16_t* l, int16_t* r, bool count_underflow);
// The ring's frame storage and its size in bytes (for the residency test).
const void* spu_cd_audio_storage(size_t* bytes);

// Reverb (spu_reverb.cpp).
void spu_reverb(int32_t in_l, int32_t in_r, bool writes_enabled);

// Replacement voices' bank (spu_sample.cpp).
const uint8_t* spu_bank_data(int32_t slot, uint32_t* size);
void spu_bank_clear();

// Shadow capture (spu_shadow.cpp), filled by the mixer.
struct ShadowVoiceEntry {
    int16_t x[4];
    float t;
    uint16_t level;
    int16_t vol_l, vol_r;
    uint8_t valid;
};
struct ShadowFrame {
    ShadowVoiceEntry voices[k_spu_voice_entries];
    int16_t main_l, main_r;
    int32_t enabled;
};
// The capture records of this pass, or null when the shadow check is off (allocated when it
// is first on).
ShadowFrame* spu_shadow_begin_pass();
void spu_shadow_set_captured(uint32_t count);
uint32_t spu_shadow_captured();
