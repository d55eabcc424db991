// The SPU's save-state chunk: sizes, the cycle remainder, the round trip and refusals that
// change nothing.
#include "platform/checksum.h"
#include "spu_fixture.h"

namespace {

// These tests fix the byte layout of the SPU save state and what loading it does to the clock, the
// output ring and the extra voices. The layout is 512 register bytes, 24 voices of 114 bytes, 64
// bytes of engine state, then optionally 24 replacement entries of 131 bytes, and last an optional
// four-byte cycle remainder. Most tests call scene, keep a blob from save, let the SPU move on or
// damage the blob, load it and compare a fresh save or the rendered audio. Sound RAM is not in the
// blob, so a test that compares audio must carry it over itself.
void put_square(uint32_t addr)
{
    uint8_t b[16] = {0x00, 0x07};
    for (int i = 0; i < 7; ++i) b[2 + i] = 0x75;
    for (int i = 7; i < 14; ++i) b[2 + i] = 0x9A;
    std::memcpy(spu_ram() + addr, b, 16);
}

class SpuStateTest : public SpuTest {
protected:
    // Puts many parts of the state in motion: reverb on for voices 0 to 5 (mask 0x003F) and a
    // different pitch for each, from 0x0700 to 0x0CAF. The reverb work area starts at 0xF000 * 8 =
    // 0x78000, well clear of the square at 0x2000.
    void scene()
    {
        put_square(0x2000);
        enable(k_ctrl_reverb);
        wr(0x1A2, 0xF000);
        wr(0x1FC, 0x4000);
        wr(0x1FE, 0x4000);
        wr(0x184, 0x4000);
        wr(0x186, 0x4000);
        wr(0x1C4, 0x3000);
        wr(0x198, 0x003F);
        wr(0x1D4, 0x0100);
        wr(0x1D6, 0x0180);
        for (uint32_t v = 0; v < 6; ++v)
            start_voice(v, 0x2000, uint16_t(0x0700 + 0x123 * v), uint16_t(0x1F0A + v), 0x5FC8,
                        uint16_t(v & 1 ? 0x8000 | 0x20 : 0x2000));
        advance_frames(777);
        // A frame takes 768 cycles, so these 100 render nothing and stay behind as the remainder
        // the tests look for.
        advance_cycles(100);
    }
    // The size is asked for on each call because it grows from 3316 to 6460 once replacement
    // voices are in use.
    std::vector<uint8_t> save()
    {
        std::vector<uint8_t> blob(spu_state_size());
        spu_save_state(blob.data());
        return blob;
    }
};

TEST_F(SpuStateTest, SizesAndForms)
{
    // 512 + 24 * 114 + 64 = 3312, and 24 * 131 = 3144 more for the replacement entries gives 6456.
    // Either form may end in the four-byte remainder, and no size in between is accepted.
    EXPECT_TRUE(spu_state_size_valid(3312));
    EXPECT_TRUE(spu_state_size_valid(3316));
    EXPECT_TRUE(spu_state_size_valid(6456));
    EXPECT_TRUE(spu_state_size_valid(6460));
    for (uint32_t s : {0u, 3315u, 3317u, 6459u, 6461u, 4000u}) EXPECT_FALSE(spu_state_size_valid(s)) << s;
    EXPECT_EQ(spu_state_size(), 3316u);
    const uint8_t sample[32] = {0x00, 0x00};
    ASSERT_EQ(spu_sample_register(1, sample, 32), 1);
    const uint16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x000F, 0, 0, 0};
    ASSERT_EQ(spu_sample_play(0, 1, params, 0), 1);
    EXPECT_EQ(spu_state_size(), 6460u);
    spu_save_state(nullptr);
}

TEST_F(SpuStateTest, RoundTripContinuesIdentically)
{
    scene();
    const std::vector<uint8_t> blob = save();
    ASSERT_EQ(blob.size(), 3316u);
    const uint32_t rem = blob[3312] | blob[3313] << 8;
    EXPECT_EQ(rem, 100u);
    // Taken before the SPU runs on, because the reverb and the capture buffers write to sound RAM
    // while frames render.
    std::vector<uint8_t> ram(spu_ram(), spu_ram() + spu_ram_size());
    // Drops the frames rendered by scene, so that first holds only what follows the save.
    drain();
    advance_frames(3000);
    const std::vector<int16_t> first = drain();

    // Load into a reset SPU at a different guest time.
    spu_reset();
    g_timing.counter += 123456;
    spu_run();
    std::memcpy(spu_ram(), ram.data(), ram.size());
    ASSERT_EQ(spu_load_state(blob.data(), uint32_t(blob.size())), 1);
    // Loading places last_cycle 100 cycles behind the current clock instead of restoring an
    // absolute time, so the next frame falls due after the same 668 cycles as before.
    EXPECT_EQ(g_timing.counter - g_spu.last_cycle, 100u);
    EXPECT_EQ(spu_output_available(), 0u);
    advance_frames(3000);
    const std::vector<int16_t> second = drain();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second);
    EXPECT_EQ(save(), save());  // saving twice without progress gives the same blob
}

TEST_F(SpuStateTest, RemainderForms)
{
    scene();
    std::vector<uint8_t> blob = save();
    blob[3312] = 0xE8;  // 1000
    blob[3313] = 0x03;
    blob[3314] = blob[3315] = 0;
    ASSERT_EQ(spu_load_state(blob.data(), 3316), 1);
    // A remainder of a frame or more is reduced modulo 768: 1000 - 768 = 232. Without that, the
    // load would owe a whole extra frame.
    EXPECT_EQ(g_timing.counter - g_spu.last_cycle, 232u);
    // The 3312-byte form has no remainder field, so the load starts exactly on a frame boundary.
    ASSERT_EQ(spu_load_state(blob.data(), 3312), 1);
    EXPECT_EQ(g_timing.counter - g_spu.last_cycle, 0u);
    // A remainder above the clock itself is cut to it.
    g_timing.counter = 100;
    // The remainder is 232 again but the clock stands at 100, so last_cycle stops at 0 instead of
    // wrapping below it.
    ASSERT_EQ(spu_load_state(blob.data(), 3316), 1);
    EXPECT_EQ(g_spu.last_cycle, 0u);
}

TEST_F(SpuStateTest, ShortBlobSilencesReplacementVoices)
{
    scene();
    const std::vector<uint8_t> short_blob = save();
    uint8_t sample[64];
    std::memset(sample, 0x77, sizeof sample);
    sample[0] = 0x00;
    sample[1] = 0x02;
    ASSERT_EQ(spu_sample_register(3, sample, 64), 1);
    const uint16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x000F, 0, 0, 0};
    ASSERT_EQ(spu_sample_play(5, 3, params, 2), 1);
    advance_frames(10);
    EXPECT_EQ(spu_sample_voices_active(), 1u << 5);
    const std::vector<uint8_t> long_blob = save();
    // The size is the same as with the 32-byte sample above: the blob records the slot a voice
    // plays, not the sample bytes.
    ASSERT_EQ(long_blob.size(), 6460u);

    ASSERT_EQ(spu_load_state(short_blob.data(), uint32_t(short_blob.size())), 1);
    EXPECT_FALSE(spu_replacement_in_use());
    EXPECT_EQ(spu_sample_voices_active(), 0u);
    // Slot 3 is still registered here, so it is the use of replacement voices, not a filled bank,
    // that selects the long form.
    EXPECT_EQ(spu_state_size(), 3316u);

    ASSERT_EQ(spu_load_state(long_blob.data(), uint32_t(long_blob.size())), 1);
    EXPECT_TRUE(spu_replacement_in_use());
    EXPECT_EQ(spu_sample_voices_active(), 1u << 5);
    EXPECT_EQ(save(), long_blob);
    // Leaving off the last four bytes drops only the remainder; the replacement entries before it
    // still load.
    ASSERT_EQ(spu_load_state(long_blob.data(), 6456), 1);
    EXPECT_TRUE(spu_replacement_in_use());
}

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// One damaged field: the low bytes of value, as many as bytes says, are written at offset, lowest
// byte first.
struct Corruption {
    const char* what;
    size_t offset;
    uint32_t value;
    int bytes;
};

TEST_F(SpuStateTest, RefusedChunkChangesNothing)
{
    scene();
    uint8_t sample[32] = {0x00, 0x02};
    ASSERT_EQ(spu_sample_register(2, sample, 32), 1);
    const uint16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x000F, 0, 0, 0};
    ASSERT_EQ(spu_sample_play(1, 2, params, 1), 1);
    const std::vector<uint8_t> good = save();
    ASSERT_EQ(good.size(), 6460u);

    // Voice entries follow the register file, so voice 5 starts at 512 + 570 = 1082.
    const size_t v5 = 512 + 5 * 114;         // hardware voice 5
    // An entry holds 17 bytes, the last of them the mode, then a voice in the same 114-byte
    // layout. That is why the slot field lies at r1 + 17 + 12.
    const size_t r1 = 3312 + 1 * 131;        // replacement entry 1
    // Each case breaks a single field and several use the first value past the limit, such as slot
    // 32 or address 0x80000, so a bound loosened by one is caught.
    const Corruption cases[] = {
        {"bank slot 32", v5 + 12, 32, 4},
        {"negative bank slot", v5 + 12, 0xFFFFFFFF, 4},
        {"pending slot 40", v5 + 16, 40, 4},
        {"index 29", v5 + 82, 29, 4},
        {"negative index", v5 + 82, 0xFFFFFFFE, 4},
        {"envelope level 0x8000", v5 + 95, 0x8000, 2},
        {"envelope phase 4", v5 + 101, 4, 1},
        {"current address 0x80000", v5 + 4, 0x80000, 4},
        {"repeat address", v5 + 8, 0x100000, 4},
        {"transfer address", 3248, 0x80000, 4},
        {"reverb address", 3275, 0x90000, 4},
        {"capture position", 3296, 0x400, 4},
        {"replacement mode 4", r1 + 16, 4, 1},
        {"replacement voice slot", r1 + 17 + 12, 33, 4},
    };
    // Refusals leave the SPU as it is: the register file, voices and engine state, the
    // replacement voices and the clock.
    std::vector<uint8_t> other = good;
    // If a load copied the registers before checking the later fields, the save after the refusal
    // would show these changed bytes.
    for (size_t i = 0; i < 512; ++i) other[i] ^= 0x5A;  // a different register file
    for (const Corruption& c : cases) {
        std::vector<uint8_t> bad = other;
        for (int i = 0; i < c.bytes; ++i) bad[c.offset + i] = uint8_t(c.value >> (8 * i));
        const uint64_t last = g_spu.last_cycle;
        EXPECT_EQ(spu_load_state(bad.data(), uint32_t(bad.size())), 0) << c.what;
        EXPECT_EQ(save(), good) << c.what;
        // Compared separately because the blob holds only a remainder, which would look the same
        // if last_cycle had moved by whole frames.
        EXPECT_EQ(g_spu.last_cycle, last) << c.what;
    }
    EXPECT_EQ(spu_load_state(good.data(), 3000), 0);
    EXPECT_EQ(spu_load_state(nullptr, 3316), 0);
    EXPECT_EQ(save(), good);
    put_u32(other, 0, 0);
    // The altered register file loads once no field is damaged, which shows that the refusals
    // above came from the damaged fields.
    EXPECT_EQ(spu_load_state(other.data(), uint32_t(other.size())), 1);
}

TEST_F(SpuStateTest, DigestCoversThreeParts)
{
    scene();
    uint32_t d[3];
    spu_state_digest(d);
    const std::vector<uint8_t> blob = save();
    EXPECT_EQ(d[0], crc32(blob.data(), 512));
    EXPECT_EQ(d[1], crc32(blob.data() + 512, 2736));
    // The third part is the 64 bytes of engine state plus the four-byte remainder, so two SPUs at
    // different points within a frame differ here.
    EXPECT_EQ(d[2], crc32(blob.data() + 3248, 68));
    spu_state_digest(nullptr);
}

} // namespace
