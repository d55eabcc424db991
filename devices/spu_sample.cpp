// Replacement sample voices: a bank of 31 ADPCM samples that mod code registers, read either
// by a hardware voice at its next key-on or by one of 24 extra voices mixed beside the
// hardware voices. Every refusal leaves all state unchanged.
#include <cstdlib>
#include <cstring>

#include "devices/spu_internal.h"

namespace {

// A null data pointer marks an empty slot. A filled slot owns a malloc copy of the sample, which
// only spu_bank_clear frees.
struct BankSlot {
    uint8_t* data;
    uint32_t size;
};
BankSlot s_bank[k_spu_bank_slots + 1];  // slot 0 is never used

bool slot_filled(uint32_t slot) { return slot >= 1 && slot <= k_spu_bank_slots && s_bank[slot].data; }

} // namespace

// Returns null for an empty or out-of-range slot and then leaves *size untouched. The bank keeps
// ownership, and the pointer stays valid until spu_bank_clear.
const uint8_t* spu_bank_data(int32_t slot, uint32_t* size)
{
    if (slot < 1 || slot > int32_t(k_spu_bank_slots) || !s_bank[slot].data) return nullptr;
    *size = s_bank[slot].size;
    return s_bank[slot].data;
}

void spu_bank_clear()
{
    for (BankSlot& s : s_bank) {
        std::free(s.data);
        s = BankSlot{};
    }
}

int spu_sample_register(uint32_t slot, const void* data, uint32_t len)
{
    // ADPCM data comes in blocks of 16 bytes, so a length of 40 is refused and 48 is accepted.
    if (len == 0 || len % 16 != 0 || len > k_spu_ram_bytes || slot < 1 || slot > k_spu_bank_slots || !data)
        return 0;
    BankSlot& s = s_bank[slot];
    // A filled slot is never overwritten: the same bytes again count as success, different ones
    // are refused. Pointers handed out by spu_bank_data therefore keep their contents.
    if (s.data) return s.size == len && std::memcmp(s.data, data, len) == 0 ? 1 : 0;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(len));
    if (!copy) return 0;
    std::memcpy(copy, data, len);
    s.data = copy;
    s.size = len;
    return 1;
}

int spu_sample_assign(uint32_t voice, uint32_t slot)
{
    if (voice >= k_spu_voices || slot > k_spu_bank_slots) return 0;
    // Slot 0 stands for no sample, so it skips the filled test and simply replaces an earlier
    // pending choice.
    if (slot != 0 && !slot_filled(slot)) return 0;
    g_spu.voices[voice].pending_bank_slot = int32_t(slot);
    return 1;
}

int spu_sample_play(uint32_t r, uint32_t slot, const uint16_t params[8], uint32_t mode)
{
    if (r >= k_spu_voices || !slot_filled(slot) || mode > 3 || !params) return 0;
    spu_run();
    const uint32_t i = k_spu_voices + r;
    g_spu.replacement_in_use = true;
    g_spu.repl_mode[r] = uint8_t(mode);
    // Kept so that spu_sample_key_on can start the same note again without new parameters.
    std::memcpy(g_spu.repl_regs[r], params, 8 * sizeof(uint16_t));
    SpuVoice& v = g_spu.voices[i];
    v = SpuVoice{};
    v.bank_slot = int32_t(slot);
    v.active = 1;
    // The register counts units of 8 bytes, and clearing its low bit rounds down to a 16-byte
    // block: 0x1235 becomes 0x1234 * 8 = 0x91A0.
    v.cur_addr = uint32_t(params[SPU_VREG_START] & 0xFFFE) * 8;
    v.repeat_addr = uint32_t(params[SPU_VREG_REPEAT] & 0xFFFE) * 8;
    // One past the last of a block's 28 samples, so nothing counts as decoded yet.
    v.index = 28;
    spu_volume_restart(params[SPU_VREG_VOL_L], g_spu.sweeps[i][0]);
    spu_volume_restart(params[SPU_VREG_VOL_R], g_spu.sweeps[i][1]);
    g_spu.key_on_count++;
    spu_event_record(SPU_EVENT_KEYON, i, v.cur_addr);
    return 1;
}

void spu_sample_key_on(uint32_t mask)
{
    for (uint32_t r = 0; r < k_spu_voices; ++r) {
        if (!(mask & (1u << r))) continue;
        const int32_t slot = g_spu.voices[k_spu_voices + r].bank_slot;
        if (slot < 1 || !slot_filled(uint32_t(slot))) continue;  // never played
        uint16_t params[8];
        // spu_sample_play copies its params into repl_regs[r]; passing that array directly would
        // make memcpy's source and destination overlap.
        std::memcpy(params, g_spu.repl_regs[r], sizeof params);
        spu_sample_play(r, uint32_t(slot), params, g_spu.repl_mode[r]);
    }
}

void spu_sample_key_off(uint32_t mask)
{
    // Run before the active tests, since the run may itself end a voice, which then needs no
    // key-off.
    spu_run();
    for (uint32_t r = 0; r < k_spu_voices; ++r) {
        if (!(mask & (1u << r))) continue;
        SpuVoice& v = g_spu.voices[k_spu_voices + r];
        if (!v.active) continue;
        spu_event_record(SPU_EVENT_KEYOFF, k_spu_voices + r, v.cur_addr);
        v.env_phase = ADSR_RELEASE;
        // The level is kept, so the release falls from wherever the envelope stands, with a fresh
        // counter.
        v.env_counter = 0;
    }
}

int spu_sample_set_volume(uint32_t r, uint16_t left, uint16_t right)
{
    if (r >= k_spu_voices) return 0;
    spu_run();
    // Stored as well as applied, so that a later spu_sample_key_on uses the new volume instead of
    // the one first played.
    g_spu.repl_regs[r][SPU_VREG_VOL_L] = left;
    g_spu.repl_regs[r][SPU_VREG_VOL_R] = right;
    spu_volume_restart(left, g_spu.sweeps[k_spu_voices + r][0]);
    spu_volume_restart(right, g_spu.sweeps[k_spu_voices + r][1]);
    return 1;
}

// Bit r stands for replacement voice r, not for entry 24 + r. No spu_run here: the mask shows the
// voices as the last run left them.
uint32_t spu_sample_voices_active()
{
    uint32_t m = 0;
    for (uint32_t r = 0; r < k_spu_voices; ++r)
        if (g_spu.voices[k_spu_voices + r].active) m |= 1u << r;
    return m;
}

bool spu_replacement_in_use() { return g_spu.replacement_in_use; }
