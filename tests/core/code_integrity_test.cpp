// Code integrity tracking over a small guest RAM: the reference image of the game code, the
// dirty and written page bitmaps, and the blessing of kernel functions copied from ROM.
#include "bus_fixture.h"

#include <cstdlib>
#include <cstring>

#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/exec_bitmaps.h"
#include "core/gen_tables.h"
#include "tests/support/temp_env.h"

namespace {

constexpr uint32_t k_image_start = 0x10000;
constexpr uint32_t k_image_size = 0x4000;  // four pages of game code

class CodeImageTest : public BusTest {
protected:
    EnvChanges env;  // switches a test sets, put back afterwards
    std::vector<uint8_t> image = std::vector<uint8_t>(k_image_size);

    void SetUp() override
    {
        BusTest::SetUp();
        for (uint32_t i = 0; i < k_image_size; ++i) image[i] = uint8_t(i * 7 + 3);
        std::memcpy(bus_ram_base() + k_image_start, image.data(), k_image_size);
        bus_set_code_image(k_image_start, image.data(), k_image_size);
    }
    void TearDown() override
    {
        env.restore();
        bus_env_switches_reset();
    }
    static uint32_t written_pages()
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < 64; ++i) n += __builtin_popcount(bus_code_written_word(i));
        return n;
    }
};

TEST_F(CodeImageTest, UnwrittenPagesAreTrustedWithoutComparing)
{
    // RAM changed behind the bus's back: no store was noted, so nothing is compared.
    bus_ram_base()[k_image_start + 0x10] ^= 0xFF;
    const GameCodeRange r = {0x80000000 + k_image_start, 0x100};
    EXPECT_TRUE(bus_code_ranges_pristine(&r, 1));
    EXPECT_EQ(bus_code_check_failures(), 0u);
}

TEST_F(CodeImageTest, StoreOfTheSameBytesLeavesThePageUnwritten)
{
    uint32_t same;
    std::memcpy(&same, image.data() + 0x20, 4);
    bus_write32(0x80000000 + k_image_start + 0x20, same);
    EXPECT_EQ(written_pages(), 0u);
}

TEST_F(CodeImageTest, ChangedCodeFailsUntilRestored)
{
    const uint32_t addr = 0x80000000 + k_image_start + 0x1040;
    const GameCodeRange r = {0x80000000 + k_image_start + 0x1000, 0x80};
    uint32_t original;
    std::memcpy(&original, image.data() + 0x1040, 4);

    bus_write32(addr, original ^ 0x0000FF00);
    EXPECT_EQ(written_pages(), 1u);
    EXPECT_FALSE(bus_code_ranges_pristine(&r, 1));
    uint64_t count = 0;
    CodeRangeMismatch m{};
    bus_code_mismatch_info(&count, &m);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(m.range_start, k_image_start + 0x1000);
    EXPECT_EQ(m.range_length, 0x80u);
    EXPECT_EQ(m.first_diff, k_image_start + 0x1041);
    EXPECT_EQ(m.reference_byte, image[0x1041]);
    EXPECT_EQ(m.live_byte, uint32_t(image[0x1041] ^ 0xFF));

    // A single-address check marks the page and keeps answering false ...
    EXPECT_FALSE(bus_code_pristine(k_image_start + 0x1040));
    EXPECT_EQ(bus_code_mismatch_pages(), 1u);

    // ... while the range check compares again once the bytes are back.
    bus_write32(addr, original);
    EXPECT_TRUE(bus_code_ranges_pristine(&r, 1));
    EXPECT_FALSE(bus_code_pristine(k_image_start + 0x1040));

    // Updating the image (or a rebase) clears the page's mismatch.
    bus_update_code_image(k_image_start + 0x1040, bus_ram_base() + k_image_start + 0x1040, 4);
    EXPECT_EQ(bus_code_mismatch_pages(), 0u);
    EXPECT_TRUE(bus_code_pristine(k_image_start + 0x1040));
}

TEST_F(CodeImageTest, UpdateOfTheImageMakesNewCodePristine)
{
    const uint8_t patch[4] = {0x21, 0x10, 0x00, 0x00};
    bus_host_write32(0x80000000 + k_image_start + 0x2000, 0x00001021);
    bus_update_code_image(k_image_start + 0x2000, patch, 4);
    EXPECT_EQ(std::memcmp(image.data() + 0x2000, patch, 4), 0);
    // The host write made the page dirty, so the check compares, and the bytes match.
    EXPECT_TRUE(bus_code_pristine(k_image_start + 0x2000));
}

TEST_F(CodeImageTest, RangesOutsideTheImageFail)
{
    const GameCodeRange cases[][1] = {
        {{0x80000000 + k_image_start - 4, 8}},            // starts before
        {{0x80000000 + k_image_start + k_image_size - 4, 8}},  // ends past
        {{0x80000000 + k_image_start, 0}},                // empty
    };
    for (const auto& r : cases) EXPECT_FALSE(bus_code_ranges_pristine(r, 1));
    EXPECT_FALSE(bus_code_ranges_pristine(nullptr, 1));
    EXPECT_EQ(bus_code_check_failures(), 4u);
}

TEST_F(CodeImageTest, RebaseRecomputesWrittenPagesAndBumpsPageCounters)
{
    bus_mark_overlay_pages(k_image_start, 0x2000);
    bus_ram_base()[k_image_start + 0x3000] ^= 1;  // changed behind the bus: found by the rescan
    const uint32_t before = bus_page_write_count(k_image_start, 0x2000);
    bus_code_tracking_rebase();
    EXPECT_EQ(bus_page_write_count(k_image_start, 0x2000), before + 2);
    EXPECT_EQ(written_pages(), 1u);
    EXPECT_EQ(bus_code_written_word(0) & (1u << ((k_image_start + 0x3000) >> 12)), 1u << ((k_image_start + 0x3000) >> 12));
}

TEST_F(CodeImageTest, ForceInterpFailsGameChecksButKernelPagesFollowTheDirtyBitmap)
{
    env.set("PSX_FORCE_INTERP", "1");
    bus_env_switches_reset();
    const GameCodeRange r = {0x80000000 + k_image_start, 0x40};
    EXPECT_FALSE(bus_code_ranges_pristine(&r, 1));
    EXPECT_FALSE(bus_code_pristine(k_image_start));
    EXPECT_TRUE(bus_must_interpret(0x80000000 + k_image_start));
    EXPECT_FALSE(bus_must_interpret(0x80001000));
    bus_note_ram_write(0x1000, 4);
    EXPECT_TRUE(bus_must_interpret(0x80001000));
}

struct InterpretCase {
    uint32_t addr;
    bool eight_mb;
    bool must;
};

TEST_F(CodeImageTest, MustInterpretOutsideTheTranslatedRegion)
{
    const InterpretCase cases[] = {
        {0x80097FFC, false, false}, {0x80098000, false, true},  {0xA01FFFFC, false, true},
        {0x80298000, false, true},  // mirror of 0x98000
        {0x80200000, false, false}, // mirror of 0: translated kernel area, clean
        {0x807FFFFC, true, true},   {0x80800000, true, false},  // at the RAM size
        {0xBFC00000, false, false}, {0x1F801070, false, false}, {0x9F800000, false, false},
    };
    for (const InterpretCase& c : cases) {
        boot(c.eight_mb);
        EXPECT_EQ(bus_must_interpret(c.addr), c.must) << std::hex << c.addr;
    }
}

TEST_F(CodeImageTest, ShellWindowSwitchInterpretsTheShell)
{
    env.set("PSX_SHELLWIN_INTERP", "1");
    bus_env_switches_reset();
    EXPECT_TRUE(bus_must_interpret(0x80030000));
    EXPECT_TRUE(bus_must_interpret(0x8005AFFC));
    EXPECT_FALSE(bus_must_interpret(0x8005B000));
}

// ---- dirty pages ------------------------------------------------------------------------

TEST_F(BusTest, KernelStoresAndHostWritesMarkPagesDirty)
{
    const uint32_t gen = bus_dirty_generation();
    bus_write32(0x80001004, 1);  // CPU store in the kernel area
    EXPECT_EQ(bus_dirty_page_first_word(), 1u << 1);
    EXPECT_EQ(bus_dirty_generation(), gen + 1);
    bus_write32(0x80001008, 2);  // same page: nothing new
    EXPECT_EQ(bus_dirty_generation(), gen + 1);
    bus_write32(0x80020000, 3);  // CPU store above the kernel area: not dirty
    EXPECT_EQ(bus_dirty_page_first_word(), 1u << 1);
    bus_note_ram_write(0x20FFF, 2);  // a DMA write across pages 0x20 and 0x21
    EXPECT_EQ(bus_dirty_page_word(1), 0x3u);
    EXPECT_GT(bus_dirty_generation(), gen + 1);
}

TEST_F(BusTest, NonRamAddressesAreNeverFoldedIntoRam)
{
    bus_write32(0xBFC00000, 0x12345678);  // ROM: dropped
    bus_write32(0x1F801000, 0);           // I/O
    bus_note_ram_write(0x1FC00000, 16);   // a ROM offset is not RAM
    bus_note_ram_write(0x00200000, 16);   // at the 2 MiB RAM size
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(bus_dirty_page_word(i), 0u) << i;
    EXPECT_FALSE(bus_must_interpret(0xBFC00000));
}

TEST_F(BusTest, DirtyPageWordsFollowTheRamSize)
{
    EXPECT_EQ(bus_dirty_page_word_count(), 16u);
    const uint32_t words[64] = {0x1, 0x2, 0x3};
    bus_load_dirty_pages(words, 64);
    EXPECT_EQ(bus_dirty_page_word(1), 0x2u);
    EXPECT_EQ(bus_dirty_page_word(64), 0u);
    boot(true);
    EXPECT_EQ(bus_dirty_page_word_count(), 64u);
    EXPECT_EQ(bus_dirty_page_first_word(), 0u);
}

TEST_F(BusTest, BootPointClearsTheGameRegionsDirtyPages)
{
    bus_note_ram_write(0, 0x100000);
    bus_clear_image_dirty_pages();
    EXPECT_FALSE(bus_must_interpret(0x80010000));
    EXPECT_FALSE(bus_must_interpret(0x80097FFC));
    EXPECT_TRUE(bus_must_interpret(0x8000F000));  // kernel pages keep their bits
}

// The translated region comes with the installed code tree, not with the runtime: a tree whose
// game image spans [0x20000, 0x60000) interprets the RAM below and above it, and the boot point
// clears only the dirty pages inside it.
TEST_F(BusTest, TranslatedRegionBoundsComeFromTheInstalledTree)
{
    GenCodeTree narrow = gen_builtin_tree;
    narrow.image_bottom = 0x20000;
    narrow.code_top = 0x60000;
    struct Case {
        uint32_t addr;
        bool builtin;  // must interpret under the built-in tree (0x10000..0x98000)
        bool narrow;   // under the narrow tree
    } cases[] = {
        {0x8000F000, false, false}, {0x80010000, false, true}, {0x8001FFFC, false, true},
        {0x80020000, false, false}, {0x8005FFFC, false, false}, {0x80060000, false, true},
        {0x80097FFC, false, true},  {0x80098000, true, true},
    };
    gen_tree_install(&narrow);
    for (const Case& c : cases) EXPECT_EQ(bus_must_interpret(c.addr), c.narrow) << std::hex << c.addr;
    gen_tree_install(nullptr);
    for (const Case& c : cases) EXPECT_EQ(bus_must_interpret(c.addr), c.builtin) << std::hex << c.addr;

    // Every page dirty, then the boot point under the narrow tree.
    bus_note_ram_write(0, 0x100000);
    gen_tree_install(&narrow);
    bus_clear_image_dirty_pages();
    gen_tree_install(nullptr);
    const struct {
        uint32_t addr;
        bool dirty;
    } pages[] = {{0x8001F000, true}, {0x80020000, false}, {0x8005F000, false}, {0x80060000, true}, {0x80090000, true}};
    for (const auto& p : pages) EXPECT_EQ(bus_must_interpret(p.addr), p.dirty) << std::hex << p.addr;
}

TEST_F(BusTest, StoreIntoAnExecutedPageForgetsItsExecutedWords)
{
    const uint32_t page = 0x12;
    interp_exec_page_bits[0] |= 1u << page;
    interp_exec_word_bits[page * 32 + 3] = 0xFFFFFFFF;
    dispatch_exec_word_bits[page * 32] = 1;
    dispatch_exec_segment_bits[k_exec_seg_kseg0][page * 32 + 31] = 1;
    interp_exec_word_bits[(page + 1) * 32] = 5;  // next page untouched
    bus_write8(0x80000000 + (page << 12) + 0x10, 0);
    EXPECT_EQ(interp_exec_page_bits[0] & (1u << page), 0u);
    EXPECT_EQ(interp_exec_word_bits[page * 32 + 3], 0u);
    EXPECT_EQ(dispatch_exec_word_bits[page * 32], 0u);
    EXPECT_EQ(dispatch_exec_segment_bits[k_exec_seg_kseg0][page * 32 + 31], 0u);
    EXPECT_EQ(interp_exec_word_bits[(page + 1) * 32], 5u);
}

TEST_F(BusTest, OverlayPagesCountStores)
{
    bus_mark_overlay_pages(0x40000, 0x2000);
    bus_write32(0x80040010, 1);
    bus_write16(0x80041010, 1);
    bus_write8(0x80042010, 1);  // not an overlay page
    EXPECT_EQ(bus_page_write_count(0x40000, 0x1000), 1u);
    EXPECT_EQ(bus_page_write_count(0x40000, 0x3000), 2u);
    EXPECT_EQ(bus_page_write_count(0x40000, 0), 0u);
    bus_unmark_overlay_pages(0x40000, 0x2000);
    bus_write32(0x80040010, 2);
    EXPECT_EQ(bus_page_write_count(0x40000, 0x1000), 1u);
}

// ---- kernel blessing --------------------------------------------------------------------

constexpr uint32_t k_kwin_lo = 0x500;
constexpr uint32_t k_kwin_hi = 0x4BA0;
constexpr uint32_t k_kwin_rom = 0x1E4D4;

const KernelEntry k_entries[] = {
    {0x0600, 0x0600, 0x0700},
    {0x0700, 0x0700, 0x0800},
    {0x0720, 0x0700, 0x0800},  // second entry into the same function
    {0x2000, 0x2000, 0x2100},
};
const KernelPatchRange k_patches[] = {{0x2010, 0x2020}, {0x2040, 0x2044}};

class KernelBlessTest : public BusTest {
protected:
    EnvChanges env;  // switches a test sets, put back afterwards
    psx_bios_image image{};
    BiosModule module{};

    void SetUp() override
    {
        BusTest::SetUp();
        activate(k_kwin_rom);
    }
    void TearDown() override
    {
        env.restore();
    }
    void activate(uint32_t rom_off)
    {
        image = {};
        image.kbless_ram_lo = k_kwin_lo;
        image.kbless_ram_hi = k_kwin_hi;
        image.kbless_rom_off = rom_off;
        module = {};
        module.image = &image;
        module.kernel_entries = k_entries;
        module.kernel_entry_count = 4;
        module.patch_ranges = k_patches;
        module.patch_range_count = 2;
        bios_backend_activate(&module);
        if (rom_off + (k_kwin_hi - k_kwin_lo) <= k_bus_rom_size)
            std::memcpy(bus_ram_base() + k_kwin_lo, bus_scratchpad_base() + k_bus_scratchpad_size + rom_off,
                        k_kwin_hi - k_kwin_lo);
    }
    KernelBlessStats stats()
    {
        KernelBlessStats s{};
        bus_kernel_bless_stats(&s);
        return s;
    }
};

TEST_F(KernelBlessTest, CopiedFunctionsAreBlessedAndRemembered)
{
    EXPECT_TRUE(bus_kernel_bless_check(0x600));
    EXPECT_TRUE(bus_kernel_bless_check(0x600));
    EXPECT_FALSE(bus_kernel_bless_check(0x604));   // not an entry
    EXPECT_FALSE(bus_kernel_bless_check(0x4BA0));  // outside the window
    const KernelBlessStats s = stats();
    EXPECT_EQ(s.entry_count, 4u);
    EXPECT_EQ(s.entries_blessed, 1u);
    EXPECT_EQ(s.verifications, 1u);
    EXPECT_EQ(s.blessed_hits, 2u);
    EXPECT_EQ(s.patch_range_count, 2u);
    EXPECT_TRUE(bus_kernel_patch_range_ends_at(0x2020));
    EXPECT_FALSE(bus_kernel_patch_range_ends_at(0x2010));
}

TEST_F(KernelBlessTest, ChangedFunctionIsMismatched)
{
    bus_ram_base()[0x6F0] ^= 1;
    EXPECT_FALSE(bus_kernel_bless_check(0x600));
    EXPECT_TRUE(bus_kernel_bless_check(0x700));
    EXPECT_EQ(stats().entries_mismatched, 1u);
}

TEST_F(KernelBlessTest, DifferencesInsidePatchRangesAreSkipped)
{
    bus_ram_base()[0x2010] ^= 0xFF;
    bus_ram_base()[0x2043] ^= 0xFF;
    EXPECT_TRUE(bus_kernel_bless_check(0x2000));
    EXPECT_EQ(stats().patch_skips, 2u);
    EXPECT_FALSE(bus_kernel_range_differs(0x2000, 0x2100));

    bus_ram_base()[0x2020] ^= 0xFF;  // just past the first range
    EXPECT_TRUE(bus_kernel_range_differs(0x2000, 0x2100));
}

TEST_F(KernelBlessTest, PatchRangesOffMakesPatchedFunctionsDiffer)
{
    env.set("PSX_KERNEL_PATCH_RANGES", "0");
    bus_ram_base()[0x2010] ^= 0xFF;
    EXPECT_FALSE(bus_kernel_bless_check(0x2000));
    EXPECT_EQ(stats().patch_range_count, 0u);
}

TEST_F(KernelBlessTest, CpuStoreResetsOnlyTheFunctionItHits)
{
    EXPECT_TRUE(bus_kernel_bless_check(0x600));
    EXPECT_TRUE(bus_kernel_bless_check(0x700));
    EXPECT_TRUE(bus_kernel_bless_check(0x720));
    uint32_t same;
    std::memcpy(&same, bus_ram_base() + 0x710, 4);
    bus_write32(0x80000710, same);  // even an unchanged store invalidates
    const KernelBlessStats s = stats();
    EXPECT_EQ(s.entries_blessed, 1u);
    EXPECT_EQ(s.invalidations, 2u);
    EXPECT_TRUE(bus_kernel_bless_check(0x700));  // verified again, still equal
    EXPECT_EQ(stats().verifications, 4u);
}

TEST_F(KernelBlessTest, DmaWriteIntoTheWindowResetsEveryFunction)
{
    EXPECT_TRUE(bus_kernel_bless_check(0x600));
    EXPECT_TRUE(bus_kernel_bless_check(0x2000));
    bus_note_ram_write(0x4000, 4);  // inside the window, outside every function
    EXPECT_EQ(stats().entries_blessed, 0u);
    EXPECT_EQ(stats().invalidations, 2u);
    EXPECT_TRUE(bus_kernel_bless_check(0x600));
    bus_note_ram_write(0x5000, 4);  // outside the window
    EXPECT_EQ(stats().entries_blessed, 1u);
    bus_kernel_unbless_range(0, bus_ram_size());
    EXPECT_EQ(stats().entries_blessed, 0u);
}

TEST_F(KernelBlessTest, FunctionReachingOutsideTheWindowIsMismatched)
{
    // A table row whose function runs past the window has no ROM source for its tail.
    static const KernelEntry rows[] = {{0x4B00, 0x4B00, 0x4C00}};
    module.kernel_entries = rows;
    module.kernel_entry_count = 1;
    bios_backend_activate(&module);
    bus_kernel_bless_reset();
    EXPECT_FALSE(bus_kernel_bless_check(0x4B00));
    EXPECT_EQ(stats().entries_mismatched, 1u);
}

TEST_F(KernelBlessTest, SwitchOffAnswersFalse)
{
    env.set("PSX_KERNEL_BLESS", "0");
    EXPECT_FALSE(bus_kernel_bless_check(0x600));
    EXPECT_EQ(stats().verifications, 0u);
}

TEST_F(KernelBlessTest, NoActiveBackendMeansNoBlessing)
{
    bios_backend_activate(nullptr);
    bus_kernel_bless_reset();
    EXPECT_FALSE(bus_kernel_bless_check(0x600));
}

using KernelBlessDeathTest = KernelBlessTest;

TEST_F(KernelBlessDeathTest, WindowPastTheRomEndsTheProcess)
{
    activate(k_bus_rom_size - 0x100);
    EXPECT_EXIT(bus_kernel_bless_check(0x600), ::testing::ExitedWithCode(1),
                "FATAL: psx_bios_image kbless window \\[0x7FF00,\\+0x46A0\\) exceeds the 524288-byte ROM");
}

} // namespace
