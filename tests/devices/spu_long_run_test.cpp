// A long mixed run with every feature of the sample engine at once, guarded by a checksum of
// its output, of sound RAM (capture buffers and reverb work area) and of the saved state: the
// mixer may be rearranged for speed, never changed in what it produces.
#include <algorithm>
#include <numeric>

#include "platform/checksum.h"
#include "spu_fixture.h"
#include "spu_reverb_preset.h"

namespace {

class SpuLongRun : public SpuTest {};

// Sound RAM: eight looping samples of pseudo-random blocks with every filter and most shifts,
// two one-shot samples (the last block ends without repeat), and blocks with out-of-range
// filter and shift bytes.
void fill_samples()
{
    uint8_t* ram = spu_ram();
    uint32_t seed = 0x2468ACE1;
    for (uint32_t s = 0; s < 10; ++s) {
        const uint32_t blocks = 8 + s * 5;
        for (uint32_t b = 0; b < blocks; ++b) {
            uint8_t* blk = ram + 0x2000 + s * 0x800 + b * 16;
            blk[0] = uint8_t(((b + s) % 5) << 4 | ((b * 3 + s) % 13));
            if (s == 9 && b == 2) blk[0] = 0x7F; // filter and shift past their ranges
            const bool one_shot = s >= 8;
            blk[1] = b == 0 ? 0x04 : (b + 1 == blocks ? (one_shot ? 0x01 : 0x03) : 0x00);
            if (s == 3 && b == 4) blk[1] = 0x04; // a second loop start inside the sample
            for (int i = 2; i < 16; ++i) {
                seed = seed * 1103515245u + 12345u;
                blk[i] = uint8_t(seed >> 16);
            }
        }
    }
}

struct VoiceSetup {
    uint16_t vol_l, vol_r, pitch;
    uint16_t adsr1, adsr2;
};

// Envelopes of every kind (exponential and linear attack, decay to several sustain levels,
// sustain rising and falling, linear and exponential release) and volumes fixed, inverted and
// sweeping in each mode (linear and exponential, rising and falling, negative phase).
VoiceSetup voice_setup(uint32_t v)
{
    static const uint16_t vols[] = {0x3FFF, 0x2000, 0x7000, 0x1234, 0x8000 | 0x0010, 0x8000 | 0x2040,
                                    0x8000 | 0x4020, 0x8000 | 0x6030, 0x8000 | 0x1018, 0x8000 | 0x5008};
    static const uint16_t adsr1s[] = {0x000F, 0x8F4A, 0x3A85, 0x0A0F, 0xFFFF, 0x2F00, 0x500C};
    static const uint16_t adsr2s[] = {0x1FC0, 0x5900, 0xC4D6, 0x0007, 0x9F4B, 0x41E3, 0x7FFF, 0xE03F};
    VoiceSetup s;
    s.vol_l = vols[v % 10];
    s.vol_r = vols[(v * 3 + 1) % 10];
    s.pitch = uint16_t(v == 5 ? 0x3FFF : (v == 6 ? 0x0020 : 0x0300 + v * 0x2B1));
    s.adsr1 = adsr1s[v % 7];
    s.adsr2 = adsr2s[v % 8];
    return s;
}

void key_on(uint32_t mask)
{
    spu_write_register(k_spu_base + 0x188, uint16_t(mask));
    spu_write_register(k_spu_base + 0x18A, uint16_t(mask >> 16));
}

void key_off(uint32_t mask)
{
    spu_write_register(k_spu_base + 0x18C, uint16_t(mask));
    spu_write_register(k_spu_base + 0x18E, uint16_t(mask >> 16));
}

void setup_voice(uint32_t v, uint32_t sample)
{
    const VoiceSetup s = voice_setup(v);
    const uint32_t base = k_spu_base + v * 16;
    spu_write_register(base + 0, s.vol_l);
    spu_write_register(base + 2, s.vol_r);
    spu_write_register(base + 4, s.pitch);
    spu_write_register(base + 6, uint16_t((0x2000 + sample * 0x800) / 8));
    spu_write_register(base + 8, s.adsr1);
    spu_write_register(base + 10, s.adsr2);
}

} // namespace

TEST_F(SpuLongRun, EveryFeatureMixedMatchesTheStoredChecksum)
{
    fill_samples();
    spu_write_reverb_preset(0x5000, 0x5000);
    wr(0x1A2, 0xE000);
    wr(0x184, 0x3000);
    wr(0x186, 0xD000);
    wr(0x180, 0x3FFF);
    wr(0x182, 0x8000 | 0x4000 | 0x0035); // main right volume sweeps
    wr(0x1B0, 0x4000);
    wr(0x1B2, 0x3000);
    wr(0x198, 0xA5F3); // reverb on a mix of voices
    wr(0x19A, 0x005C);
    wr(0x194, 0x0420); // noise on voices 5 and 10
    wr(0x1A4, 0x3000 / 8); // an IRQ address inside sample 2
    wr(0x1AA, uint16_t(k_ctrl_enable | k_ctrl_reverb | k_ctrl_cd | 0x0004 | k_ctrl_irq | 0x2300));

    std::vector<int16_t> cd(2 * 60000);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = int16_t(((i * 7919) % 30000) - 15000);
    spu_cd_audio_push(cd.data(), 30000);

    for (uint32_t v = 0; v < 24; ++v) setup_voice(v, v % 10);
    key_on(0x00FFFFFF);

    // Replacement voices: two bank samples, played with and without noise and reverb.
    std::vector<uint8_t> bank(16 * 12);
    std::memcpy(bank.data(), spu_ram() + 0x2000 + 0x800 * 4, bank.size());
    bank[1] = 0x04;
    bank[bank.size() - 16 + 1] = 0x03;
    ASSERT_EQ(spu_sample_register(3, bank.data(), uint32_t(bank.size())), 1);
    const uint16_t params_a[8] = {0x3000, 0x2800, 0x0F00, 0x0000, 0x0A0F, 0x1FC0, 0, 0};
    const uint16_t params_b[8] = {0x8000 | 0x0021, 0x1000, 0x1900, 0x0020, 0x8F4A, 0x5900, 0, 0};
    ASSERT_EQ(spu_sample_play(0, 3, params_a, 2), 1);
    ASSERT_EQ(spu_sample_play(7, 3, params_b, 1), 1);

    std::vector<int16_t> out;
    auto take = [&] {
        const std::vector<int16_t> part = drain();
        out.insert(out.end(), part.begin(), part.end());
    };
    // Runs of irregular length, some longer than one pass; changes between them.
    const uint32_t runs[] = {1, 7, 300, 2500, 4100, 33, 1024, 5000, 2048, 2049, 700, 6000, 9, 3000};
    for (uint32_t n = 0; n < sizeof(runs) / sizeof(runs[0]); ++n) {
        advance_frames(runs[n]);
        take();
        switch (n) {
        case 3: key_off(0x00C30F00); break;
        case 4:
            setup_voice(9, 8);
            setup_voice(14, 9);
            key_on((1u << 9) | (1u << 14));
            spu_cd_audio_push(cd.data() + 60000, 30000);
            break;
        case 5: spu_sample_key_off(1u << 7); break;
        case 6:
            // A voice that plays the capture buffers: these passes run frame by frame.
            voice_wr(20, SPU_VREG_START, 0x0800 / 8);
            voice_wr(20, SPU_VREG_REPEAT, 0x0800 / 8);
            key_on(1u << 20);
            break;
        case 8:
            setup_voice(20, 2);
            key_on(0x00F000F0);
            spu_shadow_set_default(true);
            break;
        case 10:
            spu_shadow_set_default(false);
            wr(0x1AA, uint16_t(k_ctrl_enable | k_ctrl_cd | 0x1000)); // reverb writes off, CD dry only
            break;
        case 11: key_off(0x00FFFFFF); break;
        default: break;
        }
    }
    const size_t total = std::accumulate(std::begin(runs), std::end(runs), size_t(0));
    ASSERT_EQ(out.size(), 2 * total);
    int peak = 0;
    for (int16_t s : out) peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 4000);

    uint32_t digest[3];
    spu_state_digest(digest);
    const uint32_t crc_out = crc32(out.data(), out.size() * 2);
    const uint32_t crc_ram = crc32(spu_ram(), spu_ram_size());
    RecordProperty("crc_out", std::to_string(crc_out));
    // Taken from the mixer as it stood before its voice loop was reworked for speed.
    EXPECT_EQ(crc_out, 0x5DD69896u) << std::hex << crc_out;
    EXPECT_EQ(crc_ram, 0x9B02309Bu) << std::hex << crc_ram;
    EXPECT_EQ(digest[0], 0x7AE870EBu) << std::hex << digest[0];
    EXPECT_EQ(digest[1], 0xA9F451F1u) << std::hex << digest[1];
    EXPECT_EQ(digest[2], 0x17D3FBDFu) << std::hex << digest[2];
    EXPECT_EQ(g_spu.endx, 0xFFFFBFu) << std::hex << g_spu.endx;
    EXPECT_EQ(irq_stat_value() & 0x200, 0x200u) << "the IRQ address was reached";
}
