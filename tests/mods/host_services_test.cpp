// The mod host services on the real machine: RAM writes and DMA-like writes, the SPU's
// transfer registers and sound RAM, images through the GPU ports, texture banks, regions and
// HTP1 records, and the refusals of the netplay sandbox.
#include <gtest/gtest.h>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "mods/mod_host_services.h"
#include "mods/mods.h"
#include "mods/mods_state.h"
#include "tests/support/mod_plugins.h"
#include "tests/support/temp_env.h"
#include "tests/support/test_machine.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

using namespace KorvinaleV4;

namespace {

// Every test gets its own machine, built on a temporary all-zero image of 524288 bytes and with no
// mod plugin running, so the tests call the services straight from the host. The machine is given
// a pointer to ctx, which has to stay alive until TearDown has released it; as a member of the
// fixture it does.
struct HostServices : ::testing::Test {
    TempFolder t{"korv_hostsvc_"};
    CpuContext ctx{};
    void SetUp() override
    {
        const std::string rom = t.write("rom.bin", std::string(524288, '\0'));
        test_machine_reset(&ctx, rom.c_str(), nullptr);
        test_machine_devices_on();
        // Plugins are stopped here as well as in TearDown, so a test does not depend on how the
        // one before it ended.
        test_mod_plugins_stop();
    }
    void TearDown() override
    {
        // Plugins go first, while the machine they may work on still exists.
        test_mod_plugins_stop();
        test_machine_release();
    }
    // Inside a sandboxed callback of a netplay session.
    static void sandbox(bool on)
    {
        // The flag and the depth are set together: the flag stands for the session, the depth for
        // being inside a callback. Both live in the global mod state, so a test that goes on with
        // accepted calls has to switch them off again.
        mods_state().netplay_sandbox = on;
        mods_state().sandbox_depth = on ? 1 : 0;
    }
    // Test data goes in through the host side of the bus and not through mod_write_guest_ram, so
    // the other tests do not depend on that service, and setup is not subject to the sandbox.
    static void put32(uint32_t address, uint32_t value) { bus_host_write32(address, value); }
    static void put_float(uint32_t address, float f)
    {
        // Copying the bytes keeps the exact bit pattern, so 0.5f is stored as 0x3F000000. A
        // conversion to uint32_t would store 0 instead.
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        bus_host_write32(address, bits);
    }
};

}  // namespace

TEST_F(HostServices, WriteGuestRamByBytesAndWords)
{
    // Seven bytes from an address ending in 3 cover all parts of a split write: one byte up to the
    // word boundary, the whole word at 0x80001004, and two bytes after it at 0x80001008 and
    // 0x80001009.
    const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(mod_write_guest_ram(0x80001003u, bytes, 7), 1);
    EXPECT_EQ(bus_read8(0x80001003u), 1u);
    // Guest words are little-endian: the bytes 2, 3, 4, 5 in rising addresses read back as
    // 0x05040302.
    EXPECT_EQ(bus_read32(0x80001004u), 0x05040302u);
    EXPECT_EQ(bus_read8(0x80001009u), 7u);
    // The byte just after the seven has to stay untouched, which a write rounded up to whole words
    // would break.
    EXPECT_EQ(bus_read8(0x8000100Au), 0u);

    const uint32_t ram = bus_ram_size();
    // The bound is on the end of the write: ram - 4 plus 4 bytes ends exactly at the size of RAM,
    // while ram - 3 ends one byte beyond it and is refused as a whole.
    EXPECT_EQ(mod_write_guest_ram(0x80000000u + ram - 4, bytes, 4), 1) << "the last word of RAM";
    EXPECT_EQ(mod_write_guest_ram(0x80000000u + ram - 3, bytes, 4), 0) << "past the end";
    EXPECT_EQ(mod_write_guest_ram(0xC0001000u, bytes, 4), 0);
    EXPECT_EQ(mod_write_guest_ram(0x80001000u, nullptr, 4), 0);
    // A null source is refused only when there is something to copy; a write of zero bytes
    // succeeds.
    EXPECT_EQ(mod_write_guest_ram(0x80001000u, nullptr, 0), 1);
    sandbox(true);
    EXPECT_EQ(mod_write_guest_ram(0x80002000u, bytes, 4), 0);
    EXPECT_EQ(mod_dma_write(0x80002000u, bytes, 4, -1), 0);
    sandbox(false);
    // The word is still 0, so the two refused calls left nothing behind, not even a partial write.
    EXPECT_EQ(bus_read32(0x80002000u), 0u);
    EXPECT_EQ(mod_dma_write(0x80002000u, bytes, 4, 16), 1);
    EXPECT_EQ(bus_read32(0x80002000u), 0x04030201u);
    // 0x80002002 is not a multiple of 4. Unlike mod_write_guest_ram, which took 0x80001003 above,
    // the DMA-like write needs a word-aligned address.
    EXPECT_EQ(mod_dma_write(0x80002002u, bytes, 4, -1), 0) << "misaligned";
}

// SPU RAM through the transfer registers: the last 8 bytes are reachable, 0x80000 is not.
TEST_F(HostServices, UploadSpuRamThroughTheTransferRegisters)
{
    put32(0x80003000u, 0x11223344u);
    put32(0x80003004u, 0x55667788u);
    spu_write_register(0x1F801DAAu, 0x8000u);  // SPU on, transfers off
    // 0x7FFF8 + 8 is 0x80000, the end of the 512 KiB of sound RAM, so this is the highest address
    // that is accepted.
    ASSERT_EQ(mod_upload_spu_ram(0x7FFF8u, 0x80003000u, 8, 1), 1);
    uint32_t words[2] = {};
    spu_ram_read(0x7FFF8u, words, 8);
    EXPECT_EQ(words[0], 0x11223344u);
    EXPECT_EQ(words[1], 0x55667788u);
    EXPECT_EQ(spu_control_register() & 0x30u, 0u) << "stopped: transfer mode off again";
    // The last argument decides what happens to the transfer mode in bits 4 and 5 of the control
    // register: 1 clears them after the upload, 0 leaves them at 0x20.
    ASSERT_EQ(mod_upload_spu_ram(0x1000u, 0x80003000u, 4, 0), 1);
    EXPECT_EQ(spu_control_register() & 0x30u, 0x20u) << "not stopped: DMA write mode stays";

    // Each row breaks one rule: start beyond sound RAM, a sound address that is not a multiple of
    // 8 (0x7FFFC + 4 would still fit), a guest address that is not word aligned, a length that is
    // not a multiple of 4, a length above 512 KiB, and a guest range that runs past the end of
    // RAM.
    struct Case {
        uint32_t spu, guest, bytes;
    } refused[] = {{0x80000u, 0x80003000u, 8},  {0x7FFFCu, 0x80003000u, 4}, {0x1000u, 0x80003002u, 4},
                   {0x1000u, 0x80003000u, 6}, {0x0u, 0x80003000u, 0x80004u}, {0x0u, 0x801FFFFCu, 8}};
    for (const Case& c : refused)
        EXPECT_EQ(mod_upload_spu_ram(c.spu, c.guest, c.bytes, 1), 0) << std::hex << c.spu << " " << c.guest;
    sandbox(true);
    EXPECT_EQ(mod_upload_spu_ram(0x1000u, 0x80003000u, 4, 1), 0);
    EXPECT_EQ(mod_spu_sample_assign(0, 0), 0);
    // The query only reads which voices are active, so it answers in the sandbox too, where the
    // assignment just above is refused.
    EXPECT_EQ(mod_spu_sample_voices_active(), spu_sample_voices_active()) << "never refused";
    sandbox(false);
    EXPECT_EQ(mod_spu_sample_assign(0, 0), 1) << "slot 0 gives the voice back to the game";
}

// A key-on starts again the replacement voices of the mask that have played (their last
// sample, registers and mode): each counts one key-on; a voice never played stays silent; the
// sandbox refuses it.
TEST_F(HostServices, SampleKeyOnRestartsPlayedVoices)
{
    // mod_spu_sample_key_on is checked by its effect on the SPU's key-on counter, and the tests
    // compare differences, not absolute counts.
    auto key_ons = [] {
        SpuStatusSnapshot st;
        spu_get_status(&st);
        return st.key_on_count;
    };
    std::vector<uint8_t> block(16 * 64, 0x22);
    // In an SPU ADPCM block of 16 bytes the first two hold shift and filter, then the flags. With
    // both at 0 no block carries an end or loop flag, and the sample runs through all 64 blocks.
    for (size_t i = 0; i < block.size(); i += 16) block[i] = 0x00, block[i + 1] = 0x00;
    ASSERT_EQ(mod_spu_sample_register(2, block.data(), uint32_t(block.size())), 1);
    const uint16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x0000, 0, 0};
    ASSERT_EQ(mod_spu_sample_play(3, 2, params, 0), 1);
    EXPECT_EQ(mod_spu_sample_voices_active(), 1u << 3);
    mod_spu_sample_key_off(1u << 3);
    // The count is taken after the first play and its key-off, so from here on only the key-on
    // calls can raise it.
    const uint32_t before = key_ons();
    sandbox(true);
    mod_spu_sample_key_on(1u << 3);
    EXPECT_EQ(key_ons(), before) << "refused in the sandbox";
    sandbox(false);
    // The mask names voices 3 and 5, but the count rises by one and the active mask stays 1 << 3:
    // a voice without an earlier play has no sample or registers to start again.
    mod_spu_sample_key_on(1u << 3 | 1u << 5);
    EXPECT_EQ(key_ons(), before + 1) << "voice 3 again; voice 5 never played";
    EXPECT_EQ(mod_spu_sample_voices_active(), 1u << 3);
}

// A CPU-to-VRAM copy through the GP0 port: (w*h+1)/2 words; the DMA direction is set to CPU
// to GP0 after images of more than 30 pixels only.
TEST_F(HostServices, GpuUploadImageSendsItsWords)
{
    struct Case {
        uint32_t size;
        uint32_t dma_direction;
    } cases[] = {{5, 0}, {6, 2}};
    // The two sizes cover both parities and both sides of the limit: 5x5 is 25 pixels in 13 words,
    // the last one half used, with the direction left at 0; 6x6 is 36 pixels in 18 words, with the
    // direction set to 2.
    for (const Case& c : cases) {
        const uint32_t pixels = c.size * c.size;
        // A word holds two pixels, the lower half first, so pixel i has the value 0x1000 + i; word
        // 1, for example, is 0x10031002. One word more than the image needs is written, so memory
        // after the image also holds pattern data.
        for (uint32_t i = 0; i < (pixels + 1) / 2 + 1; ++i)
            put32(0x80004000u + 4 * i, (0x1000u + 2 * i) | (0x1001u + 2 * i) << 16);
        // GP1 command 4 with parameter 0 turns the DMA direction off, so the status bits read
        // after the upload come from the upload alone.
        gpu_write_gp1(0x04000000u);
        ASSERT_EQ(mod_gpu_upload_image(100, 50, c.size, c.size, 0x80004000u), 1);
        const uint16_t* vram = gpu_vram_image();
        // VRAM rows are 1024 pixels long. Pixel 7 of the 5x5 image lies in row 50 + 1, column 100
        // + 2, and must be 0x1007.
        for (uint32_t i = 0; i < pixels; ++i)
            ASSERT_EQ(vram[(50 + i / c.size) * 1024 + 100 + i % c.size], 0x1000u + i) << c.size << " " << i;
        EXPECT_EQ((gpu_read_status() >> 29) & 3u, c.dma_direction) << c.size;
        // The transfer is over: the next GP0 word is a command again (fill VRAM).
        gpu_write_gp0(0x02FFFFFFu);
        gpu_write_gp0(0x00000000u);
        gpu_write_gp0(0x00010010u);
        // Had the upload sent too few words, the GPU would have taken the fill command as pixel
        // data and the corner would still be black.
        EXPECT_NE(vram[0], 0u) << c.size;
        // A second fill with colour 0 blackens the corner again; without it the check of the next
        // size would pass on the old colour.
        gpu_write_gp0(0x02000000u);
        gpu_write_gp0(0x00000000u);
        gpu_write_gp0(0x00010010u);
    }
    // One broken limit per row: x, y, zero width, width above 1024, height above 512, an unaligned
    // source, a full image of 1 MiB starting 4 bytes too late to fit in RAM, and a source outside
    // RAM.
    const uint32_t refusals[][5] = {{1024, 0, 1, 1, 0x80004000u}, {0, 512, 1, 1, 0x80004000u},
                                    {0, 0, 0, 1, 0x80004000u},    {0, 0, 1025, 1, 0x80004000u},
                                    {0, 0, 1, 513, 0x80004000u},  {0, 0, 1, 1, 0x80004002u},
                                    {0, 0, 1024, 512, 0x80100004u}, {0, 0, 1, 1, 0xC0000000u}};
    for (const auto& r : refusals) EXPECT_EQ(mod_gpu_upload_image(r[0], r[1], r[2], r[3], r[4]), 0) << r[2];
    // 1024 x 512 pixels of 2 bytes are 0x100000 bytes, which from 0x80100000 end exactly at the
    // end of the 2 MiB of RAM.
    EXPECT_EQ(mod_gpu_upload_image(0, 0, 1024, 512, 0x80100000u), 1) << "the last MiB of RAM";
    sandbox(true);
    EXPECT_EQ(mod_gpu_upload_image(0, 0, 1, 1, 0x80004000u), 0);
}

// A bank's content never changes: the same upload again is accepted, another one is not.
TEST_F(HostServices, TextureBankUploadsAreFinal)
{
    std::vector<uint16_t> texels(16 * 8);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint16_t(i * 3);
    // The budget is compared with what was in use before, so the test does not rely on being the
    // first to upload a bank.
    const uint64_t used = mod_texture_bank_budget_used();
    ASSERT_EQ(mod_texture_bank_upload(0x10007u, 16, 8, texels.data()), 1) << "id 7 (low 16 bits)";
    // 16 x 8 texels of 2 bytes are 256 bytes. The identical second upload must not be charged
    // again, which the later check of the same sum confirms.
    EXPECT_EQ(mod_texture_bank_budget_used(), used + 256);
    EXPECT_EQ(mod_texture_bank_upload(7, 16, 8, texels.data()), 1);
    std::vector<uint16_t> other = texels;
    // One flipped bit in one texel is enough to make the content different.
    other[100] ^= 1;
    EXPECT_EQ(mod_texture_bank_upload(7, 16, 8, other.data()), 0);
    // The same 128 texels as 8 x 16 are refused as well: the dimensions belong to the content.
    EXPECT_EQ(mod_texture_bank_upload(7, 8, 16, texels.data()), 0);
    const uint16_t* pixels = nullptr;
    int32_t w = -1, h = -1;
    ASSERT_TRUE(mod_texture_bank_lookup(7, &pixels, &w, &h));
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(pixels[100], texels[100]) << "the first texels stay";
    EXPECT_EQ(mod_texture_bank_budget_used(), used + 256);
    // A failed lookup overwrites its outputs: w falls from 16 to 0 and the pointer becomes null,
    // so a caller does not keep the values of an earlier bank.
    EXPECT_FALSE(mod_texture_bank_lookup(8, &pixels, &w, &h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_FALSE(mod_texture_bank_lookup(0, &pixels, &w, &h));
    // Each row has one bad value: id 0, which is no bank, then a width of 0 or above 1024, and a
    // height of 0 or above 512.
    for (const auto& bad : {std::vector<uint32_t>{0, 16, 8}, {9, 0, 8}, {9, 1025, 8}, {9, 16, 0}, {9, 16, 513}})
        EXPECT_EQ(mod_texture_bank_upload(bad[0], bad[1], bad[2], texels.data()), 0) << bad[0] << " " << bad[1];
    EXPECT_EQ(mod_texture_bank_upload(9, 1, 1, nullptr), 0);
}

// The loader fills an empty bank on lookup and is not entered again from inside itself.
TEST_F(HostServices, TextureBankLoaderFillsOnLookup)
{
    // The counter is static because the loader is a plain function pointer, to which only a lambda
    // without captures converts.
    static int s_loads = 0;
    mod_texture_bank_set_loader([](uint64_t id, int32_t* w, int32_t* h) {
        ++s_loads;
        const uint16_t* p = nullptr;
        // The bank is still empty at this point. The inner lookup has to fail at once; if it
        // called the loader again, the recursion would not end.
        EXPECT_FALSE(mod_texture_bank_lookup(uint32_t(id), &p, w, h)) << "no nested loader call";
        static const uint16_t texels[2] = {5, 6};
        mod_texture_bank_upload(uint32_t(id), 2, 1, texels);
    });
    const uint16_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(mod_texture_bank_lookup(300, &pixels, &w, &h));
    EXPECT_EQ(pixels[1], 6u);
    EXPECT_EQ(s_loads, 1);
    // The bank is filled now, so the second lookup finds it and the count stays at 1.
    ASSERT_TRUE(mod_texture_bank_lookup(300, &pixels, &w, &h));
    EXPECT_EQ(s_loads, 1);
    // The loader is global; left in place it would also fill banks that later tests expect to be
    // empty.
    mod_texture_bank_set_loader(nullptr);
}

// 256 MiB of texels in total: the upload that would pass it is refused, and nothing is given
// back. In a process of its own (no bank yet), which takes the memory with it.
TEST_F(HostServices, TextureBankBudget)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each bank takes 1024 x 512 x 2 bytes, which is 1 MiB, so ids 1001 to 1256 fill the budget
    // and the 257th upload fails. Id 1000 is kept free for the last check: with the budget full,
    // even a single texel is refused. The child process reports the verdict through its exit code.
    EXPECT_EXIT(
        {
            std::vector<uint16_t> texels(1024 * 512, 1);
            int refused_at = -1;
            for (uint32_t id = 1; id <= 257 && refused_at < 0; ++id)
                if (!mod_texture_bank_upload(1000 + id, 1024, 512, texels.data())) refused_at = int(id);
            const bool full = mod_texture_bank_budget_used() == k_mod_texture_bank_budget;
            const bool small_refused = mod_texture_bank_upload(1000, 1, 1, texels.data()) == 0;
            std::exit(refused_at == 257 && full && small_refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Regions: at most 16 of at least 40 bytes; a shaded textured triangle inside one carries its
// bank; the HTP1 record after it is read value by value.
TEST_F(HostServices, RegionsCarryBanksAndHtp1Records)
{
    EXPECT_EQ(mod_region_allocate(39, 4), 0u);
    sandbox(true);
    EXPECT_EQ(mod_region_allocate(80, 4), 0u);
    sandbox(false);
    const uint32_t r = mod_region_allocate(80, 4);
    ASSERT_NE(r, 0u);
    const uint32_t small = mod_region_allocate(79, 4);
    ASSERT_NE(small, 0u);
    // Fourteen more make sixteen together with r and small. The two refused calls above must not
    // have used up a place, or this loop would fail early.
    for (int i = 2; i < 16; ++i) ASSERT_NE(mod_region_allocate(40, 4), 0u) << i;
    EXPECT_EQ(mod_region_allocate(40, 4), 0u) << "the 17th";

    // The words form a GP0 shaded textured triangle, command 0x34. The bank is in the top bytes of
    // the second and third colour words: 0x05 in word 3 is the low half, 0x02 in word 6 the high
    // half, giving 0x0205.
    uint32_t words[9] = {0x34808080u, 0, 0, 0x05000000u, 0, 0, 0x02000000u, 0, 0};
    for (int i = 0; i < 9; ++i) put32(r + 4 * i, words[i]);
    EXPECT_EQ(mod_polygon_texture_bank(r, words, 9), 0x0205u);
    // From offset 48 only 32 of the 80 bytes remain, and the nine words of the triangle need 36.
    EXPECT_EQ(mod_polygon_texture_bank(r + 48, words, 9), 0u) << "less than 36 bytes to the end";
    EXPECT_EQ(mod_polygon_texture_bank(0x80001000u, words, 9), 0u) << "outside every region";
    EXPECT_EQ(mod_polygon_texture_bank(r, words, 8), 0u);
    words[0] = 0x38000000u;
    EXPECT_EQ(mod_polygon_texture_bank(r, words, 9), 0u) << "not a shaded textured triangle";

    // The record follows the 36 bytes of the triangle: the tag at 36, three weights from 40, six
    // positions from 52. The values chosen include the accepted extremes, a weight of 1.0 and
    // positions of -2048 and 2048.
    put32(r + 36, 0x48545031u);
    const float weights[3] = {0.5f, 1.0f, 0.25f};
    const float positions[6] = {-2048.0f, 2048.0f, 10.5f, -3.25f, 0.0f, 7.0f};
    for (int i = 0; i < 3; ++i) put_float(r + 40 + 4 * i, weights[i]);
    for (int i = 0; i < 6; ++i) put_float(r + 52 + 4 * i, positions[i]);
    float w[3] = {}, p[6] = {};
    ASSERT_EQ(mod_region_read_htp1(r, w, p), 1);
    EXPECT_EQ(w[2], 0.25f);
    EXPECT_EQ(p[0], -2048.0f);
    EXPECT_EQ(p[3], -3.25f);

    struct Case {
        const char* name;
        uint32_t offset;
        float value;
    } bad[] = {{"third weight 0", 48, 0.0f}, {"weight above 1", 40, 1.5f}, {"position 2048.5", 60, 2048.5f},
               {"position not finite", 72, std::numeric_limits<float>::infinity()}};
    for (const Case& c : bad) {
        // The good value is saved and put back after each case, so every row is refused for its
        // own fault and not for one left by the row before.
        const uint32_t keep = bus_read32(r + c.offset);
        put_float(r + c.offset, c.value);
        EXPECT_EQ(mod_region_read_htp1(r, w, p), 0) << c.name;
        put32(r + c.offset, keep);
    }
    put32(r + 36, 0x31505448u);
    EXPECT_EQ(mod_region_read_htp1(r, w, p), 0) << "the tag's bytes reversed";
    put32(r + 36, 0x48545031u);
    EXPECT_EQ(mod_region_read_htp1(r + 4, w, p), 0) << "76 bytes do not fit";
    EXPECT_EQ(mod_region_read_htp1(small, w, p), 0) << "a region of 79 bytes";
}

// Guest calls refuse without a context and inside the sandbox, with both timed outputs 0.
TEST_F(HostServices, GuestCallsRefuse)
{
    // Both outputs start at 5, so reading 0 afterwards proves that the refusal writes them.
    int exceeded = 5;
    uint64_t elapsed = 5;
    EXPECT_EQ(mod_call_guest(nullptr, 0x80010000u, 0x80010000u, 1, 2, 3, 4), 0u);
    EXPECT_EQ(mod_call_guest_timed(nullptr, 0x80010000u, 0x80010000u, 1, 2, 3, 4, 100, &exceeded, &elapsed), 0u);
    EXPECT_EQ(exceeded, 0);
    EXPECT_EQ(elapsed, 0u);
    // Register 2 holds a MIPS function's result, so guest code that ran would probably change the
    // 9 set here.
    ctx.gpr[2] = 9;
    sandbox(true);
    exceeded = 5;
    EXPECT_EQ(mod_call_guest_budget(&ctx, 0x80010000u, 0x80010000u, 1, 2, 3, 4, 100, &exceeded), 0u);
    EXPECT_EQ(exceeded, 0);
    EXPECT_EQ(ctx.gpr[2], 9u) << "nothing ran";
}

TEST_F(HostServices, TextureModeSwitch)
{
    mod_set_texture_mode_switch(0);
    EXPECT_FALSE(mod_texture_mode_switch(true, 0, 0));
    mod_set_texture_mode_switch(1);
    // With the switch on, modes 0, 1 and 3 are accepted and mode 2 is not. The two checks after
    // the loop change one other argument each, and either change alone turns an accepted call into
    // a refusal.
    for (uint32_t mode = 0; mode < 4; ++mode) EXPECT_EQ(mod_texture_mode_switch(true, 0, mode), mode != 2) << mode;
    EXPECT_FALSE(mod_texture_mode_switch(false, 0, 0));
    EXPECT_FALSE(mod_texture_mode_switch(true, 3, 0));
    // The switch is global and is turned off again for the tests that follow.
    mod_set_texture_mode_switch(0);
}
